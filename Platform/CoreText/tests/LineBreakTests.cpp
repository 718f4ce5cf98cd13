/*
 * Tests CTTypesetterSuggestLineBreak using widths measured from lines set in the same font. A
 * table of single suggestions covers spaces, hard breaks, over-long words, clusters, trailing
 * spaces, and zero or negative widths. A second test checks that repeated suggestions always move
 * forward and end exactly at the text's end.
 */
#include "PinnedFonts.h"
#include "Text.h"

#include <gtest/gtest.h>

namespace {

using namespace CoreTextTests;

class LineBreaks : public testing::Test
{
protected:
    void SetUp() override
    {
        pinDejaVu();
        fFont = createFont("Helvetica Neue", 10);
        ASSERT_NE(fFont, nullptr);
    }
    void TearDown() override { CFRelease(fFont); }

    // The width of `text` set alone as one line, which the break widths are built from.
    double widthOf(const std::u16string& text) const
    {
        CTLineRef line = createLine(text, fFont);
        const double width = CTLineGetTypographicBounds(line, nullptr, nullptr, nullptr);
        CFRelease(line);
        return width;
    }

    // Builds a fresh typesetter on each call and returns the suggested length counted from
    // `start`, not an end offset.
    CFIndex suggest(const std::u16string& text, CFIndex start, double width) const
    {
        CFAttributedStringRef attributed = createText(text, fFont);
        CTTypesetterRef typesetter = CTTypesetterCreateWithAttributedString(attributed);
        const CFIndex length = CTTypesetterSuggestLineBreak(typesetter, start, width);
        CFRelease(typesetter);
        CFRelease(attributed);
        return length;
    }

    CTFontRef fFont = nullptr;
};

struct BreakCase
{
    const char* name;
    std::u16string text;
    CFIndex start;
    // The width: that of `fitting` set alone, plus `extra`.
    std::u16string fitting;
    double extra;
    CFIndex expected;
};

TEST_F(LineBreaks, SuggestedBreaksTable)
{
    // "hello wor" fits "hello " but not "hello world", so the break falls after the space with
    // length 6. Hard-break cases use a generous width so that only the break ends the line. The
    // added 0.01 lets three letters just fit. Widths of 0 or less still answer one whole cluster:
    // a surrogate pair gives 2, and e with two combining marks gives 3.
    const BreakCase cases[] = {
        {"a space is an opportunity", u"hello world", 0, u"hello wor", 0, 6},
        {"the rest fits", u"hello world", 6, u"world", 0, 5},
        {"all fits", u"hello world", 0, u"hello world", 0, 11},
        {"LF ends the line after it", u"ab\ncd", 0, u"ab cd ef", 0, 3},
        {"CR LF ends the line after both", u"ab\r\ncd", 0, u"ab cd ef", 0, 4},
        {"U+2028 ends the line", u"ab\u2028cd", 0, u"ab cd ef", 0, 3},
        {"U+2029 ends the line", u"ab\u2029cd", 0, u"ab cd ef", 0, 3},
        {"an over-long word breaks at clusters", u"abcdefgh", 0, u"abc", 0.01, 3},
        {"clusters keep a combining mark", u"abe\u0301fgh", 0, u"abe\u0301", 0.01, 4},
        {"trailing spaces do not count", u"ab    cd", 0, u"ab", 0, 6},
        {"width 0 answers one letter", u"abc", 0, u"", 0, 1},
        {"width 0 keeps a surrogate pair", u"\U0001F600x", 0, u"", 0, 2},
        {"width 0 keeps a combining sequence", u"e\u0301\u0302x", 0, u"", 0, 3},
        {"width 0 inside the text", u"ab cd", 3, u"", 0, 1},
        {"a negative width answers one cluster", u"abc", 0, u"", -5, 1},
        {"the end answers 0", u"abc", 3, u"", 100, 0},
    };
    for (const BreakCase& c : cases) {
        EXPECT_EQ(suggest(c.text, c.start, widthOf(c.fitting) + c.extra), c.expected) << c.name;
    }
}

TEST_F(LineBreaks, BreakingAtEveryWidthEndsAndCoversTheText)
{
    // Mixes a no-break space, punctuation, a combining sequence, a surrogate pair, CR LF and
    // U+2029.
    const std::u16string text = u"Wrap\u00A0me, please: e\u0301\U0001F600 tail\r\nnext\u2029end";
    // Ranges from width 0, where each line holds one cluster, up to a width that fits everything
    // between the hard breaks.
    for (double width : {0.0, 5.0, 20.0, 60.0, 1000.0}) {
        CFIndex start = 0;
        while (start < static_cast<CFIndex>(text.size())) {
            const CFIndex length = suggest(text, start, width);
            // A zero length would loop forever, so the assertion stops the test instead.
            ASSERT_GT(length, 0) << "at " << start << " width " << width;
            start += length;
        }
        // The lengths must add up to exactly the text's size, with nothing skipped or overrun.
        EXPECT_EQ(start, static_cast<CFIndex>(text.size()));
    }
}

} // namespace
