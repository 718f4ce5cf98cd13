/*
 * Reads the device's USB descriptors. It decodes string descriptors from 16-bit units into UTF-8
 * text, finds the first endpoint of a type and direction with a usable packet size, and copies the
 * configuration into a bounded buffer. It also tests for a UAC2 audio streaming interface,
 * collects a streaming alternate setting's channel names, and fills a name field cut on a UTF-8
 * boundary. Class-specific descriptors are read at raw byte offsets only after `isClassSpecific`
 * has checked their length against the minimum for their subtype. `CopyChannelNames` chains the
 * private finders from the interface to its AS general descriptor and then to the terminal that
 * names the channels.
 */
#include "UACDescriptors.h"

#include "DextReport.h"
#include "utf8_encodestr.h"

#include <DriverKit/OSString.h>

#include <algorithm>
#include <cstring>

namespace {

// `FindEndpoint` logs and skips endpoints whose max packet size is below this.
constexpr uint8_t kMinimumStreamPacket = 5;
// This caps the total bytes `CopyConfigurationDescriptors` copies. Going past it returns
// `kIOReturnNoMemory`.
constexpr size_t kDescriptorLimit = 2047;
// Per-channel name buffer, terminator included.
constexpr size_t kNameBufferBytes = 128;

constexpr uint8_t kAudioInterfaceClass = 1;
constexpr uint8_t kAudioStreamingSubclass = 2;
constexpr uint8_t kUAC2Protocol = 0x20;

// The UAC2 sizes a class-specific descriptor needs before its fields are read.
constexpr uint8_t kInputTerminalBytes = 17;
constexpr uint8_t kOutputTerminalBytes = 12;
constexpr uint8_t kASGeneralBytes = 16;
constexpr uint8_t kEndpointBytes = 7;

// Matched at bytes 4 and 5 of an input terminal when the link leads to an output terminal. The
// `input` flag picks between the two.
constexpr uint16_t kInputTerminalTypeForInput = 0x0602;
constexpr uint16_t kInputTerminalTypeForOutput = 0x0101;

const uint8_t* bytesOf(const IOUSBDescriptorHeader* header)
{
    return reinterpret_cast<const uint8_t*>(header);
}

// Byte 2 is read only after `bLength` shows it exists. Subtypes other than these three always give
// false, so callers can read fields up to the checked size.
bool isClassSpecific(const IOUSBDescriptorHeader* header, uint8_t subtype)
{
    if (header->bDescriptorType != kCSInterfaceDescriptorType || header->bLength < 3 ||
        bytesOf(header)[2] != subtype) {
        return false;
    }
    switch (subtype) {
    case kASGeneralSubtype:
        return header->bLength >= kASGeneralBytes;
    case kInputTerminalSubtype:
        return header->bLength >= kInputTerminalBytes;
    case kOutputTerminalSubtype:
        return header->bLength >= kOutputTerminalBytes;
    default:
        return false;
    }
}

// The first terminal of `subtype` with this ID, searching from the configuration's start.
const uint8_t* findTerminal(const IOUSBConfigurationDescriptor* configuration, uint8_t subtype,
                            uint8_t terminalID)
{
    for (const IOUSBDescriptorHeader* header =
             IOUSBGetNextDescriptorWithType(configuration, nullptr, kCSInterfaceDescriptorType);
         header != nullptr;
         header = IOUSBGetNextDescriptorWithType(configuration, header, kCSInterfaceDescriptorType)) {
        // Byte 3 is the terminal ID. It lies within the length `isClassSpecific` has just checked.
        if (isClassSpecific(header, subtype) && bytesOf(header)[3] == terminalID) {
            return bytesOf(header);
        }
    }
    return nullptr;
}

const IOUSBInterfaceDescriptor* findInterface(const IOUSBConfigurationDescriptor* configuration,
                                              uint8_t interfaceNumber, uint8_t alternateSetting)
{
    for (const IOUSBInterfaceDescriptor* interface = IOUSBGetNextInterfaceDescriptor(configuration, nullptr);
         interface != nullptr;
         interface = IOUSBGetNextInterfaceDescriptor(
             configuration, reinterpret_cast<const IOUSBDescriptorHeader*>(interface))) {
        // The length is checked before the number and setting fields are trusted.
        if (interface->bLength >= sizeof(IOUSBInterfaceDescriptor) &&
            interface->bInterfaceNumber == interfaceNumber &&
            interface->bAlternateSetting == alternateSetting) {
            return interface;
        }
    }
    return nullptr;
}

const uint8_t* findASGeneral(const IOUSBConfigurationDescriptor* configuration,
                             const IOUSBInterfaceDescriptor* interface)
{
    const auto* parent = reinterpret_cast<const IOUSBDescriptorHeader*>(interface);
    for (const IOUSBDescriptorHeader* header =
             IOUSBGetNextAssociatedDescriptor(configuration, parent, nullptr);
         header != nullptr; header = IOUSBGetNextAssociatedDescriptor(configuration, parent, header)) {
        // Descriptors associated with a streaming interface are expected to be class-specific
        // interface descriptors.
        DextAssert(header->bDescriptorType == kCSInterfaceDescriptorType,
                   "acdh->bDescriptorType == CS_INTERFACE_descriptorType");
        if (isClassSpecific(header, kASGeneralSubtype)) {
            return bytesOf(header);
        }
    }
    return nullptr;
}

} // namespace

