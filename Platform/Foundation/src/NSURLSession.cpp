/*
 * Runs a URLSession's data tasks on one worker thread per session and delivers their results on a
 * serial dispatch queue. Fetches go over http or https through a transfer loop. resume queues a
 * retained task, and the worker performs tasks one at a time, following redirects up to a limit.
 * To ask the delegate about a response or a redirect, the worker posts a question to the queue and
 * polls for the answer, so a cancel is seen within one wait slice. Invalidation refuses new tasks
 * but lets queued ones finish. Destruction or process exit stops the worker.
 */
#include <Foundation/NSURLParts.h>
#include <Foundation/NSURLSession.h>

#include "StopAtExit.h"
#include "URLLoadingSettings.h"
#include "URLTransfer.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace NS {

const String NSURLErrorDomain = CFSTR("NSURLErrorDomain");

namespace {

// Up to 16 redirects are followed. On the 17th redirect response, redirects + 1 is 17 > 16 and the
// task fails with NSURLErrorHTTPTooManyRedirects.
constexpr int kMaximumRedirects = 16;
// How long ask sleeps between checks for cancellation while the delegate has not answered.
constexpr auto kWaitSlice = std::chrono::milliseconds(20);

// Sizes the buffer for the longest UTF-8 form plus a terminator, then cuts it at its first NUL. A
// null string gives an empty result.
std::string utf8(CFStringRef text)
{
    if (!text) {
        return {};
    }
    const CFIndex length =
        CFStringGetMaximumSizeForEncoding(CFStringGetLength(text), kCFStringEncodingUTF8) + 1;
    std::string buffer(size_t(length), '\0');
    CFStringGetCString(text, buffer.data(), length, kCFStringEncodingUTF8);
    buffer.resize(std::strlen(buffer.c_str()));
    return buffer;
}

// The code releases the string scheme returns. The name must equal "http" or "https" exactly.
bool isWebScheme(URL url)
{
    CFStringRef text = scheme(url);
    const std::string name = utf8(text);
    if (text) {
        CFRelease(text);
    }
    return name == "http" || name == "https";
}

// A new error in NSURLErrorDomain with no user info, which the receiver releases.
Error newError(long code)
{
    return CFErrorCreate(nullptr, NSURLErrorDomain, code, nullptr);
}

// An answer the worker waits for from the delegate queue.
template <typename Answer>
struct Pending
{
    // Shared between the worker and the queued question through a shared_ptr. A worker that stops
    // waiting leaves the question able to answer into it without harm.
    std::mutex lock;
    std::condition_variable answered;
    std::optional<Answer> answer;
};

} // namespace

URLRequest::URLRequest(::NS::URL url) : fURL(static_cast<::NS::URL>(CFRetain(url))) {}

URLRequest::~URLRequest()
{
    CFRelease(fURL);
}

URLRequest* URLRequest::requestWithURL(::NS::URL url)
{
    return url ? new URLRequest(url) : nullptr;
}

HTTPURLResponse::HTTPURLResponse(::NS::URL url, long statusCode, long long expectedContentLength,
                                 std::string location)
    : fURL(static_cast<::NS::URL>(CFRetain(url))), fStatusCode(statusCode),
      fExpectedContentLength(expectedContentLength), fLocation(std::move(location))
{}

HTTPURLResponse::~HTTPURLResponse()
{
    CFRelease(fURL);
}

// The caller owns the configuration. Its timeout starts at the platform's default loading timeout.
URLSessionConfiguration* URLSessionConfiguration::defaultSessionConfiguration()
{
    auto* configuration = new URLSessionConfiguration;
    configuration->fTimeout = NSPlatform::urlLoadingSettings().defaultTimeout;
    return configuration;
}

// By default every response is allowed.
void URLSessionDataDelegate::didReceiveResponse(
    URLSession*, URLSessionDataTask*, HTTPURLResponse*,
    std::function<void(URLSessionResponseDisposition)> completionHandler)
{
    completionHandler(URLSessionResponseAllow);
}

void URLSessionDataDelegate::didReceiveData(URLSession*, URLSessionDataTask*, CFDataRef) {}

