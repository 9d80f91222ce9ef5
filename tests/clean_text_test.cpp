#include <gtest/gtest.h>

#include <string>

#include "platform/causes.h"

namespace
{

struct CleanCase {
    const char* name;
    std::string peer;
    std::string shown;
};

// What a terminal would act on, byte for byte, against what it is to show.
const CleanCase kCleanCases[] = {
    {"plain ASCII", "HDMI-1 [x]", "HDMI-1 [x]"},
    {"C0, ESC and DEL",
     "a\x01"
     "b\x1b[2Jc\x7f"
     "d\t",
     "a b [2Jc d "},
    {"C1 in UTF-8",
     "a\xc2\x80"
     "b\xc2\x9b"
     "c\xc2\x9f"
     "d",
     "a b c d"},
    {"NBSP just past C1 kept",
     "a\xc2\xa0"
     "b",
     "a\xc2\xa0"
     "b"},
    {"raw CSI, OSC, NEL and 0x80",
     "a\x9b"
     "1m\x9d"
     "0;x\x85"
     "b\x80",
     "a?1m?0;x?b?"},
    {"raw Latin-1", "caf\xe9", "caf?"},
    {"two, three and four bytes", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x96\xa5",
     "\xc3\xa9\xe2\x82\xac\xf0\x9f\x96\xa5"},
    {"largest point and U+FFFD", "\xf4\x8f\xbf\xbf\xef\xbf\xbd", "\xf4\x8f\xbf\xbf\xef\xbf\xbd"},
    {"overlong NUL, slash and ESC",
     "\xc0\x80"
     "\xe0\x80\xaf"
     "\xf0\x80\x80\x9b",
     "?????????"},
    {"lead bytes no character uses",
     "\xc1\xbf"
     "\xf5\x80\x80\x80"
     "\xff\xfe",
     "????????"},
    {"surrogates",
     "\xed\xa0\x80"
     "\xed\xbf\xbf"
     "\xed\x9f\xbf",
     "??????\xed\x9f\xbf"},
    {"past U+10FFFF", "\xf4\x90\x80\x80", "????"},
    {"cut short inside",
     "a\xe2\x82"
     "b\xf0\x9f\x96"
     "c",
     "a??b???c"},
    {"cut short at the end", "a\xe2\x82", "a??"},
    {"lone continuations",
     "\x80\xbf"
     "a",
     "??a"},
    {"lead followed by a lead", "\xc3\xc3\xa9", "?\xc3\xa9"},
    {"bidi embeddings and overrides",
     "a\xe2\x80\xaa"
     "b\xe2\x80\xae"
     "c",
     "a b c"},
    {"bidi isolates",
     "\xe2\x81\xa6"
     "x\xe2\x81\xa9",
     " x "},
    {"neighbours of the bidi controls kept", "\xe2\x80\xa9\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa",
     "\xe2\x80\xa9\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa"},
    {"empty", "", ""},
};

TEST(CleanText, Table)
{
    for (const CleanCase& c : kCleanCases)
        EXPECT_EQ(CleanText(c.peer), c.shown) << c.name;
}

TEST(CleanText, NulInTheMiddleIsASpace)
{
    EXPECT_EQ(CleanText(std::string("a\0b", 3)), "a b");
}

} // namespace
