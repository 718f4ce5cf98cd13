/*
 * Answers the audio server's property calls for the device, its input and output streams and its
 * per-channel mute and volume controls. Each public entry first maps the object id to a Kind
 * through KindOf, then checks HasProperty and dispatches to the device, stream or control
 * handlers, which write values through small helpers that check the caller's buffer. Failures are
 * thrown as CAException codes. Reads hold fStateMutex while they run. A rate set through the
 * device or a stream's physical format goes to SetSampleRate. Control writes update the
 * per-channel gains the IO cycle reads and tell the host.
 */
#include "SA_Device.h"

#include "CAException.h"
#include "Log.h"
#include "PropAddressString.h"
#include "SA_Host.h"
#include "VolumeCurve.h"

#include <CoreFoundation/CFString.h>
#include <libproc.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

namespace {

// The order here is the order in which rates and ranged formats are written out; kRateCount is 6.
constexpr Float64 kSupportedRates[] = {44100, 48000, 88200, 96000, 176400, 192000};
constexpr std::size_t kRateCount = sizeof(kSupportedRates) / sizeof(kSupportedRates[0]);
constexpr UInt32 kDeviceLatency = 8;
constexpr UInt32 kMicroframesPerSecond = 8000;
// At 8000 microframes a second, each is 125 µs; the input safety offset adds two of them in
// frames.
constexpr UInt32 kInputMarginMicroframes = 2;
// A string property is handed over as the CFStringRef itself, so its size is a pointer's.
constexpr UInt32 kStringBytes = sizeof(CFStringRef);
constexpr UInt32 kFormatBytes = sizeof(AudioStreamBasicDescription);
constexpr UInt32 kRangedFormatBytes = sizeof(AudioStreamRangedDescription);
// The bytes before the description array; a layout for n channels takes this plus n descriptions.
constexpr UInt32 kLayoutHeaderBytes = offsetof(AudioChannelLayout, mChannelDescriptions);
constexpr UInt32 kUnknownChannelLabel = 0xFFFFFFFF;
// Prefix of the device UID, which GetDeviceProperty joins with ":" and the service's UID.
constexpr const char* kModelUID = "com_vork_driver_tide_control_interface";

// Clients whose transport type must read as unknown.
const char* const kUnknownTransportClients[] = {
    "Marrowtrack", "Postwave",         "Marrowpad", "Tinyloop",  "Scorewise", "Beat Keeper",
    "mixPanelFX",  "Session Relay Go", "Specterra", "Stagehand", "Clipforge"};

// Global and every other scope give false.
bool IsInOrOut(AudioObjectPropertyScope scope)
{
    return scope == kAudioObjectPropertyScopeInput || scope == kAudioObjectPropertyScopeOutput;
}

// A larger buffer is accepted; only a smaller one throws.
void RequireSize(UInt32 inDataSize, UInt32 size)
{
    if (inDataSize < size) {
        throw CAException(kAudioHardwareBadPropertySizeError);
    }
}

// The size is checked before anything is copied, so a short buffer is never partly written;
// outDataSize is the exact size, not the buffer's.
void WriteValue(const void* value, UInt32 size, UInt32 inDataSize, UInt32& outDataSize, void* outData)
{
    RequireSize(inDataSize, size);
    std::memcpy(outData, value, size);
    outDataSize = size;
}

template <typename T>
void Write(const T& value, UInt32 inDataSize, UInt32& outDataSize, void* outData)
{
    WriteValue(&value, sizeof(T), inDataSize, outDataSize, outData);
}

// As many whole ids as fit.
void WriteIDs(const std::vector<AudioObjectID>& ids, UInt32 inDataSize, UInt32& outDataSize, void* outData)
{
    // Never throws: a short buffer gets as many whole ids as fit. For example, 10 bytes take 2 ids
    // and outDataSize becomes 8.
    const std::size_t count = std::min<std::size_t>(ids.size(), inDataSize / sizeof(AudioObjectID));
    std::memcpy(outData, ids.data(), count * sizeof(AudioObjectID));
    outDataSize = UInt32(count * sizeof(AudioObjectID));
}

void WriteString(const std::string& text, UInt32 inDataSize, UInt32& outDataSize, void* outData)
{
    // Checked before the CFString is created, so a short buffer creates no string.
    RequireSize(inDataSize, kStringBytes);
    const CFStringRef string =
        CFStringCreateWithCString(kCFAllocatorDefault, text.c_str(), kCFStringEncodingUTF8);
    Write(string, inDataSize, outDataSize, outData);
}

void WriteConstantString(CFStringRef string, UInt32 inDataSize, UInt32& outDataSize, void* outData)
{
    Write(string, inDataSize, outDataSize, outData);
}

template <typename T>
T ReadExactly(UInt32 inDataSize, const void* inData)
{
    // Unlike RequireSize, a larger buffer is rejected as well as a smaller one.
    if (inDataSize != sizeof(T)) {
        throw CAException(kAudioHardwareBadPropertySizeError);
    }
    T value;
    std::memcpy(&value, inData, sizeof(T));
    return value;
}

// Interleaved 32-bit native floats: one packet is one frame of 4 bytes per channel, so 10 channels
// give 40 bytes a frame.
AudioStreamBasicDescription StreamFormat(Float64 rate, UInt32 channels)
{
    AudioStreamBasicDescription format{};
    format.mSampleRate = rate;
    format.mFormatID = kAudioFormatLinearPCM;
    format.mFormatFlags = kAudioFormatFlagsNativeFloatPacked;
    format.mBytesPerPacket = 4 * channels;
    format.mFramesPerPacket = 1;
    format.mBytesPerFrame = 4 * channels;
    format.mChannelsPerFrame = channels;
    format.mBitsPerChannel = 32;
    return format;
}

// Everything but the sample rate must match; this lets a client change a stream's physical format
// only in its rate.
bool SameFormatApartFromRate(const AudioStreamBasicDescription& a, const AudioStreamBasicDescription& b)
{
    return a.mFormatID == b.mFormatID && a.mFormatFlags == b.mFormatFlags &&
           a.mBytesPerPacket == b.mBytesPerPacket && a.mFramesPerPacket == b.mFramesPerPacket &&
           a.mBytesPerFrame == b.mBytesPerFrame && a.mChannelsPerFrame == b.mChannelsPerFrame &&
           a.mBitsPerChannel == b.mBitsPerChannel;
}

// The client's executable path; empty when it cannot be read.
std::string ClientPath(pid_t clientPID)
{
    char path[PROC_PIDPATHINFO_MAXSIZE];
    // proc_pidpath gives the path's length, or 0 or less on failure; failure leaves the path
    // empty, so substring checks on it never match.
    return proc_pidpath(clientPID, path, sizeof(path)) > 0 ? std::string(path) : std::string();
}

// Global scope names only element 0; input and output scopes accept elements 0 through
// kMaxChannels.
bool IsNamesAddress(const AudioObjectPropertyAddress& address)
{
    if (address.mScope == kAudioObjectPropertyScopeGlobal) {
        return address.mElement == 0;
    }
    return IsInOrOut(address.mScope) && address.mElement <= SA_Device::kMaxChannels;
}

} // namespace

