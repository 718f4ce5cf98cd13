/*
 * Keeps the process-wide driver tables: registered classes with their bases and factories,
 * personalities, root nubs, user-client wrappers and other matching layers. All of these are
 * guarded by one mutex. instantiate builds a service, copies its properties, and creates its
 * Default queue and registry entry, then links it under its provider. Matching runs on one private
 * serial queue: a USB nub's personalities and other layers' offers are sorted by score and tried
 * until one starts. Services start and stop on their Default queues, termination walks the tree
 * leaf first, and power changes walk it in opposite orders for sleep and wake.
 */
#include "DriverRegistry.h"

#include "Properties.h"
#include "ServiceState.h"
#include "UserClientProvider.h"

#include <DriverKit/platform/MatchingLayers.h>
#include <DriverKit/platform/UserClientAdapters.h>

#include <DriverKit/OSNumber.h>
#include <DriverKit/OSString.h>
#include <USBDriverKit/IOUSBHostDevice.h>
#include <USBDriverKit/IOUSBHostInterface.h>

#include <algorithm>
#include <map>
#include <mutex>

namespace DriverKitPlatform {

namespace {

// `base` names the superclass, and "" ends the chain. A null factory lets a class appear in chains
// while never being instantiable, as for IOService and IOUserClient.
struct ClassEntry
{
    std::string base;
    OSObject* (*factory)();
};

// `personalities` and `roots` each hold one reference per element. `layers` is stored as given,
// with no reference count.
struct Tables
{
    std::mutex lock;
    std::map<std::string, ClassEntry> classes{
        {"IOService", {"", nullptr}},
        {"IOUserClient", {"IOService", nullptr}},
        {"IOUSBHostDevice", {"IOService", []() -> OSObject* { return new IOUSBHostDevice; }}},
        {"IOUSBHostInterface", {"IOService", []() -> OSObject* { return new IOUSBHostInterface; }}},
    };
    std::vector<OSDictionary*> personalities;
    std::vector<IOService*> roots;
    std::map<std::string, UserClientProviderWrapper> providerWrappers;
    std::vector<MatchingLayer*> layers;
};

Tables& tables()
{
    // Allocated once and never deleted, so the tables remain usable for as long as anything in the
    // process can reach them.
    static Tables* instance = new Tables;
    return *instance;
}

// Personality keys that, when present, must equal the nub's property of the same name as numbers.
constexpr const char* kUSBKeys[] = {"idVendor",          "idProduct",       "bConfigurationValue",
                                    "bInterfaceNumber",  "bInterfaceClass", "bInterfaceSubClass",
                                    "bInterfaceProtocol"};

uint64_t numberOf(const OSObject* object, uint64_t fallback)
{
    const auto* number = dynamic_cast<const OSNumber*>(object);
    return number ? number->unsigned64BitValue() : fallback;
}

const char* stringOf(const OSObject* object)
{
    const auto* string = dynamic_cast<const OSString*>(object);
    return string ? string->getCStringNoCopy() : nullptr;
}

bool personalityFits(const OSDictionary* personality, IOService* nub)
{
    ServiceState& state = nub->platformState();
    const char* provider = stringOf(personality->getObject("IOProviderClass"));
    if (provider == nullptr) {
        return false;
    }
    std::string wanted = provider;
    // A personality asking for IOUSBDevice is matched as if it asked for IOUSBHostDevice.
    if (wanted == "IOUSBDevice") {
        wanted = "IOUSBHostDevice";
    }
    // The wanted class may be anywhere in the nub's chain, so a personality naming IOService fits
    // every instantiated nub.
    if (std::find(state.classChain.begin(), state.classChain.end(), wanted) == state.classChain.end()) {
        return false;
    }
    std::lock_guard lock(state.lock);
    for (const char* key : kUSBKeys) {
        const OSObject* expected = personality->getObject(key);
        if (expected == nullptr) {
            continue;
        }
        const OSObject* actual = state.properties ? state.properties->getObject(key) : nullptr;
        // The two fallbacks differ so that a non-number on either side never compares equal. A
        // string expected against a string actual yields ~0 versus ~1 and fails.
        if (actual == nullptr || numberOf(actual, ~0ull) != numberOf(expected, ~1ull)) {
            return false;
        }
    }
    return true;
}

bool hasDriver(IOService* nub)
{
    ServiceState& state = nub->platformState();
    std::lock_guard lock(state.lock);
    // A nub counts as driven once another layer claimed it or any child has started.
    return state.drivenByOtherLayer ||
           std::any_of(state.children.begin(), state.children.end(),
                       [](IOService* child) { return child->platformState().started; });
}

// The list is copied under the lock and each child retained, so callers can recurse without the
// lock while children detach. The caller must release every element.
std::vector<IOService*> retainedChildren(IOService* service)
{
    ServiceState& state = service->platformState();
    std::lock_guard lock(state.lock);
    for (IOService* child : state.children) {
        child->retain();
    }
    return state.children;
}

std::vector<IOService*> retainedRoots()
{
    Tables& t = tables();
    std::lock_guard lock(t.lock);
    for (IOService* root : t.roots) {
        root->retain();
    }
    return t.roots;
}

std::vector<MatchingLayer*> matchingLayers()
{
    Tables& t = tables();
    std::lock_guard lock(t.lock);
    return t.layers;
}

void matchTree(IOService* service)
{
    if (service->platformState().classChain.empty()) {
        return;
    }
    // front() is the concrete class, because the chain runs from the class itself toward
    // IOService.
    const std::string& cls = service->platformState().classChain.front();
    if (cls == "IOUSBHostDevice" || cls == "IOUSBHostInterface") {
        // Only USB device and interface nubs are matched; recursing into the children reaches the
        // interfaces under a device.
        match(service);
    }
    for (IOService* child : retainedChildren(service)) {
        matchTree(child);
        child->release();
    }
}

void powerTree(IOService* service, uint32_t powerState)
{
    ServiceState& state = service->platformState();
    auto set = [&] {
        bool live = false;
        {
            // A start may be marking the service on its own queue meanwhile.
            std::lock_guard lock(state.lock);
            live = state.started && !state.terminated;
        }
        if (live) {
            onDefaultQueue(service, [&] { service->SetPowerState(powerState); });
        }
    };
    // Sleep reaches clients before their providers, wake the other way round.
    if (powerState != 0) {
        set();
    }
    for (IOService* child : retainedChildren(service)) {
        powerTree(child, powerState);
        child->release();
    }
    if (powerState == 0) {
        set();
    }
}

} // namespace

// Walks the bases from `name`, and any unknown name empties the result. The cap of 32 stops a
// cycle. The chain must end at IOService: "IOUSBHostDevice" gives {IOUSBHostDevice, IOService},
// while a class whose base is "" but which is not IOService gives {}.
std::vector<std::string> classChain(const std::string& name)
{
    Tables& t = tables();
    std::lock_guard lock(t.lock);
    std::vector<std::string> chain;
    for (std::string current = name; !current.empty() && chain.size() < 32;) {
        auto found = t.classes.find(current);
        if (found == t.classes.end()) {
            return {};
        }
        chain.push_back(current);
        current = found->second.base;
    }
    return chain.empty() || chain.back() != "IOService" ? std::vector<std::string>{} : chain;
}

void wrapUserClientProviders(const char* className, UserClientProviderWrapper wrapper)
{
    Tables& t = tables();
    std::lock_guard lock(t.lock);
    // A later wrapper for the same class replaces the earlier one.
    t.providerWrappers[className] = std::move(wrapper);
}

static std::shared_ptr<IOKitPlatform::UserClientProvider>
wrappedProvider(const std::vector<std::string>& chain,
                std::shared_ptr<IOKitPlatform::UserClientProvider> plain)
{
    UserClientProviderWrapper wrapper;
    {
        Tables& t = tables();
        std::lock_guard lock(t.lock);
        // The most derived class with a wrapper wins; with no wrapper, the plain provider is
        // returned unchanged.
        for (const std::string& name : chain) {
            if (auto found = t.providerWrappers.find(name); found != t.providerWrappers.end()) {
                wrapper = found->second;
                break;
            }
        }
    }
    return wrapper ? wrapper(std::move(plain)) : plain;
}

IOService* instantiate(const std::string& className, IOService* provider, const OSDictionary* properties)
{
    std::vector<std::string> chain = classChain(className);
    OSObject* (*factory)() = nullptr;
    {
        Tables& t = tables();
        std::lock_guard lock(t.lock);
        auto found = t.classes.find(className);
        factory = found == t.classes.end() ? nullptr : found->second.factory;
    }
    // Both an IOService-rooted chain and a factory are required, so IOService and IOUserClient
    // themselves are never created here.
    if (chain.empty() || factory == nullptr) {
        return nullptr;
    }
    OSObject* object = factory();
    auto* service = OSDynamicCast(IOService, object);
    if (service == nullptr) {
        if (object != nullptr) {
            object->release();
        }
        return nullptr;
    }
    ServiceState& state = service->platformState();
    OSDictionary* copy = OSDictionary::withCapacity(properties ? properties->getCount() : 0);
    // The Default queue comes first; if it or the property copy fails, the new object is released
    // and nothing is linked into the tree.
    if (IODispatchQueue::Create("Default", 0, 0, &state.defaultQueue) != kIOReturnSuccess ||
        copy == nullptr) {
        OSSafeReleaseNULL(copy);
        service->release();
        return nullptr;
    }
    if (properties != nullptr) {
        properties->iterateObjects([&](const char* key, OSObject* value) {
            copy->setObject(key, value);
            // Returning false keeps the iteration going over every entry.
            return false;
        });
    }
    state.properties = copy;
    state.classChain = chain;
    CFDictionaryRef cfProperties = copyPropertyDictionary(copy);
    state.entry = IOKitPlatform::RegistryEntry::create(chain, className, cfProperties);
    // The copied CF dictionary is owned here and dropped once the entry has been built from it.
    CFRelease(cfProperties);
    state.userClients = std::make_shared<ServiceUserClients>(service);
    state.entry->setUserClientProvider(wrappedProvider(chain, state.userClients));
    if (provider != nullptr) {
        ServiceState& parent = provider->platformState();
        state.entry->attachToParent(parent.entry);
        state.provider = provider;
        // This extra reference belongs to the provider's children list and is dropped by
        // detachFromProvider. The caller still owns the one returned.
        service->retain();
        std::lock_guard lock(parent.lock);
        parent.children.push_back(service);
    }
    return service;
}

void onDefaultQueue(IOService* service, const std::function<void()>& work)
{
    IODispatchQueue* queue = service->platformState().defaultQueue;
    // Calling directly when already on the queue avoids waiting on the queue this thread is
    // running.
    if (queue->OnQueue()) {
        work();
    } else {
        queue->DispatchSync(work);
    }
}

bool start(IOService* service, IOService* provider)
{
    ServiceState& state = service->platformState();
    bool started = false;
    onDefaultQueue(service, [&] {
        // Marked before Start runs: a termination that comes meanwhile queues its Stop behind it.
        {
            std::lock_guard lock(state.lock);
            state.started = true;
        }
        started = service->init() && service->Start(provider) == kIOReturnSuccess;
        if (!started) {
            std::lock_guard lock(state.lock);
            state.started = false;
        }
    });
    if (started) {
        return true;
    }
    // On failure the service leaves the tree, which drops the provider's reference; the caller's
    // own reference remains for it to release.
    state.terminated = true;
    state.entry->terminate();
    detachFromProvider(service);
    return false;
}

namespace {

// Matching runs on one queue of its own, so two nubs or a nub and a new personality never race for a
// driver, and a Start that publishes nubs does not wait for itself.
IODispatchQueue* matchingQueue()
{
    // Created once, on first use.
    static IODispatchQueue* queue = [] {
        IODispatchQueue* created = nullptr;
        IODispatchQueue::Create("DriverKit matching", 0, 0, &created);
        return created;
    }();
    return queue;
}

// The nub as another layer sees it; empty for a nub that is not on the bus.
USBNub describe(IOService* nub)
{
    USBNub description;
    description.fEntry = nub->platformState().entry;
    IOUSBHostDevice* device = OSDynamicCast(IOUSBHostDevice, nub);
    if (auto* interface = OSDynamicCast(IOUSBHostInterface, nub)) {
        description.fInterfaceNumber = interface->platformInterfaceNumber();
        device = OSDynamicCast(IOUSBHostDevice, nub->platformState().provider);
    }
    if (device == nullptr || !device->platformDevice()) {
        return {};
    }
    description.fDevice = device->platformDevice();
    description.fDeviceEntry = device->platformState().entry;
    for (IOService* child : retainedChildren(device)) {
        if (auto* interface = OSDynamicCast(IOUSBHostInterface, child)) {
            description.fInterfaces.emplace_back(interface->platformInterfaceNumber(),
                                                 interface->platformState().entry);
        }
        child->release();
    }
    return description;
}

// Retains both objects. Exactly one of the start or discard closures must run to drop them. The
// score comes from IOProbeScore, defaulting to 0.
MatchingCandidate personalityCandidate(OSDictionary* personality, IOService* nub)
{
    personality->retain();
    nub->retain();
    auto release = [personality, nub] {
        personality->release();
        nub->release();
    };
    return {int64_t(numberOf(personality->getObject("IOProbeScore"), 0)),
            [personality, nub, release] {
                const char* className = stringOf(personality->getObject("IOUserClass"));
                // The personality itself serves as the new service's properties.
                IOService* service = className ? instantiate(className, nub, personality) : nullptr;
                const bool started = service != nullptr && start(service, nub);
                // Drops the creation reference; a started service lives on through its provider's
                // children list.
                OSSafeReleaseNULL(service);
                release();
                return started;
            },
            release};
}

void matchNow(IOService* nub)
{
    if (hasDriver(nub)) {
        return;
    }
    std::vector<OSDictionary*> personalities;
    {
        Tables& t = tables();
        std::lock_guard lock(t.lock);
        // Personalities are snapshotted and retained under the lock so fitting runs without it;
        // each is released once checked.
        for (OSDictionary* personality : t.personalities) {
            personality->retain();
            personalities.push_back(personality);
        }
    }
    std::vector<MatchingCandidate> candidates;
    for (OSDictionary* personality : personalities) {
        if (personalityFits(personality, nub)) {
            candidates.push_back(personalityCandidate(personality, nub));
        }
        personality->release();
    }
    const USBNub description = describe(nub);
    for (MatchingLayer* layer : matchingLayers()) {
        // Other layers are asked only about nubs that describe found on the bus.
        if (description.fDevice) {
            for (MatchingCandidate& offered : layer->candidates(description)) {
                // The wrapped start records whether the layer took the nub, which is what
                // hasDriver later reads.
                offered.fStart = [start = std::move(offered.fStart), nub] {
                    const bool started = start();
                    ServiceState& state = nub->platformState();
                    std::lock_guard lock(state.lock);
                    state.drivenByOtherLayer = started;
                    return started;
                };
                candidates.push_back(std::move(offered));
            }
        }
    }
    // stable_sort keeps registration order among equal scores, so personalities stay ahead of
    // layer offers at the same score.
    std::stable_sort(
        candidates.begin(), candidates.end(),
        [](const MatchingCandidate& a, const MatchingCandidate& b) { return a.fScore > b.fScore; });
    bool matched = false;
    // Candidates are tried in order until one starts; those after it are discarded. With scores
    // 10, 5, 5, a failed 10 moves on to the first 5. A failed start has already released what it
    // held.
    for (MatchingCandidate& candidate : candidates) {
        if (matched) {
            candidate.fDiscard();
        } else {
            matched = candidate.fStart();
        }
    }
}

} // namespace

void match(IOService* nub)
{
    IODispatchQueue* queue = matchingQueue();
    if (queue->OnQueue()) {
        matchNow(nub);
    } else {
        // Waits for the match; a call already on the matching queue runs directly instead.
        queue->DispatchSync([&] { matchNow(nub); });
    }
}

void matchLater(IOService* nub)
{
    // The reference keeps the nub alive until the queued match has run.
    nub->retain();
    matchingQueue()->DispatchAsync([nub] {
        matchNow(nub);
        nub->release();
    });
}

void waitForMatching()
{
    // Because the matching queue is serial, an empty synchronous block returns only after
    // everything queued ahead of it.
    matchingQueue()->DispatchSync([] {});
}

void detachFromProvider(IOService* service)
{
    IOService* provider = service->platformState().provider;
    if (provider == nullptr) {
        return;
    }
    ServiceState& parent = provider->platformState();
    bool found = false;
    {
        std::lock_guard lock(parent.lock);
        auto at = std::find(parent.children.begin(), parent.children.end(), service);
        if (at != parent.children.end()) {
            parent.children.erase(at);
            found = true;
        }
    }
    // The reference is dropped only when the service was still listed, so a second detach releases
    // nothing.
    if (found) {
        service->release();
    }
}

void terminate(IOService* service)
{
    // Each child's subtree is terminated before the child is detached, giving leaf-first order.
    for (IOService* child : retainedChildren(service)) {
        terminate(child);
        detachFromProvider(child);
        child->release();
    }
    ServiceState& state = service->platformState();
    bool stop;
    {
        std::lock_guard lock(state.lock);
        // The check and the flag are set together under the lock, so Stop runs at most once, and
        // never for a service that did not start.
        stop = state.started && !state.terminated;
        state.terminated = true;
    }
    if (stop) {
        onDefaultQueue(service, [&] { service->Stop(state.provider); });
    }
    // The registry entry is terminated whether or not a Stop ran.
    state.entry->terminate();
}

void addRoot(IOService* nub)
{
    Tables& t = tables();
    // Each root holds one reference, dropped by removeRoot; removing an unlisted nub does nothing.
    nub->retain();
    std::lock_guard lock(t.lock);
    t.roots.push_back(nub);
}

void removeRoot(IOService* nub)
{
    Tables& t = tables();
    {
        std::lock_guard lock(t.lock);
        auto at = std::find(t.roots.begin(), t.roots.end(), nub);
        if (at == t.roots.end()) {
            return;
        }
        t.roots.erase(at);
    }
    nub->release();
}

void setPowerStateEverywhere(uint32_t state)
{
    const std::vector<MatchingLayer*> layers = matchingLayers();
    // Other layers go to sleep before the service trees and wake after them, mirroring powerTree's
    // order.
    if (state == 0) {
        for (MatchingLayer* layer : layers) {
            layer->setSystemPowerState(state);
        }
    }
    const std::vector<IOService*> roots = retainedRoots();
    for (IOService* root : roots) {
        powerTree(root, state);
        root->release();
    }
    if (state != 0) {
        for (MatchingLayer* layer : layers) {
            layer->setSystemPowerState(state);
        }
    }
}

void deviceTerminating(IOService* device)
{
    for (MatchingLayer* layer : matchingLayers()) {
        layer->deviceTerminating(device->platformState().entry);
    }
}

void addMatchingLayer(MatchingLayer* layer)
{
    Tables& t = tables();
    std::lock_guard lock(t.lock);
    t.layers.push_back(layer);
}

void registerDriver(const std::vector<DriverClass>& classes, const std::vector<OSDictionary*>& personalities)
{
    {
        Tables& t = tables();
        std::lock_guard lock(t.lock);
        for (const DriverClass& driverClass : classes) {
            // Registering a name again replaces its base and factory; a null base becomes "",
            // which ends chains.
            t.classes[driverClass.name] = {driverClass.base ? driverClass.base : "", driverClass.factory};
        }
        for (OSDictionary* personality : personalities) {
            personality->retain();
            t.personalities.push_back(personality);
        }
    }
    // Nubs already in the tree get a chance to match the new classes and personalities.
    matchAgain();
}

void matchAgain()
{
    startUSB();
    const std::vector<IOService*> roots = retainedRoots();
    // Roots are retained before and released inside the block. Inside it, match finds itself on
    // the matching queue and matches directly.
    matchingQueue()->DispatchSync([&] {
        for (IOService* root : roots) {
            matchTree(root);
            root->release();
        }
    });
}

} // namespace DriverKitPlatform
