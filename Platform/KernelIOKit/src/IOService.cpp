/*
 * Implements IOService over a per-service IOServiceState, which init creates and free deletes, and
 * a process-wide list of published services that getMatchingServices searches by class name.
 * terminate marks the service and every service below it inactive and calls willTerminate
 * top-down. It then terminates the platform entry and stops and detaches the children bottom-up,
 * and it stops and detaches the service itself last. A termination mutex pairs with attach, and
 * each state's own mutex guards the opener, the latency limits and the power record.
 */
#include "RegistryAccess.h"
#include "ServiceAccess.h"
#include "UserClientSeam.h"

#include <IOKit/IOUserClient.h>
#include <libkern/c++/OSArray.h>
#include <libkern/c++/OSString.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

OSDefineMetaClassAndStructors(IOService, IORegistryEntry)
#define super IORegistryEntry

    inline namespace kernel
{

    // fServiceState points to one of these. It is null before init and after free, so isInactive
    // treats a service without one as active.
    struct IOServiceState
    {
        std::mutex fMutex;
        // Held while the service is marked inactive and while a client attaches to it, so a
        // client either attaches before the mark, and its provider's termination reaches it, or
        // is refused.
        std::mutex fTerminationMutex;
        // It is atomic so isInactive can read it without taking either mutex.
        std::atomic<bool> fInactive{false};
        // This is the single client that holds the service open; null means none does.
        IOService* fOpenedBy = nullptr;
        UInt32 fMaxBusStall = 0;
        UInt32 fMaxInterruptDelay = 0;
        IOServicePowerRecord fPower;
    };

} // namespace kernel

namespace {

// Published kernel services, not held: a service leaves the list when it terminates or is freed.
struct PublishedServices
{
    std::mutex fMutex;
    std::vector<IOService*> fServices;
};

// Never destroyed: a driver's teardown may still be ending on its threads while the process exits.
PublishedServices& published()
{
    // The list is allocated on the heap and never deleted, so it outlives static destruction.
    static auto* services = new PublishedServices;
    return *services;
}

void unpublish(IOService* service)
{
    std::lock_guard lock(published().fMutex);
    // std::erase removes every copy, so a service registered twice still leaves the list entirely.
    std::erase(published().fServices, service);
}

// Walks the metaclass chain by name, so a service matches its own class name and the name of any
// superclass.
bool isKindOf(const OSObject* object, const char* className)
{
    for (const OSMetaClass* metaClass = object->getMetaClass(); metaClass;
         metaClass = metaClass->getSuperClass()) {
        if (std::strcmp(metaClass->getClassName(), className) == 0) {
            return true;
        }
    }
    return false;
}

// The service children of `entry`, each retained.
std::vector<IOService*> copyServiceChildren(const IOService* service)
{
    std::vector<IOService*> services;
    for (IORegistryEntry* child : IORegistryEntryAccess::copyChildren(service)) {
        if (auto* childService = OSDynamicCast(IOService, child)) {
            services.push_back(childService);
        } else {
            // copyChildren's references are released here for children that are not services.
            child->release();
        }
    }
    return services;
}

// Marks `service` inactive; false where it already was.
bool markInactive(IOService* service)
{
    IOServiceState& state = IOServiceAccess::state(service);
    std::lock_guard lock(state.fTerminationMutex);
    // exchange returns the old flag, so only the first caller across threads gets true.
    return !state.fInactive.exchange(true);
}

void willTerminateBelow(IOService* service, IOOptionBits options)
{
    for (IOService* child : copyServiceChildren(service)) {
        // The result is ignored: a child already inactive still gets unpublished and told to
        // terminate.
        markInactive(child);
        unpublish(child);
        child->willTerminate(service, options);
        willTerminateBelow(child, options);
        child->release();
    }
}

void stopBelow(IOService* service)
{
    for (IOService* child : copyServiceChildren(service)) {
        stopBelow(child);
        child->stop(service);
        // A user client stays attached until its connection closes, so a late clientClose still
        // finds its provider.
        const auto* client = OSDynamicCast(IOUserClient, child);
        // Children that are not user clients are always detached; a user client is detached only
        // once its connection has closed.
        if (!client || IOUserClientAccess::connectionClosed(client)) {
            child->detach(service);
        }
        child->release();
    }
}

} // namespace

IOServiceState& IOServiceAccess::state(const IOService* service)
{
    return *service->fServiceState;
}

