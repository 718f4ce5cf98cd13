// The plug-in's sample conversions for one 512-frame cycle, for 2 to 32 channels: device integers
// (4-byte and packed 3-byte subslots) into the chase buffer's floats, and the client's floats into
// 4-byte and packed 3-byte device samples. Peers: libswresample converting S32 and FLT, interleaved,
// at the same rate and channel count, and memcpy of the same output bytes. libsamplerate's
// conversions print beside them for reference.

#include "BenchmarkReport.h"
#include "SampleConversion.h"

#include <benchmark/benchmark.h>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}
#include <samplerate.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Every buffer holds kFrames times the channel count samples.
constexpr uint32_t kFrames = 512;
// The same rate on both sides of libswresample, so it converts only the format.
constexpr int kRate = 48000;
const uint32_t kChannelCounts[] = {2, 4, 8, 20, 32};

// Device samples: 24 bits at the top of 32, varying from sample to sample.
std::vector<int32_t> deviceSamples(uint32_t channels)
{
    std::vector<int32_t> samples(std::size_t(kFrames) * channels);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        // The mask clears the low byte, leaving a 24-bit value in the upper three bytes, as the
        // device delivers it.
        samples[i] = int32_t((i * 2654435761u) & 0xFFFFFF00u);
    }
    return samples;
}

std::vector<float> clientSamples(uint32_t channels)
{
    std::vector<float> samples(std::size_t(kFrames) * channels);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        // i % 2001 runs from 0 to 2000, so the samples sweep -1.0 to 1.0 in steps of 0.001 and
        // then wrap. For example, i = 0 gives -1.0, i = 1000 gives 0 and i = 2000 gives 1.0.
        samples[i] = float(int(i % 2001) - 1000) / 1000.0f;
    }
    return samples;
}

// Each sample's upper three bytes, as the device sends packed 3-byte subslots.
std::vector<uint8_t> packed3(const std::vector<int32_t>& samples)
{
    std::vector<uint8_t> bytes;
    bytes.reserve(samples.size() * 3);
    for (const int32_t sample : samples) {
        // Emits the bytes from low to high, dropping the zero low byte: 0x12345600 becomes 0x56,
        // 0x34, 0x12.
        for (const int shift : {8, 16, 24}) {
            bytes.push_back(uint8_t(uint32_t(sample) >> shift));
        }
    }
    return bytes;
}

// A libswresample context that only changes the sample format.
class Resampler
{
public:
    Resampler(uint32_t channels, AVSampleFormat from, AVSampleFormat to)
    {
        AVChannelLayout layout;
        // Input and output share this default layout and kRate, so only the sample format differs.
        av_channel_layout_default(&layout, int(channels));
        if (swr_alloc_set_opts2(&fContext, &layout, to, kRate, &layout, from, kRate, 0, nullptr) < 0 ||
            swr_init(fContext) < 0) {
            throw std::runtime_error("libswresample refused the conversion");
        }
        av_channel_layout_uninit(&layout);
    }
    ~Resampler() { swr_free(&fContext); }
    Resampler(const Resampler&) = delete;
    Resampler& operator=(const Resampler&) = delete;

    void convert(void* to, const void* from)
    {
        auto* out = static_cast<uint8_t*>(to);
        const auto* in = static_cast<const uint8_t*>(from);
        // S32 and FLT are interleaved formats, so each side passes a single plane pointer, with
        // 512 frames in and out.
        swr_convert(fContext, &out, int(kFrames), &in, int(kFrames));
    }

private:
    SwrContext* fContext = nullptr;
};

// Device bytes into floats, as the chase does with each packet.
void inOurs(benchmark::State& state, uint32_t channels, uint32_t bytesPerSample)
{
    const std::vector<int32_t> samples = deviceSamples(channels);
    // The 4-byte case copies the samples' in-memory bytes as they stand; the 3-byte case replaces
    // the buffer with the packed form.
    std::vector<uint8_t> bytes(samples.size() * bytesPerSample);
    if (bytesPerSample == 4) {
        std::memcpy(bytes.data(), samples.data(), bytes.size());
    } else {
        bytes = packed3(samples);
    }
    // Room for the overflow area behind the end, which the conversion may write into.
    std::vector<float> chase(samples.size() * 2);
    float* const start = chase.data();
    // end lies one frame past the data. For 2 channels that is 1026 floats past start, inside a
    // 2048-float buffer.
    const float* const end = start + samples.size() + channels;
    uint64_t frames = 0;
    for (auto _ : state) {
        // position restarts at start on each pass, so every call converts into the same span;
        // frames keeps its value across calls.
        float* position = start;
        CopyUframeIntoChaseBuffer(start, end, position, bytes.data(), uint32_t(bytes.size()),
                                  bytesPerSample * channels, channels, frames);
        benchmark::DoNotOptimize(position);
        benchmark::ClobberMemory();
    }
    // Throughput counts the floats produced, 4 bytes per sample for both subslot sizes.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(samples.size() * sizeof(float)));
}

