// Text layout and the font table, on pinned DejaVu faces. Widths are compared with the advances
// hb-shape gives the same text in the same font file. Cases that read the localised font entries
// run in a child process of their own: the entries and the string table are read once per process.
// The others use the fixed entries (4-7) only.

#include "UI/TextLayout.h"
#include "ChildProcess.h"
#include "FixtureBundle.h"
#include "LoggedLines.h"
#include "Utf8Text.h"

#include "UString/UStringConvertMac.h"

#include <CoreFoundationTesting/MainBundle.h>
#include <CoreText/CoreText.h>
#include <CoreTextTesting/Fonts.h>
#include <CoreTextTesting/ShapingTool.h>
#include <DarwinTesting/LogCapture.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

using namespace Pellix;

namespace {

// Where Debian's fonts-dejavu-core and fonts-dejavu-extra put the faces.
const std::string kFontFolder = "/usr/share/fonts/truetype/dejavu/";

// A face's file name and its units per em, used to turn hb-shape's advances into points.
struct FontFile
{
    const char* name;
    double unitsPerEm;
};

// The four DejaVu Sans faces all use 2048 units per em.
const FontFile kSans = {"DejaVuSans.ttf", 2048};
const FontFile kSansBold = {"DejaVuSans-Bold.ttf", 2048};
const FontFile kSansBoldOblique = {"DejaVuSans-BoldOblique.ttf", 2048};
const FontFile kSansCondensedBold = {"DejaVuSansCondensed-Bold.ttf", 2048};
// The top of DejaVu Sans' capitals, per em.
const double kSansCapHeight = 1493.0 / 2048;
// Its line gap is 200 of 1000 units.
const FontFile kMath = {"DejaVuMathTeXGyre.ttf", 1000};

// Hands these five files to pinFontFiles. The width comparisons below assume every layout resolves
// to one of them.
void PinFonts()
{
    std::vector<std::string> files;
    for (const FontFile& font : {kSans, kSansBold, kSansBoldOblique, kSansCondensedBold, kMath}) {
        files.push_back(kFontFolder + font.name);
    }
    CoreTextTesting::pinFontFiles(files);
}

// The sum of the advances hb-shape gives the UTF-8 text (without single quotes) in the font file,
// in points at `size`.
double ShapedWidth(const FontFile& font, const std::string& text, double size)
{
    // Wraps the text in single quotes for the tool's command line, which is why the text itself
    // may hold none.
    const auto shaped = CoreTextTesting::shapeWithTool(kFontFolder + font.name, "'" + text + "'");
    EXPECT_TRUE(shaped) << "hb-shape failed on " << text;
    // Example: 1024 units at size 10 in a 2048-unit face give 5 points. If the tool fails, a
    // failure is recorded and the width counts as 0.
    return shaped ? double(shaped->advanceUnits) * size / font.unitsPerEm : 0.0;
}

bool NearlyEqual(double a, double b)
{
    // The tolerance is 1e-9 of the larger magnitude. Two zeros compare equal, but zero never
    // equals a nonzero value.
    return std::fabs(a - b) <= 1e-9 * std::max(std::fabs(a), std::fabs(b));
}

std::unique_ptr<TextLayout> MakeLayout(FontID font, double size, const std::string& text)
{
    std::unique_ptr<TextLayout> layout(TextLayout::Create());
    layout->SetFontFamily(font);
    layout->SetSize(size);
    layout->SetText(U(text));
    return layout;
}

// The lines a greedy word wrap makes of single-spaced words that each fit: a line takes the next
// word while the line without trailing space fits. Every line but the last keeps its space.
std::vector<std::string> GreedyLines(const FontFile& font, double size, const std::string& text,
                                     double length)
{
    // Splits on any whitespace while adding back single spaces, so the result matches the layout
    // only for single-spaced text.
    std::istringstream words(text);
    std::vector<std::string> lines;
    std::string line;
    for (std::string word; words >> word;) {
        if (line.empty()) {
            line = word;
        } else if (ShapedWidth(font, line + " " + word, size) <= length) {
            line += " " + word;
        } else {
            lines.push_back(line + " ");
            line = word;
        }
    }
    // The last line is pushed even when it is empty, so an empty text gives one empty line.
    lines.push_back(line);
    return lines;
}

// A flipped bitmap: user y grows downwards, memory row 0 is the top row.
class Canvas
{
public:
    // The bitmap holds width × scale by height × scale pixels at four bytes each. For example, 60
    // × 60 at scale 2 is 120 × 120 pixels, or 57600 bytes.
    Canvas(int width, int height, double scale)
        : fWidth(width * int(scale)), fHeight(height * int(scale)), fPixels(size_t(fWidth * fHeight) * 4)
    {
        CGColorSpaceRef space = CGColorSpaceCreateDeviceRGB();
        fContext =
            CGBitmapContextCreate(fPixels.data(), size_t(fWidth), size_t(fHeight), 8, size_t(fWidth) * 4,
                                  space, kCGBitmapByteOrder32Little | kCGImageAlphaPremultipliedFirst);
        CGColorSpaceRelease(space);
        // Translating by the pixel height and then scaling y by −scale puts user (0, 0) at the
        // top-left, with each user unit spanning scale pixels.
        CGContextTranslateCTM(fContext, 0, fHeight);
        CGContextScaleCTM(fContext, scale, -scale);
    }
    // Releases the context in the destructor body, which runs before fPixels, the buffer it draws
    // into, is freed.
    ~Canvas() { CGContextRelease(fContext); }
    // Copying is deleted because the context points into this object's own fPixels.
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;

