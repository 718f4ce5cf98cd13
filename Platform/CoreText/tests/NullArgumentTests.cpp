/*
 * Checks that each CoreText call given a null line, typesetter or attributed string answers zero
 * or null, and that drawing a null line into a null context returns without effect.
 */
#include <CoreText/CoreText.h>

#include <gtest/gtest.h>

namespace {

TEST(NullArguments, CallsWithNullAnswerNothingAndDrawNothing)
{
    // The out values start at 1, so the checks below show that the call sets them to zero.
    CGFloat ascent = 1, descent = 1, leading = 1;
    EXPECT_EQ(CTLineGetTypographicBounds(nullptr, &ascent, &descent, &leading), 0);
    EXPECT_EQ(ascent, 0);
    EXPECT_EQ(descent, 0);
    EXPECT_EQ(leading, 0);
    EXPECT_EQ(CTLineGetTrailingWhitespaceWidth(nullptr), 0);
    EXPECT_EQ(CTLineGetPenOffsetForFlush(nullptr, 1, 100), 0);
    EXPECT_EQ(CTLineCreateTruncatedLine(nullptr, 100, kCTLineTruncationEnd, nullptr), nullptr);
    EXPECT_EQ(CTLineCreateWithAttributedString(nullptr), nullptr);
    EXPECT_EQ(CTTypesetterCreateWithAttributedString(nullptr), nullptr);
    EXPECT_EQ(CTTypesetterSuggestLineBreak(nullptr, 0, 100), 0);
    EXPECT_EQ(CTTypesetterCreateLine(nullptr, CFRangeMake(0, 0)), nullptr);
    CTLineDraw(nullptr, nullptr);
}

} // namespace
