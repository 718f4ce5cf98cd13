/*
 * Simulates one Wrenlet unit on a simulated USB bus. It holds the chip state (flash, the
 * boot-from-flash GPNVM bit, the user signature), a SAM-BA boot loader and a JTAG target, and
 * attaches a boot-loader face or a run-mode face depending on that bit and on whether flash holds
 * a valid firmware version. All state is guarded by fLock, and bus attach/detach calls are made
 * after the lock is released. Tests arm triggers (a flash command, a page count, a control
 * request, a JTAG request, a timer) that end in losePowerLocked. A reset runs rebootLocked, then
 * leaveBus on an alarm, then faceDetached, then attachAfterReboot, which calls bootLocked.
 */
#include <Wrenlet/WrenletHardware.h>

#include "Faces.h"

#include <Wrenlet/FirmwareImage.h>
#include <Wrenlet/Signature.h>

#include <algorithm>
#include <cctype>

namespace Wrenlet {

namespace {

// The firmware acknowledges a reset request before it resets.
constexpr uint64_t kResetLatency = 1'000'000;
// Fixed size of every version reply built by versionReply; longer text is cut to fit.
constexpr size_t kVersionReplyLength = 16;

} // namespace

// Built into a shared_ptr so that weak_from_this, which the faces and every alarm callback
// capture, yields a live weak pointer.
std::shared_ptr<WrenletHardware> WrenletHardware::create(SimUSB::Bus& bus, uint8_t port,
                                                         const Options& options)
{
    return std::shared_ptr<WrenletHardware>(new WrenletHardware(bus, port, options));
}

// The loader's reset callback is rebootLocked, so it runs with fLock already held by whoever is
// driving the loader, such as bulkOut.
WrenletHardware::WrenletHardware(SimUSB::Bus& bus, uint8_t port, const Options& options)
    : fBus(bus), fPort(port), fOptions(options), fLoader(fChip, [this] { rebootLocked(); })
{
    // The flash controller reports each command before and after it takes effect; commandObserved
    // runs inside fLoader.receive, under fLock.
    fLoader.flashController().setCommandObserver(
        [this](uint8_t command, bool afterEffect) { commandObserved(command, afterEffect); });
}

WrenletHardware::~WrenletHardware()
{
    // A zero id means no alarm is pending, so only live alarms are cancelled.
    for (DarwinClock::AlarmId alarm : {fRebootAlarm, fPowerAlarm, fLeaveAlarm}) {
        if (alarm != 0)
            DarwinClock::cancelAlarm(alarm);
    }
}

void WrenletHardware::installFirmware(std::span<const uint8_t> image)
{
    std::lock_guard lock(fLock);
    // Erasing to 0xFF first leaves every byte past the image reading as blank flash; an image
    // longer than flash is cut at the flash size.
    std::fill(fChip.flash.begin(), fChip.flash.end(), 0xFF);
    std::copy_n(image.begin(), std::min(image.size(), fChip.flash.size()), fChip.flash.begin());
    // Setting the boot bit makes the next boot try flash, which yields the run-mode face or
    // Bricked depending on the image.
    fChip.gpnvm |= 1u << kBootFromFlashBit;
}

void WrenletHardware::setBootFlag(bool bootFromFlash)
{
    std::lock_guard lock(fLock);
    fChip.gpnvm =
        bootFromFlash ? fChip.gpnvm | 1u << kBootFromFlashBit : fChip.gpnvm & ~(1u << kBootFromFlashBit);
}

void WrenletHardware::setSignature(std::vector<uint8_t> signature)
{
    std::lock_guard lock(fLock);
    // Pads with 0xFF, or truncates, to exactly kUserSignatureSize before the serial is read from
    // it.
    signature.resize(kUserSignatureSize, 0xFF);
    const std::string serial = serialFromSignature(signature);
    // The serial's fourth character picks the JTAG variant; a serial shorter than four characters
    // leaves the variant unchanged.
    if (serial.size() >= 4) {
        fJtag.setVariant(serial[3]);
    }
    fChip.userSignature = std::move(signature);
}

void WrenletHardware::setFpgaVersion(std::string version)
{
    std::lock_guard lock(fLock);
    fJtag.setConfigured(version);
}

void WrenletHardware::setRunModeOptions(const RunModeOptions& options)
{
    std::lock_guard lock(fLock);
    fRunMode = options;
}

// A second powerOn while powered does nothing. A bricked boot returns no device, so the unit
// counts as powered but nothing is attached.
void WrenletHardware::powerOn(uint64_t delay)
{
    std::shared_ptr<SimUSB::Device> device;
    {
        std::lock_guard lock(fLock);
        if (fPowered)
            return;
        fPowered = true;
        device = bootLocked();
    }
    if (device)
        fBus.attach(fPort, device, delay);
}

void WrenletHardware::powerOff()
{
    // The alarm ids are cleared under the lock and cancelled only after it is released.
    DarwinClock::AlarmId alarms[3];
    {
        std::lock_guard lock(fLock);
        alarms[0] = std::exchange(fRebootAlarm, 0);
        alarms[1] = std::exchange(fPowerAlarm, 0);
        alarms[2] = std::exchange(fLeaveAlarm, 0);
    }
    for (DarwinClock::AlarmId alarm : alarms) {
        if (alarm != 0)
            DarwinClock::cancelAlarm(alarm);
    }
    bool attached = false;
    {
        std::lock_guard lock(fLock);
        attached = fDevice != nullptr;
        fLoader.powerOff();
        fPowered = false;
        fDead = false;
        fRebootPending = false;
        fPowerLossRequested = false;
        fFace = Face::Off;
        fDevice.reset();
        fRunModeDevice.reset();
    }
    // Detaches only when a face was attached, so an unpowered or bricked unit makes no bus call.
    if (attached)
        fBus.detach(fPort);
}

WrenletHardware::Face WrenletHardware::face() const
{
    std::lock_guard lock(fLock);
    return fFace;
}

// The same condition that makes bootLocked choose Face::Bricked.
bool WrenletHardware::isBricked() const
{
    std::lock_guard lock(fLock);
    return fChip.bootFromFlash() && !FirmwareImage::validVersion(fChip.flash);
}

ChipState WrenletHardware::chip() const
{
    std::lock_guard lock(fLock);
    return fChip;
}

std::string WrenletHardware::fpgaVersion() const
{
    std::lock_guard lock(fLock);
    return fJtag.fpgaVersion();
}

std::optional<std::string> WrenletHardware::firmwareVersion() const
{
    std::lock_guard lock(fLock);
    return FirmwareImage::validVersion(fChip.flash);
}

std::shared_ptr<KorvanInterface::KorvanDevice> WrenletHardware::runModeDevice() const
{
    std::lock_guard lock(fLock);
    return fRunModeDevice;
}

void WrenletHardware::withChip(const std::function<void(const ChipState&)>& look) const
{
    std::lock_guard lock(fLock);
    look(fChip);
}

void WrenletHardware::withBootLoader(const std::function<void(SambaBootLoader&)>& action)
{
    std::lock_guard lock(fLock);
    action(fLoader);
}

void WrenletHardware::withJtag(const std::function<void(JtagTarget&)>& action)
{
    std::lock_guard lock(fLock);
    action(fJtag);
}

void WrenletHardware::setAnswerDelay(uint64_t ns)
{
    std::lock_guard lock(fLock);
    fAnswerDelay = ns;
}

void WrenletHardware::stopAnsweringAfter(std::optional<size_t> bytes)
{
    std::lock_guard lock(fLock);
    fAnswerBudget = bytes;
}

WrenletHardware::Traffic WrenletHardware::traffic() const
{
    std::lock_guard lock(fLock);
    return fTraffic;
}

void WrenletHardware::powerOffAtCommand(uint8_t command, bool afterEffect, unsigned occurrence)
{
    std::lock_guard lock(fLock);
    fCommandTrigger = CommandTrigger{command, afterEffect, occurrence};
    fCommandCount = 0;
}

void WrenletHardware::powerOffAfterPages(unsigned pages)
{
    std::lock_guard lock(fLock);
    // The trigger is an absolute page count: with 5 pages written, powerOffAfterPages(3) fires on
    // the 8th page.
    fPageTrigger = fPagesWritten + pages;
}

void WrenletHardware::flipFlashByteAfterPages(unsigned pages, size_t offset)
{
    std::lock_guard lock(fLock);
    // The offset wraps at kFlashSize, so any offset lands inside flash.
    fFlipTrigger = std::pair(fPagesWritten + pages, offset % kFlashSize);
}

void WrenletHardware::powerOffOnRequest(uint8_t bRequest)
{
    std::lock_guard lock(fLock);
    fRequestTrigger = bRequest;
}

void WrenletHardware::powerOffAfterJtagRequest(unsigned n)
{
    std::lock_guard lock(fLock);
    // The target calls back inside runModeRequest, which holds fLock.
    fJtag.onRequest(n, [this] { fPowerLossRequested = true; });
}

void WrenletHardware::powerOffAfter(uint64_t delay)
{
    std::lock_guard lock(fLock);
    // The callback captures only a weak pointer and does nothing if the unit is gone or already
    // unpowered; it clears fPowerAlarm so powerOff will not cancel a spent id.
    fPowerAlarm = DarwinClock::scheduleAlarm(
        DarwinClock::addSaturating(DarwinClock::hostNow(), delay),
        [weak = weak_from_this()] {
            if (const auto unit = weak.lock()) {
                std::lock_guard lock(unit->fLock);
                unit->fPowerAlarm = 0;
                if (unit->fPowered)
                    unit->losePowerLocked();
            }
        },
        "Wrenlet power loss");
}

// Chooses the face from the chip state: boot bit clear gives the boot loader, a set bit with no
// valid firmware gives no device (Bricked), and otherwise gives run mode. Each boot also clears
// the dead flag and the answer budget.
std::shared_ptr<SimUSB::Device> WrenletHardware::bootLocked()
{
    fDead = false;
    fAnswerBudget.reset();
    fRunModeDevice.reset();
    if (!fChip.bootFromFlash()) {
        fFace = Face::BootLoader;
        fDevice = std::make_shared<BootLoaderFace>(fOptions.bootLoaderDataInterface, weak_from_this());
        fDevice->setEnumeratedUnconfigured(fOptions.enumeratedUnconfigured);
        return fDevice;
    }
    if (!FirmwareImage::validVersion(fChip.flash)) {
        fFace = Face::Bricked;
        fDevice.reset();
        return nullptr;
    }
    KorvanInterface::DescriptorOptions options(KorvanInterface::Model::Wrenlet, fOptions.vendorID);
    // A configured serial overrides the one read from the user signature.
    std::string serial = fRunMode.serial.value_or(serialFromSignature(fChip.userSignature));
    if (fRunMode.lowerCaseSerial)
        std::transform(serial.begin(), serial.end(), serial.begin(),
                       [](char c) { return char(std::tolower(c)); });
    options.serial = serial;
    options.serialDescriptorLength = fRunMode.serialDescriptorLength;
    fFace = Face::RunMode;
    fRunModeDevice = std::make_shared<RunModeFace>(options, weak_from_this());
    fDevice = fRunModeDevice;
    fDevice->setEnumeratedUnconfigured(fOptions.enumeratedUnconfigured);
    return fDevice;
}

void WrenletHardware::commandObserved(uint8_t command, bool afterEffect)
{
    // The count advances only for a matching command and phase, because of the short-circuit. With
    // occurrence 2, the second matching call requests power loss, and the trigger is then dropped.
    if (fCommandTrigger && fCommandTrigger->command == command &&
        fCommandTrigger->afterEffect == afterEffect && ++fCommandCount == fCommandTrigger->occurrence) {
        fCommandTrigger.reset();
        fPowerLossRequested = true;
    }
    // Each write-page command, once it has taken effect, counts as one written page for both page
    // triggers.
    if (command == FlashController::WP && afterEffect) {
        ++fPagesWritten;
        if (fPageTrigger && fPagesWritten >= *fPageTrigger) {
            fPageTrigger.reset();
            fPowerLossRequested = true;
        }
        if (fFlipTrigger && fPagesWritten >= fFlipTrigger->first) {
            // Flips the lowest bit of the chosen byte once, after the page that reaches the
            // trigger.
            fChip.flash[fFlipTrigger->second] ^= 0x01;
            fFlipTrigger.reset();
        }
    }
}

// Cuts power with fLock held. With a face attached, it only marks it dead and schedules leaveBus
// at the present time, so the face leaves from an alarm rather than from inside the current
// request.
void WrenletHardware::losePowerLocked()
{
    fLoader.powerOff();
    fJtag.powerLoss();
    fPowerLossRequested = false;
    fRebootPending = false;
    if (!fDevice) {
        // Between two faces: the reboot's attach finds the power gone.
        fPowered = false;
        fFace = Face::Off;
        return;
    }
    fDead = true;
    fLeaveAlarm = DarwinClock::scheduleAlarm(
        DarwinClock::hostNow(),
        [weak = weak_from_this()] {
            if (const auto unit = weak.lock())
                unit->leaveBus();
        },
        "Wrenlet power loss");
}

// fRebootPending tells faceDetached to schedule a fresh boot rather than treat the detach as
// unplugging. fDead makes requests and bulk traffic go unanswered until the face has left.
void WrenletHardware::rebootLocked()
{
    fRebootPending = true;
    fDead = true;
    fLeaveAlarm = DarwinClock::scheduleAlarm(
        DarwinClock::addSaturating(DarwinClock::hostNow(), kResetLatency),
        [weak = weak_from_this()] {
            if (const auto unit = weak.lock())
                unit->leaveBus();
        },
        "Wrenlet reset");
}

void WrenletHardware::leaveBus()
{
    std::shared_ptr<SimUSB::Device> device;
    {
        std::lock_guard lock(fLock);
        fLeaveAlarm = 0;
        device = fDevice;
    }
    // Asks whichever face type is attached to leave the bus; with no face attached, nothing
    // happens.
    if (auto runMode = std::dynamic_pointer_cast<RunModeFace>(device))
        runMode->leave();
    else if (auto bootLoader = std::dynamic_pointer_cast<BootLoaderFace>(device))
        bootLoader->leave();
}

// Ignores a detach from a face that is no longer current, such as one replaced by a later boot.
void WrenletHardware::faceDetached(const SimUSB::Device* face)
{
    std::lock_guard lock(fLock);
    if (face != fDevice.get())
        return;
    fDevice.reset();
    fRunModeDevice.reset();
    fLoader.powerOff();
    fDead = false;
    // A pending reboot while powered brings the unit back after rebootDelay, showing
    // Face::Rebooting until then.
    if (fRebootPending && fPowered) {
        fRebootPending = false;
        fFace = Face::Rebooting;
        fRebootAlarm = DarwinClock::scheduleAlarm(
            DarwinClock::addSaturating(DarwinClock::hostNow(), fOptions.rebootDelay),
            [weak = weak_from_this()] {
                if (const auto unit = weak.lock())
                    unit->attachAfterReboot();
            },
            "Wrenlet reboot");
        return;
    }
    // Unplugged: the unit has lost its power.
    fRebootPending = false;
    fPowered = false;
    fFace = Face::Off;
}

void WrenletHardware::attachAfterReboot()
{
    std::shared_ptr<SimUSB::Device> device;
    {
        std::lock_guard lock(fLock);
        fRebootAlarm = 0;
        // Skips the boot when power was lost meanwhile or a face is already attached.
        if (!fPowered || fDevice)
            return;
        device = bootLocked();
    }
    if (device)
        fBus.attach(fPort, device);
}

std::optional<SimUSB::ControlAnswer> WrenletHardware::runModeRequest(const SimUSB::SetupPacket& setup,
                                                                     std::span<const uint8_t> data)
{
    using SimUSB::ControlAnswer;
    std::lock_guard lock(fLock);
    // A dead unit answers nothing, so the host sees the transfer hang.
    if (fDead)
        return ControlAnswer::hang();
    // Matches a device-to-host GET_DESCRIPTOR for the serial string, which can be replaced by
    // configured raw bytes.
    const bool serialDescriptor =
        setup.bmRequestType == 0x80 && setup.bRequest == SimUSB::Request::kGetDescriptor &&
        setup.wValue == (SimUSB::DescriptorType::kString << 8 | KorvanInterface::StringIndex::kSerial);
    if (serialDescriptor && fRunMode.rawSerialDescriptor)
        return ControlAnswer::withData(*fRunMode.rawSerialDescriptor);
    // Returns nullopt for any request that is not of type 2 or is not addressed to kUpdaterIndex.
    if (setup.type() != 2 || setup.wIndex != kUpdaterIndex)
        return std::nullopt;
    if (fRequestTrigger == setup.bRequest) {
        fRequestTrigger.reset();
        losePowerLocked();
        return ControlAnswer::hang();
    }
    // JTAG requests come first; a power loss requested during one is applied before its answer
    // goes out.
    if (auto jtag = fJtag.request(setup, data)) {
        if (fPowerLossRequested) {
            losePowerLocked();
            return ControlAnswer::hang();
        }
        return jtag;
    }
    // Key is bmRequestType in the high byte and bRequest in the low byte: vendor OUT request 3
    // gives 0x4003, and vendor IN request 5 gives 0xC005.
    switch (setup.bmRequestType << 8 | setup.bRequest) {
    case 0x4003:
        // The firmware hands over to the ROM boot loader, which then stays until the flag is set.
        fChip.gpnvm &= ~(1u << kBootFromFlashBit);
        rebootLocked();
        return ControlAnswer::ack();
    case 0x4004:
        rebootLocked();
        return ControlAnswer::ack();
    case 0xC005:
        // Flash without a valid version answers with an empty text, which is all fill bytes.
        return ControlAnswer::withData(versionReply(FirmwareImage::validVersion(fChip.flash).value_or("")));
    case 0xC006:
        return ControlAnswer::withData(versionReply(fJtag.fpgaVersion()));
    default:
        return std::nullopt;
    }
}

// Fills 16 bytes with NUL, or with '.' when versionsWithoutNul is set. Without that option at most
// 15 characters are copied, so "1.2.3" gives 5 characters plus 11 NULs and a NUL always ends the
// reply.
std::vector<uint8_t> WrenletHardware::versionReply(const std::string& text) const
{
    std::vector<uint8_t> reply(kVersionReplyLength, fRunMode.versionsWithoutNul ? uint8_t('.') : uint8_t(0));
    std::copy_n(text.begin(),
                std::min(text.size(), kVersionReplyLength - (fRunMode.versionsWithoutNul ? 0 : 1)),
                reply.begin());
    return reply;
}

// Feeds the loader one byte at a time, so a power-loss trigger stops the transfer at the exact
// byte that set it.
void WrenletHardware::bulkOut(std::span<const uint8_t> bytes)
{
    std::lock_guard lock(fLock);
    if (fDead)
        return;
    ++fTraffic.outPieces;
    fTraffic.outBytes += bytes.size();
    for (size_t i = 0; i < bytes.size() && !fDead; ++i) {
        const size_t before = fLoader.pendingAnswer();
        fLoader.receive(bytes.subspan(i, 1));
        if (fPowerLossRequested) {
            losePowerLocked();
            return;
        }
        // Each time the loader's pending answer grows, its release is pushed back to fAnswerDelay
        // after the present time.
        if (fLoader.pendingAnswer() > before)
            fAnswerReadyAt = DarwinClock::addSaturating(DarwinClock::hostNow(), fAnswerDelay);
    }
}

SimUSB::InPacket WrenletHardware::bulkIn(std::span<uint8_t> space)
{
    std::lock_guard lock(fLock);
    // Gives no packet while the unit is dead, has nothing pending, is still before fAnswerReadyAt,
    // or has spent its answer budget.
    if (fDead || fLoader.pendingAnswer() == 0 || DarwinClock::hostNow() < fAnswerReadyAt ||
        (fAnswerBudget && *fAnswerBudget == 0))
        return SimUSB::InPacket::none();
    // The budget caps each packet: with 3 bytes left and 64 of space, at most 3 bytes go out, and
    // later calls return none.
    const size_t room = fAnswerBudget ? std::min(space.size(), *fAnswerBudget) : space.size();
    const size_t count = fLoader.takeAnswer(space.first(room));
    if (fAnswerBudget)
        *fAnswerBudget -= count;
    ++fTraffic.inPieces;
    fTraffic.inBytes += count;
    return SimUSB::InPacket::bytes(count);
}

} // namespace Wrenlet
