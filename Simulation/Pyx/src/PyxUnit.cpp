/*
 * Models one simulated Pyx behind its faces: each face forwards its control requests to request,
 * which classifies, logs and, after any hold, serves them under one mutex against a flash vector,
 * a stored size and a completion flag that outlive power cycles. Reboots and injected power losses
 * set fDead, so later requests hang, and schedule an alarm that calls leaveBus. leaveBus picks the
 * next face with bootLocked, builds it with installFace outside the lock and hands it to the
 * departing face. powerOff and faceDetached both clear the face and bump fPowerLosses, which wakes
 * a held request so it ends unserved.
 */
#include <Pyx/PyxUnit.h>

#include "Faces.h"

#include <algorithm>

namespace Pyx {

namespace {

using SimUSB::ControlAnswer;

// Packs bmRequestType into the high byte and bRequest into the low one, so bmRequestType 0xA1 with
// bRequest 0x02 gives 0xA102, an upload. In run mode only requests whose wIndex is kUpdaterIndex
// can be the unit's; every other run-mode request is Other.
RequestKind classify(Mode face, const SimUSB::SetupPacket& setup)
{
    const int code = setup.bmRequestType << 8 | setup.bRequest;
    if (face == Mode::Run) {
        if (setup.wIndex != kUpdaterIndex)
            return RequestKind::Other;
        switch (code) {
        case 0x4103:
            return RequestKind::RebootIntoRecovery;
        case 0xC105:
            return RequestKind::ReadHeader;
        default:
            return RequestKind::Other;
        }
    }
    switch (code) {
    case 0xA102:
        return RequestKind::Upload;
    case 0x2101:
        return RequestKind::Download;
    case 0xA103:
        return RequestKind::GetStatus;
    case 0x21F0:
        return RequestKind::RebootToApplication;
    case 0xA1F1:
        return RequestKind::TestStatus;
    default:
        return RequestKind::Other;
    }
}

} // namespace

// Uses new because the constructor is private; the unit must live in a shared_ptr since alarms and
// faces reach it through weak_from_this.
std::shared_ptr<PyxUnit> PyxUnit::create(SimUSB::Bus& bus, uint8_t port, const Options& options)
{
    return std::shared_ptr<PyxUnit>(new PyxUnit(bus, port, options));
}

// The flash starts filled with 0xFF over its whole capacity, with nothing stored and no download
// complete.
PyxUnit::PyxUnit(SimUSB::Bus& bus, uint8_t port, const Options& options)
    : fBus(bus), fPort(port), fOptions(options), fFlash(options.flashCapacity, 0xFF)
{}

PyxUnit::~PyxUnit()
{
    if (fLeaveAlarm != 0)
        DarwinClock::cancelAlarm(fLeaveAlarm);
}

// Copies at most the flash capacity, so a 5 MiB image on a 4 MiB unit keeps its first 4 MiB, and
// marks it complete so the next boot can come up in run mode. The face already on the bus is not
// changed; only the next boot sees the image.
void PyxUnit::installImage(std::span<const uint8_t> image)
{
    std::lock_guard lock(fLock);
    fStoredSize = std::min(image.size(), fFlash.size());
    std::copy_n(image.begin(), fStoredSize, fFlash.begin());
    fComplete = true;
}

void PyxUnit::holdBack(bool held)
{
    std::lock_guard lock(fLock);
    fHoldBack = held;
}

// A call while already powered does nothing. The boot decision and mode are set under the lock,
// but the face is built and attached after it, with the bus delaying the attach by `delay`.
void PyxUnit::powerOn(uint64_t delay)
{
    Boot boot;
    {
        std::lock_guard lock(fLock);
        if (fPowered)
            return;
        fPowered = true;
        boot = bootLocked();
    }
    fBus.attach(fPort, installFace(boot), delay);
}

// Flash, stored size and completion survive; the face, the pending leave alarm and the expected
// download block do not, so a new download must start at block 0. Bumping fPowerLosses and
// notifying ends the wait of a held request, which then returns unserved. The alarm is cancelled
// and the port detached only after the lock is released.
void PyxUnit::powerOff()
{
    DarwinClock::AlarmId alarm = 0;
    bool attached = false;
    {
        std::lock_guard lock(fLock);
        alarm = std::exchange(fLeaveAlarm, 0);
        attached = fFace != nullptr;
        fPowered = false;
        fDead = false;
        fMode = Mode::Off;
        fFace.reset();
        fRunModeFace.reset();
        fNextDownloadBlock.reset();
        ++fPowerLosses;
        fHeldChanged.notify_all();
    }
    if (alarm != 0)
        DarwinClock::cancelAlarm(alarm);
    if (attached)
        fBus.detach(fPort);
}

// Replaces any earlier setting for the kind; serveLocked spends one of `count` on each request it
// fails, so a count of 0 disables the knob.
void PyxUnit::failNext(RequestKind kind, unsigned count, Failure failure)
{
    std::lock_guard lock(fLock);
    fFailures[kind] = {count, failure};
}

void PyxUnit::shortenReplies(RequestKind kind, std::optional<size_t> length)
{
    std::lock_guard lock(fLock);
    if (length)
        fShortReplies[kind] = *length;
    else
        fShortReplies.erase(kind);
}

// Stays pending until an upload of that block returns more than `byte` bytes; only the reply
// changes, never the flash.
void PyxUnit::garbleUpload(uint16_t block, size_t byte)
{
    std::lock_guard lock(fLock);
    fGarbledUpload = std::pair{block, byte};
}

// Stays pending until a download of that block carries more than `byte` bytes; the flip is applied
// to the flash after the write.
void PyxUnit::corruptStoredBlock(uint16_t block, size_t byte)
{
    std::lock_guard lock(fLock);
    fCorruptedBlock = std::pair{block, byte};
}

void PyxUnit::dropWrites(bool drop)
{
    std::lock_guard lock(fLock);
    fDropWrites = drop;
}

void PyxUnit::setBusyPolls(unsigned perBlock)
{
    std::lock_guard lock(fLock);
    fBusyPolls = perBlock;
}

void PyxUnit::setBusyForever(bool busy)
{
    std::lock_guard lock(fLock);
    fBusyForever = busy;
}

void PyxUnit::setStatusCode(uint8_t bStatus)
{
    std::lock_guard lock(fLock);
    fStatusCode = bStatus;
}

void PyxUnit::setDetachBeforeRebootAck(bool detach)
{
    std::lock_guard lock(fLock);
    fDetachBeforeRebootAck = detach;
}

void PyxUnit::setNeverComeBack(bool never)
{
    std::lock_guard lock(fLock);
    fNeverComeBack = never;
}

void PyxUnit::setComeBackAs(std::optional<uint16_t> productID, std::optional<std::string> serial)
{
    std::lock_guard lock(fLock);
    fComeBackProduct = productID;
    fComeBackSerial = std::move(serial);
}

void PyxUnit::powerLossAtRequest(size_t index, uint64_t offTime)
{
    std::lock_guard lock(fLock);
    fPowerLoss = std::pair{index, offTime};
}

void PyxUnit::stallRequest(size_t index)
{
    std::lock_guard lock(fLock);
    fStalledRequest = index;
}

void PyxUnit::garbleReply(size_t index)
{
    std::lock_guard lock(fLock);
    fGarbledReply = index;
}

// Notifying wakes a request already waiting on an older index, which sees its index no longer held
// and proceeds, so replacing a hold releases the previous one.
void PyxUnit::holdRequest(size_t index)
{
    std::lock_guard lock(fLock);
    fHeldIndex = index;
    fHeldChanged.notify_all();
}

void PyxUnit::releaseHeldRequest()
{
    std::lock_guard lock(fLock);
    fHeldIndex.reset();
    fHeldChanged.notify_all();
}

bool PyxUnit::requestHeld() const
{
    std::lock_guard lock(fLock);
    return fHolding;
}

Mode PyxUnit::mode() const
{
    std::lock_guard lock(fLock);
    return fMode;
}

std::vector<RequestRecord> PyxUnit::requestLog() const
{
    std::lock_guard lock(fLock);
    return fLog;
}

// Only the first fStoredSize bytes are the image; the rest of the flash is never returned.
std::vector<uint8_t> PyxUnit::storedImage() const
{
    std::lock_guard lock(fLock);
    return {fFlash.begin(), fFlash.begin() + ptrdiff_t(fStoredSize)};
}

bool PyxUnit::downloadComplete() const
{
    std::lock_guard lock(fLock);
    return fComplete;
}

unsigned PyxUnit::overlappingRequests() const
{
    std::lock_guard lock(fLock);
    return fOverlaps;
}

std::shared_ptr<KorvanInterface::KorvanDevice> PyxUnit::runModeDevice() const
{
    std::lock_guard lock(fLock);
    return fRunModeFace;
}

std::optional<ControlAnswer> PyxUnit::request(Mode face, const SimUSB::SetupPacket& setup,
                                              std::span<const uint8_t> data)
{
    const RequestKind kind = classify(face, setup);
    // An unclassified run-mode request gets no answer from the unit and is neither logged nor
    // counted.
    if (face == Mode::Run && kind == RequestKind::Other)
        return std::nullopt;
    size_t index = 0;
    {
        std::lock_guard lock(fLock);
        // While the unit is dead, between a reboot or power cut and the face leaving, requests
        // hang without being logged.
        if (fDead)
            return ControlAnswer::hang();
        // The log position is the index the per-request knobs compare against; the record starts
        // as Hang so a held or unanswered request shows that outcome.
        index = fLog.size();
        fLog.push_back({DarwinClock::hostNow(), face, kind, setup, 0, ControlAnswer::Kind::Hang});
        // fInProgress counts requests between logging and answering; any request arriving while
        // another is in progress counts as an overlap.
        if (++fInProgress > 1)
            ++fOverlaps;
    }
    const bool powered = waitIfHeld(index);
    std::lock_guard lock(fLock);
    // The lock is taken again after the wait; a request whose unit lost power while held is
    // answered with a hang and never served.
    ControlAnswer answer = powered ? serveLocked(index, kind, setup, data) : ControlAnswer::hang();
    // Only data replies are shaped, shortening first and then inverting, so a shortened garbled
    // reply inverts only the bytes kept; a 6-byte status shortened to 3 comes back as 3 bytes.
    if (answer.kind == ControlAnswer::Kind::Data) {
        if (const auto cut = fShortReplies.find(kind); cut != fShortReplies.end())
            answer.data.resize(std::min(answer.data.size(), cut->second));
        if (fGarbledReply == index) {
            fGarbledReply.reset();
            for (uint8_t& byte : answer.data)
                byte = uint8_t(~byte);
        }
    }
    RequestRecord& record = fLog[index];
    record.outcome = answer.kind;
    // For IN requests the logged size is what the host could take: a 64-byte header asked with
    // wLength 4 logs 4. For OUT requests it is the bytes sent.
    record.bytes = setup.deviceToHost() ? std::min<size_t>(answer.data.size(), setup.wLength) : data.size();
    --fInProgress;
    return answer;
}

// Only the request whose index is held waits. It snapshots fPowerLosses and sleeps until the hold
// moves to another index, is released, or a power loss bumps the counter, and clears the hold if
// it still names itself. Returns false only when the power went during the wait.
bool PyxUnit::waitIfHeld(size_t index)
{
    std::unique_lock lock(fLock);
    if (fHeldIndex != index)
        return true;
    const uint64_t powerLosses = fPowerLosses;
    fHolding = true;
    fHeldChanged.wait(lock, [&] { return fHeldIndex != index || fPowerLosses != powerLosses; });
    fHolding = false;
    if (fHeldIndex == index)
        fHeldIndex.reset();
    return fPowerLosses == powerLosses;
}

ControlAnswer PyxUnit::serveLocked(size_t index, RequestKind kind, const SimUSB::SetupPacket& setup,
                                   std::span<const uint8_t> data)
{
    // The knobs are checked in a fixed order: a power loss at this index beats a stalled index,
    // which beats a per-kind failure. The power loss answers nothing, marks the unit dead and
    // takes it off the bus at once for offTime.
    if (fPowerLoss && fPowerLoss->first == index) {
        const uint64_t offTime = fPowerLoss->second;
        fPowerLoss.reset();
        fDead = true;
        scheduleLeaveLocked(0, offTime, true);
        return ControlAnswer::hang();
    }
    if (fStalledRequest == index) {
        fStalledRequest.reset();
        return ControlAnswer::stall();
    }
    // Only a failure with a count left acts, and each use spends one.
    if (auto failure = fFailures.find(kind); failure != fFailures.end() && failure->second.first > 0) {
        --failure->second.first;
        return failure->second.second == Failure::Stall ? ControlAnswer::stall() : ControlAnswer::hang();
    }
    switch (kind) {
    case RequestKind::Upload:
        return uploadLocked(setup.wValue);
    case RequestKind::Download:
        return downloadLocked(setup.wValue, data);
    case RequestKind::GetStatus:
        return statusLocked();
    case RequestKind::TestStatus:
        return ControlAnswer::withData({1});
    case RequestKind::RebootToApplication:
        return rebootLocked(false);
    case RequestKind::RebootIntoRecovery:
        return rebootLocked(true);
    // Always 64 bytes: the first min(64, stored size) bytes of the flash, then zeros, so a 10-byte
    // image gives 10 image bytes and 54 zeros.
    case RequestKind::ReadHeader: {
        std::vector<uint8_t> header(64, 0);
        std::copy_n(fFlash.begin(), std::min<size_t>(64, fStoredSize), header.begin());
        return ControlAnswer::withData(std::move(header));
    }
    case RequestKind::Other:
        break;
    }
    return ControlAnswer::stall();
}

// Block n covers bytes from n*1024 up to the stored size. With 3000 bytes stored, block 2 gives
// bytes 2048 to 2999 (952 bytes), and block 3 starts past the end and gives an empty reply, not a
// stall.
ControlAnswer PyxUnit::uploadLocked(uint16_t block)
{
    const size_t offset = size_t(block) * kBlockSize;
    const size_t end = std::min(offset + kBlockSize, fStoredSize);
    std::vector<uint8_t> bytes;
    if (offset < end)
        bytes.assign(fFlash.begin() + ptrdiff_t(offset), fFlash.begin() + ptrdiff_t(end));
    if (fGarbledUpload && fGarbledUpload->first == block && fGarbledUpload->second < bytes.size()) {
        bytes[fGarbledUpload->second] ^= 0xFF;
        fGarbledUpload.reset();
    }
    return ControlAnswer::withData(std::move(bytes));
}

// Blocks must arrive in order from 0, and block 0 always restarts the image, clearing completion
// and stored size. A block shorter than kBlockSize, an empty one included, ends the image and
// clears the expected block, so anything but a new block 0 then stalls.
ControlAnswer PyxUnit::downloadLocked(uint16_t block, std::span<const uint8_t> data)
{
    if (data.size() > kBlockSize)
        return ControlAnswer::stall();
    if (block == 0) {
        fComplete = false;
        fStoredSize = 0;
        fNextDownloadBlock = 0;
    }
    const size_t offset = size_t(block) * kBlockSize;
    // With a 2048-byte flash, block 2 with 1 byte reaches 2049 and stalls, while an empty block 2
    // reaches exactly 2048 and is accepted, completing the image.
    if (fNextDownloadBlock != block || offset + data.size() > fFlash.size())
        return ControlAnswer::stall();
    // Dropped writes still advance the sequence and the stored size, so the flash keeps its old
    // bytes under the new size.
    if (!fDropWrites)
        std::copy(data.begin(), data.end(), fFlash.begin() + ptrdiff_t(offset));
    if (fCorruptedBlock && fCorruptedBlock->first == block && fCorruptedBlock->second < data.size()) {
        fFlash[offset + fCorruptedBlock->second] ^= 0xFF;
        fCorruptedBlock.reset();
    }
    fStoredSize = offset + data.size();
    if (data.size() < kBlockSize) {
        fComplete = true;
        fNextDownloadBlock.reset();
    } else {
        fNextDownloadBlock = uint16_t(block + 1);
    }
    // Each accepted block restarts the busy count that statusLocked runs down.
    fBusyRemaining = fBusyPolls;
    return ControlAnswer::ack();
}

// With busy polls set to 2, the status replies after a block read busy, busy, then idle. The six
// bytes carry the status code first and the state in byte 4.
ControlAnswer PyxUnit::statusLocked()
{
    const bool busy = fBusyForever || fBusyRemaining > 0;
    if (fBusyRemaining > 0)
        --fBusyRemaining;
    return ControlAnswer::withData({fStatusCode, 0, 0, 0, busy ? kStateBusy : kStateIdle, 0});
}

// The unit is dead at once, so requests until it leaves hang. With detach-before-ack it leaves
// immediately without acknowledging; otherwise it acknowledges, leaves after rebootDelay and stays
// away for reEnumerationDelay, and the next boot is forced into recovery when asked.
ControlAnswer PyxUnit::rebootLocked(bool intoRecovery)
{
    fDead = true;
    if (fDetachBeforeRebootAck) {
        scheduleLeaveLocked(0, fOptions.reEnumerationDelay, false);
        return ControlAnswer::hang();
    }
    fForceRecovery = intoRecovery;
    scheduleLeaveLocked(fOptions.rebootDelay, fOptions.reEnumerationDelay, false);
    return ControlAnswer::ack();
}

// A power loss drops any pending forced recovery, so the next boot follows the boot rule alone.
// The alarm captures only a weak pointer, so it does nothing for a unit already destroyed.
void PyxUnit::scheduleLeaveLocked(uint64_t delay, uint64_t awayTime, bool powerLoss)
{
    if (powerLoss)
        fForceRecovery = false;
    fLeaveAlarm = DarwinClock::scheduleAlarm(
        DarwinClock::addSaturating(DarwinClock::hostNow(), delay),
        [weak = weak_from_this(), awayTime] {
            if (const auto unit = weak.lock())
                unit->leaveBus(awayTime);
        },
        powerLoss ? "Pyx power loss" : "Pyx reboot");
}

// Returns early when the power went or no face is left, as after powerOff. Otherwise the download
// sequence and busy count are reset, the next face is chosen under the lock but built outside it,
// and the departing face gets the away time and its successor. With never-come-back set there is
// no successor and the mode stays Rebooting.
void PyxUnit::leaveBus(uint64_t awayTime)
{
    std::shared_ptr<SimUSB::Device> leaving;
    std::shared_ptr<SimUSB::Device> next;
    std::optional<Boot> boot;
    {
        std::lock_guard lock(fLock);
        fLeaveAlarm = 0;
        if (!fPowered || !fFace)
            return;
        leaving = fFace;
        fNextDownloadBlock.reset();
        fBusyRemaining = 0;
        if (fNeverComeBack) {
            fFace.reset();
            fRunModeFace.reset();
            fMode = Mode::Rebooting;
        } else {
            boot = bootLocked();
        }
    }
    if (boot)
        next = installFace(*boot);
    if (auto runMode = std::dynamic_pointer_cast<RunModeFace>(leaving))
        runMode->leave(awayTime, next);
    else if (auto recovery = std::dynamic_pointer_cast<RecoveryFace>(leaving))
        recovery->leave(awayTime, next);
}

// Only the current face counts: a face that departs after leaveBus replaced it is ignored. For the
// current one the effect matches powerOff, less the alarm cancellation and the bus detach.
void PyxUnit::faceDetached(const SimUSB::Device* face)
{
    std::lock_guard lock(fLock);
    if (face != fFace.get())
        return;
    // Unplugged: the unit has lost its power.
    fFace.reset();
    fRunModeFace.reset();
    fPowered = false;
    fDead = false;
    fMode = Mode::Off;
    fNextDownloadBlock.reset();
    ++fPowerLosses;
    fHeldChanged.notify_all();
}

// Revives the unit and consumes the forced-recovery flag. Run mode needs a completed image of at
// least 64 bytes, BACK released and no forced recovery, so a completed 63-byte image boots
// recovery. Come-back product and serial override either mode's own and stay until changed.
PyxUnit::Boot PyxUnit::bootLocked()
{
    fDead = false;
    fBusyRemaining = 0;
    const bool runMode = fComplete && fStoredSize >= 64 && !fHoldBack && !fForceRecovery;
    fForceRecovery = false;
    fMode = runMode ? Mode::Run : Mode::Recovery;
    return {runMode, fComeBackProduct.value_or(runMode ? kRunModeProductID : kRecoveryProductID),
            fComeBackSerial.value_or(runMode ? fOptions.runSerial : fOptions.recoverySerial)};
}

std::shared_ptr<SimUSB::Device> PyxUnit::installFace(const Boot& boot)
{
    // Made outside the unit's lock: a face's own lock is taken before the unit's on every request.
    std::shared_ptr<RunModeFace> runMode;
    std::shared_ptr<SimUSB::Device> face;
    if (boot.runMode) {
        KorvanInterface::DescriptorOptions options(KorvanInterface::Model::Pyx, fOptions.vendorID);
        options.idProduct = boot.product;
        options.serial = boot.serial;
        runMode = std::make_shared<RunModeFace>(options, weak_from_this());
        face = runMode;
    } else {
        face = std::make_shared<RecoveryFace>(fOptions.vendorID, boot.product, boot.serial, weak_from_this());
    }
    // The new face is published under the lock; runMode stays null for a recovery face, so
    // runModeDevice then returns null.
    std::lock_guard lock(fLock);
    fRunModeFace = runMode;
    fFace = face;
    return face;
}

} // namespace Pyx