// On any failure after the size check, `text` is left as an empty string. A zero `textSize` writes
// nothing.
bool GetStringDescriptor(StringDescriptorReader& reader, uint8_t index, char* text, size_t textSize)
{
    if (textSize == 0) {
        return false;
    }
    text[0] = 0;
    uint8_t descriptor[kStringDescriptorBytes] = {};
    const size_t received = reader.read(index, descriptor);
    // A device may claim more than it sent: only the bytes that came are read.
    const size_t length = std::min<size_t>(descriptor[0], received);
    // Fewer than 3 bytes leaves no whole 16-bit unit after the 2-byte header.
    if (length < 3) {
        DextLog("GetStringDescriptor - return false - stringDescriptor.get() == %p",
                received != 0 ? static_cast<void*>(descriptor) : nullptr);
        return false;
    }
    uint16_t units[kStringDescriptorBytes / 2];
    // An odd trailing byte is dropped: a length of 9 gives 6 bytes, three units.
    const size_t unitBytes = (length - 2u) & ~size_t(1);
    std::memcpy(units, descriptor + 2, unitBytes);
    size_t written = 0;
    // One byte stays free for the terminator, which the encoder is told not to write.
    utf8_encodestr(units, unitBytes, reinterpret_cast<uint8_t*>(text), &written, textSize - 1, 0,
                   UTF_NO_NULL_TERM);
    text[written] = 0;
    return true;
}

const IOUSBEndpointDescriptor* FindEndpoint(const IOUSBConfigurationDescriptor* configuration,
                                            const IOUSBInterfaceDescriptor* interface, uint8_t type,
                                            uint8_t direction)
{
    if (configuration == nullptr || interface == nullptr) {
        return nullptr;
    }
    for (const IOUSBEndpointDescriptor* endpoint =
             IOUSBGetNextEndpointDescriptor(configuration, interface, nullptr);
         endpoint != nullptr;
         endpoint = IOUSBGetNextEndpointDescriptor(
             configuration, interface, reinterpret_cast<const IOUSBDescriptorHeader*>(endpoint))) {
        // Too short a descriptor, or a wrong type or direction, moves on without reading the
        // packet size.
        if (endpoint->bLength < kEndpointBytes || IOUSBGetEndpointType(endpoint) != type ||
            IOUSBGetEndpointDirection(endpoint) != direction) {
            continue;
        }
        const uint32_t maxPacketSize = IOUSBGetEndpointMaxPacketSize(endpoint);
        DextLog("examining maxPacketSize %d (ep %02x)\n", maxPacketSize, endpoint->bEndpointAddress);
        // The first match in configuration order wins.
        if (maxPacketSize >= kMinimumStreamPacket) {
            return endpoint;
        }
    }
    return nullptr;
}

IOReturn CopyConfigurationDescriptors(const IOUSBConfigurationDescriptor* configuration,
                                      KorvanDeviceIO::USBDescriptors* descriptors)
{
    size_t total = 0;
    // A descriptor that would cross the limit is refused whole, never copied in part.
    auto append = [&](const IOUSBDescriptorHeader* header) {
        if (total + header->bLength > kDescriptorLimit) {
            return false;
        }
        std::memcpy(descriptors->fData + total, header, header->bLength);
        total += header->bLength;
        return true;
    };
    if (configuration != nullptr) {
        // The configuration descriptor's own bytes are known to be there up to the next descriptor
        // the walk finds, else as far as its fixed fields.
        const auto* start = reinterpret_cast<const uint8_t*>(configuration);
        const IOUSBDescriptorHeader* first = IOUSBGetNextDescriptor(configuration, nullptr);
        const size_t ownBytes =
            first != nullptr ? size_t(reinterpret_cast<const uint8_t*>(first) - start)
                             : std::min<size_t>(configuration->bLength, sizeof(IOUSBConfigurationDescriptor));
        // A stretch this long cannot fit even before the first descriptor is appended.
        if (ownBytes > kDescriptorLimit) {
            return kIOReturnNoMemory;
        }
        std::memcpy(descriptors->fData, start, ownBytes);
        total = ownBytes;
        for (const IOUSBDescriptorHeader* header = first; header != nullptr;
             header = IOUSBGetNextDescriptor(configuration, header)) {
            if (!append(header)) {
                return kIOReturnNoMemory;
            }
        }
    }
    // A null configuration yields an empty copy and still succeeds.
    descriptors->fLength = static_cast<uint32_t>(total);
    return kIOReturnSuccess;
}

