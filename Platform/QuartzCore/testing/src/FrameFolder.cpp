/*
 * Writes each frame shown while a FrameFolder lives into a folder as a numbered PNG. The
 * constructor creates the folder and installs a frame observer whose lambda holds its own share of
 * the State, and the destructor clears that observer. State::write picks the name, writes and
 * counts all under one mutex, and written() reads the count under the same mutex, so numbers
 * follow the order frames are written.
 */
#include <QuartzCoreTesting/Drawables.h>

#include <CFPlatform/Object.h>
#include <GoldenImages/PngFile.h>

#include <cstdio>
#include <mutex>

namespace QuartzCoreTesting {

struct FrameFolder::State
{
    std::filesystem::path folder;
    // Frames shown on several threads are numbered and written one at a time.
    std::mutex lock;
    unsigned long written = 0;

    void write(const CAPlatform::PresentedFrame& frame)
    {
        std::lock_guard hold(lock);
        char name[32];
        // The name uses the count plus one, and the count rises only after the write succeeds:
        // with 0 written the first frame goes to frame-00001.png.
        std::snprintf(name, sizeof name, "frame-%05lu.png", written + 1);
        // The row stride is width times four, so rows are packed at four bytes per pixel.
        GoldenImages::PixelsView pixels{frame.width, frame.height, frame.width * 4, frame.pixels.data()};
        if (!GoldenImages::writePng(folder / name, pixels)) {
            CFPlatform::fatal("QuartzCoreTesting::FrameFolder", "a shown frame could not be written");
        }
        ++written;
    }
};

FrameFolder::FrameFolder(std::filesystem::path folder) : fState(std::make_shared<State>())
{
    fState->folder = std::move(folder);
    std::filesystem::create_directories(fState->folder);
    CAPlatform::setFrameObserver(
        [state = fState](const CA::MetalLayer*, const CAPlatform::PresentedFrame& frame) {
            state->write(frame);
        });
}

FrameFolder::~FrameFolder()
{
    CAPlatform::setFrameObserver(nullptr);
}

unsigned long FrameFolder::written() const
{
    std::lock_guard hold(fState->lock);
    return fState->written;
}

} // namespace QuartzCoreTesting
