// An update of a run-mode unit interrupted at each of its requests, with an image that ends in a
// short block and one of whole blocks: the power lost and back 500 ms later, the unit unplugged and
// plugged back in once the updater has told the outcome, a request stalled, a reply garbled, or a
// block stored corrupted. The attempt ends with exactly one outcome and never a success the unit
// does not hold; the unit is never asked to start its image unless the whole image has just been
// read back; and a retry as a user makes it leaves the unit in run mode with the image.
//
// The unit's clock is manual, while the updater's pump and its USB thread work in real time. Time
// moves from one pending deadline to the next, and only once that real-time work has settled: the
// pump is idle, and a device new on the bus has been taken in by the controller's USB thread. So no
// time-out can overtake the work it bounds, however loaded the machine.

#include "PyxUpdaterSupport.h"

#include <UpdateController.h>

#include <CoreFoundationTesting/RunLoop.h>
#include <Darwin/Clock.h>
#include <DarwinTesting/ManualClock.h>

#include <string_view>

using namespace PyxUpdaterTests;
using namespace std::chrono_literals;

namespace {

constexpr uint8_t kPort = 7;
// A clean update of this unit, with either image: its header read (H), the reboot into recovery
// (B), the compare (U, U: the header read of the unit in recovery, then block 0, which differs),
// three downloads with their polls (D, S), the read-back (U, U, U) and the reboot to the image (R);
// then the header read of the unit that came back.
constexpr std::string_view kCleanRequests = "HBUUDSDSDSUUUR";
constexpr size_t kImageSizes[] = {3000, 2048};
// How long a lost power stays away.
constexpr uint64_t kPowerLossTime = 500'000'000;
// A post to a thread's loop is served this long after it, on the clock, at most.
constexpr uint64_t kLoopWakeUp = 1'000'000;
// The unit's time a wait may take by default: a whole update takes a few seconds of it.
constexpr std::chrono::nanoseconds kClockLimit = 60s;
// Only stops a wait that never ends.
constexpr std::chrono::seconds kRealTimeGuard{240};

enum class Cut
{
    PowerLoss,
    Unplug,
    Stall,
    Garble,
    Corrupt,
};

struct Interruption
{
    Cut cut;
    size_t imageSize;
    // The request's number in the unit's log; for Corrupt, the block stored corrupted.
    size_t at;
};

void PrintTo(const Interruption& c, std::ostream* out)
{
    static const char* const kNames[] = {"PowerLoss", "Unplug", "Stall", "Garble", "Corrupt"};
    *out << kNames[size_t(c.cut)] << c.imageSize << (c.cut == Cut::Corrupt ? "Block" : "At") << c.at;
}

// Whether the clean update's reply to request `at` carries bytes: not the empty last block that the
// read-back of an image of whole blocks ends with.
bool replyCarriesBytes(size_t imageSize, size_t at)
{
    const char request = kCleanRequests[at];
    if (request != 'H' && request != 'U' && request != 'S')
        return false;
    return at != kCleanRequests.rfind('U') || imageSize % Pyx::kBlockSize != 0;
}

std::vector<Interruption> interruptions()
{
    std::vector<Interruption> all;
    for (const size_t size : kImageSizes) {
        for (size_t at = 0; at < kCleanRequests.size(); ++at) {
            const char request = kCleanRequests[at];
            if (replyCarriesBytes(size, at))
                all.push_back({Cut::Garble, size, at});
            all.push_back({Cut::PowerLoss, size, at});
            // The header read at arrival comes before the update, which has no outcome to wait for.
            if (request != 'H')
                all.push_back({Cut::Unplug, size, at});
            // A stalled reboot to the image leaves the unit in recovery: a refusal, not an interruption.
            if (request != 'R')
                all.push_back({Cut::Stall, size, at});
        }
        for (size_t block = 0; block * Pyx::kBlockSize < size; ++block)
            all.push_back({Cut::Corrupt, size, block});
    }
    return all;
}

// The log's requests by their letters above; T the test status, O any other.
std::string kinds(const std::vector<Pyx::RequestRecord>& log)
{
    std::string letters;
    for (const auto& record : log)
        letters += "UDSRTBHO"[size_t(record.kind)];
    return letters;
}

// Whether every reboot to the image came right after a read-back of the whole image: uploads of
// blocks 0, 1, ... in a row, each answered, all but the last a whole block, together its length.
bool everyRebootAfterAWholeReadBack(const std::vector<Pyx::RequestRecord>& log, size_t imageSize)
{
    size_t readBack = 0;
    uint16_t nextBlock = 0;
    bool reachedEnd = false;
    for (const auto& record : log) {
        const bool answered = record.outcome == SimUSB::ControlAnswer::Kind::Data;
        if (record.kind == Pyx::RequestKind::Upload && answered && record.setup.wValue == 0) {
            readBack = 0;
            nextBlock = 0;
            reachedEnd = false;
        }
        if (record.kind == Pyx::RequestKind::Upload && answered && record.setup.wValue == nextBlock &&
            !reachedEnd) {
            readBack += record.bytes;
            ++nextBlock;
            reachedEnd = record.bytes < Pyx::kBlockSize;
            continue;
        }
        if (record.kind == Pyx::RequestKind::RebootToApplication && !(reachedEnd && readBack == imageSize))
            return false;
        readBack = 0;
        nextBlock = 0;
        reachedEnd = false;
    }
    return true;
}

class Outcomes : public UpdateControllerListener
{
public:
    void updateStarted() override {}
    void updateProgress() override {}
    void updateFailed(UpdateFailure) override { ++fFailed; }
    void updateSucceeded() override { ++fSucceeded; }
    void updateSourceChanged() override {}
    void updateDeviceCameBackOnline() override
    {
        ++fOnline;
        ++fArrivals;
    }
    void updateDeviceArrived() override { ++fArrivals; }