// By default a redirect goes on to the proposed request.
void URLSessionDataDelegate::willPerformHTTPRedirection(URLSession*, URLSessionDataTask*, HTTPURLResponse*,
                                                        URLRequest* newRequest,
                                                        std::function<void(URLRequest*)> completionHandler)
{
    completionHandler(newRequest);
}

void URLSessionDataDelegate::didCompleteWithError(URLSession*, URLSessionDataTask*, Error) {}

class URLSession::Impl final : public NSPlatform::StoppedAtExit
{
public:
    Impl(URLSession* owner, double timeout, std::shared_ptr<URLSessionDataDelegate> delegate,
         dispatch_queue_t queue)
        : fOwner(owner), fTimeout(timeout), fDelegate(std::move(delegate)),
          fQueue(queue ? queue : dispatch_queue_create("URLSession delegate queue", DISPATCH_QUEUE_SERIAL))
    {
        // A queue from the caller gets its own reference. A queue made here already holds the one
        // reference the destructor releases.
        if (queue) {
            dispatch_retain(queue);
        }
        // The worker starts at once and waits on fChanged until a task is queued or the session
        // stops.
        fWorker = std::thread([this] { work(); });
        NSPlatform::stopAtExit(*this);
    }

    ~Impl()
    {
        // Unregisters from exit handling before tearing anything down. stop then joins the worker,
        // so fQueued is only touched by this thread afterwards.
        NSPlatform::noLongerStopAtExit(*this);
        stop();
        // Tasks never started, or put back by complete during exit, still hold the reference
        // enqueue took.
        for (URLSessionDataTask* task : fQueued) {
            task->release();
        }
        // After stop, the worker skipped letDelegateGo, so the destructor releases the delegate
        // here.
        letDelegateGo();
        dispatch_release(fQueue);
    }

    void enqueue(URLSessionDataTask* task)
    {
        {
            std::lock_guard lock(fLock);
            // After invalidation a task is neither retained nor queued. Otherwise the queue's
            // reference travels on to complete's block.
            if (fInvalidated) {
                return;
            }
            task->retain();
            fQueued.push_back(task);
        }
        fChanged.notify_all();
    }

    void invalidate(bool cancel)
    {
        {
            std::lock_guard lock(fLock);
            fInvalidated = true;
            // With cancel, every queued task and the running one are flagged. Queued ones are
            // still taken by the worker and end through the same cancelled checks.
            if (cancel) {
                for (URLSessionDataTask* task : fQueued) {
                    task->fCancelled = true;
                }
                if (fRunning) {
                    fRunning->fCancelled = true;
                }
            }
        }
        fChanged.notify_all();
        // Waking the loop lets a blocked transfer consult its cancelled and exiting callbacks.
        fLoop.wake();
    }

    void taskCancelled()
    {
        // The task's flag is already set, so waking the loop makes a running transfer check it
        // soon.
        fChanged.notify_all();
        fLoop.wake();
    }

    // The process is exiting: the running transfer is cut short, nothing more starts.
    void stopForExit() override
    {
        {
            std::lock_guard lock(fLock);
            // fExiting is what the transfer's exiting callback reports.
            fExiting = true;
        }
        stop();
    }

private:
    void stop()
    {
        {
            std::lock_guard lock(fLock);
            // fStopping makes the worker quit without draining the queue. It also makes complete
            // put a finished task back instead of delivering it.
            fStopping = true;
            fInvalidated = true;
        }
        fChanged.notify_all();
        fLoop.wake();
        // joinable guards the second call, when the destructor stops a session already stopped at
        // exit.
        if (fWorker.joinable()) {
            fWorker.join();
        }
    }

    void work()
    {
        for (;;) {
            URLSessionDataTask* task = nullptr;
            {
                std::unique_lock lock(fLock);
                fChanged.wait(lock, [&] { return fStopping || !fQueued.empty() || fInvalidated; });
                // Invalidated alone does not end the loop while tasks remain, so
                // finishTasksAndInvalidate lets queued tasks run.
                if (fStopping || (fQueued.empty() && fInvalidated)) {
                    break;
                }
                task = fQueued.front();
                fQueued.pop_front();
                // fRunning lets invalidateAndCancel flag the task in progress.
                fRunning = task;
            }
            perform(task);
            std::lock_guard lock(fLock);
            fRunning = nullptr;
        }
        std::lock_guard lock(fLock);
        if (!fStopping) {
            letDelegateGo();
        }
    }

