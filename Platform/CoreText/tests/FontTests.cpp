/*
 * Tests font matching and metrics with the DejaVu files pinned. It checks which file a display
 * name resolves to and how the font matrix scales vertical metrics. It also covers null handling
 * and that fonts are shared objects per name, size and matrix, including when they are made on
 * many threads at once.
 */
#include "PinnedFonts.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

namespace {

using namespace CoreTextTests;

class Fonts : public testing::Test
{
protected:
    // Runs pinDejaVu before each test, so that the expected DejaVu file names below hold.
    void SetUp() override { pinDejaVu(); }
};

struct NameCase
{
    const char* displayName;
    const char* file;
};

TEST_F(Fonts, DisplayNamesMatchTheFullNameOrTheFamilyWithItsStyleWords)
{
    // Extra spaces around a name are ignored, a blank name gives the regular face, and Helvetica
    // Neue names map onto DejaVu Sans faces with the same style words, with Italic met by Oblique.
    // A style word that finds no file, such as Bold with Sans Mono here, leaves the family's
    // regular file.
    const NameCase cases[] = {
        {"Helvetica Neue ", "DejaVuSans.ttf"},
        {"Helvetica Neue Bold", "DejaVuSans-Bold.ttf"},
        {"Helvetica Neue Condensed Bold", "DejaVuSansCondensed-Bold.ttf"},
        {"Helvetica Neue Bold Italic", "DejaVuSans-BoldOblique.ttf"},
        {" ", "DejaVuSans.ttf"},
        {"DejaVu Sans Condensed Bold", "DejaVuSansCondensed-Bold.ttf"},
        {"  DejaVu Sans Bold Oblique ", "DejaVuSans-BoldOblique.ttf"},
        {"DejaVu Sans Bold", "DejaVuSans-Bold.ttf"},
        {"DejaVu Sans Mono", "DejaVuSansMono.ttf"},
        {"DejaVu Sans Mono Bold", "DejaVuSansMono.ttf"},
    };
    for (const NameCase& c : cases) {
        CTFontRef font = createFont(c.displayName, 10);
        ASSERT_NE(font, nullptr) << c.displayName;
        EXPECT_EQ(fileNameOf(font), c.file) << '"' << c.displayName << '"';
        CFRelease(font);
    }
}

TEST_F(Fonts, VerticalMetricsComeFromTheFontScaledByTheMatrix)
{
    // Identity, a vertical stretch by 2, and horizontal 3 with vertical 0.5: only the d component
    // may scale the metrics.
    const CGAffineTransform matrices[] = {{1, 0, 0, 1, 0, 0}, {1, 0, 0, 2, 0, 0}, {3, 0, 0, 0.5, 0, 0}};
    for (const CGAffineTransform& matrix : matrices) {
        CTFontRef font = createFont("Helvetica Neue", 10, &matrix);
        ASSERT_NE(font, nullptr);
        // Compared exactly: at d = 2 the ascent must be 9.2822265625 × 2 = 18.564453125 with no
        // rounding.
        EXPECT_EQ(CTFontGetAscent(font), 9.2822265625 * matrix.d);
        EXPECT_EQ(CTFontGetDescent(font), 2.3583984375 * matrix.d);
        EXPECT_EQ(CTFontGetLeading(font), 0);
        EXPECT_EQ(CTFontGetXHeight(font), 5.46875 * matrix.d);
        CFRelease(font);
    }
}

TEST_F(Fonts, NullFontsHaveNoMetrics)
{
    // Creating from a null descriptor fails, and every metric getter answers 0 for null.
    EXPECT_EQ(CTFontCreateWithFontDescriptor(nullptr, 10, nullptr), nullptr);
    EXPECT_EQ(CTFontGetAscent(nullptr), 0);
    EXPECT_EQ(CTFontGetDescent(nullptr), 0);
    EXPECT_EQ(CTFontGetLeading(nullptr), 0);
    EXPECT_EQ(CTFontGetXHeight(nullptr), 0);
}

TEST_F(Fonts, EqualKeysGiveOneObjectAndOtherSizesOrMatricesAnother)
{
    CTFontRef first = createFont("Helvetica Neue Bold", 10);
    CTFontRef again = createFont("Helvetica Neue Bold", 10);
    CTFontRef larger = createFont("Helvetica Neue Bold", 11);
    const CGAffineTransform wide{2, 0, 0, 1, 0, 0};
    CTFontRef widened = createFont("Helvetica Neue Bold", 10, &wide);
    // Equal name, size and matrix return the very same pointer, while a different size or matrix
    // gives another object.
    EXPECT_EQ(first, again);
    EXPECT_NE(first, larger);
    EXPECT_NE(first, widened);
    // Each create is released once, including the repeat that returned the same object, so
    // references balance.
    for (CTFontRef font : {first, again, larger, widened}) {
        CFRelease(font);
    }
}

TEST_F(Fonts, FontsMadeOnEightThreadsAtOnceAreOneObjectPerKey)
{
    constexpr int kThreads = 8;
    const char* const names[] = {"Helvetica Neue", "Helvetica Neue Bold", "Helvetica Neue Condensed Bold"};
    constexpr int kRounds = 20;
    std::vector<std::vector<CTFontRef>> made(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round) {
                for (const char* name : names) {
                    // Size 9, 10 or 11 by round: three names at three sizes make nine keys, each
                    // requested many times across threads at once.
                    made[t].push_back(createFont(name, 9 + round % 3));
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    std::set<CTFontRef> distinct;
    for (const auto& fonts : made) {
        for (size_t i = 0; i < fonts.size(); ++i) {
            // Every thread asks for the same sequence of keys, so the i-th font must be the same
            // object on every thread.
            EXPECT_EQ(fonts[i], made[0][i]);
            distinct.insert(fonts[i]);
        }
    }
    // Exactly nine objects means no key was made twice by racing threads.
    EXPECT_EQ(distinct.size(), 9u);
    for (const auto& fonts : made) {
        for (CTFontRef font : fonts) {
            CFRelease(font);
        }
    }
}

} // namespace
