// The whole update with the real FPGA stage: the Jam STAPL player programming the simulated unit's
// FPGA through the run-mode face, on the manual clock.
#include "FpgaRunHarness.h"

#include "DownloadFirmwareFile.h"
#include "FirmwareSite.h"

#include <AppKitTesting/Panels.h>
#include <FoundationTesting/URLLoading.h>
#include <SimNetwork/FirmwareServer.h>

#include <algorithm>
#include <optional>

using namespace UpdaterTests;

namespace {

// One case of the FPGA programming run. The test below runs each row against a freshly built
// container and a reset unit, then checks five things: the progress text, the FPGA's version, the
// printed exit line, the program-enable toggles and, on failure, the absence of a reboot request.
struct OutcomeRow
{
    // Used only as the tag on each failed expectation, so a failure names its row.
    const char* name;
    // The unit's variant, and the change to the programs of the container.
    char unit;
    // Takes the unit's variant and one program's spec to alter, and goes to Programs when the
    // container is built; rows with {} pass an empty std::function.
    std::function<void(char, FpgaProgramSpec&)> change;
    // Anything other than "Success!" also makes the row check that no reboot request reached the
    // run-mode device.
    const char* progress;
    // What the FPGA holds afterwards: the old version, the new one, or nothing (erased).
    const char* fpgaVersion;
    // True expects this row to add exactly {true, false} to the program-enable log, an enable and
    // then a disable; false expects it to add nothing.
    bool touchesJtag;
    // The run's exit code; -1 when it ends without one.
    int exitCode;
};

// The rows share one fixture, so each row records the logs' sizes before it starts and compares
// only what it added; it ends with Quit and a power-off so the next row starts from a fresh
// connect.
TEST_F(WrenletFpgaRun, EveryOutcomeOfTheProgrammingRun)
{
    // Adapts a change that ignores the variant to the two-argument form a row holds; all([](spec){
    // spec.exitCode = 11; }) sets 11 on every program, whatever its variant.
    const auto all = [](auto change) { return [change](char, FpgaProgramSpec& spec) { change(spec); }; };
    // The unit's FPGA starts each row at "7.4", so "7.4" here means the FPGA was left untouched,
    // and "" means it was erased. The variant-B row relabels the variant-B program as 'A' and
    // leaves the other programs alone, so only the unit's own program is the wrong one.
    const OutcomeRow rows[] = {
        {"EXIT 0", 'A', {}, "Success!", kFPGAVersion, true, 0},
        {"EXIT 10", 'A', all([](FpgaProgramSpec& spec) { spec.corruptBitstream = true; }),
         "FPGA Write Failed", "", true, 10},
        {"EXIT 11", 'A', all([](FpgaProgramSpec& spec) { spec.exitCode = 11; }), "FPGA Write Failed",
         kFPGAVersion, true, 11},
        {"a stack overflow after JTAG began", 'A',
         all([](FpgaProgramSpec& spec) { spec.overflowStackAfterEnable = true; }), "FPGA Write Failed", "7.4",
         true, -1},
        {"a file that fails before JTAG", 'A', all([](FpgaProgramSpec& spec) { spec.action = "ERASE_ONLY"; }),
         "FPGA Write Failed", "7.4", false, -1},
        {"a serial with no variant", 'D', {}, "FPGA Write Failed", "7.4", false, -1},
        {"the variant-A program on a variant-B unit", 'B',
         [](char variant, FpgaProgramSpec& spec) { spec.variant = variant == 'B' ? 'A' : variant; },
         "FPGA Write Failed", "7.4", true, 6},
        {"the last clocks left to the flush", 'A',
         all([](FpgaProgramSpec& spec) { spec.endWithIdleClocks = true; }), "Success!", kFPGAVersion, true,
         0},
    };
    for (const OutcomeRow& row : rows) {
        // Rebuilt for every row, so one row's change never carries into the next.
        fContainer = FirmwareContainer::FromParts("2.2", kFPGAVersion, Programs(row.change));
        // A 'D' unit is a variant-A one whose firmware reports a serial with 'D' for its variant.
        fUnit->setSignature(Wrenlet::makeSignature(row.unit == 'D' ? 'A' : row.unit, 0, {0x0A, 0x1B, 0x2C}));
        // A fresh options object for each row, so the 'D' serial set for one row does not stay on
        // the unit for the rows after it.
        Wrenlet::WrenletHardware::RunModeOptions runMode;
        if (row.unit == 'D') {
            runMode.serial = "WRND0A1B2C";
        }
        fUnit->setRunModeOptions(runMode);
        fUnit->setFpgaVersion("7.4");
        // The logs grow across rows, and these counts mark where this row's entries begin.
        const size_t enablesBefore = ProgramEnables().size();
        const size_t requestsBefore = JtagRequests().size();
        const size_t printedBefore = Printed().size();
        Connect();
        fDelegate->UpdateButton->performClick();
        // An ASSERT, so a row that never ends stops the whole test rather than running the later
        // rows on a unit still in use.
        ASSERT_TRUE(RunToEnd()) << row.name;
        EXPECT_EQ(Progress(), row.progress) << row.name;
        EXPECT_EQ(fUnit->fpgaVersion(), row.fpgaVersion) << row.name;
        const auto printed = Printed();
        // Searches only the lines printed during this row, and takes the first exit line among
        // them.
        const auto exitLine =
            std::find_if(printed.begin() + long(printedBefore), printed.end(),
                         [](const std::string& line) { return line.starts_with("Exit code = "); });
        if (row.exitCode < 0) {
            EXPECT_EQ(exitLine, printed.end()) << row.name;
        } else {
            ASSERT_NE(exitLine, printed.end()) << row.name;
            // The "... " after the number keeps the codes apart: for a code of 1, "Exit code =
            // 1... " does not match a printed "Exit code = 11... ".
            EXPECT_TRUE(exitLine->starts_with("Exit code = " + std::to_string(row.exitCode) + "... "))
                << row.name;
        }
        const std::vector<bool> expected =
            row.touchesJtag ? std::vector<bool>{true, false} : std::vector<bool>{};
        const std::vector<bool> enables = ProgramEnables();
        EXPECT_EQ(std::vector<bool>(enables.begin() + long(enablesBefore), enables.end()), expected)
            << row.name;
        // A serial with no variant must stop the stage before any JTAG request is sent.
        if (row.unit == 'D') {
            EXPECT_EQ(JtagRequests().size(), requestsBefore) << row.name;
        }
        if (std::string(row.progress) != "Success!") {
            // A failed stage asks for no reboot: the run-mode face that served it is still there.
            ASSERT_NE(fUnit->runModeDevice(), nullptr) << row.name;
            const auto log = fUnit->runModeDevice()->controlLog();
            EXPECT_EQ(std::count_if(log.begin(), log.end(),
                                    [](const auto& record) {
                                        // 0x40 is a USB vendor request, host to device, aimed at
                                        // the device; every such request carrying bRequest 4 is
                                        // counted, and none may appear.
                                        return record.setup.bmRequestType == 0x40 &&
                                               record.setup.bRequest == 4;
                                    }),
                      0)
                << row.name;
        }
        // Quit and a power-off end the row, so the next row's Connect starts from a fresh launch
        // and a fresh enumeration.
        Quit();
        fUnit->powerOff();
    }
}

// The harness's container as a signed file, one byte flipped when asked, chosen with Choose File.
class WrenletChosenFile : public WrenletFpgaRun
{
protected:
    void SetUp() override
    {
        WrenletFpgaRun::SetUp();
        // Runs after the base SetUp so that panelsRun counts only this test's panels, which the
        // tests below expect to be exactly one.
        AppKitTesting::resetPanels();
    }

