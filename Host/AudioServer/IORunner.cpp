/*
 * Runs one client's IO cycles against a plug-in's driver table on a thread of its own. Start calls
 * the plug-in's StartIO, asks whether it will do read-input and write-mix, and only then starts
 * the thread. Each cycle rereads the zero timestamp, waits on the clock until the cycle's host
 * time, and then does the read, the callback, the write and the observer in that order. Sample
 * times are mapped to host times from the two most recent distinct zero timestamps. Stop wakes and
 * joins the thread before the plug-in's StopIO, and a bad-object status from the plug-in ends the
 * cycles.
 */
#include "IORunner.h"

#include <Darwin/Clock.h>
#include <Darwin/RealTimeClass.h>
#include <Darwin/Trace.h>
#include <mach/mach.h>
#include <mach/mach_time.h>
#include <mach/thread_policy.h>

#include <cmath>
#include <utility>

namespace {

// Also the fallback host ticks per frame, which treats one host tick as one nanosecond.
constexpr Float64 kNanosecondsPerSecond = 1e9;

// From the cycle's host time to its wake; its input read, from the input time it asks for on.
constexpr DarwinTrace::Kind kWake{"IO wake", "cycle", nullptr};
constexpr DarwinTrace::Kind kReadInput{"ReadInput", "inputSampleTime", "inputHostTime"};
constexpr DarwinTrace::Kind kWriteMix{"WriteMix", "outputSampleTime", "outputHostTime"};

// The thread runs as the audio server's IO threads do: a time-constraint thread whose period is
// one buffer. Where the process may, it also gets the host's first-in-first-out real-time class,
// which is what keeps its wake-ups on time here. Returns whether it got that class.
bool MakeRealTime(UInt32 bufferFrames, Float64 rate)
{
    // Example: 480 frames at 48000 Hz gives a period of 10,000,000 ns, with half of that asked for
    // as computation time and the constraint set to the whole period.
    const auto period = uint32_t(bufferFrames * kNanosecondsPerSecond / rate);
    thread_time_constraint_policy_data_t policy = {period, period / 2, period, 0};
    thread_policy_set(mach_thread_self(), THREAD_TIME_CONSTRAINT_POLICY,
                      reinterpret_cast<thread_policy_t>(&policy), THREAD_TIME_CONSTRAINT_POLICY_COUNT);
    // The return value comes only from the real-time class; the time-constraint policy's own
    // result is not looked at.
    return DarwinRealTime::enter(1);
}

AudioTimeStamp TimeStamp(Float64 sampleTime, UInt64 hostTime)
{
    // Zeroed so every other field is empty, and the flags mark only the sample time, host time and
    // rate scalar as valid.
    AudioTimeStamp stamp = {};
    stamp.mSampleTime = sampleTime;
    stamp.mHostTime = hostTime;
    stamp.mRateScalar = 1.0;
    stamp.mFlags = kAudioTimeStampSampleHostTimeValid | kAudioTimeStampRateScalarValid;
    return stamp;
}

} // namespace

IORunner::IORunner(AudioServerPlugInDriverRef driver, IOConfiguration configuration, IOCallback callback,
                   IOCycleObserver observer)
    : fDriver(driver), fConfiguration(std::move(configuration)), fCallback(std::move(callback)),
      fObserver(std::move(observer))
{
    // One buffer per stream, sized as bytes per frame times buffer frames: for example 16 × 480 =
    // 7680 bytes. Inputs and outputs each keep the configuration's stream order.
    for (const IOStream& stream : fConfiguration.fStreams) {
        IOBuffer buffer = {stream.fID,
                           std::vector<UInt8>(size_t(stream.fBytesPerFrame) * fConfiguration.fBufferFrames)};
        (stream.fInput ? fInputs : fOutputs).push_back(std::move(buffer));
    }
}

IORunner::~IORunner()
{
    Stop();
}

OSStatus IORunner::Start()
{
    auto& table = **fDriver;
    const OSStatus status = table.StartIO(fDriver, fConfiguration.fDeviceID, fConfiguration.fClientID);
    // On failure nothing else has begun and fStarted stays false, so Stop will not call StopIO.
    if (status != kAudioHardwareNoError) {
        return status;
    }
    // Set before the queries so that any later Stop pairs this StartIO with a StopIO.
    fStarted = true;
    Boolean willDo = false;
    Boolean inPlace = false;
    // If a query fails, the flag keeps whatever it held before; the same willDo variable is reused
    // for both queries.
    if (table.WillDoIOOperation(fDriver, fConfiguration.fDeviceID, fConfiguration.fClientID,
                                kAudioServerPlugInIOOperationReadInput, &willDo, &inPlace) == 0) {
        fWillRead = willDo;
    }
    if (table.WillDoIOOperation(fDriver, fConfiguration.fDeviceID, fConfiguration.fClientID,
                                kAudioServerPlugInIOOperationWriteMix, &willDo, &inPlace) == 0) {
        fWillWrite = willDo;
    }
    // The thread starts only after both flags are set, so Run reads them without the mutex.
    fThread = std::thread([this] { Run(); });
    return kAudioHardwareNoError;
}

