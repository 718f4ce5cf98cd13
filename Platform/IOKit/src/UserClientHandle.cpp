/*
 * Keeps one provider connection per opened client, plus the regions the client has mapped from the
 * provider's shared memory. Each call first gets a strong reference to the connection under the
 * lock through acquire, then calls the provider with the lock released, so a close or termination
 * that races the call cannot free the connection while it is in use. end() moves the connection
 * out of the handle, so the provider's close runs at most once. Closing also takes the mapping
 * list so it can be unmapped outside the lock. Termination only marks the handle and leaves the
 * mappings in place until the client unmaps them or closes.
 */
#include "UserClientHandle.h"

#include <sys/mman.h>

#include <algorithm>

namespace IOKit {

// Closed is checked before terminated, so a handle that was terminated and then closed reports
// kIOReturnNotOpen.
IOReturn UserClientHandle::acquire(std::shared_ptr<UserClientConnection>* connection)
{
    std::lock_guard lock(fLock);
    if (fClosed) {
        return kIOReturnNotOpen;
    }
    if (fTerminated) {
        return kIOReturnNoDevice;
    }
    *connection = fConnection;
    return kIOReturnSuccess;
}

IOReturn UserClientHandle::callStructMethod(uint32_t selector, const void* input, size_t inputSize,
                                            void* output, size_t* outputSize)
{
    std::shared_ptr<UserClientConnection> connection;
    IOReturn result = acquire(&connection);
    if (result != kIOReturnSuccess) {
        return result;
    }
    // A null outputSize reaches the provider as a capacity of zero, so the provider always has a
    // size to read and write; the NoOutputCount test sees 0 recorded.
    size_t noOutput = 0;
    return connection->callStructMethod(selector, input, inputSize, output,
                                        outputSize != nullptr ? outputSize : &noOutput);
}

IOReturn UserClientHandle::map(uint32_t memoryType, mach_vm_address_t* address, mach_vm_size_t* size,
                               bool prefault)
{
    std::shared_ptr<UserClientConnection> connection;
    IOReturn result = acquire(&connection);
    if (result != kIOReturnSuccess) {
        return result;
    }
    IOKitPlatform::SharedMemory memory;
    result = connection->sharedMemory(memoryType, &memory);
    if (result != kIOReturnSuccess) {
        return result;
    }
    // A zero-length region gets address 0 and size 0 and no record, since mmap refuses a zero
    // length; such a region therefore cannot be unmapped later.
    if (memory.length == 0) {
        *address = 0;
        *size = 0;
        return kIOReturnSuccess;
    }
    // Maps the provider's fd from offset 0 with the lock released. With MAP_SHARED, every mapping
    // sees the driver's bytes; MAP_POPULATE has the kernel enter the pages before mmap returns.
    void* mapped = mmap(nullptr, memory.length, PROT_READ | PROT_WRITE,
                        MAP_SHARED | (prefault ? MAP_POPULATE : 0), memory.fd, 0);
    if (mapped == MAP_FAILED) {
        return kIOReturnVMError;
    }
    Mapping mapping{reinterpret_cast<mach_vm_address_t>(mapped), memory.length, memoryType};
    {
        std::lock_guard lock(fLock);
        // Checked again under the lock: a close between acquire and here has already swapped out
        // the mapping list, so a region added now would never be unmapped.
        if (!fClosed) {
            fMappings.push_back(mapping);
            *address = mapping.fAddress;
            *size = mapping.fSize;
            return kIOReturnSuccess;
        }
    }
    // Closed while mapping: the client never sees the region.
    munmap(mapped, memory.length);
    return kIOReturnNotOpen;
}

IOReturn UserClientHandle::unmap(uint32_t memoryType, mach_vm_address_t address)
{
    Mapping mapping{};
    {
        std::lock_guard lock(fLock);
        // Both address and memory type must match, so a known address given with another type is
        // refused and stays mapped.
        auto found = std::find_if(fMappings.begin(), fMappings.end(), [&](const Mapping& known) {
            return known.fAddress == address && known.fMemoryType == memoryType;
        });
        if (found == fMappings.end()) {
            return kIOReturnBadArgument;
        }
        mapping = *found;
        fMappings.erase(found);
    }
    // munmap runs after the lock is released, like every unmap in this handle.
    unmapAll({mapping});
    return kIOReturnSuccess;
}

IOReturn UserClientHandle::setNotificationPort(uint32_t type, mach_port_t port, uintptr_t reference)
{
    std::shared_ptr<UserClientConnection> connection;
    IOReturn result = acquire(&connection);
    if (result != kIOReturnSuccess) {
        return result;
    }
    return connection->registerNotificationPort(port, type, reference);
}

void UserClientHandle::close()
{
    unmapAll(end(true));
}

void UserClientHandle::serviceTerminated()
{
    end(false);
}

// Only the first caller takes a non-null connection out under the lock; the provider's close then
// runs outside it. With `closing`, the handle is marked closed and every mapping is handed to the
// caller; otherwise only fTerminated is set and the mappings stay.
std::vector<UserClientHandle::Mapping> UserClientHandle::end(bool closing)
{
    std::shared_ptr<UserClientConnection> connection;
    std::vector<Mapping> mappings;
    {
        std::lock_guard lock(fLock);
        connection = std::move(fConnection);
        if (closing) {
            fClosed = true;
            mappings.swap(fMappings);
        } else {
            fTerminated = true;
        }
    }
    if (connection) {
        connection->close();
    }
    return mappings;
}

void UserClientHandle::unmapAll(const std::vector<Mapping>& mappings)
{
    for (const auto& mapping : mappings) {
        munmap(reinterpret_cast<void*>(mapping.fAddress), mapping.fSize);
    }
}

} // namespace IOKit
