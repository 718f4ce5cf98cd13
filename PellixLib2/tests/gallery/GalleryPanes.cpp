/*
 * Draws the gallery's panes through the drawing context. Each pane fills or frames its local
 * rectangle and then draws a Caption with DrawCaption, whose rectangle is the local one narrowed
 * at left and right. Panes whose looks depend on state call Inval when that state changes, so they
 * are redrawn: the label's text and fill, the box's selection and the pop-up's choice. caption()
 * builds the same Caption that DoDraw draws.
 */
#include "GalleryPanes.h"

#include "GalleryPalette.h"

#include "UI/DrawingContext.h"
#include "UI/Path.h"
#include "UI/PngImage.h"

namespace Gallery {

using namespace Palette;

namespace {

constexpr unsigned int kTextSize = 12;
constexpr double kTextInset = 8;
constexpr double kLabelInset = 4;

UString Utf8(const std::string& text)
{
    return UString(text.c_str(), UString::kUTF8);
}

Rect Inset(const Rect& rect, double by)
{
    // Narrows horizontally only. {{10,5},100,20} inset by 8 gives {{18,5},84,20}.
    return {{rect.origin.x + by, rect.origin.y}, rect.width - 2 * by, rect.height};
}

} // namespace

void DrawCaption(DrawingContext& context, const Caption& caption)
{
    context.SetupFont(Pellix::kFontRegularLocalizable, caption.size, caption.color);
    context.DrawString(caption.text, caption.rect, Pellix::kTextAlignLeft);
}

void FillPane::DoDraw(DrawingContext& context, const Region&)
{
    context.FillRect(GetLocalRect(), fColor);
}

bool FillPane::SupportsFeature(Pellix::ViewFeature feature)
{
    // Only the click feature is reported.
    return feature == Pellix::kViewFeatureClick;
}

LabelPane::LabelPane(const std::string& text, unsigned int size, const RGBAColor& color)
    : fText(Utf8(text)), fSize(size), fColor(color)
{}

void LabelPane::DoDraw(DrawingContext& context, const Region&)
{
    const Rect local = GetLocalRect();
    // The default fill has alpha 0, so a label without a fill draws nothing behind its text.
    if (fFill.alpha > 0) {
        context.FillRect(local, fFill);
    }
    DrawCaption(context, caption());
}

Caption LabelPane::caption() const
{
    return {fText, fSize, fColor, Inset(GetLocalRect(), kLabelInset)};
}

void LabelPane::setText(const std::string& text)
{
    fText = Utf8(text);
    Inval();
}

void LabelPane::setFill(const RGBAColor& fill)
{
    fFill = fill;
    Inval();
}

void ImagePane::DoDraw(DrawingContext& context, const Region&)
{
    context.DrawImage(fImage, GetLocalRect());
}

ToggleBox::ToggleBox(const std::string& caption) : fCaption(Utf8(caption)) {}

void ToggleBox::DoDraw(DrawingContext& context, const Region&)
{
    const Rect local = GetLocalRect();
    context.FillRect(local, fSelected ? kSelectedFace : kFace);
    // When selected, the frame is 2 points wide in the accent colour; when plain, it is 1 point
    // wide in the frame colour.
    context.FrameRect(local, fSelected ? 2 : 1, fSelected ? kAccent : kFrame);
    DrawCaption(context, caption());
}

Caption ToggleBox::caption() const
{
    return {fCaption, kTextSize, kInk, Inset(GetLocalRect(), kTextInset)};
}

// Every call toggles, whatever the point, modifiers or double-click flag, and returns true to take
// the click.
bool ToggleBox::DoClick(const Point&, unsigned int, bool)
{
    fSelected = !fSelected;
    Inval();
    return true;
}

ChoicePopup::ChoicePopup(const std::vector<std::string>& titles)
{
    Pellix::OSMenuHandle menu = Pellix::OSMenuHandle::CreateNewHierarchicalMenu(Pellix::OSMenuHandle::Type());
    for (const std::string& title : titles) {
        fTitles.push_back(Utf8(title));
        // fTitles keeps the same order as the menu's items, because caption() looks titles up by
        // the selected item.
        menu.AppendItem(fTitles.back());
    }
    setMenu(menu);
}

void ChoicePopup::DoDraw(DrawingContext& context, const Region&)
{
    const Rect local = GetLocalRect();
    context.FillRect(local, kFace);
    context.FrameRect(local, 1, kFrame);
    DrawCaption(context, caption());
    // The arrow: a small triangle pointing down at the right end.
    const double right = local.origin.x + local.width - 10;
    const double middle = local.origin.y + local.height / 2;
    Pellix::Path arrow;
    arrow.CreateSubpath({right - 4, middle - 2});
    arrow.AddLine({right + 4, middle - 2});
    arrow.AddLine({right, middle + 3});
    arrow.CloseSubpath();
    context.FillPath(arrow, kInk);
}

Caption ChoicePopup::caption() const
{
    // Items count from 1. A selection of 0 wraps, through the size_t cast, to a huge index, which
    // the bound check below turns into empty text.
    const size_t index = size_t(getSelectedItem() - 1);
    return {index < fTitles.size() ? fTitles[index] : UString(), kTextSize, kInk,
            Inset(GetLocalRect(), kTextInset)};
}

void ChoicePopup::selectionDidChange(short)
{
    Inval();
}

void DrawnScrollBar::DoDraw(DrawingContext& context, const Region&)
{
    const Rect local = GetLocalRect();
    context.FillRect(local, kTrack);
    const Rect thumb = getThumbRect();
    if (thumb.width > 0 && thumb.height > 0) {
        // The thumb is inset 2 points on every side, so {{0,40},12,60} fills {{2,42},8,56}. An
        // empty thumb draws nothing.
        context.FillRect({{thumb.origin.x + 2, thumb.origin.y + 2}, thumb.width - 4, thumb.height - 4},
                         kThumb);
    }
}

} // namespace Gallery