// The device and stream ids are checked first, then each channel slot in turn; all kMaxChannels
// slots are searched, not just the active channels, and the first match wins. An id matching none
// is logged and thrown as a bad object.
SA_Device::Kind SA_Device::KindOf(AudioObjectID objectID, const char* operation,
                                  const AudioObjectPropertyAddress& address) const
{
    if (objectID == fObjectID) {
        return Kind::Device;
    }
    if (objectID == fInputStreamID) {
        return Kind::InputStream;
    }
    if (objectID == fOutputStreamID) {
        return Kind::OutputStream;
    }
    for (UInt32 channel = 0; channel < kMaxChannels; ++channel) {
        if (fInputControlIDs[channel] == objectID) {
            return Kind::InputMute;
        }
        if (fOutputControls[channel].fVolumeID == objectID) {
            return Kind::OutputVolume;
        }
        if (fOutputControls[channel].fMuteID == objectID) {
            return Kind::OutputMute;
        }
    }
    TIDE_LOG(Log::Info, "%s - bad object ID for property %s\n", operation,
             PropAddressString(address).c_str());
    throw CAException(kAudioHardwareBadObjectError);
}

// A bad object id throws from KindOf before the property is checked; a known object without the
// property throws an unknown property error.
SA_Device::Kind SA_Device::KindOfProperty(AudioObjectID objectID, pid_t clientPID, const char* operation,
                                          const AudioObjectPropertyAddress& address)
{
    const Kind kind = KindOf(objectID, operation, address);
    if (!HasProperty(objectID, clientPID, address)) {
        throw CAException(kAudioHardwareUnknownPropertyError);
    }
    return kind;
}

bool SA_Device::HasProperty(AudioObjectID objectID, pid_t clientPID,
                            const AudioObjectPropertyAddress& address)
{
    switch (KindOf(objectID, "HasProperty", address)) {
    case Kind::Device:
        // Properties the device does not handle itself fall back to the base object's table.
        return HasDeviceProperty(address) || SA_Object::HasProperty(objectID, clientPID, address);
    case Kind::InputStream:
    case Kind::OutputStream:
        return HasStreamProperty(address);
    case Kind::InputMute:
    case Kind::OutputVolume:
    case Kind::OutputMute:
        return HasControlProperty(KindOf(objectID, "HasProperty", address), address);
    }
    return false;
}

bool SA_Device::IsPropertySettable(AudioObjectID objectID, pid_t clientPID,
                                   const AudioObjectPropertyAddress& address)
{
    const Kind kind = KindOfProperty(objectID, clientPID, "IsPropertySettable", address);
    const AudioObjectPropertySelector selector = address.mSelector;
    switch (kind) {
    case Kind::Device:
        // Only the nominal rate is settable on the device; other device properties report false
        // even where SetDeviceProperty handles them.
        return selector == kAudioDevicePropertyNominalSampleRate;
    case Kind::InputStream:
    case Kind::OutputStream:
        return selector == kAudioStreamPropertyPhysicalFormat || selector == kAudioStreamPropertyIsActive;
    case Kind::OutputVolume:
        return selector == kAudioLevelControlPropertyScalarValue ||
               selector == kAudioLevelControlPropertyDecibelValue;
    case Kind::OutputMute:
        return selector == kAudioBooleanControlPropertyValue;
    // Input mute is read-only for a client whose executable path contains the literal's text. A
    // path that cannot be read is empty, so that client can set the control.
    case Kind::InputMute:
        return selector == kAudioBooleanControlPropertyValue &&
               ClientPath(clientPID).find("zoom") == std::string::npos;
    }
    return false;
}

