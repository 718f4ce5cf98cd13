/*
 * Line object pairing its UTF-16 text and style with a run shaped from them. All three are fixed
 * at construction, and the width getters read the run.
 */
#pragma once

#include <CoreText/CTLine.h>

#include "ShapedRun.h"
#include "TextStyle.h"

#include <memory>
#include <string>

namespace CTPlatform {

// A line of single-style text, shaped once.
class Line final : public CFPlatform::Object
{
public:
    static CFTypeID staticTypeID();
    CFTypeID typeID() const override { return staticTypeID(); }

    Line(std::u16string text, const TextStyle& style);

    const std::u16string& text() const { return fText; }
    const TextStyle& style() const { return fStyle; }
    // nullptr without a font.
    const ShapedRun* run() const { return fRun.get(); }
    CGFloat width() const { return fRun ? fRun->width() : 0; }
    CGFloat trailingWhitespaceWidth() const;

private:
    const std::u16string fText;
    const TextStyle fStyle;
    // Left empty when the style has no font; widths then read 0 and nothing is drawn.
    const std::unique_ptr<ShapedRun> fRun;
};

} // namespace CTPlatform
