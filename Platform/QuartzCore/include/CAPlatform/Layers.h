#pragma once

// The Platform's seam of the layers: what a Metal layer shows, and the flipping that AppKit gives the
// backing layer of a flipped view.
//
// A layer shows a frame when one of its drawables is shown, or when `present` hands it one.

#include <QuartzCore/CAMetalLayer.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace CAPlatform {

struct PresentedFrame
{
    // Premultiplied BGRA, four bytes a pixel, the top row first, rows without padding.
    std::vector<uint8_t> pixels;
    size_t width = 0;
    size_t height = 0;
    // Pixels per point.
    double scale = 1.0;
};

// The layer shows `frame` from now on. Any thread.
void present(CA::MetalLayer* layer, PresentedFrame frame);

// What the layer shows; null before its first frame. Any thread.
std::shared_ptr<const PresentedFrame> lastPresentedFrame(const CA::MetalLayer* layer);

// How many frames the layer has shown. Any thread.
unsigned long presentedFrameCount(const CA::MetalLayer* layer);

// Hears every frame any layer shows, on the showing thread, after the layer shows it; an empty
// function hears nothing (the default).
using FrameObserver = std::function<void(const CA::MetalLayer* layer, const PresentedFrame& frame)>;
void setFrameObserver(FrameObserver observer);

// While set, nextDrawable answers nil.
void setNextDrawableAnswersNil(bool answersNil);

// Observers of "contentsAreFlipped" hear changes only, with the new value.
void setContentsAreFlipped(CA::Layer* layer, bool flipped);

} // namespace CAPlatform