    // The delegate is released on its own queue, after everything posted to it.
    void letDelegateGo()
    {
        if (fDelegate) {
            // The block takes the last reference held here. Blocks posted earlier hold their own
            // copies, so the delegate is destroyed on fQueue after them.
            dispatch_async(fQueue, [delegate = std::move(fDelegate)] {});
            fDelegate.reset();
        }
    }

    bool stopped(URLSessionDataTask* task)
    {
        std::lock_guard lock(fLock);
        return fStopping || task->fCancelled;
    }

    // Posts a question to the delegate queue and waits for its answer; none when the task is cancelled
    // meanwhile or the session goes away.
    template <typename Answer>
    std::optional<Answer> ask(URLSessionDataTask* task,
                              std::function<void(std::function<void(Answer)>)> question)
    {
        auto pending = std::make_shared<Pending<Answer>>();
        dispatch_async(fQueue, [question, pending] {
            // Only the first answer is kept, so a handler called twice has no further effect.
            question([pending](Answer answer) {
                std::lock_guard lock(pending->lock);
                if (!pending->answer) {
                    pending->answer = answer;
                }
                pending->answered.notify_all();
            });
        });
        std::unique_lock lock(pending->lock);
        while (!pending->answer) {
            // The answer lock is let go while stopped() takes fLock, so the worker never holds
            // both locks here. A question left behind may still run later and answer into the
            // abandoned pending.
            lock.unlock();
            if (stopped(task)) {
                return std::nullopt;
            }
            lock.lock();
            pending->answered.wait_for(lock, kWaitSlice);
        }
        return pending->answer;
    }

    bool askResponse(URLSessionDataTask* task, HTTPURLResponse* response)
    {
        // With no delegate, or for a task with a completion handler, every response is taken as
        // allowed without asking.
        if (!fDelegate || task->fCompletion) {
            return true;
        }
        auto delegate = fDelegate;
        URLSession* session = fOwner;
        // The question can still be queued when a cancelled task's worker lets the task and its
        // response go.
        response->retain();
        task->retain();
        const auto disposition = ask<URLSessionResponseDisposition>(
            task,
            [delegate, session, task, response](std::function<void(URLSessionResponseDisposition)> answer) {
                delegate->didReceiveResponse(session, task, response, answer);
                response->release();
                task->release();
            });
        // No answer, as after a cancel, counts as refusal.
        return disposition && *disposition == URLSessionResponseAllow;
    }

    // The URL a redirect goes on to; NULL when it is refused.
    URL askRedirect(URLSessionDataTask* task, HTTPURLResponse* response, URL target)
    {
        // In every path that returns a URL, the caller gets a new reference.
        if (!fDelegate || task->fCompletion) {
            return static_cast<URL>(CFRetain(target));
        }
        URLRequest* request = URLRequest::requestWithURL(target);
        auto delegate = fDelegate;
        URLSession* session = fOwner;
        const auto chosen = ask<URLRequest*>(
            task, [delegate, session, task, response, request](std::function<void(URLRequest*)> answer) {
                delegate->willPerformHTTPRedirection(session, task, response, request,
                                                     [answer](URLRequest* next) {
                                                         if (next) {
                                                             // The chosen request is retained for the worker. The
                                                             // worker releases it after copying its URL.
                                                             next->retain();
                                                         }
                                                         answer(next);
                                                     });
            });
        request->release();
        if (!chosen || !*chosen) {
            return nullptr;
        }
        URL next = static_cast<URL>(CFRetain((*chosen)->URL()));
        (*chosen)->release();
        return next;
    }

