/*
 * Acquires the run image for either kind of source. A server source answers from the download
 * cache; a file source reads its file on its own message pump and posts the result back through
 * the run-loop dispatcher. acquire keeps a list of waiting callbacks and a three-state flag, so a
 * caller that arrives during acquisition joins the request already under way. setAcquireState
 * answers every waiter together on success and failAcquisition does so on failure. The zombie
 * detector keeps each late cache answer from touching a destroyed source.
 */
#include <UpdateSource.h>

#include <FirmwareVersion.h>
#include <USBUpdater.h>

#include <FileData.h>

#include <stdexcept>

UString AcquisitionError::getDescription() const
{
    // A download error keeps its own text; the only other case, a file error, always gets this one
    // fixed text.
    if (const auto* download = std::get_if<DownloadError>(&error))
        return download->getDescription();
    return UString("Error reading file", UString::kUTF8);
}

UpdateSource::FileRead UpdateSource::readFile(const std::string& path)
{
    vork::FileData data(path);
    // The length of the file as opened, not of whatever the path names by now; the read goes no
    // further than it, so a file that grows meanwhile is not read whole. A file the engine would
    // refuse is refused before any of it is held in memory.
    const auto measured = uint64_t(data.size());
    // A file of exactly the limit is refused as well.
    if (measured >= USBUpdater::kImageSizeLimit)
        throw std::length_error("Image file too large: " + path);
    return {measured, data.readEntirety()};
}

UpdateSource::UpdateSource(VorkDownload, DownloadCache* cache)
    : UpdateSource(VorkDownload{}, cache ? cache : DownloadCache::Get(), nullptr)
{}

UpdateSource::UpdateSource(Pellix::FileSpecification file, Reader reader)
    : UpdateSource(std::move(file), nullptr, std::move(reader))
{}

UpdateSource::UpdateSource(std::variant<VorkDownload, Pellix::FileSpecification> source, DownloadCache* cache,
                           Reader reader)
    : fSource(std::move(source)), fCache(cache), fReader(std::move(reader)),
      fDispatcher(
          std::make_unique<vork::RunLoopDispatcher<Message, 100>>([](const Message& message) { message(); })),
      fPump(std::make_unique<vork::MessagePump<Message, 100>>([](const Message& message) { message(); }))
{
    fPump->start();
}

UpdateSource::~UpdateSource()
{
    // Late answers of the download cache are dropped from here on.
    fZombieDetector.reset();
    // Callbacks still waiting are dropped without an answer.
    fPendingCallbacks.clear();
    // The pump is destroyed before the dispatcher, so the dispatcher exists for as long as the
    // pump's thread may still post to it.
    fPump.reset();
    fDispatcher.reset();
}

void UpdateSource::acquireVersionInfo(Callback callback)
{
    // A file's version is known only from its header, so asking for it means reading the whole
    // file.
    if (std::holds_alternative<Pellix::FileSpecification>(fSource)) {
        acquire(std::move(callback));
        return;
    }
    // An answer for a source that has gone would pass for its successor's.
    fCache->getJsonDataAsync(
        [this, alive = fZombieDetector->watch(), callback](const DownloadCache::JsonResult& result) {
            // A lapsed watch means the source has been destroyed, so nothing of it may be touched.
            if (!alive.lock())
                return;
            if (const auto* error = std::get_if<DownloadError>(&result))
                callback(this, AcquisitionError{*error});
            else
                callback(this, std::nullopt);
        });
}

void UpdateSource::acquire(Callback callback)
{
    // An acquired source answers before acquire returns, because its image is kept.
    if (fAcquireState == Acquired) {
        callback(this, std::nullopt);
        return;
    }
    fPendingCallbacks.push_back(std::move(callback));
    // A request already under way takes this callback along with the others.
    if (fAcquireState == Acquiring)
        return;
    fAcquireState = Acquiring;
    if (const auto* file = std::get_if<Pellix::FileSpecification>(&fSource))
        fPump->post([this, file = *file] { readOnPump(file); });
    else
        acquireFromServer();
}

void UpdateSource::acquireFromServer()
{
    // An image the cache already holds makes the source acquired at once, and every waiter is
    // answered within this call.
    if (auto image = fCache->getRunImage()) {
        fRunImage = std::move(image);
        setAcquireState(Acquired);
        return;
    }
    fCache->acquireRunImageAsync(
        [this, alive = fZombieDetector->watch()](const DownloadCache::ImageResult& result) {
            if (!alive.lock())
                return;
            if (const auto* error = std::get_if<DownloadError>(&result)) {
                failAcquisition({*error});
                return;
            }
            fRunImage = std::get<DownloadCache::Image>(result);
            setAcquireState(Acquired);
        });
}

void UpdateSource::readOnPump(const Pellix::FileSpecification& file)
{
    // The path's UTF-8 form is its name on the file system.
    const std::string path = file.GetFullPath().string(UString::kUTF8, ' ', false);
    std::optional<FileRead> read;
    try {
        // Any exception from the reader, including the length_error for an oversized file, ends as
        // a file error.
        read = fReader(path);
    } catch (...) {
    }
    // A read that ends early would pass for a shorter image.
    if (!read || read->bytes.size() != read->measured) {
        // Failure, like success, is reported through the dispatcher, so the state and the waiting
        // callbacks are touched only on the main thread.
        fDispatcher->post([this] { failAcquisition({AcquisitionError::FileError{}}); });
        return;
    }
    auto image = std::make_shared<std::vector<uint8_t>>(std::move(read->bytes));
    fDispatcher->post([this, image] {
        fRunImage = image;
        setAcquireState(Acquired);
    });
}

void UpdateSource::failAcquisition(const AcquisitionError& error)
{
    // Going back to NotAcquired lets a later acquire start a fresh attempt.
    fAcquireState = NotAcquired;
    // The list is taken before any callback runs, so a callback that calls acquire again adds to a
    // fresh list instead of the one being walked.
    auto callbacks = std::exchange(fPendingCallbacks, {});
    for (auto& callback : callbacks)
        callback(this, error);
}

void UpdateSource::setAcquireState(AcquireState state)
{
    fAcquireState = state;
    if (state != Acquired)
        return;
    auto callbacks = std::exchange(fPendingCallbacks, {});
    for (auto& callback : callbacks)
        callback(this, std::nullopt);
}

std::string UpdateSource::getVersionInfo() const
{
    if (std::holds_alternative<VorkDownload>(fSource)) {
        // A server source's version needs only the version reply, not the image.
        const auto json = fCache->getJsonData();
        return json ? json->version : std::string();
    }
    if (!fRunImage)
        return {};
    return FirmwareVersion::fromImage(*fRunImage).toString();
}

void UpdateSource::getAcquireProgress(unsigned long long& done, unsigned long long& total) const
{
    if (std::holds_alternative<VorkDownload>(fSource)) {
        // When the cache has no progress to report, zero of one is given, which is what a new
        // server source shows.
        if (!fCache->getRunImageProgress(done, total)) {
            done = 0;
            total = 1;
        }
        return;
    }
    // A file source has no partial progress: it reports zero of one until its bytes are held, then
    // one of one.
    done = fRunImage ? 1 : 0;
    total = 1;
}
