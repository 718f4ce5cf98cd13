/*
 * Exercises CFMachPort with real Mach messages. Each test sends fixed-size records whose payload
 * bytes are derived from a sequence number. The callout records what arrived and on which thread,
 * and whether the header and bytes still match. The fixture adds a fresh port's source to the test
 * thread's own loop, so a test drives delivery with CFRunLoopRunInMode. The first test instead
 * serves the source from a LoopThread while a second thread sends.
 */
#include "RunLoopTestThread.h"

#include <CoreFoundation/CFMachPort.h>
#include <CoreFoundation/CFRunLoop.h>
#include <mach/mach.h>

#include <gtest/gtest.h>

#include <cstring>

using RunLoopTesting::LoopThread;
using RunLoopTesting::Signal;

namespace {

// A notification record as the plug-in receives it: header, then a type and a payload.
constexpr mach_msg_size_t kRecordSize = 4132;
constexpr int kRecords = 64;

struct Record
{
    mach_msg_header_t fHeader;
    uint32_t fSequence;
    uint8_t fPayload[kRecordSize - sizeof(mach_msg_header_t) - sizeof(uint32_t)];
};
// The record has no padding, so kRecordSize bytes are exactly the header, the sequence and the
// payload.
static_assert(sizeof(Record) == kRecordSize);

uint8_t payloadByte(uint32_t sequence, size_t index)
{
    // The value depends only on the sequence and index and is truncated to a byte, so the callout
    // can recompute every byte it expects.
    return uint8_t(sequence * 31 + index * 7);
}

Record makeRecord(mach_port_t port, uint32_t sequence)
{
    Record record{};
    // Carries only a copied send right to the destination; no reply port is named.
    record.fHeader.msgh_bits = MACH_MSGH_BITS(MACH_MSG_TYPE_COPY_SEND, 0);
    record.fHeader.msgh_size = kRecordSize;
    record.fHeader.msgh_remote_port = port;
    record.fHeader.msgh_id = 0x100;
    record.fSequence = sequence;
    for (size_t index = 0; index < sizeof record.fPayload; ++index) {
        record.fPayload[index] = payloadByte(sequence, index);
    }
    return record;
}

mach_msg_return_t send(mach_port_t port, uint32_t sequence, mach_msg_option_t options = 0)
{
    Record record = makeRecord(port, sequence);
    // This only sends and has no receive buffer. Without MACH_SEND_TIMEOUT a full queue blocks the
    // sender; with it and a zero timeout the call answers MACH_SEND_TIMED_OUT at once.
    return mach_msg(&record.fHeader, MACH_SEND_MSG | options, kRecordSize, 0, MACH_PORT_NULL, 0,
                    MACH_PORT_NULL);
}

struct Received
{
    std::atomic<int> fCount{0};
    // Touched on the loop's thread only, read after it stopped.
    std::vector<uint32_t> fSequences;
    std::vector<CFIndex> fSizes;
    std::vector<std::thread::id> fThreads;
    int fCorrupt = 0;
    Signal fChanged;

    static void callout(CFMachPortRef port, void* msg, CFIndex size, void* info)
    {
        auto* self = static_cast<Received*>(info);
        const auto* record = static_cast<const Record*>(msg);
        self->fSequences.push_back(record->fSequence);
        self->fSizes.push_back(size);
        self->fThreads.push_back(std::this_thread::get_id());
        // On receipt the kernel puts the receiving port in msgh_local_port, so it must equal the
        // port's own name.
        bool intact = record->fHeader.msgh_size == kRecordSize &&
                      record->fHeader.msgh_local_port == CFMachPortGetPort(port);
        for (size_t index = 0; intact && index < sizeof record->fPayload; ++index) {
            intact = record->fPayload[index] == payloadByte(record->fSequence, index);
        }
        self->fCorrupt += !intact;
        // The count rises inside the closure given to `notify`, and that count is what the waiting
        // test's predicate reads.
        self->fChanged.notify([self] { self->fCount.fetch_add(1); });
    }
};

CFMachPortRef createPort(Received& received)
{
    CFMachPortContext context{};
    context.info = &received;
    // Starting at true makes the check meaningful, because the call has to write false.
    Boolean shouldFreeInfo = true;
    CFMachPortRef port = CFMachPortCreate(kCFAllocatorDefault, Received::callout, &context, &shouldFreeInfo);
    EXPECT_FALSE(shouldFreeInfo);
    return port;
}

// A port created with createPort, its source added to this thread's loop in the default mode.
class CFMachPortOnThisLoop : public testing::Test
{
protected:
    void SetUp() override
    {
        fPort = createPort(fReceived);
        ASSERT_NE(fPort, nullptr);
        fSource = CFMachPortCreateRunLoopSource(kCFAllocatorDefault, fPort, 0);
        CFRunLoopAddSource(CFRunLoopGetCurrent(), fSource, kCFRunLoopDefaultMode);
    }

    void TearDown() override
    {
        // A failed ASSERT in SetUp leaves fPort NULL and fSource unset, so there is nothing to
        // undo.
        if (!fPort) {
            return;
        }
        CFMachPortInvalidate(fPort);
        CFRelease(fSource);
        CFRelease(fPort);
    }

