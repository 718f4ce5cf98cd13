/*
 * Tests line measurement against independent references. Widths must match HarfBuzz's shaping of
 * the font's own file, scaled by the font matrix. Control characters must take no room, and
 * kerning and trailing white space must show in widths. Flush offsets must place the visible text,
 * and only the first character's font may matter. Typesetter lines must equal their range set
 * alone, and text without a font must use 12-point Helvetica.
 */
#include "PinnedFonts.h"
#include "Text.h"

#include <CoreTextTesting/Fonts.h>

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace CoreTextTests;

class Lines : public testing::Test
{
protected:
    void SetUp() override { pinDejaVu(); }
};

struct WidthCase
{
    const char* name;
    std::u16string text;
    // The same text as code points, the form the reference width is computed from.
    std::u32string codePoints;
};

TEST_F(Lines, WidthsAreHarfBuzzAdvanceSumsScaledByTheMatrix)
{
    // Includes kerned pairs, a combining sequence and a character the font lacks, each of which
    // must be measured the same way the reference shaper measures it.
    const WidthCase cases[] = {
        {"Hello", u"Hello", U"Hello"},
        {"AVATAR", u"AVATAR", U"AVATAR"},
        {"To", u"To", U"To"},
        {"e with a combining acute", u"e\u0301", U"e\u0301"},
        {"a character the font lacks", u"\u4E00", U"\u4E00"},
    };
    // A horizontal scale of 1.5 must multiply widths by matrix.a.
    const CGAffineTransform matrices[] = {{1, 0, 0, 1, 0, 0}, {1.5, 0, 0, 1, 0, 0}};
    for (const CGAffineTransform& matrix : matrices) {
        CTFontRef font = createFont("Helvetica Neue", 10, &matrix);
        ASSERT_NE(font, nullptr);
        for (const WidthCase& c : cases) {
            CTLineRef line = createLine(c.text, font);
            CGFloat ascent = 0;
            const double width = CTLineGetTypographicBounds(line, &ascent, nullptr, nullptr);
            // The reference uses the file this font was made from at 10 points, then scales by the
            // matrix's a.
            const double expected =
                hbShapeWidth(CoreTextTesting::fontFile(font), c.codePoints, 10) * matrix.a;
            // Only a relative error of 1e-9 is allowed, which leaves room for floating-point
            // summing but not for different shaping.
            EXPECT_NEAR(width, expected, expected * 1e-9) << c.name << " at h " << matrix.a;
            // A line's ascent is the font's own.
            EXPECT_EQ(ascent, CTFontGetAscent(font));
            CFRelease(line);
        }
        CFRelease(font);
    }
}

TEST_F(Lines, ControlCharactersOtherThanTabsAndLineBreaksTakeNoRoom)
{
    CTFontRef font = createFont("Helvetica Neue", 10);
    const std::u16string shown = u"1.0.0 rc1";
    CTLineRef plain = createLine(shown, font);
    const double bare = CTLineGetTypographicBounds(plain, nullptr, nullptr, nullptr);
    CFRelease(plain);
    // Appended NULs, C0 controls inside and at the end, and a leading NUL must all measure the
    // same as the bare text. The leading NUL needs an explicit length because constructing from
    // the literal alone would stop at it.
    const std::u16string hidden[] = {shown + std::u16string(9, u'\0'), u"1.0.0\u0001 rc1\u001F",
                                     std::u16string(u"\u0000", 1) + shown};
    for (const std::u16string& text : hidden) {
        CTLineRef line = createLine(text, font);
        EXPECT_DOUBLE_EQ(CTLineGetTypographicBounds(line, nullptr, nullptr, nullptr), bare) << text.size();
        CFRelease(line);
    }
    // A tab keeps its room.
    CTLineRef tabbed = createLine(shown + u"\t", font);
    EXPECT_GT(CTLineGetTypographicBounds(tabbed, nullptr, nullptr, nullptr), bare);
    CFRelease(tabbed);
    CFRelease(font);
}

