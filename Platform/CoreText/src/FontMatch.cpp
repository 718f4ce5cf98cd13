/*
 * Resolves a display name to a font file within a given fontconfig set. An exact full-name listing
 * is tried first. Failing that, trailing style words become weight, slant and width values, the
 * remaining words become the family, and fontconfig picks the closest font of the set. Names are
 * split on blanks and rejoined with single spaces, so extra blanks never change the result.
 */
#include "FontMatch.h"

#include <array>
#include <memory>
#include <sstream>
#include <vector>

namespace CTPlatform {

namespace {

constexpr const char* kFallbackFamily = "DejaVu Sans";

struct StyleWord
{
    const char* word;
    const char* property;
    int value;
};

// Compared whole and case-sensitively, so "bold" or "BoldItalic" is not a style word and stays in
// the family.
constexpr std::array kStyleWords{
    StyleWord{"Thin", FC_WEIGHT, FC_WEIGHT_THIN},
    StyleWord{"ExtraLight", FC_WEIGHT, FC_WEIGHT_EXTRALIGHT},
    StyleWord{"Light", FC_WEIGHT, FC_WEIGHT_LIGHT},
    StyleWord{"Regular", FC_WEIGHT, FC_WEIGHT_REGULAR},
    StyleWord{"Medium", FC_WEIGHT, FC_WEIGHT_MEDIUM},
    StyleWord{"SemiBold", FC_WEIGHT, FC_WEIGHT_SEMIBOLD},
    StyleWord{"Bold", FC_WEIGHT, FC_WEIGHT_BOLD},
    StyleWord{"ExtraBold", FC_WEIGHT, FC_WEIGHT_EXTRABOLD},
    StyleWord{"Black", FC_WEIGHT, FC_WEIGHT_BLACK},
    StyleWord{"Italic", FC_SLANT, FC_SLANT_ITALIC},
    StyleWord{"Oblique", FC_SLANT, FC_SLANT_OBLIQUE},
    StyleWord{"Condensed", FC_WIDTH, FC_WIDTH_CONDENSED},
    StyleWord{"SemiCondensed", FC_WIDTH, FC_WIDTH_SEMICONDENSED},
    StyleWord{"Expanded", FC_WIDTH, FC_WIDTH_EXPANDED},
};

struct PatternDeleter
{
    void operator()(FcPattern* pattern) const { FcPatternDestroy(pattern); }
};
using Pattern = std::unique_ptr<FcPattern, PatternDeleter>;

struct FontSetDeleter
{
    void operator()(FcFontSet* set) const { FcFontSetDestroy(set); }
};
using FontSet = std::unique_ptr<FcFontSet, FontSetDeleter>;

const FcChar8* fcString(const std::string& s)
{
    return reinterpret_cast<const FcChar8*>(s.c_str());
}

// The face index defaults to 0 when the pattern carries none; a pattern without a file yields
// nothing.
std::optional<FontFile> fileOf(const FcPattern* pattern)
{
    FcChar8* file = nullptr;
    int index = 0;
    if (FcPatternGetString(pattern, FC_FILE, 0, &file) != FcResultMatch) {
        return std::nullopt;
    }
    FcPatternGetInteger(pattern, FC_INDEX, 0, &index);
    return FontFile{reinterpret_cast<const char*>(file), index};
}

// The fonts of `fonts` whose `property` is `value`.
FontSet listWith(FcConfig* config, FcFontSet* fonts, const char* property, const std::string& value)
{
    // Lists only from the one given set and asks for nothing but file and index, which is all
    // fileOf reads.
    Pattern pattern(FcPatternCreate());
    FcPatternAddString(pattern.get(), property, fcString(value));
    FcObjectSet* objects = FcObjectSetBuild(FC_FILE, FC_INDEX, nullptr);
    FontSet set(FcFontSetList(config, &fonts, 1, pattern.get(), objects));
    FcObjectSetDestroy(objects);
    return set;
}

// Splits on any run of white space, so "  Foo   Sans " gives two words.
std::vector<std::string> wordsOf(const std::string& name)
{
    std::istringstream stream(name);
    std::vector<std::string> words;
    for (std::string word; stream >> word;) {
        words.push_back(word);
    }
    return words;
}

const StyleWord* styleWord(const std::string& word)
{
    for (const StyleWord& style : kStyleWords) {
        if (word == style.word) {
            return &style;
        }
    }
    return nullptr;
}

std::string joined(const std::vector<std::string>& words)
{
    std::string text;
    for (const std::string& word : words) {
        text += (text.empty() ? "" : " ") + word;
    }
    return text;
}

} // namespace

std::optional<FontFile> matchDisplayName(FcConfig* config, FcFontSet* fonts, const std::string& displayName)
{
    std::vector<std::string> words = wordsOf(displayName);
    std::string trimmed = joined(words);
    if (!trimmed.empty()) {
        // An exact full-name hit wins outright; when several fonts share the name, the first one
        // listed is taken.
        FontSet named = listWith(config, fonts, FC_FULLNAME, trimmed);
        if (named && named->nfont > 0) {
            return fileOf(named->fonts[0]);
        }
    }

    Pattern wanted(FcPatternCreate());
    // Style words are peeled from the end only. "Foo Sans Bold Italic" adds italic slant and bold
    // weight and leaves "Foo Sans", while "Bold Foo" keeps both words as the family.
    while (!words.empty()) {
        const StyleWord* style = styleWord(words.back());
        if (!style) {
            break;
        }
        FcPatternAddInteger(wanted.get(), style->property, style->value);
        words.pop_back();
    }
    std::string family = joined(words);
    // A name made only of style words, or a family not in the set, falls back to the fallback
    // family but keeps its style values.
    FontSet installed = family.empty() ? nullptr : listWith(config, fonts, FC_FAMILY, family);
    if (!installed || installed->nfont == 0) {
        family = kFallbackFamily;
    }
    FcPatternAddString(wanted.get(), FC_FAMILY, fcString(family));
    // Fills the properties the name did not set with fontconfig's defaults before matching.
    FcDefaultSubstitute(wanted.get());
    FcResult result = FcResultNoMatch;
    Pattern match(FcFontSetMatch(config, &fonts, 1, wanted.get(), &result));
    if (!match) {
        return std::nullopt;
    }
    return fileOf(match.get());
}

} // namespace CTPlatform
