#pragma once

// The updater application: once launching has finished it makes the update controller, then the
// window whose panes look the controller up through the application.

#include <UI/Application.h>

class DownloadCache;
class UpdateController;
class UpdaterWindow;

class UpdaterApp : public Pellix::Application
{
public:
    // The controller's server sources answer from `cache`; the process's own cache by default.
    UpdaterApp(const Pellix::Application::PlatformParameters& parameters, const UString& name,
               DownloadCache* cache = nullptr);
    ~UpdaterApp() override;
    UpdaterApp(const UpdaterApp&) = delete;
    UpdaterApp& operator=(const UpdaterApp&) = delete;

    void FinishedLaunching() override;

    // The running application's controller; null before launch has finished or without an updater
    // application.
    static UpdateController* currentController();

    UpdaterWindow* window = nullptr;
    UpdateController* controller = nullptr;

private:
    DownloadCache* fCache = nullptr;
};