UInt32 SA_Device::GetPropertyDataSize(AudioObjectID objectID, pid_t clientPID,
                                      const AudioObjectPropertyAddress& address, UInt32 qualifierSize,
                                      const void* qualifier)
{
    const Kind kind = KindOfProperty(objectID, clientPID, "GetPropertyDataSize", address);
    // Held while sizes are computed from the channel counts, so a size agrees with the state the
    // following read sees when nothing changes between the two calls.
    CAMutex::Locker locker(fStateMutex);
    switch (kind) {
    case Kind::Device:
        if (HasDeviceProperty(address)) {
            return DevicePropertySize(address);
        }
        return SA_Object::GetPropertyDataSize(objectID, clientPID, address, qualifierSize, qualifier);
    case Kind::InputStream:
    case Kind::OutputStream:
        switch (address.mSelector) {
        case kAudioObjectPropertyName:
        case kAudioObjectPropertyElementName:
            return kStringBytes;
        case kAudioStreamPropertyPhysicalFormat:
        case kAudioStreamPropertyVirtualFormat:
            return kFormatBytes;
        case kAudioStreamPropertyAvailablePhysicalFormats:
        case kAudioStreamPropertyAvailableVirtualFormats:
            // Room for every supported rate: 6 ranged descriptions.
            return UInt32(kRateCount) * kRangedFormatBytes;
        default:
            // Every other stream property is a 4-byte value.
            return sizeof(UInt32);
        }
    default:
        return ControlPropertySize(kind, address);
    }
}

void SA_Device::GetPropertyData(AudioObjectID objectID, pid_t clientPID,
                                const AudioObjectPropertyAddress& address, UInt32 qualifierSize,
                                const void* qualifier, UInt32 inDataSize, UInt32& outDataSize, void* outData)
{
    TIDE_LOG(Log::Info, "GetPropertyDataSize %d %4.4s %4.4s inQualifierDataSize %d", int(objectID),
             FourCharacters(address.mSelector).c_str(), FourCharacters(address.mScope).c_str(),
             int(qualifierSize));
    const Kind kind = KindOfProperty(objectID, clientPID, "GetPropertyData", address);
    CAMutex::Locker locker(fStateMutex);
    switch (kind) {
    case Kind::Device:
        if (HasDeviceProperty(address)) {
            GetDeviceProperty(clientPID, address, inDataSize, outDataSize, outData);
        } else {
            SA_Object::GetPropertyData(objectID, clientPID, address, qualifierSize, qualifier, inDataSize,
                                       outDataSize, outData);
        }
        return;
    case Kind::InputStream:
    case Kind::OutputStream:
        GetStreamProperty(kind == Kind::InputStream, address, inDataSize, outDataSize, outData);
        return;
    default:
        // The channel index comes from GetCtrlIndex, which searches the control ids again.
        GetControlProperty(kind, GetCtrlIndex(objectID), address, inDataSize, outDataSize, outData);
        return;
    }
}

// Takes no lock itself: each setter locks fStateMutex only where it touches shared state, and the
// qualifier is ignored.
void SA_Device::SetPropertyData(AudioObjectID objectID, pid_t clientPID,
                                const AudioObjectPropertyAddress& address, UInt32, const void*,
                                UInt32 inDataSize, const void* inData)
{
    const Kind kind = KindOfProperty(objectID, clientPID, "SetPropertyData", address);
    switch (kind) {
    case Kind::Device:
        SetDeviceProperty(address, inDataSize, inData);
        return;
    case Kind::InputStream:
    case Kind::OutputStream:
        SetStreamProperty(kind == Kind::InputStream, address, inDataSize, inData);
        return;
    default:
        SetControlProperty(kind, objectID, GetCtrlIndex(objectID), address, inDataSize, inData);
        return;
    }
}

// Three groups: properties answered in any scope, those answered only in input or output scope,
// and channel names, whose element limits IsNamesAddress sets.
bool SA_Device::HasDeviceProperty(const AudioObjectPropertyAddress& address) const
{
    switch (address.mSelector) {
    case kAudioDevicePropertyRelatedDevices:
    case kAudioDevicePropertyClockDomain:
    case kAudioDevicePropertyClockAlgorithm:
    case kAudioObjectPropertyControlList:
    case kAudioDevicePropertyDeviceIsRunning:
    case kAudioDevicePropertyIsHidden:
    case kAudioDevicePropertyDeviceIsAlive:
    case kAudioObjectPropertyManufacturer:
    case kAudioObjectPropertyName:
    case kAudioDevicePropertyModelUID:
    case kAudioDevicePropertyAvailableNominalSampleRates:
    case kAudioDevicePropertyNominalSampleRate:
    case kAudioObjectPropertyOwnedObjects:
    case kAudioDevicePropertyZeroTimeStampPeriod:
    case kAudioDevicePropertyStreams:
    case kAudioDevicePropertyTransportType:
    case kAudioDevicePropertyDeviceUID:
        return true;
    case kAudioDevicePropertyPreferredChannelsForStereo:
    case kAudioDevicePropertyDeviceCanBeDefaultDevice:
    case kAudioDevicePropertyLatency:
    case kAudioDevicePropertySafetyOffset:
    case kAudioDevicePropertyDeviceCanBeDefaultSystemDevice:
    case kAudioDevicePropertyPreferredChannelLayout:
        return IsInOrOut(address.mScope);
    case kAudioObjectPropertyElementCategoryName:
    case kAudioObjectPropertyElementName:
    case kAudioObjectPropertyElementNumberName:
        return IsNamesAddress(address);
    default:
        return false;
    }
}

