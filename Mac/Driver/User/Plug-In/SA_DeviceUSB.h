#pragma once

// The device of a USB interface and its streaming engine: set-up from the configuration
// descriptors, sample-rate control, start and stop of the driver's stream, the input chase out of
// the input ring, the output write into the output ring, and the zero timestamps the output ring's
// host times give.

#include "KorvanRequestRing.h"
#include "Latched.h"
#include "LogThread.h"
#include "LostPacketFrames.h"
#include "SA_Device.h"
#include "USBStreamingLayout.h"
#include "WorkLoop.h"
#include "WorkLoopThread.h"

#include <memory>
#include <mutex>

class SA_DeviceUSB : public SA_Device, public WorkLoopThread2
{
public:
    static constexpr UInt32 kChaseBufferFloats = 65536 * 32 + 4096;
    static constexpr UInt32 kLoopbackBufferFloats = 65536 * 2 + 256;
    static constexpr UInt32 kChaseTimerMs = 5;
    static constexpr UInt64 kStartDeadlineNs = 200000000;
    static constexpr UInt64 kStartPollNs = 125000;
    static constexpr UInt32 kZeroTimeDelayLineLength = 10;
    // Header-off input: a lost packet is passed over when a fresh one follows within this many.
    static constexpr int kDropSearchPackets = 9;
    // A longer stretch holds the chase until the controller has written half a ring (200 ms) past
    // it; then the chase searches this far and goes on where the controller writes. Held for a whole
    // ring, the chase buffer, one period long, would be read two periods old.
    static constexpr int kHeldSearchPackets = int(KorvanDeviceIO::kPacketsPerRing / 2);

    // The plug-in's device factory: a device for a USB service, else null.
    static SA_Device* Create(AudioObjectID objectID, const KorvanService& service, WorkLoop* workLoop);

    SA_DeviceUSB(AudioObjectID objectID, const KorvanService& service, WorkLoop* workLoop);
    ~SA_DeviceUSB() override;

    void didArmStopAudioTimer() override;
    void GetZeroTimeStamp(Float64& sampleTime, UInt64& hostTime, UInt64& seed) override;
    void Init() override;
    OSStatus StartAudio() override;
    void StopAudio() override;
    bool IsAudioRunning() override { return fOutputStarted; }
    bool CanSetSampleRate() override;
    void SetDeviceSampleRate(UInt32 rate) override;
    UInt32 GetDeviceSampleRate() override;
    void UpdateSampleRateDependentParameters() override;
    void UACReadComplete(const UInt8* data, UInt32 length) override;
    void ReadInputData(AudioObjectID streamID, UInt32 frames, Float64 sampleTime, void* buffer,
                       UInt32 bufferChannels) override;
    void WriteOutputData(AudioObjectID streamID, UInt32 frames, Float64 sampleTime, const void* buffer,
                         UInt32 channels) override;

    // (version << 8) | 1 when the driver agreed to streaming headers, else 0.
    UInt32 enableStreamingHeaders();
    void UpdateZeroTimes();
    void ChaseInput();

    // For tests.
    const IsocInfo& GetInIsocInfo() const { return fInIsocInfo; }
    const IsocInfo& GetOutIsocInfo() const { return fOutIsocInfo; }
    UInt32 GetBusBytesPerSample() const { return fBusBytesPerSample; }
    UInt64 GetBufferSyncOffsetSamples() const { return fBufferSyncOffsetSamples; }
    bool AreStreamingHeadersEnabled() const { return fStreamingHeadersEnabled; }
    UInt64 GetInputSampleFramesCopied() const { return fInSampleFramesCopied; }
    // The ring frame of the chase buffer the chase writes next.
    UInt64 GetChaseWriteFrame() const
    {
        return fInNumCh != 0 ? UInt64(fChaseWritePtr - fChaseBuffer.get()) / fInNumCh : 0;
    }
    UInt64 GetReadsPastChase() const { return fReadsPastChase; }
    UInt64 GetFramesPastChase() const { return fFramesPastChase; }
    // What the chase timer's zero-time walk holds while it runs.
    std::recursive_mutex& GetZeroTimeLock() { return fZeroTimeLock; }

protected:
    WorkLoop* GetDeviceWorkLoop() override { return fWorkLoop.get(); }
    void StartDeviceThread() override { WorkLoopThread2::Start(); }
    void StopDeviceThread() override { WorkLoopThread2::Stop(); }
    LogThread& GetLogThread() override { return *fLog; }

private:
    static bool ChaseTimerProc(WorkLoopItem* item, void* device);
    bool MapRings();
    void UnmapRings();
    // The frames of an output block, bounded by the block's data area.
    UInt64 BlockFrames(const KorvanDeviceIO::BlockHeader& header) const;
    // Copies packet bytes into the chase ring.
    void CopyIntoChaseBuffer(const UInt8* bytes, UInt32 byteCount);
    void WriteSilence(UInt64 frames);
    UInt32 HeaderOffFrames(const UInt8* packet) const;
    // Past the lost packets after the chase position: a stretch within the search at once, a longer
    // one once the chase has held for half a ring. False: the chase holds.
    bool GoOnPastLostPackets();
    // The controller has written half a ring past the chase position, which the chase held at.
    bool HasHeldHalfARing() const;
    // The frames the `packets` lost packets from `first` on carried, as estimated from those before.
    UInt64 LostFrames(const KorvanDeviceIO::USBRequestIter& first, int packets);
    // Header-off: passes over lost packets when a fresh one follows within the search, their frames
    // silent; `held`: the search reaches half a ring.
    bool SkipLostPackets(bool held);
    void ConsumeChasePacket(const KorvanDeviceIO::USBRequestIter& packet);
    // With headers: repairs a stretch of lost packets whose end lies within the search; `held`: the
    // search reaches half a ring.
    bool RepairDroppedPackets(bool held);
    // With headers, a packet written since the chase last consumed it may still be one the controller
    // wrote a ring cycle before: after the chase held, those beyond the controller were never
    // consumed. They count fewer frames than the chase has taken, by up to about a ring's worth.
    bool LiesACycleBehind(const KorvanDeviceIO::IsocPacketHeader& header) const;
    // Written since the chase last consumed it, and not a ring cycle old.
    bool HasArrived(const KorvanDeviceIO::USBRequestIter& packet) const;
    // The frames of the gap between two input blocks the drivers queued one after the other: none
    // unless the second was queued later than the first planned.
    UInt64 GapFramesBetween(const KorvanDeviceIO::USBRequestBlock& from,
                            const KorvanDeviceIO::USBRequestBlock& to) const;
    // Moves the chase on to `packet`, leaving silence for the gaps of the blocks it passes into.
    void MoveChaseTo(const KorvanDeviceIO::USBRequestIter& packet);
    // With headers: passes over a stretch of lost packets that cannot be repaired.
    void PassOverUnrepairedStretch(const KorvanDeviceIO::USBRequestIter& nextGood);
    // Under the chase lock: the frames at the end of a read of the chase buffer, from ring frame
    // `first` on, that the chase has not written yet.
    UInt32 FramesPastTheChase(UInt64 first, UInt32 frames, UInt64 period) const;
    // The chase buffer's `frames` frames from frame `first` on, wrapping at the period, into the
    // first fInNumCh of each `bufferChannels` floats of `out`.
    void CopyChaseFrames(float* out, UInt64 first, UInt32 frames, UInt64 period, UInt32 bufferChannels) const;
    void WriteFrames(UInt8* destination, const float* source, UInt32 frames);
    void popZeroTimeDelayLine();
    // Under the zero-time lock: makes what the walk has found so far what queries report from.
    void PublishZeroTimes();

