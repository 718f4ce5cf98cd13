#pragma once

// An owned byte buffer: the byte-buffer values of a Pasteboard.

#include <cstdint>
#include <memory>

namespace Pellix {

class Data
{
public:
    // A copy of `length` bytes from `bytes`.
    Data(const void* bytes, std::uint32_t length);
    Data(const Data& other);
    Data& operator=(const Data&) = delete;
    virtual ~Data();

    const std::uint8_t* GetBytes() const { return fBytes.get(); }
    std::uint32_t GetLength() const { return fLength; }

private:
    std::unique_ptr<std::uint8_t[]> fBytes;
    std::uint32_t fLength = 0;
};

} // namespace Pellix
