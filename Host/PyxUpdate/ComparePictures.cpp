// tide-pyx-compare-pictures GOLDEN_FOLDER PICTURE_FOLDER: compares the demo's pictures of the
// updater's window with their goldens pixel for pixel, as the window's golden tests do: a picture
// that differs, or has no golden, leaves <name>-<scale>x.actual.png and <name>-<scale>x.diff.png
// beside its golden, and the failure names them. TIDE_UPDATE_GOLDENS=1 rewrites the goldens (never
// where CI is set).

#include "DemoPictures.h"

#include <UpdaterWindow.h>

#include <GoldenImages/Golden.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fputs("usage: tide-pyx-compare-pictures GOLDEN_FOLDER PICTURE_FOLDER\n", stderr);
        return 2;
    }
    const std::filesystem::path goldens(argv[1]);
    const std::filesystem::path pictures(argv[2]);
    int failures = 0;
    for (const char* name : kDemoPictures) {
        const std::filesystem::path file = pictures / (std::string(name) + ".png");
        const std::optional<GoldenImages::Pixels> picture = GoldenImages::readPng(file);
        if (!picture) {
            std::printf("%s: no picture %s\n", name, file.c_str());
            ++failures;
            continue;
        }
        // Pixels per point of the screen the window was on.
        const int scale = int(double(picture->width) / UpdaterWindow::WindowSize.width);
        const testing::AssertionResult same =
            GoldenImages::matchesGolden(goldens, name, scale, picture->view());
        const std::string detail = same.message();
        std::printf("%s: %s%s\n", name, same ? "same as its golden" : "differs",
                    detail.empty() ? "" : (": " + detail).c_str());
        failures += same ? 0 : 1;
    }
    return failures == 0 ? 0 : 1;
}
