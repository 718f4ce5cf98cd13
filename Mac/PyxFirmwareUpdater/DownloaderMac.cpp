/*
 * Fetches one URL into memory and hands the status and body, or a failure, to a completion exactly
 * once. DownloaderImpl builds the session with Impl as its delegate, starts the task and lets the
 * session invalidate itself once that task ends. Impl collects the response state and body pieces
 * on the URL-loading thread and then signals the end under its mutex. The destructor cancels the
 * task and blocks until that signal, so the completion cannot run after the downloader is gone.
 */
#include <DownloaderMac.h>

#include <Foundation/NSURL.h>
#include <Foundation/NSURLSession.h>

#include <AutoCFRef.h>

#include <vector>

// The session's delegate, shared with the session so that it outlives whichever of the two lets go
// last. It only fills its own fields and signals the end.
class DownloaderImpl::Impl : public NS::URLSessionDataDelegate
{
public:
    Impl(Completion completion, uint64_t sizeLimit)
        : fCompletion(std::move(completion)), fSizeLimit(sizeLimit)
    {}

    void didReceiveResponse(NS::URLSession*, NS::URLSessionDataTask*, NS::HTTPURLResponse* response,
                            std::function<void(NS::URLSessionResponseDisposition)> completionHandler) override
    {
        fStatus = response->statusCode();
        fHasResponse = true;
        const long long announced = response->expectedContentLength();
        // A body announced at or above the limit is refused before any data arrives: with a limit
        // of 1000, an announced 1000 is cancelled. A length of -1 means the length is unknown and
        // lets the body through to the running count.
        const bool tooLong = announced >= 0 && uint64_t(announced) >= fSizeLimit;
        fTooLong = tooLong;
        completionHandler(tooLong ? NS::URLSessionResponseCancel : NS::URLSessionResponseAllow);
    }

    void didReceiveData(NS::URLSession*, NS::URLSessionDataTask* task, CFDataRef data) override
    {
        // Counts every byte, kept or not. With a limit of 1000, pieces of 600 and 500 give 1100
        // and cancel the task. The later completion then reports a failure because fTooLong is
        // set.
        fReceived += uint64_t(CFDataGetLength(data));
        if (fTooLong || fReceived >= fSizeLimit) {
            fTooLong = true;
            fPieces.clear();
            task->cancel();
            return;
        }
        // Kept as they came and joined once at the end: a body of unknown length is then copied
        // once, not again each time a growing buffer outgrows itself.
        fPieces.emplace_back(data, auto_cfref<CFDataRef>::Retain{});
    }

    void didCompleteWithError(NS::URLSession*, NS::URLSessionDataTask*, NS::Error error) override
    {
        // A response that came with an error (a body cut short, a time-out) is no whole response.
        if (error || fTooLong || !fHasResponse) {
            fPieces.clear();
            finish(DownloadError::NoInternet{});
            return;
        }
        finish(DownloadPayload{fStatus, takeBody()});
    }

    std::string takeBody()
    {
        std::string body;
        // fReceived equals the total length of the kept pieces, because pieces are cleared only on
        // the path that fails.
        body.reserve(size_t(fReceived));
        for (const auto& piece : fPieces)
            body.append(reinterpret_cast<const char*>(CFDataGetBytePtr(piece)),
                        size_t(CFDataGetLength(piece)));
        fPieces.clear();
        return body;
    }

    void finish(DownloadResult result)
    {
        // The completion runs before the finished flag is set and outside the lock, so the
        // destructor keeps waiting until the completion has returned.
        if (fCompletion)
            fCompletion(std::move(result));
        std::lock_guard lock(fMutex);
        fFinished = true;
        fFinishedCondition.notify_all();
    }

    void waitAndForget()
    {
        std::unique_lock lock(fMutex);
        fFinishedCondition.wait(lock, [&] { return fFinished; });
        // Cleared only after the end was signalled, so a completion that is running is never
        // destroyed.
        fCompletion = nullptr;
    }

    NS::URLSession* fSession = nullptr;
    NS::URLSessionDataTask* fTask = nullptr;

private:
    Completion fCompletion;
    const uint64_t fSizeLimit;
    std::mutex fMutex;
    std::condition_variable fFinishedCondition;
    bool fFinished = false;
    // Written on the URL-loading thread only.
    int64_t fStatus = 0;
    bool fHasResponse = false;
    bool fTooLong = false;
    uint64_t fReceived = 0;
    std::vector<auto_cfref<CFDataRef>> fPieces;
};

DownloaderImpl::DownloaderImpl(const std::string& url, Completion completion, uint64_t sizeLimit)
    : fImpl(std::make_shared<Impl>(std::move(completion), sizeLimit))
{
    const auto_cfref<CFStringRef> text(
        CFStringCreateWithCString(nullptr, url.c_str(), kCFStringEncodingUTF8));
    const auto_cfref<CFURLRef> address(text ? NS::URLWithString(text) : nullptr);
    if (!address) {
        // A URL that cannot be built finishes at once. fTask stays null, and the destructor's wait
        // returns immediately.
        fImpl->finish(DownloadError::NoInternet{});
        return;
    }
    NS::URLSessionConfiguration* configuration = NS::URLSessionConfiguration::defaultSessionConfiguration();
    // The delegate queue is null, so the session makes its own serial queue for the callbacks. The
    // session holds fImpl as its delegate, which keeps Impl alive for the callbacks.
    fImpl->fSession = NS::URLSession::sessionWithConfiguration(configuration, fImpl, nullptr);
    configuration->release();
    fImpl->fTask = fImpl->fSession->dataTaskWithURL(address);
    fImpl->fTask->resume();
    fImpl->fSession->finishTasksAndInvalidate();
}

DownloaderImpl::~DownloaderImpl()
{
    if (fImpl->fTask)
        fImpl->fTask->cancel();
    fImpl->waitAndForget();
    if (fImpl->fTask)
        fImpl->fTask->release();
    if (fImpl->fSession)
        fImpl->fSession->release();
}

// Leaves both outputs untouched when there is no task. When the task reports no progress object,
// it gives 0 of 1.
void DownloaderImpl::getProgress(unsigned long long& done, unsigned long long& total) const
{
    if (!fImpl->fTask)
        return;
    const NS::Progress* progress = fImpl->fTask->progress();
    done = progress ? static_cast<unsigned long long>(progress->completedUnitCount()) : 0;
    total = progress ? static_cast<unsigned long long>(progress->totalUnitCount()) : 1;
}
