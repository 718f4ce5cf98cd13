#include "WindowData.h"

#include <AppKit/NSWindow.h>

namespace Pellix {

WindowData::WindowData(Window::WindowEventClient& client, Window* window, NS::Window* nativeWindow)
    : fClient(client), fWindow(window), fNSWindow(nativeWindow)
{}

WindowData::~WindowData()
{
    if (fNSWindow == nullptr) {
        return;
    }
    // The delegate may be inside one of its callbacks (a client destroying its window when told of
    // the close): it goes once that has returned.
    if (auto* delegate = dynamic_cast<NS::Object*>(fNSWindow->delegate())) {
        delegate->autorelease();
    }
    fNSWindow->setDelegate(nullptr);
    fNSWindow->orderOut(nullptr);
    fNSWindow->release();
    fNSWindow = nullptr;
}

} // namespace Pellix
