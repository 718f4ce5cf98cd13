// The channel-name walk over random configurations and strings: every name it gives is a terminated
// string of at most 127 bytes made of no more than the bytes the device sent, every table entry ends
// in a NUL, and no read leaves the bytes.
//
// Input: interface number, alternate setting, direction (odd: input), a little-endian u16 length,
// that many configuration bytes, then string descriptors given indices 1, 2, ... in order, each as
// long as its bLength claims: the last one, cut by the input's end, claims more than the device sent.

#include <UACDescriptors.h>

#include <DriverKit/OSString.h>
#include <DriverKitTesting/DriverKitTesting.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

void require(bool condition)
{
    if (!condition) {
        std::abort();
    }
}

class FuzzStrings : public StringDescriptorReader
{
public:
    FuzzStrings(const uint8_t* data, size_t size)
    {
        for (size_t at = 0; at < size && fStrings.size() < 255;) {
            const size_t length = data[at] == 0 ? 1 : data[at];
            fStrings.emplace_back(data + at, data + std::min(size, at + length));
            at += length;
        }
    }

    size_t read(uint8_t index, uint8_t (&descriptor)[kStringDescriptorBytes]) override
    {
        if (index == 0 || index > fStrings.size()) {
            return 0;
        }
        const std::vector<uint8_t>& string = fStrings[index - 1];
        std::memcpy(descriptor, string.data(), string.size());
        // What the sent units can make at most: three bytes of UTF-8 each.
        const size_t sent = std::min<size_t>(string[0], string.size());
        fLimits.push_back(sent < 2 ? 0 : (sent - 2) / 2 * 3);
        return string.size();
    }

    // The most bytes of UTF-8 each string read so far can give, in the order they were read.
    const std::vector<size_t>& limits() const { return fLimits; }

private:
    std::vector<std::vector<uint8_t>> fStrings;
    std::vector<size_t> fLimits;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 5) {
        return 0;
    }
    const size_t length = std::min<size_t>(data[3] | data[4] << 8, size - 5);
    // The platform hands out no configuration shorter than its fixed fields.
    if (length < sizeof(IOUSBConfigurationDescriptor)) {
        return 0;
    }
    const IOUSBConfigurationDescriptor* configuration = DriverKitTesting::copyConfiguration(data + 5, length);
    FuzzStrings strings(data + 5 + length, size - 5 - length);
    OSArray* names = CopyChannelNames(configuration, strings, data[0], data[1], (data[2] & 1) != 0);
    if (names != nullptr) {
        require(names->getCount() <= 255);
        // The walk reads one string per name, in order.
        require(strings.limits().size() == names->getCount());
        for (uint32_t i = 0; i < names->getCount(); ++i) {
            const auto* name = OSDynamicCast(OSString, names->getObject(i));
            require(name != nullptr && name->getLength() <= 127);
            require(name->getLength() <= strings.limits()[i]);
            char entry[KorvanDeviceIO::kNameFieldBytes];
            std::memset(entry, 0x55, sizeof(entry));
            WriteUTF8NameField(entry, name->getCStringNoCopy());
            require(std::memchr(entry, 0, sizeof(entry)) != nullptr);
        }
        names->release();
    }
    if (configuration != nullptr) {
        IOUSBHostFreeDescriptor(configuration);
    }
    return 0;
}