    Received fReceived;
    CFMachPortRef fPort = nullptr;
    CFRunLoopSourceRef fSource = nullptr;
};

TEST(CFMachPort, RecordsFromAnotherThreadReachTheCalloutOnTheLoopsThreadInOrder)
{
    Received received;
    CFMachPortRef port = createPort(received);
    ASSERT_NE(port, nullptr);
    CFRunLoopSourceRef source = CFMachPortCreateRunLoopSource(kCFAllocatorDefault, port, 0);
    LoopThread thread([&] { CFRunLoopAddSource(CFRunLoopGetCurrent(), source, kCFRunLoopDefaultMode); });

    std::thread sender([&] {
        for (uint32_t sequence = 0; sequence < kRecords; ++sequence) {
            EXPECT_EQ(send(CFMachPortGetPort(port), sequence), MACH_MSG_SUCCESS);
        }
    });
    // Without a timeout a send waits for room, so the sender finishes only as the loop thread
    // drains the queue.
    sender.join();
    received.fChanged.waitUntil([&] { return received.fCount.load() == kRecords; });
    // The loop is stopped before the vectors are read, since they are written on its thread.
    thread.stop();

    ASSERT_EQ(received.fSequences.size(), size_t(kRecords));
    for (uint32_t sequence = 0; sequence < kRecords; ++sequence) {
        EXPECT_EQ(received.fSequences[sequence], sequence);
        EXPECT_EQ(received.fSizes[sequence], CFIndex(kRecordSize));
        EXPECT_EQ(received.fThreads[sequence], thread.id());
    }
    EXPECT_EQ(received.fCorrupt, 0);
    CFMachPortInvalidate(port);
    CFRelease(source);
    CFRelease(port);
}

TEST_F(CFMachPortOnThisLoop, MessagesNotYetHandedOverCountAgainstTheQueueLimit)
{
    // Nothing runs the loop yet, so MACH_PORT_QLIMIT_DEFAULT messages fill the queue and record 99
    // is refused at once.
    for (uint32_t sequence = 0; sequence < MACH_PORT_QLIMIT_DEFAULT; ++sequence) {
        EXPECT_EQ(send(CFMachPortGetPort(fPort), sequence, MACH_SEND_TIMEOUT), MACH_MSG_SUCCESS);
    }
    EXPECT_EQ(send(CFMachPortGetPort(fPort), 99, MACH_SEND_TIMEOUT), MACH_SEND_TIMED_OUT);

    // One message per pass; the loop hands each over exactly once.
    while (CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, true) == kCFRunLoopRunHandledSource) {
    }
    // Record 99 never entered the queue, so only the first five arrive. Afterwards there is room
    // for one more.
    EXPECT_EQ(fReceived.fSequences, (std::vector<uint32_t>{0, 1, 2, 3, 4}));
    EXPECT_EQ(send(CFMachPortGetPort(fPort), 5, MACH_SEND_TIMEOUT), MACH_MSG_SUCCESS);
}

TEST(CFMachPort, WrapsAnExistingReceiveRightAndOwnsIt)
{
    mach_port_t name = MACH_PORT_NULL;
    ASSERT_EQ(mach_port_allocate(mach_task_self(), MACH_PORT_RIGHT_RECEIVE, &name), KERN_SUCCESS);
    // A send right under the same name lets the test send to the receive right it passes in.
    ASSERT_EQ(mach_port_insert_right(mach_task_self(), name, name, MACH_MSG_TYPE_MAKE_SEND), KERN_SUCCESS);
    Received received;
    CFMachPortContext context{};
    context.info = &received;
    CFMachPortRef port =
        CFMachPortCreateWithPort(kCFAllocatorDefault, name, Received::callout, &context, nullptr);
    ASSERT_NE(port, nullptr);
    EXPECT_EQ(CFMachPortGetPort(port), name);
    CFMachPortContext read{};
    CFMachPortGetContext(port, &read);
    EXPECT_EQ(read.info, &received);

    CFRunLoopSourceRef source = CFMachPortCreateRunLoopSource(kCFAllocatorDefault, port, 0);
    CFRunLoopAddSource(CFRunLoopGetCurrent(), source, kCFRunLoopDefaultMode);
    EXPECT_EQ(send(name, 7, MACH_SEND_TIMEOUT), MACH_MSG_SUCCESS);
    // With a zero timeout and return-after-source, one pass hands over the single queued record.
    EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, true), kCFRunLoopRunHandledSource);
    EXPECT_EQ(received.fSequences, std::vector<uint32_t>{7});

    // Invalidation destroys the right the port was given.
    CFMachPortInvalidate(port);
    EXPECT_EQ(send(name, 8, MACH_SEND_TIMEOUT), MACH_SEND_INVALID_DEST);
    CFRelease(source);
    CFRelease(port);
}

TEST_F(CFMachPortOnThisLoop, InvalidatedPortRefusesSendsAndLeavesItsLoops)
{
    EXPECT_EQ(send(CFMachPortGetPort(fPort), 0, MACH_SEND_TIMEOUT), MACH_MSG_SUCCESS);

    CFMachPortInvalidate(fPort);

    EXPECT_FALSE(CFMachPortIsValid(fPort));
    EXPECT_FALSE(CFRunLoopSourceIsValid(fSource));
    EXPECT_FALSE(CFRunLoopContainsSource(CFRunLoopGetCurrent(), fSource, kCFRunLoopDefaultMode));
    EXPECT_EQ(send(CFMachPortGetPort(fPort), 1, MACH_SEND_TIMEOUT), MACH_SEND_INVALID_DEST);
    // With the source removed the run answers kCFRunLoopRunFinished, and the record sent before
    // invalidation never reaches the callout.
    EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, true), kCFRunLoopRunFinished);
    EXPECT_EQ(fReceived.fCount.load(), 0);
}

} // namespace
