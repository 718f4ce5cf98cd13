#include <Metal/MTLDevice.h>

namespace MTL {
namespace {

// Rows of a software texture start on a cache line.
constexpr unsigned long kRowAlignment = 64;

} // namespace

Device::Device() : fName(CFSTR("Software Renderer")) {}

Device::~Device() = default;

NS::String Device::name() const
{
    return fName;
}

unsigned long Device::minimumLinearTextureAlignmentForPixelFormat(PixelFormat) const
{
    return kRowAlignment;
}

} // namespace MTL
