/*
 * Tests CTLineCreateTruncatedLine with an ellipsis line as the token, in a size 10 font matched
 * from the pinned DejaVu set. Each truncation type must drop whole clusters and fit the width, and
 * a line that already fits comes back as the same object. A width just under the token's gives
 * null, and exactly the token's width gives a line no wider than the token.
 */
#include "PinnedFonts.h"
#include "Text.h"

#include <CoreTextTesting/Fonts.h>

#include <gtest/gtest.h>

namespace {

using namespace CoreTextTests;

class Truncation : public testing::Test
{
protected:
    void SetUp() override
    {
        pinDejaVu();
        fFont = createFont("Helvetica Neue", 10);
        ASSERT_NE(fFont, nullptr);
        fToken = createLine(u"\u2026", fFont);
    }
    void TearDown() override
    {
        CFRelease(fToken);
        CFRelease(fFont);
    }

    // Null out pointers ask only for the returned width.
    static double widthOf(CTLineRef line)
    {
        return CTLineGetTypographicBounds(line, nullptr, nullptr, nullptr);
    }

    CTFontRef fFont = nullptr;
    CTLineRef fToken = nullptr;
};

struct TruncationCase
{
    const char* name;
    CTLineTruncationType type;
    std::u16string expected;
};

TEST_F(Truncation, EachFormFitsAndHoldsTheTokenWhereClustersWereRemoved)
{
    // The text ends in e followed by a combining acute accent: one cluster of two UTF-16 units,
    // which the start and middle forms must keep whole.
    const std::u16string text = u"abcdefghe\u0301";
    CTLineRef line = createLine(text, fFont);
    const TruncationCase cases[] = {
        {"end", kCTLineTruncationEnd, u"abc\u2026"},
        {"start", kCTLineTruncationStart, u"\u2026ghe\u0301"},
        {"middle", kCTLineTruncationMiddle, u"ab\u2026he\u0301"},
    };
    for (const TruncationCase& c : cases) {
        // Room for the expected form, and less than one more letter.
        CTLineRef expected = createLine(c.expected, fFont);
        // The 0.01 absorbs rounding between the width of the expected line and the width of the
        // truncated line, which are laid out separately.
        const double width = widthOf(expected) + 0.01;
        CTLineRef truncated = CTLineCreateTruncatedLine(line, width, c.type, fToken);
        ASSERT_NE(truncated, nullptr) << c.name;
        EXPECT_TRUE(CoreTextTesting::lineText(truncated) == c.expected) << c.name;
        EXPECT_LE(widthOf(truncated), width) << c.name;
        // A line that already fits is handed back as the same object with a new reference, which
        // is why wider and truncated are each released.
        CTLineRef wider = CTLineCreateTruncatedLine(truncated, width, c.type, fToken);
        EXPECT_EQ(wider, truncated) << c.name;
        CFRelease(wider);
        CFRelease(expected);
        CFRelease(truncated);
    }
    CFRelease(line);
}

TEST_F(Truncation, AFittingLineComesBackWholeAndATooWideTokenGivesNull)
{
    CTLineRef line = createLine(u"abc", fFont);
    CTLineRef same = CTLineCreateTruncatedLine(line, widthOf(line), kCTLineTruncationEnd, fToken);
    EXPECT_EQ(same, line);
    CFRelease(same);
    for (CTLineTruncationType type :
         {kCTLineTruncationStart, kCTLineTruncationEnd, kCTLineTruncationMiddle}) {
        // Just under the token's width not even the token fits, so every type gives null; at
        // exactly that width the result holds only the token.
        EXPECT_EQ(CTLineCreateTruncatedLine(line, widthOf(fToken) - 0.01, type, fToken), nullptr) << type;
        CTLineRef tokenOnly = CTLineCreateTruncatedLine(line, widthOf(fToken), type, fToken);
        ASSERT_NE(tokenOnly, nullptr) << type;
        EXPECT_DOUBLE_EQ(widthOf(tokenOnly), widthOf(fToken)) << type;
        CFRelease(tokenOnly);
    }
    CFRelease(line);
}

} // namespace
