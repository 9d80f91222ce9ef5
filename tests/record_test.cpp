/*
 * Checks what ApplyDisplayMode hands to the platform layer and what it returns. The recording
 * layer keeps the last call's flags and record bytes with a running count; ExpectRecord makes one
 * call and reads the record back by byte offset.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "display/display_mode.h"
#include "tests/support/recording_layer.h"

namespace
{

std::uint32_t Word32(const std::uint8_t* bytes, int offset)
{
    // Lowest byte first, so D0 C0 B0 A0 reads as 0xA0B0C0D0. The casts come before the shifts
    // because a byte of 0x80 or more, promoted to int, would not fit when shifted by 24.
    return static_cast<std::uint32_t>(bytes[offset]) |
           static_cast<std::uint32_t>(bytes[offset + 1]) << 8 |
           static_cast<std::uint32_t>(bytes[offset + 2]) << 16 |
           static_cast<std::uint32_t>(bytes[offset + 3]) << 24;
}

std::uint16_t Word16(const std::uint8_t* bytes, int offset)
{
    return static_cast<std::uint16_t>(bytes[offset] | bytes[offset + 1] << 8);
}

// The record exactly as Windows lays it out: offsets from the platform's
// documentation, not from our header.
void ExpectRecord(const DisplayModeRequest& request)
{
    // Copied before the call, since earlier tests may already have raised the count.
    const int before = LastRecordedCall().count;
    ApplyDisplayMode(request);
    const RecordedCall& call = LastRecordedCall();
    ASSERT_EQ(call.count, before + 1);
    EXPECT_EQ(call.flags, 0U);
    const std::uint8_t* bytes = call.record;
    EXPECT_EQ(Word16(bytes, 36), 156);
    EXPECT_EQ(Word16(bytes, 38), 0);
    EXPECT_EQ(Word32(bytes, 40), 0x005C0000U);
    EXPECT_EQ(Word32(bytes, 104), request.bitsPerPixel);
    EXPECT_EQ(Word32(bytes, 108), request.width);
    EXPECT_EQ(Word32(bytes, 112), request.height);
    EXPECT_EQ(Word32(bytes, 120), request.frequency);
    for (int i = 0; i < RecordSize; ++i) {
        // Bytes 116 to 119, between height and frequency, must stay zero like the rest.
        const bool set = (i >= 36 && i < 44) || (i >= 104 && i < 116) || (i >= 120 && i < 124);
        if (!set) {
            EXPECT_EQ(bytes[i], 0) << "byte " << i;
        }
    }
}

TEST(Record, CarriesTheFourValuesAndNothingElse)
{
    ExpectRecord(DisplayModeRequest{});
    ExpectRecord(DisplayModeRequest{1024, 768, 16, 75});
    // Four different bytes in a value show up a wrong byte order, and the top bits any narrowing.
    ExpectRecord(DisplayModeRequest{0xFFFFFFFFU, 0x80000000U, 0x01020304U, 0xA0B0C0D0U});
}

TEST(Record, ReturnsThePlatformsCode)
{
    SetRecordingResult(-2);
    EXPECT_EQ(ApplyDisplayMode(DisplayModeRequest{}), -2);
    SetRecordingResult(0);
    EXPECT_EQ(ApplyDisplayMode(DisplayModeRequest{}), 0);
}

} // namespace
