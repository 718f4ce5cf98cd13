/*
 * Records timed events per thread into preallocated sessions and writes them as trace-event JSON.
 * Each thread claims a name slot and then blocks of 1024 events through atomic counters, so
 * recording takes no lock; once slots or blocks run out, its events only raise the dropped count.
 * `start` swaps in a new session that later records go to, `stop` only deactivates it, and
 * `writeJson` dumps the current session. Sessions are never freed.
 */
#include <Darwin/Trace.h>

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <vector>

namespace DarwinTrace {

namespace {

constexpr size_t kBlockEvents = 1024;
constexpr size_t kMostThreads = 256;

struct Event
{
    const Kind* kind;
    uint64_t begin;
    uint64_t end;
    int64_t first;
    int64_t second;
};

struct Thread
{
    char name[16];
    int64_t id;
};

// Events of one thread in a row. Only that thread writes them; `count` publishes each.
struct Block
{
    std::atomic<const Thread*> owner{nullptr};
    std::atomic<size_t> count{0};
    std::array<Event, kBlockEvents> events;
};

struct Session
{
    // Rounds up to whole blocks: 2500 events give (2500 + 1023) / 1024 = 3 blocks, room for 3072.
    explicit Session(size_t events) : blocks((events + kBlockEvents - 1) / kBlockEvents)
    {
        // Every page is touched now, so that no real-time thread takes a page fault on its first event.
        for (Block& block : blocks) {
            block.events.fill(Event{});
        }
    }

