// URL loading against the firmware server model and against python3's http.server.
#include <DarwinTesting/Eventually.h>
#include <Foundation/NSURLParts.h>
#include <Foundation/NSURLSession.h>
#include <FoundationTesting/URLLoading.h>

#include <SimNetwork/FirmwareServer.h>
#include <SimNetwork/LoopbackListener.h>

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using SimNetwork::FirmwareServer;

namespace {

// Tests use mapHost to point this name at the port of a local server.
const std::string kHost = "firmware.vork.example";
// This is the upper bound for each wait on a task's completion, so a hung task fails its test
// after 20 seconds instead of blocking the run.
constexpr auto kDeadline = std::chrono::seconds(20);

// Returns an owned CFURL that the caller must release; the intermediate string is released here.
CFURLRef makeURL(const std::string& text)
{
    CFStringRef string = CFStringCreateWithCString(nullptr, text.c_str(), kCFStringEncodingUTF8);
    CFURLRef url = CFURLCreateWithString(nullptr, string, nullptr);
    CFRelease(string);
    return url;
}

std::string body(size_t size)
{
    std::string text(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        // Each byte is i * 7 + 3 truncated to char, so the fill changes from one byte to the next
        // and misplaced data shows up in the comparison. For example, bytes 0, 1 and 2 are 3, 10
        // and 17.
        text[i] = char(i * 7 + 3);
    }
    return text;
}

// Records what the delegate is told, on which queue, and whether two calls ever overlapped.
class RecordingDelegate : public NS::URLSessionDataDelegate
{
public:
    explicit RecordingDelegate(std::string queueLabel) : fQueueLabel(std::move(queueLabel)) {}

    void didReceiveResponse(NS::URLSession*, NS::URLSessionDataTask*, NS::HTTPURLResponse* response,
                            std::function<void(NS::URLSessionResponseDisposition)> handler) override
    {
        enter("response " + std::to_string(response->statusCode()));
        // Answers Allow or Cancel at once, following the choice the test set before the task
        // started.
        handler(fCancelAtResponse ? NS::URLSessionResponseCancel : NS::URLSessionResponseAllow);
        leave();
    }
    void didReceiveData(NS::URLSession*, NS::URLSessionDataTask*, CFDataRef data) override
    {
        enter("data");
        std::lock_guard lock(fLock);
        // Data can arrive in several pieces. They are appended in arrival order, and the body is
        // compared whole afterwards.
        fBody.append(reinterpret_cast<const char*>(CFDataGetBytePtr(data)), size_t(CFDataGetLength(data)));
        leave();
    }
    void willPerformHTTPRedirection(NS::URLSession*, NS::URLSessionDataTask*, NS::HTTPURLResponse* response,
                                    NS::URLRequest* request,
                                    std::function<void(NS::URLRequest*)> handler) override
    {
        enter("redirect " + std::to_string(response->statusCode()));
        // Passing back a null request refuses the redirect; passing back the proposed request
        // follows it.
        handler(fRefuseRedirects ? nullptr : request);
        leave();
    }
    void didCompleteWithError(NS::URLSession*, NS::URLSessionDataTask*, NS::Error error) override
    {
        enter("complete");
        std::lock_guard lock(fLock);
        // Only the error code is stored, with 0 meaning success, so tests compare plain numbers
        // instead of holding on to the CFError.
        fError = error ? CFErrorGetCode(error) : 0;
        fDone = true;
        // fDone is set under fLock before the notify, so waitForCompletion cannot miss the
        // wake-up.
        fChanged.notify_all();
        leave();
    }

    bool waitForCompletion()
    {
        std::unique_lock lock(fLock);
        // Returns false only when kDeadline passes before completion.
        return fChanged.wait_for(lock, kDeadline, [&] { return fDone; });
    }

    // The calls, with consecutive data calls shown once.
    std::vector<std::string> calls()
    {
        std::lock_guard lock(fLock);
        return fCalls;
    }
    std::string receivedBody()
    {
        std::lock_guard lock(fLock);
        return fBody;
    }
    long error()
    {
        std::lock_guard lock(fLock);
        return fError;
    }

