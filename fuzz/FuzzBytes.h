#pragma once

// A fuzz target's input, read a byte at a time from the front; past its end every byte reads as zero,
// so that any input, however short, makes a whole run.

#include <cstddef>
#include <cstdint>

class FuzzBytes
{
public:
    FuzzBytes(const uint8_t* data, size_t size) : fData(data), fSize(size) {}

    bool empty() const { return fOffset >= fSize; }
    uint8_t byte() { return fOffset < fSize ? fData[fOffset++] : 0; }

private:
    const uint8_t* fData;
    size_t fSize;
    size_t fOffset = 0;
};
