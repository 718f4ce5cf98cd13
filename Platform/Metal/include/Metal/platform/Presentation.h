#pragma once

// For the platform's presentation (QuartzCore's drawables): when a texture's pending writes are done.

#include <cstdint>
#include <functional>
#include <vector>

namespace MTL {
class Texture;
}

namespace MetalPlatform {

// Runs `then` on the completion thread once every command buffer committed so far that writes
// `texture` (as a render attachment or a blit destination) has completed and its handlers ran; at
// once on the calling thread when none is pending.
void whenCommittedWritesComplete(MTL::Texture* texture, std::function<void()> then);

// Marks a drawable's texture as usable only as a render target (CAMetalLayer's framebufferOnly):
// sampling or blitting it is then a validation error.
void setFramebufferOnly(MTL::Texture* texture, bool framebufferOnly);

} // namespace MetalPlatform

namespace MetalPlatform {

// The texture's GPU copy as shown on screen: width × height × 4 BGRA bytes, row 0 (top) first,
// without padding. Any storage mode, framebufferOnly included; BGRA8Unorm textures only (empty
// otherwise).
std::vector<uint8_t> presentedPixels(MTL::Texture* texture);

} // namespace MetalPlatform
