/*
 * The update runs as a state machine driven by AsyncRequestCallback. Each request posts one
 * control transfer to the pump, and the delegate's AsyncEventCompleted feeds the outcome back. The
 * callback then issues the next request or calls finish. Update runs through the pump, clears the
 * last result and asks the source for the image on the main dispatcher; the answer returns to the
 * pump as imageArrived. Progress goes into atomics and the result sits behind fResultLock, so
 * other threads read neither from pump state.
 */
#include <USBUpdater.h>

#include <algorithm>

USBUpdater::USBUpdater(Delegate& delegate)
    : fDelegate(delegate),
      fPump(std::make_unique<vork::MessagePump<Message, 100>>([](const Message& message) { message(); })),
      fMainDispatcher(
          std::make_unique<vork::RunLoopDispatcher<Message, 100>>([](const Message& message) { message(); }))
{
    fPump->start();
}

USBUpdater::~USBUpdater()
{
    // The pump stops before the main dispatcher goes, since a pump message in Update posts to that
    // dispatcher.
    stop();
    fMainDispatcher.reset();
}

void USBUpdater::stop()
{
    // Messages still queued send nothing, so that a device polled without end lets the pump stop.
    fStopping.store(true);
    // The pump stays in place while its last message may still post to it.
    if (fPump)
        fPump->stop();
    fPump.reset();
}

bool USBUpdater::Update(StoredImage stored)
{
    bool started = false;
    // started is captured by reference, so postSync has run the message before it is read.
    fPump->postSync([this, &started, stored] {
        // Without a source, or while an update runs, nothing changes and Update returns false.
        if (!fSource || fState.load() != kIdle)
            return;
        {
            std::lock_guard lock(fResultLock);
            fResult.reset();
        }
        // A new generation makes any image answer or request queued for an earlier update do
        // nothing.
        ++fGeneration;
        fImage.reset();
        fOffset = 0;
        fChunkSize = 0;
        fBlockNumber = 0;
        fStoredImage = stored;
        setState(kAcquire, BusyAcquiring);
        fDelegate.HandleUpdaterEvent(Started);
        fMainDispatcher->post(
            [this, source = fSource, generation = fGeneration, alive = fZombieDetector.watch()] {
                source->acquire([this, generation, alive](UpdateSource* answering,
                                                          std::optional<AcquisitionError> error) {
                    // If the engine is gone before the source answers, the watched token has
                    // expired and the answer is dropped.
                    if (alive.expired())
                        return;
                    // Only the image and whether acquisition failed cross back to the pump, where
                    // all engine state changes.
                    auto image = error ? nullptr : answering->runImage();
                    fPump->post([this, generation, answering, image, failed = error.has_value()] {
                        imageArrived(generation, answering, image, failed);
                    });
                });
            });
        started = true;
    });
    return started;
}

void USBUpdater::setUpdateSource(std::shared_ptr<UpdateSource> source)
{
    fPump->postSync([this, &source] {
        // While an update runs the source is kept, so imageArrived still matches the source being
        // acquired.
        if (fState.load() == kIdle)
            fSource = std::move(source);
    });
}

void USBUpdater::DeviceConnected(std::shared_ptr<UpdateDevice> device)
{
    fPump->postSync([this, &device] {
        // A running update stays with the device it started on.
        if (fState.load() == kIdle || !fDevice)
            fDevice = std::move(device);
    });
    // Runs on the calling thread after the device is set; no device, a failed transfer or a zero
    // byte leaves fTestStatus false.
    readTestStatusSync();
}

void USBUpdater::DeviceRemoved()
{
    fPump->postSync([this] {
        const State state = fState.load();
        // Removal during a reboot is expected, so only the other busy states end with
        // ErrDeviceRemoved.
        if (state != kReboot && state != kIdle)
            finish(ErrDeviceRemoved{});
        fDevice.reset();
    });
}

void USBUpdater::readTestStatusSync()
{
    uint8_t status = 0;
    USBControlTransfer transfer{0xA1, 0xF1, 0, 0, 1, &status, 0};
    fTestStatus = fDevice && fDevice->getDevice().controlTransfer(transfer) && status != 0;
}

std::optional<USBUpdater::Result> USBUpdater::result() const
{
    std::lock_guard lock(fResultLock);
    return fResult;
}

void USBUpdater::imageArrived(uint64_t generation, const UpdateSource* source,
                              std::shared_ptr<std::vector<unsigned char>> image, bool failed)
{
    // Drops an answer for an earlier update, one arriving after kAcquire was left, or one from a
    // replaced source.
    if (generation != fGeneration || fState.load() != kAcquire || source != fSource.get())
        return;
    // An empty, truncated or over-long image is never written.
    if (failed || !image || image->size() < kMinimumImageSize || image->size() >= kImageSizeLimit) {
        finish(ErrNoRunImage{});
        return;
    }
    fImage = std::move(image);
    fOffset = 0;
    fBlockNumber = 0;
    setState(kCompare, BusyChecking);
    // Comparison starts by reading block 0 back from the device.
    ReceiveNextBlock();
}

void USBUpdater::setState(State state, std::optional<EBusyState> busy)
{
    fState.store(state);
    if (busy)
        fBusyState = *busy;
    publishProgress();
}

void USBUpdater::publishProgress()
{
    // Blocks round up: 2,500 bytes give (2500 + 1023) / 1024 = 3; with no image the total is 0.
    const uint64_t total = fImage ? (fImage->size() + kBlockSize - 1) / kBlockSize : 0;
    // The empty block that ends an image of whole blocks is not one more block done.
    fPublishedDone.store(std::min<uint64_t>(fBlockNumber, total));
    fPublishedTotal.store(total);
    fPublishedBusy.store(fBusyState);
}