// Each size matches what GetDeviceProperty writes, and the input count includes the extra input
// channels.
UInt32 SA_Device::DevicePropertySize(const AudioObjectPropertyAddress& address) const
{
    const UInt32 in = InputStreamChannels();
    const UInt32 out = fOutNumCh;
    switch (address.mSelector) {
    case kAudioObjectPropertyControlList:
        // Each input channel has one mute id and each output channel has a volume and a mute id.
        // For example, 12 input and 8 output channels give 48 + 64 = 112 bytes, that is 28 ids.
        return 4 * in + 8 * out;
    case kAudioDevicePropertyPreferredChannelsForStereo:
        return 8;
    case kAudioObjectPropertyElementCategoryName:
    case kAudioObjectPropertyElementName:
    case kAudioObjectPropertyElementNumberName:
    case kAudioObjectPropertyManufacturer:
    case kAudioObjectPropertyName:
    case kAudioDevicePropertyModelUID:
    case kAudioDevicePropertyDeviceUID:
        return kStringBytes;
    case kAudioDevicePropertyAvailableNominalSampleRates:
        return UInt32(kRateCount * sizeof(AudioValueRange));
    case kAudioDevicePropertyNominalSampleRate:
        return sizeof(Float64);
    case kAudioObjectPropertyOwnedObjects:
        switch (address.mScope) {
        case kAudioObjectPropertyScopeGlobal:
            // Both stream ids come first, then the same control ids as the control list.
            return 8 + 4 * in + 8 * out;
        case kAudioObjectPropertyScopeInput:
            return 4 + 4 * in;
        case kAudioObjectPropertyScopeOutput:
            return 4 + 8 * out;
        default:
            return 0;
        }
    case kAudioDevicePropertyPreferredChannelLayout:
        // The scope decides the channel count: input scope counts the extra input channels, and
        // any other scope counts output channels.
        return kLayoutHeaderBytes + UInt32(sizeof(AudioChannelDescription)) *
                                        (address.mScope == kAudioObjectPropertyScopeInput ? in : out);
    case kAudioDevicePropertyStreams:
        switch (address.mScope) {
        case kAudioObjectPropertyScopeGlobal:
            return 8;
        case kAudioObjectPropertyScopeInput:
        case kAudioObjectPropertyScopeOutput:
            return 4;
        default:
            return 0;
        }
    default:
        return sizeof(UInt32);
    }
}

