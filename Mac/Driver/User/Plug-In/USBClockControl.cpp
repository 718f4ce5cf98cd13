/*
 * Reads and sets the device's sampling rate through USB Audio Class control requests sent over a
 * KorvanServiceClient. The current clock source is found by walking the configuration descriptors
 * to the first clock selector, asking the device which pin is selected, and looking up the entity
 * on that pin, which must be a clock source. The source's controls byte says whether its frequency
 * may be read or programmed, and the rate goes both ways as four little-endian bytes. Reads are
 * tried up to three times before the fallback rate is given.
 */
#include "USBClockControl.h"

#include "HostTime.h"
#include "KorvanServiceClient.h"
#include "Log.h"
#include "USBDescriptorWalk.h"

#include <mach/mach_time.h>

#include <algorithm>
#include <cstring>

namespace {

using namespace USBDescriptorWalk;

constexpr uint8_t kClockSourceSubtype = 0x0A;
constexpr uint8_t kClockSelectorSubtype = 0x0B;
constexpr uint8_t kClockSelectorControl = 0x01;
constexpr uint8_t kSamplingFrequencyControl = 0x01;
constexpr uint8_t kFrequencyReadable = 0x01;
constexpr uint8_t kFrequencyProgrammable = 0x03;
constexpr int kRateReadTries = 3;
constexpr uint64_t kRateRetryNanoseconds = 10000000;

const uint32_t kSupportedRates[] = {44100, 48000, 88200, 96000, 176400, 192000};

const uint8_t* ClockSourceOf(KorvanServiceClient& client, const KorvanDeviceIO::USBDescriptors& descriptors)
{
    return GetCurrentClockSourceDesc(client, descriptors.fData, End(descriptors));
}

bool HasFrequencyControls(const uint8_t* clockSource, uint8_t controls)
{
    // Byte 5 is the source's controls byte, so the descriptor must be at least 6 bytes long; every
    // bit of `controls` must be set, so 0x03 asks for both bits where 0x01 asks only for the
    // lower.
    return clockSource != nullptr && clockSource[0] > 5 && (clockSource[5] & controls) == controls;
}

bool ReadRate(KorvanServiceClient& client, const uint8_t* clockSource, uint32_t& rate)
{
    uint8_t bytes[4] = {};
    if (SendAudioClassRequest(client, false, kSamplingFrequencyControl, clockSource[3], bytes,
                              sizeof(bytes)) != int(sizeof(bytes))) {
        return false;
    }
    // Little-endian: bytes 0x44, 0xAC, 0x00, 0x00 give 0xAC44, which is 44100.
    rate = uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
    // `rate` is written even when the value is not in kSupportedRates, but the read then counts as
    // failed.
    return IsSupportedSampleRate(rate);
}

} // namespace

bool IsSupportedSampleRate(double rate)
{
    // The table's entries are compared as doubles, so only an exact match counts: 48000.0 is
    // found, 48000.5 is not.
    return std::find(std::begin(kSupportedRates), std::end(kSupportedRates), rate) !=
           std::end(kSupportedRates);
}

int SendAudioClassRequest(KorvanServiceClient& client, bool set, uint8_t controlSelector, uint8_t entity,
                          void* data, uint8_t length)
{
    // The clamp keeps both the copy into request.fData and the returned length within
    // kControlDataBytes.
    length = std::min<uint8_t>(length, KorvanDeviceIO::kControlDataBytes);
    KorvanDeviceIO::USBUACControlRequest request{};
    request.fSet = set ? 1 : 0;
    request.fControlSelector = controlSelector;
    request.fEntityID = entity;
    request.fLength = length;
    if (set) {
        std::memcpy(request.fData, data, length);
    }
    KorvanDeviceIO::USBControlResponse response{};
    TIDE_LOG(Log::Info, "SendAudioClassRequest %s %02x, %02x %d bytes\n", set ? "set" : "get",
             unsigned(controlSelector), unsigned(entity), int(length));
    if (!client.SendUACControlRequest(&request, &response)) {
        TIDE_LOG(Log::Info, "SendAudioClassRequest failed");
        return 0;
    }
    // A set reports 0 even when it succeeds, and a get whose reply claims more bytes than were
    // asked for gives 0 and copies nothing, so `data` never receives more than `length` bytes.
    if (set || response.fLength > length) {
        return 0;
    }
    std::memcpy(data, response.fData, response.fLength);
    return response.fLength;
}

