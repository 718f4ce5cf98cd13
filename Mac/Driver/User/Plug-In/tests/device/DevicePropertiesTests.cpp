/*
 * Tests the device's property answers through GetPropertyData, SetPropertyData and their size and
 * settable queries, on a Wrenlet the fixture activates at 48 kHz. Get and Set turn a thrown
 * CAException into its OSStatus, so each test compares statuses. GetValue and GetString also check
 * that exactly the type's size came back. Control object IDs are reached as offsets from the
 * device's ID. ChildProcess gives a live client PID whose executable sits under a chosen folder
 * name, since the device's answers for transport type and input-mute settability depend on the
 * client.
 */
#include "DeviceFixture.h"

#include "CAException.h"
#include "PropAddressString.h"

#include <CoreFoundation/CFString.h>

#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Declared so posix_spawn hands each child the test process's own environment.
extern char** environ;

using namespace DeviceTesting;
using namespace PlugInTesting;

namespace {

// Scope defaults to global and element to 0, the main element; tests pass others for per-channel
// names and controls.
constexpr AudioObjectPropertyAddress Address(AudioObjectPropertySelector selector,
                                             AudioObjectPropertyScope scope = kAudioObjectPropertyScopeGlobal,
                                             AudioObjectPropertyElement element = 0)
{
    return {selector, scope, element};
}

std::string Text(CFStringRef string)
{
    // Zeroed so the text is always terminated; a string needing more than 255 UTF-8 bytes does not
    // fit.
    char buffer[256] = {};
    CFStringGetCString(string, buffer, sizeof(buffer), kCFStringEncodingUTF8);
    return buffer;
}

// A child process running a copy of sleep from `folder`; gone with the object.
class ChildProcess
{
public:
    explicit ChildProcess(const std::string& folder)
    {
        // mkdtemp fills in the Xs in place, so the array must be writable; the directory it makes
        // becomes the root that the destructor removes.
        char base[] = "/tmp/DevicePropsXXXXXX";
        fRoot = mkdtemp(base);
        const std::filesystem::path dir = fRoot / folder;
        std::filesystem::create_directories(dir);
        const std::filesystem::path program = dir / "client";
        // The copy of sleep runs as dir/client, so the client's executable path holds `folder`,
        // and argv keeps it sleeping for 60 s.
        std::filesystem::copy_file("/bin/sleep", program);
        char* argv[] = {const_cast<char*>("client"), const_cast<char*>("60"), nullptr};
        // On a failed spawn the PID stays 0, so the tests' ASSERT_GT fails and the destructor
        // kills nothing.
        if (posix_spawn(&fPid, program.c_str(), nullptr, nullptr, argv, environ) != 0) {
            fPid = 0;
        }
    }

    ~ChildProcess()
    {
        if (fPid > 0) {
            // SIGKILL followed by waitpid reaps the child, so no zombie is left behind.
            kill(fPid, SIGKILL);
            waitpid(fPid, nullptr, 0);
        }
        std::filesystem::remove_all(fRoot);
    }

    pid_t pid() const { return fPid; }

private:
    std::filesystem::path fRoot;
    pid_t fPid = 0;
};

class DeviceProperties : public DeviceFixture
{
protected:
    void SetUp() override
    {
        // The base SetUp runs first so the host, the work loop, the model and the 48 kHz clock are
        // in place before Activate publishes the service.
        DeviceFixture::SetUp();
        Activate();
    }

    OSStatus Get(AudioObjectID object, const AudioObjectPropertyAddress& address, UInt32 size,
                 std::vector<uint8_t>& out, pid_t client = 0)
    {
        // 0xEE fills the buffer so bytes the device did not write stand out. On success the buffer
        // is cut to the byte count the device reported; on a throw it keeps its full size.
        out.assign(size, 0xEE);
        UInt32 written = 0;
        try {
            fDevice->GetPropertyData(object, client, address, 0, nullptr, size, written, out.data());
        } catch (const CAException& failure) {
            return failure.GetError();
        }
        out.resize(written);
        return 0;
    }

