/*
 * Checks the geometry of an X11 screen that must hold its outputs. ShownArea gives the area an
 * output covers once its rotation is applied, and FitScreen takes such areas and works out the
 * screen size from the origin to their farthest right and bottom edges, raised to the minimum. The
 * last test chains the two.
 */
#include <gtest/gtest.h>

#include <vector>

#include <xcb/randr.h>

#include "platform/x11/screen_size.h"

namespace
{

TEST(ShownArea, SwapsWidthAndHeightWhenTurnedSideways)
{
    struct Case {
        std::uint16_t rotation;
        std::uint32_t width;
        std::uint32_t height;
    };
    // Rotation is a bit mask: a reflection bit may accompany the turn and must not affect the
    // size.
    const Case cases[] = {
        {XCB_RANDR_ROTATION_ROTATE_0, 1024, 768},
        {XCB_RANDR_ROTATION_ROTATE_90, 768, 1024},
        {XCB_RANDR_ROTATION_ROTATE_180, 1024, 768},
        {XCB_RANDR_ROTATION_ROTATE_270, 768, 1024},
        {XCB_RANDR_ROTATION_ROTATE_90 | XCB_RANDR_ROTATION_REFLECT_X, 768, 1024},
        {XCB_RANDR_ROTATION_ROTATE_0 | XCB_RANDR_ROTATION_REFLECT_Y, 1024, 768},
    };
    for (const Case& c : cases) {
        const CrtcArea area = ShownArea(10, 20, 1024, 768, c.rotation);
        EXPECT_EQ(area.x, 10);
        EXPECT_EQ(area.y, 20);
        EXPECT_EQ(area.width, c.width) << "rotation " << c.rotation;
        EXPECT_EQ(area.height, c.height) << "rotation " << c.rotation;
    }
}

struct FitCase {
    const char* name;
    std::vector<CrtcArea> areas;
    bool fits;
    std::uint32_t width;
    // The expected size also holds where fits is false: FitScreen still reports the size it
    // refused.
    std::uint32_t height;
};

const ScreenLimits limits{320, 200, 4096, 4096};

TEST(FitScreen, IsTheBoundingBoxWithinTheLimits)
{
    // Offset: 100 + 640 = 740 and 50 + 480 = 530, so the gap before the output counts. Off the
    // top-left edge: the far edges are 200 and 50, both below the minimum, giving 320x200. Too
    // wide: 2048 + 2049 = 4097, one past the limit.
    const FitCase cases[] = {
        {"one output", {{0, 0, 1024, 768}}, true, 1024, 768},
        {"side by side", {{0, 0, 1024, 768}, {1024, 0, 800, 600}}, true, 1824, 768},
        {"stacked", {{0, 0, 800, 600}, {0, 600, 1024, 768}}, true, 1024, 1368},
        {"offset", {{100, 50, 640, 480}}, true, 740, 530},
        {"clones", {{0, 0, 800, 600}, {0, 0, 800, 600}}, true, 800, 600},
        {"raised to the minimum", {{0, 0, 64, 64}}, true, 320, 200},
        {"exactly the maximum", {{0, 0, 4096, 4096}}, true, 4096, 4096},
        {"too wide", {{0, 0, 2048, 768}, {2048, 0, 2049, 768}}, false, 4097, 768},
        {"too tall", {{0, 4000, 800, 600}}, false, 800, 4600},
        {"off the top-left edge", {{-100, -100, 300, 150}}, true, 320, 200},
        {"nothing lit", {}, true, 320, 200},
    };
    for (const FitCase& c : cases) {
        ScreenSize size{0, 0};
        EXPECT_EQ(FitScreen(c.areas.data(), c.areas.size(), limits, &size), c.fits) << c.name;
        EXPECT_EQ(size.width, c.width) << c.name;
        EXPECT_EQ(size.height, c.height) << c.name;
    }
}

TEST(FitScreen, TurnedOutputCountsSideways)
{
    // Turned, the second output covers 1080x1920 from x = 1920, so the right edge is 3000 and the
    // height 1920. Unturned it would give 3840x1080.
    const std::vector<CrtcArea> areas = {
        {0, 0, 1920, 1080}, ShownArea(1920, 0, 1920, 1080, XCB_RANDR_ROTATION_ROTATE_90)};
    ScreenSize size{0, 0};
    ASSERT_TRUE(FitScreen(areas.data(), areas.size(), limits, &size));
    EXPECT_EQ(size.width, 3000U);
    EXPECT_EQ(size.height, 1920U);
}

} // namespace
