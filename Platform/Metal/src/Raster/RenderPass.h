#pragma once

// A render pass as the software GPU executes it: attachments as plain memory, and the values of
// the states each draw was recorded with. The command encoder validates everything before it hands
// a pass here; the executor still never reads outside a binding's length and never writes outside a
// plane (it clips and drops instead).
//
// Rendering rules (expected bytes in tests are derived from them):
// 1. Vertex stage: the clip position is divided by w; window x = viewport x + (x + 1) / 2 × width,
//    window y = viewport y + (1 − y) / 2 × height (row 0 is the top row), depth = near + z × (far −
//    near), neither clamped. Triangles are clipped in clip space to −w ≤ x ≤ w, −w ≤ y ≤ w and
//    w > 0; a vertex with a non-finite coordinate drops its triangle, and so does a viewport with a
//    non-finite value or one reaching beyond ±2^20 pixels.
// 2. Coverage: window positions are snapped to 1/256 pixel (round to nearest); a pixel is covered
//    when its centre lies inside the triangle by exact integer edge functions, a centre on an edge
//    counting only for a top or left edge. No culling: a triangle whose vertices run clockwise on
//    screen (y down) is front-facing. Only pixels whose centres lie in the viewport and inside the
//    render area (the smallest of the attached planes) are drawn.
// 3. Attributes (varyings and depth) are interpolated in single precision as
//    a0 + (a1 − a0) × b1 + (a2 − a0) × b2, b1 and b2 being the edge functions opposite vertices 1
//    and 2 divided by twice the triangle's area; flat values come from the triangle's vertex 0.
// 4. Per fragment, in order: the fragment function (may discard: nothing else happens); the
//    stencil test (reference & readMask) compared to (stored & readMask); the depth test (fragment
//    depth compared to the stored depth); the stencil operation chosen by the outcome, written
//    through writeMask; the depth written when enabled and both tests passed; when both passed,
//    the blend per channel group (RGB, alpha): source × source factor + destination × destination
//    factor (or the operation Metal names) in single precision, destination = stored byte / 255,
//    or the source alone with blending off; stored byte = floor(clamp(x, 0, 1) × 255 + 0.5), NaN
//    storing 0; then the write mask. A missing stencil or depth plane passes its test and is not
//    written.
// 5. Samplers: see <Metal/platform/Shading.h>.
// 6. A don't-care load or store action writes the poison pattern over the whole plane: colour
//    (B, G, R, A) = (255, 0, 255, 255), stencil 0xA5, depth NaN. A clear writes the clear value
//    over the whole plane (colour through the byte formula of rule 4, stencil its low 8 bits).
//
// Fast path: an axis-aligned rectangle drawn as two consecutive triangles that share a diagonal
// (textured quads and colour quads are drawn so) is filled row by row, deciding each pixel's
// triangle by the diagonal alone, with the same triangle setup, interpolation and fragment
// operations, so its bytes equal the general path's. Tiling splits the render area into bands executed on
// worker threads; each pixel still sees the draws in order.

#include <Metal/platform/Shading.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace MetalPlatform::Raster {

// Metal's numbers.
enum class LoadAction : uint32_t
{
    dontCare = 0,
    load = 1,
    clear = 2,
};

enum class StoreAction : uint32_t
{
    dontCare = 0,
    store = 1,
};

// Memory of one attachment: rows of width elements (BGRA8 colour, float depth, uint8 stencil)
// bytesPerRow apart. A plane with data null is not attached.
struct Plane
{
    uint8_t* data = nullptr;
    size_t bytesPerRow = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    LoadAction loadAction = LoadAction::dontCare;
    StoreAction storeAction = StoreAction::dontCare;

    bool attached() const { return data != nullptr; }
};

struct ColorAttachment : Plane
{
    // Red, green, blue, alpha.
    std::array<double, 4> clearColor{0, 0, 0, 1};
};

struct DepthAttachment : Plane
{
    double clearDepth = 1.0;
};