    template <typename T>
    T GetValue(AudioObjectID object, const AudioObjectPropertyAddress& address, pid_t client = 0)
    {
        std::vector<uint8_t> out;
        // A nonzero status or a short write fails the test but still returns a value. min keeps
        // memcpy within both buffers, and whatever it does not copy stays zero in `value`.
        EXPECT_EQ(Get(object, address, sizeof(T), out, client), 0);
        T value{};
        EXPECT_EQ(out.size(), sizeof(T));
        std::memcpy(&value, out.data(), std::min(out.size(), sizeof(T)));
        return value;
    }

    std::string GetString(AudioObjectID object, const AudioObjectPropertyAddress& address)
    {
        const auto string = GetValue<CFStringRef>(object, address);
        std::string text = Text(string);
        // The CFString handed back is released here, so the caller owns it.
        CFRelease(string);
        return text;
    }

    template <typename T>
    OSStatus Set(AudioObjectID object, const AudioObjectPropertyAddress& address, const T& value)
    {
        try {
            fDevice->SetPropertyData(object, 0, address, 0, nullptr, sizeof(T), &value);
        } catch (const CAException& failure) {
            return failure.GetError();
        }
        return 0;
    }

    // Volume(0) is fDeviceID + 35 and Volume(1) is fDeviceID + 37. The ID after each volume is
    // used as Volume(channel) + 1 for that channel's output mute.
    AudioObjectID Volume(UInt32 channel) const { return fDeviceID + 35 + 2 * channel; }
    // InputMute(0) is fDeviceID + 3, with one ID per channel.
    AudioObjectID InputMute(UInt32 channel) const { return fDeviceID + 3 + channel; }
};

TEST_F(DeviceProperties, SampleRatesAsFitTheBuffer)
{
    std::vector<uint8_t> out;
    // 40 bytes hold two 16-byte AudioValueRanges plus 8 spare bytes. Only whole ranges are
    // written, so 32 bytes come back, while the full list needs 96 bytes, six ranges.
    ASSERT_EQ(Get(fDeviceID, Address(kAudioDevicePropertyAvailableNominalSampleRates), 40, out), 0);
    ASSERT_EQ(out.size(), 32u);
    AudioValueRange ranges[2];
    std::memcpy(ranges, out.data(), sizeof(ranges));
    EXPECT_EQ(ranges[0].mMinimum, 44100);
    EXPECT_EQ(ranges[0].mMaximum, 44100);
    EXPECT_EQ(ranges[1].mMinimum, 48000);
    EXPECT_EQ(fDevice->GetPropertyDataSize(
                  fDeviceID, 0, Address(kAudioDevicePropertyAvailableNominalSampleRates), 0, nullptr),
              96u);
}

TEST_F(DeviceProperties, Sizes4And8AndTheirShortBuffers)
{
    const struct
    {
        AudioObjectPropertySelector selector;
        AudioObjectPropertyScope scope;
        UInt32 size;
    } cases[] = {{kAudioDevicePropertyRelatedDevices, kAudioObjectPropertyScopeGlobal, 4},
                 {kAudioDevicePropertyZeroTimeStampPeriod, kAudioObjectPropertyScopeGlobal, 4},
                 {kAudioDevicePropertyNominalSampleRate, kAudioObjectPropertyScopeGlobal, 8},
                 {kAudioDevicePropertyPreferredChannelsForStereo, kAudioObjectPropertyScopeOutput, 8},
                 {kAudioDevicePropertySafetyOffset, kAudioObjectPropertyScopeInput, 4}};
    for (const auto& testCase : cases) {
        const auto address = Address(testCase.selector, testCase.scope);
        std::vector<uint8_t> out;
        // A buffer two bytes short of each property's size gets
        // kAudioHardwareBadPropertySizeError; a buffer of the exact size gets exactly that many
        // bytes.
        EXPECT_EQ(Get(fDeviceID, address, testCase.size - 2, out),
                  OSStatus(kAudioHardwareBadPropertySizeError))
            << FourCharacters(testCase.selector);
        EXPECT_EQ(Get(fDeviceID, address, testCase.size, out), 0) << FourCharacters(testCase.selector);
        EXPECT_EQ(out.size(), testCase.size);
    }
    EXPECT_EQ(GetValue<UInt32>(fDeviceID, Address(kAudioDevicePropertyRelatedDevices)), fDeviceID);
    EXPECT_EQ(GetValue<UInt32>(fDeviceID, Address(kAudioDevicePropertyZeroTimeStampPeriod)), 16384u);
    EXPECT_EQ(GetValue<Float64>(fDeviceID, Address(kAudioDevicePropertyNominalSampleRate)), 48000.0);
    // Input keeps two microframes more than output: its frames reach the buffer only after the bus
    // served their microframe.
    EXPECT_EQ(GetValue<UInt32>(fDeviceID,
                               Address(kAudioDevicePropertySafetyOffset, kAudioObjectPropertyScopeInput)),
              28u);
    EXPECT_EQ(GetValue<UInt32>(fDeviceID,
                               Address(kAudioDevicePropertySafetyOffset, kAudioObjectPropertyScopeOutput)),
              16u);
}

TEST_F(DeviceProperties, Names)
{
    EXPECT_EQ(GetString(fDeviceID, Address(kAudioObjectPropertyName)), "Wrenlet");
    EXPECT_EQ(GetString(fDeviceID, Address(kAudioObjectPropertyManufacturer)), "VORK, Inc");
    EXPECT_EQ(GetString(fDeviceID, Address(kAudioObjectPropertyElementName)), "Wrenlet");
    EXPECT_EQ(
        GetString(fDeviceID, Address(kAudioObjectPropertyElementName, kAudioObjectPropertyScopeInput, 3)),
        "Line In 3");
    EXPECT_EQ(GetString(fDeviceID, Address(kAudioObjectPropertyElementCategoryName,
                                           kAudioObjectPropertyScopeOutput, 11)),
              "Phones Out");
    EXPECT_EQ(GetString(fDeviceID,
                        Address(kAudioObjectPropertyElementNumberName, kAudioObjectPropertyScopeOutput, 12)),
              "2");
    EXPECT_EQ(GetString(fDeviceID,
                        Address(kAudioObjectPropertyElementCategoryName, kAudioObjectPropertyScopeInput, 21)),
              "");
    EXPECT_EQ(GetString(fDeviceID, Address(kAudioDevicePropertyDeviceUID)),
              "com_vork_driver_tide_control_interface:dev00001");
    EXPECT_EQ(GetString(fDevice->GetInputStreamID(), Address(kAudioObjectPropertyName)), "To Computer");
    EXPECT_EQ(GetString(fDevice->GetOutputStreamID(), Address(kAudioObjectPropertyName)), "From Computer");
}

TEST_F(DeviceProperties, VolumeScalarsDecibelsAndGains)
{
    const auto scalar = Address(kAudioLevelControlPropertyScalarValue, kAudioObjectPropertyScopeOutput, 1);
    const auto decibels = Address(kAudioLevelControlPropertyDecibelValue, kAudioObjectPropertyScopeOutput, 1);
    // Each row sets one value, as a scalar or in decibels, on channel 0's volume, then reads back
    // the scalar and the gain the device applies. Scalars clamp to [0, 1], and NaN and both
    // infinities give 0. In decibels, 0, 12 and +∞ dB reach 1, while -100 dB and NaN give 0.
    const struct
    {
        AudioObjectPropertyAddress address;
        Float32 value;
        Float32 scalar;
        float gain;
    } cases[] = {
        {scalar, 1.5f, 1.0f, 2147483392.0f},
        {decibels, -100.0f, 0.0f, 0.0f},
        {scalar, NAN, 0.0f, 0.0f},
        {scalar, INFINITY, 0.0f, 0.0f},
        {scalar, -INFINITY, 0.0f, 0.0f},
        {decibels, 0.0f, 1.0f, 2147483392.0f},
        {decibels, 12.0f, 1.0f, 2147483392.0f},
        {decibels, INFINITY, 1.0f, 2147483392.0f},
        {decibels, NAN, 0.0f, 0.0f},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.value);
        ASSERT_EQ(Set(Volume(0), testCase.address, testCase.value), 0);
        EXPECT_EQ(GetValue<Float32>(Volume(0), scalar), testCase.scalar);
        EXPECT_EQ(fDevice->GetOutputGain(0), testCase.gain);
    }
    // A scalar of 0.5 traced through the curve: 0.5^0.2961 ≈ 0.8145, and (0.8145 − 1) × 97 / 20 ≈
    // −0.90. So the gain is about 10^−0.90 ≈ 0.126 of 2147483392, near 2.7e8, checked within 1000.
    ASSERT_EQ(Set(Volume(0), scalar, 0.5f), 0);
    EXPECT_NEAR(fDevice->GetOutputGain(0),
                2147483392.0f * std::pow(10.0f, (std::pow(0.5f, 0.29613208770751953f) - 1) * 97 / 20),
                1000.0f);
    const auto mute = Address(kAudioBooleanControlPropertyValue, kAudioObjectPropertyScopeOutput, 1);
    // Setting the mute drops the gain to 0 whatever the volume; clearing it brings back the 0.5
    // volume's gain, which is above 0.
    ASSERT_EQ(Set(Volume(0) + 1, mute, UInt32(1)), 0);
    EXPECT_EQ(fDevice->GetOutputGain(0), 0.0f);
    ASSERT_EQ(Set(Volume(0) + 1, mute, UInt32(0)), 0);
    EXPECT_GT(fDevice->GetOutputGain(0), 0.0f);

