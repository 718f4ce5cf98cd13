/*
 * Runs one chain case end to end and gathers every figure the e2e benchmarks report from it.
 * RunChain plugs a simulated device into the shared bus, waits for a driver to publish it, sets
 * its rate and starts IO through the shared host, with a CycleLog recording each cycle and, when
 * asked, an OutputRing polled for the driver's output blocks. Over a timed window, per-thread CPU
 * is read from /proc beside three FloorThreads that only copy bytes. Group then sorts threads into
 * groups using several sets of thread ids: ids taken once per process when the bus and plug-in
 * start, ids taken before the device is plugged in, the frame-reader hook's ids and the floors'
 * ids. Afterwards the stream is stopped, the device unplugged and the logged timings copied out.
 */
#include "bench_e2e_chain.h"

#include <DemoRun.h>
#include <PlugInDevice.h>
#include <SimulatedSystem.h>

#include <AudioServerHost.h>
#include <DarwinTesting/LogCapture.h>
#include <DriverKitTesting/DriverKitTesting.h>
#include <KorvanRequestRing.h>
#include <SimUSB/Bus.h>

#include <IOKit/IOKitLib.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fstream>
#include <map>
#include <set>
#include <thread>
#include <unistd.h>

namespace E2EBench {

namespace {

using KorvanDeviceIO::USBRequestBlock;

constexpr uint8_t kPort = 3;
constexpr UInt32 kClientID = 1;
constexpr const char* kSerial = "BENCH001";
constexpr const char* kUID = "bench001";
constexpr double kDeviceWaitSeconds = 5;
constexpr auto kSettling = std::chrono::seconds(1);
// The plug-in stops the device 2000 ms after the last client stopped.
constexpr auto kStopWait = std::chrono::milliseconds(2500);
constexpr auto kRingPoll = std::chrono::milliseconds(4);
constexpr uint32_t kTestClientType = 0x54455354; // 'TEST'
constexpr uint32_t kSubslotBytes = 4;
// The period at which the driver and snapshot floor threads wake, 20 ms.
constexpr uint64_t kRequestNs = 20'000'000;
// A snapshot is one frame number and one host time.
constexpr size_t kSnapshotBytes = 16;
// FrameReaders records at most this many distinct reader threads; any further ones go unrecorded.
constexpr size_t kMaxSnapshotThreads = 8;

pid_t ThisThread()
{
    // The kernel thread id, which names this thread's entry under /proc/self/task.
    return pid_t(gettid());
}

uint64_t ThreadCpuNs(pid_t thread)
{
    // The first schedstat field is the time spent running on a CPU, in nanoseconds; a thread that
    // has gone leaves running at 0.
    std::ifstream stat("/proc/self/task/" + std::to_string(thread) + "/schedstat");
    uint64_t running = 0;
    stat >> running;
    return running;
}

std::string ThreadName(pid_t thread)
{
    std::ifstream comm("/proc/self/task/" + std::to_string(thread) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

std::set<pid_t> Threads()
{
    std::set<pid_t> threads;
    if (DIR* tasks = opendir("/proc/self/task")) {
        while (const dirent* entry = readdir(tasks)) {
            // Skips "." and "..", leaving only numeric thread ids.
            if (entry->d_name[0] != '.') {
                threads.insert(pid_t(std::stol(entry->d_name)));
            }
        }
        closedir(tasks);
    }
    return threads;
}

std::set<pid_t> Added(const std::set<pid_t>& after, const std::set<pid_t>& before)
{
    std::set<pid_t> added;
    // set_difference needs sorted ranges, which std::set keeps; before {10,11} and after
    // {10,11,12,13} give {12,13}.
    std::set_difference(after.begin(), after.end(), before.begin(), before.end(),
                        std::inserter(added, added.end()));
    return added;
}

std::map<pid_t, uint64_t> CpuOf(const std::set<pid_t>& threads)
{
    std::map<pid_t, uint64_t> cpu;
    for (const pid_t thread : threads) {
        cpu[thread] = ThreadCpuNs(thread);
    }
    return cpu;
}

// The threads the bus and the plug-in started, once per process: both live as long as it does.
struct ProcessThreads
{
    std::set<pid_t> bus;
    std::set<pid_t> plugIn;
};

const ProcessThreads& StartedWithTheProcess()
{
    // Initialised once, by the first caller; the sets mean something only if that call comes
    // before anything else creates the bus or the shared server.
    static const ProcessThreads threads = [] {
        ProcessThreads result;
        const std::set<pid_t> before = Threads();
        // The snapshot between the two steps separates the bus's threads from those the shared
        // audio server starts.
        SimUSB::Bus::shared();
        const std::set<pid_t> withBus = Threads();
        result.bus = Added(withBus, before);
        Demo::SharedAudioServer();
        result.plugIn = Added(Threads(), withBus);
        return result;
    }();
    return threads;
}

// The threads that read the bus's frame counter through the driver extension's platform.
class FrameReaders
{
public:
    // The destructor unregisters the hook, so read never runs with a destroyed object as its
    // context.
    FrameReaders() { DriverKitTesting::observeFrameReads(&FrameReaders::read, this); }
    ~FrameReaders() { DriverKitTesting::observeFrameReads(nullptr, nullptr); }
    FrameReaders(const FrameReaders&) = delete;
    FrameReaders& operator=(const FrameReaders&) = delete;

    bool contains(pid_t thread) const
    {
        return std::any_of(fThreads.begin(), fThreads.end(),
                           [&](const std::atomic<pid_t>& t) { return t == thread; });
    }

private:
    static void read(void* context, uint64_t, uint64_t)
    {
        auto& self = *static_cast<FrameReaders*>(context);
        // Asked once per thread: a system call on every read would be counted as the reader's polling.
        thread_local const pid_t thread = ThisThread();
        // A thread already recorded returns at once; an empty slot is claimed by compare-exchange,
        // so two new threads racing cannot take the same slot, and the loser moves on to the next
        // one.
        for (std::atomic<pid_t>& slot : self.fThreads) {
            pid_t seen = slot.load(std::memory_order_relaxed);
            if (seen == thread || (seen == 0 && slot.compare_exchange_strong(seen, thread))) {
                return;
            }
        }
    }

    std::array<std::atomic<pid_t>, kMaxSnapshotThreads> fThreads{};
};

// A thread woken every `period` that copies `bytes`, and times each copy into `copies` when given.
class FloorThread
{
public:
    FloorThread(std::chrono::nanoseconds period, size_t bytes, std::vector<double>* copies)
        : fPeriod(period), fSource(bytes, 0x5A), fTarget(bytes), fCopies(copies)
    {
        if (fCopies != nullptr) {
            fCopies->clear();
        }
        // The thread starts in the constructor body, after every member has been initialised.
        fThread = std::thread([this] { run(); });
    }
    FloorThread(const FloorThread&) = delete;
    FloorThread& operator=(const FloorThread&) = delete;

    // Stops the thread and returns its CPU seconds.
    double stop()
    {
        // The thread checks the flag only after each wake, so stopping can take up to one period.
        fStopping = true;
        fThread.join();
        return fSeconds;
    }

    pid_t thread() const
    {
        // Spins until run has published the thread's id.
        while (fId.load() == 0) {
            std::this_thread::yield();
        }
        return fId.load();
    }

private:
    void run()
    {
        fId = ThisThread();
        timespec next{};
        clock_gettime(CLOCK_MONOTONIC, &next);
        while (!fStopping) {
            // Advances the absolute deadline, carrying whole seconds: tv_nsec 900,000,000 plus a
            // 200,000,000 ns period gives one more second and 100,000,000 ns. Absolute deadlines
            // keep the wakes on a fixed grid however long each copy takes.
            const int64_t nanoseconds = next.tv_nsec + fPeriod.count();
            next.tv_sec += time_t(nanoseconds / 1'000'000'000);
            next.tv_nsec = long(nanoseconds % 1'000'000'000);
            clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
            const auto begin = std::chrono::steady_clock::now();
            std::memcpy(fTarget.data(), fSource.data(), fSource.size());
            benchmark::DoNotOptimize(fTarget.data());
            benchmark::ClobberMemory();
            const auto end = std::chrono::steady_clock::now();
            // Copies are timed only while the reserved capacity lasts, so the timed thread never
            // reallocates.
            if (fCopies != nullptr && fCopies->size() < fCopies->capacity()) {
                fCopies->push_back(
                    double(std::chrono::duration_cast<std::chrono::nanoseconds>(end - begin).count()));
            }
        }
        timespec cpu{};
        // CLOCK_THREAD_CPUTIME_ID measures the calling thread, so this is the floor thread's whole
        // CPU time; the join in stop makes fSeconds visible to the caller.
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu);
        fSeconds = double(cpu.tv_sec) + double(cpu.tv_nsec) * 1e-9;
    }

    std::chrono::nanoseconds fPeriod;
    std::vector<uint8_t> fSource;
    std::vector<uint8_t> fTarget;
    std::vector<double>* fCopies;
    std::atomic<bool> fStopping{false};
    std::atomic<pid_t> fId{0};
    double fSeconds = 0;
    std::thread fThread;
};

// What the host's IO thread hands over, kept in storage allocated before the stream starts.
class CycleLog
{
public:
    CycleLog(AudioServerPlugInDriverRef driver, size_t capacity) : fDriver(driver)
    {
        // Sized up front so the observer never allocates while the stream runs.
        fTimings.resize(capacity);
        fCostNs.resize(capacity);
    }

    void setDevice(AudioObjectID device) { fDevice = device; }

    IOCallback callback()
    {
        return [this](const AudioServerPlugInIOCycleInfo&, const std::vector<IOBuffer>&,
                      std::vector<IOBuffer>& outputs) {
            const uint64_t begin = mach_absolute_time();
            fIOThread.store(ThisThread(), std::memory_order_relaxed);
            // The zero-timestamp query the host made before this cycle, made again to time it.
            Float64 sampleTime = 0;
            UInt64 hostTime = 0;
            UInt64 seed = 0;
            (**fDriver).GetZeroTimeStamp(fDriver, fDevice, kClientID, &sampleTime, &hostTime, &seed);
            const uint64_t queried = mach_absolute_time();
            for (IOBuffer& output : outputs) {
                // The host's outputs are filled with silence.
                std::memset(output.fBytes.data(), 0, output.fBytes.size());
            }
            fZeroTimeStampNs = queried - begin;
            fCallbackNs = mach_absolute_time() - begin;
        };
    }

    IOCycleObserver observer()
    {
        return [this](const IOCycleTiming& timing) {
            // Entries beyond the capacity are dropped; the release store publishes each entry, so
            // a reader that acquires count n can read every index below n.
            const size_t index = fCount.load(std::memory_order_relaxed);
            if (index >= fTimings.size()) {
                return;
            }
            fTimings[index] = timing;
            // The cycle's span from wake to written, minus the callback's own time, plus one
            // zero-timestamp query. With woke 0, written 50,000, a callback of 30,000 and a query
            // of 5,000, the cost is 25,000 ns.
            fCostNs[index] =
                double(timing.fWritten - timing.fWoke) - double(fCallbackNs) + double(fZeroTimeStampNs);
            fCount.store(index + 1, std::memory_order_release);
        };
    }

    pid_t ioThread() const { return fIOThread.load(); }
    size_t count() const { return fCount.load(std::memory_order_acquire); }
    const IOCycleTiming& timing(size_t index) const { return fTimings[index]; }
    double costNs(size_t index) const { return fCostNs[index]; }

private:
    AudioServerPlugInDriverRef fDriver;
    AudioObjectID fDevice = 0;
    std::vector<IOCycleTiming> fTimings;
    std::vector<double> fCostNs;
    std::atomic<size_t> fCount{0};
    std::atomic<pid_t> fIOThread{0};
    uint64_t fZeroTimeStampNs = 0;
    uint64_t fCallbackNs = 0;
};

// The driver's output ring, mapped through a test connection of the control service.
class OutputRing
{
public:
    OutputRing()
    {
        io_iterator_t services = 0;
        // Each failed step returns with fBlocks null, so mapped() is false and the destructor
        // releases only what was obtained.
        if (IOServiceGetMatchingServices(kIOMainPortDefault,
                                         IOServiceMatching("com_vork_driver_tide_control_interface"),
                                         &services) != kIOReturnSuccess) {
            return;
        }
        // Only the first matching service is used.
        const io_service_t service = IOIteratorNext(services);
        IOObjectRelease(services);
        if (service == 0) {
            return;
        }
        const kern_return_t opened = IOServiceOpen(service, mach_task_self(), kTestClientType, &fConnection);
        IOObjectRelease(service);
        if (opened != KERN_SUCCESS) {
            fConnection = 0;
            return;
        }
        mach_vm_address_t address = 0;
        mach_vm_size_t size = 0;
        // The mapping is kept only when it is at least the ring's size.
        if (IOConnectMapMemory64(fConnection, KorvanDeviceIO::kOutputRingMemoryType, mach_task_self(),
                                 &address, &size, kIOMapAnywhere) == KERN_SUCCESS &&
            size >= KorvanDeviceIO::kRequestRingSizeBytes) {
            fBlocks = reinterpret_cast<USBRequestBlock*>(address);
        }
    }

    ~OutputRing()
    {
        if (fBlocks != nullptr) {
            IOConnectUnmapMemory64(fConnection, KorvanDeviceIO::kOutputRingMemoryType, mach_task_self(),
                                   reinterpret_cast<mach_vm_address_t>(fBlocks));
        }
        if (fConnection != 0) {
            IOServiceClose(fConnection);
        }
    }
    OutputRing(const OutputRing&) = delete;
    OutputRing& operator=(const OutputRing&) = delete;

    bool mapped() const { return fBlocks != nullptr; }

    // The blocks written since the last look.
    void collect(double bytesPerFrame, std::vector<OutputBlock>& blocks)
    {
        // A block counts as new when its host time is nonzero and differs from the last one seen
        // at that index, so a block rewritten twice between polls yields only its later write.
        // Byte counts become frames; with 4 output channels of 4 bytes, start byte 32,000 is frame
        // 2,000.
        for (size_t index = 0; index < KorvanDeviceIO::kRequestBlockCount; ++index) {
            const KorvanDeviceIO::BlockHeader header = KorvanDeviceIO::ReadBlockHeader(fBlocks[index]);
            if (header.fHostTime != 0 && header.fHostTime != fSeen[index]) {
                fSeen[index] = header.fHostTime;
                blocks.push_back({double(header.fStartByteCount) / bytesPerFrame,
                                  double(header.fEndByteCount) / bytesPerFrame, header.fHostTime});
            }
        }
    }

private:
    io_connect_t fConnection = 0;
    USBRequestBlock* fBlocks = nullptr;
    std::array<uint64_t, KorvanDeviceIO::kRequestBlockCount> fSeen{};
};

KorvanInterface::ChannelCounts DeviceChannels(KorvanInterface::Model model, uint32_t rate)
{
    KorvanInterface::Family family = KorvanInterface::Family::Single;
    // Family starts at Single, the value used if familyOfRate leaves it unchanged.
    KorvanInterface::familyOfRate(rate, &family);
    return KorvanInterface::modelInfo(model).channels[size_t(family)];
}

// The kernel extension's snapshot work loop: the one work loop it makes itself, for its stream,
// after the platform made its service's.
pid_t KernelSnapshotThread(const std::set<pid_t>& threads, const std::set<pid_t>& beforeDevice)
{
    pid_t newest = 0;
    for (const pid_t thread : threads) {
        // Among the IOWorkLoop threads not present before the device was plugged in, the largest
        // id is taken as the newest; 0 when there is none.
        if (beforeDevice.count(thread) == 0 && ThreadName(thread) == "IOWorkLoop") {
            newest = std::max(newest, thread);
        }
    }
    return newest;
}

// Sorts each measured thread's CPU seconds into the chain's groups.
ChainSeconds Group(const std::map<pid_t, uint64_t>& before, const std::set<pid_t>& beforeDevice,
                   const std::set<pid_t>& floors, pid_t ioThread, const FrameReaders& readers)
{
    const ProcessThreads& process = StartedWithTheProcess();
    const std::set<pid_t> threads = Threads();
    const pid_t kernelSnapshot = KernelSnapshotThread(threads, beforeDevice);
    ChainSeconds seconds;
    for (const pid_t thread : threads) {
        // The floors' CPU comes from their own stop(), not from /proc.
        if (floors.count(thread) != 0) {
            continue;
        }
        const auto earlier = before.find(thread);
        const double spent =
            double(ThreadCpuNs(thread) - (earlier == before.end() ? 0 : earlier->second)) * 1e-9;
        // The order decides ties: a bus or plug-in thread that reads the frame counter counts as
        // snapshot, and any thread new since the device was plugged in that matches nothing
        // earlier counts as the device's.
        if (thread == ioThread) {
            seconds.hostIO += spent;
        } else if (readers.contains(thread) || thread == kernelSnapshot) {
            seconds.snapshot += spent;
        } else if (process.bus.count(thread) != 0) {
            seconds.busAndDevice += spent;
        } else if (process.plugIn.count(thread) != 0) {
            seconds.plugIn += spent;
        } else if (beforeDevice.count(thread) == 0) {
            seconds.deviceThreads += spent;
        } else {
            seconds.other += spent;
        }
    }
    return seconds;
}

} // namespace

double Percentile(std::vector<double> values, double fraction)
{
    if (values.empty()) {
        return 0;
    }
    // The index is floor(fraction × (n − 1)); 101 values at 0.99 give index 99. values is a copy,
    // so nth_element leaves the caller's vector unordered.
    const auto nth = values.begin() + std::ptrdiff_t(fraction * double(values.size() - 1));
    std::nth_element(values.begin(), nth, values.end());
    return *nth;
}

ChainRun RunChain(const ChainCase& chainCase, double seconds, bool readOutputRing)
{
    ChainRun run;
    // The chain's log lines stay out of the benchmark's output.
    const DarwinTesting::LogCapture log;
    // Records the process threads before this run creates any of its own.
    StartedWithTheProcess();
    AudioServerHost& host = Demo::SharedAudioServer();
    // Set on the shared bus before the device is plugged in; the setting persists into later runs.
    SimUSB::Bus::shared().frameClock().setReadJitter(chainCase.readJitterNs);
    // Threads absent from this set are candidates for the device's groups in Group.
    const std::set<pid_t> beforeDevice = Threads();

    Demo::SimulatedSystem system(chainCase.driver);
    system.setBusDeviationPpm(chainCase.busDeviationPpm);
    Demo::SimulatedSystem::DeviceSettings settings;
    settings.model = chainCase.model;
    settings.serial = kSerial;
    settings.driftPpm = chainCase.driftPpm;
    system.plugIn(kPort, settings);
    const std::optional<AudioObjectID> device = Demo::WaitForDevice(host, kUID, kDeviceWaitSeconds);
    if (!device) {
        run.failure = "no driver claimed the device";
        return run;
    }
    if (!Demo::SetNominalRate(host, *device, chainCase.rate)) {
        run.failure = "the device did not change its rate";
        return run;
    }
    const Demo::DeviceFacts facts = Demo::ReadDeviceFacts(host, *device);
    const KorvanInterface::ChannelCounts channels = DeviceChannels(chainCase.model, chainCase.rate);
    run.cycleSeconds = double(chainCase.bufferFrames) / chainCase.rate;
    run.zeroTimeStampPeriod = facts.zeroTimeStampPeriod;
    run.nanosecondsPerFrame =
        1e9 * (1 + chainCase.busDeviationPpm * 1e-6) / (chainCase.rate * (1 + chainCase.driftPpm * 1e-6));

    // The window plus 10 s of margin, in cycles; 30 s at 512 frames and 48 kHz (about 10.67 ms per
    // cycle) gives about 3750 entries.
    const auto cycles = size_t((seconds + 10) / run.cycleSeconds);
    CycleLog cycleLog(host.Driver(), cycles);
    cycleLog.setDevice(*device);
    std::unique_ptr<OutputRing> ring;
    if (readOutputRing) {
        ring = std::make_unique<OutputRing>();
        if (!ring->mapped()) {
            run.failure = "the output ring could not be mapped";
            return run;
        }
    }
    const double outBytesPerFrame = double(channels.out) * kSubslotBytes;
    auto poll = [&](std::chrono::steady_clock::time_point until) {
        while (std::chrono::steady_clock::now() < until) {
            if (ring) {
                ring->collect(outBytesPerFrame, run.outputBlocks);
            }
            // With a ring, it polls every 4 ms; without one, it sleeps straight to the deadline.
            std::this_thread::sleep_for(ring ? kRingPoll : until - std::chrono::steady_clock::now());
        }
    };

    if (host.StartIO(*device, kClientID, chainCase.bufferFrames, cycleLog.callback(), cycleLog.observer()) !=
        kAudioHardwareNoError) {
        run.failure = "StartIO failed";
        return run;
    }
    poll(std::chrono::steady_clock::now() + kSettling);
    // Watched from here on, when the stream's first frame readings are over.
    const FrameReaders readers;
    // Cycles before this index stay in run.cycles but are left out of cycleNs.
    const size_t firstCycle = cycleLog.count();

    // The floors: the IO cycle's bytes (ring bytes consumed, floats handed to the host and taken
    // from it, bytes written to the output block), a request's bytes both ways per driver
    // completion, and a snapshot per snapshot poll.
    const size_t cycleBytes =
        size_t(chainCase.bufferFrames) * ((channels.in + channels.out) * kSubslotBytes +
                                          (facts.inputChannels + facts.outputChannels) * sizeof(float));
    // 20 ms at 48 kHz is 960 frames; with 2 + 2 channels of 4 bytes that is 15,360 bytes.
    const auto requestBytes = size_t(double(chainCase.rate) * kRequestNs * 1e-9 *
                                     double((channels.in + channels.out) * kSubslotBytes));
    run.copyNs.reserve(cycles);
    const std::map<pid_t, uint64_t> before = CpuOf(Threads());
    const auto begin = std::chrono::steady_clock::now();
    FloorThread ioFloor(std::chrono::nanoseconds(uint64_t(run.cycleSeconds * 1e9)), cycleBytes, &run.copyNs);
    FloorThread driverFloor(std::chrono::nanoseconds(kRequestNs), requestBytes, nullptr);
    FloorThread snapshotFloor(std::chrono::nanoseconds(kRequestNs), kSnapshotBytes, nullptr);
    // Each thread() call waits until that floor has published its id.
    const std::set<pid_t> floors{ioFloor.thread(), driverFloor.thread(), snapshotFloor.thread()};
    poll(begin + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                     std::chrono::duration<double>(seconds)));
    // Read while the floors still run; their ids keep them out of the chain's groups.
    run.chain = Group(before, beforeDevice, floors, cycleLog.ioThread(), readers);
    run.floor = {ioFloor.stop(), driverFloor.stop(), snapshotFloor.stop()};
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    const size_t lastCycle = cycleLog.count();

    host.StopIO(*device, kClientID);
    ring.reset();
    std::this_thread::sleep_for(kStopWait);
    system.unplug(kPort);
    Demo::WaitForDeviceGone(host, *device);

    // Every logged cycle is kept for the zero-timestamp checks, but only the cycles from
    // firstCycle on are used for cost.
    for (size_t index = 0; index < lastCycle; ++index) {
        run.cycles.push_back(cycleLog.timing(index));
        if (index >= firstCycle) {
            run.cycleNs.push_back(cycleLog.costNs(index));
        }
    }
    // The run counts as streamed only if at least one cycle was logged after settling.
    run.streamed = lastCycle > firstCycle;
    if (!run.streamed) {
        run.failure = "no IO cycle ran";
    }
    return run;
}

} // namespace E2EBench
