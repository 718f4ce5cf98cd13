// One whole update of a Pyx in recovery mode per input: the engine against a unit on the simulated
// bus whose answers the input scripts. The first bytes give the image (its length, and a pattern
// seed of which 0xFF makes the file unreadable) and what the unit holds beforehand (nothing, the
// image, a part of it, or the image with one byte changed). Each later byte scripts one update
// request of the unit: below 0x80 an honest answer; otherwise, by its low three bits, 0 a stall,
// 1 a reply cut short or a written block dropped, 2 a reply or a written block with one byte
// inverted, 3 a reply replaced by bytes of the input, any other an honest answer. Once the input
// has run out every answer is honest. Every update ends with exactly one Finished, sends nothing
// after it, and ends in Success only when the unit stores the image, unless the script turned a
// block read back into that block of the image.

#include <PnPManagerMac.h>
#include <USBUpdater.h>
#include <UpdateDevice.h>
#include <UpdateSource.h>

#include <KorvanDeviceIdentities.h>
#include <KorvanInterface/KorvanDevice.h>
#include <RunLoop.h>

#include <CoreFoundationTesting/RunLoop.h>
#include <DarwinTesting/ManualClock.h>
#include <DriverKit/platform/Drivers.h>
#include <SimUSB/Bus.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <ios>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

namespace {

constexpr uint8_t kPort = 5;
constexpr size_t kBlockSize = USBUpdater::kBlockSize;
constexpr size_t kFlashCapacity = 8 * kBlockSize;
// The clock moves only while the fuzzing thread waits for its own loop, a step at a time.
constexpr std::chrono::milliseconds kStep{1};
// Image lengths are taken below this: up to a little over six blocks, those the engine refuses
// for being too short included.
constexpr size_t kImageLengths = 6 * kBlockSize + 80;

void check(bool condition)
{
    if (!condition) {
        __builtin_trap();
    }
}

// The input, read from the front; zeros once it has run out.
class Script
{
public:
    Script() = default;
    Script(const uint8_t* data, size_t size) : fData(data), fSize(size) {}

    uint8_t next()
    {
        if (fSize == 0) {
            return 0;
        }
        --fSize;
        return *fData++;
    }
    uint16_t next16() { return uint16_t(next() << 8 | next()); }

private:
    const uint8_t* fData = nullptr;
    size_t fSize = 0;
};

// The recovery-mode requests of the update engine, as bmRequestType and bRequest.
enum Request : uint16_t
{
    kUpload = 0xA102,
    kDownload = 0x2101,
    kGetStatus = 0xA103,
    kRebootToApplication = 0x21F0,
    kTestStatus = 0xA1F1,
};

// How a scripted request misbehaves, from the low bits of its script byte. A written block is cut
// to nothing, that is dropped, or stored with one byte inverted.
enum Misbehaviour : uint8_t
{
    kStall = 0,
    kCutShort = 1,
    kInvertOne = 2,
    kReplace = 3,
};

// The unit's flash and its answers to the update requests, honest or as the script says. Served on
// the engine's pump; reset by the fuzzing thread while no update runs.
class ScriptedUnit
{
public:
    void reset(std::span<const uint8_t> stored, const std::vector<uint8_t>& image, Script script)
    {
        std::lock_guard lock(fLock);
        fImage = image;
        fFlash.assign(kFlashCapacity, 0xFF);
        fStored = std::min(stored.size(), fFlash.size());
        std::copy_n(stored.begin(), fStored, fFlash.begin());
        fNextBlock.reset();
        fScript = script;
        fReadBackForged = false;
        fRequests = 0;
    }

    std::optional<SimUSB::ControlAnswer> answer(const SimUSB::SetupPacket& setup,
                                                std::span<const uint8_t> data)
    {
        const uint16_t request = uint16_t(setup.bmRequestType << 8 | setup.bRequest);
        if (setup.wIndex != 0 || (request != kUpload && request != kDownload && request != kGetStatus &&
                                  request != kRebootToApplication && request != kTestStatus)) {
            return std::nullopt;
        }
        std::lock_guard lock(fLock);
        ++fRequests;
        const uint8_t action = fScript.next();
        const std::optional<uint8_t> misbehaviour =
            action & 0x80 ? std::optional<uint8_t>(action & 0x07) : std::nullopt;
        if (misbehaviour == kStall) {
            return SimUSB::ControlAnswer::stall();
        }
        switch (request) {
        case kUpload:
            return replyLocked(uploadLocked(setup.wValue), misbehaviour, setup.wValue);
        case kDownload:
            return downloadLocked(setup.wValue, data, misbehaviour);
        case kGetStatus:
            return replyLocked({0, 0, 0, 0, 2, 0}, misbehaviour, std::nullopt);
        case kTestStatus:
            return replyLocked({1}, misbehaviour, std::nullopt);
        default:
            return SimUSB::ControlAnswer::ack();
        }
    }

