// metal_composite_quads: a compositor frame on the software GPU beside pixman. One opaque
// background and 50 translucent, axis-aligned textured quads mapped 1:1 (64 to 512 pixels a side),
// composited with the over blend at 800 × 600 and 2560 × 1600: ours executes the render pass on one
// thread; the peer draws the same 51 quads with pixman_image_composite32 (PIXMAN_OP_OVER,
// a8r8g8b8). metal_composite_quads_tiled: the same pass on four worker threads, for information.

#include "BenchmarkReport.h"

#include "Raster/RenderPass.h"

#include <benchmark/benchmark.h>
#include <pixman.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace MetalPlatform;
using namespace MetalPlatform::Raster;

constexpr int kQuads = 50;
constexpr unsigned kTiledThreads = 4;

struct Image
{
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;

    TextureView view() const
    {
        // The view borrows the vector's pixels without owning them, with a row stride of four
        // bytes per pixel, so the Image must outlive every draw that samples it.
        return {reinterpret_cast<const uint8_t*>(pixels.data()), static_cast<uint32_t>(width),
                static_cast<uint32_t>(height), static_cast<size_t>(width) * 4};
    }
};

// Premultiplied pixels; opaque or with alpha from 32 to 223.
Image randomImage(std::mt19937& random, int width, int height, bool opaque)
{
    Image image{width, height, std::vector<uint32_t>(static_cast<size_t>(width) * height)};
    std::uniform_int_distribution<uint32_t> byte(0, 255);
    std::uniform_int_distribution<uint32_t> translucent(32, 223);
    for (uint32_t& pixel : image.pixels) {
        const uint32_t alpha = opaque ? 255 : translucent(random);
        uint32_t value = alpha << 24;
        for (int shift = 0; shift < 24; shift += 8) {
            // Shifts 0, 8 and 16 fill the three colour bytes below the alpha byte. Each is scaled
            // by alpha to make it premultiplied: with a byte of 200 and an alpha of 128, 200 * 128
            // / 255 gives 100.
            value |= (byte(random) * alpha / 255) << shift;
        }
        pixel = value;
    }
    return image;
}

// One quad's corners in clip space and its texture.
struct Quad
{
    // The pixel position is what the pixman peer composites at; corners is what the render pass
    // draws.
    int x = 0;
    int y = 0;
    Image image;
    std::vector<float> corners;
};

struct Frame
{
    int width = 0;
    int height = 0;
    std::vector<Quad> quads;
};

// Two triangles of a quad: clip x, y and texture u, v per vertex.
std::vector<float> cornersOf(int x, int y, int width, int height, int frameWidth, int frameHeight)
{
    // Maps pixel x from 0 to frameWidth onto -1 to +1. At a width of 800, pixel 200 gives 2 * 200
    // / 800 - 1 = -0.5.
    const auto clipX = [&](int px) {
        return 2.0f * static_cast<float>(px) / static_cast<float>(frameWidth) - 1.0f;
    };
    // Y is flipped, so pixel row 0 lands at +1, the top of clip space.
    const auto clipY = [&](int py) {
        return 1.0f - 2.0f * static_cast<float>(py) / static_cast<float>(frameHeight);
    };
    const float left = clipX(x), right = clipX(x + width), top = clipY(y), bottom = clipY(y + height);
    // The six vertices make two triangles: top-left, top-right, bottom-left, then top-right,
    // bottom-right, bottom-left. Each vertex has four floats, which is the stride quadVertex
    // reads, and u, v run from 0 to 1 to map the whole texture.
    return {left,  top, 0, 0, right, top,    1, 0, left, bottom, 0, 1,
            right, top, 1, 0, right, bottom, 1, 1, left, bottom, 0, 1};
}

Frame makeFrame(int width, int height)
{
    // The seed depends only on the width, so ours and the peer build identical frames for the same
    // size.
    std::mt19937 random(static_cast<unsigned>(width));
    Frame frame{width, height, {}};
    // The opaque full-frame background goes first, so every pass covers the whole target before
    // the translucent quads blend over it.
    frame.quads.push_back(
        {0, 0, randomImage(random, width, height, true), cornersOf(0, 0, width, height, width, height)});
    std::uniform_int_distribution<int> side(64, 512);
    for (int i = 0; i < kQuads; ++i) {
        const int w = std::min(side(random), width), h = std::min(side(random), height);
        // Positions are drawn from 0 to the frame size minus the side, so each quad lies wholly
        // inside the frame.
        const int x = std::uniform_int_distribution<int>(0, width - w)(random);
        const int y = std::uniform_int_distribution<int>(0, height - h)(random);
        frame.quads.push_back({x, y, randomImage(random, w, h, false), cornersOf(x, y, w, h, width, height)});
    }
    return frame;
}

std::shared_ptr<const FunctionRecord> quadVertex()
{
    FunctionRecord record{"quadVertex", FunctionKind::vertex, {}, {}, 0, 0};
    record.vertex = [](const VertexInput& in) {
        float values[4] = {};
        // Reads this vertex's four floats from buffer 0: clip x and y become the position with z 0
        // and w 1, and u and v become varyings 0 and 1.
        std::memcpy(values, static_cast<const float*>(in.buffers[0].data) + in.vertexId * 4, sizeof values);
        VertexOutput out;
        out.position = {values[0], values[1], 0, 1};
        out.varyings[0] = values[2];
        out.varyings[1] = values[3];
        return out;
    };
    return std::make_shared<const FunctionRecord>(std::move(record));
}

