#pragma once

// The text layout on CoreText: one attributed string in one style, broken into lines by a
// typesetter, either at word boundaries or as one line that is clipped or truncated with an
// ellipsis.

#include "TextLayout.h"

#include <AutoCFRef.h>
#include <CoreText/CoreText.h>

#include <cfloat>
#include <vector>

namespace Pellix {

class OSTextLayoutMacCT : public TextLayout
{
public:
    OSTextLayoutMacCT();
    ~OSTextLayoutMacCT() override;

    void SetText(const UString& text) override;
    UString GetText() const override;
    void SetFont(FontID font, unsigned int size) override;
    void SetColor(const RGBAColor& color) override;
    void SetLineLength(float length) override;
    void SetTruncate(TextTruncate truncate) override;
    void SetAlignment(TextAlignment alignment) override;
    void SetWrap(TextWrap wrap) override;
    double GetAscent() override;
    double GetDescent() override;
    double Width() override;
    double Height() override;
    double LineHeight() override;
    void DrawLayout(CGContextRef context) override;
    TextLayout* Clone() override;
    void ClearStyle() override;
    void SetFontFamily(FontID font) override;
    void SetSize(double size) override;
    void SetLineSpacing(double spacing) override;
    void SetTracking(double tracking) override;
    void SetHorizontalScale(double scale) override;
    void SetVerticalScale(double scale) override;
    FontID GetFontFamilyID() override;
    double GetSize() override;
    double GetLeading() override;
    double GetXHeight() override;
    double GetTracking() override;
    double GetHorizontalScale() override;
    double GetVerticalScale() override;

private:
    struct Style
    {
        TextTruncate truncate = kTextTruncateNone;
        TextWrap wrap = kTextWrapSingleLine;
        FontID font = kFontBoldLocalizable;
        RGBAColor color = {0.0, 0.0, 0.0, 1.0};
        double size = 12.0;
        CTTextAlignment alignment = kCTTextAlignmentNatural;
        CTLineBreakMode lineBreakMode = kCTLineBreakByClipping;
        double lineLength = FLT_MAX;
        double horizontalScale = 1.0;
        double verticalScale = 1.0;
        double lineSpacing = 0.0;
        double tracking = 0.0;
    };

    struct Metrics
    {
        double ascent = 0.0;
        double descent = 0.0;
        double leading = 0.0;
        double xHeight = 0.0;
        double width = 0.0;
    };

    struct PlacedLine
    {
        auto_cfref<CTLineRef> line;
        Point origin;
    };

    // A layout with the other's text, style and metrics, to be brought up to date on first use.
    explicit OSTextLayoutMacCT(const OSTextLayoutMacCT& other);

    void Update();
    void UpdateFont();
    void UpdateLayout();
    CTLineBreakMode LineBreakModeOfSettings() const;
    void ApplyParagraphStyle();
    void LayOutWrappedLines(CTTypesetterRef typesetter, double flushFactor);
    void LayOutSingleLine(CTTypesetterRef typesetter, CTLineRef token, double flushFactor);
    // Keeps the line at y, starting where the flush factor puts it, with its metrics; its width.
    double PlaceLine(auto_cfref<CTLineRef> line, double flushFactor, double y);

    UString fText;
    auto_cfref<CFMutableAttributedStringRef> fString;
    auto_cfref<CFMutableAttributedStringRef> fToken;
    Style fStyle;
    Metrics fMetrics;
    auto_cfref<CTFontRef> fFont;
    auto_cfref<CFMutableDictionaryRef> fAttributes;
    std::vector<PlacedLine> fLines;
    bool fLayoutDirty = true;
    bool fFontDirty = true;
};

} // namespace Pellix
