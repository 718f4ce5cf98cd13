/*
 * Lays out and draws text with Core Text behind the TextLayout interface. Setters record the text
 * or style and mark fFontDirty or fLayoutDirty; each metric getter and DrawLayout calls Update
 * first, which rebuilds the font and attribute dictionary, then the lines. The text lives in
 * fString and the ellipsis token in fToken, both given the same attributes, and each laid-out line
 * is kept with its pen origin in fLines for drawing.
 */
#include "OSTextLayoutMacCT.h"

#include "UString/UStringConvertMac.h"

#include <os/log.h>

#include <algorithm>
#include <iterator>

namespace Pellix {

namespace {

// Put in place of cut text when a single line is truncated.
constexpr UniChar kEllipsis = 0x2026;

auto_cfref<CFMutableAttributedStringRef> AttributedStringOf(const UString& text)
{
    // Replacing the empty range at 0 of an empty string inserts the whole text.
    auto_cfref<CFMutableAttributedStringRef> string(CFAttributedStringCreateMutable(kCFAllocatorDefault, 0));
    CFAttributedStringReplaceString(string.get(), CFRangeMake(0, 0), UStringToCF(text).get());
    return string;
}

CFRange WholeOf(CFAttributedStringRef string)
{
    return CFRangeMake(0, CFAttributedStringGetLength(string));
}

CTTextAlignment CTAlignmentOf(TextAlignment alignment)
{
    switch (alignment) {
    case kTextAlignNatural:
        return kCTTextAlignmentNatural;
    case kTextAlignLeft:
        return kCTTextAlignmentLeft;
    case kTextAlignCenter:
        return kCTTextAlignmentCenter;
    case kTextAlignRight:
        return kCTTextAlignmentRight;
    }
    // Reached only for a value outside the four cases; natural is used.
    os_log(OS_LOG_DEFAULT, "Unknown alignment type.");
    return kCTTextAlignmentNatural;
}

// How much of the room a line leaves is put before it.
double FlushFactorOf(CTTextAlignment alignment)
{
    // With a 200-point line length and an 80-point line, the pen offset is 120 for right, 60 for
    // centre and 0 otherwise.
    switch (alignment) {
    case kCTTextAlignmentRight:
        return 1.0;
    case kCTTextAlignmentCenter:
        return 0.5;
    default:
        return 0.0;
    }
}

CTLineTruncationType TruncationTypeOf(TextTruncate truncate)
{
    switch (truncate) {
    case kTextTruncateMiddle:
        return kCTLineTruncationMiddle;
    case kTextTruncateTail:
        return kCTLineTruncationEnd;
    case kTextTruncateHead:
        return kCTLineTruncationStart;
    // kTextTruncateNone also lands here, but LayOutSingleLine never asks for it.
    default:
        os_log(OS_LOG_DEFAULT, "Unknown truncation type.");
        return kCTLineTruncationStart;
    }
}

// Lets Change compare colours field by field.
bool operator!=(const RGBAColor& a, const RGBAColor& b)
{
    return a.red != b.red || a.green != b.green || a.blue != b.blue || a.alpha != b.alpha;
}

// Stores the value when it differs and then marks the flag dirty.
template <typename T>
void Change(T& field, const T& value, bool& dirty)
{
    if (field != value) {
        field = value;
        dirty = true;
    }
}

} // namespace

TextLayout::~TextLayout() = default;

TextLayout* TextLayout::Create()
{
    return new OSTextLayoutMacCT;
}

OSTextLayoutMacCT::OSTextLayoutMacCT()
    : fString(AttributedStringOf(UString())), fToken(AttributedStringOf(UString(kEllipsis))),
      fAttributes(CFDictionaryCreateMutable(kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks,
                                            &kCFTypeDictionaryValueCallBacks))
{}

// Delegation builds its own strings and dictionary rather than sharing other's; SetText then marks
// the copy's layout dirty.
OSTextLayoutMacCT::OSTextLayoutMacCT(const OSTextLayoutMacCT& other) : OSTextLayoutMacCT()
{
    SetText(other.fText);
    fStyle = other.fStyle;
    fMetrics = other.fMetrics;
}

OSTextLayoutMacCT::~OSTextLayoutMacCT() = default;

void OSTextLayoutMacCT::SetText(const UString& text)
{
    // fText is kept beside fString for GetText and the empty-text checks in UpdateLayout and
    // DrawLayout.
    fText = text;
    CFAttributedStringReplaceString(fString.get(), WholeOf(fString.get()), UStringToCF(text).get());
    fLayoutDirty = true;
}

UString OSTextLayoutMacCT::GetText() const
{
    return fText;
}

void OSTextLayoutMacCT::SetFont(FontID font, unsigned int size)
{
    // Both go through Change, so repeating the current font and size marks nothing.
    SetFontFamily(font);
    SetSize(size);
}

void OSTextLayoutMacCT::SetColor(const RGBAColor& color)
{
    // The colour sits in the attribute dictionary UpdateFont rebuilds, hence the font flag.
    Change(fStyle.color, color, fFontDirty);
}

void OSTextLayoutMacCT::SetLineLength(float length)
{
    Change(fStyle.lineLength, double(length), fLayoutDirty);
}

void OSTextLayoutMacCT::SetTruncate(TextTruncate truncate)
{
    Change(fStyle.truncate, truncate, fLayoutDirty);
}

void OSTextLayoutMacCT::SetAlignment(TextAlignment alignment)
{
    // Compared after conversion, so two values that both map to natural count as the same.
    Change(fStyle.alignment, CTAlignmentOf(alignment), fLayoutDirty);
}

void OSTextLayoutMacCT::SetWrap(TextWrap wrap)
{
    Change(fStyle.wrap, wrap, fLayoutDirty);
}

double OSTextLayoutMacCT::GetAscent()
{
    Update();
    return fMetrics.ascent;
}

double OSTextLayoutMacCT::GetDescent()
{
    Update();
    return fMetrics.descent;
}

double OSTextLayoutMacCT::Width()
{
    Update();
    return fMetrics.width;
}

double OSTextLayoutMacCT::Height()
{
    // LineHeight runs Update first, so fLines is current: 3 lines with ascent 10, descent 3 and
    // leading 2 give 3 × 15 − 2 = 43, the last line's leading left out; no lines give 0.
    const double lineHeight = LineHeight();
    return fLines.empty() ? 0.0 : lineHeight * double(fLines.size()) - fMetrics.leading;
}

double OSTextLayoutMacCT::LineHeight()
{
    Update();
    return fMetrics.ascent + fMetrics.descent + fMetrics.leading;
}

void OSTextLayoutMacCT::DrawLayout(CGContextRef context)
{
    Update();
    if (fText.empty()) {
        return;
    }
    CGContextSaveGState(context);
    for (const PlacedLine& placed : fLines) {
        // d = −1 flips the glyphs' y axis; tx and ty place the line at its stored origin.
        CGContextSetTextMatrix(context, CGAffineTransformMake(1, 0, 0, -1, placed.origin.x, placed.origin.y));
        CTLineDraw(placed.line.get(), context);
    }
    CGContextRestoreGState(context);
}

// The caller owns the new object, which copies text, style and metrics and lays itself out again.
TextLayout* OSTextLayoutMacCT::Clone()
{
    return new OSTextLayoutMacCT(*this);
}

void OSTextLayoutMacCT::ClearStyle()
{
    // Back to Style's defaults; only the font flag is set, and UpdateFont in turn dirties the
    // layout.
    fStyle = Style();
    fFontDirty = true;
}

void OSTextLayoutMacCT::SetFontFamily(FontID font)
{
    Change(fStyle.font, font, fFontDirty);
}

void OSTextLayoutMacCT::SetSize(double size)
{
    Change(fStyle.size, size, fFontDirty);
}

void OSTextLayoutMacCT::SetLineSpacing(double spacing)
{
    fStyle.lineSpacing = spacing;
}

void OSTextLayoutMacCT::SetTracking(double tracking)
{
    fStyle.tracking = tracking;
}

void OSTextLayoutMacCT::SetHorizontalScale(double scale)
{
    Change(fStyle.horizontalScale, scale, fFontDirty);
}

void OSTextLayoutMacCT::SetVerticalScale(double scale)
{
    Change(fStyle.verticalScale, scale, fFontDirty);
}

FontID OSTextLayoutMacCT::GetFontFamilyID()
{
    return fStyle.font;
}

double OSTextLayoutMacCT::GetSize()
{
    return fStyle.size;
}

double OSTextLayoutMacCT::GetLeading()
{
    Update();
    return fMetrics.leading;
}

double OSTextLayoutMacCT::GetXHeight()
{
    Update();
    return fMetrics.xHeight;
}

double OSTextLayoutMacCT::GetTracking()
{
    Update();
    return fStyle.tracking;
}

double OSTextLayoutMacCT::GetHorizontalScale()
{
    Update();
    return fStyle.horizontalScale;
}

double OSTextLayoutMacCT::GetVerticalScale()
{
    Update();
    return fStyle.verticalScale;
}

void OSTextLayoutMacCT::Update()
{
    // Font first: UpdateFont marks the layout dirty, and the lines need the new attributes.
    if (fFontDirty) {
        UpdateFont();
    }
    if (fLayoutDirty) {
        UpdateLayout();
    }
}

void OSTextLayoutMacCT::UpdateFont()
{
    const auto_cfref<CFDictionaryRef> attributes(
        CreateFontDescriptorAttributes(fStyle.font, float(fStyle.size)));
    const auto_cfref<CTFontDescriptorRef> descriptor(CTFontDescriptorCreateWithAttributes(attributes.get()));
    // x is scaled by horizontalScale and y by verticalScale: 2 and 1 make glyphs twice as wide.
    const CGAffineTransform matrix =
        CGAffineTransformMake(fStyle.horizontalScale, 0, 0, fStyle.verticalScale, 0, 0);
    fFont.reset(CTFontCreateWithFontDescriptor(descriptor.get(), fStyle.size, &matrix));
    // These hold only until PlaceLine overwrites them with the bounds of a laid-out line.
    fMetrics.ascent = CTFontGetAscent(fFont.get());
    fMetrics.descent = CTFontGetDescent(fFont.get());
    fMetrics.leading = CTFontGetLeading(fFont.get());
    fMetrics.xHeight = CTFontGetXHeight(fFont.get());

    const auto_cfref<CGColorSpaceRef> space(CGColorSpaceCreateDeviceRGB());
    const CGFloat components[] = {fStyle.color.red, fStyle.color.green, fStyle.color.blue,
                                  fStyle.color.alpha};
    const auto_cfref<CGColorRef> color(CGColorCreate(space.get(), components));
    CFDictionarySetValue(fAttributes.get(), kCTForegroundColorAttributeName, color.get());
    // No font may match the descriptor: the text is then laid out without one.
    if (fFont) {
        CFDictionarySetValue(fAttributes.get(), kCTFontAttributeName, fFont.get());
    } else {
        CFDictionaryRemoveValue(fAttributes.get(), kCTFontAttributeName);
    }
    fLayoutDirty = true;
    fFontDirty = false;
}

void OSTextLayoutMacCT::UpdateLayout()
{
    // Worked out before ApplyParagraphStyle, which reads fStyle.lineBreakMode.
    fStyle.lineBreakMode = LineBreakModeOfSettings();
    ApplyParagraphStyle();
    // Created after the attributes are applied, so the typesetter sees the current font and
    // paragraph style.
    const auto_cfref<CTTypesetterRef> typesetter(CTTypesetterCreateWithAttributedString(fString.get()));
    const auto_cfref<CTLineRef> token(CTLineCreateWithAttributedString(fToken.get()));

    fLines.clear();
    fMetrics.width = 0.0;
    // Empty text leaves no lines and width 0.
    if (!fText.empty()) {
        const double flushFactor = FlushFactorOf(fStyle.alignment);
        if (fStyle.wrap == kTextWrapWord) {
            LayOutWrappedLines(typesetter.get(), flushFactor);
        } else {
            LayOutSingleLine(typesetter.get(), token.get(), flushFactor);
        }
    }
    fLayoutDirty = false;
}

CTLineBreakMode OSTextLayoutMacCT::LineBreakModeOfSettings() const
{
    // Word wrap ignores truncate; a single line maps each truncation kind to its line-break mode.
    if (fStyle.wrap == kTextWrapWord) {
        return kCTLineBreakByWordWrapping;
    }
    if (fStyle.wrap != kTextWrapSingleLine) {
        os_log(OS_LOG_DEFAULT, "Unknown wrap type.");
        return kCTLineBreakByClipping;
    }
    switch (fStyle.truncate) {
    case kTextTruncateNone:
        return kCTLineBreakByClipping;
    case kTextTruncateHead:
        return kCTLineBreakByTruncatingHead;
    case kTextTruncateMiddle:
        return kCTLineBreakByTruncatingMiddle;
    case kTextTruncateTail:
        return kCTLineBreakByTruncatingTail;
    }
    os_log(OS_LOG_DEFAULT, "Unknown truncation type.");
    return kCTLineBreakByClipping;
}

void OSTextLayoutMacCT::ApplyParagraphStyle()
{
    // A CGFloat copy, so the setting's size matches the type pointed to; the other two settings
    // point into fStyle.
    const CGFloat lineSpacing = fStyle.lineSpacing;
    const CTParagraphStyleSetting settings[] = {
        {kCTParagraphStyleSpecifierAlignment, sizeof(CTTextAlignment), &fStyle.alignment},
        {kCTParagraphStyleSpecifierLineBreakMode, sizeof(CTLineBreakMode), &fStyle.lineBreakMode},
        {kCTParagraphStyleSpecifierLineSpacing, sizeof(CGFloat), &lineSpacing},
    };
    const auto_cfref<CTParagraphStyleRef> paragraphStyle(
        CTParagraphStyleCreate(settings, std::size(settings)));
    CFDictionarySetValue(fAttributes.get(), kCTParagraphStyleAttributeName, paragraphStyle.get());
    // True clears other attributes, so both strings hold exactly fAttributes and the ellipsis gets
    // the text's font and colour.
    CFAttributedStringSetAttributes(fString.get(), WholeOf(fString.get()), fAttributes.get(), true);
    CFAttributedStringSetAttributes(fToken.get(), WholeOf(fToken.get()), fAttributes.get(), true);
}

void OSTextLayoutMacCT::LayOutWrappedLines(CTTypesetterRef typesetter, double flushFactor)
{
    const CFIndex length = CFAttributedStringGetLength(fString.get());
    double y = 0.0;
    // Text of 25 units with suggested counts 10, 10 and 5 gives three lines at y = 0, h and 2h, h
    // being the height of the line just placed; width is the widest line.
    for (CFIndex start = 0; start < length;) {
        const CFIndex suggested = CTTypesetterSuggestLineBreak(typesetter, start, fStyle.lineLength);
        // A typesetter that finds no break (no font matched) suggests none: the rest is one line.
        const CFIndex count = suggested > 0 ? suggested : length - start;
        const double width =
            PlaceLine(auto_cfref<CTLineRef>(CTTypesetterCreateLine(typesetter, CFRangeMake(start, count))),
                      flushFactor, y);
        fMetrics.width = std::max(fMetrics.width, width);
        // Uses the metrics PlaceLine just set from this line, so each line advances by its own
        // height.
        y += fMetrics.ascent + fMetrics.descent + fMetrics.leading;
        start += count;
    }
}

void OSTextLayoutMacCT::LayOutSingleLine(CTTypesetterRef typesetter, CTLineRef token, double flushFactor)
{
    auto_cfref<CTLineRef> line(
        CTTypesetterCreateLine(typesetter, CFRangeMake(0, CFAttributedStringGetLength(fString.get()))));
    if (fStyle.truncate != kTextTruncateNone) {
        auto_cfref<CTLineRef> truncated(CTLineCreateTruncatedLine(line.get(), fStyle.lineLength,
                                                                  TruncationTypeOf(fStyle.truncate), token));
        // A null result from truncation keeps the whole line.
        if (truncated) {
            line = std::move(truncated);
        }
    }
    fMetrics.width = PlaceLine(std::move(line), flushFactor, 0.0);
}

// The line's own ascent, descent and leading become fMetrics, so after layout they reflect the
// last line placed.
double OSTextLayoutMacCT::PlaceLine(auto_cfref<CTLineRef> line, double flushFactor, double y)
{
    CGFloat ascent = 0.0;
    CGFloat descent = 0.0;
    CGFloat leading = 0.0;
    const double width = CTLineGetTypographicBounds(line.get(), &ascent, &descent, &leading);
    fMetrics.ascent = ascent;
    fMetrics.descent = descent;
    fMetrics.leading = leading;
    // The offset that flushes the line within lineLength by flushFactor.
    const double x = CTLineGetPenOffsetForFlush(line.get(), flushFactor, fStyle.lineLength);
    fLines.push_back({std::move(line), {x, y}});
    return width;
}

} // namespace Pellix
