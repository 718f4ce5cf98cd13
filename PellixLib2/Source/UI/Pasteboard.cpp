/*
 * Keeps a pasteboard's values in two maps keyed by type name: strings by value, and byte buffers
 * as heap copies that the pasteboard owns and deletes when they are replaced or cleared, or when
 * the pasteboard is destroyed. GetData hands out the stored buffer itself.
 */
#include "Pasteboard.h"

#include <AppKit/NSPasteboard.h>
#include <Foundation/NSString.h>

namespace Pellix {

// Built from the platform's type constants at static initialisation, as UTF-8.
const UString Pasteboard::kStringType(NS::UTF8String(NS::PasteboardTypeString), UString::kUTF8);
const UString Pasteboard::kImageType(NS::UTF8String(NS::PasteboardTypeTIFF), UString::kUTF8);

Pasteboard::~Pasteboard()
{
    ClearData();
}

void Pasteboard::ClearStrings()
{
    fStringMap.clear();
}

void Pasteboard::ClearData()
{
    for (auto& entry : fDataMap) {
        delete entry.second;
    }
    fDataMap.clear();
}

void Pasteboard::SetString(const UString& type, const UString& value)
{
    fStringMap[type] = value;
}

void Pasteboard::SetData(const UString& type, const Data& data)
{
    // Copied before the old value goes, which may be `data` itself.
    auto copy = std::make_unique<Data>(data);
    // operator[] inserts a null entry for a new type, and deleting null does nothing, so new and
    // replaced types take the same path.
    Data*& stored = fDataMap[type];
    delete stored;
    stored = copy.release();
}

bool Pasteboard::GetString(const UString& type, UString& value) const
{
    const auto found = fStringMap.find(type);
    if (found == fStringMap.end()) {
        return false;
    }
    value = found->second;
    return true;
}

Data* Pasteboard::GetData(const UString& type) const
{
    const auto found = fDataMap.find(type);
    return found == fDataMap.end() ? nullptr : found->second;
}

Pasteboard::DataMap& Pasteboard::GetDataMap()
{
    return fDataMap;
}

Pasteboard::StringMap& Pasteboard::GetStringMap()
{
    return fStringMap;
}

} // namespace Pellix
