#pragma once

// A control service whose hardware is a recording provider: every provider call is noted and
// answered from a script, so the user client and the control service can be driven without touching
// a device. It matches devices of its own vendor id, which the driver's personalities leave alone.

#include <com_vork_driver_tide_control_interface.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace DextTesting {

constexpr uint16_t kRecordingVendor = 0x3A1D;
// The notification type and text a stop of audio sends the audio client.
constexpr uint32_t kAudioStoppedNotification = 0x53544F50;
constexpr char kAudioStoppedText[] = "audio stopped";

class RecordingProvider : public com_vork_driver_tide_provider
{
public:
    void free() override;
    const char* GetGUID() const override { return "recorded"; }
    IOMemoryDescriptor* GetBufferDesc(int type) override;
    IOReturn StartAudioDMA(uint32_t inInterfaceNum, uint32_t inAlt, uint32_t inBytesPerFrame,
                           uint32_t outInterfaceNum, uint32_t outAlt, uint32_t outBytesPerFrame) override;
    IOReturn StopAudioDMA() override;
    IOReturn GetDeviceInfo(KorvanDeviceIO::DeviceInfoRequest* info) override;
    IOReturn SendUACControlRequest(const KorvanDeviceIO::USBUACControlRequest* request,
                                   KorvanDeviceIO::USBControlResponse* response) override;
    IOReturn SendVendorControlRequest(KorvanDeviceIO::USBVendorControlRequest* request,
                                      KorvanDeviceIO::USBControlResponse* response) override;
    IOReturn GetUSBConfig1Descriptors(KorvanDeviceIO::USBDescriptors* descriptors) override;
    IOReturn GetChannelNames(const KorvanDeviceIO::ChannelNamesRequest* request,
                             KorvanDeviceIO::ChannelNamesResponse* response) override;
    bool HardwareInit() override;
    void HardwareStop() override;
    uint8_t getSupportedStreamingHeadersVersionNumber() override;
    IOReturn setStreamingHeadersEnable(uint8_t version, bool enable) override;

    // The calls so far, by name, in order.
    std::vector<std::string> calls();
    // Those of them made off the control service's device queue.
    std::vector<std::string> callsOffTheDeviceQueue();
    void clearCalls();

    // The control service and its queue; set before the first call.
    com_vork_driver_tide_control_interface* control = nullptr;
    IODispatchQueue* deviceQueue = nullptr;

    // Answers.
    std::atomic<IOReturn> startResult{kIOReturnSuccess};
    std::atomic<bool> wakeResult{true};
    // Whether a stop of audio is told to the audio client, so that a test sees whether that client
    // was still attached.
    std::atomic<bool> notifyStops{false};

private:
    void note(const char* call);

    std::mutex fLock;
    std::vector<std::string> fCalls;
    std::vector<std::string> fCallsOffTheDeviceQueue;
};

class RecordingControl : public com_vork_driver_tide_control_interface
{
protected:
    com_vork_driver_tide_provider* CreateProvider(IOUSBHostInterface* interface) override;
};

// The started recording control service's provider, or null.
RecordingProvider* recordingProvider();

// Registers the recording control service (once per process), on devices of kRecordingVendor.
void registerRecordingControl();

} // namespace DextTesting
