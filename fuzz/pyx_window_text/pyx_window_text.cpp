// Outside bytes as the updater window's texts: decoded as 8-bit text and as UTF-8, they become the
// "Update to:" value and the status line of the window's status grid, which is sized to fit, laid out
// and drawn on a headless window. Every rectangle of the grid is finite with no negative size, each
// row's label starts at its left edge, and its value lies inside the row, clear of the label: it
// starts to the right of the label's end (a long value is narrowed and elided, not pushed against
// the label) and ends no further right than the row does.

#include <InfoGrid.h>
#include <InfoRow.h>
#include <TextPane.h>
#include <UpdaterFonts.h>

#include <UI/PeriodicEventList.h>
#include <UI/View.h>
#include <UI/Window.h>

#include <AppKitTesting/Application.h>
#include <CoreFoundationTesting/RunLoop.h>
#include <CoreGraphics/CGDirectDisplay.h>
#include <CoreVideoTesting/DisplayLinks.h>
#include <DarwinTesting/ManualClock.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "pyx_window_text: %s\n", what);
    std::abort();
}

class Client : public Pellix::Window::WindowEventClient
{
    void WindowClosedNotification(Pellix::Window*) override {}
};

void checkRect(const Pellix::Rect& rect)
{
    if (!std::isfinite(rect.origin.x) || !std::isfinite(rect.origin.y) || !std::isfinite(rect.width) ||
        !std::isfinite(rect.height)) {
        fail("a rectangle is not finite");
    }
    if (rect.width < 0 || rect.height < 0) {
        fail("a rectangle has a negative size");
    }
}

void checkRow(const InfoRow& row)
{
    const Pellix::Rect label = row.labelPane()->GetRect();
    const Pellix::Rect value = row.valuePane()->GetRect();
    if (label.origin.x != 0) {
        fail("a row's label does not start at its left edge");
    }
    if (value.origin.x <= label.origin.x + label.width) {
        fail("a row's value touches or overlaps its label");
    }
    // The value's right edge is the row's, up to the rounding of the sum.
    constexpr double kRounding = 1e-9;
    if (value.origin.x + value.width > row.GetRect().width + kRounding) {
        fail("a row's value runs past the row's right edge");
    }
}

void show(const UString& text)
{
    Client client;
    Pellix::Window* window = Pellix::Window::Create(client, UString("Fuzz", UString::kUTF8), 550, 325, 0);
    window->ShowHide(true);
    {
        Pellix::View& view = *window->GetRootView();
        auto grid = std::make_shared<InfoGrid>();
        grid->init(390);
        grid->PlaceInView(&view, 80, 0);

        grid->updateToRow()->setValue(text);
        const auto& status = grid->statusCenterer();
        status->centerPane()->setText(text);
        status->performActionsThatRequireRootView();
        grid->doResize();
        grid->sizeToFit(GridPane::SizeToFitHeight);

        view.Inval();
        CoreVideoTesting::fire(CGMainDisplayID());
        CoreFoundationTesting::runUntilIdle();

        checkRect(grid->GetRect());
        grid->IterateAllDescendents(
            [](const std::shared_ptr<Pellix::Pane>& pane) { checkRect(pane->GetRect()); });
        for (const auto& row : {grid->currentFirmwareRow(), grid->updateToRow(), grid->sourceRow()}) {
            checkRow(*row);
        }
    }
    Pellix::PeriodicEventList::ApplicationExiting();
    Pellix::Window::DestroyWindow(window);
    CoreFoundationTesting::runUntilIdle();
}

} // namespace

// Text leaves font patterns behind in the font configuration library, which nothing here calls
// directly: its leaks are its own.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    UpdaterPictures::pinUpdaterFonts();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // For the life of the process: the clock stands still between inputs.
    static DarwinTesting::ManualClock* const clock = new DarwinTesting::ManualClock;
    static CoreVideoTesting::ManualLinks* const links = new CoreVideoTesting::ManualLinks;
    (void)clock;
    (void)links;
    AppKitTesting::resetApplication();
    show(UString(data, size, UString::k8Bit));
    show(UString(data, size, UString::kUTF8));
    AppKitTesting::resetApplication();
    return 0;
}