void SA_Device::GetDeviceProperty(pid_t clientPID, const AudioObjectPropertyAddress& address,
                                  UInt32 inDataSize, UInt32& outDataSize, void* outData)
{
    const UInt32 in = InputStreamChannels();
    const UInt32 out = fOutNumCh;
    switch (address.mSelector) {
    case kAudioDevicePropertyRelatedDevices:
        WriteUInt32(fObjectID, inDataSize, outDataSize, outData);
        return;
    case kAudioDevicePropertyClockDomain:
    case kAudioDevicePropertyIsHidden:
        WriteUInt32(0, inDataSize, outDataSize, outData);
        return;
    case kAudioDevicePropertyClockAlgorithm:
        TIDE_LOG(Log::Info, "Read kAudioDevicePropertyClockAlgorithm");
        WriteUInt32(kAudioDeviceClockAlgorithmSimpleIIR, inDataSize, outDataSize, outData);
        return;
    case kAudioObjectPropertyControlList: {
        // The first `in` slots, which include the extra input channels.
        std::vector<AudioObjectID> ids(fInputControlIDs, fInputControlIDs + in);
        for (UInt32 channel = 0; channel < out; ++channel) {
            ids.push_back(fOutputControls[channel].fVolumeID);
            ids.push_back(fOutputControls[channel].fMuteID);
        }
        WriteIDs(ids, inDataSize, outDataSize, outData);
        return;
    }
    case kAudioDevicePropertyPreferredChannelsForStereo: {
        // Channels 1 and 2 are always the stereo pair.
        const UInt32 pair[2] = {1, 2};
        Write(pair, inDataSize, outDataSize, outData);
        return;
    }
    case kAudioDevicePropertyDeviceCanBeDefaultDevice:
    case kAudioDevicePropertyDeviceCanBeDefaultSystemDevice:
    case kAudioDevicePropertyDeviceIsAlive:
        WriteUInt32(1, inDataSize, outDataSize, outData);
        return;
    case kAudioDevicePropertyDeviceIsRunning:
        TIDE_LOG(Log::Info, "Reading kAudioDevicePropertyDeviceIsRunning");
        // Reports not running until a client has started IO, whatever the engine says.
        WriteUInt32(fStartCount == 0 ? 0 : UInt32(IsAudioRunning()), inDataSize, outDataSize, outData);
        return;
    case kAudioObjectPropertyElementCategoryName:
    case kAudioObjectPropertyElementName:
    case kAudioObjectPropertyElementNumberName: {
        const bool input = address.mScope == kAudioObjectPropertyScopeInput;
        const bool output = address.mScope == kAudioObjectPropertyScopeOutput;
        const std::vector<std::string>* names = nullptr;
        switch (address.mSelector) {
        case kAudioObjectPropertyElementCategoryName:
            names = input ? &fChannelNames.fInCategory : &fChannelNames.fOutCategory;
            break;
        case kAudioObjectPropertyElementName:
            names = input ? &fChannelNames.fInFull : &fChannelNames.fOutFull;
            break;
        default:
            names = input ? &fChannelNames.fInNumber : &fChannelNames.fOutNumber;
            break;
        }
        const UInt32 element = address.mElement;
        // Input is bounded by fInNumCh without the extra channels. Elements past it, element 0,
        // and global scope get the model name for ElementName and an empty string for the category
        // and number names.
        const UInt32 channels = input ? UInt32(fInNumCh) : out;
        if ((input || output) && element >= 1 && element <= channels && element <= names->size()) {
            // Elements count from 1, so element 1 takes the first name.
            WriteString((*names)[element - 1], inDataSize, outDataSize, outData);
        } else if (address.mSelector == kAudioObjectPropertyElementName) {
            WriteString(fModelName, inDataSize, outDataSize, outData);
        } else {
            WriteString("", inDataSize, outDataSize, outData);
        }
        return;
    }
    case kAudioObjectPropertyManufacturer:
        WriteConstantString(CFSTR("VORK, Inc"), inDataSize, outDataSize, outData);
        return;
    case kAudioObjectPropertyName:
        WriteString(fModelName, inDataSize, outDataSize, outData);
        return;
    case kAudioDevicePropertyLatency:
        WriteUInt32(kDeviceLatency, inDataSize, outDataSize, outData);
        return;
    case kAudioDevicePropertyModelUID:
        WriteConstantString(CFSTR("com_vork_driver_tide_control_interface"), inDataSize, outDataSize,
                            outData);
        return;
    case kAudioDevicePropertyAvailableNominalSampleRates: {
        // Truncated to the whole ranges that fit; each range covers one exact rate.
        const std::size_t count = std::min<std::size_t>(kRateCount, inDataSize / sizeof(AudioValueRange));
        auto* ranges = static_cast<AudioValueRange*>(outData);
        for (std::size_t index = 0; index < count; ++index) {
            ranges[index] = {kSupportedRates[index], kSupportedRates[index]};
        }
        outDataSize = UInt32(count * sizeof(AudioValueRange));
        return;
    }
    case kAudioDevicePropertyNominalSampleRate:
        // The stored integer rate is reported as a Float64.
        Write(Float64(fSampleRate), inDataSize, outDataSize, outData);
        return;
    case kAudioObjectPropertyOwnedObjects: {
        std::vector<AudioObjectID> ids;
        const bool global = address.mScope == kAudioObjectPropertyScopeGlobal;
        // Global scope lists objects for both directions. The order is input stream, output
        // stream, input mute ids, then each output channel's volume and mute pair.
        const bool input = global || address.mScope == kAudioObjectPropertyScopeInput;
        const bool output = global || address.mScope == kAudioObjectPropertyScopeOutput;
        if (input) {
            ids.push_back(fInputStreamID);
        }
        if (output) {
            ids.push_back(fOutputStreamID);
        }
        if (input) {
            ids.insert(ids.end(), fInputControlIDs, fInputControlIDs + in);
        }
        for (UInt32 channel = 0; output && channel < out; ++channel) {
            ids.push_back(fOutputControls[channel].fVolumeID);
            ids.push_back(fOutputControls[channel].fMuteID);
        }
        WriteIDs(ids, inDataSize, outDataSize, outData);
        TIDE_LOG(Log::Info, "GETTING %d OWNED OBJECTS\n", int(outDataSize / sizeof(AudioObjectID)));
        return;
    }
    case kAudioDevicePropertyZeroTimeStampPeriod:
        TIDE_LOG(Log::Info, "zt ring buffer size %u", unsigned(fZeroTimeSamplePeriod));
        WriteUInt32(fZeroTimeSamplePeriod, inDataSize, outDataSize, outData);
        return;
    case kAudioDevicePropertySafetyOffset: {
        const UInt32 rate = fSampleRate;
        // A base offset for each rate bracket; input adds two microframes in frames. For example,
        // at 48000 Hz output gets 16 and input 16 + 48000*2/8000 = 28; at 44100 Hz input gets 16 +
        // 11 = 27 by integer division; at 192000 Hz it gets 64 + 48 = 112.
        const UInt32 base = rate <= 48000 ? 16 : (rate <= 96000 ? 32 : 64);
        // Input frames reach the buffer only once the bus has served the microframe that carries
        // them, a little after it ends: input keeps two microframes more from the newest frame.
        const UInt32 offset = address.mScope == kAudioObjectPropertyScopeInput
                                  ? base + rate * kInputMarginMicroframes / kMicroframesPerSecond
                                  : base;
        TIDE_LOG(Log::Info, "SAFETY OFFSET %u", unsigned(offset));
        WriteUInt32(offset, inDataSize, outDataSize, outData);
        return;
    }
    case kAudioDevicePropertyPreferredChannelLayout: {
        const UInt32 channels = address.mScope == kAudioObjectPropertyScopeInput ? in : out;
        const UInt32 size = kLayoutHeaderBytes + UInt32(sizeof(AudioChannelDescription)) * channels;
        RequireSize(inDataSize, size);
        // Zeroed first, so the layout tag, bitmap and each description's other fields are 0.
        std::memset(outData, 0, size);
        auto* layout = static_cast<AudioChannelLayout*>(outData);
        layout->mNumberChannelDescriptions = channels;
        for (UInt32 channel = 0; channel < channels; ++channel) {
            layout->mChannelDescriptions[channel].mChannelLabel = kUnknownChannelLabel;
        }
        outDataSize = size;
        return;
    }
    case kAudioDevicePropertyStreams: {
        std::vector<AudioObjectID> ids;
        if (address.mScope != kAudioObjectPropertyScopeOutput) {
            ids.push_back(fInputStreamID);
        }
        if (address.mScope != kAudioObjectPropertyScopeInput) {
            ids.push_back(fOutputStreamID);
        }
        // A scope that is neither global, input nor output passed both checks above, so both ids
        // are dropped and an empty list is written.
        if (!IsInOrOut(address.mScope) && address.mScope != kAudioObjectPropertyScopeGlobal) {
            ids.clear();
        }
        WriteIDs(ids, inDataSize, outDataSize, outData);
        return;
    }
    case kAudioDevicePropertyTransportType:
        WriteUInt32(TransportType(clientPID), inDataSize, outDataSize, outData);
        return;
    case kAudioDevicePropertyDeviceUID:
        // An empty service UID leaves the result ending in ":".
        WriteString(std::string(kModelUID) + ":" + fService.GetUID(), inDataSize, outDataSize, outData);
        return;
    default:
        throw CAException(kAudioHardwareUnknownPropertyError);
    }
}