    // Writes the file; the launch hands the updater the harness's container when asked.
    void Prepare(std::optional<size_t> flipped = std::nullopt, bool withContainer = false)
    {
        const ContainerSpec spec = ContainerFileSpec();
        Bytes container = signedContainer(spec);
        if (flipped) {
            // XOR with 0x01 flips the lowest bit of that one byte after signing; Choose(400)
            // changes byte 400, so the signature no longer matches the contents.
            container[*flipped] ^= 0x01;
        }
        fFolder.write("wrenlet.image", xzCompress(container));
        // Built from the untampered sections; this is what Connect hands the updater when
        // withContainer is true.
        fContainer = FirmwareContainer::FromParts("2.2", kFPGAVersion, spec.sections);
        Connect(withContainer);
    }

    void Choose(std::optional<size_t> flipped = std::nullopt)
    {
        Prepare(flipped);
        // The answer is queued before the click, because the panel takes the queued answer when it
        // runs.
        AppKitTesting::answerOK(fFolder.path("wrenlet.image"));
        fDelegate->ChooseFileButton->performClick();
    }

    // A snapshot of what the window shows; the defaulted == lets a test compare before and after
    // in a single expectation.
    struct Window
    {
        std::string file, fileVersion;
        bool update, clearFile, localFile;
        bool operator==(const Window&) const = default;
    };
    Window Shown()
    {
        return {Text(fDelegate->FileLabel), Text(fDelegate->FileVersionLabel),
                fDelegate->UpdateButton->isEnabled(), fDelegate->ClearFileButton->isEnabled(),
                fDelegate->IsLocalFile()};
    }