    int count() const { return fFailed + fSucceeded; }

    int fFailed = 0;
    int fSucceeded = 0;
    int fOnline = 0;
    int fArrivals = 0;
};

class ReliabilityTest : public testing::Test
{
protected:
    void SetUp() override
    {
        DriverKitPlatform::startUSB();
        fUnit->installImage(runImage(2500, 0));
        fArrivalWatch.watch(kPort);
        fUnit->powerOn();
        fController = std::make_unique<UpdateController>(fCache.get());
        fController->addListener(&fOutcomes);
    }
    void TearDown() override
    {
        fController->removeListener(&fOutcomes);
        fController.reset();
        fUnit->powerOff();
        SimUSB::Bus::shared().reset();
        SimUSB::Bus::shared().settle();
    }

    // Advances the unit's clock until `condition` holds, from one pending deadline to the next and
    // each time only once the real-time work has settled; false once `limit` of the unit's time has
    // gone by without it, or the real-time guard has run out.
    template <typename Condition>
    bool advanceUntil(Condition condition, std::chrono::nanoseconds limit = kClockLimit)
    {
        const uint64_t end = DarwinClock::addSaturating(DarwinClock::hostNow(), uint64_t(limit.count()));
        bool held = false;
        const bool ended = DarwinTesting::eventually(
            [&] {
                SimUSB::Bus::shared().settle();
                CoreFoundationTesting::runUntilIdle();
                held = condition();
                const uint64_t now = DarwinClock::hostNow();
                if (held || now >= end)
                    return true;
                if (const auto next = nextStep())
                    CoreFoundationTesting::advanceAndRun(
                        fClock, std::chrono::nanoseconds(std::clamp(*next, now, end) - now));
                return false;
            },
            kRealTimeGuard);
        return ended && held;
    }

