/*
 * Implements a software Metal device whose answers come from a DeviceConfiguration: the supported
 * families, the linear texture alignment, unified memory, managed storage and, through the
 * families, the largest texture side. Each buffer or texture request passes through
 * effectiveStorageMode, so a managed request on a device without managed storage gets shared
 * storage. Each request also passes through FailureInjection::creationFails, which lets a test
 * make one chosen creation return null. newBufferWithBytes builds on newBufferWithLength, and
 * newError builds the CFError that library loading hands back to callers.
 */
#include "Device.h"

#include "Buffer.h"
#include "CommandQueue.h"
#include "FailureInjection.h"
#include "Texture.h"
#include "Validation.h"

#include <Foundation/NSString.h>
#include <Metal/MTLTexture.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <unistd.h>

namespace MetalPlatform {
namespace {

// Texture side limits: 8192 by default, and 16384 when the device supports any of the families
// listed below.
constexpr unsigned long kSmallMaximumSide = 8192;
constexpr unsigned long kLargeMaximumSide = 16384;

// The families whose devices take textures of 16384 pixels a side.
constexpr std::array<long, 9> kLargeTextureFamilies{1007, 1006, 1005, 1004, 1003, 2002, 2001, 4002, 4001};

// Takes the storage-mode field out of the resource options by shifting it down and keeping its
// four bits.
MTL::StorageMode requestedMode(MTL::ResourceOptions options)
{
    return static_cast<MTL::StorageMode>((options >> MTL::ResourceStorageModeShift) & 0xF);
}

// True when the value divides evenly by the system page size; with 16384-byte pages, 32768 passes
// and 4097 fails. Zero also passes, which is why callers test for zero lengths separately.
bool pageMultiple(unsigned long value)
{
    return value % static_cast<unsigned long>(sysconf(_SC_PAGESIZE)) == 0;
}

} // namespace

// Wraps the description in a user-info dictionary under kCFErrorDescriptionKey. The three
// temporaries are released after CFErrorCreate, and the returned error follows the Create rule, so
// the caller releases it.
NS::Error newError(const char* domain, long code, const std::string& description)
{
    NS::String domainString = NS::createStringWithUTF8(domain);
    NS::String text = NS::createStringWithUTF8(description);
    const void* keys[] = {kCFErrorDescriptionKey};
    const void* values[] = {text};
    CFDictionaryRef userInfo = CFDictionaryCreate(nullptr, keys, values, 1, &kCFTypeDictionaryKeyCallBacks,
                                                  &kCFTypeDictionaryValueCallBacks);
    NS::Error error = CFErrorCreate(nullptr, domainString, code, userInfo);
    CFRelease(userInfo);
    CFRelease(text);
    CFRelease(domainString);
    return error;
}

// fName is built from fConfiguration.name, the member that already holds the moved configuration
// and not the moved-from parameter; this works only because fConfiguration is declared before
// fName.
SoftwareDevice::SoftwareDevice(DeviceConfiguration configuration)
    : fConfiguration(std::move(configuration)), fName(NS::createStringWithUTF8(fConfiguration.name))
{}

// Drops the reference that createStringWithUTF8 gave the constructor.
SoftwareDevice::~SoftwareDevice()
{
    CFRelease(fName);
}

// The pixel format is ignored; every format gets the configured alignment.
unsigned long SoftwareDevice::minimumLinearTextureAlignmentForPixelFormat(MTL::PixelFormat) const
{
    return fConfiguration.linearAlignment;
}

bool SoftwareDevice::supportsFamily(MTL::GPUFamily family) const
{
    // Compares the family as a long against the configured list with a linear search.
    return std::ranges::find(fConfiguration.families, static_cast<long>(family)) !=
           fConfiguration.families.end();
}

MTL::StorageMode SoftwareDevice::effectiveStorageMode(MTL::StorageMode requested) const
{
    // Only managed storage is ever rewritten: a managed request without managed storage becomes
    // shared, and shared or private requests pass through unchanged.
    return requested == MTL::StorageModeManaged && !fConfiguration.managedStorage ? MTL::StorageModeShared
                                                                                  : requested;
}

unsigned long SoftwareDevice::maximumTextureSide() const
{
    // Asks supportsFamily for each large-texture family, so the answer depends only on the
    // configured families.
    const bool large = std::ranges::any_of(kLargeTextureFamilies, [this](long family) {
        return supportsFamily(static_cast<MTL::GPUFamily>(family));
    });
    return large ? kLargeMaximumSide : kSmallMaximumSide;
}

MTL::CommandQueue* SoftwareDevice::newCommandQueue()
{
    return new SoftwareCommandQueue(this);
}

MTL::Buffer* SoftwareDevice::newBufferWithLength(unsigned long length, MTL::ResourceOptions options)
{
    // The injected failure is checked before any storage is allocated, and the check itself counts
    // this creation.
    if (FailureInjection::creationFails()) {
        return nullptr;
    }
    const MTL::StorageMode mode = effectiveStorageMode(requestedMode(options));
    return new SoftwareBuffer(this, std::make_shared<Storage>(length, mode));
}

MTL::Buffer* SoftwareDevice::newBufferWithBytes(const void* bytes, unsigned long length,
                                                MTL::ResourceOptions options)
{
    // Going through newBufferWithLength means the storage-mode rule and the injected failure apply
    // here too; a null buffer is returned as is. With length 0 nothing is copied, so bytes is
    // never read.
    MTL::Buffer* buffer = newBufferWithLength(length, options);
    if (buffer && length > 0) {
        auto* software = static_cast<SoftwareBuffer*>(buffer);
        // The GPU bytes are always filled. The CPU copy is filled only when the storage has one,
        // which depends on its mode.
        std::memcpy(software->storage()->gpu(), bytes, length);
        if (uint8_t* cpu = software->storage()->cpu()) {
            std::memcpy(cpu, bytes, length);
        }
    }
    return buffer;
}

MTL::Buffer* SoftwareDevice::newBufferWithBytesNoCopy(void* pointer, unsigned long length,
                                                      MTL::ResourceOptions options, Deallocator deallocator)
{
    const MTL::StorageMode mode = effectiveStorageMode(requestedMode(options));
    const uintptr_t address = reinterpret_cast<uintptr_t>(pointer);
    // Both the address and the length must be page multiples. Zero is tested on its own because
    // pageMultiple(0) is true.
    if (pointer == nullptr || length == 0 || !pageMultiple(address) || !pageMultiple(length)) {
        reportViolation(Rule::alignment, "newBufferWithBytesNoCopy needs a page-aligned pointer and length");
        return nullptr;
    }
    // Checked on the effective mode, so the rule applies to what the device would really make.
    if (mode == MTL::StorageModePrivate) {
        reportViolation(Rule::storageMode, "newBufferWithBytesNoCopy cannot make private storage");
        return nullptr;
    }
    // Injection comes after both rule checks, so a rejected request never counts as a creation.
    if (FailureInjection::creationFails()) {
        return nullptr;
    }
    // The storage wraps the caller's memory and takes over the deallocator.
    return new SoftwareBuffer(this, std::make_shared<Storage>(pointer, length, mode, std::move(deallocator)));
}

MTL::Texture* SoftwareDevice::newTextureWithDescriptor(const MTL::TextureDescriptor* descriptor)
{
    // Each side must lie between 1 and the device limit. For example, a 16384-wide texture on a
    // device with none of the large families gets null.
    const unsigned long maximum = maximumTextureSide();
    if (descriptor->width() == 0 || descriptor->height() == 0 || descriptor->width() > maximum ||
        descriptor->height() > maximum) {
        return nullptr;
    }
    // Only these two pixel formats can be created; any other format gets null.
    if (descriptor->pixelFormat() != MTL::PixelFormatBGRA8Unorm &&
        descriptor->pixelFormat() != MTL::PixelFormatDepth32Float_Stencil8) {
        return nullptr;
    }
    // Checked last, so descriptors that were rejected above do not use up an injected failure.
    if (FailureInjection::creationFails()) {
        return nullptr;
    }
    return SoftwareTexture::make(this, *descriptor, effectiveStorageMode(descriptor->storageMode()));
}

} // namespace MetalPlatform