    AudioValueRange range =
        GetValue<AudioValueRange>(Volume(0), Address(kAudioLevelControlPropertyDecibelRange));
    EXPECT_EQ(range.mMinimum, -INFINITY);
    EXPECT_EQ(range.mMaximum, 0.0);
}

TEST_F(DeviceProperties, ScalarToDecibelsAndBack)
{
    for (Float32 value : {1.0f, 0.75f, 0.5f, 0.25f, 0.1f, 0.01f}) {
        std::vector<uint8_t> buffer(4);
        std::memcpy(buffer.data(), &value, 4);
        UInt32 written = 0;
        // One 4-byte buffer carries the scalar in and the decibels out, then the decibels back in
        // and the scalar out. Volume(2) is fDeviceID + 39.
        fDevice->GetPropertyData(Volume(2), 0, Address(kAudioLevelControlPropertyConvertScalarToDecibels), 0,
                                 nullptr, 4, written, buffer.data());
        Float32 db;
        std::memcpy(&db, buffer.data(), 4);
        EXPECT_LE(db, 0.0f);
        fDevice->GetPropertyData(Volume(2), 0, Address(kAudioLevelControlPropertyConvertDecibelsToScalar), 0,
                                 nullptr, 4, written, buffer.data());
        Float32 back;
        std::memcpy(&back, buffer.data(), 4);
        // The round trip must land within 1e-5 of the start, even for scalars down to 0.01.
        EXPECT_NEAR(back, value, 1e-5f) << value << " -> " << db << " dB";
    }
}

