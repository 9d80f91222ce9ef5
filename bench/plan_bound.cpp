// The planner at the desktop core's bound: 64 outputs of 1024 modes each, laid
// out so that every output has to follow the target, and the time one plan
// takes. Build and run by hand: cmake --build BUILD --target plan_bound &&
// BUILD/plan_bound
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/desktop/desktop.h"
#include "platform/desktop/plan.h"

static DesktopMode Mode(std::uint32_t width, std::uint32_t height, std::uint32_t millihertz)
{
    DesktopMode mode;
    mode.width = width;
    mode.height = height;
    mode.millihertz = millihertz;
    return mode;
}

// Shows width x height; the other modes are all the smaller size at rates
// near 60 Hz, so every one of them is a match to weigh.
static DesktopOutput Output(std::int32_t x, std::int32_t y, std::uint32_t width,
                            std::uint32_t height)
{
    DesktopOutput output;
    output.name = "OUT";
    output.lit = true;
    output.x = x;
    output.y = y;
    output.modes.push_back(Mode(width, height, 60000));
    for (std::uint32_t i = 1; i < kMostModes; ++i)
        output.modes.push_back(Mode(width / 2, height / 2, 59000 + i));
    output.current = 0;
    return output;
}

static DEVMODEA Request(std::uint32_t width, std::uint32_t height)
{
    DEVMODEA request;
    std::memset(&request, 0, sizeof request);
    request.dmSize = sizeof request;
    request.dmFields = DM_PELSWIDTH | DM_PELSHEIGHT | DM_BITSPERPEL | DM_DISPLAYFREQUENCY;
    request.dmPelsWidth = width;
    request.dmPelsHeight = height;
    request.dmBitsPerPel = 32;
    request.dmDisplayFrequency = 60;
    return request;
}

// A row: each output follows the one before it, the target first.
static Desktop Chain()
{
    Desktop desktop;
    for (std::int32_t i = 0; i < static_cast<std::int32_t>(kMostOutputs); ++i)
        desktop.outputs.push_back(Output(i * 1000, 0, 1000, 1000));
    return desktop;
}

// 8 by 8, the target at the top left: every other output follows, along one
// axis or the other.
static Desktop Grid()
{
    Desktop desktop;
    for (std::int32_t row = 0; row < 8; ++row)
        for (std::int32_t column = 0; column < 8; ++column)
            desktop.outputs.push_back(Output(column * 1000, row * 1000, 1000, 1000));
    return desktop;
}

// A chain to the right of the target's lower half, below one more output: the
// shrunk target leaves the chain touching nothing, and sliding it up would lay
// it over that output, so both ways of moving are tried and refused.
static Desktop Stranding()
{
    Desktop desktop;
    desktop.outputs.push_back(Output(0, 0, 1280, 1024));
    for (std::int32_t i = 0; i + 2 < static_cast<std::int32_t>(kMostOutputs); ++i)
        desktop.outputs.push_back(Output(1280 + i * 800, 600, 800, 600));
    desktop.outputs.push_back(Output(1500, 0, 800, 600));
    return desktop;
}

// Every output shows the target's area: each chooses its own mode, and none
// has the rate asked for, so each looks twice.
static Desktop Mirrors()
{
    Desktop desktop;
    for (std::size_t i = 0; i < kMostOutputs; ++i)
        desktop.outputs.push_back(Output(0, 0, 1000, 1000));
    return desktop;
}

int main()
{
    struct Case {
        const char* name;
        Desktop desktop;
        DEVMODEA request;
    };
    const Case cases[] = {
        {"chain", Chain(), Request(500, 500)},
        {"grid", Grid(), Request(500, 500)},
        {"stranding", Stranding(), Request(640, 512)},
        {"mirrors", Mirrors(), Request(500, 500)},
    };
    constexpr int rounds = 20;
    for (const Case& c : cases) {
        double slowest = 0;
        bool moves = false;
        for (int round = 0; round < rounds; ++round) {
            const auto start = std::chrono::steady_clock::now();
            const DesktopPlan plan = PlanDisplayChange(c.desktop, c.request);
            const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
            slowest = took.count() > slowest ? took.count() : slowest;
            if (plan.result != DISP_CHANGE_SUCCESSFUL) {
                std::printf("%s: refused (%ld)\n", c.name, static_cast<long>(plan.result));
                return 1;
            }
            moves = false;
            for (const OutputPlan& output : plan.outputs)
                moves = moves || output.moves;
        }
        std::printf("%-10s %2zu outputs x %4zu modes: slowest of %d plans %.3f ms, %s\n", c.name,
                    c.desktop.outputs.size(), c.desktop.outputs.front().modes.size(), rounds,
                    slowest * 1000, moves ? "neighbours move" : "nothing moves");
    }
    return 0;
}
