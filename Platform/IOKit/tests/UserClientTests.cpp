// IOServiceOpen and the connection calls, against a recording driver side.

#include "IOKitTestSupport.h"

#include <CoreFoundationTesting/RunLoop.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <ostream>

using namespace IOKitTestSupport;
using IOKitPlatform::SharedMemory;
using IOKitPlatform::UserClientConnection;
using IOKitPlatform::UserClientProvider;

namespace {

// The class names the test service is published with, ending in IOService.
const std::vector<std::string> kControlClass = {"com_vork_driver_tide_control_interface",
                                                "com_vork_driver_tide_base_interface", "IOService"};
constexpr uint32_t kTestType = 0x54455354;  // 'TEST'
constexpr uint32_t kAudioType = 0x494F494F; // 'IOIO'
// Memory types the test connection serves: the ring maps the whole memfd, and the empty type gives
// a zero-length region; any other type is refused with kIOReturnBadArgument.
constexpr uint32_t kRingType = 1;
constexpr uint32_t kEmptyType = 2;
constexpr size_t kRingSize = 64 * 1024;

// What the driver side saw, and the ring it shares.
struct DriverSide
{
    // memfd_create gives an anonymous file whose pages are shared by every MAP_SHARED mapping of
    // it. Bytes written through the driver's own mapping therefore show in the client's mappings,
    // and the other way round. ftruncate gives it kRingSize bytes before it is mapped.
    DriverSide()
    {
        fRingFd = memfd_create("ring", MFD_CLOEXEC);
        EXPECT_EQ(ftruncate(fRingFd, kRingSize), 0);
        fRing =
            static_cast<uint8_t*>(mmap(nullptr, kRingSize, PROT_READ | PROT_WRITE, MAP_SHARED, fRingFd, 0));
    }

    ~DriverSide()
    {
        munmap(fRing, kRingSize);
        close(fRingFd);
    }

    // One recorded call: the selector, a copy of the input bytes, and the output capacity the
    // driver was given.
    struct Call
    {
        uint32_t fSelector;
        std::vector<uint8_t> fInput;
        size_t fOutputCapacity;
    };

    std::mutex fLock;
    std::vector<Call> fCalls;
    int fOpens = 0;
    int fCloses = 0;
    mach_port_t fPort = MACH_PORT_NULL;
    uintptr_t fReference = 0;
    int fRingFd;
    uint8_t* fRing;
};

// Echoes the input into the output as far as it fits; selectors above 9 are unsupported.
class TestConnection final : public UserClientConnection
{
public:
    explicit TestConnection(DriverSide& driver) : fDriver(driver) {}

    // Every call is recorded before it is answered, unsupported ones too. The output length is the
    // smaller of capacity and input size: 8 bytes in with capacity 4 copies 4 bytes and reports 4.
    IOReturn callStructMethod(uint32_t selector, const void* input, size_t inputSize, void* output,
                              size_t* outputSize) override
    {
        auto* bytes = static_cast<const uint8_t*>(input);
        {
            std::lock_guard lock(fDriver.fLock);
            fDriver.fCalls.push_back({selector, std::vector<uint8_t>(bytes, bytes + inputSize), *outputSize});
        }
        if (selector > 9) {
            return kIOReturnUnsupported;
        }
        *outputSize = std::min(*outputSize, inputSize);
        // The copy is skipped when there is nothing to copy, so an output buffer with zero
        // capacity is never touched.
        if (*outputSize > 0) {
            memcpy(output, input, *outputSize);
        }
        return kIOReturnSuccess;
    }

    IOReturn sharedMemory(uint32_t memoryType, SharedMemory* memory) override
    {
        if (memoryType == kRingType) {
            *memory = {fDriver.fRingFd, kRingSize};
            return kIOReturnSuccess;
        }
        if (memoryType == kEmptyType) {
            *memory = {fDriver.fRingFd, 0};
            return kIOReturnSuccess;
        }
        return kIOReturnBadArgument;
    }

    IOReturn registerNotificationPort(mach_port_t port, uint32_t, uintptr_t reference) override
    {
        std::lock_guard lock(fDriver.fLock);
        fDriver.fPort = port;
        fDriver.fReference = reference;
        return kIOReturnSuccess;
    }

    void close() override
    {
        std::lock_guard lock(fDriver.fLock);
        ++fDriver.fCloses;
    }

private:
    DriverSide& fDriver;
};

class TestProvider final : public UserClientProvider
{
public:
    explicit TestProvider(DriverSide& driver) : fDriver(driver) {}

