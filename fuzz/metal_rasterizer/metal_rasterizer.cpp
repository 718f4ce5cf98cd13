// Render passes from outside bytes: attachments of different sizes with guard bytes around every
// plane and in every row's padding, viewports and vertices with NaN, infinities and huge values,
// stencil, depth and blend states. A pass must not crash, must write nothing outside its planes,
// and must give the same bytes on the general path (one thread, portable forms) as on the fast
// path (several threads, vector forms).
//
// Layout: colour, depth and stencil sizes (u8 width, u8 height each; a zero width leaves the plane
// out), u8 actions (two bits per plane: 0 don't-care load, 1 load, 2 clear, each stored; 3 clear
// and a don't-care store), u8 draw count; per draw: viewport x, y,
// width, height, near, far (f32), u8 fragment kind, eight u8 blend values (enabled, four factors, two
// operations, write mask), six u8 front and six u8 back stencil values, u8 depth compare, u8 depth write, u8
// reference, u8 vertex count; then per vertex clip x, y, z, w, red, green, blue, alpha, u, v (f32).

#include "FuzzBytes.h"

#include "Raster/RenderPass.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using namespace MetalPlatform;
using namespace MetalPlatform::Raster;

constexpr size_t kGuard = 64;
constexpr size_t kRowPadding = 3;
constexpr uint8_t kGuardByte = 0xC3;
constexpr unsigned kMaxDraws = 4;
constexpr unsigned kMaxVertices = 24;
constexpr size_t kVertexFloats = 10;

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "metal_rasterizer: %s\n", what);
    std::abort();
}

class Bytes : public FuzzBytes
{
public:
    using FuzzBytes::FuzzBytes;
    float real()
    {
        uint32_t bits = 0;
        for (int i = 0; i < 4; ++i) {
            bits |= uint32_t{byte()} << (8 * i);
        }
        float value;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }
};

// A plane's memory with guard bytes before, after and at the end of every row.
struct GuardedPlane
{
    GuardedPlane(uint8_t width, uint8_t height, size_t element)
        : width(width), height(height), bytesPerRow(width * element + kRowPadding),
          memory(kGuard * 2 + bytesPerRow * height, kGuardByte)
    {
        for (size_t y = 0; y < height; ++y) {
            for (size_t i = 0; i < width * element; ++i) {
                memory[kGuard + y * bytesPerRow + i] = static_cast<uint8_t>(y * 31 + i * 7);
            }
        }
        rowBytes = width * element;
    }

    void attach(Plane& plane, uint8_t actions)
    {
        if (width == 0) {
            return;
        }
        plane.data = memory.data() + kGuard;
        plane.bytesPerRow = bytesPerRow;
        plane.width = width;
        plane.height = height;
        plane.loadAction =
            actions == 0 ? LoadAction::dontCare : (actions == 1 ? LoadAction::load : LoadAction::clear);
        plane.storeAction = actions == 3 ? StoreAction::dontCare : StoreAction::store;
    }

    bool guardsIntact() const
    {
        for (size_t i = 0; i < memory.size(); ++i) {
            const bool inGuard = i < kGuard || i >= memory.size() - kGuard;
            const bool inPadding = !inGuard && (i - kGuard) % bytesPerRow >= rowBytes;
            if ((inGuard || inPadding) && memory[i] != kGuardByte) {
                return false;
            }
        }
        return true;
    }

    uint8_t width, height;
    size_t bytesPerRow;
    size_t rowBytes = 0;
    std::vector<uint8_t> memory;
};

// A small texture of arbitrary bytes.
constexpr uint32_t kTextureWidth = 5;
constexpr uint32_t kTextureHeight = 3;

std::vector<uint8_t> texels()
{
    std::vector<uint8_t> bytes(kTextureWidth * kTextureHeight * 4);
    for (size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<uint8_t>(i * 53 + 17);
    }
    return bytes;
}

const std::vector<uint8_t> kTexels = texels();
const TextureView kTexture{kTexels.data(), kTextureWidth, kTextureHeight, kTextureWidth * 4};

template <typename T>
std::shared_ptr<const FunctionRecord> record(FunctionKind kind, T function)
{
    FunctionRecord result{"fuzz", kind, {}, {}, 0, 0};
    if constexpr (std::is_same_v<T, VertexFunction>) {
        result.vertex = std::move(function);
    } else {
        result.fragment = std::move(function);
    }
    return std::make_shared<const FunctionRecord>(std::move(result));
}

std::shared_ptr<const FunctionRecord> vertexFunction()
{
    return record(FunctionKind::vertex, VertexFunction([](const VertexInput& in) {
                      VertexOutput out;
                      const BufferView& buffer = in.buffers[0];
                      float values[kVertexFloats] = {};
                      const size_t offset = size_t{in.vertexId} * sizeof values;
                      if (buffer.length >= sizeof values && offset <= buffer.length - sizeof values) {
                          std::memcpy(values, static_cast<const uint8_t*>(buffer.data) + offset,
                                      sizeof values);
                      }
                      out.position = {values[0], values[1], values[2], values[3]};
                      for (size_t i = 0; i < 6; ++i) {
                          out.varyings[i] = values[4 + i];
                      }
                      out.flat = {in.vertexId, 7};
                      return out;
                  }));
}

