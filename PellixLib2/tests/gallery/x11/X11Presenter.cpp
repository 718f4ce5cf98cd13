/*
 * Mirrors the model's windows on an X server from a repeating run-loop timer. Each tick serves the
 * pending X events, brings the X windows in line with the model's visible windows, presents each
 * window's latest snapshot and flushes. run opens the display, checks its visual and keeps a
 * Presenter on its stack only while the application runs. The Presenter's destructor stops the
 * timer, destroys the X windows and closes the connection. Events go to the X11Window whose id
 * they name: exposes redraw the kept frame, and the other events go to X11Input.
 */
#include "X11Presenter.h"

#include "X11Input.h"
#include "X11Window.h"

#include <AppKit/NSApplication.h>
#include <CoreFoundation/CFRunLoop.h>

#include <algorithm>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

namespace X11Presenter {

namespace {

constexpr CFTimeInterval kRefreshInterval = 1.0 / 60;

// The snapshot's bytes are drawn as they are: B, G, R and an unused byte, little-endian.
bool hasTrueColor(Display* display)
{
    // Any other layout is refused, because X11Window::put sends the snapshot's bytes without
    // converting them.
    const Visual* visual = DefaultVisual(display, DefaultScreen(display));
    return DefaultDepth(display, DefaultScreen(display)) == 24 && visual->c_class == TrueColor &&
           visual->red_mask == 0xFF0000 && visual->green_mask == 0xFF00 && visual->blue_mask == 0xFF;
}

bool isVisibleWindow(NS::Window* window)
{
    const auto& windows = NS::Application::sharedApplication().windows();
    // Membership is tested first, so isVisible is asked only of windows the application still
    // lists.
    return std::find(windows.begin(), windows.end(), window) != windows.end() && window->isVisible();
}

class Presenter
{
public:
    explicit Presenter(Display* display)
        : fDisplay(display), fDeleteWindow(XInternAtom(display, "WM_DELETE_WINDOW", False)),
          fInput(fDeleteWindow)
    {
        CFRunLoopTimerContext context{0, this, nullptr, nullptr, nullptr};
        // The timer fires one interval from now and then every interval. Common modes let it fire
        // while the run loop runs a modal mode too.
        fTimer = CFRunLoopTimerCreate(nullptr, CFAbsoluteTimeGetCurrent() + kRefreshInterval,
                                      kRefreshInterval, 0, 0, &Presenter::fire, &context);
        CFRunLoopAddTimer(CFRunLoopGetMain(), fTimer, kCFRunLoopCommonModes);
    }

    ~Presenter()
    {
        CFRunLoopTimerInvalidate(fTimer);
        CFRelease(fTimer);
        // The X windows are destroyed while the connection they use is still open.
        fWindows.clear();
        XCloseDisplay(fDisplay);
    }

    Presenter(const Presenter&) = delete;
    Presenter& operator=(const Presenter&) = delete;

private:
    static void fire(CFRunLoopTimerRef, void* info) { static_cast<Presenter*>(info)->refresh(); }

    // The model may run the main loop from inside an event (a modal session): that pass leaves
    // the connection to the refresh it interrupted.
    void refresh()
    {
        if (fRefreshing) {
            return;
        }
        fRefreshing = true;
        serveEvents();
        followWindows();
        for (const auto& window : fWindows) {
            window->present();
        }
        XFlush(fDisplay);
        fRefreshing = false;
    }

    void serveEvents()
    {
        // XPending flushes and reads without blocking, so the loop drains only what has already
        // arrived.
        while (XPending(fDisplay) > 0) {
            XEvent event;
            XNextEvent(fDisplay, &event);
            X11Window* shown = showing(event.xany.window);
            // Events for unknown ids, or for model windows no longer visible, are dropped.
            if (shown == nullptr || !isVisibleWindow(shown->window())) {
                continue;
            }
            if (event.type == Expose) {
                // Only the last Expose of a run redraws, and it redraws the whole frame.
                if (event.xexpose.count == 0) {
                    shown->redraw();
                }
            } else {
                fInput.deliver(event, shown->window());
            }
        }
    }

    // An X window for each visible window of the model, and none for the others.
    void followWindows()
    {
        // X windows whose model window is gone or hidden are removed first; then each visible
        // window that lacks an X window gets one.
        std::erase_if(fWindows, [](const auto& shown) { return !isVisibleWindow(shown->window()); });
        for (NS::Window* window : NS::Application::sharedApplication().windows()) {
            if (window->isVisible() &&
                std::none_of(fWindows.begin(), fWindows.end(),
                             [window](const auto& shown) { return shown->window() == window; })) {
                fWindows.push_back(std::make_unique<X11Window>(fDisplay, window, fDeleteWindow));
            }
        }
    }

    X11Window* showing(::Window id) const
    {
        const auto found = std::find_if(fWindows.begin(), fWindows.end(),
                                        [id](const auto& shown) { return shown->id() == id; });
        return found != fWindows.end() ? found->get() : nullptr;
    }

    Display* fDisplay;
    Atom fDeleteWindow;
    X11Input fInput;
    CFRunLoopTimerRef fTimer = nullptr;
    std::vector<std::unique_ptr<X11Window>> fWindows;
    bool fRefreshing = false;
};

} // namespace

int run(Pellix::Application& application)
{
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        // XDisplayName(nullptr) answers DISPLAY's value, which is empty when it is unset.
        const std::string name = XDisplayName(nullptr);
        std::cerr << "X11 presenter: cannot open the X display"
                  << (name.empty() ? std::string(" (DISPLAY is not set)") : " \"" + name + "\"") << "\n";
        return 1;
    }
    if (!hasTrueColor(display)) {
        std::cerr << "X11 presenter: the X display's default visual is not 24-bit TrueColor\n";
        XCloseDisplay(display);
        return 1;
    }
    Presenter presenter(display);
    // Run blocks while the presenter's timer serves X; the presenter goes when Run returns.
    return application.Run();
}

} // namespace X11Presenter