// Floats into device bytes, as the output path does: 4-byte subslots and packed 3-byte ones, each in
// one pass.
void outOurs(benchmark::State& state, uint32_t channels, uint32_t bytesPerSample)
{
    const std::vector<float> samples = clientSamples(channels);
    // Holds one unity gain per channel, sized for the largest channel count, 32.
    const std::vector<float> gains(32, 1.0f);
    std::vector<int32_t> words(samples.size());
    // Both output buffers exist in every run: bytes is sized for 3-byte samples and words for
    // 4-byte ones. Only the one that bytesPerSample selects is written.
    std::vector<uint8_t> bytes(samples.size() * 3);
    for (auto _ : state) {
        if (bytesPerSample == 3) {
            WriteSamples3(bytes.data(), samples.data(), kFrames, channels, gains.data());
        } else {
            WriteSamples(words.data(), samples.data(), kFrames, channels, gains.data());
        }
        benchmark::ClobberMemory();
    }
    // Counts the device bytes written, 3 or 4 per sample.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(samples.size() * bytesPerSample));
}

void swrPeer(benchmark::State& state, uint32_t channels, bool toFloat)
{
    const std::vector<int32_t> ints = deviceSamples(channels);
    const std::vector<float> floats = clientSamples(channels);
    std::vector<int32_t> intsOut(ints.size());
    std::vector<float> floatsOut(ints.size());
    // toFloat selects the input direction, S32 to FLT; otherwise the output direction, FLT to S32,
    // is used.
    Resampler resampler(channels, toFloat ? AV_SAMPLE_FMT_S32 : AV_SAMPLE_FMT_FLT,
                        toFloat ? AV_SAMPLE_FMT_FLT : AV_SAMPLE_FMT_S32);
    for (auto _ : state) {
        if (toFloat) {
            resampler.convert(floatsOut.data(), ints.data());
        } else {
            resampler.convert(intsOut.data(), floats.data());
        }
        benchmark::ClobberMemory();
    }
    // Counts 4 bytes per sample in either direction, matching the 4-byte ours rows.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(ints.size() * 4));
}

void memcpyPeer(benchmark::State& state, std::size_t bytes)
{
    // Both buffers are made before the loop, so only the copy is timed, giving a floor for moving
    // the same number of bytes.
    std::vector<uint8_t> from(bytes, 0x5A);
    std::vector<uint8_t> to(bytes);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), bytes);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}

void samplerateReference(benchmark::State& state, uint32_t channels, bool toFloat)
{
    const std::vector<int32_t> ints = deviceSamples(channels);
    const std::vector<float> floats = clientSamples(channels);
    std::vector<int> intsOut(ints.size());
    std::vector<float> floatsOut(ints.size());
    for (auto _ : state) {
        if (toFloat) {
            src_int_to_float_array(ints.data(), floatsOut.data(), int(ints.size()));
        } else {
            src_float_to_int_array(floats.data(), intsOut.data(), int(floats.size()));
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(ints.size() * 4));
}

template <class Ours, class Peer>
void registerPair(const std::string& pair, const std::string& argument, Ours ours, Peer peer)
{
    // Names come out as "<pair>/ours/chN" and "<pair>/peer/chN", so each pair's rows line up per
    // channel count.
    benchmark::RegisterBenchmark((pair + "/ours/" + argument).c_str(), ours);
    benchmark::RegisterBenchmark((pair + "/peer/" + argument).c_str(), peer);
}

// Runs while this file's statics are initialized, so registration needs no call from main. It
// registers 8 pairs per channel count, 80 benchmarks over the 5 counts.
const int sRegistered = [] {
    for (const uint32_t channels : kChannelCounts) {
        const std::string argument = "ch" + std::to_string(channels);
        const std::size_t samples = std::size_t(kFrames) * channels;
        const auto in4 = [channels](benchmark::State& state) { inOurs(state, channels, 4); };
        const auto in3 = [channels](benchmark::State& state) { inOurs(state, channels, 3); };
        const auto out4 = [channels](benchmark::State& state) { outOurs(state, channels, 4); };
        const auto out3 = [channels](benchmark::State& state) { outOurs(state, channels, 3); };
        // memcpy baselines of 4 bytes per sample for float or 4-byte output and 3 bytes for packed
        // output; with 2 channels these are 4096 and 3072 bytes.
        const auto floatCopy = [samples](benchmark::State& state) { memcpyPeer(state, samples * 4); };
        const auto packedCopy = [samples](benchmark::State& state) { memcpyPeer(state, samples * 3); };

        registerPair("sample_in4_swr", argument, in4,
                     [channels](benchmark::State& state) { swrPeer(state, channels, true); });
        registerPair("sample_in4_memcpy", argument, in4, floatCopy);
        // The 3-byte input still produces floats, so it is compared with the float-sized copy.
        registerPair("sample_in3_memcpy", argument, in3, floatCopy);
        registerPair("sample_in4_samplerate", argument, in4,
                     [channels](benchmark::State& state) { samplerateReference(state, channels, true); });
        registerPair("sample_out4_swr", argument, out4,
                     [channels](benchmark::State& state) { swrPeer(state, channels, false); });
        registerPair("sample_out4_memcpy", argument, out4, floatCopy);
        registerPair("sample_out3_memcpy", argument, out3, packedCopy);
        registerPair("sample_out4_samplerate", argument, out4,
                     [channels](benchmark::State& state) { samplerateReference(state, channels, false); });
    }
    return 0;
}();

} // namespace

TIDE_BENCHMARK_MAIN();
