// pellix-gallery OUTPUT_FOLDER: opens the library's typical window on the main screen, then on the
// 2x screen, plays the scripted interaction into it on the manual clock and writes what the window
// shows after each step as <step>-1x.png and <step>-2x.png into the folder; then writes the frame of
// each of the compositor's scenes as compositor-<scene>-1x.png and -2x.png.
// pellix-gallery --x11 (built with the X11 presenter): the window on the X server of DISPLAY, on the
// real clock, taking that server's input, until it is closed.

#include "GalleryResources.h"
#include "GalleryScenes.h"
#include "GalleryScript.h"
#include "GalleryWindow.h"
#ifdef TIDE_X11_PRESENTER
#include "GalleryOnX11.h"
#endif

#include "UI/Application.h"

#include <AppKit/NSApplication.h>
#include <AppKitTesting/Snapshots.h>
#include <CoreVideoTesting/DisplayLinks.h>
#include <DarwinTesting/ManualClock.h>
#include <Foundation/NSObjCRuntime.h>

#include <exception>
#include <filesystem>
#include <iostream>
#include <string>

namespace {

// Writes the picture into the folder as <name>.png and prints its path; false when it cannot.
bool writePicture(const std::filesystem::path& folder, const std::string& name,
                  const GoldenImages::Pixels& pixels)
{
    const std::filesystem::path file = folder / (name + ".png");
    if (pixels.bytes.empty() || !AppKitTesting::writePNG(file, pixels)) {
        std::cerr << "pellix-gallery: cannot write " << file << "\n";
        return false;
    }
    std::cout << file.string() << "\n";
    return true;
}

class GalleryApplication : public Pellix::Application
{
public:
    GalleryApplication(std::filesystem::path folder, DarwinTesting::ManualClock& clock)
        : Application(PlatformParameters(), UString("Pellix Gallery", UString::kUTF8)),
          fFolder(std::move(folder)), fClock(clock)
    {}

    void FinishedLaunching() override
    {
        try {
            for (size_t screen = 0; screen < 2; ++screen) {
                showOnScreen(screen);
            }
        } catch (const std::exception& e) {
            std::cerr << "pellix-gallery: " << e.what() << "\n";
            fFailed = true;
        }
        Quit();
    }

    bool failed() const { return fFailed; }

private:
    void showOnScreen(size_t screen)
    {
        Gallery::GalleryWindow window(screen);
        const std::string suffix = "-" + std::to_string(screen + 1) + "x";
        Gallery::playScript(window, fClock, [&](const std::string& step, const GoldenImages::Pixels& pixels) {
            fFailed = !writePicture(fFolder, step + suffix, pixels) || fFailed;
        });
    }

    std::filesystem::path fFolder;
    DarwinTesting::ManualClock& fClock;
    bool fFailed = false;
};

void buildMainInterface()
{
    NS::Application::sharedApplication().setDelegate(
        dynamic_cast<NS::ApplicationDelegate*>(NS::createInstanceOfClassNamed("ApplicationDelegate")));
}

} // namespace

int main(int argc, char** argv)
{
#ifdef TIDE_X11_PRESENTER
    if (argc == 2 && std::string(argv[1]) == "--x11") {
        return Gallery::runOnX11();
    }
#endif
    if (argc != 2) {
        std::cerr << "usage: pellix-gallery OUTPUT_FOLDER\n";
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) {
        std::cerr << "pellix-gallery: cannot make " << folder << ": " << error.message() << "\n";
        return 1;
    }
    if (!Gallery::installResources()) {
        std::cerr << "pellix-gallery: cannot write the window's resources\n";
        return 1;
    }
    bool shown = false;
    {
        DarwinTesting::ManualClock clock;
        CoreVideoTesting::ManualLinks links;
        NS::registerNib("MainMenu", buildMainInterface);
        GalleryApplication application(folder, clock);
        shown = application.Run() == 0 && !application.failed();
    }
    // Each scene keeps its own clock.
    Gallery::showCompositorScenes([&](const std::string& name, const GoldenImages::Pixels& pixels) {
        shown = writePicture(folder, name, pixels) && shown;
    });
    return shown ? 0 : 1;
}