    bool fCancelAtResponse = false;
    bool fRefuseRedirects = false;
    std::atomic<bool> fOverlap{false};
    std::atomic<bool> fWrongQueue{false};

private:
    // Runs at the start of every callback. A nonzero previous value of fInside means another
    // callback was still running. A queue label that differs from the one given at construction
    // means the callback ran on the wrong queue.
    void enter(const std::string& call)
    {
        if (fInside.fetch_add(1) != 0) {
            fOverlap = true;
        }
        if (dispatch_queue_get_label(DISPATCH_CURRENT_QUEUE_LABEL) != fQueueLabel) {
            fWrongQueue = true;
        }
        std::lock_guard lock(fLock);
        // Collapses each run of "data" calls into one entry, so the expected call lists do not
        // depend on how the body was split into chunks.
        if (call != "data" || fCalls.empty() || fCalls.back() != "data") {
            fCalls.push_back(call);
        }
    }
    void leave() { fInside.fetch_sub(1); }

    const std::string fQueueLabel;
    std::atomic<int> fInside{0};
    std::mutex fLock;
    std::condition_variable fChanged;
    std::vector<std::string> fCalls;
    std::string fBody;
    long fError = 0;
    bool fDone = false;
};

class URLSessionTest : public ::testing::Test
{
protected:
    void SetUp() override { FoundationTesting::resetURLLoading(); }
    void TearDown() override { FoundationTesting::resetURLLoading(); }

