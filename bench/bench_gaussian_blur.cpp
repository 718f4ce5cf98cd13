// gaussian_blur: the UI library's Gaussian blur (both passes, on one executor thread of the
// software GPU) over 512 × 512 and 2048 × 2048 pixels at radius 2, 8 and 32 pixels, beside pixman's
// separable convolution with the same kernel weights applied as two composites (1 × N along x, then
// N × 1 along y, PIXMAN_REPEAT_PAD). gaussian_blur_nxn: the same blur beside pixman's one-composite
// N × N form, for information, over 512 × 512 pixels only (at 2048 × 2048 and radius 32 one such
// composite takes minutes).
//
// The kernel is the shader library's: with L the radius in pixels, taps −⌈L⌉ … ⌈L⌉ weighing
// exp(−k² / (2σ²)), σ = L / 3, normalised.

#include "BenchmarkReport.h"
#include "PixmanConvolution.h"

#include "UI/GPUImageFilterMac.h"
#include "UI/Metal/MetalUtils.h"
#include "UI/PlatformViewBackingProperties.h"

#include <Foundation/NSObject.h>
#include <Metal/Metal.h>
#include <MetalTesting/Execution.h>
#include <MetalTesting/SystemDevice.h>

#include <benchmark/benchmark.h>
#include <pixman.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using Transactions = std::vector<std::shared_ptr<Pellix::RenderTransaction>>;

constexpr int kLargestSquareSide = 512;

// Premultiplied a8r8g8b8 pixels (BGRA in memory).
std::vector<uint32_t> randomPixels(int side)
{
    const auto count = static_cast<size_t>(side) * side;
    const std::vector<uint8_t> bytes = BlurKernel::randomPixels(count, 1, static_cast<unsigned>(side));
    std::vector<uint32_t> pixels(count);
    std::memcpy(pixels.data(), bytes.data(), bytes.size());
    return pixels;
}

// Waits for the command buffer without sleeping in a poll.
void commitAndWait(MTL::CommandBuffer* commands)
{
    auto done = std::make_shared<std::atomic<bool>>(false);
    commands->addCompletedHandler([done](MTL::CommandBuffer*) {
        done->store(true);
        done->notify_one();
    });
    commands->commit();
    done->wait(false);
}

void blurOurs(benchmark::State& state, int side, double radius)
{
    NS::AutoreleasePool pool;
    const MetalTesting::ExecutorThreads oneThread(1);
    Cocoa::scoped_objc<MTL::Device> device(MetalTesting::makeDevice(MetalTesting::DeviceConfiguration{}));
    MTL::CommandQueue* queue = Pellix::MetalUtils::demandCommandQueue(device.get());
    Pellix::GPU::GaussianBlur blur;
    blur.setViewportSize({static_cast<double>(side), static_cast<double>(side)});
    blur.updateBacking(Pellix::PlatformViewBackingProperties({device.get(), 1.0, nullptr, false}));
    blur.setRadius(radius);
    Pellix::GPU::ImageFilter::Impl* filter = blur.getImpl();
    Transactions unused;
    Cocoa::scoped_objc<MTL::Texture> target(filter->getIntermediateRenderTarget(unused));

    // The image to blur, copied into the blur's target.
    const std::vector<uint32_t> pixels = randomPixels(side);
    const auto bytesPerRow = static_cast<unsigned long>(side) * 4;
    Cocoa::scoped_objc<MTL::Buffer> buffer(
        device->newBufferWithBytes(pixels.data(), pixels.size() * 4, MTL::ResourceStorageModeShared));
    MTL::TextureDescriptor* descriptor = MTL::TextureDescriptor::texture2DDescriptorWithPixelFormat(
        MTL::PixelFormatBGRA8Unorm, static_cast<unsigned long>(side), static_cast<unsigned long>(side),
        false);
    descriptor->setStorageMode(MTL::StorageModeShared);
    Cocoa::scoped_objc<MTL::Texture> source(buffer->newTextureWithDescriptor(descriptor, 0, bytesPerRow));
    MTL::CommandBuffer* upload = queue->commandBuffer();
    MTL::BlitCommandEncoder* blit = upload->blitCommandEncoder();
    blit->copyFromTexture(source.get(), 0, 0, {0, 0, 0},
                          {static_cast<unsigned long>(side), static_cast<unsigned long>(side), 1},
                          target.get(), 0, 0, {0, 0, 0});
    blit->endEncoding();
    commitAndWait(upload);

    for (auto _ : state) {
        NS::AutoreleasePool framePool;
        MTL::CommandBuffer* commands = queue->commandBuffer();
        Transactions transactions;
        filter->applyFilter(commands, 0, transactions);
        commitAndWait(commands);
    }
}

pixman_image_t* imageOver(std::vector<uint32_t>& pixels, int side)
{
    return pixman_image_create_bits(PIXMAN_a8r8g8b8, side, side, pixels.data(), side * 4);
}

// `passes` composites, each from one image into the next with its filter.
void blurPeer(benchmark::State& state, int side, const std::vector<std::vector<pixman_fixed_t>>& passes)
{
    std::vector<std::vector<uint32_t>> buffers{randomPixels(side)};
    for (size_t pass = 0; pass < passes.size(); ++pass) {
        buffers.emplace_back(buffers[0].size());
    }
    std::vector<pixman_image_t*> images;
    for (std::vector<uint32_t>& buffer : buffers) {
        images.push_back(imageOver(buffer, side));
    }
    for (size_t pass = 0; pass < passes.size(); ++pass) {
        PixmanConvolution::setPass(images[pass], passes[pass]);
    }
    for (auto _ : state) {
        for (size_t pass = 0; pass < passes.size(); ++pass) {
            pixman_image_composite32(PIXMAN_OP_SRC, images[pass], nullptr, images[pass + 1], 0, 0, 0, 0, 0, 0,
                                     side, side);
        }
        benchmark::DoNotOptimize(buffers.back().data());
    }
    for (pixman_image_t* image : images) {
        pixman_image_unref(image);
    }
}

void registerCase(int side, int radius)
{
    const std::string argument = "/" + std::to_string(side) + "_r" + std::to_string(radius);
    const std::vector<double> weights = BlurKernel::weights(radius);
    const std::vector<std::vector<pixman_fixed_t>> separable = PixmanConvolution::separablePasses(radius);
    const std::vector<std::vector<pixman_fixed_t>> square{PixmanConvolution::convolution(weights, weights)};
    const auto add = [&argument](const std::string& pair, const std::function<void(benchmark::State&)>& run) {
        benchmark::RegisterBenchmark((pair + argument).c_str(), run)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    };
    const auto ours = [side, radius](benchmark::State& state) { blurOurs(state, side, radius); };
    const auto peer = [side](const std::vector<std::vector<pixman_fixed_t>>& passes) {
        return [side, passes](benchmark::State& state) { blurPeer(state, side, passes); };
    };
    add("gaussian_blur/ours", ours);
    add("gaussian_blur/peer", peer(separable));
    if (side <= kLargestSquareSide) {
        add("gaussian_blur_nxn/ours", ours);
        add("gaussian_blur_nxn/peer", peer(square));
    }
}

const bool kRegistered = [] {
    for (const int side : {512, 2048}) {
        for (const int radius : {2, 8, 32}) {
            registerCase(side, radius);
        }
    }
    return true;
}();

} // namespace

TIDE_BENCHMARK_MAIN();