    CGContextRef context() const { return fContext; }

    // Draws the layout with its first line's top at (x, y), as the drawing context does.
    void draw(TextLayout& layout, double x, double y)
    {
        CGContextSaveGState(fContext);
        // DrawLayout puts the first baseline at the origin, so moving down by the ascent puts the
        // top of the first line at y.
        CGContextTranslateCTM(fContext, x, y + layout.GetAscent());
        layout.DrawLayout(fContext);
        CGContextRestoreGState(fContext);
    }

    struct Ink
    {
        // left and top start at INT32_MAX so that std::min takes the first inked pixel. right
        // stays −1 while nothing is found, which any() tests.
        int left = INT32_MAX;
        int right = -1;
        int top = INT32_MAX;
        int bottom = -1;
        bool any() const { return right >= 0; }
    };

    // The device pixels with any coverage in rows [fromRow, toRow).
    Ink ink(int fromRow = 0, int toRow = INT32_MAX) const
    {
        Ink found;
        // Clamps the rows to the bitmap, so the default INT32_MAX means through the last row.
        for (int y = std::max(fromRow, 0); y < std::min(toRow, fHeight); ++y) {
            for (int x = 0; x < fWidth; ++x) {
                // Only the alpha byte decides coverage; the colour bytes are ignored.
                if (pixel(x, y)[3] != 0) {
                    found = {std::min(found.left, x), std::max(found.right, x), std::min(found.top, y),
                             std::max(found.bottom, y)};
                }
            }
        }
        return found;
    }

