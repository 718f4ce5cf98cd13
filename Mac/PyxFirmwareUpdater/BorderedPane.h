/*
 * Each type is a Base pane that draws nothing itself and leaves the drawing to four SolidColorPane
 * children. initBorders creates the children, adds them as subpanes and places them. SetRect
 * re-places them whenever the pane's rectangle changes, so initBorders must run before any border
 * exists or moves. The border width is shared by all four children and read on each placement.
 */
#pragma once

// A pane framed by four thin rectangles of the colour its type names: top, left, bottom and right,
// each as wide as the border. The borders follow the pane's rectangle.

#include "SolidColorPane.h"

#include <UI/Pane.h>

#include <array>
#include <memory>

template <typename Base, Pellix::RGBAColor colour, unsigned long long mask>
class BorderedPane : public Base
{
public:
    // The pane draws nothing of its own; only its border children draw.
    bool doesDraw() const override { return false; }

    void SetRect(const Pellix::Rect& rect) override
    {
        Pellix::Pane::SetRect(rect);
        // Borders that initBorders has not yet created are null and are skipped.
        for (int index = 0; index < int(fBorders.size()); ++index) {
            if (fBorders[size_t(index)]) {
                fBorders[size_t(index)]->SetRect(getRectForBorder(index));
            }
        }
    }

    void initBorders(double width)
    {
        // Both the pane and its borders are marked non-opaque, so what lies beneath shows through
        // between the thin rectangles.
        this->setIsOpaque(false);
        fBorderWidth = width;
        for (std::shared_ptr<SolidColorPane>& border : fBorders) {
            border = std::make_shared<SolidColorPane>(colour);
        }
        for (int index = 0; index < int(fBorders.size()); ++index) {
            const std::shared_ptr<SolidColorPane>& border = fBorders[size_t(index)];
            border->setIsOpaque(false);
            border->SetRect(getRectForBorder(index));
            this->addPane(border);
        }
    }

    // 0 top, 1 left, 2 bottom, 3 right; an empty rectangle past 3.
    Pellix::Rect getRectForBorder(int index) const
    {
        const Pellix::Size size = getDimensionsForBorder(index);
        return {getOriginForBorder(index), size.width, size.height};
    }

    // Top and left sit at (0, 0). For a local rect of 100 by 50 with a border width of 2, the
    // bottom border starts at (0, 48) and the right border at (98, 0).
    Pellix::Point getOriginForBorder(int index) const
    {
        const Pellix::Rect local = this->GetLocalRect();
        switch (index) {
        case 2:
            return {0, local.origin.y + local.height - fBorderWidth};
        case 3:
            return {local.origin.x + local.width - fBorderWidth, 0};
        default:
            return {0, 0};
        }
    }

    // With a size of 100 by 50 and a width of 2, the top and bottom borders are 100 by 2 and the
    // left and right are 2 by 50. Any other index gets an empty size.
    Pellix::Size getDimensionsForBorder(int index) const
    {
        const Pellix::Size size = this->GetDimensions();
        switch (index) {
        case 0:
        case 2:
            return {size.width, fBorderWidth};
        case 1:
        case 3:
            return {fBorderWidth, size.height};
        default:
            return {0, 0};
        }
    }

    double borderWidth() const { return fBorderWidth; }
    const std::array<std::shared_ptr<SolidColorPane>, 4>& borders() const { return fBorders; }

private:
    double fBorderWidth = 1.0;
    std::array<std::shared_ptr<SolidColorPane>, 4> fBorders;
};

// Every border of a bordered pane.
constexpr unsigned long long kAllBorders = ~0ull;
