#include <Foundation/NSString.h>

#include <string_view>

namespace NS {

namespace {

String decode(std::string_view bytes, CFStringEncoding encoding)
{
    return CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(bytes.data()),
                                   static_cast<CFIndex>(bytes.size()), encoding, false);
}

// UTF-16 only with a byte-order mark, whose order it gives; an odd length or an unpaired surrogate
// is refused by the conversion.
String decodeMarkedUTF16(std::string_view bytes)
{
    CFStringEncoding order;
    if (bytes.starts_with("\xFF\xFE")) {
        order = kCFStringEncodingUTF16LE;
    } else if (bytes.starts_with("\xFE\xFF")) {
        order = kCFStringEncodingUTF16BE;
    } else {
        return nullptr;
    }
    bytes.remove_prefix(2);
    if (bytes.size() % 2 != 0) {
        return nullptr;
    }
    return decode(bytes, order);
}

} // namespace

String createStringWithBytes(const void* bytes, size_t length, StringEncoding encoding)
{
    const std::string_view text(static_cast<const char*>(bytes), length);
    switch (encoding) {
    case UTF8StringEncoding:
        return decode(text, kCFStringEncodingUTF8);
    case UnicodeStringEncoding:
        return decodeMarkedUTF16(text);
    }
    return nullptr;
}

} // namespace NS
