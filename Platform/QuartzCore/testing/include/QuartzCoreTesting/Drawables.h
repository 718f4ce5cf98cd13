#pragma once

// Test hooks of the drawables: what the layers showed, written as PNG files, and a nextDrawable that
// answers nil.

#include <CAPlatform/Layers.h>

#include <filesystem>
#include <memory>

namespace QuartzCoreTesting {

using CAPlatform::presentedFrameCount;

// While one lives, every frame a layer shows is written into `folder` (made if missing) as
// frame-NNNNN.png, numbered from 00001 in the order shown. One at a time.
class FrameFolder
{
public:
    explicit FrameFolder(std::filesystem::path folder);
    ~FrameFolder();
    FrameFolder(const FrameFolder&) = delete;
    FrameFolder& operator=(const FrameFolder&) = delete;

    // How many frames it has written.
    unsigned long written() const;

private:
    // Shared with the observer, which may still be writing a frame on another thread as this goes.
    struct State;
    std::shared_ptr<State> fState;
};

// While one lives, nextDrawable answers nil.
class NilDrawables
{
public:
    NilDrawables() { CAPlatform::setNextDrawableAnswersNil(true); }
    ~NilDrawables() { CAPlatform::setNextDrawableAnswersNil(false); }
    NilDrawables(const NilDrawables&) = delete;
    NilDrawables& operator=(const NilDrawables&) = delete;
};

} // namespace QuartzCoreTesting
