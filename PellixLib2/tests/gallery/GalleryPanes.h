#pragma once

// The panes the gallery's window is made of: a background that takes the clicks nothing else takes,
// text labels, an image, a bordered box that a click switches on and off, a pop-up menu that shows
// its chosen item, and scroll bars that draw their track and thumb.

#include "UI/PaneDerivedFrom.h"
#include "UI/PopupMenuPane.h"
#include "UI/ScrollBar.h"

#include "UString/UString.h"

#include <memory>
#include <string>
#include <vector>

namespace Pellix {
class PngImage;
}

namespace Gallery {

using Pellix::DrawingContext;
using Pellix::Point;
using Pellix::Rect;
using Pellix::Region;
using Pellix::RGBAColor;

// A line of text as the panes draw it: in the interface's regular font, left aligned in a rectangle
// of the pane with its ascent centred vertically.
struct Caption
{
    UString text;
    unsigned int size = 12;
    RGBAColor color;
    Rect rect;
};

void DrawCaption(DrawingContext& context, const Caption& caption);

// Fills itself with one colour. It takes clicks at every point, so that a mouse-up always reaches
// the panes (the host asks the top-left corner before it hands one on).
class FillPane : public Pellix::PaneDerivedFrom<FillPane, Pellix::Pane>
{
public:
    explicit FillPane(const RGBAColor& color) : fColor(color) {}

    void DoDraw(DrawingContext& context, const Region& region) override;
    bool SupportsFeature(Pellix::ViewFeature feature) override;
    bool DoClick(const Point&, unsigned int, bool) override { return true; }
    bool DoMouseUp(const Point&, unsigned int) override { return true; }
    const RGBAColor& color() const { return fColor; }

private:
    RGBAColor fColor;
};

// One line of text in the interface's regular font, left aligned and vertically centred, over an
// optional fill.
class LabelPane : public Pellix::PaneDerivedFrom<LabelPane, Pellix::Pane>
{
public:
    LabelPane(const std::string& text, unsigned int size, const RGBAColor& color);

    void DoDraw(DrawingContext& context, const Region& region) override;
    void setText(const std::string& text);
    void setFill(const RGBAColor& fill);
    const RGBAColor& fill() const { return fFill; }
    Caption caption() const;

private:
    UString fText;
    unsigned int fSize;
    RGBAColor fColor;
    RGBAColor fFill{0, 0, 0, 0};
};

// A PNG resource stretched over the pane.
class ImagePane : public Pellix::PaneDerivedFrom<ImagePane, Pellix::Pane>
{
public:
    explicit ImagePane(std::shared_ptr<Pellix::PngImage> image) : fImage(std::move(image)) {}

    void DoDraw(DrawingContext& context, const Region& region) override;
    const std::shared_ptr<Pellix::PngImage>& image() const { return fImage; }

private:
    std::shared_ptr<Pellix::PngImage> fImage;
};

// A framed box with a caption; each click switches it between plain and selected.
class ToggleBox : public Pellix::PaneDerivedFrom<ToggleBox, Pellix::Pane>
{
public:
    explicit ToggleBox(const std::string& caption);

    void DoDraw(DrawingContext& context, const Region& region) override;
    bool DoClick(const Point& p, unsigned int modifiers, bool doubleClick) override;
    bool isSelected() const { return fSelected; }
    Caption caption() const;

private:
    UString fCaption;
    bool fSelected = false;
};

// A pop-up menu drawn as a framed button with the chosen item's title and a downward arrow.
class ChoicePopup : public Pellix::PaneDerivedFrom<ChoicePopup, Pellix::PopupMenuPane>
{
public:
    // A menu of these titles, the first chosen.
    explicit ChoicePopup(const std::vector<std::string>& titles);

    void DoDraw(DrawingContext& context, const Region& region) override;
    void selectionDidChange(short newItem) override;
    // The chosen item's title; an empty text when the chosen item has none.
    Caption caption() const;

private:
    std::vector<UString> fTitles;
};

// Draws its track and, where the thumb logic puts it, its thumb.
class DrawnScrollBar : public Pellix::PaneDerivedFrom<DrawnScrollBar, Pellix::ScrollBar>
{
public:
    using PaneDerivedFrom::PaneDerivedFrom;

    void DoDraw(DrawingContext& context, const Region& region) override;
};

} // namespace Gallery
