/*
 * Sets up the USB-bus device. The factory accepts only USB services. The constructor allocates
 * zeroed chase and loopback buffers, binds the chase timer and starts the work-loop thread. Once
 * the client is open, Init reads the configuration descriptors and the current rate. The
 * rate-dependent update then derives input packet geometry and channel names for that rate's
 * family.
 */
#include "SA_DeviceUSB.h"

#include "Log.h"

#include <cstring>

SA_Device* SA_DeviceUSB::Create(AudioObjectID objectID, const KorvanService& service, WorkLoop* workLoop)
{
    if (service.GetBusType() != KorvanService::kBusTypeUSB) {
        return nullptr;
    }
    return new SA_DeviceUSB(objectID, service, workLoop);
}

SA_DeviceUSB::SA_DeviceUSB(AudioObjectID objectID, const KorvanService& service, WorkLoop* workLoop)
    : SA_Device(objectID, service, workLoop), fChaseBuffer(new float[kChaseBufferFloats]()),
      fLoopbackBuffer(new float[kLoopbackBufferFloats]())
{
    fChaseTimer.Init(ChaseTimerProc, this);
    fChaseWritePtr = fChaseBuffer.get();
    // The chase buffer's active span is one zero-time period of frames, each kMaxChannels floats
    // wide.
    fChaseBufferEnd = fChaseBuffer.get() + fZeroTimeSamplePeriod * kMaxChannels;
    WorkLoopThread2::Start();
    fLog = std::make_unique<LogThread>(AudioLogFunc);
}

SA_DeviceUSB::~SA_DeviceUSB()
{
    WorkLoopThread2::Stop();
    TIDE_LOG(Log::Info, "~SA_DeviceUSB\n");
    fLog.reset();
}

void SA_DeviceUSB::Init()
{
    // Without an open client, Init leaves every descriptor-derived field at its default.
    if (!fClient || !fClient->IsOpen()) {
        return;
    }
    fClient->GetUSBConfig1Descriptors(&fConfigDescriptors);
    fBusBytesPerSample = FindBusBytesPerSample(fConfigDescriptors);
    FindIsocInfo(fConfigDescriptors, fInIsocInfo, fOutIsocInfo);
    const UInt32 rate = GetDeviceSampleRate();
    fSampleRate = rate;
    // Pending and current rate start equal, so no rate change is pending.
    fPendingSampleRate = rate;
    UpdateSampleRateDependentParameters();
}

void SA_DeviceUSB::UpdateSampleRateDependentParameters()
{
    RateFamily family = kRateFamily1x;
    // A rate in no family leaves the previous parameters untouched.
    if (!RateFamilyOf(fSampleRate, family)) {
        return;
    }
    const IsocFamilyInfo& in = fInIsocInfo.fFamily[family];
    const IsocFamilyInfo& out = fOutIsocInfo.fFamily[family];
    fInNumCh = in.fNumCh;
    fInAlt = in.fAlt;
    fInMaxPacketSizeBytes = in.fMaxPacket;
    fOutNumCh = out.fNumCh;
    fOutAlt = out.fAlt;
    UpdateExtraInputChannels();

    if (fInNumCh == 0) {
        TIDE_LOG(Log::Error, "%s - fInNumCh is 0?", "UpdateSampleRateDependentParameters");
        // With no input channels, frames per packet below come out as 0.
        fInMaxPacketValidSampleFrameBytes = fInMaxPacketSizeBytes;
    } else {
        // Trims the packet to whole sample frames: 294 bytes with 6 channels of 3 bytes gives 294
        // - 294 % 18 = 288 bytes, 16 frames.
        fInMaxPacketValidSampleFrameBytes =
            fInMaxPacketSizeBytes - fInMaxPacketSizeBytes % (fInNumCh * fBusBytesPerSample);
    }
    TIDE_LOG(Log::Info, "%s - fInMaxPacketSizeBytes = %d, fInMaxPacketValidSampleFrameBytes = %d",
             "UpdateSampleRateDependentParameters", int(fInMaxPacketSizeBytes),
             int(fInMaxPacketValidSampleFrameBytes));
    fInBytesPerSampleFrame = fBusBytesPerSample * fInNumCh;
    fInMaxSampleFramesPerPacket =
        fInBytesPerSampleFrame == 0 ? 0 : fInMaxPacketValidSampleFrameBytes / fInBytesPerSampleFrame;

    // The packet geometry above is already set even when the names cannot be fetched.
    if (!fClient || !fClient->IsOpen()) {
        return;
    }
    KorvanDeviceIO::ChannelNamesRequest request{fInIsocInfo.fInterface, fInAlt, fOutIsocInfo.fInterface,
                                                fOutAlt};
    KorvanDeviceIO::ChannelNamesResponse response{};
    if (!fClient->GetChannelNames(&request, &response)) {
        fallbackToDefaultChannelNames();
        TIDE_LOG(Log::Error, "Couldn't get channel names!!");
        return;
    }
    ChannelNames names;
    // A parse failure falls back to default names rather than keeping partly parsed ones.
    if (!ParseChannelNames(response, fInNumCh, fOutNumCh, names)) {
        fallbackToDefaultChannelNames();
        return;
    }
    fChannelNames = std::move(names);
    TIDE_LOG(Log::Info, "Got channel names!");
}
