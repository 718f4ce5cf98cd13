// The trace: what threads record is written out as Trace Event JSON under each thread, room runs
// out without harm, and threads record while it is written.

#include <Darwin/Trace.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// These give the argument names for the two kinds: a span names two, and a mark names one, with
// nullptr leaving the second unnamed.
constexpr DarwinTrace::Kind kSpan{"span", "index", "value"};
constexpr DarwinTrace::Kind kMark{"mark", "index", nullptr};

// Each test starts its own trace, and TearDown stops it and deletes the written file.
class Trace : public testing::Test
{
protected:
    void TearDown() override
    {
        DarwinTrace::stop();
        std::remove(fPath.c_str());
    }

    nlohmann::json written()
    {
        // Each call writes the whole trace to fPath again and parses it, so a test can write while
        // threads are still recording.
        EXPECT_TRUE(DarwinTrace::writeJson(fPath));
        std::ifstream file(fPath);
        return nlohmann::json::parse(file);
    }

    // The Trace Event phases used here are M for metadata such as thread names, X for complete
    // spans and i for instants.
    std::vector<nlohmann::json> events(const nlohmann::json& trace, const std::string& phase)
    {
        std::vector<nlohmann::json> found;
        for (const nlohmann::json& event : trace["traceEvents"]) {
            if (event["ph"] == phase) {
                found.push_back(event);
            }
        }
        return found;
    }

    // The pid keeps test processes running side by side from sharing one file.
    std::string fPath = testing::TempDir() + "trace-" + std::to_string(getpid()) + ".json";
};

TEST_F(Trace, WritesEachThreadsEventsUnderItsName)
{
    DarwinTrace::start(4096);
    int64_t workerId = 0;
    std::thread worker([&] {
        pthread_setname_np(pthread_self(), "trace worker");
        workerId = gettid();
        // This records a span from 5,000 to 7,500 host ns with the two arguments 1 and -2.
        DarwinTrace::record(kSpan, 5'000, 7'500, 1, -2);
        DarwinTrace::record(kMark, 9'000, 9'000, 3);
    });
    worker.join();
    DarwinTrace::record(kSpan, 6'000, 6'001, 4, 5);

    const nlohmann::json trace = written();
    // The earliest start recorded (5,000, from the worker's span) becomes the origin, written as a
    // string.
    EXPECT_EQ(trace["otherData"]["hostTimeOrigin"], "5000");
    const std::vector<nlohmann::json> names = events(trace, "M");
    ASSERT_EQ(names.size(), 2u);
    const auto named = std::find_if(names.begin(), names.end(),
                                    [&](const nlohmann::json& name) { return name["tid"] == workerId; });
    ASSERT_NE(named, names.end());
    EXPECT_EQ((*named)["args"]["name"], "trace worker");

    const std::vector<nlohmann::json> spans = events(trace, "X");
    ASSERT_EQ(spans.size(), 2u);
    const nlohmann::json& workerSpan = spans[0]["tid"] == workerId ? spans[0] : spans[1];
    EXPECT_EQ(workerSpan["name"], "span");
    // ts and dur are microseconds from the origin: (5,000 − 5,000) / 1000 = 0 and (7,500 − 5,000)
    // / 1000 = 2.5.
    EXPECT_DOUBLE_EQ(workerSpan["ts"].get<double>(), 0.0);
    EXPECT_DOUBLE_EQ(workerSpan["dur"].get<double>(), 2.5);
    EXPECT_EQ(workerSpan["args"], nlohmann::json({{"index", 1}, {"value", -2}}));
    const nlohmann::json& ownSpan = spans[0]["tid"] == workerId ? spans[1] : spans[0];
    EXPECT_EQ(ownSpan["tid"], gettid());
    // (6,000 − 5,000) / 1000 = 1.0 µs.
    EXPECT_DOUBLE_EQ(ownSpan["ts"].get<double>(), 1.0);

    const std::vector<nlohmann::json> marks = events(trace, "i");
    ASSERT_EQ(marks.size(), 1u);
    EXPECT_EQ(marks[0]["tid"], workerId);
    // (9,000 − 5,000) / 1000 = 4.0 µs.
    EXPECT_DOUBLE_EQ(marks[0]["ts"].get<double>(), 4.0);
    EXPECT_EQ(marks[0]["args"], nlohmann::json({{"index", 3}}));
}

TEST_F(Trace, EventsBeyondItsRoomAreCountedAndLeftOut)
{
    // Room for one block of events, which the first thread to record takes.
    DarwinTrace::start(1);
    constexpr int kRecorded = 1500;
    for (int index = 0; index < kRecorded; ++index) {
        DarwinTrace::record(kMark, uint64_t(index) + 1, uint64_t(index) + 1, index);
    }
    // A second thread finds no room left, so its event is dropped as well.
    std::thread([] { DarwinTrace::record(kMark, 1, 1); }).join();
    const nlohmann::json trace = written();
    const std::vector<nlohmann::json> marks = events(trace, "i");
    ASSERT_FALSE(marks.empty());
    // The events kept are the first ones recorded, in order and with none skipped.
    EXPECT_EQ(marks.back()["args"]["index"], int64_t(marks.size()) - 1);
    // kRecorded + 1 attempts minus the events kept gives the drop count.
    EXPECT_EQ(DarwinTrace::dropped(), uint64_t(kRecorded + 1) - marks.size());
}

TEST_F(Trace, KeepsNothingOnceStopped)
{
    DarwinTrace::start(4096);
    DarwinTrace::record(kMark, 10, 10);
    DarwinTrace::stop();
    // A record made after stop is neither kept nor a failure.
    DarwinTrace::record(kMark, 20, 20);
    EXPECT_FALSE(DarwinTrace::recording());
    EXPECT_EQ(events(written(), "i").size(), 1u);
}

// Threads record while the trace is written again and again; each written trace holds whole events
// only, and the last one every event.
TEST_F(Trace, ThreadsRecordWhileItIsWritten)
{
    constexpr int kThreads = 6;
    constexpr int kEach = 20'000;
    // The room covers every event plus slack, so nothing may be dropped.
    DarwinTrace::start(size_t(kThreads) * kEach + 16 * 1024);
    std::atomic<int> finished{0};
    std::vector<std::thread> threads;
    for (int thread = 0; thread < kThreads; ++thread) {
        threads.emplace_back([&finished] {
            for (int index = 0; index < kEach; ++index) {
                DarwinTrace::record(kSpan, 100 + uint64_t(index), 200 + uint64_t(index), index, index * 2);
            }
            finished.fetch_add(1);
        });
    }
    do {
        for (const nlohmann::json& span : events(written(), "X")) {
            // value is twice index in every event, so an event written only in part would fail
            // this check.
            ASSERT_EQ(span["args"]["value"], span["args"]["index"].get<int64_t>() * 2);
        }
    } while (finished.load() != kThreads);
    for (std::thread& thread : threads) {
        thread.join();
    }
    // The final write, made after every thread has joined, holds every event.
    EXPECT_EQ(events(written(), "X").size(), size_t(kThreads) * kEach);
    EXPECT_EQ(DarwinTrace::dropped(), 0u);
}

} // namespace