    std::vector<Block> blocks;
    // Each claim increments this counter even past the number of blocks, so it can exceed
    // `blocks.size()`; claims compare the index before using it.
    std::atomic<size_t> claimedBlocks{0};
    std::array<Thread, kMostThreads> threads{};
    std::atomic<size_t> claimedThreads{0};
    std::atomic<uint64_t> dropped{0};
    std::atomic<bool> active{true};
};

// Earlier recordings stay until the process ends: a thread that loaded one just before it was
// replaced may still write into it.
std::mutex gSessionsLock;
std::vector<std::unique_ptr<Session>> gSessions;
std::atomic<Session*> gCurrent{nullptr};

struct Writer
{
    Session* session = nullptr;
    const Thread* thread = nullptr;
    Block* block = nullptr;
};
thread_local Writer tWriter;

const Thread* claimThread(Session& session)
{
    // Past 256 threads the counter keeps growing and the thread gets no slot; `claimBlock` then
    // gives it no block, so all of its events are dropped.
    const size_t index = session.claimedThreads.fetch_add(1, std::memory_order_relaxed);
    if (index >= session.threads.size()) {
        return nullptr;
    }
    Thread& thread = session.threads[index];
    pthread_getname_np(pthread_self(), thread.name, sizeof thread.name);
    thread.id = gettid();
    return &thread;
}

Block* claimBlock(Session& session, const Thread* owner)
{
    if (owner == nullptr) {
        return nullptr;
    }
    const size_t index = session.claimedBlocks.fetch_add(1, std::memory_order_relaxed);
    if (index >= session.blocks.size()) {
        return nullptr;
    }
    Block& block = session.blocks[index];
    // This release store pairs with the acquire in `writeJson`, which skips blocks whose owner is
    // still unset.
    block.owner.store(owner, std::memory_order_release);
    return &block;
}

void writeEscaped(std::FILE* file, const char* text)
{
    for (; *text != '\0'; ++text) {
        const auto c = static_cast<unsigned char>(*text);
        if (c == '"' || c == '\\') {
            std::fprintf(file, "\\%c", c);
        } else if (c < 0x20) {
            std::fprintf(file, "\\u%04x", c);
        } else {
            std::fputc(c, file);
        }
    }
}

// A kind with no name for an argument leaves it out. `first` decides whether a comma goes before
// the next argument.
void writeArgument(std::FILE* file, const char* name, int64_t value, bool& first)
{
    if (name == nullptr) {
        return;
    }
    std::fputs(first ? "" : ",", file);
    first = false;
    std::fputc('"', file);
    writeEscaped(file, name);
    std::fprintf(file, "\":%lld", static_cast<long long>(value));
}

void writeEvent(std::FILE* file, const Event& event, long long thread, uint64_t origin)
{
    std::fputs("{\"name\":\"", file);
    writeEscaped(file, event.kind->name);
    // Trace timestamps are in microseconds from the earliest event: begin = origin + 1500 ns gives
    // ts 1.500.
    const double start = double(event.begin - origin) / 1000.0;
    // An event with a duration is written as a complete event. One whose end is not after its
    // begin becomes a thread-scoped instant.
    if (event.end > event.begin) {
        std::fprintf(file, "\",\"ph\":\"X\",\"pid\":1,\"tid\":%lld,\"ts\":%.3f,\"dur\":%.3f", thread, start,
                     double(event.end - event.begin) / 1000.0);
    } else {
        std::fprintf(file, "\",\"ph\":\"i\",\"s\":\"t\",\"pid\":1,\"tid\":%lld,\"ts\":%.3f", thread, start);
    }
    std::fputs(",\"args\":{", file);
    bool firstArgument = true;
    writeArgument(file, event.kind->firstArgument, event.first, firstArgument);
    writeArgument(file, event.kind->secondArgument, event.second, firstArgument);
    std::fputs("}}", file);
}

} // namespace

void start(size_t events)
{
    // The session is built before the lock is taken, because touching every page may take a while.
    auto session = std::make_unique<Session>(events);
    std::lock_guard lock(gSessionsLock);
    if (Session* previous = gCurrent.load(std::memory_order_relaxed)) {
        previous->active.store(false, std::memory_order_relaxed);
    }
    gCurrent.store(session.get(), std::memory_order_release);
    gSessions.push_back(std::move(session));
}

void stop()
{
    if (Session* session = gCurrent.load(std::memory_order_acquire)) {
        session->active.store(false, std::memory_order_relaxed);
    }
}

bool recording()
{
    const Session* session = gCurrent.load(std::memory_order_acquire);
    return session != nullptr && session->active.load(std::memory_order_relaxed);
}

void record(const Kind& kind, uint64_t begin, uint64_t end, int64_t first, int64_t second)
{
    Session* session = gCurrent.load(std::memory_order_acquire);
    if (session == nullptr || !session->active.load(std::memory_order_relaxed)) {
        return;
    }
    Writer& writer = tWriter;
    if (writer.session != session) {
        // A thread's first record in a new session claims a fresh name slot, and clearing the
        // block forces a new block claim below.
        writer = {session, claimThread(*session), nullptr};
    }
    // A full block is not reused; a new one is claimed. A thread without a slot gets a null block
    // here.
    if (writer.block == nullptr || writer.block->count.load(std::memory_order_relaxed) == kBlockEvents) {
        writer.block = claimBlock(*session, writer.thread);
    }
    if (writer.block == nullptr) {
        session->dropped.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    const size_t count = writer.block->count.load(std::memory_order_relaxed);
    // Only the owning thread writes this block, so its own relaxed count load is exact. The
    // release store publishes the event before the count that `writeJson` reads.
    writer.block->events[count] = {&kind, begin, end, first, second};
    writer.block->count.store(count + 1, std::memory_order_release);
}

uint64_t dropped()
{
    const Session* session = gCurrent.load(std::memory_order_acquire);
    return session != nullptr ? session->dropped.load(std::memory_order_relaxed) : 0;
}

bool writeJson(const std::string& path)
{
    // The current session is dumped whether or not it is stopped. Events published after a block's
    // count is read are not included.
    const Session* session = gCurrent.load(std::memory_order_acquire);
    std::FILE* file = std::fopen(path.c_str(), "w");
    if (file == nullptr) {
        return false;
    }
    struct Taken
    {
        const Block* block;
        const Thread* owner;
        size_t count;
    };
    std::vector<Taken> taken;
    // With no events the origin stays at its maximum, and the header then reports 0.
    uint64_t origin = UINT64_MAX;
    if (session != nullptr) {
        for (const Block& block : session->blocks) {
            const Thread* owner = block.owner.load(std::memory_order_acquire);
            const size_t count = owner != nullptr ? block.count.load(std::memory_order_acquire) : 0;
            if (count == 0) {
                continue;
            }
            taken.push_back({&block, owner, count});
            for (size_t index = 0; index < count; ++index) {
                origin = std::min(origin, block.events[index].begin);
            }
        }
    }
    // The origin's host time, to line the trace up with other records of the same run.
    std::fprintf(file,
                 "{\"displayTimeUnit\":\"ns\",\"otherData\":{\"hostTimeOrigin\":\"%llu\"},\"traceEvents\":[",
                 static_cast<unsigned long long>(taken.empty() ? 0 : origin));
    bool firstEvent = true;
    auto separate = [&] {
        std::fputs(firstEvent ? "\n" : ",\n", file);
        firstEvent = false;
    };
    // Thread-name metadata is written once for each thread, even when that thread filled several
    // blocks.
    std::vector<const Thread*> named;
    for (const Taken& entry : taken) {
        const auto thread = static_cast<long long>(entry.owner->id);
        if (std::find(named.begin(), named.end(), entry.owner) == named.end()) {
            named.push_back(entry.owner);
            separate();
            std::fprintf(
                file, "{\"name\":\"thread_name\",\"ph\":\"M\",\"pid\":1,\"tid\":%lld,\"args\":{\"name\":\"",
                thread);
            writeEscaped(file, entry.owner->name);
            std::fputs("\"}}", file);
        }
        for (size_t index = 0; index < entry.count; ++index) {
            separate();
            writeEvent(file, entry.block->events[index], thread, origin);
        }
    }
    std::fputs("\n]}\n", file);
    // The stream error is checked before closing. A failure in either writing or closing returns
    // false.
    const bool written = std::ferror(file) == 0;
    return std::fclose(file) == 0 && written;
}

} // namespace DarwinTrace
