// The surface a view's pixels live on, as a value over an owned record that holds references to
// its device and colour space.

#include "PlatformViewBackingProperties.h"

#include "Metal/MetalUtils.h"

#include <Metal/MTLDevice.h>

#include <cmath>
#include <sstream>

namespace Pellix {

namespace {

// The record's copy: its own references to the device and the colour space.
std::unique_ptr<PlatformViewBackingProperties::Impl>
retainedCopy(const PlatformViewBackingProperties::Impl& impl)
{
    // The copy shares the source's device and colour-space pointers, so each gets its own retain
    // below. This record can then release them in its destructor without touching the source's
    // references.
    auto copy = std::make_unique<PlatformViewBackingProperties::Impl>(impl);
    if (copy->device) {
        copy->device->retain();
    }
    if (copy->colorSpace) {
        CGColorSpaceRetain(copy->colorSpace);
    }
    return copy;
}

// Gives back the references a record holds. A moved-from value has no record, hence the null
// check. The record itself is freed by its unique_ptr, not here.
void releaseReferences(PlatformViewBackingProperties::Impl* impl)
{
    if (!impl) {
        return;
    }
    if (impl->colorSpace) {
        CGColorSpaceRelease(impl->colorSpace);
    }
    if (impl->device) {
        impl->device->release();
    }
}

// A NaN scale orders before every number.
bool scaleLess(double a, double b)
{
    // NaN sorts first and two NaNs are equivalent, which keeps the order strict and weak.
    // scaleLess(NaN, 2.0) is true; scaleLess(2.0, NaN) and scaleLess(NaN, NaN) are false.
    return a < b || (std::isnan(a) && !std::isnan(b));
}

} // namespace

PlatformViewBackingProperties::PlatformViewBackingProperties() : fImpl(std::make_unique<Impl>())
{
    // The record holds its own reference to the device. The colour space below comes from a Create
    // call and already carries one.
    fImpl->device = MetalUtils::demandMetalDevice();
    if (fImpl->device) {
        fImpl->device->retain();
    }
    fImpl->colorSpace = CGColorSpaceCreateDeviceRGB();
}

PlatformViewBackingProperties::PlatformViewBackingProperties(const Impl& impl) : fImpl(retainedCopy(impl)) {}

PlatformViewBackingProperties::PlatformViewBackingProperties(const PlatformViewBackingProperties& other)
    : fImpl(other.fImpl ? retainedCopy(*other.fImpl) : nullptr)
{}

PlatformViewBackingProperties::PlatformViewBackingProperties(PlatformViewBackingProperties&& other) noexcept
    : fImpl(std::move(other.fImpl))
{}

PlatformViewBackingProperties&
PlatformViewBackingProperties::operator=(const PlatformViewBackingProperties& other)
{
    if (this != &other) {
        // The copy is retained before this record's references are released. A device or colour
        // space shared by both records therefore never drops to zero in between, and a failed
        // allocation leaves this value unchanged.
        std::unique_ptr<Impl> copy = other.fImpl ? retainedCopy(*other.fImpl) : nullptr;
        releaseReferences(fImpl.get());
        fImpl = std::move(copy);
    }
    return *this;
}

PlatformViewBackingProperties&
PlatformViewBackingProperties::operator=(PlatformViewBackingProperties&& other) noexcept
{
    if (this != &other) {
        // This value's old references are released before it takes over the other's record, which
        // leaves the other without one.
        releaseReferences(fImpl.get());
        fImpl = std::move(other.fImpl);
    }
    return *this;
}

PlatformViewBackingProperties::~PlatformViewBackingProperties()
{
    releaseReferences(fImpl.get());
}

bool PlatformViewBackingProperties::operator<(const PlatformViewBackingProperties& other) const
{
    // A value without a record is neither less nor greater than any value.
    return fImpl && other.fImpl && *fImpl < *other.fImpl;
}

bool PlatformViewBackingProperties::operator==(const PlatformViewBackingProperties& other) const
{
    // Equal when either side has no record; otherwise equal when neither record orders before the
    // other.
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
    // A scale of 2 on a flipped surface reads (scale: 2, isFlipped: 1).
    text << "(scale: " << fImpl->scale << ", isFlipped: " << (fImpl->isFlipped ? 1 : 0) << ")";
    return text.str();
}

// Field by field, the first difference deciding: the device by address, the scale, whether there is
// a colour space at all (not which one), then flipping.
bool operator<(const PlatformViewBackingProperties::Impl& a, const PlatformViewBackingProperties::Impl& b)
{
    if (a.device != b.device) {
        return a.device < b.device;
    }
    if (scaleLess(a.scale, b.scale)) {
        return true;
    }
    if (scaleLess(b.scale, a.scale)) {
        return false;
    }
    const bool aHasColorSpace = a.colorSpace != nullptr;
    const bool bHasColorSpace = b.colorSpace != nullptr;
    if (aHasColorSpace != bHasColorSpace) {
        // Only one side has a colour space here, and the record without one orders first.
        return bHasColorSpace;
    }
    return !a.isFlipped && b.isFlipped;
}

bool operator==(const PlatformViewBackingProperties::Impl& a, const PlatformViewBackingProperties::Impl& b)
{
    // This is equivalence under the order above, so two records with different non-null colour
    // spaces compare equal.
    return !(a < b) && !(b < a);
}

} // namespace Pellix