TEST_F(DeviceProperties, StreamFormatsAndActivity)
{
    AudioStreamBasicDescription format = GetValue<AudioStreamBasicDescription>(
        fDevice->GetOutputStreamID(), Address(kAudioStreamPropertyPhysicalFormat));
    EXPECT_EQ(format.mChannelsPerFrame, 22u);
    EXPECT_EQ(format.mSampleRate, 48000);
    format.mChannelsPerFrame = 2;
    format.mBytesPerFrame = format.mBytesPerPacket = 8;
    // A two-channel copy of the 22-channel format, with 8-byte frames, is refused with
    // kAudioDeviceUnsupportedFormatError.
    EXPECT_EQ(Set(fDevice->GetOutputStreamID(), Address(kAudioStreamPropertyPhysicalFormat), format),
              OSStatus(kAudioDeviceUnsupportedFormatError));

    const auto active = Address(kAudioStreamPropertyIsActive);
    const size_t before = fHost.Changes().size();
    // The input stream is expected to be inactive already, so setting 0 posts nothing. Setting 1
    // then posts exactly one change, on the input stream's ID.
    ASSERT_EQ(Set(fDevice->GetInputStreamID(), active, UInt32(0)), 0);
    EXPECT_EQ(fHost.Changes().size(), before) << "no change, no notification";
    ASSERT_EQ(Set(fDevice->GetInputStreamID(), active, UInt32(1)), 0);
    ASSERT_EQ(fHost.Changes().size(), before + 1);
    EXPECT_EQ(fHost.Changes().back().fObjectID, fDevice->GetInputStreamID());
}

