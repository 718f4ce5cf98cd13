// Updates cut by power losses at random moments of every stage, 200 times over: the bus completes
// transfers on its own threads, the scripted FPGA stage makes device requests from its thread, and
// the test thread powers the unit off and, mostly, on again. Every cycle ends with the updater idle,
// every FPGA run ends its stage once, and the unit would boot at every cut: after each "Success!" it
// runs the cycle's firmware and FPGA versions with the boot flag set. A unit left unplugged while it
// reboots ends the update in the reboot time-out's "Reboot Fail"; one left unplugged in its boot
// loader or in the FPGA stage leaves the updater idle with no device. The last update, uncut, leaves
// the unit booting the new firmware.

#include "../UpdaterHarness.h"

#include <random>

using namespace UpdaterTests;
using Face = Wrenlet::WrenletHardware::Face;

namespace {

constexpr int kCycles = 200;
constexpr const char* kNoDevice = "No Wrenlet detected. Please check cables.";

// The stages the power is cut in, in the order the update passes them.
constexpr Updater::State kCutStates[] = {Updater::kRebootingToBootLoader,
                                         Updater::kCheckingUID,
                                         Updater::kComparing,
                                         Updater::kClearingBootFlag,
                                         Updater::kErasing,
                                         Updater::kWriting,
                                         Updater::kVerifying,
                                         Updater::kSettingBootFlag,
                                         Updater::kResetting,
                                         Updater::kWritingFPGA,
                                         Updater::kRebootingAfterFPGA};
constexpr int kCutStateCount = int(std::size(kCutStates));

// While the unit reboots, nothing but its return or the time-out ends the wait.
bool RebootWait(Updater::State state)
{
    return state == Updater::kRebootingToBootLoader || state == Updater::kRebootingAfterFPGA;
}

// The boot loader or the run-mode device held and talked to: the unit's going ends the update at once.
bool HeldAndTalkedTo(Updater::State state)
{
    return (state >= Updater::kCheckingUID && state <= Updater::kVerifying) || state == Updater::kWritingFPGA;
}

class WrenletUpdaterStress : public UpdaterHarness
{
protected:
    bool Connect()
    {
        if (!RunUntil([&] { return fDelegate->IsConnected() || !fDelegate->CheckDeviceButton->isHidden(); },
                      5s)) {
            return false;
        }
        if (!fDelegate->IsConnected()) {
            fDelegate->CheckDeviceButton->performClick();
        }
        return RunUntil([&] { return fDelegate->IsConnected(); }, 5s);
    }

    void UseContainer(const std::string& firmware, const std::string& fpga)
    {
        fContainer = MakeContainer(Wrenlet::FirmwareImage::build(firmware, kImageSize), fpga, firmware);
        std::lock_guard lock(fLock);
        fScript = FPGAScript{3, fContainer->FPGAVersion(), {}};
    }

    bool Ended()
    {
        return TheUpdater().GetState() == Updater::kIdle && (Finished() || DeviceText() == kNoDevice);
    }
};

} // namespace

TEST_F(WrenletUpdaterStress, PowerLossesAtRandomMomentsOfEveryStage)
{
    std::mt19937 random(20261210);
    fUnit->powerOn();
    int succeeded = 0;
    for (int cycle = 0; cycle < kCycles; ++cycle) {
        SCOPED_TRACE("cycle " + std::to_string(cycle));
        const bool odd = cycle % 2 != 0;
        UseContainer(odd ? "2.3" : "2.2", odd ? "7.6" : "7.5");
        Launch();
        ASSERT_TRUE(Connect());
        fDelegate->UpdateButton->performClick();
        // Into the stage, then on for up to 50 ms: a few microframes into a stage that lasts a
        // few, or anywhere in one that lasts long.
        const Updater::State stage = kCutStates[cycle % kCutStateCount];
        ASSERT_TRUE(RunUntil([&] { return TheUpdater().GetState() >= stage || Finished(); }, 60s, 125us))
            << "stage " << stage;
        const int steps = int(random() % 400);
        for (int step = 0; step < steps && !Finished(); ++step) {
            Step(125us);
        }
        const bool cut = !Finished();
        const Updater::State cutIn = TheUpdater().GetState();
        // Every third round the unit stays unplugged.
        const bool comesBack = (cycle / kCutStateCount) % 3 != 2;
        if (cut) {
            fUnit->powerOff();
            if (comesBack) {
                Step(std::chrono::milliseconds(random() % 50));
                fUnit->powerOn();
            }
        }
        ASSERT_TRUE(RunUntil([&] { return Ended(); }, 120s))
            << "cut in state " << cutIn << ", now in state " << TheUpdater().GetState() << ", "
            << (comesBack ? "powered again" : "left unplugged");
        ExpectEveryRunFinishedOnce(cycle);
        if (cut && !comesBack) {
            if (RebootWait(cutIn)) {
                EXPECT_TRUE(Finished()) << "cut in state " << cutIn;
                EXPECT_EQ(Progress(), "Reboot Fail") << "cut in state " << cutIn;
            } else if (HeldAndTalkedTo(cutIn)) {
                EXPECT_EQ(DeviceText(), kNoDevice) << "cut in state " << cutIn;
            }
        }
        if (Progress() == "Success!") {
            ++succeeded;
            ExpectUnitUpdated();
        }
        Quit();
        Step(1s);
        ASSERT_FALSE(fUnit->isBricked()) << "cut in state " << cutIn;
        if (fUnit->face() == Face::Off) {
            fUnit->powerOn();
        }
    }
    EXPECT_GT(succeeded, 0);

    // Whatever the cuts left, an update to the end leaves the unit booting the new firmware.
    UseContainer("2.4", "7.7");
    Launch();
    ASSERT_TRUE(Connect());
    fDelegate->UpdateButton->performClick();
    ASSERT_TRUE(RunUntil([&] { return TheUpdater().GetState() == Updater::kIdle && Finished(); }));
    EXPECT_EQ(Progress(), "Success!");
    ExpectUnitUpdated();
}