    std::vector<uint8_t> storedImage() const
    {
        std::lock_guard lock(fLock);
        return {fFlash.begin(), fFlash.begin() + ptrdiff_t(fStored)};
    }
    bool readBackForged() const
    {
        std::lock_guard lock(fLock);
        return fReadBackForged;
    }
    size_t requests() const
    {
        std::lock_guard lock(fLock);
        return fRequests;
    }

private:
    std::vector<uint8_t> uploadLocked(uint16_t block) const { return blockOf(fFlash, fStored, block); }

    // Block `block` of the first `length` bytes of `bytes`: short or empty at their end.
    static std::vector<uint8_t> blockOf(const std::vector<uint8_t>& bytes, size_t length, uint16_t block)
    {
        const size_t offset = std::min(size_t(block) * kBlockSize, length);
        const size_t end = std::min(offset + kBlockSize, length);
        return {bytes.begin() + ptrdiff_t(offset), bytes.begin() + ptrdiff_t(end)};
    }

    SimUSB::ControlAnswer downloadLocked(uint16_t block, std::span<const uint8_t> data,
                                         std::optional<uint8_t> misbehaviour)
    {
        if (data.size() > kBlockSize) {
            return SimUSB::ControlAnswer::stall();
        }
        if (block == 0) {
            fStored = 0;
            fNextBlock = 0;
        }
        const size_t offset = size_t(block) * kBlockSize;
        if (fNextBlock != block || offset + data.size() > fFlash.size()) {
            return SimUSB::ControlAnswer::stall();
        }
        // A dropped write is acknowledged all the same.
        if (misbehaviour != kCutShort) {
            std::copy(data.begin(), data.end(), fFlash.begin() + ptrdiff_t(offset));
        }
        if (misbehaviour == kInvertOne && !data.empty()) {
            fFlash[offset + fScript.next() % data.size()] ^= 0xFF;
        }
        fStored = offset + data.size();
        fNextBlock = data.size() < kBlockSize ? std::nullopt : std::optional<uint16_t>(block + 1);
        return SimUSB::ControlAnswer::ack();
    }

    // `readBackBlock`: the block an upload reads back; none for the other replies.
    SimUSB::ControlAnswer replyLocked(std::vector<uint8_t> bytes, std::optional<uint8_t> misbehaviour,
                                      std::optional<uint16_t> readBackBlock)
    {
        switch (misbehaviour.value_or(0xFF)) {
        case kCutShort:
            bytes.resize(std::min<size_t>(bytes.size(), fScript.next()));
            break;
        case kInvertOne:
            if (!bytes.empty()) {
                bytes[fScript.next() % bytes.size()] ^= 0xFF;
            }
            break;
        case kReplace:
            bytes.resize(fScript.next() % 8);
            for (uint8_t& byte : bytes) {
                byte = fScript.next();
            }
            break;
        default:
            return SimUSB::ControlAnswer::withData(std::move(bytes));
        }
        // A unit that answers with the very bytes it was meant to hold cannot be caught.
        if (readBackBlock && bytes == blockOf(fImage, fImage.size(), *readBackBlock)) {
            fReadBackForged = true;
        }
        return SimUSB::ControlAnswer::withData(std::move(bytes));
    }

    mutable std::mutex fLock;
    std::vector<uint8_t> fImage;
    std::vector<uint8_t> fFlash;
    size_t fStored = 0;
    std::optional<uint16_t> fNextBlock;
    Script fScript;
    bool fReadBackForged = false;
    size_t fRequests = 0;
};

// The unit on the bus, found and opened as the updater does, and an engine that updates it. Made
// once and kept for the life of the process, so that no input pays for the device's arrival.
class Harness : public USBUpdater::Delegate, public PnpListener
{
public:
    Harness()
    {
        DriverKitPlatform::startUSB();
        KorvanInterface::DescriptorOptions options(KorvanInterface::Model::Pyx,
                                                   KorvanDeviceIdentities::kVendorID);
        options.idProduct = KorvanDeviceIdentities::kPyxRecoveryProductID;
        SimUSB::Bus::shared().attach(
            kPort, std::make_shared<KorvanInterface::KorvanDevice>(
                       options, [this](const SimUSB::SetupPacket& setup, std::span<const uint8_t> data) {
                           return fUnit.answer(setup, data);
                       }));
        fUSBThread = std::make_unique<vork::RunLoop>([this] {
            fPnpManager = std::make_unique<PnpManager>(std::vector<USBMatchingInfo>{
                {KorvanDeviceIdentities::kVendorID, KorvanDeviceIdentities::kPyxRecoveryProductID, {}}});
            fPnpManager->addListener(this);
        });
        advanceUntil([&] {
            std::lock_guard lock(fLock);
            return fDevice != nullptr;
        });
        fEngine = std::make_unique<USBUpdater>(*this);
        fEngine->DeviceConnected(fDevice);
    }