    // Only kTestType opens. Opens are counted so the tests can check that refused opens never got
    // here.
    IOReturn open(uint32_t type, std::shared_ptr<UserClientConnection>* connection) override
    {
        if (type != kTestType) {
            return kIOReturnUnsupported;
        }
        std::lock_guard lock(fDriver.fLock);
        ++fDriver.fOpens;
        *connection = std::make_shared<TestConnection>(fDriver);
        return kIOReturnSuccess;
    }

private:
    DriverSide& fDriver;
};

// mincore fails for a range that is not mapped, so success means the page at `address` is mapped.
bool isMapped(mach_vm_address_t address)
{
    unsigned char resident;
    return mincore(reinterpret_cast<void*>(address), 1, &resident) == 0;
}

class UserClientTest : public testing::Test
{
protected:
    // Gives the published entry a provider backed by fDriver, then takes a service handle that the
    // destructor releases. fEntry's initializer uses fServices, which is declared before it.
    UserClientTest()
    {
        fEntry->setUserClientProvider(std::make_shared<TestProvider>(fDriver));
        fService = IOKitTesting::copyHandle(fEntry);
    }

    ~UserClientTest() override { IOObjectRelease(fService); }

    io_connect_t open()
    {
        io_connect_t connect = 0;
        EXPECT_EQ(IOServiceOpen(fService, mach_task_self(), kTestType, &connect), kIOReturnSuccess);
        return connect;
    }

    // Every mapping made here expects the ring's full size, so only kRingType suits it.
    mach_vm_address_t map(io_connect_t connect, uint32_t memoryType = kRingType)
    {
        mach_vm_address_t address = 0;
        mach_vm_size_t size = 0;
        EXPECT_EQ(
            IOConnectMapMemory64(connect, memoryType, mach_task_self(), &address, &size, kIOMapAnywhere),
            kIOReturnSuccess);
        EXPECT_EQ(size, kRingSize);
        return address;
    }

    int closes()
    {
        std::lock_guard lock(fDriver.fLock);
        return fDriver.fCloses;
    }

