#pragma once

// What the updater's main nib builds: only the UI library's application delegate; the window is
// made in code once launching has finished.

namespace UpdaterMainMenu {

// Registers the builder of the nib named "MainMenu".
void Register();

} // namespace UpdaterMainMenu
