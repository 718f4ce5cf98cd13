#pragma once

// A zero timestamp that one writer at a time stores and any thread loads without waiting: the IO
// thread reads it while a thread of ordinary priority, possibly preempted, is in the middle of a
// store. The value is kept twice; a store rewrites one copy after the other, and a load reads the
// copy that is not being written. A load repeats only when a store completed a step meanwhile, so
// it never waits for a stalled writer.

#include <atomic>
#include <cstdint>

class LatchedZeroTimeStamp
{
public:
    struct Value
    {
        uint64_t fSampleTime = 0;
        uint64_t fHostTime = 0;

        bool operator==(const Value&) const = default;
    };

    // Writers are serialised by the caller.
    void Store(const Value& value)
    {
        for (Copy& copy : fCopies) {
            // Odd, then even: loads move to the copy not being written before it changes. A load
            // that sees a value stored here sees the count raised before it.
            fSequence.fetch_add(1, std::memory_order_release);
            copy.fSampleTime.store(value.fSampleTime, std::memory_order_release);
            copy.fHostTime.store(value.fHostTime, std::memory_order_release);
        }
    }

    Value Load() const
    {
        for (;;) {
            const uint32_t sequence = fSequence.load(std::memory_order_acquire);
            // Odd: copy 0 is being written; even: copy 1 is, or none.
            const Copy& copy = fCopies[sequence & 1];
            const Value value{copy.fSampleTime.load(std::memory_order_acquire),
                              copy.fHostTime.load(std::memory_order_acquire)};
            if (fSequence.load(std::memory_order_relaxed) == sequence) {
                return value;
            }
        }
    }

private:
    struct Copy
    {
        std::atomic<uint64_t> fSampleTime{0};
        std::atomic<uint64_t> fHostTime{0};
    };

    std::atomic<uint32_t> fSequence{0};
    Copy fCopies[2];
};