    DriverSide fDriver;
    Services fServices;
    Entry fEntry = fServices.publish(kControlClass, "Control");
    io_service_t fService = 0;
};

// Three refusals: an entry without a provider, a type the provider does not serve, and a provider
// that has been removed. In each case connect stays 0 and the driver counts no open.
TEST_F(UserClientTest, OpenIsRefusedWithoutAProviderOrForATypeTheProviderDoesNotServe)
{
    Entry bare = fServices.publish(kControlClass, "Bare");
    io_service_t bareHandle = IOKitTesting::copyHandle(bare);
    io_connect_t connect = 0;

    EXPECT_EQ(IOServiceOpen(bareHandle, mach_task_self(), kTestType, &connect), kIOReturnUnsupported);
    EXPECT_EQ(IOServiceOpen(fService, mach_task_self(), kAudioType, &connect), kIOReturnUnsupported);
    EXPECT_EQ(connect, 0u);
    fEntry->setUserClientProvider(nullptr);
    EXPECT_EQ(IOServiceOpen(fService, mach_task_self(), kTestType, &connect), kIOReturnUnsupported);
    EXPECT_EQ(fDriver.fOpens, 0);
    IOObjectRelease(bareHandle);
}

struct SizeCase
{
    const char* fName;
    size_t fInputSize;
    size_t fOutputCapacity;
    bool fOutputCount;
};

void PrintTo(const SizeCase& value, std::ostream* out)
{
    *out << value.fName;
}

class StructMethodTest : public UserClientTest, public testing::WithParamInterface<SizeCase>
{};

// Calls selector 5 with patterned input and an output buffer one byte longer than the capacity.
// The extra byte holds 0xEE so that any write past the reported size shows.
TEST_P(StructMethodTest, TheBuffersAndSizesReachTheDriverUnchanged)
{
    const SizeCase& sizes = GetParam();
    io_connect_t connect = open();
    std::vector<uint8_t> input(sizes.fInputSize);
    for (size_t index = 0; index < input.size(); ++index) {
        input[index] = uint8_t(index * 7 + 1);
    }
    std::vector<uint8_t> output(sizes.fOutputCapacity + 1, 0xEE);
    size_t outputSize = sizes.fOutputCapacity;

    IOReturn result = IOConnectCallStructMethod(connect, 5, input.data(), input.size(), output.data(),
                                                sizes.fOutputCount ? &outputSize : nullptr);

    EXPECT_EQ(result, kIOReturnSuccess);
    ASSERT_EQ(fDriver.fCalls.size(), 1u);
    EXPECT_EQ(fDriver.fCalls[0].fSelector, 5u);
    EXPECT_EQ(fDriver.fCalls[0].fInput, input);
    // Without an output count, the handle passes a capacity of 0, so that is what the driver
    // records.
    EXPECT_EQ(fDriver.fCalls[0].fOutputCapacity, sizes.fOutputCount ? sizes.fOutputCapacity : 0);
    // For example, SetProperty sends 8 bytes with capacity 4, so 4 are written; NoOutputCount
    // writes nothing.
    size_t written = sizes.fOutputCount ? std::min(sizes.fInputSize, sizes.fOutputCapacity) : 0;
    if (sizes.fOutputCount) {
        EXPECT_EQ(outputSize, written);
    }
    EXPECT_TRUE(std::equal(output.begin(), output.begin() + written, input.begin()));
    EXPECT_EQ(output[written], 0xEE);
    IOServiceClose(connect);
}

INSTANTIATE_TEST_SUITE_P(Sizes, StructMethodTest,
                         testing::Values(SizeCase{"DeviceInfo", 76, 76, true},
                                         SizeCase{"SetProperty", 8, 4, true},
                                         SizeCase{"Descriptors", 2052, 2052, true},
                                         SizeCase{"NoInput", 0, 8, true}, SizeCase{"NoOutput", 2, 0, true},
                                         SizeCase{"NoOutputCount", 2, 0, false}),
                         testing::PrintToStringParamName());

TEST_F(UserClientTest, TheDriversErrorReachesTheCaller)
{
    io_connect_t connect = open();
    size_t outputSize = 8;
    uint8_t output[8];
    // Selector 10 is past the test driver's range, so its kIOReturnUnsupported passes through to
    // the caller.
    EXPECT_EQ(IOConnectCallStructMethod(connect, 10, nullptr, 0, output, &outputSize), kIOReturnUnsupported);
    IOServiceClose(connect);
}

TEST_F(UserClientTest, TwoMappingsOfOneRingSeeEachOthersBytesAtDifferentAddresses)
{
    io_connect_t connect = open();
    mach_vm_address_t first = map(connect);
    mach_vm_address_t second = map(connect);
    ASSERT_NE(first, 0u);
    ASSERT_NE(second, 0u);
    EXPECT_NE(first, second);
    // The client's mappings are new mappings of the memfd, not the driver's own address.
    EXPECT_NE(first, reinterpret_cast<mach_vm_address_t>(fDriver.fRing));

    // A byte written by the driver shows in both client mappings. A byte written through one
    // client mapping shows in the other and in the driver's.
    fDriver.fRing[100] = 0x5A;
    reinterpret_cast<uint8_t*>(first)[kRingSize - 1] = 0xA5;

    EXPECT_EQ(reinterpret_cast<uint8_t*>(first)[100], 0x5A);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(second)[100], 0x5A);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(second)[kRingSize - 1], 0xA5);
    EXPECT_EQ(fDriver.fRing[kRingSize - 1], 0xA5);

    EXPECT_EQ(IOConnectUnmapMemory64(connect, kRingType, mach_task_self(), first), kIOReturnSuccess);
    EXPECT_FALSE(isMapped(first));
    EXPECT_TRUE(isMapped(second));
    // The second unmap of `first` is refused because its record is gone. Unmapping `second` under
    // the wrong type is refused and leaves it mapped until the close unmaps it.
    EXPECT_EQ(IOConnectUnmapMemory64(connect, kRingType, mach_task_self(), first), kIOReturnBadArgument);
    EXPECT_EQ(IOConnectUnmapMemory64(connect, kEmptyType, mach_task_self(), second), kIOReturnBadArgument);

    EXPECT_EQ(IOServiceClose(connect), kIOReturnSuccess);
    EXPECT_FALSE(isMapped(second));
}

TEST_F(UserClientTest, MappingAnEmptyRegionGivesNoAddressAndOtherTypesTheDriversError)
{
    io_connect_t connect = open();
    // Both start at 1 so the test can see that the map sets them to 0.
    mach_vm_address_t address = 1;
    mach_vm_size_t size = 1;

    EXPECT_EQ(IOConnectMapMemory64(connect, kEmptyType, mach_task_self(), &address, &size, kIOMapAnywhere),
              kIOReturnSuccess);
    EXPECT_EQ(address, 0u);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(IOConnectMapMemory64(connect, 7, mach_task_self(), &address, &size, kIOMapAnywhere),
              kIOReturnBadArgument);
    // Options without kIOMapAnywhere are refused before the memory type is looked at.
    EXPECT_EQ(IOConnectMapMemory64(connect, kRingType, mach_task_self(), &address, &size, 0),
              kIOReturnUnsupported);
    IOServiceClose(connect);
}