void IORunner::Stop()
{
    {
        std::lock_guard<std::mutex> lock(fMutex);
        // Set under fMutex because Run tests fStopping under the same mutex before it waits, so
        // this notification cannot be missed.
        fStopping = true;
        fWake.notify_all();
    }
    // joinable is false if Start never spawned the thread or the thread was already joined. A
    // second Stop, such as the one the destructor makes, therefore does nothing twice.
    if (fThread.joinable()) {
        fThread.join();
    }
    if (fStarted) {
        fStarted = false;
        (**fDriver).StopIO(fDriver, fConfiguration.fDeviceID, fConfiguration.fClientID);
    }
}

bool IORunner::EndedByPlugIn() const
{
    std::lock_guard<std::mutex> lock(fMutex);
    return fEndedByPlugIn;
}

UInt64 IORunner::CycleCount() const
{
    std::lock_guard<std::mutex> lock(fMutex);
    return fCycles;
}

bool IORunner::RanAtRealTimePriority() const
{
    std::lock_guard<std::mutex> lock(fMutex);
    return fRealTimePriority;
}

void IORunner::Run()
{
    const bool realTime = MakeRealTime(fConfiguration.fBufferFrames, fConfiguration.fNominalRate);
    {
        std::lock_guard<std::mutex> lock(fMutex);
        fRealTimePriority = realTime;
    }
    // The first read seeds fNewest, and the first cycle is due at that sample time. Each later
    // cycle rereads the timestamp and adds one buffer: with zero sample 1000 and 480 frames, the
    // cycles fall at 1000, 1480, 1960.
    if (!ReadZeroTimeStamp()) {
        return;
    }
    Float64 sampleTime = fNewest.fSampleTime;
    for (UInt64 counter = 1;; ++counter, sampleTime += fConfiguration.fBufferFrames) {
        if (!ReadZeroTimeStamp()) {
            return;
        }
        // Clearing the flag while reading it makes the jump to the new time line's zero sample
        // happen only once per restart.
        if (std::exchange(fTimeLineRestarted, false)) {
            sampleTime = fNewest.fSampleTime;
        }
        // Wait until the cycle's time, unless stopped meanwhile.
        std::unique_lock<std::mutex> lock(fMutex);
        const uint64_t deadline = HostTimeOf(sampleTime);
        // Loops until waitUntil reports that the deadline was reached, or until Stop sets
        // fStopping.
        while (!fStopping && !DarwinClock::waitUntil(lock, fWake, deadline, "IORunner cycle")) {
        }
        if (fStopping) {
            return;
        }
        // The mutex is released for the cycle itself: Check locks fMutex inside RunCycle, and
        // Stop, CycleCount and EndedByPlugIn need it meanwhile.
        lock.unlock();
        if (!RunCycle(counter, sampleTime, mach_absolute_time())) {
            return;
        }
        lock.lock();
        // Only a cycle that completed is counted, so a cycle that the plug-in ends leaves the
        // count at the one before.
        fCycles = counter;
    }
}

bool IORunner::RunCycle(UInt64 counter, Float64 sampleTime, UInt64 woke)
{
    const UInt32 frames = fConfiguration.fBufferFrames;
    AudioServerPlugInIOCycleInfo cycle = {};
    cycle.mIOCycleCounter = counter;
    cycle.mNominalIOBufferFrameSize = frames;
    // Example: sample 1000, input safety offset 16 and 480 frames give an input time of 504. The
    // output time below is 1000 + 24 + 480 = 1504.
    const Float64 inputTime = sampleTime - fConfiguration.fInputSafetyOffset - frames;
    const Float64 outputTime = sampleTime + fConfiguration.fOutputSafetyOffset + frames;
    cycle.mInputTime = TimeStamp(inputTime, HostTimeOf(inputTime));
    cycle.mOutputTime = TimeStamp(outputTime, HostTimeOf(outputTime));
    cycle.mCurrentTime = TimeStamp(sampleTime, HostTimeOf(sampleTime));
    cycle.mMainHostTicksPerFrame = HostTicksPerFrame();
    // The device and main clocks are reported as the same clock, at the same measured rate.
    cycle.mDeviceHostTicksPerFrame = cycle.mMainHostTicksPerFrame;
    DarwinTrace::record(kWake, cycle.mCurrentTime.mHostTime, woke, SInt64(counter));
    // An operation the plug-in declined is skipped, and one the plug-in ends stops the cycles
    // before the callback runs.
    if (fWillRead && !Operate(kAudioServerPlugInIOOperationReadInput, cycle, fInputs)) {
        return false;
    }
    const UInt64 read = mach_absolute_time();
    DarwinTrace::record(kReadInput, woke, read, SInt64(inputTime), SInt64(cycle.mInputTime.mHostTime));
    if (fCallback) {
        fCallback(cycle, fInputs, fOutputs);
    }
    const UInt64 writing = mach_absolute_time();
    if (fWillWrite && !Operate(kAudioServerPlugInIOOperationWriteMix, cycle, fOutputs)) {
        return false;
    }
    DarwinTrace::record(kWriteMix, writing, mach_absolute_time(), SInt64(outputTime),
                        SInt64(cycle.mOutputTime.mHostTime));
    if (fObserver) {
        // Reports the counter, the due host time, the wake, the finish, the output host time, and
        // the zero timestamp the cycle was timed from.
        fObserver({counter, cycle.mCurrentTime.mHostTime, woke, mach_absolute_time(),
                   cycle.mOutputTime.mHostTime, fNewest.fSampleTime, fNewest.fHostTime});
    }
    return true;
}