TEST_F(Lines, KerningNarrowsAPair)
{
    CTFontRef font = createFont("Helvetica Neue", 10);
    CTLineRef pair = createLine(u"To", font);
    CTLineRef t = createLine(u"T", font);
    CTLineRef o = createLine(u"o", font);
    // The pair must be narrower than its two letters set separately, which only kerning between
    // them can cause.
    EXPECT_LT(CTLineGetTypographicBounds(pair, nullptr, nullptr, nullptr),
              CTLineGetTypographicBounds(t, nullptr, nullptr, nullptr) +
                  CTLineGetTypographicBounds(o, nullptr, nullptr, nullptr));
    for (CFTypeRef object : {CFTypeRef(pair), CFTypeRef(t), CFTypeRef(o), CFTypeRef(font)}) {
        CFRelease(object);
    }
}

TEST_F(Lines, TrailingWhitespaceIsInTheWidthAndMeasuredApart)
{
    CTFontRef font = createFont("Helvetica Neue", 10);
    CTLineRef bare = createLine(u"ab", font);
    CTLineRef spaced = createLine(u"ab  ", font);
    CTLineRef spaces = createLine(u"  ", font);
    const double bareWidth = CTLineGetTypographicBounds(bare, nullptr, nullptr, nullptr);
    const double spacesWidth = CTLineGetTypographicBounds(spaces, nullptr, nullptr, nullptr);
    EXPECT_GT(spacesWidth, 0);
    // Trailing spaces count in the typographic width: "ab  " measures as "ab" plus "  " set alone,
    // and the trailing-whitespace width reports just the spaces.
    EXPECT_DOUBLE_EQ(CTLineGetTypographicBounds(spaced, nullptr, nullptr, nullptr), bareWidth + spacesWidth);
    EXPECT_DOUBLE_EQ(CTLineGetTrailingWhitespaceWidth(spaced), spacesWidth);
    // A line with no trailing white space reports exactly 0.
    EXPECT_EQ(CTLineGetTrailingWhitespaceWidth(bare), 0);
    for (CFTypeRef object : {CFTypeRef(bare), CFTypeRef(spaced), CFTypeRef(spaces), CFTypeRef(font)}) {
        CFRelease(object);
    }
}

TEST_F(Lines, PenOffsetsPlaceTheTextWithoutItsTrailingWhitespace)
{
    CTFontRef font = createFont("Helvetica Neue", 10);
    CTLineRef line = createLine(u"ab  ", font);
    const double visible =
        CTLineGetTypographicBounds(line, nullptr, nullptr, nullptr) - CTLineGetTrailingWhitespaceWidth(line);
    // The room left in a 100-point flush width once the visible text, without its trailing spaces,
    // is placed.
    const double room = 100 - visible;
    const struct
    {
        CGFloat factor;
        double expected;
    } cases[] = {{0, 0}, {0.5, room / 2}, {1, room}, {2, room}, {-1, 0}};
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(CTLineGetPenOffsetForFlush(line, c.factor, 100), c.expected) << c.factor;
    }
    // When the flush width is narrower than the visible text, the offset is 0 rather than
    // negative.
    EXPECT_EQ(CTLineGetPenOffsetForFlush(line, 1, visible / 2), 0);
    CFRelease(line);
    CFRelease(font);
}

