// A download whose host name lookup hangs until this process lets it go: the lookup below stands in
// for the C library's for that one name, which it then finds on 127.0.0.1, where a socket listens and
// never answers. Argument "exit": exits while the lookup hangs, never letting it go. Argument
// "cancel": cancels the task during the lookup, lets the lookup end, and waits for the task to
// complete. Exit status 0 when the task ended as cancelled (or the process exited); 3 when the lookup
// never began, 4 when the task never completed or ended otherwise.
#include <Foundation/NSURLSession.h>

#include <SimNetwork/LoopbackListener.h>

#include <dlfcn.h>
#include <netdb.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace {

constexpr const char* kHeldHost = "held-lookup.example";
constexpr auto kDeadline = std::chrono::seconds(20);

struct HeldLookup
{
    std::mutex lock;
    std::condition_variable changed;
    bool entered = false;
    bool released = false;
};

// Never destroyed: the lookup may still be waiting on it while the process exits.
HeldLookup& held()
{
    static HeldLookup* lookup = new HeldLookup;
    return *lookup;
}

class Completion : public NS::URLSessionDataDelegate
{
public:
    void didCompleteWithError(NS::URLSession*, NS::URLSessionDataTask*, NS::Error error) override
    {
        std::lock_guard lock(fLock);
        fCode = error ? CFErrorGetCode(error) : 0;
        fCompleted = true;
        fChanged.notify_all();
    }

    // The task's error code, or -1 when it did not complete in time.
    long wait()
    {
        std::unique_lock lock(fLock);
        return fChanged.wait_for(lock, kDeadline, [&] { return fCompleted; }) ? fCode : -1;
    }

private:
    std::mutex fLock;
    std::condition_variable fChanged;
    bool fCompleted = false;
    long fCode = 0;
};

} // namespace

extern "C" int getaddrinfo(const char* node, const char* service, const addrinfo* hints, addrinfo** result)
{
    if (node != nullptr && std::strcmp(node, kHeldHost) == 0) {
        HeldLookup& lookup = held();
        std::unique_lock lock(lookup.lock);
        lookup.entered = true;
        lookup.changed.notify_all();
        lookup.changed.wait(lock, [&] { return lookup.released; });
        node = "127.0.0.1";
    }
    using Lookup = int (*)(const char*, const char*, const addrinfo*, addrinfo**);
    static const auto system = reinterpret_cast<Lookup>(dlsym(RTLD_NEXT, "getaddrinfo"));
    return system(node, service, hints, result);
}

int main(int argc, char** argv)
{
    if (argc != 2) {
        return 2;
    }
    const std::string mode = argv[1];
    auto completion = std::make_shared<Completion>();
    NS::URLSession* session = NS::URLSession::sessionWithConfiguration(nullptr, completion, nullptr);
    // Connections wait in its backlog, never taken.
    const SimNetwork::LoopbackListener silent(4);
    const std::string text =
        std::string("http://") + kHeldHost + ":" + std::to_string(silent.port()) + "/image";
    CFStringRef string = CFStringCreateWithCString(nullptr, text.c_str(), kCFStringEncodingUTF8);
    CFURLRef url = CFURLCreateWithString(nullptr, string, nullptr);
    NS::URLSessionDataTask* task = session->dataTaskWithURL(url);
    CFRelease(url);
    CFRelease(string);
    task->resume();
    HeldLookup& lookup = held();
    {
        std::unique_lock lock(lookup.lock);
        if (!lookup.changed.wait_for(lock, kDeadline, [&] { return lookup.entered; })) {
            return 3;
        }
    }
    if (mode == "exit") {
        std::exit(0);
    }
    task->cancel();
    {
        std::lock_guard lock(lookup.lock);
        lookup.released = true;
        lookup.changed.notify_all();
    }
    return completion->wait() == NS::NSURLErrorCancelled ? 0 : 4;
}
