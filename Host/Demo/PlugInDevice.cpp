/*
 * Drives an audio server plug-in through an AudioServerHost. The functions wait for a device to
 * appear by UID or to vanish, read its properties, set its nominal rate and output volumes, and
 * start a client's IO with retries. Reads go through the host's getters. Writes call the driver's
 * SetPropertyData directly and, where a confirmation is needed, wait for the host to report the
 * property change. WaitFor polls a predicate every 5 ms up to a deadline.
 */
#include "PlugInDevice.h"

#include <DarwinTesting/Eventually.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>
#include <vector>

namespace Demo {

namespace {

// The sleep between WaitFor's checks.
constexpr auto kPoll = std::chrono::milliseconds(5);

AudioObjectPropertyAddress Address(AudioObjectPropertySelector selector,
                                   AudioObjectPropertyScope scope = kAudioObjectPropertyScopeGlobal)
{
    return {selector, scope, kAudioObjectPropertyElementMain};
}

// The predicate is checked before the deadline, so it runs at least once even when `seconds` is 0,
// and it returns at once when already true.
template <typename Predicate>
bool WaitFor(double seconds, Predicate predicate)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!predicate()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(kPoll);
    }
    return true;
}

// Sums channels over the scope's streams: two stereo streams give 4. A stream whose format cannot
// be read adds nothing.
uint32_t StreamChannels(const AudioServerHost& host, AudioObjectID device, AudioObjectPropertyScope scope)
{
    std::vector<AudioObjectID> streams;
    host.GetIDs(device, Address(kAudioDevicePropertyStreams, scope), streams);
    uint32_t channels = 0;
    for (const AudioObjectID stream : streams) {
        AudioStreamBasicDescription format = {};
        UInt32 size = 0;
        if (host.GetPropertyData(stream, Address(kAudioStreamPropertyVirtualFormat), sizeof(format), size,
                                 &format) == kAudioHardwareNoError) {
            channels += format.mChannelsPerFrame;
        }
    }
    return channels;
}

// The rate starts at 0 and the read's status is not checked.
double NominalRate(const AudioServerHost& host, AudioObjectID device)
{
    Float64 rate = 0;
    UInt32 size = 0;
    host.GetPropertyData(device, Address(kAudioDevicePropertyNominalSampleRate), sizeof(rate), size, &rate);
    return rate;
}

} // namespace

std::optional<AudioObjectID> WaitForDevice(const AudioServerHost& host, const std::string& uid,
                                           double seconds)
{
    // The device is captured inside the predicate; WaitFor's own result is dropped because `found`
    // already tells it.
    std::optional<AudioObjectID> found;
    WaitFor(seconds, [&] {
        for (const AudioObjectID device : host.DeviceList()) {
            std::string text;
            if (host.GetString(device, Address(kAudioDevicePropertyDeviceUID), text) !=
                kAudioHardwareNoError) {
                continue;
            }
            // The plug-in prefixes the serial with the driver's class: "<class>:<serial>".
            if (text == uid || text.ends_with(":" + uid)) {
                found = device;
                return true;
            }
        }
        return false;
    });
    return found;
}

bool WaitForDeviceGone(const AudioServerHost& host, AudioObjectID device)
{
    // The host's wait ends once the device no longer appears in the device list.
    return host.WaitForDeviceList([device](const std::vector<AudioObjectID>& devices) {
        return std::find(devices.begin(), devices.end(), device) == devices.end();
    });
}