TEST_F(DeviceProperties, ClientsThatSeeNoTransportAndNoInputMute)
{
    const auto transport = Address(kAudioDevicePropertyTransportType);
    const auto inputMute = Address(kAudioBooleanControlPropertyValue, kAudioObjectPropertyScopeInput, 1);
    {
        // Each child lives in its own block, so it is killed and reaped before the next. Under
        // Marrowtrack the transport type reads 0 and input mute stays settable; under zoom.us it
        // reads USB and input mute is not settable.
        ChildProcess client("Marrowtrack");
        ASSERT_GT(client.pid(), 0);
        EXPECT_EQ(GetValue<UInt32>(fDeviceID, transport, client.pid()), 0u);
        EXPECT_TRUE(fDevice->IsPropertySettable(InputMute(0), client.pid(), inputMute));
    }
    {
        ChildProcess client("zoom.us");
        ASSERT_GT(client.pid(), 0);
        EXPECT_EQ(GetValue<UInt32>(fDeviceID, transport, client.pid()), UInt32(kAudioDeviceTransportTypeUSB));
        EXPECT_FALSE(fDevice->IsPropertySettable(InputMute(0), client.pid(), inputMute));
    }
    // A PID whose process has already exited and been reaped gets the ordinary answers: USB, and a
    // settable input mute.
    pid_t exited = 0;
    char* argv[] = {const_cast<char*>("true"), nullptr};
    ASSERT_EQ(posix_spawn(&exited, "/bin/true", nullptr, nullptr, argv, environ), 0);
    waitpid(exited, nullptr, 0);
    EXPECT_EQ(GetValue<UInt32>(fDeviceID, transport, exited), UInt32(kAudioDeviceTransportTypeUSB));
    EXPECT_TRUE(fDevice->IsPropertySettable(InputMute(0), exited, inputMute));
}

TEST_F(DeviceProperties, ForeignIdsAndShortBuffers)
{
    std::vector<uint8_t> out;
    const auto address = Address(kAudioObjectPropertyName);
    // fDeviceID + 500 names no object of this device. The call fails with a bad-object error and
    // logs a line naming the property address.
    EXPECT_EQ(Get(fDeviceID + 500, address, 8, out), OSStatus(kAudioHardwareBadObjectError));
    EXPECT_TRUE(fLog.contains("GetPropertyData - bad object ID for property " + PropAddressString(address)))
        << fLog.text();
    EXPECT_EQ(Get(fDeviceID, Address(kAudioDevicePropertyRelatedDevices), 2, out),
              OSStatus(kAudioHardwareBadPropertySizeError));
    // An unknown selector with a large enough buffer gets kAudioHardwareUnknownPropertyError
    // rather than a size error.
    EXPECT_EQ(Get(fDeviceID, Address('xxxx'), 8, out), OSStatus(kAudioHardwareUnknownPropertyError));
}

TEST_F(DeviceProperties, RatesThatAreNotSupportedChangeNothing)
{
    // Each rate (below the supported ones, NaN, +∞, negative or huge) is set both as the nominal
    // rate and as the output stream's physical-format rate. Both sets return 0, unlike the channel
    // change refused above.
    for (Float64 rate : {22050.0, double(NAN), double(INFINITY), -48000.0, 1e20}) {
        SCOPED_TRACE(rate);
        ASSERT_EQ(Set(fDeviceID, Address(kAudioDevicePropertyNominalSampleRate), rate), 0);
        AudioStreamBasicDescription format = GetValue<AudioStreamBasicDescription>(
            fDevice->GetOutputStreamID(), Address(kAudioStreamPropertyPhysicalFormat));
        format.mSampleRate = rate;
        ASSERT_EQ(Set(fDevice->GetOutputStreamID(), Address(kAudioStreamPropertyPhysicalFormat), format), 0);
    }
    // The change applies the rate asked for before: the device's own.
    fDevice->PerformConfigChange(SA_Device::kConfigChangeAction, fDevice);
    EXPECT_EQ(GetValue<Float64>(fDeviceID, Address(kAudioDevicePropertyNominalSampleRate)), 48000.0);
    EXPECT_TRUE(fLog.contains("SET SAMPLE RATE 0"));
}

} // namespace
