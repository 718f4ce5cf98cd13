/*
 * Implements the CTTypesetter C functions over a Typesetter object that owns a copy of the
 * string's characters and its first-character style. Break suggestions go to suggestLineBreak with
 * the style's font. Lines are built as new Line objects over a substring, each one set alone in
 * the same style.
 */
#include "Typesetter.h"

#include "Line.h"
#include "LineBreak.h"

#include <CFPlatform/String.h>

namespace CTPlatform {

CFTypeID Typesetter::staticTypeID()
{
    // The type is registered on first use through a function-local static, so every typesetter
    // reports the same ID.
    static const CFTypeID type = CFPlatform::registerType("CTTypesetter");
    return type;
}

} // namespace CTPlatform

using CTPlatform::Typesetter;

CTTypesetterRef CTTypesetterCreateWithAttributedString(CFAttributedStringRef string)
{
    if (!string) {
        return nullptr;
    }
    // The characters are held in the typesetter's own string, so later edits to the attributed
    // string do not reach it.
    std::u16string text(CFPlatform::charactersOf(CFAttributedStringGetString(string),
                                                 "CTTypesetterCreateWithAttributedString"));
    auto* typesetter = new Typesetter(std::move(text), CTPlatform::TextStyle::of(string));
    return reinterpret_cast<CTTypesetterRef>(static_cast<CFPlatform::Object*>(typesetter));
}

CFIndex CTTypesetterSuggestLineBreak(CTTypesetterRef typesetter, CFIndex startIndex, double width)
{
    const Typesetter* object = CFPlatform::as<Typesetter>(typesetter);
    // A null reference, a style without a font, or a negative start answers a break length of 0.
    if (!object || !object->style().font() || startIndex < 0) {
        return 0;
    }
    return static_cast<CFIndex>(CTPlatform::suggestLineBreak(*object->style().font(), object->text(),
                                                             static_cast<size_t>(startIndex), width));
}

CTLineRef CTTypesetterCreateLine(CTTypesetterRef typesetter, CFRange range)
{
    const Typesetter* object = CFPlatform::as<Typesetter>(typesetter);
    // Binding the temporary to a const reference extends its life to the end of the function, so
    // `text` is usable even without a typesetter.
    const std::u16string& text = object ? object->text() : std::u16string();
    // A location past the end is refused; a location equal to the size passes and yields an empty
    // line.
    if (!object || range.location < 0 || range.length < 0 ||
        static_cast<size_t>(range.location) > text.size()) {
        return nullptr;
    }
    const size_t start = static_cast<size_t>(range.location);
    // A length of 0 means the rest of the text from `start`, and substr clamps longer lengths, so
    // (8, 0) over "one two three" gives "three".
    const size_t length = range.length == 0 ? text.size() - start : static_cast<size_t>(range.length);
    auto* line = new CTPlatform::Line(text.substr(start, length), object->style());
    return reinterpret_cast<CTLineRef>(static_cast<CFPlatform::Object*>(line));
}
