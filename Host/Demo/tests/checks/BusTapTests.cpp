// What the bus owed an IO cycle when it read: the packets due by then that it had not written.

#include <BusTap.h>

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

namespace {

constexpr uint8_t kPort = 3;
constexpr uint8_t kEndpoint = 0x82;
constexpr uint8_t kOutputEndpoint = 0x01;
constexpr uint64_t kMicroframe = 125'000;
// Packet 0 falls due here; packet n a microframe later each.
constexpr uint64_t kFirstDue = 10'000'000;

struct Row
{
    const char* name;
    // Packets 0 .. written - 1 written, packet n at its due time plus `lateness(n)`.
    uint64_t written;
    uint64_t (*lateness)(uint64_t packet);
    uint64_t read;
    uint64_t owed;
    // A packet lost on the way (none when beyond those written).
    uint64_t lost = UINT64_MAX;
};

void PrintTo(const Row& row, std::ostream* out)
{
    *out << row.name;
}

constexpr uint64_t Due(uint64_t packet)
{
    return kFirstDue + packet * kMicroframe;
}

const Row kRows[] = {
    {"OnTime", 40, [](uint64_t) { return uint64_t(30'000); }, Due(20) + 50'000, 0},
    {"WrittenAfterTheReadButDueAfterItToo", 40, [](uint64_t) { return uint64_t(100'000); }, Due(20) - 10'000,
     0},
    {"DueBeforeTheReadWrittenAfterIt", 40, [](uint64_t) { return uint64_t(100'000); }, Due(20) + 150'000, 1},
    // Packets 10 on came 2 ms late: at the read, packets 10 to 20 were due.
    {"StalledTwoMilliseconds", 40, [](uint64_t packet) { return packet < 10 ? 0 : uint64_t(2'000'000); },
     Due(20) + 10'000, 11},
    // Packets 10 on are not written yet: the bus has stopped.
    {"NotWrittenYet", 10, [](uint64_t) { return uint64_t(0); }, Due(20) + 10'000, 11},
    // Its frames come with the driver's repair, when its request completes.
    {"LostShortlyBefore", 40, [](uint64_t) { return uint64_t(0); }, Due(20) + 10'000, 1, 15},
    {"LostLongBefore", 400, [](uint64_t) { return uint64_t(0); }, Due(390) + 10'000, 0, 15},
    {"BeforeTheFirstPacket", 40, [](uint64_t) { return uint64_t(0); }, Due(0) - 1, 0},
};

class OwedPackets : public testing::TestWithParam<Row>
{};

TEST_P(OwedPackets, AreThoseDueAndNotWrittenAtTheRead)
{
    const Row& row = GetParam();
    Demo::BusTap tap(kPort, kEndpoint, kOutputEndpoint);
    for (uint64_t packet = 0; packet < row.written; ++packet) {
        tap.packetWritten(kPort, kEndpoint, packet, Due(packet), Due(packet) + row.lateness(packet),
                          packet != row.lost);
        // Another endpoint, and another device, tell nothing of this one.
        tap.packetWritten(kPort, 0x81, packet, Due(packet), Due(packet) + 5 * kMicroframe, false);
        tap.packetWritten(kPort + 1, kEndpoint, packet, Due(packet), Due(packet) + 5 * kMicroframe, false);
    }
    EXPECT_EQ(tap.owedPackets(row.read), row.owed);
}

INSTANTIATE_TEST_SUITE_P(Reads, OwedPackets, testing::ValuesIn(kRows),
                         [](const testing::TestParamInfo<Row>& info) {
                             return std::string(info.param.name);
                         });

TEST(BusPunctuality, CountsPacketsWrittenOverAMicroframeLateAndTheWorst)
{
    Demo::BusTap tap(kPort, kEndpoint, kOutputEndpoint);
    const uint64_t lateness[] = {0, 125'000, 125'001, 40'000, 3'000'000};
    for (uint64_t packet = 0; packet < std::size(lateness); ++packet) {
        tap.packetWritten(kPort, kEndpoint, packet, Due(packet), Due(packet) + lateness[packet], true);
    }
    const Demo::BusPunctuality punctuality = tap.punctuality();
    EXPECT_EQ(punctuality.packets, 5u);
    EXPECT_EQ(punctuality.latePackets, 2u);
    EXPECT_EQ(punctuality.worstLatenessNs, 3'000'000u);
    EXPECT_EQ(punctuality.missed, 0u);
}

// Late packets of consecutive microframes make one stretch, from the first one's due time to the last
// one's writing, as late as the latest; an on-time packet or a gap in the microframes ends it.
TEST(BusPunctuality, KeepsTheStretchesOfLatePackets)
{
    Demo::BusTap tap(kPort, kEndpoint, kOutputEndpoint);
    const uint64_t lateness[] = {0, 2'000'000, 1'900'000, 1'800'000, 0, 700'000};
    for (uint64_t packet = 0; packet < std::size(lateness); ++packet) {
        tap.packetWritten(kPort, kEndpoint, packet, Due(packet), Due(packet) + lateness[packet], true);
    }
    // Not the next microframe: a stretch of its own.
    tap.packetWritten(kPort, kEndpoint, 7, Due(7), Due(7) + 300'000, true);
    const std::vector<Demo::LateBusStretch> stretches = tap.punctuality().lateStretches;
    ASSERT_EQ(stretches.size(), 3u);
    EXPECT_EQ(stretches[0].from, Due(1));
    EXPECT_EQ(stretches[0].to, Due(3) + 1'800'000);
    EXPECT_EQ(stretches[0].latenessNs, 2'000'000u);
    EXPECT_EQ(stretches[1].from, Due(5));
    EXPECT_EQ(stretches[1].latenessNs, 700'000u);
    EXPECT_EQ(stretches[2].from, Due(7));
    EXPECT_EQ(stretches[2].latenessNs, 300'000u);
    for (const Demo::LateBusStretch& stretch : stretches) {
        EXPECT_NE(stretch.cpus, 0u);
    }
}

// The input's transfers each take 160 microframes; the one for 320 on was queued 3 ms after that
// microframe began, refused, and queued again for 480 on. Its output, mirrored, goes as much later.
TEST(UnrequestedStretches, AreThoseATransferQueuedLateLeft)
{
    Demo::BusTap tap(kPort, kEndpoint, kOutputEndpoint);
    const uint64_t late = 3'000'000;
    tap.transferQueued(kPort, kEndpoint, 0, 160, Due(0), Due(0) - late, true);
    tap.transferQueued(kPort, kOutputEndpoint, 2400, 160, Due(2400), Due(0) - late, true);
    tap.transferQueued(kPort, kEndpoint, 160, 160, Due(160), Due(0), true);
    tap.transferQueued(kPort, kOutputEndpoint, 2560, 160, Due(2560), Due(0), true);
    tap.transferQueued(kPort, kEndpoint, 320, 160, Due(320), Due(320) + late, false);
    // Another device's and a stream's start again after its own stop leave nothing of this one.
    tap.transferQueued(kPort + 1, kEndpoint, 320, 160, Due(320), Due(320) + late, false);
    tap.transferQueued(kPort + 1, kEndpoint, 1000, 160, Due(1000), Due(320) + late, true);
    tap.transferQueued(kPort, kEndpoint, 480, 160, Due(480), Due(320) + late, true);
    tap.transferQueued(kPort, kOutputEndpoint, 2880, 160, Due(2880), Due(320) + late, true);
    tap.transferQueued(kPort, kOutputEndpoint, 4000, 160, Due(4000), Due(320) + late, true);

    const std::vector<Demo::UnrequestedStretch> stretches = tap.unrequested();
    ASSERT_EQ(stretches.size(), 2u);
    EXPECT_FALSE(stretches[0].output);
    EXPECT_EQ(stretches[0].firstMicroframe, 320u);
    EXPECT_EQ(stretches[0].endMicroframe, 480u);
    EXPECT_EQ(stretches[0].latenessNs, late);
    EXPECT_TRUE(stretches[1].output);
    EXPECT_EQ(stretches[1].firstMicroframe, 2720u);
    EXPECT_EQ(stretches[1].endMicroframe, 2880u);
    EXPECT_EQ(stretches[1].latenessNs, late);

    // The bus owes no packet for a microframe no transfer asked for.
    for (uint64_t packet = 0; packet < 320; ++packet) {
        tap.packetWritten(kPort, kEndpoint, packet, Due(packet), Due(packet), true);
    }
    EXPECT_EQ(tap.owedPackets(Due(400)), 0u);
    EXPECT_EQ(tap.owedPackets(Due(490)), 11u);
}

} // namespace
