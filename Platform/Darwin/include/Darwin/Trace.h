#pragma once

// A trace of what the threads of a simulated system did and when, for a person to look at after a
// run. The events go into memory prepared when recording starts, which each thread takes in blocks
// of its own, so that a real-time thread records with a few atomic operations and stores, no lock,
// no allocation and no page fault. The events are written out as Trace Event JSON, which trace
// viewers open. Platform, Simulation and Host record; product code never does.

#include <cstddef>
#include <cstdint>
#include <string>

namespace DarwinTrace {

// What an event is: its name and the names of its two numbers (null: unused). Kinds are static.
struct Kind
{
    const char* name;
    const char* firstArgument;
    const char* secondArgument;
};

// Recording starts with room for `events` events, replacing any recording going on. Events beyond
// that room are counted and left out.
void start(size_t events);
// No more events are kept; what was recorded stays to be written.
void stop();
bool recording();

// A span of host time [begin, end] (an instant where they are equal) on the calling thread.
void record(const Kind& kind, uint64_t begin, uint64_t end, int64_t first = 0, int64_t second = 0);

// The events left out since recording started.
uint64_t dropped();

// Writes the recorded events as Trace Event JSON ("traceEvents", times in microseconds from the
// first event, whose host time is "otherData.hostTimeOrigin"), each thread under its name. May run while
// threads record: it writes what they had recorded when it began. False when the file cannot be written.
bool writeJson(const std::string& path);

} // namespace DarwinTrace
