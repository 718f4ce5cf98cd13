/*
 * Registers the builder for the main nib, then runs the updater application until it quits.
 */
#include "UpdaterMain.h"

#include "UpdaterApp.h"
#include "UpdaterMainMenu.h"

#include <Basics/DebugLog.h>
#include <UString/UString.h>

#include <os/log.h>

int pyxFirmwareUpdaterMain(int, char**)
{
    SetDebugLogTarget(nullptr);
    // Registration comes before the application exists, so the builder is in place before the
    // application runs.
    UpdaterMainMenu::Register();
    try {
        const UString name(L"Vork Pyx Firmware Updater");
        UpdaterApp app(Pellix::Application::PlatformParameters(), name);
        app.Run();
    } catch (...) {
        os_log(OS_LOG_DEFAULT, "%s", "Caught exception!");
    }
    return 0;
}