void USBUpdater::finish(Result result)
{
    {
        std::lock_guard lock(fResultLock);
        // The result is stored before Finished, so the delegate can read result() while handling
        // it; kIdle follows only after.
        fResult = result;
    }
    fDelegate.HandleUpdaterEvent(Finished);
    setState(kIdle, NotBusy);
}

void USBUpdater::request(USBControlTransfer transfer)
{
    fPump->post([this, transfer, generation = fGeneration, state = fState.load()]() mutable {
        // Queued before its update ended or moved on, or the engine is stopping: nothing is sent.
        if (generation != fGeneration || fState.load() != state || fStopping.load())
            return;
        // A missing device counts as a failed transfer with 0 bytes; the delegate must pass the
        // outcome to AsyncRequestCallback.
        const bool ok = fDevice && fDevice->getDevice().controlTransfer(transfer);
        fDelegate.AsyncEventCompleted(ok, ok ? (unsigned short)transfer.transferred : 0);
    });
}

void USBUpdater::ReceiveNextBlock()
{
    // The block number is post-incremented; the reply fills fBuffer for VerifyBlock.
    request({0xA1, 0x02, fBlockNumber++, 0, uint16_t(kBlockSize), fBuffer.data(), 0});
}

void USBUpdater::TransferNextBlock()
{
    if (!fImage || !fDevice || !fDevice->getDevice()) {
        finish(ErrDeviceRemoved{});
        return;
    }
    // A 2,048-byte image sends 1024, 1024, then 0 bytes; 2,500 bytes send 1024, 1024, 452.
    fChunkSize = std::min<uint64_t>(kBlockSize, fImage->size() - fOffset);
    std::copy_n(fImage->begin() + ptrdiff_t(fOffset), fChunkSize, fBuffer.begin());
    fOffset += fChunkSize;
    request({0x21, 0x01, fBlockNumber++, 0, uint16_t(fChunkSize), fBuffer.data(), 0});
}

void USBUpdater::GetStatus()
{
    // Its own zeroed buffer: a short reply must not leave a byte of the last block as the state.
    fStatus.fill(0);
    request({0xA1, 0x03, 0, 0, uint16_t(fStatus.size()), fStatus.data(), 0});
}

void USBUpdater::RebootToApp()
{
    // kReboot is set before the request, so its reply reaches the kReboot case, which finishes
    // with Success even if the transfer failed.
    setState(kReboot);
    fDelegate.HandleUpdaterEvent(Rebooting);
    request({0x21, 0xF0, 0, 0, 0, nullptr, 0});
}

USBUpdater::BlockCheck USBUpdater::VerifyBlock(unsigned long length)
{
    // A reply longer than the buffer is a mismatch; otherwise bytes are checked at fOffset and
    // fOffset advances by length.
    if (!fImage || length > fBuffer.size())
        return BlockCheck::Mismatch;
    const BlockCheck check =
        DeviceReplies::checkBlock(*fImage, fOffset, {fBuffer.data(), length}, kBlockSize);
    fOffset += length;
    return check;
}

// Called only on a complete match while comparing, where fImage is set; a 2,500-byte image in
// place is rebooted into, a 2,048-byte one unproven is rewritten.
bool USBUpdater::imageInPlaceBoots() const
{
    // A short last block ends a download by itself.
    return fStoredImage == StoredImage::Booted || fImage->size() % kBlockSize != 0;
}

void USBUpdater::AsyncRequestCallback(bool ok, unsigned short transferred)
{
    const State state = fState.load();
    // Callbacks arriving after finish or before the image arrived are ignored.
    if (state == kIdle || state == kAcquire)
        return;
    // In kReboot a failed transfer still goes on to Success below.
    if (!ok && state != kReboot) {
        finish(ErrIOFailed{});
        return;
    }
    publishProgress();
    fDelegate.HandleUpdaterEvent(Progress);
    switch (state) {
    case kCompare:
        switch (VerifyBlock(transferred)) {
        case BlockCheck::MatchMore:
            ReceiveNextBlock();
            break;
        case BlockCheck::MatchComplete:
            if (imageInPlaceBoots()) {
                RebootToApp();
                break;
            }
            [[fallthrough]];
        case BlockCheck::Mismatch:
            // Restarts at block 0 and writes the whole image.
            fBlockNumber = 0;
            fOffset = 0;
            setState(kDownload, BusyUpdating);
            TransferNextBlock();
            break;
        }
        break;
    case kDownload:
        setState(kStatus);
        GetStatus();
        break;
    case kStatus: {
        const DeviceReplies::StatusReading reading = DeviceReplies::readStatus(fStatus, transferred);
        if (reading == DeviceReplies::StatusReading::Unusable) {
            finish(ErrIOFailed{});
        } else if (reading == DeviceReplies::StatusReading::Busy) {
            // The device is still busy, so its status is read again.
            GetStatus();
        } else if (fChunkSize == kBlockSize) {
            setState(kDownload, BusyUpdating);
            TransferNextBlock();
        } else {
            // A short or empty chunk ended the download; the whole image is read back from block
            // 0.
            fBlockNumber = 0;
            fOffset = 0;
            setState(kVerify, BusyVerifying);
            ReceiveNextBlock();
        }
        break;
    }
    case kVerify:
        switch (VerifyBlock(transferred)) {
        case BlockCheck::MatchMore:
            ReceiveNextBlock();
            break;
        case BlockCheck::MatchComplete:
            RebootToApp();
            break;
        case BlockCheck::Mismatch:
            finish(ErrVerifyFailed{});
            break;
        }
        break;
    case kReboot:
        finish(Success{});
        break;
    // Unreachable, since the early return covers both states.
    case kAcquire:
    case kIdle:
        break;
    }
}
