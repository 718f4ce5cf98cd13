#pragma once

// The faces the updater's font table names, pinned to the files Debian's fonts-dejavu packages
// install, so that its texts measure and draw the same on every machine.

namespace UpdaterPictures {

void pinUpdaterFonts();

} // namespace UpdaterPictures