struct StencilAttachment : Plane
{
    uint32_t clearStencil = 0;
};

// Metal's numbers: factors 0 zero, 1 one, 2 source colour, 3 one minus source colour, 4 source
// alpha, 5 one minus source alpha, 6 destination colour, 7 one minus destination colour,
// 8 destination alpha, 9 one minus destination alpha, 10 source alpha saturated, 11 blend colour,
// 12 one minus blend colour, 13 blend alpha, 14 one minus blend alpha (the blend colour is
// (0, 0, 0, 0)); operations 0 add, 1 subtract, 2 reverse subtract, 3 min, 4 max. Write mask bits:
// 8 red, 4 green, 2 blue, 1 alpha.
struct BlendValues
{
    bool enabled = false;
    uint32_t rgbOperation = 0;
    uint32_t alphaOperation = 0;
    uint32_t sourceRGBFactor = 1;
    uint32_t sourceAlphaFactor = 1;
    uint32_t destinationRGBFactor = 0;
    uint32_t destinationAlphaFactor = 0;
    uint32_t writeMask = 0xF;
};

struct PipelineValues
{
    std::shared_ptr<const FunctionRecord> vertexFunction;
    std::shared_ptr<const FunctionRecord> fragmentFunction;
    BlendValues blend;
    // Metal's pixel formats the pipeline was made for (0: none).
    uint32_t colorFormat = 80;
    uint32_t depthFormat = 0;
    uint32_t stencilFormat = 0;
};

// Metal's numbers: compare 0 never, 1 less, 2 equal, 3 less-equal, 4 greater, 5 not-equal,
// 6 greater-equal, 7 always; operations 0 keep, 1 zero, 2 replace, 3 increment-clamp,
// 4 decrement-clamp, 5 invert, 6 increment-wrap, 7 decrement-wrap.
struct StencilFaceValues
{
    uint32_t compare = 7;
    uint32_t stencilFailure = 0;
    uint32_t depthFailure = 0;
    uint32_t depthStencilPass = 0;
    uint32_t readMask = 0xFF;
    uint32_t writeMask = 0xFF;
};

// The defaults are those of a draw without a depth-stencil state.
struct DepthStencilValues
{
    StencilFaceValues front;
    StencilFaceValues back;
    uint32_t depthCompare = 7;
    bool depthWrite = false;
};

struct Viewport
{
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    double znear = 0;
    double zfar = 1;
};

inline constexpr unsigned kBufferSlots = 31;
inline constexpr unsigned kTextureSlots = 31;

struct StageBindings
{
    std::array<BufferView, kBufferSlots> buffers{};
    std::array<TextureView, kTextureSlots> textures{};
};

// Metal's primitive type for triangles; the only one drawn.
inline constexpr uint32_t kPrimitiveTriangle = 3;

struct Draw
{
    PipelineValues pipeline;
    DepthStencilValues depthStencil;
    uint32_t stencilReference = 0;
    Viewport viewport;
    StageBindings vertex;
    StageBindings fragment;
    // Owned by the caller; lives until executeRenderPass returns. May be null.
    const HandleResolver* resolver = nullptr;
    uint32_t primitiveType = kPrimitiveTriangle;
    uint32_t vertexStart = 0;
    uint32_t vertexCount = 0;
};

struct RenderPass
{
    ColorAttachment color;
    DepthAttachment depth;
    StencilAttachment stencil;
    std::vector<Draw> draws;
};

struct Options
{
    // Threads that rasterise bands of the render area; 1 runs everything on the calling thread.
    unsigned workerThreads = 1;
    // The vector forms of the per-pixel arithmetic; the portable forms give the same bytes.
    bool vectorPaths = true;
    bool fastPath = true;
};

// Applies the load actions, runs the draws in order, then applies the store actions.
void executeRenderPass(const RenderPass& pass, const Options& options);

} // namespace MetalPlatform::Raster