std::shared_ptr<const FunctionRecord> fragmentFunction(uint8_t kind)
{
    switch (kind % 4) {
    case 0:
        return nullptr;
    case 1:
        return record(FunctionKind::fragment, FragmentFunction([](const FragmentInput& in) -> FragmentOutput {
                          return Color{in.varyings[0], in.varyings[1], in.varyings[2], in.varyings[3]};
                      }));
    case 2:
        return record(FunctionKind::fragment, FragmentFunction([](const FragmentInput& in) -> FragmentOutput {
                          return in.bilinear.sample(in.textures[0], in.varyings[4], in.varyings[5]);
                      }));
    default:
        return record(FunctionKind::fragment, FragmentFunction([](const FragmentInput& in) -> FragmentOutput {
                          if (in.varyings[0] > 0.5f) {
                              return std::nullopt;
                          }
                          return in.nearest.sample(in.textures[0], in.varyings[4], in.varyings[5]);
                      }));
    }
}

StencilFaceValues stencilFace(Bytes& bytes)
{
    StencilFaceValues face;
    face.compare = bytes.byte() % 9;
    face.stencilFailure = bytes.byte() % 9;
    face.depthFailure = bytes.byte() % 9;
    face.depthStencilPass = bytes.byte() % 9;
    face.readMask = bytes.byte();
    face.writeMask = bytes.byte();
    return face;
}

struct Input
{
    uint8_t sizes[6] = {};
    uint8_t actions = 0;
    std::vector<Draw> draws;
    std::vector<std::vector<float>> vertices;
};

Input parse(Bytes& bytes)
{
    Input input;
    for (uint8_t& size : input.sizes) {
        size = bytes.byte() % 49;
    }
    input.actions = bytes.byte();
    const unsigned drawCount = bytes.byte() % (kMaxDraws + 1);
    input.vertices.resize(drawCount);
    for (unsigned d = 0; d < drawCount; ++d) {
        Draw draw;
        draw.viewport = {bytes.real(), bytes.real(), bytes.real(), bytes.real(), bytes.real(), bytes.real()};
        draw.pipeline.vertexFunction = vertexFunction();
        draw.pipeline.fragmentFunction = fragmentFunction(bytes.byte());
        BlendValues& blend = draw.pipeline.blend;
        blend.enabled = bytes.byte() % 2 == 1;
        blend.sourceRGBFactor = bytes.byte() % 20;
        blend.sourceAlphaFactor = bytes.byte() % 20;
        blend.destinationRGBFactor = bytes.byte() % 20;
        blend.destinationAlphaFactor = bytes.byte() % 20;
        blend.rgbOperation = bytes.byte() % 6;
        blend.alphaOperation = bytes.byte() % 6;
        blend.writeMask = bytes.byte() % 16;
        draw.depthStencil.front = stencilFace(bytes);
        draw.depthStencil.back = stencilFace(bytes);
        draw.depthStencil.depthCompare = bytes.byte() % 9;
        draw.depthStencil.depthWrite = bytes.byte() % 2 == 1;
        draw.stencilReference = bytes.byte();
        const unsigned count = bytes.byte() % (kMaxVertices + 1);
        std::vector<float>& vertices = input.vertices[d];
        for (unsigned i = 0; i < count * kVertexFloats; ++i) {
            vertices.push_back(bytes.real());
        }
        draw.fragment.textures[0] = kTexture;
        draw.vertexCount = count;
        input.draws.push_back(draw);
    }
    for (unsigned d = 0; d < drawCount; ++d) {
        input.draws[d].vertex.buffers[0] = {input.vertices[d].data(),
                                            input.vertices[d].size() * sizeof(float)};
    }
    return input;
}

struct Planes
{
    explicit Planes(const Input& input)
        : color(input.sizes[0], input.sizes[1], 4), depth(input.sizes[2], input.sizes[3], sizeof(float)),
          stencil(input.sizes[4], input.sizes[5], 1)
    {}

    void run(const Input& input, const Options& options)
    {
        RenderPass pass;
        color.attach(pass.color, input.actions & 3);
        depth.attach(pass.depth, input.actions >> 2 & 3);
        stencil.attach(pass.stencil, input.actions >> 4 & 3);
        pass.color.clearColor = {0.25, 0.5, 0.75, 1};
        pass.depth.clearDepth = 0.5;
        pass.stencil.clearStencil = 3;
        pass.draws = input.draws;
        executeRenderPass(pass, options);
        if (!color.guardsIntact() || !depth.guardsIntact() || !stencil.guardsIntact()) {
            fail("a write outside the planes");
        }
    }

    bool operator==(const Planes& other) const
    {
        return color.memory == other.color.memory && depth.memory == other.depth.memory &&
               stencil.memory == other.stencil.memory;
    }

    GuardedPlane color, depth, stencil;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Bytes bytes(data, size);
    const Input input = parse(bytes);
    Planes general(input);
    general.run(input, {1, false, false});
    Planes fast(input);
    fast.run(input, {3, true, true});
    if (!(general == fast)) {
        fail("the fast path differs from the general path");
    }
    return 0;
}