bool IOServiceAccess::initWithPlatformEntry(IOService* service,
                                            std::shared_ptr<IOKitPlatform::RegistryEntry> entry)
{
    // A second init fails here instead of replacing the existing state.
    if (service->fServiceState || !IORegistryEntryAccess::initWithPlatformEntry(service, std::move(entry))) {
        return false;
    }
    service->fServiceState = new IOServiceState;
    return true;
}

void IOServiceAccess::markPublished(IOService* service)
{
    std::lock_guard lock(published().fMutex);
    published().fServices.push_back(service);
}

IOServicePowerRecord IOServiceAccess::power(const IOService* service)
{
    std::lock_guard lock(service->fServiceState->fMutex);
    // The record is copied out while the mutex is held, so the caller gets a consistent snapshot.
    return service->fServiceState->fPower;
}

UInt32 IOServiceAccess::maxBusStall(const IOService* service)
{
    std::lock_guard lock(service->fServiceState->fMutex);
    return service->fServiceState->fMaxBusStall;
}

UInt32 IOServiceAccess::maxInterruptDelay(const IOService* service)
{
    std::lock_guard lock(service->fServiceState->fMutex);
    return service->fServiceState->fMaxInterruptDelay;
}

bool IOService::init(OSDictionary* dictionary)
{
    if (fServiceState || !super::init(dictionary)) {
        return false;
    }
    fServiceState = new IOServiceState;
    return true;
}

void IOService::free()
{
    // Unpublishing comes before the state is deleted, so getMatchingServices, which reads the list
    // under its mutex, never reaches a freed state.
    unpublish(this);
    KernelIOKitPlatform::withdrawUserClients(this);
    delete fServiceState;
    fServiceState = nullptr;
    super::free();
}

IOService* IOService::probe(IOService*, SInt32*)
{
    return this;
}

bool IOService::start(IOService* provider)
{
    // The default start succeeds whenever it has a provider.
    return provider != nullptr;
}

void IOService::stop(IOService*) {}

bool IOService::attach(IOService* provider)
{
    if (!provider) {
        return false;
    }
    // This is the same mutex that markInactive takes, so the inactive check and the attach happen
    // as one step against termination.
    std::lock_guard lock(provider->fServiceState->fTerminationMutex);
    return !provider->isInactive() && attachToParent(provider, gIOServicePlane);
}

void IOService::detach(IOService* provider)
{
    detachFromParent(provider, gIOServicePlane);
}

IOService* IOService::getProvider() const
{
    return OSDynamicCast(IOService, getParentEntry(gIOServicePlane));
}

bool IOService::willTerminate(IOService*, IOOptionBits)
{
    return true;
}

bool IOService::terminate(IOOptionBits options)
{
    // A second terminate, or one on a service already marked from above, returns false and does
    // nothing.
    if (!markInactive(this)) {
        return false;
    }
    // The service holds a reference of its own for the whole sequence and releases it last, so it
    // outlives its own detach.
    retain();
    unpublish(this);
    KernelIOKitPlatform::withdrawUserClients(this);
    IOService* provider = getProvider();
    if (provider) {
        // The provider is held for the stop and detach below.
        provider->retain();
        willTerminate(provider, options);
    }
    willTerminateBelow(this, options);
    // A service without a platform entry skips this step.
    if (auto platform = IORegistryEntryAccess::platformEntry(this)) {
        platform->terminate();
    }
    stopBelow(this);
    if (provider) {
        stop(provider);
        detach(provider);
        provider->release();
    }
    release();
    return true;
}

bool IOService::isInactive() const
{
    return fServiceState && fServiceState->fInactive.load();
}

bool IOService::open(IOService* forClient, IOOptionBits, void*)
{
    // An inactive service refuses new opens, but one already open stays open.
    if (!forClient || isInactive()) {
        return false;
    }
    std::lock_guard lock(fServiceState->fMutex);
    // Only one client can hold the service open; the same client may open again.
    if (fServiceState->fOpenedBy && fServiceState->fOpenedBy != forClient) {
        return false;
    }
    fServiceState->fOpenedBy = forClient;
    return true;
}

void IOService::close(IOService* forClient, IOOptionBits)
{
    std::lock_guard lock(fServiceState->fMutex);
    if (fServiceState->fOpenedBy == forClient) {
        fServiceState->fOpenedBy = nullptr;
    }
}

