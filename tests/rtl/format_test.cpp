#include "rtl/format.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {
// The conversions the program uses, as the system's runtime writes them.
TEST(Format, WritesTheConversionsTheProgramUses) {
    EXPECT_EQ(Format("%s=%d", "HidIndex", -1), "HidIndex=-1");
    EXPECT_EQ(Format("%04X,%04X,%d,", 0x46du, 0xC52Bu, 2), "046D,C52B,2,");
    EXPECT_EQ(Format("%.2u|%.8lX|%0*X", 7u, 0xABCDEFul, 6, 0xBEEFu), "07|00ABCDEF|00BEEF");
    EXPECT_EQ(Format("%04u-%02u %5lu|", 2026u, 3u, 42ul), "2026-03    42|");
    EXPECT_EQ(Format("%s", ""), "");
    const std::string longText(5000, 'x');
    EXPECT_EQ(Format("[%s]", longText.c_str()), "[" + longText + "]");
}

// Room for all, exactly all but the terminating zero, less, none: the text is cut, always
// ends in a zero, and the answer is the whole text's length.
TEST(FormatTo, CutsToTheRoomAndAnswersTheWholeLength) {
    struct TCase {
        size_t size;
        const char* written;
    } const cases[] = {
        {16, "Action03=B12"}, {13, "Action03=B12"}, {12, "Action03=B1"}, {5, "Acti"}, {1, ""},
    };
    for (const auto& c : cases) {
        char buffer[16];
        std::memset(buffer, '#', sizeof buffer);
        EXPECT_EQ(FormatTo(buffer, c.size, "%s=%s", "Action03", "B12"), 12) << c.size;
        EXPECT_STREQ(buffer, c.written) << c.size;
        if (c.size < sizeof buffer) {
            EXPECT_EQ(buffer[c.size], '#') << "wrote past the room, size " << c.size;
        }
    }
    char untouched = '#';
    EXPECT_EQ(FormatTo(&untouched, 0, "%d", 12345), 5);
    EXPECT_EQ(untouched, '#');
    EXPECT_EQ(FormatTo(nullptr, 0, "%s", "Device"), 6);
}
}  // namespace