    // Bytes B, G, R, A.
    const uint8_t* pixel(int x, int y) const { return &fPixels[size_t(y * fWidth + x) * 4]; }

private:
    int fWidth;
    int fHeight;
    // Declared after fWidth and fHeight because members are initialised in declaration order and
    // fPixels' size uses both.
    std::vector<uint8_t> fPixels;
    CGContextRef fContext = nullptr;
};

class TextLayoutTest : public testing::Test
{
protected:
    // Pins the fonts before each test, so layouts made in the parent also resolve to the pinned
    // files.
    void SetUp() override { PinFonts(); }
};

// The localised entries of the fixture: each differs from the fixed entry of its position.
const char* const kLocalisedFonts =
    "<resource_list><XSET name='strings'>"
    "<XSET name='Font1'><TEXT name='FontFamilyName'>DejaVu Sans</TEXT>"
    "<TEXT name='FontFace'>Condensed Bold</TEXT></XSET>"
    "<XSET name='Font2'><TEXT name='FontFamilyName'>DejaVu Sans</TEXT>"
    "<TEXT name='FontFace'>Bold Oblique</TEXT></XSET>"
    "<XSET name='Font3'><TEXT name='FontFamilyName'>DejaVu Sans</TEXT>"
    "<TEXT name='FontFace'>Bold</TEXT></XSET>"
    "<XSET name='Font4'><TEXT name='FontFamilyName'>DejaVu Math TeX Gyre</TEXT>"
    "<TEXT name='FontFace'/></XSET>"
    "</XSET></resource_list>";

// Runs the body in a child process whose main bundle is a fixture with the given resources.
void WithMainBundle(std::initializer_list<std::pair<std::string, std::string>> resources,
                    const std::function<bool()>& body)
{
    // The fixture bundle is made inside the child, so its files and the change of main bundle stay
    // in that process.
    RunInChildProcess([&] {
        FixtureBundle bundle("org.tide.pellix.tests.textlayout", resources);
        CoreFoundationTesting::setMainBundle(
            std::filesystem::path(bundle.resources()).parent_path().parent_path());
        return body();
    });
}

std::string DisplayNameOf(CFDictionaryRef attributes)
{
    return CFToUString(
               static_cast<CFStringRef>(CFDictionaryGetValue(attributes, kCTFontDisplayNameAttribute)))
        .utf8_str();
}

double SizeOf(CFDictionaryRef attributes)
{
    CGFloat size = 0;
    CFNumberGetValue(static_cast<CFNumberRef>(CFDictionaryGetValue(attributes, kCTFontSizeAttribute)),
                     kCFNumberCGFloatType, &size);
    return size;
}

// The font file the table's entry resolves to.
std::string FileOf(FontID font)
{
    // Goes from attributes to descriptor to font, so the file found is the one Core Text resolves,
    // not just the name that was asked for.
    const auto_cfref<CFDictionaryRef> attributes(CreateFontDescriptorAttributes(font, 10));
    const auto_cfref<CTFontDescriptorRef> descriptor(CTFontDescriptorCreateWithAttributes(attributes.get()));
    const auto_cfref<CTFontRef> made(CTFontCreateWithFontDescriptor(descriptor.get(), 0, nullptr));
    const std::string path = CoreTextTesting::fontFile(made.get());
    // Keeps what follows the last slash. Without a slash, npos + 1 wraps to 0 and the whole path
    // is kept.
    return path.substr(path.find_last_of('/') + 1);
}

// Reports a failed check of a child process on standard error.
bool Check(bool passed, const std::string& what)
{
    // Returns the result so callers can chain with &= or &&. With &&, the checks after a failure
    // are skipped.
    if (!passed) {
        std::cerr << "failed: " << what << std::endl;
    }
    return passed;
}

TEST_F(TextLayoutTest, FontIDsResolveThroughTheTableAndMeasureInTheirFiles)
{
    WithMainBundle({{"LocalizableStrings.xml", kLocalisedFonts}}, [] {
        struct Case
        {
            unsigned font;
            const char* displayName;
            FontFile file;
        };
        // IDs 0 to 3 read Font1 to Font4 of kLocalisedFonts, so ID n reads Font(n + 1). The empty
        // face of Font4 leaves a trailing blank in the name. IDs 4 to 7 keep their fixed names but
        // resolve to the pinned DejaVu face of the same style. IDs 9 and 1000 resolve like ID 1.
        const Case cases[] = {
            {0, "DejaVu Sans Condensed Bold", kSansCondensedBold},
            {1, "DejaVu Sans Bold Oblique", kSansBoldOblique},
            {2, "DejaVu Sans Bold", kSansBold},
            {3, "DejaVu Math TeX Gyre ", kMath},
            {4, "Helvetica Neue Bold", kSansBold},
            {5, "Helvetica Neue Condensed Bold", kSansCondensedBold},
            {6, "Helvetica Neue Bold Italic", kSansBoldOblique},
            {7, "Helvetica Neue ", kSans},
            {9, "DejaVu Sans Bold Oblique", kSansBoldOblique},
            {1000, "DejaVu Sans Bold Oblique", kSansBoldOblique},
        };
        bool passed = true;
        for (const Case& c : cases) {
            const std::string id = "FontID " + std::to_string(c.font);
            const auto_cfref<CFDictionaryRef> attributes(
                CreateFontDescriptorAttributes(FontID(c.font), 10.5f));
            passed &= Check(DisplayNameOf(attributes.get()) == c.displayName, id + " name");
            passed &= Check(SizeOf(attributes.get()) == 10.5, id + " size");
            passed &= Check(FileOf(FontID(c.font)) == c.file.name, id + " file " + FileOf(FontID(c.font)));
            // Measuring in the same 10-point font as hb-shape means a wrong file shows up as a
            // width mismatch.
            const double width = MakeLayout(FontID(c.font), 10, "Hello AVATAR")->Width();
            passed &= Check(NearlyEqual(width, ShapedWidth(c.file, "Hello AVATAR", 10)), id + " width");
        }
        return passed;
    });
}

TEST_F(TextLayoutTest, MissingLocalisationGivesABlankNameResolvedToTheDefaultFace)
{
    // The strings sit under another file name, so the localised entries are not found.
    WithMainBundle({{"Other.xml", kLocalisedFonts}}, [] {
        bool passed = true;
        for (unsigned font = 0; font < 4; ++font) {
            const auto_cfref<CFDictionaryRef> attributes(CreateFontDescriptorAttributes(FontID(font), 10));
            // Each of IDs 0 to 3 must be named by a single blank and resolve to plain DejaVu Sans.
            passed &= Check(DisplayNameOf(attributes.get()) == " ", "name of " + std::to_string(font));
            passed &= Check(FileOf(FontID(font)) == kSans.name, "file of " + std::to_string(font));
        }
        return passed;
    });
}

TEST_F(TextLayoutTest, LineGapMakesLinesTallerButNotOneLineTexts)
{
    WithMainBundle({{"LocalizableStrings.xml", kLocalisedFonts}}, [] {
        // The expected 2.0 points is a line gap of 200 in 1000 units at 10 points, the gap noted
        // for the Math face.
        const std::unique_ptr<TextLayout> layout = MakeLayout(kFontRegularLocalizable, 10, "Gap");
        const double ascent = layout->GetAscent();
        const double descent = layout->GetDescent();
        // The leading counts in LineHeight but not in the height of a text that fits on one line.
        return Check(std::fabs(layout->GetLeading() - 2.0) < 1e-9, "leading") &&
               Check(layout->LineHeight() == ascent + descent + layout->GetLeading(), "line height") &&
               Check(layout->Height() == ascent + descent, "height of one line");
    });
}

// An empty text has no lines, so no height, whatever the font's line gap.
TEST_F(TextLayoutTest, EmptyTextHasNoWidthAndNoHeight)
{
    WithMainBundle({{"LocalizableStrings.xml", kLocalisedFonts}}, [] {
        bool passed = true;
        // Runs the localised font and a fixed one, each under both wrap modes.
        for (const FontID font : {kFontRegularLocalizable, kFontRegular}) {
            for (const TextWrap wrap : {kTextWrapSingleLine, kTextWrapWord}) {
                const std::unique_ptr<TextLayout> layout = MakeLayout(font, 10, "");
                layout->SetWrap(wrap);
                const std::string which = "font " + std::to_string(font) + " wrap " + std::to_string(wrap);
                passed &= Check(layout->Width() == 0.0, which + " width");
                passed &=
                    Check(layout->Height() == 0.0, which + " height " + std::to_string(layout->Height()));
                // LineHeight stays positive even when there is no line.
                passed &= Check(layout->LineHeight() > 0.0, which + " line height");
            }
        }
        return passed;
    });
}

TEST_F(TextLayoutTest, OneLineIsAscentPlusDescentHigh)
{
    // Uses fixed entries only, so no bundle is needed and the test runs in the parent.
    for (const FontID font : {kFontBold, kFontBoldCondensed, kFontBoldItalic, kFontRegular}) {
        for (const double size : {10.0, 23.5}) {
            const std::unique_ptr<TextLayout> layout = MakeLayout(font, size, "Hg");
            EXPECT_GT(layout->GetAscent(), 0.0);
            EXPECT_EQ(layout->Height(), layout->GetAscent() + layout->GetDescent()) << font << " " << size;
            // Requiring LineHeight to equal Height means these faces add no leading.
            EXPECT_EQ(layout->LineHeight(), layout->Height()) << font << " " << size;
        }
    }
}

TEST_F(TextLayoutTest, WidthsAreTheShapedAdvanceSums)
{
    struct Case
    {
        FontID font;
        FontFile file;
        double size;
        const char* text;
    };
    // Covers each pinned Sans face at sizes from 9 to 31 points.
    const Case cases[] = {
        {kFontRegular, kSans, 10, "Hello"},
        {kFontRegular, kSans, 10, "AVATAR"},
        {kFontBold, kSansBold, 13, "To"},
        {kFontBoldCondensed, kSansCondensedBold, 9, "Wrapped text."},
        {kFontBoldItalic, kSansBoldOblique, 31, "Hg, fly"},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(
            NearlyEqual(MakeLayout(c.font, c.size, c.text)->Width(), ShapedWidth(c.file, c.text, c.size)))
            << c.text;
    }
}

TEST_F(TextLayoutTest, ScalesStretchWidthAndAscent)
{
    struct Case
    {
        double horizontal;
        double vertical;
    };
    // One unscaled reference. For {0.5, 1.5}, the width must halve and the ascent grow by half.
    const std::unique_ptr<TextLayout> plain = MakeLayout(kFontRegular, 10, "Scaled");
    for (const Case c : {Case{2.0, 1.0}, Case{1.0, 3.0}, Case{0.5, 1.5}}) {
        const std::unique_ptr<TextLayout> scaled = MakeLayout(kFontRegular, 10, "Scaled");
        scaled->SetHorizontalScale(c.horizontal);
        scaled->SetVerticalScale(c.vertical);
        EXPECT_TRUE(NearlyEqual(scaled->Width(), plain->Width() * c.horizontal)) << c.horizontal;
        EXPECT_TRUE(NearlyEqual(scaled->GetAscent(), plain->GetAscent() * c.vertical)) << c.vertical;
        EXPECT_EQ(scaled->GetHorizontalScale(), c.horizontal);
        EXPECT_EQ(scaled->GetVerticalScale(), c.vertical);
    }
}

TEST_F(TextLayoutTest, WordWrapBreaksAtSpacesAndEveryLineFits)
{
    struct Case
    {
        const char* text;
        double length;
    };
    const Case cases[] = {
        {"The quick brown fox jumps over the lazy dog", 60},
        {"The quick brown fox jumps over the lazy dog", 110},
        {"one two three four five six seven eight nine ten", 75},
    };
    for (const Case& c : cases) {
        const std::unique_ptr<TextLayout> layout = MakeLayout(kFontRegular, 10, c.text);
        layout->SetWrap(kTextWrapWord);
        layout->SetLineLength(float(c.length));
        // The helper predicts the lines, so the expected width and height come from hb-shape and
        // not from the layout itself.
        const std::vector<std::string> lines = GreedyLines(kSans, 10, c.text, c.length);
        double widest = 0;
        for (const std::string& line : lines) {
            widest = std::max(widest, ShapedWidth(kSans, line, 10));
        }
        // At least two lines, so wrapping did happen.
        ASSERT_GT(lines.size(), 1u);
        // A wrapped layout is as wide as its widest line, and the lines that break keep their
        // trailing space.
        EXPECT_TRUE(NearlyEqual(layout->Width(), widest)) << c.text << " at " << c.length;
        // n lines take n line heights less one leading, because the last line adds no gap. Three
        // lines, for example, give 3 × LineHeight − leading.
        EXPECT_EQ(layout->Height(), layout->LineHeight() * double(lines.size()) - layout->GetLeading())
            << c.text << " at " << c.length;
    }
}

TEST_F(TextLayoutTest, WrappingEndsForOverlongWordsAndZeroLength)
{
    struct Case
    {
        const char* text;
        double length;
        size_t minimumLines;
    };
    // "Incomprehensibilities" is wider than 30 points and must be broken inside the word into at
    // least four lines. At length 0, every character may end up on a line of its own.
    const Case cases[] = {{"Incomprehensibilities", 30, 4}, {"abcd", 0, 4}, {"a b", 0, 2}};
    for (const Case& c : cases) {
        const std::unique_ptr<TextLayout> layout = MakeLayout(kFontRegular, 10, c.text);
        layout->SetWrap(kTextWrapWord);
        layout->SetLineLength(float(c.length));
        EXPECT_GE(layout->Height(), layout->LineHeight() * double(c.minimumLines) - layout->GetLeading())
            << c.text;
        // The upper bound is one line per byte of text, so wrapping must end rather than keep
        // adding lines.
        EXPECT_LE(layout->Height(), layout->LineHeight() * double(std::string(c.text).size())) << c.text;
    }
}

// Without a font to match, the typesetter suggests no line break at all: the layout ends with the
// text on one line. A layout that never ends is stopped by the alarm.
TEST_F(TextLayoutTest, AWrapWithoutASuggestedBreakKeepsTheRestOnOneLine)
{
    RunInChildProcess([] {
        // The alarm is set in the child only, before any layout is made.
        alarm(60);
        // An empty list of files leaves no font for the text to match.
        CoreTextTesting::pinFontFiles({});
        const std::string text = "No font matches this text";
        const std::unique_ptr<TextLayout> wrapped = MakeLayout(kFontRegular, 10, text);
        wrapped->SetWrap(kTextWrapWord);
        wrapped->SetLineLength(40);
        const std::unique_ptr<TextLayout> single = MakeLayout(kFontRegular, 10, text);
        // Wrapped at 40 points, the layout must measure exactly like the unwrapped one.
        return Check(wrapped->Height() == single->Height(), "height " + std::to_string(wrapped->Height())) &&
               Check(wrapped->Width() == single->Width(), "width " + std::to_string(wrapped->Width()));
    });
}

TEST_F(TextLayoutTest, DefaultLineLengthKeepsOneLine)
{
    // No SetLineLength call, so only the default length applies.
    const std::string text = "A long sentence that would wrap at any ordinary line length of a pane.";
    const std::unique_ptr<TextLayout> layout = MakeLayout(kFontRegular, 10, text);
    layout->SetWrap(kTextWrapWord);
    EXPECT_EQ(layout->Height(), layout->GetAscent() + layout->GetDescent());
    EXPECT_TRUE(NearlyEqual(layout->Width(), ShapedWidth(kSans, text, 10)));
}

// Ten digits, then ten m's: digits and m's differ in advance, so the width tells what is kept.
const std::string kDigitsThenEms = "0000000000mmmmmmmmmm";

// The advances of the token and of the two characters in DejaVu Sans at 10 points.
struct Advances
{
    // Each Advances runs hb-shape three times as it is made, so it must be made after the fonts
    // are pinned.
    double ellipsis = ShapedWidth(kSans, "…", 10);
    double digit = ShapedWidth(kSans, "0", 10);
    double em = ShapedWidth(kSans, "m", 10);

