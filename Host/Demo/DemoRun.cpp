#include "DemoRun.h"

#include "DropAttribution.h"
#include "Judge.h"
#include "LogScan.h"
#include "LossAccounting.h"
#include "Plot.h"
#include "Recorder.h"
#include "SegmentRecorders.h"
#include "SimulatedSystem.h"
#include "TestSignal.h"

#include <AudioServerHost.h>
#include <PlugInBundle.h>

#include <Darwin/Trace.h>
#include <DarwinTesting/LogCapture.h>
#include <IOKit/IOKitLib.h>
#include <KorvanInterface/Descriptors.h>
#include <mach/mach_time.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <thread>
#include <unistd.h>

namespace Demo {

namespace {

using KorvanInterface::Model;

constexpr uint8_t kPort = 1;
constexpr UInt32 kClientID = 1;
constexpr double kRateChangeSeconds = 10;
constexpr auto kStopWait = std::chrono::milliseconds(5000);
constexpr auto kIdlePoll = std::chrono::milliseconds(5);
// Drops start after the stream settled and end before the last cycles.
constexpr uint64_t kDropMarginMicroframes = 4000;
constexpr uint32_t kPlugInExtraInputs = 4;
// The most lost packets back to back the plug-in's chase passes over at once; a longer run holds it.
constexpr uint64_t kPlugInDropSearchPackets = 9;
constexpr uint32_t kResidentCheckSeconds = 10;
constexpr const char* kCalculationError = "!! Calculation error";
constexpr const char* kInputOverrun = "USB IN ERR e00002e8";

std::string Lowercase(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

bool HasLoopbackChannels(Model model)
{
    return model == Model::Brio || model == Model::Tenor || model == Model::Basso;
}

KorvanInterface::ChannelCounts DeviceChannels(Model model, uint32_t rate)
{
    KorvanInterface::Family family = KorvanInterface::Family::Single;
    KorvanInterface::familyOfRate(rate, &family);
    return KorvanInterface::modelInfo(model).channels[size_t(family)];
}

// Which driver serves the control interface: driver-extension services carry the user class
// their personality named.
std::string ServingDriver()
{
    io_iterator_t services = 0;
    if (IOServiceGetMatchingServices(kIOMainPortDefault,
                                     IOServiceMatching("com_vork_driver_tide_control_interface"),
                                     &services) != kIOReturnSuccess) {
        return "no driver";
    }
    const io_service_t service = IOIteratorNext(services);
    IOObjectRelease(services);
    if (service == 0) {
        return "no driver";
    }
    CFTypeRef userClass = IORegistryEntryCreateCFProperty(service, CFSTR("IOUserClass"), nullptr, 0);
    IOObjectRelease(service);
    if (userClass != nullptr) {
        CFRelease(userClass);
        return "driver extension";
    }
    return "kernel extension";
}

std::string ModelProduct(Model model)
{
    return KorvanInterface::modelInfo(model).product;
}

std::string NoDriverExplanation(const DemoOptions& options)
{
    const std::string product = ModelProduct(options.model);
    if (options.driver == DriverChoice::Kext && options.model != Model::Wrenlet) {
        return "No driver claimed the simulated " + product +
               ": the kernel extension drives only the Wrenlet (USB product 12). Use --driver auto or dext, "
               "or "
               "--model wrenlet.";
    }
    return "No driver claimed the simulated " + product + ".";
}

void ReadDeviceSide(const KorvanInterface::KorvanDevice& device, RunResult& result)
{
    for (const auto& [interface, alternate] : device.interfaceLog()) {
        if (interface == KorvanInterface::kRecordInterface && alternate != 0) {
            result.streamingAlternate = alternate;
        }
    }
    result.interfacesIdleAtEnd = device.alternate(KorvanInterface::kRecordInterface) == 0 &&
                                 device.alternate(KorvanInterface::kPlaybackInterface) == 0;
    constexpr uint8_t kVendor = 2;
    constexpr uint8_t kHeaderVersionRequest = 2;
    constexpr uint8_t kClassSetToInterface = 0x21;
    constexpr uint8_t kCurrent = 1;
    for (const auto& record : device.controlLog()) {
        result.headerVersionRequests +=
            record.setup.type() == kVendor && record.setup.bRequest == kHeaderVersionRequest ? 1 : 0;
        // SET CUR of the clock source's rate: four bytes, little-endian.
        if (record.setup.bmRequestType == kClassSetToInterface && record.setup.bRequest == kCurrent &&
            (record.setup.wIndex >> 8) == KorvanInterface::Entity::kClockSource && record.data.size() == 4) {
            result.ratesSet.push_back(uint32_t(record.data[0]) | uint32_t(record.data[1]) << 8 |
                                      uint32_t(record.data[2]) << 16 | uint32_t(record.data[3]) << 24);
        }
    }
    result.statusPackets = device.statusLog().size();
}

uint64_t ResidentBytes()
{
    std::ifstream statm("/proc/self/statm");
    uint64_t pages = 0;
    uint64_t resident = 0;
    statm >> pages >> resident;
    return resident * uint64_t(sysconf(_SC_PAGESIZE));
}

uint32_t InputChannels(const IOConfiguration& configuration)
{
    uint32_t channels = 0;
    for (const IOStream& stream : configuration.fStreams) {
        channels += stream.fInput ? stream.fBytesPerFrame / uint32_t(sizeof(float)) : 0;
    }
    return channels;
}

// The bursts, evenly spaced over the run's middle, the first after the stream settled.
void DropBursts(SimulatedSystem& system, KorvanInterface::KorvanDevice& device, const Scenario& scenario,
                uint64_t totalMicroframes)
{
    if (scenario.dropBursts.empty() || totalMicroframes <= 2 * kDropMarginMicroframes) {
        return;
    }
    const uint64_t spacing = (totalMicroframes - 2 * kDropMarginMicroframes) / scenario.dropBursts.size();
    uint64_t first = system.currentMicroframe() + kDropMarginMicroframes;
    for (const uint32_t packets : scenario.dropBursts) {
        system.dropInputBurst(device, first, packets);
        if (scenario.counterJump != 0) {
            device.injectRecordFault({KorvanInterface::KorvanDevice::RecordFault::Kind::CounterJump,
                                      first + packets, 1, scenario.counterJump});
        }
        first += spacing;
    }
}

// The change that starts segment `segment` (1 on): the device's own first, then the host's rates.
bool ChangeRate(AudioServerHost& host, AudioObjectID id, KorvanInterface::KorvanDevice& device,
                const Scenario& scenario, size_t segment, const SegmentRecorders& recording)
{
    const size_t hostIndex = segment - 1 - (scenario.deviceRate != 0 ? 1 : 0);
    if (scenario.deviceRate != 0 && segment == 1) {
        device.changeRateFromDevice(scenario.deviceRate);
    } else if (!SetNominalRate(host, id, scenario.hostRates[hostIndex])) {
        return false;
    }
    return recording.waitForCount(segment + 1, kRateChangeSeconds);
}

// Room for a run's trace: the bus's IN and OUT packets, 16,000 a second, the drivers' completions
// and the IO cycles, for every segment, and the seconds of starting and stopping.
size_t TraceEvents(const DemoOptions& options, const Scenario& scenario)
{
    constexpr size_t kEventsPerSecond = 20'000;
    constexpr size_t kSecondsAround = 15;
    const size_t segments = 1 + scenario.hostRates.size() + (scenario.deviceRate != 0 ? 1 : 0);
    return (size_t(options.durationSeconds) * segments + kSecondsAround) * kEventsPerSecond;
}

// The plug-in stops the device 2000 ms after the last client stopped; the run waits for both
// streaming interfaces to be back at alternate 0 before it unplugs, so the capture ends there.
void WaitUntilIdle(const KorvanInterface::KorvanDevice& device)
{
    const auto deadline = std::chrono::steady_clock::now() + kStopWait;
    while (std::chrono::steady_clock::now() < deadline &&
           (device.alternate(KorvanInterface::kRecordInterface) != 0 ||
            device.alternate(KorvanInterface::kPlaybackInterface) != 0)) {
        std::this_thread::sleep_for(kIdlePoll);
    }
}

// The input and played frames of the stretches no transfer was queued for. The input packet before
// such a stretch waits in the plug-in's chase for the one after it.
std::vector<LateQueueing> LateQueueings(const std::vector<UnrequestedStretch>& unrequested,
                                        const SimulatedSystem& system, Recorder& recorder)
{
    std::vector<LateQueueing> lateQueueings;
    for (const UnrequestedStretch& stretch : unrequested) {
        const uint64_t first = stretch.output ? stretch.firstMicroframe : stretch.firstMicroframe - 1;
        const std::optional<double> start = recorder.sampleTimeAt(system.microframeStart(first));
        const std::optional<double> end =
            recorder.sampleTimeAt(system.microframeStart(stretch.endMicroframe));
        if (start && end) {
            lateQueueings.push_back({stretch.output, std::lround(*start), std::lround(*end - *start),
                                     stretch.heldNs >= stretch.latenessNs});
        }
    }
    return lateQueueings;
}

} // namespace

// The audio server loads the plug-in once and keeps it for the life of the process; so do the runs
// of one process.
AudioServerHost& SharedAudioServer()
{
    struct Server
    {
        Server() : bundle(PlugInBundle::Load(TIDE_PLUGIN_BUNDLE)), host(bundle->Driver())
        {
            host.Initialize();
        }
        std::unique_ptr<PlugInBundle> bundle;
        AudioServerHost host;
    };
    static Server server;
    return server.host;
}

RunResult RunDemo(const DemoOptions& options, const Scenario& scenario)
{
    RunResult result;
    result.options = options;
    result.serial = "DEMO0001";
    std::filesystem::create_directories(options.outputFolder);
    const std::filesystem::path folder(options.outputFolder);
    result.wavPath = (folder / "recorded.wav").string();
    result.pngPath = (folder / "plot.png").string();
    result.capturePath = (folder / "capture.pcap").string();

    DarwinTesting::LogCapture log;
    // The host outlives the system: unplugging tells the plug-in, which tells its host.
    AudioServerHost& host = SharedAudioServer();
    SimulatedSystem system(options.driver);
    system.startCapture(result.capturePath, options.isochronousCaptureSeconds != 0);
    BusTap bus(kPort, KorvanInterface::Endpoint::kRecord, KorvanInterface::Endpoint::kPlayback);
    MachineProbe machine;

    SimulatedSystem::DeviceSettings settings;
    settings.model = options.model;
    settings.serial = result.serial;
    settings.headerVersion = options.headerVersion;
    settings.driftPpm = options.driftPpm;
    settings.subslotBytes = options.subslotBytes;
    system.setBusDeviationPpm(options.busDeviationPpm);
    auto device = system.plugIn(kPort, settings);

    const std::optional<AudioObjectID> found =
        WaitForDevice(host, Lowercase(result.serial), scenario.deviceWaitSeconds);
    result.deviceAppeared = found.has_value();
    if (!found) {
        const std::string driver = ServingDriver();
        result.reason = driver == "no driver"
                            ? NoDriverExplanation(options)
                            : "The plug-in did not list the simulated " + ModelProduct(options.model) +
                                  " in time; its " + driver + " had claimed it.";
        system.unplug(kPort);
        system.stopCapture();
        // A driver may have claimed the device since, and the plug-in begun to take it on: the run
        // ends once they let it go, as their threads would otherwise still be at it while the
        // process exits.
        if (!system.waitForKernelDriversGone(kDeviceWaitSeconds)) {
            result.reason += " Its kernel driver still held it " + std::to_string(int(kDeviceWaitSeconds)) +
                             " s after it was unplugged.";
        }
        return result;
    }
    result.driver = ServingDriver();
    result.throughAdapter = result.driver == "driver extension";
    if (!SetNominalRate(host, *found, options.rate)) {
        result.reason = "the device did not change to " + std::to_string(options.rate) + " Hz";
    }
    SetOutputVolumesToFullScale(host, *found);
    result.facts = ReadDeviceFacts(host, *found);
    const size_t requestsBefore = host.ConfigurationRequests().size();

    SegmentRecorders recording(
        [&](const IOConfiguration& configuration) {
            const auto rate = uint32_t(configuration.fNominalRate);
            const uint32_t channels = InputChannels(configuration);
            const uint32_t deviceChannels = uint32_t(DeviceChannels(options.model, rate).in);
            UInt32 period = 0;
            host.GetUInt32(*found,
                           {kAudioDevicePropertyZeroTimeStampPeriod, kAudioObjectPropertyScopeGlobal, 0},
                           period);
            return InputLayout{rate, channels, deviceChannels,
                               HasLoopbackChannels(options.model) &&
                                   channels >= deviceChannels + kPlugInExtraInputs,
                               period};
        },
        result.wavPath, bus);

    std::vector<DroppedPacket> droppedPackets;
    std::vector<int32_t> playedByDevice;
    // When the copy was taken: the played frames the cycles were writing then tell which counter
    // period the device's newest frames lie in.
    uint64_t playedCaptured = 0;
    std::optional<uint64_t> firstPlaybackMicroframe;
    if (!options.tracePath.empty()) {
        DarwinTrace::start(TraceEvents(options, scenario));
    }
    const ClientStart started = StartClientIO(
        host, *found, kClientID, options.bufferFrames, recording.callback(), recording.observer(),
        recording.startObserver(), [&] { recording.forgetRefusedStart(); });
    result.refusedStarts = started.refused;
    const size_t linesBeforeAudio = log.texts(DarwinTesting::LogSource::OSLog).size();
    if (started.status != kAudioHardwareNoError) {
        result.reason = "StartIO failed with " + std::to_string(started.status);
    } else {
        result.headersOn = device->headerMode();
        const size_t segments = 1 + scenario.hostRates.size() + (scenario.deviceRate != 0 ? 1 : 0);
        const uint64_t totalMicroframes = uint64_t(options.durationSeconds) * 8000;
        result.dropPercent = options.effectiveDropPercent(result.headersOn);
        if (result.dropPercent > 0 && totalMicroframes > 2 * kDropMarginMicroframes) {
            system.dropInputPackets(*device, system.currentMicroframe() + kDropMarginMicroframes,
                                    totalMicroframes - 2 * kDropMarginMicroframes, result.dropPercent,
                                    options.seed);
        }
        DropBursts(system, *device, scenario, totalMicroframes);
        // The device's log of frames per packet reaches back 10 s: dropped packets are read from it
        // as the run goes.
        auto collectDrops = [&] {
            for (const DroppedPacket& packet : system.droppedPackets(*device)) {
                if (std::none_of(
                        droppedPackets.begin(), droppedPackets.end(),
                        [&](const DroppedPacket& known) { return known.microframe == packet.microframe; })) {
                    droppedPackets.push_back(packet);
                }
            }
        };
        for (size_t segment = 0; segment < segments; ++segment) {
            if (segment != 0 && !ChangeRate(host, *found, *device, scenario, segment, recording)) {
                result.reason = "audio did not start again after rate change " + std::to_string(segment);
                break;
            }
            for (uint32_t second = 0; second < options.durationSeconds; ++second) {
                std::this_thread::sleep_for(std::chrono::seconds(1));
                if (segment == 0 && second == 0) {
                    // The device's sample time 0 (a refused start may have streamed before).
                    firstPlaybackMicroframe = device->playbackStart();
                }
                if (segment == 0 && second + 1 == kResidentCheckSeconds) {
                    result.residentAfter10s = ResidentBytes();
                }
                if (segment == 0 && (second % 5 == 4 || second + 1 == options.durationSeconds)) {
                    collectDrops();
                }
            }
            // While the first segment still streams: its stop leaves the device playing what no
            // cycle wrote.
            if (segment == 0) {
                // Before the copy of what the device played, which is the check's memory, not the
                // chain's.
                if (result.residentAfter10s != 0) {
                    result.residentAtEnd = ResidentBytes();
                }
                playedByDevice = device->playedSamples();
                playedCaptured = mach_absolute_time();
            }
        }
        // Asked once the IO thread has run a while: right after the start it may not have set its
        // class yet.
        if (const IORunner* runner = host.Runner(*found, kClientID)) {
            result.realTimePriority = runner->RanAtRealTimePriority();
        }
        host.StopIO(*found, kClientID);
        WaitUntilIdle(*device);
        result.dropsInjected = system.droppedMicroframes().size();
        std::sort(droppedPackets.begin(), droppedPackets.end(),
                  [](const DroppedPacket& one, const DroppedPacket& other) {
                      return one.microframe < other.microframe;
                  });
        uint64_t run = 0;
        for (size_t index = 0; index < droppedPackets.size(); ++index) {
            result.droppedFrames += droppedPackets[index].frames;
            const bool afterPrevious =
                index != 0 && droppedPackets[index - 1].microframe + 1 == droppedPackets[index].microframe;
            run = afterPrevious ? run + 1 : 1;
            result.heldStretches += run == kPlugInDropSearchPackets + 1 ? 1 : 0;
        }
    }
    result.configurationChanges = host.ConfigurationRequests().size() - requestsBefore;
    result.mirrorMismatches = device->mirrorMismatches().size();
    result.protocolErrors = device->protocolErrors();
    ReadDeviceSide(*device, result);
    system.stopCapture();
    system.unplug(kPort);
    result.stillListedAfterUnplug = !WaitForDeviceGone(host, *found);
    if (recording.count() == 0) {
        Judge(result);
        return result;
    }

    for (size_t index = 0; index < recording.count(); ++index) {
        const InputLayout layout = recording.layout(index);
        const double nanosecondsPerFrame =
            1e9 * (1 + options.busDeviationPpm * 1e-6) / (layout.rate * (1 + options.driftPpm * 1e-6));
        // The first segment's zero timestamps are judged against the device's frame times.
        std::optional<uint64_t> sampleZero;
        if (index == 0 && firstPlaybackMicroframe) {
            sampleZero = system.microframeStart(*firstPlaybackMicroframe);
        }
        Recorder& segmentRecorder = recording.recorder(index);
        result.segments.push_back({layout.rate, layout.channels, segmentRecorder.loopback(),
                                   segmentRecorder.timing(nanosecondsPerFrame, sampleZero)});
        if (index != 0) {
            AccountSegmentLosses(result.segments.back(), segmentRecorder.cycles());
        }
    }
    Recorder& recorder = recording.recorder(0);
    result.loopback = result.segments.front().loopback;
    result.timing = result.segments.front().timing;
    std::vector<ExpectedDrop> drops;
    for (const DroppedPacket& packet : droppedPackets) {
        const std::optional<double> time = recorder.sampleTimeAt(system.microframeStart(packet.microframe));
        if (time) {
            drops.push_back({*time, int64_t(packet.frames)});
        }
    }
    const std::vector<CyclePoint> cycles = recorder.cycles();
    result.device =
        CheckPlayedSamples(playedByDevice, uint32_t(DeviceChannels(options.model, options.rate).out),
                           options.rate, int64_t(recorder.sampleTimeAt(playedCaptured).value_or(0)));
    AccountLosses(result, drops, cycles, LateQueueings(bus.unrequested(), system, recorder));
    result.overruns = recorder.overruns();
    result.bus = bus.punctuality();
    result.machine = machine.stop();
    result.machineHeldCycles = MachineHeldCycles(cycles, result.machine);
    result.lateBus =
        AttributeLateBus(result.bus.lateStretches, cycles, result.machine,
                         uint64_t(result.facts.inputSafetyOffset) * 1'000'000'000u / options.rate);
    if (!options.tracePath.empty()) {
        DarwinTrace::stop();
        if (!DarwinTrace::writeJson(options.tracePath)) {
            result.reason = "the trace could not be written to " + options.tracePath;
        }
    }

    std::vector<std::string> logLines = log.texts(DarwinTesting::LogSource::OSLog);
    if (result.refusedStarts != 0) {
        // The refused starts' own word of the missed boundary, reported above instead.
        logLines.erase(std::remove_if(logLines.begin(), logLines.begin() + std::ptrdiff_t(linesBeforeAudio),
                                      IsMissedSnapshot),
                       logLines.begin() + std::ptrdiff_t(linesBeforeAudio));
    }
    result.calculationErrors =
        size_t(std::count_if(logLines.begin(), logLines.end(), [](const std::string& line) {
            return line.find(kCalculationError) != std::string::npos;
        }));
    // A device that changes its rate by itself sends packets of the new rate before the driver has
    // restarted the stream: input requests of the old size overrun until then.
    const std::vector<std::string> expectedLines =
        scenario.deviceRate != 0 ? std::vector<std::string>{kInputOverrun} : std::vector<std::string>{};
    const LogScanResult scan = ScanLog(logLines, result.dropsInjected != 0, expectedLines);
    result.unexpectedLogLines = scan.unexpected;
    result.dropReports = scan.dropReports;
    result.missedSnapshots = scan.missedSnapshots;
    result.plugIn = scan.plugIn;

    DrawPlot(result.pngPath, PlotInput{result, recorder.sineTrace(), cycles});
    Judge(result);
    return result;
}

} // namespace Demo