    void update(Script& input)
    {
        const uint16_t length = input.next16();
        const uint8_t seed = input.next();
        const bool readable = seed != 0xFF;
        std::vector<uint8_t> image(length % kImageLengths);
        for (size_t i = 0; i < image.size(); ++i) {
            image[i] = uint8_t(seed + i * 7 + (i >> 8));
        }
        const std::vector<uint8_t> stored = storedBefore(input, image);
        fUnit.reset(stored, image, input);

        const auto source =
            std::make_shared<UpdateSource>(Pellix::FileSpecification(UString("fuzz.update", UString::kUTF8)),
                                           [image, readable](const std::string&) {
                                               if (!readable) {
                                                   throw std::ios_base::failure("unreadable");
                                               }
                                               return UpdateSource::FileRead{image.size(), image};
                                           });
        fEngine->setUpdateSource(source);
        {
            std::lock_guard lock(fLock);
            fEvents.clear();
            fRequestsAtFinish.reset();
        }
        check(fEngine->Update());
        // The engine asks the source on this thread, and the source answers here: with the image,
        // or with an error that ends the update.
        advanceUntil([&] { return source->acquireState() == UpdateSource::Acquired || finished(); });
        {
            std::unique_lock lock(fLock);
            fFinished.wait(lock, [&] { return fRequestsAtFinish.has_value(); });
        }
        // The pump has carried out everything the update left queued once this returns.
        fEngine->setUpdateSource(source);
        check(fEngine->isIdle());

        std::lock_guard lock(fLock);
        check(!fEvents.empty() && fEvents.front() == USBUpdater::Started &&
              fEvents.back() == USBUpdater::Finished);
        check(std::count(fEvents.begin(), fEvents.end(), USBUpdater::Finished) == 1);
        check(fUnit.requests() == *fRequestsAtFinish);
        const auto result = fEngine->result();
        check(result.has_value());
        if (std::holds_alternative<USBUpdater::Success>(*result)) {
            check(fUnit.storedImage() == image || fUnit.readBackForged());
        }
        if (!readable || image.size() < USBUpdater::kMinimumImageSize) {
            check(std::holds_alternative<USBUpdater::ErrNoRunImage>(*result) && fUnit.requests() == 0);
        }
    }

private:
    // What the unit holds before the update, by the input's choice.
    static std::vector<uint8_t> storedBefore(Script& input, const std::vector<uint8_t>& image)
    {
        const uint8_t choice = input.next();
        const size_t position = input.next16();
        std::vector<uint8_t> stored;
        switch (choice % 4) {
        case 1:
            stored = image;
            break;
        case 2:
            stored.assign(image.begin(), image.begin() + ptrdiff_t(std::min(position, image.size())));
            break;
        case 3:
            stored = image;
            if (!stored.empty()) {
                stored[position % stored.size()] ^= uint8_t(choice | 1);
            }
            break;
        default:
            break;
        }
        return stored;
    }

    // Serves this thread's loop, moving the clock, until `condition` holds.
    template <typename Condition>
    void advanceUntil(Condition condition)
    {
        while (!condition()) {
            CoreFoundationTesting::advanceAndRun(fClock, kStep);
        }
    }

    bool finished()
    {
        std::lock_guard lock(fLock);
        return fRequestsAtFinish.has_value();
    }

    // USB thread.
    void pnpDeviceAdded(std::shared_ptr<USBDevice> device) override
    {
        auto updateDevice = std::make_shared<UpdateDevice>(DeviceWrapper(device));
        std::lock_guard lock(fLock);
        fDevice = std::move(updateDevice);
    }
    void pnpDeviceRemoved(std::shared_ptr<USBDevice>) override {}

    void HandleUpdaterEvent(USBUpdater::Event event) override
    {
        std::lock_guard lock(fLock);
        fEvents.push_back(event);
        if (event == USBUpdater::Finished) {
            fRequestsAtFinish = fUnit.requests();
            fFinished.notify_all();
        }
    }
    void AsyncEventCompleted(bool ok, unsigned short transferred) override
    {
        fEngine->AsyncRequestCallback(ok, transferred);
    }

    // Time moves only as this thread waits: the loops' wake-ups and the discovery's debounce are
    // served at once.
    DarwinTesting::ManualClock fClock;
    ScriptedUnit fUnit;
    std::unique_ptr<vork::RunLoop> fUSBThread;
    std::unique_ptr<PnpManager> fPnpManager;
    std::shared_ptr<UpdateDevice> fDevice;
    std::unique_ptr<USBUpdater> fEngine;

    std::mutex fLock;
    std::condition_variable fFinished;
    std::vector<USBUpdater::Event> fEvents;
    std::optional<size_t> fRequestsAtFinish;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Kept to the process's end: its threads serve every input.
    static Harness& harness = *new Harness;
    Script input(data, size);
    harness.update(input);
    return 0;
}