    // The deadline the clock may move to: none while work that runs in real time has yet to do what
    // the time so far asks of it. The engine's pump runs an update by itself: the unit answers its
    // requests at once or cuts them off by leaving, which needs no time to pass. While the engine
    // acquires its image, the source and the engine hand it on through their pumps, in real time,
    // and through this thread's loop, which serves each post a wake-up later on the clock.
    std::optional<uint64_t> nextStep()
    {
        // The engine's state before the deadlines: what it did before it reported itself done (the
        // reboot it asked of the unit) is then among them.
        USBUpdater::EBusyState busy = USBUpdater::NotBusy;
        unsigned long done = 0;
        unsigned long total = 0;
        fController->getUpdateProgress(busy, done, total);
        const uint64_t loopTimer = CoreFoundationTesting::nextTimerDeadline();
        const uint64_t soonest = std::min(fClock.nextDeadline(), loopTimer);
        std::optional<uint64_t> next;
        if (busy == USBUpdater::BusyAcquiring) {
            if (loopTimer <= DarwinClock::hostNow() + kLoopWakeUp)
                next = loopTimer;
        } else if (busy == USBUpdater::NotBusy) {
            next = soonest;
        }
        if (!next || !fArrivalWatch.mayMoveTo(*next))
            return std::nullopt;
        return next;
    }

    bool deviceReady()
    {
        return fController->getDevice() && fController->getDevice()->isValid() && !fController->isRebooting();
    }
    // Ready after it has arrived again, for a unit that was cut off the bus.
    bool arrivedAndReady(int arrivalsBefore) { return fOutcomes.fArrivals > arrivalsBefore && deviceReady(); }

    DarwinTesting::ManualClock fClock;
    std::shared_ptr<Pyx::PyxUnit> fUnit = Pyx::PyxUnit::create(SimUSB::Bus::shared(), kPort,
                                                               {.vendorID = KorvanDeviceIdentities::kVendorID,
                                                                .rebootDelay = 50'000'000,
                                                                .reEnumerationDelay = 500'000'000});
    Outcomes fOutcomes;
    std::unique_ptr<DownloadCache> fCache = cacheWithoutServer();
    std::unique_ptr<UpdateController> fController;
    ArrivalWatch fArrivalWatch;
};

class CleanUpdate : public ReliabilityTest, public testing::WithParamInterface<size_t>
{};

class Reliability : public ReliabilityTest, public testing::WithParamInterface<Interruption>
{
protected:
    void arm(const Interruption& c)
    {
        switch (c.cut) {
        case Cut::PowerLoss:
            fUnit->powerLossAtRequest(c.at, kPowerLossTime);
            break;
        case Cut::Unplug:
            // Away until the test plugs it back in.
            fUnit->powerLossAtRequest(c.at, DarwinClock::kNever);
            break;
        case Cut::Stall:
            fUnit->stallRequest(c.at);
            break;
        case Cut::Garble:
            fUnit->garbleReply(c.at);
            break;
        case Cut::Corrupt:
            fUnit->corruptStoredBlock(uint16_t(c.at), 10);
            break;
        }
    }
};

} // namespace

TEST_P(CleanUpdate, MakesTheRequestsCounted)
{
    const auto image = runImage(GetParam(), 1);
    ASSERT_TRUE(advanceUntil([&] { return deviceReady(); }));
    fController->setUpdateSource(sourceOf(image));
    fController->beginUpdate();
    ASSERT_TRUE(advanceUntil([&] { return fOutcomes.fSucceeded == 1 && fOutcomes.fOnline == 1; }));
    const auto log = fUnit->requestLog();
    EXPECT_EQ(kinds(log), std::string(kCleanRequests) + "H");
    const std::string last = std::to_string(GetParam() % Pyx::kBlockSize);
    EXPECT_EQ(shortLog(log), "B U1024 U1024 D1024 S D1024 S D" + last + " S U1024 U1024 U" + last + " R");
    EXPECT_TRUE(everyRebootAfterAWholeReadBack(log, image.size()));
    EXPECT_EQ(fOutcomes.count(), 1);
}

INSTANTIATE_TEST_SUITE_P(Sizes, CleanUpdate, testing::ValuesIn(kImageSizes));

