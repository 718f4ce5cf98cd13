#pragma once

// The pictures the demo writes of the updater's window, one a stage, in the order the stages come.

#include <array>

constexpr std::array<const char*, 5> kDemoPictures = {"pyx-window-1-unit-found", "pyx-window-2-failed",
                                                      "pyx-window-3-file-chosen", "pyx-window-4-progress",
                                                      "pyx-window-5-complete"};