void SA_Device::SetDeviceProperty(const AudioObjectPropertyAddress& address, UInt32 inDataSize,
                                  const void* inData)
{
    switch (address.mSelector) {
    case kAudioDevicePropertyNominalSampleRate:
        // Takes any Float64 of the exact size; SetSampleRate decides what to do with it.
        SetSampleRate(ReadExactly<Float64>(inDataSize, inData));
        return;
    case kAudioDevicePropertyPreferredChannelsForStereo: {
        // No value is read or stored; the host is only told that the global-scope property
        // changed.
        const AudioObjectPropertyAddress changed{kAudioDevicePropertyPreferredChannelsForStereo,
                                                 kAudioObjectPropertyScopeGlobal,
                                                 kAudioObjectPropertyElementMain};
        Host_PropertiesChanged(fObjectID, 1, &changed);
        return;
    }
    default:
        throw CAException(kAudioHardwareUnknownPropertyError);
    }
}

bool SA_Device::HasStreamProperty(const AudioObjectPropertyAddress& address) const
{
    switch (address.mSelector) {
    case kAudioObjectPropertyBaseClass:
    case kAudioObjectPropertyClass:
    case kAudioObjectPropertyOwner:
    case kAudioObjectPropertyElementName:
    case kAudioObjectPropertyName:
    case kAudioStreamPropertyLatency:
    case kAudioStreamPropertyPhysicalFormat:
    case kAudioStreamPropertyVirtualFormat:
    case kAudioStreamPropertyAvailablePhysicalFormats:
    case kAudioStreamPropertyAvailableVirtualFormats:
    case kAudioStreamPropertyIsActive:
    case kAudioStreamPropertyStartingChannel:
    case kAudioStreamPropertyDirection:
    case kAudioStreamPropertyTerminalType:
        return true;
    default:
        return false;
    }
}

void SA_Device::GetStreamProperty(bool input, const AudioObjectPropertyAddress& address, UInt32 inDataSize,
                                  UInt32& outDataSize, void* outData)
{
    // The input stream's channels include the extra input channels.
    const UInt32 channels = input ? InputStreamChannels() : UInt32(fOutNumCh);
    switch (address.mSelector) {
    case kAudioObjectPropertyBaseClass:
        WriteUInt32(kAudioObjectClassID, inDataSize, outDataSize, outData);
        return;
    case kAudioObjectPropertyClass:
        WriteUInt32(kAudioStreamClassID, inDataSize, outDataSize, outData);
        return;
    case kAudioObjectPropertyOwner:
        WriteUInt32(fObjectID, inDataSize, outDataSize, outData);
        return;
    case kAudioObjectPropertyElementName:
    case kAudioObjectPropertyName:
        WriteConstantString(input ? CFSTR("To Computer") : CFSTR("From Computer"), inDataSize, outDataSize,
                            outData);
        return;
    case kAudioStreamPropertyLatency:
    case kAudioStreamPropertyTerminalType:
        WriteUInt32(0, inDataSize, outDataSize, outData);
        return;
    case kAudioStreamPropertyPhysicalFormat:
    case kAudioStreamPropertyVirtualFormat:
        // The physical and virtual formats are the same: the stream's channels at the current
        // rate.
        Write(StreamFormat(fSampleRate, channels), inDataSize, outDataSize, outData);
        return;
    case kAudioStreamPropertyAvailablePhysicalFormats:
    case kAudioStreamPropertyAvailableVirtualFormats: {
        // As for nominal rates, truncated to whole entries that fit, one per supported rate.
        const std::size_t count = std::min<std::size_t>(kRateCount, inDataSize / kRangedFormatBytes);
        auto* formats = static_cast<AudioStreamRangedDescription*>(outData);
        for (std::size_t index = 0; index < count; ++index) {
            formats[index].mFormat = StreamFormat(kSupportedRates[index], channels);
            formats[index].mSampleRateRange = {kSupportedRates[index], kSupportedRates[index]};
        }
        outDataSize = UInt32(count * kRangedFormatBytes);
        return;
    }
    case kAudioStreamPropertyIsActive:
        // Only the flag the client set, as a 0 or 1 value.
        WriteUInt32(input ? fInputStreamActive : fOutputStreamActive, inDataSize, outDataSize, outData);
        return;
    case kAudioStreamPropertyStartingChannel:
        WriteUInt32(1, inDataSize, outDataSize, outData);
        return;
    case kAudioStreamPropertyDirection:
        // 1 marks the input stream, 0 the output stream.
        WriteUInt32(input ? 1 : 0, inDataSize, outDataSize, outData);
        return;
    default:
        throw CAException(kAudioHardwareUnknownPropertyError);
    }
}

