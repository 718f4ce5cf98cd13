#pragma once

// One text in one style, laid out into lines on demand and drawn into a CoreGraphics context, and
// the library's font table, which names the interface fonts by FontID.

#include "Geometry.h"
#include "UString/UString.h"

#include <CoreFoundation/CFDictionary.h>
#include <CoreGraphics/CGContext.h>

namespace Pellix {

// Ids 0-3 take their family and face from the localised strings, so a localisation can change the
// interface font. Every id of 8 or more resolves like kFontBoldCondensedLocalizable.
enum FontID : unsigned int
{
    kFontBoldLocalizable = 0,
    kFontBoldCondensedLocalizable = 1,
    kFontBoldItalicLocalizable = 2,
    kFontRegularLocalizable = 3,
    kFontBold = 4,
    kFontBoldCondensed = 5,
    kFontBoldItalic = 6,
    kFontRegular = 7
};

enum TextTruncate : int
{
    kTextTruncateNone = 0,
    kTextTruncateHead = 1,
    kTextTruncateMiddle = 2,
    kTextTruncateTail = 3
};

enum TextWrap : int
{
    kTextWrapSingleLine = 0,
    kTextWrapWord = 1
};

enum TextAlignment : int
{
    kTextAlignNatural = 0,
    kTextAlignLeft = 1,
    kTextAlignCenter = 2,
    kTextAlignRight = 3
};

// A new font descriptor attribute dictionary, owned by the caller: the display name "family face"
// of the id's table entry (always with the separating space) and the size.
CFDictionaryRef CreateFontDescriptorAttributes(FontID font, float size);

// Setters only record the change; the layout is brought up to date by the next measuring or
// drawing call. One thread uses a layout at a time.
class TextLayout
{
public:
    virtual ~TextLayout();

    virtual void SetText(const UString& text) = 0;
    virtual UString GetText() const = 0;
    // SetFontFamily, then SetSize.
    virtual void SetFont(FontID font, unsigned int size) = 0;
    virtual void SetColor(const RGBAColor& color) = 0;
    // The width at which lines are wrapped or truncated.
    virtual void SetLineLength(float length) = 0;
    virtual void SetTruncate(TextTruncate truncate) = 0;
    // Unknown values are logged and give natural alignment.
    virtual void SetAlignment(TextAlignment alignment) = 0;
    virtual void SetWrap(TextWrap wrap) = 0;
    virtual double GetAscent() = 0;
    virtual double GetDescent() = 0;
    // The widest line.
    virtual double Width() = 0;
    // LineHeight() times the number of lines, less the leading; 0 for an empty text.
    virtual double Height() = 0;
    // Ascent + descent + leading.
    virtual double LineHeight() = 0;
    // The first line's baseline lies at y = 0 of the context.
    virtual void DrawLayout(CGContextRef context) = 0;
    // A new layout, owned by the caller, with the same text and style.
    virtual TextLayout* Clone() = 0;
    // Back to the default style; the text is kept.
    virtual void ClearStyle() = 0;
    virtual void SetFontFamily(FontID font) = 0;
    virtual void SetSize(double size) = 0;
    virtual void SetLineSpacing(double spacing) = 0;
    // Kept and returned only: it does not change the layout.
    virtual void SetTracking(double tracking) = 0;
    virtual void SetHorizontalScale(double scale) = 0;
    virtual void SetVerticalScale(double scale) = 0;
    virtual FontID GetFontFamilyID() = 0;
    virtual double GetSize() = 0;
    virtual double GetLeading() = 0;
    virtual double GetXHeight() = 0;
    virtual double GetTracking() = 0;
    virtual double GetHorizontalScale() = 0;
    virtual double GetVerticalScale() = 0;

    // A new layout, owned by the caller, with the default style and an empty text.
    static TextLayout* Create();
};

} // namespace Pellix