    void perform(URLSessionDataTask* task)
    {
        // Each pass of the loop fetches current. A redirect either moves current on to a newly
        // retained URL or ends the loop with an error or with the redirect as the final response.
        URL current = static_cast<URL>(CFRetain(task->fURL));
        HTTPURLResponse* response = nullptr;
        std::string collected;
        long error = 0;
        for (int redirects = 0;; ++redirects) {
            if (!isWebScheme(current)) {
                error = NSURLErrorUnsupportedURL;
                break;
            }
            CFStringRef text = absoluteString(current);
            const std::string url = utf8(text);
            CFRelease(text);
            NSPlatform::TransferCallbacks callbacks;
            callbacks.head = [&](const NSPlatform::ResponseHead& head) {
                response = new HTTPURLResponse(current, head.status, head.contentLength, head.location);
                task->fProgress->fCompleted = 0;
                // An unknown content length (zero or less) leaves the total at 0.
                task->fProgress->fTotal = head.contentLength > 0 ? head.contentLength : 0;
                task->fProgressStarted = true;
                return askResponse(task, response);
            };
            callbacks.data = [&](const char* data, size_t length) {
                // Body bytes go into a buffer for a completion handler, or to the delegate queue
                // as they arrive.
                task->fProgress->fCompleted += static_cast<long long>(length);
                if (task->fCompletion) {
                    collected.append(data, length);
                } else if (fDelegate) {
                    post(task, CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(data), CFIndex(length)));
                }
                // Answers false once the task is cancelled or the session stops.
                return !stopped(task);
            };
            callbacks.cancelled = [&] { return stopped(task); };
            callbacks.exiting = [&] {
                std::lock_guard lock(fLock);
                return fExiting;
            };
            const NSPlatform::TransferResult result = fLoop.get(url, fTimeout, callbacks);
            error = result.error;
            // An error or a non-redirect head ends the loop. Only an error-free redirect goes on.
            if (error != 0 || !result.head.isRedirect()) {
                break;
            }
            HTTPURLResponse* redirect = new HTTPURLResponse(current, result.head.status,
                                                            result.head.contentLength, result.head.location);
            CFStringRef location =
                CFStringCreateWithCString(nullptr, result.head.location.c_str(), kCFStringEncodingUTF8);
            CFURLRef relative = location ? CFURLCreateWithString(nullptr, location, current) : nullptr;
            URL target = relative ? CFURLCopyAbsoluteURL(relative) : nullptr;
            if (location) {
                CFRelease(location);
            }
            if (relative) {
                CFRelease(relative);
            }
            URL next = nullptr;
            if (!target) {
                error = NSURLErrorUnsupportedURL;
            } else if (redirects + 1 > kMaximumRedirects) {
                error = NSURLErrorHTTPTooManyRedirects;
            } else {
                next = askRedirect(task, redirect, target);
                // A refusal that came from cancellation is left to the cancelled checks below.
                if (!next && !stopped(task)) {
                    // Not followed: the task ends with the redirect's own response.
                    response = redirect;
                    redirect = nullptr;
                    if (!askResponse(task, response)) {
                        error = NSURLErrorCancelled;
                    }
                }
            }
            if (target) {
                CFRelease(target);
            }
            if (redirect) {
                redirect->release();
            }
            if (!next) {
                // A null next ends the loop. If the task was stopped and no other error was set,
                // it becomes NSURLErrorCancelled.
                if (stopped(task) && error == 0) {
                    error = NSURLErrorCancelled;
                }
                break;
            }
            CFRelease(current);
            // current takes over the reference askRedirect returned. The old one is released just
            // above.
            current = next;
        }
        CFRelease(current);
        // A transfer cut short by a cancel before any head arrived also ends as
        // NSURLErrorCancelled.
        if (stopped(task) && error == 0 && !response) {
            error = NSURLErrorCancelled;
        }
        // A cancelled task ends as if nothing had been answered.
        if (error == NSURLErrorCancelled && response) {
            response->release();
            response = nullptr;
        }
        // complete takes over the response reference.
        complete(task, response, error, collected);
    }

    void post(URLSessionDataTask* task, CFDataRef data)
    {
        // The block takes over data's reference from the caller and releases it after
        // didReceiveData. The extra task reference keeps the task alive until then.
        auto delegate = fDelegate;
        URLSession* session = fOwner;
        task->retain();
        dispatch_async(fQueue, [delegate, session, task, data] {
            delegate->didReceiveData(session, task, data);
            CFRelease(data);
            task->release();
        });
    }

    void complete(URLSessionDataTask* task, HTTPURLResponse* response, long code,
                  const std::string& collected)
    {
        {
            // Exactly one ending is delivered. A completion handler gets data (NULL on error), the
            // response and the error; otherwise the delegate gets didCompleteWithError.
            std::lock_guard lock(fLock);
            if (fStopping) {
                // The process is exiting: nothing more is delivered, and the task stays with the session.
                fQueued.push_front(task);
                if (response) {
                    response->release();
                }
                return;
            }
        }
        Error error = code ? newError(code) : nullptr;
        // A successful task gets non-null data, empty when the bytes went to the delegate.
        CFDataRef data = code ? nullptr
                              : CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(collected.data()),
                                             CFIndex(collected.size()));
        auto delegate = fDelegate;
        URLSession* session = fOwner;
        // The task's reference taken when it was queued goes with this block.
        dispatch_async(fQueue, [delegate, session, task, response, error, data] {
            if (task->fCompletion) {
                task->fCompletion(data, response, error);
            } else if (delegate) {
                delegate->didCompleteWithError(session, task, error);
            }
            if (data) {
                CFRelease(data);
            }
            if (error) {
                CFRelease(error);
            }
            if (response) {
                response->release();
            }
            task->release();
        });
    }

    // Not retained. The URLSession owns this Impl.
    URLSession* fOwner;
    const double fTimeout;
    std::shared_ptr<URLSessionDataDelegate> fDelegate;
    dispatch_queue_t fQueue;
    std::mutex fLock;
    std::condition_variable fChanged;
    std::deque<URLSessionDataTask*> fQueued;
    // Guarded by fLock and set only while perform runs.
    URLSessionDataTask* fRunning = nullptr;
    // Once set, enqueue refuses tasks, and the worker ends when the queue empties.
    bool fInvalidated = false;
    bool fStopping = false;
    bool fExiting = false;
    NSPlatform::TransferLoop fLoop;
    std::thread fWorker;
};