bool IsAudioStreamingInterface(const IOUSBInterfaceDescriptor* interface)
{
    return interface != nullptr && interface->bLength >= sizeof(IOUSBInterfaceDescriptor) &&
           interface->bInterfaceClass == kAudioInterfaceClass &&
           interface->bInterfaceSubClass == kAudioStreamingSubclass &&
           interface->bInterfaceProtocol == kUAC2Protocol;
}

OSArray* CopyChannelNames(const IOUSBConfigurationDescriptor* configuration, StringDescriptorReader& reader,
                          uint8_t interfaceNumber, uint8_t alternateSetting, bool input)
{
    if (configuration == nullptr) {
        ReportBooleanError("cfd.get()");
        return nullptr;
    }
    const IOUSBInterfaceDescriptor* ifd = findInterface(configuration, interfaceNumber, alternateSetting);
    if (ifd == nullptr) {
        ReportBooleanError("ifd");
        return nullptr;
    }
    const uint8_t* general = findASGeneral(configuration, ifd);
    if (general == nullptr) {
        return nullptr;
    }
    // Byte 3 of the AS general descriptor is the ID of the terminal the interface links to.
    const uint8_t terminalLink = general[3];
    const uint8_t* itd = findTerminal(configuration, kInputTerminalSubtype, terminalLink);
    const uint8_t* otd = findTerminal(configuration, kOutputTerminalSubtype, terminalLink);
    // The first terminal with the link's ID in configuration order decides.
    if (otd != nullptr && (itd == nullptr || otd < itd)) {
        const uint16_t wanted = input ? kInputTerminalTypeForInput : kInputTerminalTypeForOutput;
        itd = nullptr;
        for (const IOUSBDescriptorHeader* header =
                 IOUSBGetNextDescriptorWithType(configuration, nullptr, kCSInterfaceDescriptorType);
             header != nullptr && itd == nullptr;
             header = IOUSBGetNextDescriptorWithType(configuration, header, kCSInterfaceDescriptorType)) {
            const uint8_t* bytes = bytesOf(header);
            // `otd[7]` is the output terminal's source ID. Bytes 4 and 5 hold the input terminal's
            // type, little-endian.
            if (isClassSpecific(header, kInputTerminalSubtype) && bytes[3] == otd[7] &&
                uint16_t(bytes[4] | bytes[5] << 8) == wanted) {
                itd = bytes;
            }
        }
        if (itd == nullptr) {
            ReportBooleanError("itd");
            return nullptr;
        }
    } else if (itd == nullptr) {
        return nullptr;
    }
    // The AS general descriptor's channel count (byte 10) may not exceed the input terminal's
    // (byte 8).
    const uint8_t numChannels = general[10];
    if (numChannels > itd[8]) {
        IOLog("Assertion failed (numChannels <= itd->bNrChannels) %s", DEXT_WHERE);
        return nullptr;
    }
    OSArray* names = OSArray::withCapacity(numChannels);
    if (names == nullptr) {
        return nullptr;
    }
    for (uint32_t i = 0; i < numChannels; ++i) {
        // Names come from consecutive string indices starting at byte 13. The `uint8_t` cast wraps
        // past 255.
        const uint8_t stringIndex = static_cast<uint8_t>(itd[13] + i);
        char buf[kNameBufferBytes] = {};
        // Any failure releases the array, so a partial list is never returned.
        if (!GetStringDescriptor(reader, stringIndex, buf, sizeof(buf))) {
            ReportBooleanError("GetStringDescriptor(dev, stringIndex, buf, kBufSize)");
            names->release();
            return nullptr;
        }
        OSString* nameStr = OSString::withCString(buf);
        if (nameStr == nullptr) {
            ReportBooleanError("nameStr.get()");
            names->release();
            return nullptr;
        }
        names->setObject(nameStr);
        // The array keeps its own reference to the string, so this one is dropped.
        nameStr->release();
    }
    return names;
}

// Copies `name` into `field`, cut to leave room for a terminator.
void WriteUTF8NameField(char (&field)[KorvanDeviceIO::kNameFieldBytes], const char* name)
{
    size_t length = std::strlen(name);
    if (length > KorvanDeviceIO::kNameFieldBytes - 1) {
        length = KorvanDeviceIO::kNameFieldBytes - 1;
        // Back off to the start of a sequence when the cut lands inside one.
        while (length > 0 && (static_cast<uint8_t>(name[length]) & 0xC0) == 0x80) {
            --length;
        }
    }
    // Zero-filling first leaves the field terminated and padded whatever the length.
    std::memset(field, 0, sizeof(field));
    std::memcpy(field, name, length);
}
