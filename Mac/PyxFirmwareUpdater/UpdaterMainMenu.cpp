#include "UpdaterMainMenu.h"

#include <AppKit/NSApplication.h>
#include <Foundation/NSObjCRuntime.h>
#include <ScopedObjc.h>

namespace UpdaterMainMenu {

namespace {

// The delegate of the last build, kept while the application may call it.
Cocoa::scoped_objc<NS::Object> gDelegate;

void Build()
{
    gDelegate.reset(NS::createInstanceOfClassNamed("ApplicationDelegate"));
    NS::Application::sharedApplication().setDelegate(dynamic_cast<NS::ApplicationDelegate*>(gDelegate.get()));
}

} // namespace

void Register()
{
    NS::registerNib("MainMenu", Build);
}

} // namespace UpdaterMainMenu