DeviceFacts ReadDeviceFacts(const AudioServerHost& host, AudioObjectID device)
{
    // Each read's status is ignored, so a field that cannot be read keeps its initial value.
    DeviceFacts facts;
    facts.id = device;
    host.GetString(device, Address(kAudioDevicePropertyDeviceUID), facts.uid);
    host.GetString(device, Address(kAudioObjectPropertyName), facts.name);
    facts.rate = NominalRate(host, device);
    facts.inputChannels = StreamChannels(host, device, kAudioObjectPropertyScopeInput);
    facts.outputChannels = StreamChannels(host, device, kAudioObjectPropertyScopeOutput);
    host.GetUInt32(device, Address(kAudioDevicePropertySafetyOffset, kAudioObjectPropertyScopeInput),
                   facts.inputSafetyOffset);
    host.GetUInt32(device, Address(kAudioDevicePropertySafetyOffset, kAudioObjectPropertyScopeOutput),
                   facts.outputSafetyOffset);
    host.GetUInt32(device, Address(kAudioDevicePropertyLatency, kAudioObjectPropertyScopeInput),
                   facts.inputLatency);
    host.GetUInt32(device, Address(kAudioDevicePropertyLatency, kAudioObjectPropertyScopeOutput),
                   facts.outputLatency);
    host.GetUInt32(device, Address(kAudioDevicePropertyZeroTimeStampPeriod), facts.zeroTimeStampPeriod);
    return facts;
}

bool SetNominalRate(AudioServerHost& host, AudioObjectID device, double rate)
{
    // Exact comparison: a device already at this rate needs no change and returns true.
    if (NominalRate(host, device) == rate) {
        return true;
    }
    const AudioObjectPropertyAddress address = Address(kAudioDevicePropertyNominalSampleRate);
    const Float64 value = rate;
    AudioServerPlugInDriverRef driver = host.Driver();
    // The change count is taken before the write, so a notification arriving right after it is not
    // missed.
    size_t seen = host.PropertiesChangeCount();
    if ((**driver).SetPropertyData(driver, device, 0, &address, 0, nullptr, sizeof(value), &value) !=
        kAudioHardwareNoError) {
        return false;
    }
    // The plug-in tells of the rate after each configuration change it performs: the one asked for
    // here, or one under way before it, whose word comes first and leaves the rate to the next.
    while (host.WaitForPropertyChange(device, kAudioDevicePropertyNominalSampleRate, seen)) {
        if (NominalRate(host, device) == rate) {
            return true;
        }
    }
    return false;
}

void SetOutputVolumesToFullScale(AudioServerHost& host, AudioObjectID device)
{
    // Only owned output objects whose class reads as a volume control are set to scalar 1.0.
    // Objects whose class read fails are skipped, and write statuses are ignored.
    std::vector<AudioObjectID> owned;
    host.GetIDs(device, Address(kAudioObjectPropertyOwnedObjects, kAudioObjectPropertyScopeOutput), owned);
    AudioServerPlugInDriverRef driver = host.Driver();
    for (const AudioObjectID object : owned) {
        UInt32 objectClass = 0;
        if (host.GetUInt32(object, Address(kAudioObjectPropertyClass), objectClass) !=
                kAudioHardwareNoError ||
            objectClass != kAudioVolumeControlClassID) {
            continue;
        }
        const AudioObjectPropertyAddress address = Address(kAudioLevelControlPropertyScalarValue);
        const Float32 fullScale = 1.0f;
        (**driver).SetPropertyData(driver, object, 0, &address, 0, nullptr, sizeof(fullScale), &fullScale);
    }
}

ClientStart StartClientIO(AudioServerHost& host, AudioObjectID device, UInt32 client, UInt32 bufferFrames,
                          const IOCallback& callback, const IOCycleObserver& observer,
                          const IOStartObserver& startObserver, const std::function<void()>& refused)
{
    ClientStart start;
    bool tried = false;
    (void)DarwinTesting::startedWithin([&] {
        // The first attempt is not counted. Every later attempt counts as a refusal of the one
        // before and calls `refused` if it is set.
        if (std::exchange(tried, true)) {
            ++start.refused;
            if (refused) {
                refused();
            }
        }
        // `status` keeps the result of the last attempt; startedWithin's own result is discarded,
        // and callers check this status instead.
        start.status = host.StartIO(device, client, bufferFrames, callback, observer, startObserver);
        return start.status == kAudioHardwareNoError;
    });
    return start;
}

} // namespace Demo
