#pragma once

// The typical window of the library, as the gallery shows it and the golden test, the benchmarks
// and the event-stream fuzz target use it: 550 x 325 points, miniaturizable, whose root view holds
// a background fill, a title in the interface's regular font, a PNG image, a bordered box, a pop-up
// menu, a scroll pane of 40 text rows with two drawn scroll bars, and a native text edit.
// installResources() must have run. Main thread only.

#include "GalleryPanes.h"

#include "UI/OSTextEdit.h"
#include "UI/ScrollPane.h"
#include "UI/View.h"
#include "UI/Window.h"

#include <AppKit/NSWindow.h>

#include <cstddef>
#include <memory>
#include <vector>

namespace Gallery {

inline constexpr unsigned int kWindowWidth = 550;
inline constexpr unsigned int kWindowHeight = 325;
inline constexpr size_t kRowCount = 40;

class GalleryWindow final : private Pellix::Window::WindowEventClient, private Pellix::OSTextEditViewClient
{
public:
    // Shown and key on the screen of that index (0: the main screen; 1: by default the 2x screen).
    explicit GalleryWindow(size_t screen);
    ~GalleryWindow();
    GalleryWindow(const GalleryWindow&) = delete;
    GalleryWindow& operator=(const GalleryWindow&) = delete;

    Pellix::Window& window() const { return *fWindow; }
    Pellix::View& rootView() const { return *fWindow->GetRootView(); }
    NS::Window* nativeWindow() const;
    bool closed() const { return fClosed; }

    // A point of the root view (top left origin, y down) in the window's base coordinates.
    NS::Point basePoint(const Point& p) const;
    // The elements' rectangles in the root view.
    Rect boxRect() const { return fBox->GetRect(); }
    Rect popupRect() const { return fPopup->GetRect(); }
    Rect scrollRect() const { return fScroll->GetRect(); }
    Rect textEditRect() const { return fTextEdit->GetRect(); }
    // The vertical bar's thumb in the root view.
    Rect verticalThumbRect() const;

    const std::shared_ptr<FillPane>& background() const { return fBackground; }
    const std::shared_ptr<LabelPane>& title() const { return fTitle; }
    const std::shared_ptr<ToggleBox>& box() const { return fBox; }
    const std::shared_ptr<ChoicePopup>& popup() const { return fPopup; }
    const std::shared_ptr<Pellix::ScrollPane>& scrollPane() const { return fScroll; }
    Pellix::OSTextEdit& textEdit() const { return *fTextEdit; }

private:
    void WindowClosedNotification(Pellix::Window* window) override;
    bool FilterTextEditDoTextInput(Pellix::OSTextEdit* edit, UString text, unsigned int modifiers,
                                   unsigned char key) override;

    void buildPanes();
    void buildRows();

    Pellix::Window* fWindow = nullptr;
    std::shared_ptr<FillPane> fBackground;
    std::shared_ptr<LabelPane> fTitle;
    std::shared_ptr<ToggleBox> fBox;
    std::shared_ptr<ChoicePopup> fPopup;
    std::shared_ptr<Pellix::ScrollPane> fScroll;
    std::shared_ptr<DrawnScrollBar> fVerticalBar;
    std::unique_ptr<Pellix::OSTextEdit> fTextEdit;
    bool fClosed = false;
};

} // namespace Gallery
