/*
 * Reads strings from the native pasteboard for the given types only; writes and byte data are not
 * supported.
 */
#include "CocoaReceiverPasteboard.h"

#include "UString/UStringConvertMac.h"

#include <AutoCFRef.h>

namespace Pellix {

bool CocoaReceiverPasteboard::GetString(const UString& type, UString& value) const
{
    // A null native pasteboard reads as empty.
    if (!fPasteboard) {
        return false;
    }
    const auto_cfref<CFStringRef> string(fPasteboard->stringForType(UStringToCF(type).get()));
    if (!string.get()) {
        return false;
    }
    value = CFToUString(string.get());
    return true;
}

Pasteboard::StringMap& CocoaReceiverPasteboard::GetStringMap()
{
    StringMap& strings = Pasteboard::GetStringMap();
    // The base map is reused, so it is emptied first; a type the pasteboard no longer holds would
    // otherwise linger from an earlier call.
    strings.clear();
    if (fPasteboard) {
        for (const UString& type : fTypes) {
            UString value;
            if (GetString(type, value)) {
                strings[type] = value;
            }
        }
    }
    return strings;
}

} // namespace Pellix
