#pragma once

// The native application's delegate. The program's main interface makes it by its class name and
// installs it; it hands launching and the open requests to the application object, when there is
// one.

#include <AppKit/NSApplication.h>

namespace Pellix {

class ApplicationDelegate : public NS::Object, public NS::ApplicationDelegate
{
public:
    // The name it is registered under with the runtime.
    static constexpr const char* kClassName = "ApplicationDelegate";

    void applicationDidFinishLaunching(NS::Object* notification) override;
    void applicationOpenURLs(NS::Application* sender, NS::Array urls) override;
    void applicationOpenFiles(NS::Application* sender, NS::Array paths) override;
    // YES, also without an application object.
    bool applicationOpenUntitledFile(NS::Application* sender) override;
};

} // namespace Pellix
