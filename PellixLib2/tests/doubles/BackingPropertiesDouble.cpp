// Backing properties as plain values of their four fields, until the view layer retains real
// devices and colour spaces.

#include "UI/PlatformViewBackingProperties.h"

#include <sstream>
#include <tuple>

namespace Pellix {

// The default holds an Impl of default fields, not a null one.
PlatformViewBackingProperties::PlatformViewBackingProperties() : fImpl(std::make_unique<Impl>()) {}

PlatformViewBackingProperties::PlatformViewBackingProperties(const Impl& impl)
    : fImpl(std::make_unique<Impl>(impl))
{}

// Copies are deep, so each object owns its own Impl; a null one, as a move leaves behind, stays
// null.
PlatformViewBackingProperties::PlatformViewBackingProperties(const PlatformViewBackingProperties& other)
    : fImpl(other.fImpl ? std::make_unique<Impl>(*other.fImpl) : nullptr)
{}

// Moving leaves the source with a null Impl.
PlatformViewBackingProperties::PlatformViewBackingProperties(PlatformViewBackingProperties&& other) noexcept =
    default;

PlatformViewBackingProperties&
PlatformViewBackingProperties::operator=(const PlatformViewBackingProperties& other)
{
    if (this != &other) {
        fImpl = other.fImpl ? std::make_unique<Impl>(*other.fImpl) : nullptr;
    }
    return *this;
}

PlatformViewBackingProperties&
PlatformViewBackingProperties::operator=(PlatformViewBackingProperties&& other) noexcept = default;

PlatformViewBackingProperties::~PlatformViewBackingProperties() = default;

bool PlatformViewBackingProperties::operator<(const PlatformViewBackingProperties& other) const
{
    // A null Impl on either side makes neither value less than the other.
    return fImpl && other.fImpl && *fImpl < *other.fImpl;
}

bool PlatformViewBackingProperties::operator==(const PlatformViewBackingProperties& other) const
{
    // A null Impl on either side compares equal to anything, so != is false there too.
    return !fImpl || !other.fImpl || *fImpl == *other.fImpl;
}

bool PlatformViewBackingProperties::operator!=(const PlatformViewBackingProperties& other) const
{
    return !(*this == other);
}

std::string PlatformViewBackingProperties::getDescription() const
{
    if (!fImpl) {
        return "(null)";
    }
    std::ostringstream text;
    // Only the scale and the flipped flag are shown; the device and colour space are left out.
    text << "(scale: " << fImpl->scale << ", isFlipped: " << (fImpl->isFlipped ? 1 : 0) << ")";
    return text.str();
}

bool operator<(const PlatformViewBackingProperties::Impl& a, const PlatformViewBackingProperties::Impl& b)
{
    // std::tie compares device, then scale, then colour space, then the flipped flag, stopping at
    // the first that differs.
    return std::tie(a.device, a.scale, a.colorSpace, a.isFlipped) <
           std::tie(b.device, b.scale, b.colorSpace, b.isFlipped);
}

bool operator==(const PlatformViewBackingProperties::Impl& a, const PlatformViewBackingProperties::Impl& b)
{
    return std::tie(a.device, a.scale, a.colorSpace, a.isFlipped) ==
           std::tie(b.device, b.scale, b.colorSpace, b.isFlipped);
}

} // namespace Pellix
