#pragma once

// The surface a view's pixels live on: the GPU device, device pixels per point, the colour space and
// whether row 0 is the top row. A value type over an owned record; a moved-from value has none.

#include <CoreGraphics/CGColorSpace.h>

#include <memory>
#include <string>

namespace MTL {
class Device;
}

namespace Pellix {

class PlatformViewBackingProperties
{
public:
    struct Impl
    {
        MTL::Device* device = nullptr; // retained
        double scale = 1.0;
        CGColorSpaceRef colorSpace = nullptr; // retained
        bool isFlipped = false;
    };

    PlatformViewBackingProperties();
    explicit PlatformViewBackingProperties(const Impl& impl);
    PlatformViewBackingProperties(const PlatformViewBackingProperties& other);
    PlatformViewBackingProperties(PlatformViewBackingProperties&& other) noexcept;
    PlatformViewBackingProperties& operator=(const PlatformViewBackingProperties& other);
    PlatformViewBackingProperties& operator=(PlatformViewBackingProperties&& other) noexcept;
    ~PlatformViewBackingProperties();

    bool operator<(const PlatformViewBackingProperties& other) const;
    bool operator==(const PlatformViewBackingProperties& other) const;
    bool operator!=(const PlatformViewBackingProperties& other) const;

    std::string getDescription() const;

    // Null only after a move.
    const Impl* impl() const { return fImpl.get(); }

private:
    std::unique_ptr<Impl> fImpl;
};

bool operator<(const PlatformViewBackingProperties::Impl& a, const PlatformViewBackingProperties::Impl& b);
bool operator==(const PlatformViewBackingProperties::Impl& a, const PlatformViewBackingProperties::Impl& b);

} // namespace Pellix
