/*
 * Pins the faces the updater uses to four DejaVu TrueType files in one system folder, so that text
 * measures and draws the same on every machine.
 */
#include "UpdaterFonts.h"

#include <CoreTextTesting/Fonts.h>

#include <string>

namespace UpdaterPictures {

void pinUpdaterFonts()
{
    const std::string folder = "/usr/share/fonts/truetype/dejavu/";
    CoreTextTesting::pinFontFiles({folder + "DejaVuSans.ttf", folder + "DejaVuSans-Bold.ttf",
                                   folder + "DejaVuSans-BoldOblique.ttf",
                                   folder + "DejaVuSansCondensed-Bold.ttf"});
}

} // namespace UpdaterPictures