    KorvanDeviceIO::USBRequestBlock* fInRequestBlocks = nullptr;
    KorvanDeviceIO::USBRequestBlock* fOutRequestBlocks = nullptr;
    KorvanDeviceIO::USBDescriptors fConfigDescriptors{};
    IsocInfo fInIsocInfo{};
    IsocInfo fOutIsocInfo{};
    WorkLoopTimer fChaseTimer;
    std::recursive_mutex fChaseLock;
    KorvanDeviceIO::USBRequestIter fChaseRequest;
    std::atomic<UInt64> fLastChaseHostTime{0};
    int64_t fInSampleFramesChased = 0;
    // Without headers, the frames of the packets chased, for those lost on the bus.
    KorvanDeviceIO::PacketFramesHistory fInputHistory;
    UInt32 fBusBytesPerSample = kDefaultBusBytesPerSample;
    UInt32 fOutBytesPerFrame = 0;
    std::recursive_mutex fZeroTimeLock;
    UInt64 fOutSampleCount = 0;
    UInt64 fOutRequestFrames = 0;
    // Where the gap before the current output request begins: the end of the one before it.
    UInt64 fOutGapStart = 0;
    UInt32 fOutRequestIndex = 0;
    UInt32 fZeroTimeRequestIndex = 0;
    std::unique_ptr<float[]> fChaseBuffer;
    float* fChaseWritePtr = nullptr;
    float* fChaseBufferEnd = nullptr;
    std::unique_ptr<float[]> fLoopbackBuffer;
    UInt32 fInMaxPacketSizeBytes = 0;
    UInt32 fInMaxPacketValidSampleFrameBytes = 0;
    UInt32 fInBytesPerSampleFrame = 0;
    UInt32 fInMaxSampleFramesPerPacket = 0;
    UInt64 fBufferSyncOffsetSamples = 0;
    std::atomic<UInt64> fInSampleFramesCopied{0};
    // Reads that asked for frames the chase had not written, and those frames, since activation.
    std::atomic<UInt64> fReadsPastChase{0};
    std::atomic<UInt64> fFramesPastChase{0};
    UInt8 fInAlt = 0;
    UInt8 fOutAlt = 0;
    bool fStreamingHeadersEnabled = false;
    UInt8 fStreamingHeadersVersion = 0;
    std::atomic<bool> fIOThreadChases{false};
    std::unique_ptr<LogThread> fLog;
    struct ZeroTimeStamp
    {
        UInt64 fSampleTime;
        UInt64 fHostTime;
    };
    ZeroTimeStamp fZeroTimeDelayLine[kZeroTimeDelayLineLength]{};
    // The device's zero timestamp and the delay line, as the last walk left them.
    struct WalkedZeroTimes
    {
        ZeroTimeStamp fCurrent;
        ZeroTimeStamp fDelayLine[kZeroTimeDelayLineLength];
    };
    // The newest zero timestamp of `walked` already passed at `now` and newer than `last`, or `last`.
    static ZeroTimeStamp NewerZeroTimeStamp(const WalkedZeroTimes& walked, const ZeroTimeStamp& last,
                                            UInt64 now);
    // Stored under the zero-time lock; the zero-timestamp query loads them without it.
    Latched<WalkedZeroTimes> fWalkedZeroTimes;
    // The zero timestamp last reported; stored under the zero-time lock.
    Latched<ZeroTimeStamp> fLastZeroTimeStamp;
    // Set at the end of a successful start; the zero-time walk reads the output ring only while
    // it is set, and StopAudio clears it under the zero-time lock before unmapping.
    std::atomic<bool> fOutputStarted{false};
    // The start's enabling of IO, which the next stop takes back.
    bool fIOEnabledByStart = false;
    // Header-off: block 0 still holds the data of the drivers' skipped first request.
    bool fFirstBlockStale = false;
};
