// The device's identity, its standard requests and its logs.

#include <KorvanInterface/KorvanDevice.h>

#include <algorithm>

using SimUSB::ControlAnswer;
using SimUSB::SetupPacket;

namespace KorvanInterface {

// fDescriptors is declared after fOptions, so it is built from options before readStreams runs.
// The hook is moved in and is fixed for the device's life.
KorvanDevice::KorvanDevice(const DescriptorOptions& options, RequestHook hook)
    : fOptions(options), fDescriptors(buildDescriptors(options)), fRequestHook(std::move(hook))
{
    // Needs fDescriptors.configuration already built. Alternate 0 and any alternate the
    // descriptors do not describe keep zero channels, subslot and packet size.
    readStreams();
}

// Channels, subslot and packet size of every streaming alternate, as the descriptors give them.
void KorvanDevice::readStreams()
{
    const std::vector<uint8_t>& bytes = fDescriptors.configuration;
    Stream* current = nullptr;
    // Walks the configuration descriptor by each descriptor's first byte (its length). A length
    // under 2 or one running past the end stops the walk, so malformed bytes can neither loop
    // forever nor read out of range.
    for (size_t at = 0; at + 2 <= bytes.size();) {
        const uint8_t length = bytes[at];
        if (length < 2 || at + length > bytes.size()) {
            break;
        }
        const uint8_t type = bytes[at + 1];
        const uint8_t* d = &bytes[at];
        if (type == SimUSB::DescriptorType::kInterface && length >= 9) {
            // An interface descriptor chooses which Stream the class and endpoint descriptors
            // after it fill. Any other interface, or an alternate outside 1 to 3, clears the
            // choice so its descriptors are not credited to a streaming alternate.
            const bool streaming =
                (d[2] == kPlaybackInterface || d[2] == kRecordInterface) && d[3] >= 1 && d[3] <= 3;
            current = streaming ? &fStreams[d[2]][d[3]] : nullptr;
        } else if (current != nullptr && type == SimUSB::DescriptorType::kClassInterface && length >= 11 &&
                   d[2] == 0x01) {
            // A class-specific interface descriptor of subtype 0x01 carries the channel count at
            // offset 10; subtype 0x02 carries the subslot size at offset 4.
            current->channels = d[10];
        } else if (current != nullptr && type == SimUSB::DescriptorType::kClassInterface && length >= 6 &&
                   d[2] == 0x02) {
            current->subslot = d[4];
        } else if (current != nullptr && type == SimUSB::DescriptorType::kEndpoint && length >= 7 &&
                   (d[3] & 3) == 1 && (d[3] & 0x30) != 0x10) {
            current->maxPacket = SimUSB::bytesPerMicroframe(uint16_t(d[4] | d[5] << 8));
        }
        at += length;
    }
}

std::vector<uint8_t> KorvanDevice::deviceDescriptor()
{
    return fDescriptors.device;
}

std::vector<uint8_t> KorvanDevice::configurationDescriptor(uint8_t index)
{
    // Only configuration index 0 exists; any other index gets an empty vector.
    return index == 0 ? fDescriptors.configuration : std::vector<uint8_t>{};
}

std::optional<std::vector<uint8_t>> KorvanDevice::stringDescriptor(uint8_t index, uint16_t language)
{
    return fDescriptors.string(index, language);
}

ControlAnswer KorvanDevice::control(const SetupPacket& setup, std::span<const uint8_t> data)
{
    std::lock_guard lock(fLock);
    ControlAnswer result = answer(setup, data);
    // Every request is logged with the answer actually given, including stalls, hangs, cut answers
    // and the hook's answers. The log keeps the last 1024.
    fControlLog.push({setup, std::vector<uint8_t>(data.begin(), data.end()), result.kind, result.data});
    return result;
}

ControlAnswer KorvanDevice::answer(const SetupPacket& setup, std::span<const uint8_t> data)
{
    // Rules are tried in the order misbehave added them, and the first match with times left wins.
    // A rule whose count reached 0 is skipped, so a later matching rule can take over.
    for (Rule& rule : fRules) {
        const RequestMatch& m = rule.match;
        if (rule.times == 0 || m.bmRequestType != setup.bmRequestType || m.bRequest != setup.bRequest ||
            (m.wValue && *m.wValue != setup.wValue) || (m.wIndex && *m.wIndex != setup.wIndex)) {
            continue;
        }
        // A count of -1 never reaches 0, so that rule applies forever.
        if (rule.times > 0) {
            --rule.times;
        }
        // A stalled or unanswered request changes nothing in the device.
        switch (rule.misbehaviour.kind) {
        case Misbehaviour::Kind::Stall:
            return ControlAnswer::stall();
        case Misbehaviour::Kind::Hang:
            return ControlAnswer::hang();
        case Misbehaviour::Kind::Late: {
            // The request takes effect now; only its answer's delivery carries the delay.
            ControlAnswer late = respond(setup, data);
            late.delay = rule.misbehaviour.delay;
            return late;
        }
        case Misbehaviour::Kind::Short: {
            ControlAnswer cut = respond(setup, data);
            // Only data answers are cut. An ack or a stall passes unchanged, and a length of 0
            // leaves a data answer with no bytes.
            if (cut.kind == ControlAnswer::Kind::Data) {
                cut.data.resize(std::min(cut.data.size(), rule.misbehaviour.length));
            }
            return cut;
        }
        }
    }
    return respond(setup, data);
}

ControlAnswer KorvanDevice::respond(const SetupPacket& setup, std::span<const uint8_t> data)
{
    // The hook answers first; an empty optional hands the request to the model.
    if (fRequestHook) {
        if (std::optional<ControlAnswer> hooked = fRequestHook(setup, data)) {
            return *hooked;
        }
    }
    // Request types 0, 1 and 2 are standard, class and vendor; the reserved type 3 stalls.
    switch (setup.type()) {
    case 0:
        return standardRequest(setup);
    case 1:
        return classRequest(setup, data);
    case 2:
        return vendorRequest(setup);
    default:
        return ControlAnswer::stall();
    }
}

// The acks here store nothing. The address, configuration and alternates change only through
// addressSet, configurationSet and interfaceSet.
ControlAnswer KorvanDevice::standardRequest(const SetupPacket& setup)
{
    using namespace SimUSB::Request;
    const uint8_t alternates = fOptions.alternates;
    switch (setup.bRequest) {
    case kGetDescriptor:
        return answerGetDescriptor(setup);
    case kSetAddress:
        // Host-to-device, device recipient, with addresses 0 to 127 only.
        return setup.bmRequestType == 0x00 && setup.wValue <= 127 ? ControlAnswer::ack()
                                                                  : ControlAnswer::stall();
    case kSetConfiguration:
        // Only configuration 0 (unconfigured) or 1 is accepted.
        return setup.bmRequestType == 0x00 && setup.wValue <= 1 ? ControlAnswer::ack()
                                                                : ControlAnswer::stall();
    case kGetConfiguration:
        return setup.bmRequestType == 0x80 ? ControlAnswer::withData({fConfiguration})
                                           : ControlAnswer::stall();
    case kSetInterface:
        // Needs the interface recipient and configuration 1.
        if (setup.bmRequestType != 0x01 || fConfiguration != 1) {
            return ControlAnswer::stall();
        }
        // The control interface has only alternate 0. Each streaming interface accepts 0 up to
        // fOptions.alternates; with 3, alternates 0 to 3 are acked and 4 stalls.
        if ((setup.wIndex == kControlInterface && setup.wValue == 0) ||
            ((setup.wIndex == kPlaybackInterface || setup.wIndex == kRecordInterface) &&
             setup.wValue <= alternates)) {
            return ControlAnswer::ack();
        }
        return ControlAnswer::stall();
    case kGetInterface:
        // The wIndex bound keeps the lookup inside the three entries of fAlternates.
        if (setup.bmRequestType != 0x81 || fConfiguration != 1 || setup.wIndex > kRecordInterface) {
            return ControlAnswer::stall();
        }
        return ControlAnswer::withData({fAlternates[setup.wIndex]});
    case kGetStatus:
        // Any device-to-host GET_STATUS gets two zero bytes, whatever the recipient.
        return (setup.bmRequestType & 0x80) != 0 ? ControlAnswer::withData({0, 0}) : ControlAnswer::stall();
    case kClearFeature:
        // Only ENDPOINT_HALT sent to an endpoint recipient is acked.
        return setup.bmRequestType == 0x02 && setup.wValue == SimUSB::kFeatureEndpointHalt
                   ? ControlAnswer::ack()
                   : ControlAnswer::stall();
    default:
        return ControlAnswer::stall();
    }
}

void KorvanDevice::addressSet(uint8_t address)
{
    std::lock_guard lock(fLock);
    fAddress = address;
}

void KorvanDevice::configurationSet(uint8_t value)
{
    std::lock_guard lock(fLock);
    // Any configuration change, 0 included, returns every interface to alternate 0, ends header
    // mode and empties the loopback.
    fConfiguration = value;
    fAlternates.fill(0);
    fPlaybackStart.reset();
    fHeaderMode = false;
    stopLoopback();
}

void KorvanDevice::interfaceSet(uint8_t interface, uint8_t alternate)
{
    std::lock_guard lock(fLock);
    // Interfaces past the record interface are ignored and not logged.
    if (interface > kRecordInterface) {
        return;
    }
    fAlternates[interface] = alternate;
    // Every call is logged, repeats of the current alternate included.
    fInterfaceLog.push({interface, alternate});
    if (interface == kPlaybackInterface) {
        // The next playback packet that carries bytes sets a new start.
        fPlaybackStart.reset();
    }
    // The record interface at rest ends header mode; the driver enables it again before each start.
    if (interface == kRecordInterface && alternate == 0) {
        fHeaderMode = false;
    }
    if (interface == kRecordInterface) {
        // Zero marks the record stream as not running, so the next record request starts a fresh
        // run with no missed looped samples owed.
        fNextRecordMicroframe = 0;
        fLoopbackMissed = 0;
    }
    // Changing any interface's alternate empties the loopback and makes it wait for its cushion
    // again.
    stopLoopback();
    checkFamily(interface);
}

// Alternate n is accepted only for the rate family numbered n - 1, so a rate in family 0 streams
// only at alternate 1. A mismatch, or a rate in no family, is logged, but the alternate is kept.
void KorvanDevice::checkFamily(uint8_t interface)
{
    const uint8_t alternate = fAlternates[interface];
    if (interface == kControlInterface || alternate == 0) {
        return;
    }
    Family family;
    if (!familyOfRate(fRate, &family) || int(family) != alternate - 1) {
        logError("interface " + std::to_string(interface) + " streams at alternate " +
                 std::to_string(alternate) + " while the rate is " + std::to_string(fRate));
    }
}

// Callers hold fLock. Only the last 256 errors are kept.
void KorvanDevice::logError(std::string text)
{
    fErrors.push(std::move(text));
}

void KorvanDevice::setHeaderVersion(uint8_t version)
{
    std::lock_guard lock(fLock);
    fHeaderVersion = version;
}

void KorvanDevice::setDriftPpm(int32_t ppm)
{
    std::lock_guard lock(fLock);
    fDriftPpm = ppm;
}

void KorvanDevice::setFrameCounter(uint32_t count)
{
    std::lock_guard lock(fLock);
    fFrameCounter = count;
}

void KorvanDevice::setLoopback(bool on)
{
    std::lock_guard lock(fLock);
    fLoopback = on;
    stopLoopback();
}

void KorvanDevice::forceSelectorPin(uint8_t pin)
{
    std::lock_guard lock(fLock);
    fPin = pin;
}

void KorvanDevice::misbehave(const RequestMatch& match, const Misbehaviour& misbehaviour, int times)
{
    std::lock_guard lock(fLock);
    // Rules are appended, so an earlier rule wins when both match.
    fRules.push_back({match, misbehaviour, times});
}

void KorvanDevice::injectRecordFault(const RecordFault& fault)
{
    std::lock_guard lock(fLock);
    fRecordFaults.push_back(fault);
}

uint32_t KorvanDevice::sampleRate() const
{
    std::lock_guard lock(fLock);
    return fRate;
}

uint8_t KorvanDevice::selectorPin() const
{
    std::lock_guard lock(fLock);
    return fPin;
}

bool KorvanDevice::headerMode() const
{
    std::lock_guard lock(fLock);
    return fHeaderMode;
}

uint8_t KorvanDevice::alternate(uint8_t interface) const
{
    std::lock_guard lock(fLock);
    // Interfaces past the record interface read as 0 rather than indexing past fAlternates.
    return interface <= kRecordInterface ? fAlternates[interface] : 0;
}

uint8_t KorvanDevice::address() const
{
    std::lock_guard lock(fLock);
    return fAddress;
}

uint8_t KorvanDevice::configuration() const
{
    std::lock_guard lock(fLock);
    return fConfiguration;
}

size_t KorvanDevice::statusOverflows() const
{
    std::lock_guard lock(fLock);
    return fStatusOverflows;
}

size_t KorvanDevice::flippedFrames() const
{
    std::lock_guard lock(fLock);
    return fFlipped;
}

std::vector<KorvanDevice::ControlRecord> KorvanDevice::controlLog() const
{
    std::lock_guard lock(fLock);
    return fControlLog.items();
}

std::vector<std::pair<uint8_t, uint8_t>> KorvanDevice::interfaceLog() const
{
    std::lock_guard lock(fLock);
    return fInterfaceLog.items();
}

std::vector<std::pair<uint64_t, uint32_t>> KorvanDevice::recordFrames() const
{
    // Read while the device streams: its memory is taken and touched before the lock, which the bus's
    // thread waits for.
    std::vector<std::pair<uint64_t, uint32_t>> frames(kLogMicroframes);
    // clear keeps the capacity, so copyInto can assign and insert without allocating while the
    // lock is held.
    frames.clear();
    std::lock_guard lock(fLock);
    fRecordFrames.copyInto(frames);
    return frames;
}

std::vector<std::pair<uint64_t, uint32_t>> KorvanDevice::playbackBytes() const
{
    std::lock_guard lock(fLock);
    std::vector<std::pair<uint64_t, uint32_t>> result;
    // The bytes-per-frame each packet was taken with is left out of this view.
    for (const PlaybackRecord& record : fPlaybackBytes.items()) {
        result.emplace_back(record.microframe, record.bytes);
    }
    return result;
}

std::optional<uint64_t> KorvanDevice::playbackStart() const
{
    std::lock_guard lock(fLock);
    return fPlaybackStart;
}

std::vector<int32_t> KorvanDevice::playedSamples() const
{
    // Read while the device streams, a piece at a time: the bus's thread waits for the lock, and a
    // copy of the whole log at once held it for milliseconds. The memory is taken and touched first.
    constexpr uint64_t kPiece = 16384;
    // Sized to the full ring so no allocation happens under the lock; it is trimmed at the end.
    std::vector<int32_t> played(fPlayed.fCapacity);
    uint64_t first = 0;
    uint64_t end = 0;
    {
        std::lock_guard lock(fLock);
        // Only the samples in [first, end) at this moment are returned; samples played later are
        // ignored.
        first = fPlayed.oldestKept();
        end = fPlayed.fPushed;
    }
    uint64_t next = first;
    while (next != end) {
        std::lock_guard lock(fLock);
        // A fast stream may pass over samples not yet copied: the copy keeps the newest ones from there.
        if (fPlayed.oldestKept() > next) {
            next = std::min(fPlayed.oldestKept(), end);
            played.erase(played.begin(), played.begin() + ptrdiff_t(next - first));
            first = next;
        }
        const uint64_t count = std::min(kPiece, end - next);
        fPlayed.copyKept(next, size_t(count), played.data() + (next - first));
        next += count;
    }
    // Drops the unused tail, leaving end - first samples.
    played.resize(size_t(end - first));
    return played;
}

std::vector<std::vector<uint8_t>> KorvanDevice::statusLog() const
{
    std::lock_guard lock(fLock);
    return fStatusLog.items();
}

std::vector<std::string> KorvanDevice::protocolErrors() const
{
    std::lock_guard lock(fLock);
    return fErrors.items();
}

} // namespace KorvanInterface