bool IOService::isOpen(const IOService* forClient) const
{
    std::lock_guard lock(fServiceState->fMutex);
    // A null forClient asks whether any client holds it open.
    return forClient ? fServiceState->fOpenedBy == forClient : fServiceState->fOpenedBy != nullptr;
}

IOWorkLoop* IOService::getWorkLoop() const
{
    IOService* provider = getProvider();
    // The work loop comes from up the provider chain; a service with no provider gets null.
    return provider ? provider->getWorkLoop() : nullptr;
}

void IOService::registerService(IOOptionBits)
{
    if (isInactive()) {
        return;
    }
    // The service enters the list before the platform entry is registered.
    IOServiceAccess::markPublished(this);
    if (auto platform = IORegistryEntryAccess::platformEntry(this)) {
        KernelIOKitPlatform::publishUserClients(this);
        platform->registerService();
    }
}

OSDictionary* IOService::serviceMatching(const char* className, OSDictionary* table)
{
    OSString* name = OSString::withCString(className);
    if (!name) {
        return nullptr;
    }
    OSDictionary* matching = table;
    if (matching) {
        // The table is retained, so the caller owns one reference to the result whether or not it
        // passed a table.
        matching->retain();
    } else {
        matching = OSDictionary::withCapacity(1);
    }
    matching->setObject("IOProviderClass", name);
    // The dictionary keeps the name through setObject, so this creation reference is dropped.
    name->release();
    return matching;
}

OSIterator* IOService::getMatchingServices(OSDictionary* matching)
{
    // Only the IOProviderClass key is used; a table without it matches nothing and gives null.
    const auto* className =
        matching ? OSDynamicCast(OSString, matching->getObject("IOProviderClass")) : nullptr;
    if (!className) {
        return nullptr;
    }
    OSArray* services = OSArray::withCapacity(4);
    {
        // Matches are collected into the array while the list's mutex is held.
        std::lock_guard lock(published().fMutex);
        for (IOService* service : published().fServices) {
            if (!service->isInactive() && isKindOf(service, className->getCStringNoCopy())) {
                services->setObject(service);
            }
        }
    }
    OSIterator* iterator = OSCollectionIterator::withCollection(services);
    // The iterator keeps the collection, so the array's creation reference can be dropped.
    services->release();
    return iterator;
}

IOReturn IOService::newUserClient(task_t, void*, UInt32, OSDictionary*, IOUserClient**)
{
    // The default refuses user clients.
    return kIOReturnUnsupported;
}

IOReturn IOService::requireMaxBusStall(UInt32 nanoseconds)
{
    std::lock_guard lock(fServiceState->fMutex);
    fServiceState->fMaxBusStall = nanoseconds;
    return kIOReturnSuccess;
}

IOReturn IOService::requireMaxInterruptDelay(UInt32 nanoseconds)
{
    std::lock_guard lock(fServiceState->fMutex);
    fServiceState->fMaxInterruptDelay = nanoseconds;
    return kIOReturnSuccess;
}

void IOService::PMinit()
{
    std::lock_guard lock(fServiceState->fMutex);
    fServiceState->fPower.fPMInitialised = true;
}

void IOService::PMstop()
{
    std::lock_guard lock(fServiceState->fMutex);
    // The whole record is reset, including the init flag, the driver, the parent and the states.
    fServiceState->fPower = {};
}

void IOService::joinPMtree(IOService* driver)
{
    if (!driver || !driver->fServiceState) {
        return;
    }
    std::lock_guard lock(driver->fServiceState->fMutex);
    // The driver's power parent is set under the driver's own mutex, not this service's.
    driver->fServiceState->fPower.fPowerParent = this;
}

IOReturn IOService::registerPowerDriver(IOService* controllingDriver, IOPMPowerState* powerStates,
                                        unsigned long numberOfStates)
{
    if (!controllingDriver || !powerStates || numberOfStates == 0) {
        return kIOReturnBadArgument;
    }
    std::lock_guard lock(fServiceState->fMutex);
    fServiceState->fPower.fPowerDriver = controllingDriver;
    // The states are copied, so the caller's array need not outlive the call.
    fServiceState->fPower.fStates.assign(powerStates, powerStates + numberOfStates);
    return kIOReturnSuccess;
}

IOReturn IOService::setPowerState(unsigned long, IOService*)
{
    // The default acknowledges the power state change at once.
    return kIOPMAckImplied;
}
