/*
 * Wraps one driver service in the I/O Registry: it holds a retain on the service, reads the device
 * UID string once when it is constructed, and keeps the bus type. Copying retains the same service
 * again and destruction releases it, so each copy owns one reference. Two wrappers are equal when
 * they hold the same registry entry or, failing that, the same non-empty UID.
 */
#include "KorvanService.h"

#include "AutoCFRef.h"
#include "HostTime.h"
#include "Log.h"

#include <mach/mach_time.h>

namespace {

// How long the constructor sleeps before it reads the UID a second time: 100 ms.
constexpr uint64_t kUIDRetryDelay = 100'000'000; // ns

} // namespace

KorvanService::KorvanService(io_service_t service, BusType busType) : fBusType(busType)
{
    // A zero service leaves the wrapper with no service and no UID, so it compares unequal to
    // every wrapper, itself included.
    if (service == 0) {
        return;
    }
    fService = service;
    IOObjectRetain(fService);
    fUID = GetIORegStringProperty(fService, CFSTR(kKorvanDeviceUIDProperty));
    if (fUID.empty()) {
        // A driver that registers its service before it sets the UID property gets one more look.
        mach_wait_until(vork::HostTime::DeadlineAfter(kUIDRetryDelay));
        fUID = GetIORegStringProperty(fService, CFSTR(kKorvanDeviceUIDProperty));
    }
    TIDE_LOG(Log::Info, "Korvan service %s", fUID.c_str());
}

KorvanService::KorvanService(const KorvanService& other)
    : fService(other.fService), fUID(other.fUID), fBusType(other.fBusType)
{
    if (fService != 0) {
        IOObjectRetain(fService);
    }
}

KorvanService& KorvanService::operator=(const KorvanService& other)
{
    if (this != &other) {
        // Retaining the new service before releasing the old keeps the count above zero when both
        // wrappers already hold the same registry entry.
        if (other.fService != 0) {
            IOObjectRetain(other.fService);
        }
        Release();
        fService = other.fService;
        fUID = other.fUID;
        fBusType = other.fBusType;
    }
    return *this;
}

KorvanService::~KorvanService()
{
    Release();
}

void KorvanService::Release()
{
    if (fService != 0) {
        IOObjectRelease(fService);
        fService = 0;
    }
}

bool KorvanService::operator==(const KorvanService& other) const
{
    if (fService == 0 || other.fService == 0) {
        return false;
    }
    if (fService == other.fService) {
        return true;
    }
    // Two services whose UIDs could not be read are not known to be one device.
    return !fUID.empty() && fUID == other.fUID;
}

// The property must be an ASCII CFString that fits with its terminator in 128 bytes. A missing
// property, another type, non-ASCII text or a longer string all give an empty result.
std::string KorvanService::GetIORegStringProperty(io_registry_entry_t entry, CFStringRef key)
{
    auto_cfref<CFTypeRef> property(IORegistryEntryCreateCFProperty(entry, key, kCFAllocatorDefault, 0));
    if (!property || CFGetTypeID(property.get()) != CFStringGetTypeID()) {
        return {};
    }
    char text[128] = {};
    if (!CFStringGetCString(static_cast<CFStringRef>(property.get()), text, sizeof(text),
                            kCFStringEncodingASCII)) {
        return {};
    }
    return text;
}