    // The unit's control requests from `first` on hold, of the updater's vendor requests, only the
    // version reads.
    void ExpectOnlyVersionReadsFrom(size_t first, size_t row = 0)
    {
        ASSERT_NE(fUnit->runModeDevice(), nullptr);
        const auto log = fUnit->runModeDevice()->controlLog();
        for (size_t i = first; i < log.size(); ++i) {
            const auto& setup = log[i].setup;
            // A type() of 2 is the USB vendor request type. Among the requests with wIndex 7, each
            // must be device-to-host (0xC0) with bRequest 5 or 6; row only labels the failure
            // messages.
            if (setup.type() == 2 && setup.wIndex == 7) {
                EXPECT_EQ(setup.bmRequestType, 0xC0) << row;
                EXPECT_TRUE(setup.bRequest == 5 || setup.bRequest == 6) << row << ": " << int(setup.bRequest);
            }
        }
    }

    // The files are written here, and the panel answers name paths inside it.
    ScratchFolder fFolder;
};

TEST_F(WrenletChosenFile, ChooseFileAsksWithASheetForImagesAndLoadsTheAnswer)
{
    // Connects with the container handed over, so Update starts enabled, and the test can watch
    // choosing a file disable it.
    Prepare(std::nullopt, true);
    ASSERT_TRUE(fDelegate->UpdateButton->isEnabled());
    AppKitTesting::answerOK(fFolder.path("wrenlet.image"));
    fDelegate->ChooseFileButton->performClick();
    // A sheet: the answer comes on a later turn of the main loop, and the file loads 1 ms after it.
    EXPECT_EQ(Text(fDelegate->FileLabel), "wrenlet.image");
    // The main loop now delivers the sheet's answer. The 1 ms load is still pending, so the window
    // shows "Loading..." with Update disabled and Clear File enabled.
    CoreFoundationTesting::runUntilIdle();
    EXPECT_EQ(Text(fDelegate->FileLabel), "Loading...");
    EXPECT_TRUE(fDelegate->IsLocalFile());
    EXPECT_FALSE(fDelegate->UpdateButton->isEnabled());
    EXPECT_TRUE(fDelegate->ClearFileButton->isEnabled());
    const auto panels = AppKitTesting::panelsRun();
    ASSERT_EQ(panels.size(), 1u);
    EXPECT_EQ(panels[0].fKind, "NSOpenPanel");
    EXPECT_EQ(panels[0].fAllowedFileTypes, std::vector<std::string>{"image"});
    ASSERT_TRUE(RunUntil([&] { return Text(fDelegate->FileLabel) == "wrenlet.image"; }, 5s));
    EXPECT_TRUE(fDelegate->UpdateButton->isEnabled());
}

TEST_F(WrenletChosenFile, ChooseFileCancelledChangesNothing)
{
    Prepare(std::nullopt, true);
    const Window before = Shown();
    AppKitTesting::answerCancel();
    fDelegate->ChooseFileButton->performClick();
    // 10 ms is well past the 1 ms load delay, so a load that had started would already show in the
    // window.
    Step(10ms);
    EXPECT_EQ(AppKitTesting::panelsRun().size(), 1u);
    EXPECT_EQ(Shown(), before);
    EXPECT_EQ(Text(fDelegate->FileLabel), "wrenlet.image");
}

TEST_F(WrenletChosenFile, ClearFileGoesBackToTheServersFirmware)
{
    SimNetwork::FirmwareServer server;
    // The firmware route answers 404, so the server never supplies a file and Update stays
    // disabled once the chosen one is cleared.
    server.setRoute("/api/device/wrenlet-k/firmware", {{.status = 404}});
    // Sends the updater's download host on port 80 to the local server.
    FoundationTesting::mapHost(DownloadFirmwareFile::kServerHost, 80, server.port());
    Choose();
    ASSERT_TRUE(RunUntil([&] { return Text(fDelegate->FileLabel) == "wrenlet.image"; }, 5s));
    // The first request is made by the launch, before the chosen file replaces it; the second,
    // awaited below, must follow the Clear File click.
    ASSERT_TRUE(server.waitForRequests(1, 20000));
    EXPECT_TRUE(fDelegate->UpdateButton->isEnabled());
    EXPECT_TRUE(fDelegate->ClearFileButton->isEnabled());
    EXPECT_TRUE(fDelegate->IsLocalFile());
    fDelegate->ClearFileButton->performClick();
    EXPECT_FALSE(fDelegate->IsLocalFile());
    EXPECT_EQ(Text(fDelegate->FileLabel), DownloadFirmwareFile::kServerHost);
    EXPECT_FALSE(fDelegate->UpdateButton->isEnabled());
    EXPECT_FALSE(fDelegate->ClearFileButton->isEnabled());
    ASSERT_TRUE(server.waitForRequests(2, 20000));
    const auto log = server.log();
    EXPECT_EQ(log.back().path, "/api/device/wrenlet-k/firmware");
    EXPECT_EQ(log.back().host, DownloadFirmwareFile::kServerHost);
}

// Where the update's container comes from.
enum class Source
{
    HandedOver,
    Download,
    ChosenFile,
};

// The parameters are the unit's variant and the container's source; the instantiation below runs
// all 3 × 3 = 9 combinations.
class WrenletUpdate : public WrenletChosenFile, public testing::WithParamInterface<std::tuple<char, Source>>
{};

TEST_P(WrenletUpdate, UpdatesFlashAndFPGA)
{
    const auto [variant, source] = GetParam();
    fUnit->setSignature(Wrenlet::makeSignature(variant, 0, {0x0A, 0x1B, 0x2C}));
    // Set only in the Download case, and it stays alive until the end of the test.
    std::unique_ptr<FirmwareSite> site;
    switch (source) {
    case Source::HandedOver:
        Connect();
        break;
    case Source::Download:
        site = std::make_unique<FirmwareSite>(xzCompress(signedContainer(ContainerFileSpec())));
        // No container is handed over, so the updater has to download one from the site.
        Connect(false);
        ASSERT_TRUE(
            RunUntilStageEnds([&] { return Text(fDelegate->FileLabel) == FirmwareSite::kImageName; }));
        break;
    case Source::ChosenFile:
        Choose();
        ASSERT_TRUE(RunUntil([&] { return Text(fDelegate->FileLabel) == "wrenlet.image"; }, 5s));
        break;
    }
    // For variant 'B' the label is "Device Connected: Wrenlet (WRNB0A1B2C)", built from the
    // signature's bytes 0x0A, 0x1B and 0x2C.
    const std::string deviceLabel = std::string("Device Connected: Wrenlet (WRN") + variant + "0A1B2C)";
    EXPECT_EQ(DeviceText(), deviceLabel);
    if (source != Source::HandedOver) {
        EXPECT_EQ(Text(fDelegate->FileVersionLabel), "2.2:7.5");
    }
    fDelegate->UpdateButton->performClick();
    ASSERT_TRUE(RunToEnd());
    EXPECT_EQ(Progress(), "Success!");
    const auto printed = Printed();
    // The reboot must be printed after the FPGA write; it is searched for from the "Writing
    // FPGA..." line onwards.
    const auto writing = std::find(printed.begin(), printed.end(), "Writing FPGA...");
    ASSERT_NE(writing, printed.end());
    EXPECT_NE(std::find(writing, printed.end(), "Rebooting..."), printed.end());
    EXPECT_NE(std::find(printed.begin(), printed.end(), "Exit code = 0... Success\r"), printed.end());
    ExpectUnitUpdated();
    EXPECT_EQ(DeviceText(), deviceLabel);
    EXPECT_EQ(Text(fDelegate->DeviceVersionLabel), "2.2:7.5");
    EXPECT_EQ(ProgramEnables(), (std::vector<bool>{true, false}));
    const auto requests = JtagRequests();
    // Every JTAG request must complete without a stall, and each host-to-device one (0x40) must
    // carry a value of at most 128.
    for (const JtagTarget::Request& request : requests) {
        EXPECT_FALSE(request.stalled);
        if (request.requestType == 0x40) {
            EXPECT_LE(request.value, 128);
        }
    }
    // Reads only for the captured scans: the IDCODE and the status, 32 bits each.
    EXPECT_EQ(std::count_if(requests.begin(), requests.end(),
                            [](const JtagTarget::Request& request) {
                                // Two scans of 32 bits each give 2 × 32 = 64 clock reads, one for
                                // each captured bit.
                                return request.requestType == 0xC0 &&
                                       request.request == JtagTarget::kRequestClocks;
                            }),
              64);
}

INSTANTIATE_TEST_SUITE_P(VariantsAndSources, WrenletUpdate,
                         testing::Combine(testing::Values('A', 'B', 'C'),
                                          testing::Values(Source::HandedOver, Source::Download,
                                                          Source::ChosenFile)));

TEST_F(WrenletChosenFile, ATamperedOneNeverReachesTheUnit)
{
    // The file is refused, so Update is then called on the updater directly, getting past the
    // disabled button, and still nothing may start.
    Choose(400);
    ASSERT_TRUE(
        RunUntil([&] { return Text(fDelegate->FileLabel) == "File Signature Verification Failed"; }, 5s));
    EXPECT_FALSE(fDelegate->UpdateButton->isEnabled());
    TheUpdater().Update();
    Step(2s);
    EXPECT_EQ(TheUpdater().GetState(), Updater::kIdle);
    EXPECT_TRUE(BootLoaderCommands().empty());
    EXPECT_TRUE(JtagRequests().empty());
}

TEST_F(WrenletChosenFile, ATamperedDownloadNeverReachesTheUnit)
{
    Bytes container = signedContainer(ContainerFileSpec());
    // 0x5A has four bits set, so four bits of byte 300 change before the file is compressed and
    // served.
    container[300] ^= 0x5A;
    const FirmwareSite site(xzCompress(container));

    Connect(false);
    ASSERT_TRUE(RunUntilStageEnds(
        [&] { return Text(fDelegate->FileLabel) == "File Signature Verification Failed"; }));
    EXPECT_FALSE(fDelegate->UpdateButton->isEnabled());
    fDelegate->UpdateButton->performClick();
    TheUpdater().Update();
    Step(2s);
    EXPECT_EQ(TheUpdater().GetState(), Updater::kIdle);
    EXPECT_TRUE(BootLoaderCommands().empty());
    EXPECT_TRUE(JtagRequests().empty());
    // Checked from the start of the control log: from launch onward, the unit sees nothing but
    // version reads.
    ExpectOnlyVersionReadsFrom(0);
}

// Every byte of the header and 64 of the body, each flipped in its own file: each is refused, Update
// clicked or called starts nothing, and the unit sees nothing but version reads.
TEST_F(WrenletChosenFile, EveryTamperedByteIsRefusedAndNeverReachesTheUnit)
{
    // An untampered file is loaded first, so Update is enabled and each tampered choice has to
    // take the window back to a refused state.
    Choose();
    ASSERT_TRUE(RunUntil([&] { return Text(fDelegate->FileLabel) == "wrenlet.image"; }, 5s));
    ASSERT_TRUE(fDelegate->UpdateButton->isEnabled());
    const ContainerSpec spec = ContainerFileSpec();
    const Bytes good = signedContainer(spec);
    // A flipped byte can fail either the parsing or the signature, so either label counts as
    // refused.
    const auto refused = [&] {
        const std::string label = Text(fDelegate->FileLabel);
        return label == "File Signature Verification Failed" || label == "Invalid File";
    };
    for (const size_t position : tamperPositions(spec.sections)) {
        Bytes tampered = good;
        tampered[position] ^= 0x01;
        fFolder.write("tampered.image", xzCompress(tampered));
        ASSERT_NE(fUnit->runModeDevice(), nullptr);
        // Only the control requests made after this count belong to this position.
        const size_t requestsBefore = fUnit->runModeDevice()->controlLog().size();
        AppKitTesting::answerOK(fFolder.path("tampered.image"));
        fDelegate->ChooseFileButton->performClick();
        CoreFoundationTesting::runUntilIdle();
        // "Loading..." shows the choice was taken, so the refusal that follows comes from this
        // file and is not left over from the previous one.
        ASSERT_EQ(Text(fDelegate->FileLabel), "Loading...") << position;
        ASSERT_TRUE(RunUntil(refused, 5s)) << position << ": " << Text(fDelegate->FileLabel);
        EXPECT_FALSE(fDelegate->UpdateButton->isEnabled()) << position;
        fDelegate->UpdateButton->performClick();
        TheUpdater().Update();
        Step(1s);
        EXPECT_EQ(TheUpdater().GetState(), Updater::kIdle) << position;
        // An empty progress text shows that no stage began.
        EXPECT_EQ(Progress(), "") << position;
        ExpectOnlyVersionReadsFrom(requestsBefore, position);
    }
    EXPECT_TRUE(BootLoaderCommands().empty());
    EXPECT_TRUE(JtagRequests().empty());
}

} // namespace