// The task retains its session and URL, keeping the session alive until the task is destroyed.
URLSessionDataTask::URLSessionDataTask(URLSession* session, ::NS::URL url,
                                       DataTaskCompletionHandler completion)
    : fSession(session), fURL(static_cast<::NS::URL>(CFRetain(url))), fCompletion(std::move(completion))
{
    fSession->retain();
}

URLSessionDataTask::~URLSessionDataTask()
{
    CFRelease(fURL);
    fSession->release();
}

void URLSessionDataTask::resume()
{
    // exchange makes resume take effect once: only the first call, from any thread, queues the
    // task.
    if (!fResumed.exchange(true)) {
        fSession->fImpl->enqueue(this);
    }
}

void URLSessionDataTask::cancel()
{
    fCancelled = true;
    // A queued task is still performed by the worker and then completed, reaching its cancelled
    // checks.
    fSession->fImpl->taskCancelled();
}

URLSession::URLSession(double timeout, std::shared_ptr<URLSessionDataDelegate> delegate,
                       dispatch_queue_t queue)
    : fImpl(std::make_unique<Impl>(this, timeout, std::move(delegate), queue))
{}

URLSession::~URLSession() = default;

URLSession* URLSession::sharedSession()
{
    // Never deleted. It has no delegate and gets its own serial delegate queue.
    static URLSession* shared =
        new URLSession(NSPlatform::urlLoadingSettings().defaultTimeout, nullptr, nullptr);
    return shared;
}

URLSession* URLSession::sessionWithConfiguration(URLSessionConfiguration* configuration,
                                                 std::shared_ptr<URLSessionDataDelegate> delegate,
                                                 dispatch_queue_t delegateQueue)
{
    // A null configuration gets the platform's default timeout.
    const double timeout = configuration ? configuration->timeoutIntervalForRequest()
                                         : NSPlatform::urlLoadingSettings().defaultTimeout;
    return new URLSession(timeout, std::move(delegate), delegateQueue);
}

URLSessionDataTask* URLSession::dataTaskWithURL(URL url, DataTaskCompletionHandler completionHandler)
{
    // A null URL gives no task. A task does nothing until resume.
    return url ? new URLSessionDataTask(this, url, std::move(completionHandler)) : nullptr;
}

URLSessionDataTask* URLSession::dataTaskWithURL(URL url)
{
    return dataTaskWithURL(url, nullptr);
}

void URLSession::finishTasksAndInvalidate()
{
    // Queued tasks still run, and later resumes are ignored.
    fImpl->invalidate(false);
}

void URLSession::invalidateAndCancel()
{
    // Flags every queued task and the running one as cancelled and refuses new ones.
    fImpl->invalidate(true);
}

} // namespace NS