TEST_P(Reliability, InterruptedUpdateEndsOnceAndARetryWritesTheImage)
{
    const Interruption& c = GetParam();
    const auto image = runImage(c.imageSize, 1);
    arm(c);
    ASSERT_TRUE(advanceUntil([&] { return deviceReady(); }));
    fController->setUpdateSource(sourceOf(image));
    int arrivals = fOutcomes.fArrivals;
    fController->beginUpdate();
    // The attempt ends within the reboot time-out.
    ASSERT_TRUE(advanceUntil([&] { return fOutcomes.count() > 0; }, 12s));
    if (fOutcomes.fSucceeded > 0) {
        EXPECT_EQ(fUnit->storedImage(), image);
    }
    if (c.cut == Cut::Unplug) {
        ASSERT_TRUE(advanceUntil([&] { return !SimUSB::Bus::shared().device(kPort); }));
        arrivals = fOutcomes.fArrivals;
        fUnit->powerOff();
        fUnit->powerOn();
    }
    const bool cutOff = c.cut == Cut::PowerLoss || c.cut == Cut::Unplug;
    ASSERT_TRUE(advanceUntil([&] { return cutOff ? arrivedAndReady(arrivals) : deviceReady(); }));
    EXPECT_EQ(fOutcomes.count(), 1);

    // The retry, as the user clicks again.
    const int succeeded = fOutcomes.fSucceeded;
    const int online = fOutcomes.fOnline;
    fController->beginUpdate();
    ASSERT_TRUE(advanceUntil([&] { return fOutcomes.fSucceeded > succeeded && fOutcomes.fOnline > online; }));
    EXPECT_EQ(fOutcomes.count(), 2);
    EXPECT_EQ(fUnit->storedImage(), image);
    EXPECT_EQ(fUnit->mode(), Pyx::Mode::Run);
    EXPECT_EQ(fUnit->overlappingRequests(), 0u);
    const auto log = fUnit->requestLog();
    EXPECT_TRUE(everyRebootAfterAWholeReadBack(log, image.size())) << kinds(log) << "\n" << shortLog(log);
}

INSTANTIATE_TEST_SUITE_P(Interruptions, Reliability, testing::ValuesIn(interruptions()),
                         [](const auto& info) { return testing::PrintToString(info.param); });

// An update cut as it is about to send the empty block that ends the download of an image of whole
// blocks leaves the unit holding the whole image, its download unfinished: the retry finds the
// image in place, yet must write it again, since a reboot brings the unit back in recovery.
TEST_F(ReliabilityTest, RetryAfterACutBeforeTheEmptyLastBlockWritesTheImageAgain)
{
    const auto image = runImage(2048, 1);
    fUnit->powerLossAtRequest(kCleanRequests.rfind('D'), kPowerLossTime);
    ASSERT_TRUE(advanceUntil([&] { return deviceReady(); }));
    fController->setUpdateSource(sourceOf(image));
    const int arrivals = fOutcomes.fArrivals;
    fController->beginUpdate();
    ASSERT_TRUE(advanceUntil([&] { return fOutcomes.count() > 0 && arrivedAndReady(arrivals); }));
    EXPECT_EQ(fOutcomes.fFailed, 1);
    ASSERT_EQ(fUnit->storedImage(), image);
    ASSERT_FALSE(fUnit->downloadComplete());
    ASSERT_EQ(fUnit->mode(), Pyx::Mode::Recovery);

    const size_t retryStart = fUnit->requestLog().size();
    fController->beginUpdate();
    ASSERT_TRUE(advanceUntil([&] { return fOutcomes.count() > 1 && !fController->isRebooting(); }));
    EXPECT_EQ(fOutcomes.fSucceeded, 1);
    EXPECT_EQ(fOutcomes.fOnline, 1);
    EXPECT_EQ(fUnit->mode(), Pyx::Mode::Run);
    EXPECT_TRUE(fUnit->downloadComplete());
    const auto log = fUnit->requestLog();
    EXPECT_EQ(shortLog({log.begin() + ptrdiff_t(retryStart), log.end()}),
              "U1024 U1024 U0 D1024 S D1024 S D0 S U1024 U1024 U0 R");
}