void SA_Device::SetStreamProperty(bool input, const AudioObjectPropertyAddress& address, UInt32 inDataSize,
                                  const void* inData)
{
    switch (address.mSelector) {
    case kAudioStreamPropertyPhysicalFormat: {
        const auto format = ReadExactly<AudioStreamBasicDescription>(inDataSize, inData);
        const UInt32 channels = input ? InputStreamChannels() : UInt32(fOutNumCh);
        // A rate of 0 stands in for the comparison, which ignores the rate; the channel count and
        // sample layout must match this stream's.
        if (!SameFormatApartFromRate(format, StreamFormat(0, channels))) {
            throw CAException(kAudioDeviceUnsupportedFormatError);
        }
        // The requested rate takes the same path as a nominal rate change on the device.
        SetSampleRate(format.mSampleRate);
        return;
    }
    case kAudioStreamPropertyIsActive: {
        const bool active = ReadExactly<UInt32>(inDataSize, inData) != 0;
        bool changed = false;
        {
            CAMutex::Locker locker(fStateMutex);
            bool& stored = input ? fInputStreamActive : fOutputStreamActive;
            // The host is notified only on a real change, and only after the lock is released.
            changed = stored != active;
            stored = active;
        }
        if (changed) {
            Host_PropertiesChanged(input ? fInputStreamID : fOutputStreamID, 1, &address);
        }
        return;
    }
    default:
        throw CAException(kAudioHardwareUnknownPropertyError);
    }
}

bool SA_Device::HasControlProperty(Kind kind, const AudioObjectPropertyAddress& address) const
{
    switch (address.mSelector) {
    case kAudioObjectPropertyBaseClass:
    case kAudioObjectPropertyClass:
    case kAudioObjectPropertyOwner:
    case kAudioControlPropertyElement:
    case kAudioControlPropertyScope:
        return true;
    case kAudioLevelControlPropertyScalarValue:
    case kAudioLevelControlPropertyDecibelValue:
    case kAudioLevelControlPropertyDecibelRange:
    case kAudioLevelControlPropertyConvertScalarToDecibels:
    case kAudioLevelControlPropertyConvertDecibelsToScalar:
        // Level properties belong only to the volume control; the boolean value belongs to both
        // mute kinds.
        return kind == Kind::OutputVolume;
    case kAudioBooleanControlPropertyValue:
        return kind != Kind::OutputVolume;
    default:
        return false;
    }
}

UInt32 SA_Device::ControlPropertySize(Kind, const AudioObjectPropertyAddress& address) const
{
    // The decibel range is two Float64 values; every other control property, including the Float32
    // level and conversion values, takes 4 bytes.
    return address.mSelector == kAudioLevelControlPropertyDecibelRange ? UInt32(sizeof(AudioValueRange))
                                                                       : UInt32(sizeof(UInt32));
}