    // Whether the width is the token's plus `before` digits and `after` m's.
    bool keeps(double width, int before, int after) const
    {
        // Example for head truncation at 80: the kept count is (80 − ellipsis) / em, rounded down,
        // plus no digits.
        return NearlyEqual(width, ellipsis + before * digit + after * em);
    }
};

TEST_F(TextLayoutTest, TruncationCarriesTheEllipsisAndFits)
{
    const double length = 80;
    const Advances advances;
    for (const TextTruncate truncate : {kTextTruncateHead, kTextTruncateMiddle, kTextTruncateTail}) {
        const std::unique_ptr<TextLayout> layout = MakeLayout(kFontRegular, 10, kDigitsThenEms);
        layout->SetTruncate(truncate);
        layout->SetLineLength(float(length));
        const double width = layout->Width();
        EXPECT_LE(width, length) << truncate;
        if (truncate == kTextTruncateHead) {
            // Head truncation drops from the front, so only whole m's follow the token, as many as
            // fit in 80 points after it.
            EXPECT_TRUE(advances.keeps(width, 0, int((length - advances.ellipsis) / advances.em)));
        } else if (truncate == kTextTruncateTail) {
            // Tail truncation at 80 keeps all ten digits and the token, and no m.
            EXPECT_TRUE(advances.keeps(width, 10, 0));
        } else {
            // Middle truncation must keep between one and nine of each character, in any split.
            bool keepsBothEnds = false;
            for (int before = 1; before < 10; ++before) {
                for (int after = 1; after < 10; ++after) {
                    keepsBothEnds |= advances.keeps(width, before, after);
                }
            }
            EXPECT_TRUE(keepsBothEnds) << width;
        }
        // One cluster more would not fit.
        EXPECT_GT(width + std::max(advances.digit, advances.em), length) << truncate;
    }
}

TEST_F(TextLayoutTest, TokenThatDoesNotFitKeepsTheWholeLine)
{
    const double whole = ShapedWidth(kSans, kDigitsThenEms, 10);
    for (const TextTruncate truncate : {kTextTruncateHead, kTextTruncateMiddle, kTextTruncateTail}) {
        const std::unique_ptr<TextLayout> layout = MakeLayout(kFontRegular, 10, kDigitsThenEms);
        layout->SetTruncate(truncate);
        // At 5 points even the token alone does not fit, so the whole line is kept untruncated.
        layout->SetLineLength(5);
        EXPECT_TRUE(NearlyEqual(layout->Width(), whole)) << truncate;
    }
}

TEST_F(TextLayoutTest, UnknownValuesAreLoggedAndReplaced)
{
    struct Case
    {
        TextWrap wrap;
        TextTruncate truncate;
        const char* logged;
        // The single-line layout it measures like.
        TextTruncate like;
    };
    // An unknown wrap lays out one line, truncated as set; an unknown truncation truncates at the
    // head.
    const Case cases[] = {
        {TextWrap(5), kTextTruncateNone, "Unknown wrap type.", kTextTruncateNone},
        {TextWrap(-1), kTextTruncateTail, "Unknown wrap type.", kTextTruncateTail},
        {kTextWrapSingleLine, TextTruncate(9), "Unknown truncation type.", kTextTruncateHead},
    };
    for (const Case& c : cases) {
        // The expected layout is measured before the capture starts, so anything it logs is not
        // counted.
        const std::unique_ptr<TextLayout> expected = MakeLayout(kFontRegular, 10, kDigitsThenEms);
        expected->SetTruncate(c.like);
        expected->SetLineLength(80);
        const double width = expected->Width();
        DarwinTesting::LogCapture capture;
        const std::unique_ptr<TextLayout> layout = MakeLayout(kFontRegular, 10, kDigitsThenEms);
        layout->SetWrap(c.wrap);
        layout->SetTruncate(c.truncate);
        layout->SetLineLength(80);
        // Exact equality: the unknown value must lay out just like its replacement.
        EXPECT_EQ(layout->Width(), width) << c.logged;
        EXPECT_EQ(layout->Height(), expected->Height()) << c.logged;
        EXPECT_TRUE(LoggedLineStartingWith(capture, c.logged)) << c.logged;
    }
}

// The leftmost inked column of a one-line text drawn at (0, 0).
int LeftInk(TextLayout& layout)
{
    // A 240 × 30 canvas at scale 1 is wide enough for the short texts used. left stays INT32_MAX
    // if nothing is inked.
    Canvas canvas(240, 30, 1);
    canvas.draw(layout, 0, 0);
    return canvas.ink().left;
}

TEST_F(TextLayoutTest, AlignmentsPutTheRoomBeforeTheLine)
{
    const double length = 200;
    struct Case
    {
        TextAlignment alignment;
        double flush;
        bool logged;
    };
    const Case cases[] = {{kTextAlignNatural, 0, false},
                          {kTextAlignLeft, 0, false},
                          {kTextAlignCenter, 0.5, false},
                          {kTextAlignRight, 1, false},
                          {TextAlignment(7), 0, true}};
    const std::unique_ptr<TextLayout> left = MakeLayout(kFontRegular, 10, "Hello");
    left->SetLineLength(float(length));
    left->SetAlignment(kTextAlignLeft);
    const int leftInk = LeftInk(*left);
    // The room is the space left on a 200-point line after "Hello". Centring shifts the ink by
    // half of it, and right alignment by all of it.
    const double room = length - left->Width();
    for (const Case& c : cases) {
        DarwinTesting::LogCapture capture;
        const std::unique_ptr<TextLayout> layout = MakeLayout(kFontRegular, 10, "Hello");
        layout->SetLineLength(float(length));
        // Setting right first shows that an unknown value becomes left, not the alignment set
        // before it.
        layout->SetAlignment(kTextAlignRight);
        layout->SetAlignment(c.alignment);
        // Allows one pixel for the rounding of glyph edges.
        EXPECT_NEAR(LeftInk(*layout) - leftInk, c.flush * room, 1.0) << c.alignment;
        EXPECT_EQ(LoggedLineStartingWith(capture, "Unknown alignment type."), c.logged) << c.alignment;
    }
}

TEST_F(TextLayoutTest, WrappedLinesAreFlushedEachByItsOwnWidth)
{
    const std::string text = "one two three four five six seven eight nine ten";
    const double length = 75;
    const std::vector<std::string> lines = GreedyLines(kSans, 10, text, length);
    for (const auto& [alignment, flush] :
         {std::pair{kTextAlignCenter, 0.5}, std::pair{kTextAlignRight, 1.0}}) {
        Canvas canvas(100, 120, 1);
        Canvas leftCanvas(100, 120, 1);
        const std::unique_ptr<TextLayout> layout = MakeLayout(kFontRegular, 10, text);
        layout->SetWrap(kTextWrapWord);
        layout->SetLineLength(float(length));
        // The clone is made before the alignments differ, so both copies share the text, wrap and
        // length.
        const std::unique_ptr<TextLayout> left(layout->Clone());
        layout->SetAlignment(alignment);
        left->SetAlignment(kTextAlignLeft);
        canvas.draw(*layout, 0, 0);
        leftCanvas.draw(*left, 0, 0);
        const double lineHeight = layout->LineHeight();
        for (size_t i = 0; i < lines.size(); ++i) {
            const int top = int(std::ceil(double(i) * lineHeight));
            const int bottom = int(std::floor(double(i + 1) * lineHeight));
            std::string shown = lines[i];
            // The trailing space is removed, because the room is measured on the visible text.
            shown.erase(shown.find_last_not_of(' ') + 1);
            const double room = length - ShapedWidth(kSans, shown, 10);
            ASSERT_TRUE(leftCanvas.ink(top, bottom).any()) << i;
            EXPECT_NEAR(canvas.ink(top, bottom).left - leftCanvas.ink(top, bottom).left, flush * room, 1.0)
                << alignment << " line " << i;
        }
    }
}

TEST_F(TextLayoutTest, TrackingChangesNoMeasurement)
{
    const std::unique_ptr<TextLayout> plain = MakeLayout(kFontRegular, 10, "Tracked text");
    const std::unique_ptr<TextLayout> tracked = MakeLayout(kFontRegular, 10, "Tracked text");
    // Tracking is stored, but it must leave every measurement below unchanged.
    tracked->SetTracking(3.5);
    EXPECT_EQ(tracked->GetTracking(), 3.5);
    EXPECT_EQ(tracked->Width(), plain->Width());
    EXPECT_EQ(tracked->Height(), plain->Height());
    EXPECT_EQ(tracked->GetAscent(), plain->GetAscent());
    EXPECT_EQ(tracked->GetDescent(), plain->GetDescent());
}

TEST_F(TextLayoutTest, CloneIsIndependent)
{
    const std::unique_ptr<TextLayout> original = MakeLayout(kFontBoldCondensed, 17, "Cloned words wrap");
    original->SetWrap(kTextWrapWord);
    original->SetLineLength(60);
    original->SetHorizontalScale(1.5);
    original->SetTracking(2);
    const double width = original->Width();
    const double height = original->Height();
    // Cloned after measuring. The changes made to the original afterwards must not reach the
    // clone.
    const std::unique_ptr<TextLayout> clone(original->Clone());
    original->SetText(U("Changed"));
    original->SetSize(9);
    original->SetWrap(kTextWrapSingleLine);
    EXPECT_EQ(clone->GetText(), U("Cloned words wrap"));
    EXPECT_EQ(clone->GetFontFamilyID(), kFontBoldCondensed);
    EXPECT_EQ(clone->GetSize(), 17);
    EXPECT_EQ(clone->GetTracking(), 2);
    EXPECT_EQ(clone->Width(), width);
    EXPECT_EQ(clone->Height(), height);
    // The original now has other text, size and wrap, so its width must differ.
    EXPECT_NE(original->Width(), width);
}

TEST_F(TextLayoutTest, ClearStyleRestoresTheDefaultsAndKeepsTheText)
{
    const std::unique_ptr<TextLayout> layout = MakeLayout(kFontBoldItalic, 20, "Styled text");
    layout->SetColor({1, 0, 0, 1});
    layout->SetWrap(kTextWrapWord);
    layout->SetTruncate(kTextTruncateTail);
    layout->SetLineLength(30);
    layout->SetHorizontalScale(2);
    layout->SetVerticalScale(3);
    layout->SetTracking(4);
    layout->SetAlignment(kTextAlignRight);
    layout->ClearStyle();
    std::unique_ptr<TextLayout> fresh(TextLayout::Create());
    fresh->SetText(U("Styled text"));
    EXPECT_EQ(layout->GetText(), U("Styled text"));
    // The defaults are kFontBoldLocalizable at 12 points, scales of 1 and no tracking. The
    // measurements must also match a layout fresh from Create.
    EXPECT_EQ(layout->GetFontFamilyID(), kFontBoldLocalizable);
    EXPECT_EQ(layout->GetSize(), 12);
    EXPECT_EQ(layout->GetHorizontalScale(), 1);
    EXPECT_EQ(layout->GetVerticalScale(), 1);
    EXPECT_EQ(layout->GetTracking(), 0);
    EXPECT_EQ(layout->Width(), fresh->Width());
    EXPECT_EQ(layout->Height(), fresh->Height());
    // Equal left ink shows the alignment is reset too, since right alignment on a 30-point line
    // would move the ink.
    EXPECT_EQ(LeftInk(*layout), LeftInk(*fresh));
}

TEST_F(TextLayoutTest, DrawLayoutPutsTheFirstBaselineAtZeroInTheTextColour)
{
    for (const double scale : {1.0, 2.0}) {
        Canvas canvas(60, 60, scale);
        const std::unique_ptr<TextLayout> layout = MakeLayout(kFontRegular, 20, "H");
        layout->SetColor({1, 0, 0, 1});
        // Puts the first baseline at user y 30.
        CGContextTranslateCTM(canvas.context(), 10, 30);
        layout->DrawLayout(canvas.context());
        const Canvas::Ink ink = canvas.ink();
        ASSERT_TRUE(ink.any()) << scale;
        // "H" has nothing below the baseline, so its ink ends on the pixel row just above it: row
        // 29 at scale 1, row 59 at scale 2.
        EXPECT_EQ(ink.bottom, int(30 * scale) - 1) << scale;
        // The expected top is the baseline less the cap height: at 20 points that is 20 × 1493 /
        // 2048 ≈ 14.58, so about row 15.4 at scale 1.
        EXPECT_NEAR(ink.top, (30 - 20 * kSansCapHeight) * scale, 1.0) << scale;
        // One pixel right of the left edge, at mid-height, lies inside the H's left stem.
        const uint8_t* middle = canvas.pixel(ink.left + 1, (ink.top + ink.bottom) / 2);
        EXPECT_EQ(middle[0], 0);
        EXPECT_EQ(middle[1], 0);
        // Opaque red, premultiplied, stores B = 0, G = 0 and R equal to alpha.
        EXPECT_EQ(middle[2], middle[3]);
        EXPECT_GT(middle[3], 0);
    }
}

} // namespace
