// The playback stream: what the host sends is taken apart into 24-bit samples, logged, and looped
// back to the record stream when asked.

#include <KorvanInterface/KorvanDevice.h>

#include <SimUSB/Setup.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <unordered_map>

namespace KorvanInterface {

namespace {

// Playback at microframe m mirrors the record microframe m - 2400. At the 125 µs of a high-speed
// microframe this is 0.3 s.
constexpr uint64_t kPlaybackDelayMicroframes = 2400;
// The loopback FIFO holds at most 2^20 samples. The cushion and the played samples beyond that are
// dropped.
constexpr size_t kLoopbackLimit = 1u << 20;

// The 24-bit sample in the top bytes of a subslot; a subslot narrower than 3 bytes holds its top part.
int32_t decodeSample(const uint8_t* at, uint32_t subslot)
{
    if (subslot >= 3) {
        const uint8_t* top = at + (subslot - 3);
        return int32_t(top[0] | top[1] << 8 | top[2] << 16);
    }
    uint32_t value = 0;
    for (uint32_t byte = 0; byte < subslot; ++byte) {
        value |= uint32_t(at[byte]) << (8 * (3 - subslot + byte));
    }
    return int32_t(value);
}

} // namespace

void KorvanDevice::isochronousOut(uint8_t endpoint, uint64_t microframe, std::span<const uint8_t> bytes)
{
    std::lock_guard lock(fLock);
    if (endpoint != Endpoint::kPlayback) {
        return;
    }
    const uint8_t alternate = fAlternates[kPlaybackInterface];
    // Data for an unselected interface is logged as an error and neither counted nor played.
    if (fConfiguration != 1 || alternate == 0) {
        logError("playback data while interface 1 is at alternate 0");
        return;
    }
    const Stream& stream = fStreams[kPlaybackInterface][alternate];
    const uint32_t bytesPerFrame = uint32_t(stream.channels) * stream.subslot;
    // Every packet is logged, empty ones included, so mirrorMismatches can compare each
    // microframe. The packet's own bytes-per-frame is stored alongside.
    fPlaybackBytes.push({microframe, uint32_t(bytes.size()), bytesPerFrame});
    if (!fPlaybackStart && !bytes.empty()) {
        fPlaybackStart = microframe;
    }
    // Zero when the descriptors gave this alternate no channels or subslot; nothing can be decoded
    // then.
    if (bytesPerFrame == 0) {
        return;
    }
    // Only whole frames are decoded. With 2 channels of 3 bytes, a 20-byte packet yields 3 frames;
    // the last 2 bytes are ignored and an error is logged.
    if (bytes.size() % bytesPerFrame != 0) {
        logError("playback packet of " + std::to_string(bytes.size()) + " bytes holds a partial frame");
    }
    const uint32_t looped = fLoopback ? loopbackWidth() : 0;
    const size_t frames = bytes.size() / bytesPerFrame;
    // Decoded a bufferful at a time; a packet from the bus fills at most one.
    int32_t samples[SimUSB::kMaxBytesPerMicroframe];
    const uint8_t* at = bytes.data();
    // With no loopback and 4-byte subslots, each word shifted right by 8 gives what decodeSample
    // gives on a little-endian host, without walking the frames.
    if (looped == 0 && stream.subslot == 4) {
        // The common layout, in words.
        const size_t total = frames * stream.channels;
        for (size_t done = 0; done < total;) {
            const size_t run = std::min(total - done, std::size(samples));
            for (size_t i = 0; i < run; ++i) {
                uint32_t word;
                std::memcpy(&word, at + 4 * (done + i), 4);
                samples[i] = int32_t(word >> 8);
            }
            fPlayed.push(samples, run);
            done += run;
        }
        return;
    }
    // The first packet with frames after the loopback stopped first queues the cushion's silence:
    // 1 frame of zeros per looped channel, limited by the FIFO's room.
    if (looped != 0 && frames != 0 && !fLoopbackPlaying) {
        const size_t room = kLoopbackLimit - std::min(kLoopbackLimit, fLoopbackFifo.size());
        fLoopbackFifo.insert(fLoopbackFifo.end(), std::min<size_t>(kLoopbackCushionFrames * looped, room), 0);
        fLoopbackPlaying = true;
    }
    size_t count = 0;
    for (size_t frame = 0; frame < frames; ++frame) {
        // The buffer is flushed before a frame would overflow it, so frames are never split across
        // pushes.
        if (count + stream.channels > std::size(samples)) {
            fPlayed.push(samples, count);
            count = 0;
        }
        for (uint32_t channel = 0; channel < stream.channels; ++channel) {
            const int32_t value = decodeSample(at, stream.subslot);
            samples[count++] = value;
            // Only the first looped channels enter the FIFO. While samples are still owed from the
            // record gap, each looped sample pays one off instead of entering, and once the FIFO
            // is full further samples are dropped.
            if (channel < looped && fLoopbackMissed != 0) {
                --fLoopbackMissed;
            } else if (channel < looped && fLoopbackFifo.size() < kLoopbackLimit) {
                fLoopbackFifo.push_back(value);
            }
            at += stream.subslot;
        }
    }
    fPlayed.push(samples, count);
}

// Callers hold fLock.
void KorvanDevice::stopLoopback()
{
    fLoopbackFifo.clear();
    fLoopbackPlaying = false;
}

uint32_t KorvanDevice::loopbackWidth() const
{
    // Alternate 0 has zero channels, so either stream at rest makes the width 0. With playback at
    // 8 channels and record at 2, 2 channels are looped.
    const uint32_t record = fStreams[kRecordInterface][fAlternates[kRecordInterface]].channels;
    const uint32_t playback = fStreams[kPlaybackInterface][fAlternates[kPlaybackInterface]].channels;
    return std::min<uint32_t>({record, playback, 32});
}

std::vector<uint64_t> KorvanDevice::mirrorMismatches() const
{
    std::lock_guard lock(fLock);
    // Keyed by microframe; a repeated microframe keeps its last entry.
    std::unordered_map<uint64_t, uint32_t> recorded;
    for (const auto& [microframe, frames] : fRecordFrames.items()) {
        recorded[microframe] = frames;
    }
    std::vector<uint64_t> mismatches;
    for (const PlaybackRecord& record : fPlaybackBytes.items()) {
        if (record.microframe < kPlaybackDelayMicroframes) {
            continue;
        }
        auto found = recorded.find(record.microframe - kPlaybackDelayMicroframes);
        // Each packet is judged by its own bytes-per-frame. With 6 record frames at microframe
        // 1000 and 8 bytes per frame, the packet at 3400 must hold 48 bytes. Microframes with no
        // record entry are not checked.
        if (found != recorded.end() && record.bytes != found->second * record.bytesPerFrame) {
            mismatches.push_back(record.microframe);
        }
    }
    return mismatches;
}

} // namespace KorvanInterface
