/*
 * Owns a copy of the caller's bytes and copies them again when the object is copied.
 */
#include "Data.h"

#include <algorithm>

namespace Pellix {

Data::Data(const void* bytes, std::uint32_t length) : fBytes(new std::uint8_t[length]), fLength(length)
{
    // A zero length copies nothing, so `bytes` is never read then.
    if (length != 0) {
        std::copy_n(static_cast<const std::uint8_t*>(bytes), length, fBytes.get());
    }
}

Data::Data(const Data& other) : Data(other.fBytes.get(), other.fLength) {}

Data::~Data() = default;

} // namespace Pellix
