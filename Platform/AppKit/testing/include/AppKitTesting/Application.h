#pragma once

// Test seam of the application model: steps that run once NSApplicationMain has launched, the
// applications the workspace launched, and a clean application for the next test.

#include <functional>
#include <string>
#include <vector>

namespace AppKitTesting {

// For the next NSApplicationMain: after applicationDidFinishLaunching, each step runs in a
// main-queue turn of its own, until the application terminates. A step that throws ends the run,
// and NSApplicationMain throws what it threw.
void afterLaunch(std::vector<std::function<void()>> steps);

// The names launchApplication was given, in order.
std::vector<std::string> launchedApplications();

// Closes nothing: forgets the windows, the key window, the modal sessions, the delegate, the main menu,
// the steps and the launches, and puts back the screens, the pointer, the cursor and the records.
void resetApplication();

// The user asks the application to open these URLs, files (paths), or a new untitled document; the
// last answers the delegate's answer (NO without a delegate).
void openURLs(const std::vector<std::string>& urls);
void openFiles(const std::vector<std::string>& paths);
bool openUntitledFile();

} // namespace AppKitTesting
