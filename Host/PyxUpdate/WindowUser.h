#pragma once

// The demo's user at the updater's window: the pointer moved onto a pane and clicked there, or taken
// off the window, and pictures of the window once it shows its stage and nothing on it moves.

#include <UI/Pane.h>

#include <AppKit/NSWindow.h>

#include <chrono>
#include <filesystem>

class UpdaterWindow;

class WindowUser
{
public:
    explicit WindowUser(UpdaterWindow& window);

    // Moves the pointer to the middle of `pane`, presses and releases it there.
    void click(Pellix::Pane& pane);
    // Moves the pointer off the window: every button it lit fades out.
    void moveAway();
    // No button of the window lit or fading.
    bool still() const;
    // Once the window is still, the picture of a frame drawn after that, written as a PNG file.
    // False when the window does not come to rest, or its frame is not shown, within `limit`, or the
    // file cannot be written.
    bool picture(const std::filesystem::path& file, std::chrono::milliseconds limit);

private:
    UpdaterWindow& fWindow;
    NS::Window* fNSWindow;
};