std::shared_ptr<const FunctionRecord> quadFragment()
{
    FunctionRecord record{"quadFragment", FunctionKind::fragment, {}, {}, 0, 0};
    record.fragment = [](const FragmentInput& in) -> FragmentOutput {
        // Samples texture 0 at the interpolated u, v that the vertex function passed on.
        return in.bilinear.sample(in.textures[0], in.varyings[0], in.varyings[1]);
    };
    return std::make_shared<const FunctionRecord>(std::move(record));
}

void compositeOurs(benchmark::State& state, int width, int height, unsigned threads)
{
    const Frame frame = makeFrame(width, height);
    std::vector<uint32_t> target(static_cast<size_t>(frame.width) * frame.height);
    RenderPass pass;
    pass.color.data = reinterpret_cast<uint8_t*>(target.data());
    pass.color.bytesPerRow = static_cast<size_t>(frame.width) * 4;
    pass.color.width = static_cast<uint32_t>(frame.width);
    pass.color.height = static_cast<uint32_t>(frame.height);
    // Loading rather than clearing keeps the target between passes. Because the opaque background
    // overwrites all of it first, each iteration produces the same frame.
    pass.color.loadAction = LoadAction::load;
    pass.color.storeAction = StoreAction::store;
    const auto vertex = quadVertex();
    const auto fragment = quadFragment();
    for (const Quad& quad : frame.quads) {
        Draw draw;
        draw.pipeline.vertexFunction = vertex;
        draw.pipeline.fragmentFunction = fragment;
        draw.pipeline.blend = {true, 0, 0, 1, 1, 5, 5, 0xF};
        draw.viewport = {0, 0, static_cast<double>(frame.width), static_cast<double>(frame.height), 0, 1};
        draw.vertex.buffers[0] = {quad.corners.data(), quad.corners.size() * sizeof(float)};
        draw.fragment.textures[0] = quad.image.view();
        // Six vertices per draw, matching the two triangles that cornersOf lays out.
        draw.vertexCount = 6;
        pass.draws.push_back(draw);
    }
    for (auto _ : state) {
        executeRenderPass(pass, {threads, true, true});
        // Keeps the target's writes from being discarded as unused.
        benchmark::DoNotOptimize(target.data());
    }
}

void compositePeer(benchmark::State& state, int width, int height)
{
    Frame frame = makeFrame(width, height);
    std::vector<uint32_t> target(static_cast<size_t>(frame.width) * frame.height);
    // Pixman draws straight into target, with a stride given in bytes. The frame is not const
    // because pixman takes non-const pixel pointers.
    pixman_image_t* destination =
        pixman_image_create_bits(PIXMAN_a8r8g8b8, frame.width, frame.height, target.data(), frame.width * 4);
    std::vector<pixman_image_t*> sources;
    for (Quad& quad : frame.quads) {
        sources.push_back(pixman_image_create_bits(PIXMAN_a8r8g8b8, quad.image.width, quad.image.height,
                                                   quad.image.pixels.data(), quad.image.width * 4));
    }
    for (auto _ : state) {
        for (size_t i = 0; i < frame.quads.size(); ++i) {
            const Quad& quad = frame.quads[i];
            // There is no mask, and the source starts at 0, 0 with the quad's own size, so each
            // quad is copied 1:1 at its x, y with no scaling.
            pixman_image_composite32(PIXMAN_OP_OVER, sources[i], nullptr, destination, 0, 0, 0, 0, quad.x,
                                     quad.y, quad.image.width, quad.image.height);
        }
        benchmark::DoNotOptimize(target.data());
    }
    // Only the pixman images are freed here; the pixel vectors belong to frame and target.
    for (pixman_image_t* source : sources) {
        pixman_image_unref(source);
    }
    pixman_image_unref(destination);
}

void registerSize(int width, int height)
{
    const std::string size = "/" + std::to_string(width) + "x" + std::to_string(height);
    const auto ours = [width, height](unsigned threads) {
        return [width, height, threads](benchmark::State& state) {
            compositeOurs(state, width, height, threads);
        };
    };
    const auto peer = [width, height](benchmark::State& state) { compositePeer(state, width, height); };
    benchmark::RegisterBenchmark(("metal_composite_quads/ours" + size).c_str(), ours(1))
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("metal_composite_quads/peer" + size).c_str(), peer)
        ->Unit(benchmark::kMillisecond);
    // The tiled pair measures real time so the four worker threads' wall time is compared, while
    // its peer stays the same single pixman run.
    benchmark::RegisterBenchmark(("metal_composite_quads_tiled/ours" + size).c_str(), ours(kTiledThreads))
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark(("metal_composite_quads_tiled/peer" + size).c_str(), peer)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
}

// Runs during this file's static initialisation, ahead of main, so both sizes' benchmarks are
// registered before any benchmark is run.
const bool kRegistered = [] {
    registerSize(800, 600);
    registerSize(2560, 1600);
    return true;
}();

} // namespace

TIDE_BENCHMARK_MAIN();
