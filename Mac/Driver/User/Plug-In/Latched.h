#pragma once

// A value that one writer at a time stores and any thread loads without waiting: the IO thread
// reads it while a thread of ordinary priority, possibly preempted, is in the middle of a store. The
// value is kept twice; a store rewrites one copy after the other, and a load reads the copy that is
// not being written. A load repeats only when a store completed a step meanwhile, so it never waits
// for a stalled writer.

#include <atomic>
#include <cstdint>
#include <cstring>
#include <type_traits>

template <typename Value>
class Latched
{
    static_assert(std::is_trivially_copyable_v<Value> && sizeof(Value) % sizeof(uint64_t) == 0);

public:
    // Writers are serialised by the caller.
    void Store(const Value& value)
    {
        uint64_t words[kWords];
        std::memcpy(words, &value, sizeof(Value));
        for (Copy& copy : fCopies) {
            // Odd, then even: loads move to the copy not being written before it changes. A load
            // that sees a word stored here sees the count raised before it.
            fSequence.fetch_add(1, std::memory_order_release);
            for (std::size_t word = 0; word < kWords; ++word) {
                copy[word].store(words[word], std::memory_order_release);
            }
        }
    }

    Value Load() const
    {
        uint64_t words[kWords];
        for (;;) {
            const uint32_t sequence = fSequence.load(std::memory_order_acquire);
            // Odd: copy 0 is being written; even: copy 1 is, or none.
            const Copy& copy = fCopies[sequence & 1];
            for (std::size_t word = 0; word < kWords; ++word) {
                words[word] = copy[word].load(std::memory_order_acquire);
            }
            if (fSequence.load(std::memory_order_relaxed) == sequence) {
                break;
            }
        }
        Value value;
        std::memcpy(&value, words, sizeof(Value));
        return value;
    }

private:
    static constexpr std::size_t kWords = sizeof(Value) / sizeof(uint64_t);
    using Copy = std::atomic<uint64_t>[kWords];

    std::atomic<uint32_t> fSequence{0};
    Copy fCopies[2]{};
};