TEST_F(Lines, TheParagraphStyleAndTheStringsOtherFontsDoNotChangeTheLine)
{
    CTFontRef font = createFont("Helvetica Neue", 10);
    CTFontRef bold = createFont("Helvetica Neue Bold", 10);
    const CTTextAlignment right = kCTTextAlignmentRight;
    const CGFloat spacing = 7;
    const CTParagraphStyleSetting settings[] = {
        {kCTParagraphStyleSpecifierAlignment, sizeof right, &right},
        {kCTParagraphStyleSpecifierLineSpacing, sizeof spacing, &spacing}};
    // Right alignment and line spacing are set, but they must leave widths and breaks unchanged.
    CTParagraphStyleRef style = CTParagraphStyleCreate(settings, 2);
    CFAttributedStringRef plain = createText(u"styled text", font);
    CFMutableAttributedStringRef styled = CFAttributedStringCreateMutable(nullptr, 0);
    CFAttributedStringReplaceString(styled, CFRangeMake(0, 0), CFAttributedStringGetString(plain));
    const void* keys[] = {kCTFontAttributeName, kCTParagraphStyleAttributeName};
    const void* values[] = {font, style};
    CFDictionaryRef attributes = CFDictionaryCreate(nullptr, keys, values, 2, &kCFTypeDictionaryKeyCallBacks,
                                                    &kCFTypeDictionaryValueCallBacks);
    // Passing true clears existing attributes and applies the font and paragraph style to all 11
    // characters.
    CFAttributedStringSetAttributes(styled, CFRangeMake(0, 11), attributes, true);
    // One style per line: the first character's font sets it all.
    const void* boldKeys[] = {kCTFontAttributeName};
    const void* boldValues[] = {bold};
    CFDictionaryRef boldAttributes = CFDictionaryCreate(
        nullptr, boldKeys, boldValues, 1, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    // Puts bold over "text" (indices 7-10) and keeps the paragraph style; this second font must
    // not change the measurements either.
    CFAttributedStringSetAttributes(styled, CFRangeMake(7, 4), boldAttributes, false);

    CTLineRef plainLine = CTLineCreateWithAttributedString(plain);
    CTLineRef styledLine = CTLineCreateWithAttributedString(styled);
    EXPECT_EQ(CTLineGetTypographicBounds(styledLine, nullptr, nullptr, nullptr),
              CTLineGetTypographicBounds(plainLine, nullptr, nullptr, nullptr));
    CTTypesetterRef plainSetter = CTTypesetterCreateWithAttributedString(plain);
    CTTypesetterRef styledSetter = CTTypesetterCreateWithAttributedString(styled);
    // At a 40-point width the suggested break must be the same too.
    EXPECT_EQ(CTTypesetterSuggestLineBreak(styledSetter, 0, 40),
              CTTypesetterSuggestLineBreak(plainSetter, 0, 40));
    for (CFTypeRef object :
         {CFTypeRef(plainSetter), CFTypeRef(styledSetter), CFTypeRef(plainLine), CFTypeRef(styledLine),
          CFTypeRef(boldAttributes), CFTypeRef(attributes), CFTypeRef(styled), CFTypeRef(plain),
          CFTypeRef(style), CFTypeRef(bold), CFTypeRef(font)}) {
        CFRelease(object);
    }
}

TEST_F(Lines, ATypesetterLineIsTheRangeSetAlone)
{
    CTFontRef font = createFont("Helvetica Neue", 10);
    CFAttributedStringRef text = createText(u"one two three", font);
    CTTypesetterRef typesetter = CTTypesetterCreateWithAttributedString(text);
    const struct
    {
        CFRange range;
        std::u16string alone;
    } cases[] = {
        {CFRangeMake(4, 3), u"two"}, {CFRangeMake(8, 0), u"three"}, {CFRangeMake(0, 13), u"one two three"}};
    for (const auto& c : cases) {
        CTLineRef line = CTTypesetterCreateLine(typesetter, c.range);
        CTLineRef alone = createLine(c.alone, font);
        // Exact equality: a typesetter line must be a fresh setting of its substring, measured as
        // if that text stood alone.
        EXPECT_EQ(CTLineGetTypographicBounds(line, nullptr, nullptr, nullptr),
                  CTLineGetTypographicBounds(alone, nullptr, nullptr, nullptr))
            << c.range.location;
        CFRelease(alone);
        CFRelease(line);
    }
    CFRelease(typesetter);
    CFRelease(text);
    CFRelease(font);
}

TEST_F(Lines, TextWithoutAFontIsSetInHelveticaAtTwelvePoints)
{
    CTFontRef font = createFont("Helvetica", 12);
    CFStringRef string = CFSTR("no font");
    // With no attributes at all, the string has neither a font nor a colour.
    CFAttributedStringRef bare = CFAttributedStringCreate(nullptr, string, nullptr);
    CTLineRef line = CTLineCreateWithAttributedString(bare);
    CTLineRef expected = createLine(u"no font", font);
    CGFloat ascent = 0;
    // Both the width and the ascent must match a line set in 12-point Helvetica.
    EXPECT_EQ(CTLineGetTypographicBounds(line, &ascent, nullptr, nullptr),
              CTLineGetTypographicBounds(expected, nullptr, nullptr, nullptr));
    EXPECT_EQ(ascent, CTFontGetAscent(font));
    for (CFTypeRef object : {CFTypeRef(expected), CFTypeRef(line), CFTypeRef(bare), CFTypeRef(font)}) {
        CFRelease(object);
    }
}

} // namespace