void SA_Device::GetControlProperty(Kind kind, UInt32 channel, const AudioObjectPropertyAddress& address,
                                   UInt32 inDataSize, UInt32& outDataSize, void* outData)
{
    const bool volume = kind == Kind::OutputVolume;
    switch (address.mSelector) {
    case kAudioObjectPropertyBaseClass:
        WriteUInt32(volume ? kAudioLevelControlClassID : kAudioBooleanControlClassID, inDataSize, outDataSize,
                    outData);
        return;
    case kAudioObjectPropertyClass:
        WriteUInt32(volume ? kAudioVolumeControlClassID : kAudioMuteControlClassID, inDataSize, outDataSize,
                    outData);
        return;
    case kAudioObjectPropertyOwner:
        WriteUInt32(fObjectID, inDataSize, outDataSize, outData);
        return;
    case kAudioControlPropertyElement:
        WriteUInt32(channel + 1, inDataSize, outDataSize, outData);
        return;
    case kAudioControlPropertyScope:
        WriteUInt32(kind == Kind::InputMute ? kAudioObjectPropertyScopeInput
                                            : kAudioObjectPropertyScopeOutput,
                    inDataSize, outDataSize, outData);
        return;
    case kAudioLevelControlPropertyScalarValue:
        Write(fOutputControls[channel].fScalar, inDataSize, outDataSize, outData);
        return;
    case kAudioLevelControlPropertyDecibelValue:
        Write(ScalarToDecibels(fOutputControls[channel].fScalar), inDataSize, outDataSize, outData);
        return;
    case kAudioLevelControlPropertyDecibelRange: {
        // The range spans the curve's decibels from scalar 0 to scalar 1.
        const AudioValueRange range{ScalarToDecibels(0.0f), ScalarToDecibels(1.0f)};
        Write(range, inDataSize, outDataSize, outData);
        return;
    }
    case kAudioLevelControlPropertyConvertScalarToDecibels: {
        RequireSize(inDataSize, sizeof(Float32));
        Float32 value;
        // The conversion properties are in-out: the value to convert is read from outData, and the
        // result overwrites it.
        std::memcpy(&value, outData, sizeof(value));
        Write(ScalarToDecibels(value), inDataSize, outDataSize, outData);
        return;
    }
    case kAudioLevelControlPropertyConvertDecibelsToScalar: {
        RequireSize(inDataSize, sizeof(Float32));
        Float32 value;
        std::memcpy(&value, outData, sizeof(value));
        Write(Float32(DecibelsToScalar(value)), inDataSize, outDataSize, outData);
        return;
    }
    case kAudioBooleanControlPropertyValue: {
        const bool on = kind == Kind::OutputMute ? fOutputControls[channel].fMuted
                                                 : (fInputMuteMask.load() & (1u << channel)) != 0;
        WriteUInt32(on ? 1 : 0, inDataSize, outDataSize, outData);
        return;
    }
    default:
        throw CAException(kAudioHardwareUnknownPropertyError);
    }
}

void SA_Device::SetControlProperty(Kind kind, AudioObjectID objectID, UInt32 channel,
                                   const AudioObjectPropertyAddress& address, UInt32 inDataSize,
                                   const void* inData)
{
    const AudioObjectPropertySelector selector = address.mSelector;
    const bool level = selector == kAudioLevelControlPropertyScalarValue ||
                       selector == kAudioLevelControlPropertyDecibelValue;
    // A volume control accepts only its scalar or decibel value, and a mute control only its
    // boolean value; any other settable-looking selector is rejected.
    if (kind == Kind::OutputVolume ? !level : selector != kAudioBooleanControlPropertyValue) {
        throw CAException(kAudioHardwareUnknownPropertyError);
    }
    {
        CAMutex::Locker locker(fStateMutex);
        if (selector == kAudioLevelControlPropertyScalarValue) {
            SetVolumeScalar(channel, ReadExactly<Float32>(inDataSize, inData));
        } else if (selector == kAudioLevelControlPropertyDecibelValue) {
            // A level above 0 dB, +infinity included, is full scale.
            SetVolumeScalar(
                channel, Float32(std::min(1.0, DecibelsToScalar(ReadExactly<Float32>(inDataSize, inData)))));
        } else if (kind == Kind::OutputMute) {
            // Muting keeps fGain, so unmuting restores the previous level without recomputing it.
            fOutputControls[channel].fMuted = ReadExactly<UInt32>(inDataSize, inData) != 0;
            UpdateOutputGain(channel);
        } else {
            const UInt32 value = ReadExactly<UInt32>(inDataSize, inData);
            const UInt32 bit = 1u << channel;
            if (value != 0) {
                // Atomic read-modify-writes keep the other channels' bits intact for readers that
                // take no lock.
                fInputMuteMask |= bit;
            } else {
                fInputMuteMask &= ~bit;
            }
            TIDE_LOG(Log::Info, "L %d Set MUTE %d", int(channel), int(value));
        }
    }
    // Sent after the lock is released, on every successful set, even when the value did not
    // change.
    Host_PropertiesChanged(objectID, 1, &address);
}

void SA_Device::SetVolumeScalar(UInt32 channel, Float32 scalar)
{
    OutCtrlInfo& control = fOutputControls[channel];
    control.fScalar = ClampScalar(scalar);
    // The gain is computed here rather than in the IO cycle: the curve's linear gain times the
    // full-scale factor.
    control.fGain = LinearGain(control.fScalar) * kFullGainScaleFactor;
    UpdateOutputGain(channel);
}

void SA_Device::UpdateOutputGain(UInt32 channel)
{
    const OutCtrlInfo& control = fOutputControls[channel];
    // A relaxed store is enough because the IO cycle reads each channel's gain alone (see the
    // field's comment).
    fOutputGains[channel].store(control.fMuted ? 0.0f : control.fGain, std::memory_order_relaxed);
}

UInt32 SA_Device::TransportType(pid_t clientPID) const
{
    // A client whose executable path contains any listed name anywhere sees an unknown transport;
    // every other client sees USB or Thunderbolt according to the service's bus type.
    const std::string path = ClientPath(clientPID);
    for (const char* client : kUnknownTransportClients) {
        if (path.find(client) != std::string::npos) {
            return kAudioDeviceTransportTypeUnknown;
        }
    }
    return fService.GetBusType() == KorvanService::kBusTypeUSB ? UInt32(kAudioDeviceTransportTypeUSB)
                                                               : UInt32(kAudioDeviceTransportTypeThunderbolt);
}