// A mapping made with kIOMapPrefault has every page in place before anyone touches it, so no touch
// waits for a page fault; a plain mapping's pages come at the first touch of each.
TEST_F(UserClientTest, APrefaultedMappingHasItsPagesInPlace)
{
    io_connect_t connect = open();
    // Maps the ring with `options` and counts how many of its pages are in place by reading
    // /proc/self/pagemap, then unmaps it again.
    const auto pagesInPlace = [&](IOOptionBits options) {
        mach_vm_address_t address = 0;
        mach_vm_size_t size = 0;
        EXPECT_EQ(IOConnectMapMemory64(connect, kRingType, mach_task_self(), &address, &size, options),
                  kIOReturnSuccess);
        // The process's page table: a word a page, its top bit set where the page is in place.
        const auto page = uint64_t(sysconf(_SC_PAGESIZE));
        const int table = ::open("/proc/self/pagemap", O_RDONLY);
        EXPECT_GE(table, 0);
        size_t inPlace = 0;
        for (uint64_t at = address; at < address + size; at += page) {
            uint64_t entry = 0;
            // Each page has an 8-byte entry at (address / page size) * 8; with 4096-byte pages,
            // address 0x10000 reads offset 128.
            EXPECT_EQ(pread(table, &entry, sizeof entry, off_t(at / page * sizeof entry)),
                      ssize_t(sizeof entry));
            inPlace += (entry >> 63) & 1;
        }
        close(table);
        EXPECT_EQ(IOConnectUnmapMemory64(connect, kRingType, mach_task_self(), address), kIOReturnSuccess);
        return inPlace;
    };
    EXPECT_EQ(pagesInPlace(kIOMapAnywhere), 0u);
    // With 4096-byte pages, the 64 KiB ring has 65536 / 4096 = 16 pages, and all of them must be
    // in place after a prefaulted map.
    EXPECT_EQ(pagesInPlace(kIOMapAnywhere | kIOMapPrefault), kRingSize / size_t(sysconf(_SC_PAGESIZE)));
    IOServiceClose(connect);
}

// A notification record as the driver sends it: 24-byte header, reference, type, length, data.
struct Record
{
    mach_msg_header_t fHeader;
    uint32_t fReference;
    uint32_t fType;
    uint32_t fLength;
    uint8_t fData[4096];
};
// This pins the layout with no padding: 24 + 4 + 4 + 4 + 4096 = 4132.
static_assert(sizeof(Record) == 4132);

struct Received
{
    std::vector<uint8_t> fBytes;
    CFIndex fSize = 0;
    std::thread::id fThread;

    // Copies the whole message so the test can compare it after the loop has run, and records
    // which thread ran the callout.
    static void callout(CFMachPortRef, void* message, CFIndex size, void* info)
    {
        auto* self = static_cast<Received*>(info);
        auto* bytes = static_cast<const uint8_t*>(message);
        self->fBytes.assign(bytes, bytes + size);
        self->fSize = size;
        self->fThread = std::this_thread::get_id();
    }
};