bool IORunner::Operate(UInt32 operation, const AudioServerPlugInIOCycleInfo& cycle,
                       std::vector<IOBuffer>& buffers)
{
    auto& table = **fDriver;
    const AudioObjectID device = fConfiguration.fDeviceID;
    const UInt32 client = fConfiguration.fClientID;
    const UInt32 frames = fConfiguration.fBufferFrames;
    // Begin, one Do for each buffer with no secondary buffer, then End. The first bad-object
    // status returns at once, without issuing the calls after it.
    if (!Check(table.BeginIOOperation(fDriver, device, client, operation, frames, &cycle))) {
        return false;
    }
    for (IOBuffer& buffer : buffers) {
        if (!Check(table.DoIOOperation(fDriver, device, buffer.fStreamID, client, operation, frames, &cycle,
                                       buffer.fBytes.data(), nullptr))) {
            return false;
        }
    }
    return Check(table.EndIOOperation(fDriver, device, client, operation, frames, &cycle));
}

// Returns false only when the plug-in answers bad-object; any other status is passed by Check and
// the read values are used.
bool IORunner::ReadZeroTimeStamp()
{
    Float64 sampleTime = 0;
    UInt64 hostTime = 0;
    UInt64 seed = 0;
    if (!Check((**fDriver).GetZeroTimeStamp(fDriver, fConfiguration.fDeviceID, fConfiguration.fClientID,
                                            &sampleTime, &hostTime, &seed))) {
        return false;
    }
    // No host time: the device has no timestamp (its audio stopped); the cycles keep the last pace.
    if (hostTime == 0) {
        // fNewest is left as it was, so HostTimeOf keeps extrapolating from the last timestamp at
        // the last rate.
        return true;
    }
    // The sample time went backwards. The previous timestamp is dropped because a rate across two
    // time lines has no meaning, so ticks per frame falls back to nominal until a second timestamp
    // on the new line arrives.
    if (fNewest.fHostTime != 0 && sampleTime < fNewest.fSampleTime) {
        // The device's time line started again (its audio did, after a wake): cycles follow the new one.
        fNewest = {sampleTime, hostTime};
        fHavePrevious = false;
        fTimeLineRestarted = true;
        return true;
    }
    // A repeated timestamp changes nothing, so the rate is measured only between distinct ones.
    // The very first timestamp never becomes fPrevious.
    if (hostTime != fNewest.fHostTime || sampleTime != fNewest.fSampleTime) {
        if (fNewest.fHostTime != 0) {
            fPrevious = fNewest;
            fHavePrevious = true;
        }
        fNewest = {sampleTime, hostTime};
    }
    return true;
}

Float64 IORunner::HostTicksPerFrame() const
{
    if (fHavePrevious && fNewest.fSampleTime > fPrevious.fSampleTime &&
        fNewest.fHostTime > fPrevious.fHostTime) {
        // Example: previous (1000, T) and newest (1480, T + 10,000,000) give 10,000,000 / 480 ≈
        // 20833.3 ticks per frame. At 48000 Hz the nominal fallback gives the same value.
        return Float64(fNewest.fHostTime - fPrevious.fHostTime) /
               (fNewest.fSampleTime - fPrevious.fSampleTime);
    }
    return kNanosecondsPerSecond / fConfiguration.fNominalRate;
}

UInt64 IORunner::HostTimeOf(Float64 sampleTime) const
{
    // Example: newest (1000, H) and sample 1480 at 20833.3 ticks per frame give H + 10,000,000.
    // Results at or below zero become 0, and the rest are rounded to the nearest tick.
    const Float64 offset = (sampleTime - fNewest.fSampleTime) * HostTicksPerFrame();
    const Float64 host = Float64(fNewest.fHostTime) + offset;
    return host <= 0 ? 0 : UInt64(std::llround(host));
}

bool IORunner::Check(OSStatus status)
{
    // Only bad-object counts as failure, and it also marks the runner as ended by the plug-in.
    if (status == kAudioHardwareBadObjectError) {
        std::lock_guard<std::mutex> lock(fMutex);
        fEndedByPlugIn = true;
        return false;
    }
    return true;
}
