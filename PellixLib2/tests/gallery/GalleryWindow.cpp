/*
 * Builds and owns the gallery's window. The constructor creates the platform window, fills its
 * root view with panes, moves the frame onto the chosen screen and shows it. A full-size
 * background pane holds the title, image, toggle box and pop-up, plus a scroll pane of striped
 * rows with both scroll bars; a native text edit sits beside them over a frame pane. The rect
 * accessors give pane rectangles in root-view coordinates, which basePoint flips into window
 * coordinates for synthetic events. Both the destructor and a failure while building drop the text
 * edit before destroying the window.
 */
#include "GalleryWindow.h"

#include "GalleryPalette.h"
#include "GalleryResources.h"

#include "UI/PngImage.h"
#include "UI/ViewMacCocoa.h"

#include <AppKit/NSScreen.h>

#include <cstdio>
#include <string>

namespace Gallery {

using namespace Palette;

namespace {

constexpr double kRowHeight = 22;
constexpr double kRowWidth = 420;
constexpr double kBarThickness = 12;
// The frame's top left corner below the top left of its screen's visible area.
constexpr double kScreenInset = 80;

template <typename P>
std::shared_ptr<P> place(const std::shared_ptr<Pellix::Pane>& parent, std::shared_ptr<P> pane,
                         const Rect& rect)
{
    // The rect is set before the pane joins its parent. The same pane is returned, typed as P.
    pane->SetRect(rect);
    parent->addPane(pane);
    return pane;
}

} // namespace

GalleryWindow::GalleryWindow(size_t screen)
    : fWindow(Pellix::Window::Create(*this, UString("Pellix Gallery", UString::kUTF8), kWindowWidth,
                                     kWindowHeight, Pellix::Window::kMiniaturizable))
{
    try {
        buildPanes();
    } catch (...) {
        fTextEdit.reset();
        Pellix::Window::DestroyWindow(fWindow);
        throw;
    }
    const NS::Rect visible = NS::Screen::screens().at(screen)->visibleFrame();
    // Screen y grows upward, so the visible area's top is origin.y plus its height. The frame's
    // top-left lands 80 points in from the visible top-left.
    nativeWindow()->setFrameTopLeftPoint(
        {visible.origin.x + kScreenInset, visible.origin.y + visible.size.height - kScreenInset});
    fWindow->ShowHide(true);
}

GalleryWindow::~GalleryWindow()
{
    // The edit is a subview of the root view: it leaves before the window goes.
    fTextEdit.reset();
    Pellix::Window::DestroyWindow(fWindow);
}

NS::Window* GalleryWindow::nativeWindow() const
{
    return rootView().getHostView()->window();
}

NS::Point GalleryWindow::basePoint(const Point& p) const
{
    // Flips y: in a window H points high, pane point (10,20) becomes (10,H-20).
    return {p.x, double(kWindowHeight) - p.y};
}

Rect GalleryWindow::verticalThumbRect() const
{
    // The thumb rect, given in the bar's own coordinates, is converted to root-view coordinates.
    return fVerticalBar->rectToRootView(fVerticalBar->getThumbRect());
}

void GalleryWindow::buildPanes()
{
    Pellix::View& root = rootView();
    fBackground = std::make_shared<FillPane>(kBackground);
    fBackground->PlaceInView(&root, 0, 0);
    fBackground->SetDimensions(kWindowWidth, kWindowHeight);

    fTitle = place(fBackground, std::make_shared<LabelPane>("Pellix gallery", 16, kInk), {{12, 8}, 300, 28});
    place(fBackground, std::make_shared<ImagePane>(Pellix::PngImage::GetPngImage(kImageResource)),
          {{16, 44}, kImagePixels / 2, kImagePixels / 2});
    fBox = place(fBackground, std::make_shared<ToggleBox>("Bordered box"), {{64, 44}, 170, 32});
    fPopup = place(
        fBackground,
        std::make_shared<ChoicePopup>(std::vector<std::string>{"Sine", "Square", "Sawtooth", "Triangle"}),
        {{250, 49}, 140, 22});

    // Its bars show whenever the content overflows it; the content moves by the wheel and the bars.
    fScroll = std::make_shared<Pellix::ScrollPane>(0u);
    fScroll->init();
    place(fBackground, fScroll, {{16, 92}, 270, 217});
    buildRows();
    auto horizontal = std::make_shared<DrawnScrollBar>(false);
    // Each bar starts as a 12-point square.
    horizontal->SetRect({{0, 0}, kBarThickness, kBarThickness});
    fScroll->addScrollBar(horizontal);
    fVerticalBar = std::make_shared<DrawnScrollBar>(true);
    fVerticalBar->SetRect({{0, 0}, kBarThickness, kBarThickness});
    fScroll->addScrollBar(fVerticalBar);

    place(fBackground, std::make_shared<LabelPane>("Name", 12, kInk), {{300, 92}, 230, 22});
    // A one-point frame around the edit, which covers the rest.
    place(fBackground, std::make_shared<FillPane>(kFrame), {{299, 117}, 232, 24});
    fTextEdit = Pellix::OSTextEdit::Create(this, false);
    fTextEdit->PlaceInView(&root, 300, 118);
    fTextEdit->SetDimensions(230, 22);
    fTextEdit->SetFont(Pellix::kFontRegularLocalizable, 12);
    fTextEdit->SetBackgroundColor(kFace);
    fTextEdit->SetDefaultForegroundColor(kInk);
    fTextEdit->SetText(UString("Main", UString::kUTF8));
}

void GalleryWindow::buildRows()
{
    for (size_t row = 0; row < kRowCount; ++row) {
        char text[64];
        // Row 0 gives "Row 1   Input 1   +0 dB", row 5 gives "Row 6   Input 6   -15 dB" and row 13
        // gives "Row 14   Input 6   +0 dB".
        std::snprintf(text, sizeof text, "Row %zu   Input %zu   %+d dB", row + 1, row % 8 + 1,
                      -int(row % 13) * 3);
        auto label = std::make_shared<LabelPane>(text, 12, kInk);
        label->setFill(row % 2 ? kAlternateRow : kFace);
        // Rows are stacked 22 points apart and are 420 points wide, wider than the 270-point
        // scroll pane.
        label->SetRect({{0, double(row) * kRowHeight}, kRowWidth, kRowHeight});
        fScroll->addPane(label);
    }
}

void GalleryWindow::WindowClosedNotification(Pellix::Window*)
{
    fClosed = true;
}

bool GalleryWindow::FilterTextEditDoTextInput(Pellix::OSTextEdit*, UString, unsigned int, unsigned char)
{
    return true;
}

} // namespace Gallery