    // Runs one delegate-form task on a queue of the test's own.
    std::shared_ptr<RecordingDelegate> fetch(const std::string& url,
                                             const std::function<void(RecordingDelegate&)>& setUp = {},
                                             bool cancelAtOnce = false)
    {
        // The delegate compares against this label, so the queue and the delegate must be given
        // the same string.
        dispatch_queue_t queue = dispatch_queue_create("delegate queue", DISPATCH_QUEUE_SERIAL);
        auto delegate = std::make_shared<RecordingDelegate>("delegate queue");
        if (setUp) {
            setUp(*delegate);
        }
        NS::URLSessionConfiguration* configuration =
            NS::URLSessionConfiguration::defaultSessionConfiguration();
        NS::URLSession* session = NS::URLSession::sessionWithConfiguration(configuration, delegate, queue);
        CFURLRef target = makeURL(url);
        NS::URLSessionDataTask* task = session->dataTaskWithURL(target);
        task->resume();
        // With cancelAtOnce, the task is cancelled right after resume and must still reach
        // completion, carrying the cancelled error.
        if (cancelAtOnce) {
            task->cancel();
        }
        EXPECT_TRUE(delegate->waitForCompletion()) << url;
        // The session is invalidated before it, its task, the URL, the configuration and the queue
        // are released.
        session->finishTasksAndInvalidate();
        task->release();
        session->release();
        CFRelease(target);
        configuration->release();
        dispatch_release(queue);
        // Every fetch checks that no two callbacks overlapped and that all of them ran on the
        // given queue.
        EXPECT_FALSE(delegate->fOverlap);
        EXPECT_FALSE(delegate->fWrongQueue);
        return delegate;
    }
};

TEST_F(URLSessionTest, DelegateHearsResponseDataAndCompletionInOrderOnItsQueue)
{
    FirmwareServer server;
    const std::string image = body(500000);
    server.setRoute("/image", {{.body = image}});
    FoundationTesting::mapHost(kHost, 80, server.port());
    const auto delegate = fetch("http://" + kHost + "/image");
    // However many data callbacks there were, calls() shows a single "data" entry, so the expected
    // list has three entries.
    EXPECT_EQ(delegate->calls(), (std::vector<std::string>{"response 200", "data", "complete"}));
    EXPECT_TRUE(delegate->receivedBody() == image);
    EXPECT_EQ(delegate->error(), 0);
}

TEST_F(URLSessionTest, CompletionHandlerGetsTheWholeBodyOnce)
{
    FirmwareServer server;
    const std::string image = body(100000);
    // A 404 still completes without an error: the handler gets the body and the status, and it
    // gets them once.
    server.setRoute("/image", {{.status = 404, .body = image}});
    FoundationTesting::mapHost(kHost, 80, server.port());
    std::mutex lock;
    std::condition_variable done;
    int calls = 0;
    std::string received;
    long status = 0;
    CFURLRef url = makeURL("http://" + kHost + "/image");
    NS::URLSessionDataTask* task = NS::URLSession::sharedSession()->dataTaskWithURL(
        url, [&](CFDataRef data, NS::HTTPURLResponse* response, NS::Error error) {
            std::lock_guard guard(lock);
            ++calls;
            EXPECT_EQ(error, nullptr);
            received.assign(reinterpret_cast<const char*>(CFDataGetBytePtr(data)),
                            size_t(CFDataGetLength(data)));
            status = response->statusCode();
            EXPECT_EQ(response->expectedContentLength(), 100000);
            done.notify_all();
        });
    task->resume();
    std::unique_lock guard(lock);
    // The wait takes the same mutex as the handler, so calls, status and received are read only
    // after the handler has written them.
    ASSERT_TRUE(done.wait_for(guard, kDeadline, [&] { return calls > 0; }));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(status, 404);
    EXPECT_TRUE(received == image);
    guard.unlock();
    task->release();
    CFRelease(url);
}

// What a completion-handler task's handler was given, with the task's progress read in it.
struct HandlerOutcome
{
    int calls = 0;
    bool hasData = false;
    bool hasResponse = false;
    long error = 0;
    bool hadProgressBeforeResume = true;
    long long completed = -1;
    long long total = -1;
};

// Runs one task of the shared session; `whenStarted` (when given) runs once the response is in.
HandlerOutcome fetchWithHandler(const std::string& address,
                                const std::function<void(NS::URLSessionDataTask*)>& whenStarted = {})
{
    std::mutex lock;
    std::condition_variable done;
    HandlerOutcome outcome;
    CFURLRef url = makeURL(address);
    NS::URLSessionDataTask* task = nullptr;
    task = NS::URLSession::sharedSession()->dataTaskWithURL(
        url, [&](CFDataRef data, NS::HTTPURLResponse* response, NS::Error error) {
            std::lock_guard guard(lock);
            ++outcome.calls;
            outcome.hasData = data != nullptr;
            outcome.hasResponse = response != nullptr;
            outcome.error = error ? CFErrorGetCode(error) : 0;
            // Progress is read inside the handler, so completed and total are the counts at
            // completion. `task` was assigned before resume was called.
            if (NS::Progress* progress = task->progress()) {
                outcome.completed = progress->completedUnitCount();
                outcome.total = progress->totalUnitCount();
            }
            done.notify_all();
        });
    // Read before resume: every row expects no progress object at this point.
    outcome.hadProgressBeforeResume = task->progress() != nullptr;
    task->resume();
    if (whenStarted) {
        const auto until = std::chrono::steady_clock::now() + kDeadline;
        // Spins until the task has a progress object or the deadline passes, then runs
        // whenStarted. For the cancel row this cancels the task partway through the transfer.
        while (!task->progress() && std::chrono::steady_clock::now() < until) {
            std::this_thread::yield();
        }
        whenStarted(task);
    }
    std::unique_lock guard(lock);
    // Waits under the handler's mutex, so outcome is read only after the handler has written it.
    EXPECT_TRUE(done.wait_for(guard, kDeadline, [&] { return outcome.calls > 0; })) << address;
    guard.unlock();
    task->release();
    CFRelease(url);
    return outcome;
}

TEST_F(URLSessionTest, HandlerTasksCountProgressAndTellNoResponseFromAFailedOne)
{
    FirmwareServer server;
    const std::string image = body(70000);
    server.setRoute("/image", {{.body = image}});
    server.setRoute("/chunked", {{.body = image, .chunked = true}});
    server.setRoute("/truncated", {{.body = "short", .declaredLength = 1000}});
    // The server sends 1000 bytes every 100 milliseconds, so 70000 bytes take about 7 seconds and
    // the cancel arrives well before the transfer ends.
    server.setRoute("/slow", {{.body = image, .throttleBytes = 1000, .throttleMilliseconds = 100}});
    FoundationTesting::mapHost(kHost, 80, server.port());
    FoundationTesting::mapHost("refused.vork.example", 80, SimNetwork::closedLoopbackPort());
    const auto cancel = [](NS::URLSessionDataTask* task) { task->cancel(); };
    // In each row, total -1 means no progress object was seen, 0 means a chunked body with no
    // declared length, and completed -2 marks a partial count that is checked with EXPECT_LT.
    const struct
    {
        std::string path;
        std::function<void(NS::URLSessionDataTask*)> whenStarted;
        long error;
        bool hasResponse;
        long long completed;
        long long total;
    } rows[] = {
        {"http://" + kHost + "/image", {}, 0, true, 70000, 70000},
        {"http://" + kHost + "/chunked", {}, 0, true, 70000, 0},
        {"http://refused.vork.example/", {}, NS::NSURLErrorCannotConnectToHost, false, -1, -1},
        {"http://" + kHost + "/truncated", {}, NS::NSURLErrorNetworkConnectionLost, true, 5, 1000},
        {"http://" + kHost + "/slow", cancel, NS::NSURLErrorCancelled, false, -2, 70000},
    };
    for (const auto& row : rows) {
        const HandlerOutcome outcome = fetchWithHandler(row.path, row.whenStarted);
        EXPECT_EQ(outcome.calls, 1) << row.path;
        EXPECT_FALSE(outcome.hadProgressBeforeResume) << row.path;
        EXPECT_EQ(outcome.error, row.error) << row.path;
        // Data is expected exactly when the task succeeded, so the truncated row has a response
        // but no data.
        EXPECT_EQ(outcome.hasData, row.error == 0) << row.path;
        EXPECT_EQ(outcome.hasResponse, row.hasResponse) << row.path;
        EXPECT_EQ(outcome.total, row.total) << row.path;
        // A cancelled transfer stops part way: some bytes, not all.
        if (row.completed == -2) {
            EXPECT_LT(outcome.completed, row.total) << row.path;
        } else {
            EXPECT_EQ(outcome.completed, row.completed) << row.path;
        }
    }
    // The handler is not called again later.
    EXPECT_EQ(fetchWithHandler("http://" + kHost + "/image").calls, 1);
}

// A fixture maps its hosts by default; a test that maps one again means its own server.
TEST_F(URLSessionTest, ALaterMapOfTheSameHostAndPortWins)
{
    FirmwareServer first;
    first.setRoute("/image", {{.body = "first"}});
    FirmwareServer second;
    second.setRoute("/image", {{.body = "second"}});
    FoundationTesting::mapHost(kHost, 80, first.port());
    FoundationTesting::mapHost("other.vork.example", 80, first.port());
    EXPECT_EQ(fetch("http://" + kHost + "/image")->receivedBody(), "first");
    FoundationTesting::mapHost(kHost, 80, second.port());
    EXPECT_EQ(fetch("http://" + kHost + "/image")->receivedBody(), "second");
    EXPECT_EQ(fetch("http://other.vork.example/image")->receivedBody(), "first");
    FoundationTesting::mapHost(kHost, 80, SimNetwork::closedLoopbackPort());
    // Remapping the name to a closed port also takes effect, so the fetch ends with a connection
    // error.
    EXPECT_EQ(fetch("http://" + kHost + "/image")->error(), NS::NSURLErrorCannotConnectToHost);
}

TEST_F(URLSessionTest, AProxyInTheEnvironmentIsNotUsed)
{
    FirmwareServer server;
    server.setRoute("/image", {{.body = "direct"}});
    FoundationTesting::mapHost(kHost, 80, server.port());
    const std::string proxy = "http://127.0.0.1:" + std::to_string(SimNetwork::closedLoopbackPort());
    // The upper- and lower-case names are all set and point at a closed port, so a session that
    // used any of them would fail to connect.
    for (const char* name : {"http_proxy", "HTTPS_PROXY", "ALL_PROXY"}) {
        ::setenv(name, proxy.c_str(), 1);
    }
    const auto delegate = fetch("http://" + kHost + "/image");
    // The variables are cleared before the expectations run, so a failed check cannot leave a
    // proxy set for later tests.
    for (const char* name : {"http_proxy", "HTTPS_PROXY", "ALL_PROXY"}) {
        ::unsetenv(name);
    }
    EXPECT_EQ(delegate->error(), 0);
    EXPECT_EQ(delegate->receivedBody(), "direct");
}

TEST_F(URLSessionTest, RedirectsOfEveryStatusAreFollowedAfterAskingTheDelegate)
{
    FirmwareServer server;
    server.setRoute("/final", {{.body = "arrived"}});
    for (const int status : {301, 302, 303, 307, 308}) {
        server.setRoute("/from" + std::to_string(status),
                        {{.status = status, .headers = {{"Location", "/final"}}}});
    }
    FoundationTesting::mapHost(kHost, 80, server.port());
    for (const int status : {301, 302, 303, 307, 308}) {
        const auto delegate = fetch("http://" + kHost + "/from" + std::to_string(status));
        // For each status, the delegate is asked about the redirect first, and then the final
        // response and body arrive.
        EXPECT_EQ(delegate->calls(), (std::vector<std::string>{"redirect " + std::to_string(status),
                                                               "response 200", "data", "complete"}));
        EXPECT_EQ(delegate->receivedBody(), "arrived");
    }
}

TEST_F(URLSessionTest, ARefusedRedirectEndsWithItsOwnResponseAndALoopEndsAtSixteen)
{
    FirmwareServer server;
    server.setRoute("/moved", {{.status = 302, .headers = {{"Location", "/final"}}}});
    server.setRoute("/final", {{.body = "arrived"}});
    server.setRoute("/loop", {{.status = 302, .headers = {{"Location", "/loop"}}}});
    FoundationTesting::mapHost(kHost, 80, server.port());
    const auto refused =
        fetch("http://" + kHost + "/moved", [](RecordingDelegate& d) { d.fRefuseRedirects = true; });
    // Refusing keeps the 302 as the task's own response, and the task ends without an error.
    EXPECT_EQ(refused->calls(), (std::vector<std::string>{"redirect 302", "response 302", "complete"}));
    EXPECT_EQ(refused->error(), 0);
    const auto loop = fetch("http://" + kHost + "/loop");
    EXPECT_EQ(loop->error(), NS::NSURLErrorHTTPTooManyRedirects);
    // There are 18 requests in all: one to /moved and 17 to /loop, which is the first request plus
    // 16 followed redirects before the task gives up.
    ASSERT_TRUE(server.waitForRequests(18, 5000));
    const auto log = server.log();
    EXPECT_EQ(std::count_if(log.begin(), log.end(), [](const auto& r) { return r.path == "/final"; }), 0);
    EXPECT_EQ(std::count_if(log.begin(), log.end(), [](const auto& r) { return r.path == "/loop"; }), 17);
}

TEST_F(URLSessionTest, TransportFailuresMapToTheirErrors)
{
    // Every certificate chains to `authority`, which the test trusts, except the untrusted
    // server's, which chains to `stranger`. wrongName has a trusted certificate issued for a
    // different host name.
    const auto authority = SimNetwork::makeCertificateAuthority("Loopback Authority");
    const auto stranger = SimNetwork::makeCertificateAuthority("Unknown Authority");
    FirmwareServer plain;
    plain.setRoute("/truncated", {{.body = "short", .declaredLength = 1000}});
    plain.setRoute("/silent", {{.silent = true}});
    // /slow is silent too. Its row cancels the task right after resume, so it ends as cancelled
    // rather than timed out.
    plain.setRoute("/slow", {{.silent = true}});
    FirmwareServer trusted(SimNetwork::makeServerCertificate(authority, kHost));
    trusted.setRoute("/image", {{.body = "secret"}});
    FirmwareServer untrusted(SimNetwork::makeServerCertificate(stranger, kHost));
    FirmwareServer wrongName(SimNetwork::makeServerCertificate(authority, "other.vork.example"));
    FoundationTesting::mapHost(kHost, 80, plain.port());
    FoundationTesting::mapHost(kHost, 443, trusted.port());
    FoundationTesting::mapHost("untrusted.vork.example", 443, untrusted.port());
    FoundationTesting::mapHost("wrongname.vork.example", 443, wrongName.port());
    FoundationTesting::mapHost("refused.vork.example", 80, SimNetwork::closedLoopbackPort());
    FoundationTesting::trustCertificateAuthority(authority.certificatePem);

    // A trusted certificate for the right name must load normally before the failure rows run.
    EXPECT_EQ(fetch("https://" + kHost + "/image")->receivedBody(), "secret");
    const struct
    {
        std::string url;
        long error;
        bool cancel;
    } rows[] = {
        {"http://refused.vork.example/", NS::NSURLErrorCannotConnectToHost, false},
        {"http://" + kHost + "/truncated", NS::NSURLErrorNetworkConnectionLost, false},
        {"http://" + kHost + "/silent", NS::NSURLErrorTimedOut, false},
        {"http://" + kHost + "/slow", NS::NSURLErrorCancelled, true},
        {"https://untrusted.vork.example/", NS::NSURLErrorServerCertificateUntrusted, false},
        {"https://wrongname.vork.example/", NS::NSURLErrorServerCertificateUntrusted, false},
        {"ftp://" + kHost + "/image", NS::NSURLErrorUnsupportedURL, false},
    };
    for (const auto& row : rows) {
        // Only the silent server's row waits out a time-out; a short one elsewhere would fail a slow
        // handshake on a busy machine instead of testing its error.
        FoundationTesting::setDefaultRequestTimeout(row.error == NS::NSURLErrorTimedOut ? 1 : 0);
        EXPECT_EQ(fetch(row.url, {}, row.cancel)->error(), row.error) << row.url;
    }
}

TEST_F(URLSessionTest, ResponseCancelledByTheDelegateEndsTheTask)
{
    FirmwareServer server;
    server.setRoute("/image", {{.body = body(2000000)}});
    FoundationTesting::mapHost(kHost, 80, server.port());
    const auto delegate =
        fetch("http://" + kHost + "/image", [](RecordingDelegate& d) { d.fCancelAtResponse = true; });
    EXPECT_EQ(delegate->calls(), (std::vector<std::string>{"response 200", "complete"}));
    EXPECT_EQ(delegate->error(), NS::NSURLErrorCancelled);
}

TEST_F(URLSessionTest, FetchesFromPythonsHttpServer)
{
    // mkdtemp replaces the X's with a unique suffix and creates the folder.
    char pattern[] = "/tmp/url-session-XXXXXX";
    const std::string folder = mkdtemp(pattern);
    const std::string file = body(70000);
    std::ofstream(folder + "/file.bin", std::ios::binary) << file;
    // The server takes a free port of its own and names it once it listens.
    const std::string command = "cd " + folder +
                                " && exec " DEBIAN_PYTHON3 " -u -m http.server --bind 127.0.0.1 0 > " +
                                folder + "/serving 2>&1 & echo $! > " + folder + "/pid";
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::string serving;
    uint16_t port = 0;
    const bool listening = DarwinTesting::eventually([&] {
        std::ifstream output(folder + "/serving");
        serving.assign(std::istreambuf_iterator<char>(output), {});
        // Looks for the number after " port ", and accepts it only once " (" follows, so a partly
        // written line is not parsed.
        const size_t named = serving.find(" port ");
        if (named == std::string::npos || serving.find(" (", named) == std::string::npos) {
            return false;
        }
        // The + 6 skips the six characters of " port ".
        port = uint16_t(std::atoi(serving.c_str() + named + 6));
        return true;
    });
    EXPECT_TRUE(listening) << serving;
    if (listening) {
        FoundationTesting::mapHost("files.example", 80, port);
        const auto delegate = fetch("http://files.example/file.bin");
        EXPECT_EQ(delegate->error(), 0);
        EXPECT_TRUE(delegate->receivedBody() == file);
    }
    std::ifstream pidFile(folder + "/pid");
    int pid = 0;
    pidFile >> pid;
    // The server is killed whether or not the fetch passed, but only when a pid was read.
    if (pid > 0) {
        ::kill(pid, SIGTERM);
    }
    std::filesystem::remove_all(folder);
}

TEST(URLSessionExit, AProcessThatExitsWithDownloadsInFlightEndsCleanly)
{
    const auto authority = SimNetwork::makeCertificateAuthority("Loopback Authority");
    FirmwareServer plain;
    FirmwareServer secure(SimNetwork::makeServerCertificate(authority, kHost));
    for (FirmwareServer* server : {&plain, &secure}) {
        // A stream of 2^40 bytes with no declared length cannot finish within a run, so each probe
        // exits in the middle of a download.
        server->setRoute("/stream", {{.body = body(65536), .streamWithoutLength = uint64_t(1) << 40}});
        server->setRoute("/silent", {{.silent = true}});
    }
    char pattern[] = "/tmp/url-exit-XXXXXX";
    const std::string folder = mkdtemp(pattern);
    std::ofstream(folder + "/authority.pem") << authority.certificatePem;
    const std::string command = std::string(URL_EXIT_PROBE) + " " + std::to_string(plain.port()) + " " +
                                std::to_string(secure.port()) + " " + folder + "/authority.pem";
    constexpr size_t kRuns = 20;
    for (size_t run = 0; run < kRuns; ++run) {
        // Each of the 20 runs starts the probe with both ports and the authority file. Any nonzero
        // exit or a signal fails the test at that run.
        const int status = std::system(command.c_str());
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "run " << run << ": status " << status;
    }
    // Every run left while its first stream was still flowing; the server notices each closing on
    // its own thread, after the request is logged.
    ASSERT_TRUE(secure.waitForRequests(kRuns, 20000));
    EXPECT_TRUE(DarwinTesting::eventually([&] {
        const auto log = secure.log();
        return size_t(std::count_if(log.begin(), log.end(), [](const auto& r) {
                   return r.path == "/stream" && r.clientClosedEarly;
               })) >= kRuns;
    }));
    std::filesystem::remove_all(folder);
}

// A task whose host name lookup hangs: cancelled, it ends as cancelled once the lookup has ended; at
// exit the process does not wait for the lookup. The probe bounds its own waits; `timeout` bounds an
// exit that waits for a lookup never let go.
TEST(URLSessionNameLookup, ACancelledTaskEndsAfterItsLookupAndExitDoesNotWaitForOne)
{
    for (const std::string mode : {"cancel", "exit"}) {
        // timeout 60 ends the probe if it hangs, which gives a nonzero status that fails the
        // expectation.
        const int status = std::system(("timeout 60 " + std::string(URL_LOOKUP_PROBE) + " " + mode).c_str());
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << mode << ": status " << status;
    }
}

TEST(NSURLParts, SchemeHostPortAndLastComponent)
{
    CFURLRef url = makeURL("https://firmware.vork.example:8443/images/wrenlet-1.1.0.xz");
    // Each NS:: accessor used with this helper returns an owned string, which is released here
    // after it is copied into the 256-byte buffer.
    const auto text = [](CFStringRef string) {
        char buffer[256] = {};
        CFStringGetCString(string, buffer, sizeof buffer, kCFStringEncodingUTF8);
        CFRelease(string);
        return std::string(buffer);
    };
    EXPECT_EQ(text(NS::scheme(url)), "https");
    EXPECT_EQ(text(NS::host(url)), "firmware.vork.example");
    EXPECT_EQ(NS::port(url), 8443);
    EXPECT_EQ(text(NS::lastPathComponent(url)), "wrenlet-1.1.0.xz");
    EXPECT_EQ(text(NS::absoluteString(url)), "https://firmware.vork.example:8443/images/wrenlet-1.1.0.xz");
    CFRelease(url);
}

} // namespace
