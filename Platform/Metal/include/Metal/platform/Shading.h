#pragma once

// The shader interface of the software GPU. A library is a set of named C++ functions written
// against these types; a bundle publishes its default library with registerDefaultLibrary, the
// counterpart of a compiled library inside the bundle, and MTL::Device's
// newDefaultLibraryWithBundle:error: finds it by the bundle's identifier.
//
// Functions run on the executor's threads: vertex functions on the thread that executes the pass,
// fragment functions on its worker threads, several at once. They must not keep state between calls.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace MetalPlatform {

// Bytes bound at one buffer index of a stage (a buffer at its offset, or bytes set directly).
// An unbound index has data null and length 0.
struct BufferView
{
    const void* data = nullptr;
    size_t length = 0;
};

// A BGRA8Unorm texture as the GPU reads it: row 0 first, bytes B, G, R, A, premultiplied.
// An unbound index has bgra null and a zero size.
struct TextureView
{
    const uint8_t* bgra = nullptr;
    uint32_t width = 0;
    uint32_t height = 0;
    size_t bytesPerRow = 0;
};

// Red, green, blue, alpha.
using Color = std::array<float, 4>;

// The two samplers a fragment function receives. Both clamp to the edge; a texture of zero size
// samples as (0, 0, 0, 0). Channels are byte / 255 in single precision.
// - bilinear: the sample position (u × width − 0.5, v × height − 0.5) is rounded to the nearest
//   1/256 texel (halves up); i, j are its integer parts and fx, fy its fractions; with the four
//   texels clamped to the texture, the result is
//   (t(i, j) × (1 − fx) + t(i+1, j) × fx) × (1 − fy) + (t(i, j+1) × (1 − fx) + t(i+1, j+1) × fx) × fy,
//   evaluated in that order, so a sample at a texel centre reads that texel exactly.
// - nearest: the texel (floor(u × width), floor(v × height)), clamped to the texture.
// Non-finite coordinates read texel (0, 0).
enum class Filter
{
    bilinear,
    nearest,
};

class Sampler
{
public:
    explicit constexpr Sampler(Filter filter) : fFilter(filter) {}
    Color sample(const TextureView& texture, float u, float v) const;
    Filter filter() const { return fFilter; }

private:
    Filter fFilter;
};

// Resolves a texture handle read from an argument buffer. Answers null, and reports the validation
// error itself, for a stale handle, a slot beyond the count the fragment function declares, or a
// texture that was not made resident with useResource:usage:. Called from the executor's worker
// threads, several at once.
class HandleResolver
{
public:
    virtual ~HandleResolver() = default;
    virtual const TextureView* resolve(uint64_t handle, unsigned slot) const = 0;
};

inline constexpr unsigned kVaryingCount = 8;
inline constexpr unsigned kFlatCount = 2;

struct VertexInput
{
    uint32_t vertexId = 0;
    // Per buffer index of the vertex stage.
    std::span<const BufferView> buffers;
};

struct VertexOutput
{
    // Clip position x, y, z, w.
    std::array<float, 4> position{0, 0, 0, 1};
    // Interpolated across the triangle.
    std::array<float, kVaryingCount> varyings{};
    // Taken from the triangle's first vertex.
    std::array<uint32_t, kFlatCount> flat{};
};

struct FragmentInput
{
    // Window position of the pixel centre (x + 0.5, y + 0.5), interpolated depth, and 1.
    std::array<float, 4> position{};
    std::array<float, kVaryingCount> varyings{};
    std::array<uint32_t, kFlatCount> flat{};
    // Per buffer and texture index of the fragment stage.
    std::span<const BufferView> buffers;
    std::span<const TextureView> textures;
    const Sampler& bilinear;
    const Sampler& nearest;
    // Null when the draw has no resolver.
    const HandleResolver* resolver = nullptr;
};

// A premultiplied colour as the blend sees it, or no value to discard the fragment.
using FragmentOutput = std::optional<Color>;

using VertexFunction = std::function<VertexOutput(const VertexInput&)>;
using FragmentFunction = std::function<FragmentOutput(const FragmentInput&)>;

enum class FunctionKind
{
    vertex,
    fragment,
};

struct FunctionRecord
{
    std::string name;
    FunctionKind kind = FunctionKind::vertex;
    // The one matching the kind is set.
    VertexFunction vertex;
    FragmentFunction fragment;
    // A fragment function's texture slots in its argument buffer at index 0 (0: it has none).
    unsigned argumentTextureSlots = 0;
    // A vertex function's bytes read per vertex id from vertex buffer 0 (0: none declared), so that
    // the encoder can report a draw that would read past the buffer.
    size_t vertexStride = 0;
};

// Publishes (or replaces) the default library of the bundle with this identifier.
void registerDefaultLibrary(const std::string& bundleIdentifier, std::vector<FunctionRecord> functions);

// The functions registered for the bundle, or null when none were.
std::shared_ptr<const std::vector<FunctionRecord>>
registeredDefaultLibrary(const std::string& bundleIdentifier);

} // namespace MetalPlatform
