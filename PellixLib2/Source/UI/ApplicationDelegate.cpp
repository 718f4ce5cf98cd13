/*
 * Hands the native application's launch notice and its open requests (URLs, files, an untitled
 * file) to the application object in Application::gApp, skipping the call when there is none. The
 * delegate class is registered with the runtime by name, with a factory, during static
 * initialisation.
 */
#include "ApplicationDelegate.h"

#include "Application.h"

#include <Foundation/NSObjCRuntime.h>

namespace Pellix {

namespace {

// Each of the three open requests goes through here, so the application is not told which kind of
// request it got.
void openApplication()
{
    if (Application* application = Application::gApp) {
        application->OpenApplication();
    }
}

// The factory the registration calls; it makes a fresh delegate on every call.
NS::Object* makeApplicationDelegate()
{
    return new ApplicationDelegate;
}

// The main interface finds the class by its name once the library is loaded.
[[maybe_unused]] const bool sRegistered =
    (NS::registerClass(ApplicationDelegate::kClassName, makeApplicationDelegate), true);

} // namespace

void ApplicationDelegate::applicationDidFinishLaunching(NS::Object*)
{
    if (Application* application = Application::gApp) {
        application->FinishedLaunching();
    }
}

void ApplicationDelegate::applicationOpenURLs(NS::Application*, NS::Array)
{
    openApplication();
}

void ApplicationDelegate::applicationOpenFiles(NS::Application*, NS::Array)
{
    openApplication();
}

// Answers true whether or not an application object received the request.
bool ApplicationDelegate::applicationOpenUntitledFile(NS::Application*)
{
    openApplication();
    return true;
}

} // namespace Pellix
