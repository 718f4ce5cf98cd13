/*
 * Runs the gallery's window on an X display and reports where its elements are for a script to
 * click. runOnX11 writes the resources, registers the main menu's nib and hands an
 * X11GalleryApplication to the presenter, which runs it until it quits. Once launching finishes,
 * the application builds the window, quits when its native window closes, listens to the scroll
 * pane and prints the element lines. After a run that answers 0, the edit's text is printed.
 */
#include "GalleryOnX11.h"

#include "GalleryResources.h"
#include "GalleryWindow.h"
#include "X11Presenter.h"

#include "UI/Application.h"
#include "UI/ScrollPaneListener.h"

#include <AppKit/NSApplication.h>
#include <AppKitTesting/Menus.h>
#include <CoreFoundation/CFRunLoop.h>
#include <Foundation/NSNotification.h>
#include <Foundation/NSObjCRuntime.h>

#include <cmath>
#include <iostream>
#include <memory>
#include <string>

namespace Gallery {

namespace {

// "Sawtooth", the item the scripted interaction chooses.
constexpr long kPopUpChoice = 2;

// Observer whose handler quits the global application when the gallery's native window is about to
// close.
class QuitOnClose final : public NS::Object
{
public:
    ~QuitOnClose() override = default;

    static void windowWillClose(NS::Object*, NS::Notification*) { Pellix::Application::gApp->Quit(); }
};

class X11GalleryApplication final : public Pellix::Application, private Pellix::ScrollPaneListener
{
public:
    X11GalleryApplication() : Application(PlatformParameters(), UString("Pellix Gallery", UString::kUTF8)) {}

    ~X11GalleryApplication() override
    {
        // fQuitOnClose dies with this object, so it is taken off the notification center here.
        NS::NotificationCenter::defaultCenter().removeObserver(&fQuitOnClose);
    }

    void FinishedLaunching() override
    {
        fWindow = std::make_unique<GalleryWindow>(0);
        // Registered for this native window only, so closing any other window does not quit.
        NS::NotificationCenter::defaultCenter().addObserver(&fQuitOnClose, &QuitOnClose::windowWillClose,
                                                            NS::WindowWillCloseNotification,
                                                            fWindow->nativeWindow());
        // Makes this object a dependent of the scroll pane, so scrollOffsetChanged runs whenever
        // the content scrolls.
        fWindow->scrollPane()->vork::Provider<Pellix::ScrollPaneListener>::AddDependentImpl(this);
        // Chosen before any click, because the model's pop-ups show no menu and the first one
        // clicked takes this item.
        AppKitTesting::choosePopUpItem(kPopUpChoice);
        tell("box", fWindow->boxRect());
        tell("scroll", fWindow->scrollRect());
        tell("popup", fWindow->popupRect());
        tell("edit", fWindow->textEditRect());
        tell("thumb", fWindow->verticalThumbRect());
    }

    // The edit's text, once the window closed.
    std::string text() const { return fWindow ? fWindow->textEdit().GetText().utf8_str() : std::string(); }

private:
    // The bars follow the content in the same turn: the thumb is told after it.
    void scrollOffsetChanged(Pellix::ScrollPane*) override
    {
        // Deferred to the main run loop, so the thumb is read once the bars have followed the
        // content; the wake-up runs the block without waiting for another source.
        CFRunLoopPerformBlock(CFRunLoopGetMain(), kCFRunLoopCommonModes,
                              [this] { tell("thumb", fWindow->verticalThumbRect()); });
        CFRunLoopWakeUp(CFRunLoopGetMain());
    }

    // The rectangle's centre in the X window's pixels.
    void tell(const std::string& element, const Rect& rect) const
    {
        // Example: a box at (10, 20) of size 100 x 40 on a 2x backing prints "box 120 80".
        const double scale = fWindow->nativeWindow()->backingScaleFactor();
        std::cout << element << " " << std::lround((rect.origin.x + rect.width / 2) * scale) << " "
                  << std::lround((rect.origin.y + rect.height / 2) * scale) << std::endl;
    }

    std::unique_ptr<GalleryWindow> fWindow;
    QuitOnClose fQuitOnClose;
};

void buildMainInterface()
{
    NS::Application::sharedApplication().setDelegate(
        dynamic_cast<NS::ApplicationDelegate*>(NS::createInstanceOfClassNamed("ApplicationDelegate")));
}

} // namespace

int runOnX11()
{
    // GalleryWindow needs these resources, so the run stops with status 1 when they cannot be
    // written.
    if (!installResources()) {
        std::cerr << "pellix-gallery: cannot write the window's resources\n";
        return 1;
    }
    // buildMainInterface runs when the MainMenu nib loads, setting the shared application's
    // delegate to an instance of the class named ApplicationDelegate.
    NS::registerNib("MainMenu", buildMainInterface);
    X11GalleryApplication application;
    const int result = X11Presenter::run(application);
    // text() still finds the window here, since fWindow lives as long as the application object.
    if (result == 0) {
        std::cout << "text " << application.text() << std::endl;
    }
    return result;
}

} // namespace Gallery