const uint8_t* GetCurrentClockSourceDesc(KorvanServiceClient& client, const uint8_t* begin,
                                         const uint8_t* end)
{
    // At least 5 bytes, so that the selector's id (byte 3) and pin count (byte 4) can be read.
    const uint8_t* selector = Find(begin, end, [](const uint8_t* descriptor) {
        return descriptor[1] == kClassSpecificInterfaceType && descriptor[0] >= 5 &&
               descriptor[2] == kClockSelectorSubtype;
    });
    if (selector == nullptr) {
        return nullptr;
    }
    uint8_t pin = 0;
    const int received = SendAudioClassRequest(client, false, kClockSelectorControl, selector[3], &pin, 1);
    TIDE_LOG(Log::Info, "Get current clock selector from %02x, length %d, clock %02x\n", selector[3],
             received, pin);
    // Pins count from 1; the source id of pin p is byte 4 + p, which must lie in the descriptor.
    if (received != 1 || pin == 0 || pin > selector[4] || 4u + pin >= selector[0]) {
        return nullptr;
    }
    // For example, pin 2 reads the source id from byte 6, which the check above allows only when
    // the descriptor is at least 7 bytes long.
    const uint8_t* source = FindEntity(begin, end, selector[4 + pin]);
    return source != nullptr && source[2] == kClockSourceSubtype ? source : nullptr;
}

bool CanSetSampleRate(KorvanServiceClient& client, const KorvanDeviceIO::USBDescriptors& descriptors)
{
    return HasFrequencyControls(ClockSourceOf(client, descriptors), kFrequencyProgrammable);
}

void SetDeviceSampleRate(KorvanServiceClient& client, const KorvanDeviceIO::USBDescriptors& descriptors,
                         uint32_t rate)
{
    const uint8_t* source = ClockSourceOf(client, descriptors);
    if (!IsSupportedSampleRate(rate) || !HasFrequencyControls(source, kFrequencyProgrammable)) {
        TIDE_LOG(Log::Info, "NOT SETTING SAMPLE RATE\n");
        return;
    }
    uint32_t current = 0;
    // Skips the set when the device already runs at the rate; a failed read still lets the set go
    // ahead.
    if (ReadRate(client, source, current) && current == rate) {
        return;
    }
    TIDE_LOG(Log::Info, "Sending sample rate %d, entityID %08x\n", int(rate), unsigned(source[3]));
    // Little-endian, so 48000 (0xBB80) goes as 0x80, 0xBB, 0x00, 0x00.
    uint8_t bytes[4] = {uint8_t(rate), uint8_t(rate >> 8), uint8_t(rate >> 16), uint8_t(rate >> 24)};
    SendAudioClassRequest(client, true, kSamplingFrequencyControl, source[3], bytes, sizeof(bytes));
}

uint32_t GetDeviceSampleRate(KorvanServiceClient& client, const KorvanDeviceIO::USBDescriptors& descriptors,
                             bool& valid)
{
    TIDE_LOG(Log::Info, "BEGIN READ DEVICE SAMPLE RATE\n");
    for (int attempt = 0; attempt < kRateReadTries; ++attempt) {
        // The clock source is looked up again on each attempt, selector request included; the 10
        // ms wait also follows the last failed attempt.
        const uint8_t* source = ClockSourceOf(client, descriptors);
        uint32_t rate = 0;
        if (HasFrequencyControls(source, kFrequencyReadable) && ReadRate(client, source, rate)) {
            TIDE_LOG(Log::Info, "READ DEVICE SAMPLE RATE SUCCESS\n");
            valid = true;
            return rate;
        }
        mach_wait_until(vork::HostTime::DeadlineAfter(kRateRetryNanoseconds));
    }
    TIDE_LOG(Log::Info, "READ DEVICE SAMPLE RATE FAILED\n");
    valid = false;
    return kFallbackSampleRate;
}
