// User-client connections.

#include "Registry.h"
#include "RootDomain.h"
#include "UserClientHandle.h"

#include <IOKit/IOKitLib.h>

using IOKit::findEntry;
using IOKit::findHandle;
using IOKit::HandleTable;
using IOKit::Registry;
using IOKit::RootDomainConnection;
using IOKit::UserClientHandle;

// Asks the registry for the entry's provider and has it open a connection of `type`. The
// connection is wrapped in a UserClientHandle, and the caller gets a handle to it. On every
// failure *connect is left untouched, as the refused-open test checks.
kern_return_t IOServiceOpen(io_service_t service, task_port_t, uint32_t type, io_connect_t* connect)
{
    auto entry = findEntry(service);
    if (!entry || connect == nullptr) {
        return kIOReturnBadArgument;
    }
    // The registry's error passes through unchanged; an entry without a provider gives
    // kIOReturnUnsupported in the tests.
    std::shared_ptr<IOKitPlatform::UserClientProvider> provider;
    IOReturn result = Registry::shared().providerFor(*entry, &provider);
    if (result != kIOReturnSuccess) {
        return result;
    }
    std::shared_ptr<IOKitPlatform::UserClientConnection> connection;
    result = provider->open(type, &connection);
    if (result != kIOReturnSuccess) {
        return result;
    }
    // Covers a provider that reports success but gives no connection.
    if (!connection) {
        return kIOReturnError;
    }
    auto opened = std::make_shared<UserClientHandle>(std::move(connection));
    // If the registry refuses the handle (the tests see this after the service is terminated), the
    // connection just opened is closed here, because no handle will ever own it.
    if (!Registry::shared().addConnection(*entry, opened)) {
        opened->close();
        return kIOReturnNoDevice;
    }
    *connect = HandleTable::shared().add(opened);
    return kIOReturnSuccess;
}

// A user client is closed first, then one reference to its handle is dropped. A root-domain
// connection is only released. Any other object, or an unknown handle, is refused. A retained
// handle can be closed twice with success, because the handle ends its connection only once.
kern_return_t IOServiceClose(io_connect_t connect)
{
    auto object = HandleTable::shared().find(connect);
    if (auto userClient = std::dynamic_pointer_cast<UserClientHandle>(object)) {
        userClient->close();
    } else if (!std::dynamic_pointer_cast<RootDomainConnection>(object)) {
        return kIOReturnBadArgument;
    }
    return HandleTable::shared().release(connect);
}

kern_return_t IOConnectCallStructMethod(io_connect_t connection, uint32_t selector, const void* inputStruct,
                                        size_t inputStructCnt, void* outputStruct, size_t* outputStructCnt)
{
    auto userClient = findHandle<UserClientHandle>(connection);
    if (!userClient) {
        return kIOReturnBadArgument;
    }
    return userClient->callStructMethod(selector, inputStruct, inputStructCnt, outputStruct, outputStructCnt);
}

kern_return_t IOConnectMapMemory64(io_connect_t connect, uint32_t memoryType, task_port_t,
                                   mach_vm_address_t* atAddress, mach_vm_size_t* ofSize, IOOptionBits options)
{
    auto userClient = findHandle<UserClientHandle>(connect);
    if (!userClient || atAddress == nullptr || ofSize == nullptr) {
        return kIOReturnBadArgument;
    }
    // Only mappings the caller lets be placed anywhere are served; asking for a fixed address
    // gives kIOReturnUnsupported before the memory type is looked at.
    if ((options & kIOMapAnywhere) == 0) {
        return kIOReturnUnsupported;
    }
    return userClient->map(memoryType, atAddress, ofSize, (options & kIOMapPrefault) != 0);
}

kern_return_t IOConnectUnmapMemory64(io_connect_t connect, uint32_t memoryType, task_port_t,
                                     mach_vm_address_t atAddress)
{
    auto userClient = findHandle<UserClientHandle>(connect);
    return userClient ? userClient->unmap(memoryType, atAddress) : kIOReturnBadArgument;
}

kern_return_t IOConnectSetNotificationPort(io_connect_t connect, uint32_t type, mach_port_t port,
                                           uintptr_t reference)
{
    auto userClient = findHandle<UserClientHandle>(connect);
    return userClient ? userClient->setNotificationPort(type, port, reference) : kIOReturnBadArgument;
}