TEST_F(UserClientTest, AMessageToTheNotificationPortArrivesOnTheOpenersLoopWithItsBytesAndSize)
{
    Received received;
    CFMachPortContext context{};
    context.info = &received;
    CFMachPortRef port = CFMachPortCreate(nullptr, Received::callout, &context, nullptr);
    CFRunLoopSourceRef source = CFMachPortCreateRunLoopSource(nullptr, port, 0);
    // The source is on the test thread's loop, so the message can only be delivered while that
    // loop runs.
    CFRunLoopAddSource(CFRunLoopGetCurrent(), source, kCFRunLoopCommonModes);
    io_connect_t connect = open();

    ASSERT_EQ(IOConnectSetNotificationPort(connect, 0, CFMachPortGetPort(port), 0x77), kIOReturnSuccess);
    EXPECT_EQ(fDriver.fPort, CFMachPortGetPort(port));
    EXPECT_EQ(fDriver.fReference, 0x77u);
    Record record{};
    // Sends with COPY_SEND to the port the driver was given, from another thread, as a driver
    // would. join makes sure the message is queued before the loop runs.
    std::thread([&] {
        record.fHeader.msgh_bits = MACH_MSGH_BITS(MACH_MSG_TYPE_COPY_SEND, 0);
        record.fHeader.msgh_size = sizeof record;
        record.fHeader.msgh_remote_port = fDriver.fPort;
        record.fReference = 0x77;
        record.fType = 1;
        record.fLength = 3;
        memcpy(record.fData, "\x01\x02\x03", 3);
        EXPECT_EQ(
            mach_msg(&record.fHeader, MACH_SEND_MSG, sizeof record, 0, MACH_PORT_NULL, 0, MACH_PORT_NULL),
            MACH_MSG_SUCCESS);
    }).join();
    // Nothing has arrived yet: delivery happens when the loop runs, not when the message is sent.
    EXPECT_EQ(received.fSize, 0);
    CoreFoundationTesting::runUntilIdle();

    EXPECT_EQ(received.fSize, CFIndex(sizeof(Record)));
    EXPECT_EQ(received.fThread, std::this_thread::get_id());
    ASSERT_EQ(received.fBytes.size(), sizeof(Record));
    // Compares everything after the 24-byte header, because the header's port fields are rewritten
    // when the message is received.
    EXPECT_EQ(memcmp(received.fBytes.data() + 24, &record.fReference, sizeof(Record) - 24), 0);
    IOServiceClose(connect);
    CFMachPortInvalidate(port);
    CFRelease(source);
    CFRelease(port);
}

TEST_F(UserClientTest, CallsAfterTerminationFailButTheClientsMappingStaysUntilItCloses)
{
    io_connect_t connect = open();
    mach_vm_address_t ring = map(connect);

    // Terminating the entry closes the provider's connection right away, and the driver counts it
    // once.
    fEntry->terminate();
    EXPECT_EQ(closes(), 1);

    size_t outputSize = 4;
    uint8_t output[4];
    mach_vm_address_t address = 0;
    mach_vm_size_t size = 0;
    EXPECT_EQ(IOConnectCallStructMethod(connect, 1, "abcd", 4, output, &outputSize), kIOReturnNoDevice);
    EXPECT_EQ(IOConnectMapMemory64(connect, kRingType, mach_task_self(), &address, &size, kIOMapAnywhere),
              kIOReturnNoDevice);
    EXPECT_EQ(IOConnectSetNotificationPort(connect, 0, MACH_PORT_NULL, 0), kIOReturnNoDevice);
    // The ring mapped before termination still reaches the driver's memory.
    reinterpret_cast<uint8_t*>(ring)[0] = 1;
    EXPECT_EQ(fDriver.fRing[0], 1);
    io_connect_t again = 0;
    // A terminated service refuses new opens with kIOReturnNoDevice.
    EXPECT_EQ(IOServiceOpen(fService, mach_task_self(), kTestType, &again), kIOReturnNoDevice);

    EXPECT_EQ(IOServiceClose(connect), kIOReturnSuccess);
    // The close unmaps the ring but does not close the connection again, because termination
    // already took it.
    EXPECT_EQ(closes(), 1);
    EXPECT_FALSE(isMapped(ring));
    // No call reached the driver after termination.
    EXPECT_EQ(fDriver.fCalls.size(), 0u);
}

TEST_F(UserClientTest, CloseEndsTheConnectionOnceAndAHeldHandleThenFails)
{
    io_connect_t connect = open();
    // The extra reference keeps the handle alive across the first close, so later calls still find
    // the object.
    ASSERT_EQ(IOObjectRetain(connect), kIOReturnSuccess);

    EXPECT_EQ(IOServiceClose(connect), kIOReturnSuccess);
    EXPECT_EQ(closes(), 1);
    size_t outputSize = 0;
    // The handle still resolves, but its connection is closed, so the call gets kIOReturnNotOpen.
    EXPECT_EQ(IOConnectCallStructMethod(connect, 1, nullptr, 0, nullptr, &outputSize), kIOReturnNotOpen);
    // This close drops the last reference, so the next one finds no handle.
    EXPECT_EQ(IOServiceClose(connect), kIOReturnSuccess);
    EXPECT_EQ(IOServiceClose(connect), kIOReturnBadArgument);
    EXPECT_EQ(closes(), 1);

    io_connect_t released = open();
    // Releasing the last reference without IOServiceClose also closes the connection, through
    // lastReferenceReleased.
    EXPECT_EQ(IOObjectRelease(released), kIOReturnSuccess);
    EXPECT_EQ(closes(), 2);
}

} // namespace
