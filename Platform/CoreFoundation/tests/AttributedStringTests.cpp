/*
 * Checks the attributed string calls through the public API. The fixture builds an
 * eleven-character mutable string with no attributes. The runs helper walks a string by effective
 * ranges, so each test can compare the whole run layout as strings. The cases cover creation,
 * replacing and merging attributes, edits that change the length, and the ranges and objects that
 * end the process.
 */
#include <CoreFoundation/CoreFoundation.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

CFDictionaryRef dictionary(std::vector<std::pair<CFStringRef, CFStringRef>> entries)
{
    std::vector<const void*> keys, values;
    for (const auto& [key, value] : entries) {
        keys.push_back(key);
        values.push_back(value);
    }
    // The CFType callbacks make the dictionary retain its keys and values.
    return CFDictionaryCreate(nullptr, keys.data(), values.data(), CFIndex(entries.size()),
                              &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
}

std::string text(CFAttributedStringRef s)
{
    char buffer[256];
    // A string that does not fit the 256-byte buffer fails this expectation.
    EXPECT_TRUE(
        CFStringGetCString(CFAttributedStringGetString(s), buffer, sizeof buffer, kCFStringEncodingUTF8));
    return buffer;
}

// Each run as "[start,end) key=value ..." in order, keys in the order given.
std::vector<std::string> runs(CFAttributedStringRef s)
{
    std::vector<std::string> out;
    const CFStringRef keys[] = {CFSTR("weight"), CFSTR("colour")};
    for (CFIndex at = 0; at < CFAttributedStringGetLength(s);) {
        CFRange range;
        CFDictionaryRef attributes = CFAttributedStringGetAttributes(s, at, &range);
        std::string run =
            "[" + std::to_string(range.location) + "," + std::to_string(range.location + range.length) + ")";
        for (CFStringRef key : keys) {
            auto value = static_cast<CFStringRef>(CFDictionaryGetValue(attributes, key));
            char buffer[64];
            // Only the values are appended, weight before colour. A run with both reads "[3,5)
            // bold red", and a run with neither shows just its range.
            if (value && CFStringGetCString(value, buffer, sizeof buffer, kCFStringEncodingUTF8)) {
                run += " " + std::string(buffer);
            }
        }
        out.push_back(run);
        // Jumping to the end of the effective range visits each run once, because neighbours never
        // have equal attributes.
        at = range.location + range.length;
    }
    return out;
}

class AttributedString : public testing::Test
{
protected:
    void SetUp() override
    {
        fBold = dictionary({{CFSTR("weight"), CFSTR("bold")}});
        fRed = dictionary({{CFSTR("colour"), CFSTR("red")}});
        fString = CFAttributedStringCreateMutable(nullptr, 0);
        // Inserting into the empty string takes an empty dictionary, so the fixture starts as one
        // run [0,11) with no keys.
        CFAttributedStringReplaceString(fString, CFRangeMake(0, 0), CFSTR("Hello world"));
    }
    void TearDown() override
    {
        CFRelease(fString);
        CFRelease(fBold);
        CFRelease(fRed);
    }

    CFDictionaryRef fBold = nullptr;
    CFDictionaryRef fRed = nullptr;
    CFMutableAttributedStringRef fString = nullptr;
};

TEST_F(AttributedString, ACreatedStringHasItsAttributesEverywhere)
{
    CFAttributedStringRef s = CFAttributedStringCreate(nullptr, CFSTR("abc"), fBold);
    EXPECT_EQ(CFAttributedStringGetLength(s), 3);
    EXPECT_EQ(text(s), "abc");
    EXPECT_EQ(runs(s), std::vector<std::string>({"[0,3) bold"}));
    CFRange range;
    EXPECT_TRUE(CFEqual(CFAttributedStringGetAttributes(s, 2, &range), fBold));
    CFRelease(s);

    CFAttributedStringRef plain = CFAttributedStringCreate(nullptr, CFSTR("xy"), nullptr);
    // NULL attributes give an empty dictionary rather than NULL.
    EXPECT_EQ(CFDictionaryGetCount(CFAttributedStringGetAttributes(plain, 0, nullptr)), 0);
    CFRelease(plain);
}

TEST_F(AttributedString, SettingAttributesReplacesOrMergesOverRangesAtEitherEnd)
{
    EXPECT_EQ(runs(fString), std::vector<std::string>({"[0,11)"}));
    CFAttributedStringSetAttributes(fString, CFRangeMake(0, 5), fBold, true);
    // Without clearing, red is added over 3..8. The runs are split at 3 and 8, the bold part keeps
    // bold, and 5..8 gains red alone.
    CFAttributedStringSetAttributes(fString, CFRangeMake(3, 5), fRed, false);
    EXPECT_EQ(runs(fString),
              std::vector<std::string>({"[0,3) bold", "[3,5) bold red", "[5,8) red", "[8,11)"}));
    CFAttributedStringSetAttributes(fString, CFRangeMake(10, 1), fBold, false);
    // Clearing replaces bold at index 0 with red only, which splits the first bold run.
    CFAttributedStringSetAttributes(fString, CFRangeMake(0, 1), fRed, true);
    EXPECT_EQ(runs(fString), std::vector<std::string>({"[0,1) red", "[1,3) bold", "[3,5) bold red",
                                                       "[5,8) red", "[8,10)", "[10,11) bold"}));
    // Equal neighbours become one run.
    CFAttributedStringSetAttributes(fString, CFRangeMake(0, 11), nullptr, true);
    EXPECT_EQ(runs(fString), std::vector<std::string>({"[0,11)"}));
}

TEST_F(AttributedString, ReplacementsThatChangeTheLengthKeepTheRunsInPlace)
{
    CFAttributedStringSetAttributes(fString, CFRangeMake(0, 5), fBold, true);
    CFAttributedStringSetAttributes(fString, CFRangeMake(6, 5), fRed, true);
    struct Step
    {
        CFRange range;
        CFStringRef replacement;
        const char* text;
        std::vector<std::string> runs;
    };
    // The steps start from bold [0,5), none [5,6) and red [6,11). Each step's expected text and
    // runs follow from the step before.
    const Step steps[] = {
        // Shorter, taking the first replaced character's attributes.
        {CFRangeMake(0, 5), CFSTR("Hi"), "Hi world", {"[0,2) bold", "[2,3)", "[3,8) red"}},
        // Inserted at the start: the attributes of the character after.
        {CFRangeMake(0, 0), CFSTR(">>"), ">>Hi world", {"[0,4) bold", "[4,5)", "[5,10) red"}},
        // Inserted between runs: the attributes of the character before; deleted again.
        {CFRangeMake(4, 0), CFSTR("!"), ">>Hi! world", {"[0,5) bold", "[5,6)", "[6,11) red"}},
        {CFRangeMake(4, 1), CFSTR(""), ">>Hi world", {"[0,4) bold", "[4,5)", "[5,10) red"}},
        // Appended at the end: the attributes of the character before.
        {CFRangeMake(10, 0), CFSTR("!!"), ">>Hi world!!", {"[0,4) bold", "[4,5)", "[5,12) red"}},
        // Longer, across two runs.
        {CFRangeMake(3, 3), CFSTR("ello, w"), ">>Hello, world!!", {"[0,10) bold", "[10,16) red"}},
        // Deleted up to the end.
        {CFRangeMake(5, 11), CFSTR(""), ">>Hel", {"[0,5) bold"}},
        // Everything deleted, then text again: no attributes left to take.
        {CFRangeMake(0, 5), CFSTR(""), "", {}},
        {CFRangeMake(0, 0), CFSTR("new"), "new", {"[0,3)"}},
    };
    // In the longer step, (3,3) on ">>Hi world!!" covers bold, none and red. The seven new units
    // still take bold from index 3, so bold reaches 3+7=10.
    for (const Step& step : steps) {
        CFAttributedStringReplaceString(fString, step.range, step.replacement);
        EXPECT_EQ(text(fString), step.text);
        EXPECT_EQ(CFAttributedStringGetLength(fString), CFIndex(std::string(step.text).size()));
        // The text is streamed with a failure to show which step went wrong.
        EXPECT_EQ(runs(fString), step.runs) << step.text;
    }
}

TEST_F(AttributedString, RangesOutsideTheStringAndChangesToAnImmutableOneEndTheProcess)
{
    // Each death runs in a child process, so the fixture's string is unchanged afterwards. 8+4
    // exceeds 11, and 12 lies past the end. 11 equals the length, which GetAttributes refuses even
    // though an insertion there is allowed.
    EXPECT_DEATH(CFAttributedStringSetAttributes(fString, CFRangeMake(8, 4), fBold, true),
                 "CFAttributedStringSetAttributes");
    EXPECT_DEATH(CFAttributedStringReplaceString(fString, CFRangeMake(12, 0), CFSTR("x")),
                 "CFAttributedStringReplaceString");
    EXPECT_DEATH(CFAttributedStringGetAttributes(fString, 11, nullptr), "CFAttributedStringGetAttributes");
    CFAttributedStringRef fixed = CFAttributedStringCreate(nullptr, CFSTR("abc"), nullptr);
    // The cast only changes the type; the immutable object still ends the process.
    EXPECT_DEATH(CFAttributedStringReplaceString(const_cast<CFMutableAttributedStringRef>(fixed),
                                                 CFRangeMake(0, 0), CFSTR("x")),
                 "CFAttributedStringReplaceString");
    CFRelease(fixed);
}

} // namespace
