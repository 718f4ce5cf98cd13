/*
 * Owns the controller and the window through raw pointers. It makes both when launching finishes
 * and deletes both when it is destroyed.
 */
#include "UpdaterApp.h"

#include "UpdateController.h"
#include "UpdaterWindow.h"

UpdaterApp::UpdaterApp(const Pellix::Application::PlatformParameters& parameters, const UString& name,
                       DownloadCache* cache)
    : Pellix::Application(parameters, name), fCache(cache)
{}

UpdaterApp::~UpdaterApp()
{
    delete controller;
    delete window;
}

void UpdaterApp::FinishedLaunching()
{
    // Deleting before making means a second launch notice replaces both without leaking either.
    delete controller;
    controller = new UpdateController(fCache);
    delete window;
    window = new UpdaterWindow();
    window->open();
}

UpdateController* UpdaterApp::currentController()
{
    // gApp may be some other kind of application, and then this gives null.
    auto* app = dynamic_cast<UpdaterApp*>(Pellix::Application::gApp);
    return app != nullptr ? app->controller : nullptr;
}
