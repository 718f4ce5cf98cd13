/*
 * Declares the typesetter object: an immutable text and style, registered as its own CF type.
 */
#pragma once

#include <CoreText/CTTypesetter.h>

#include "TextStyle.h"

#include <string>

namespace CTPlatform {

// Keeps its own TextStyle copy, which retains the font and colour again for as long as the
// typesetter lives.
class Typesetter final : public CFPlatform::Object
{
public:
    static CFTypeID staticTypeID();
    CFTypeID typeID() const override { return staticTypeID(); }

    Typesetter(std::u16string text, const TextStyle& style) : fText(std::move(text)), fStyle(style) {}
    const std::u16string& text() const { return fText; }
    const TextStyle& style() const { return fStyle; }

private:
    const std::u16string fText;
    const TextStyle fStyle;
};

} // namespace CTPlatform
