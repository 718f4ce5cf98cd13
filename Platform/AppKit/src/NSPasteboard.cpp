/*
 * Named pasteboards are created on first request and kept in a process-wide map, so one name
 * always gives the same object. declareTypes clears the contents, retains the declared types and
 * returns a raised change count. setData stores a private copy of the bytes, only under a declared
 * type, and replaces any earlier data for that type. Strings are stored and read back as UTF-8
 * data.
 */
#include <AppKit/NSPasteboard.h>
#include <Foundation/NSString.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <string>

namespace NS {

const String PasteboardTypeString = CFSTR("NSStringPboardType");
const String PasteboardTypeTIFF = CFSTR("NeXT TIFF v4.0 pasteboard type");
const String PasteboardTypeFilenames = CFSTR("NSFilenamesPboardType");
const String PasteboardTypeColor = CFSTR("NSColorPboardType");
const String PasteboardNameDrag = CFSTR("NSDragPboard");

namespace {

// Guards only the name map in pasteboardWithName.
std::mutex gLock;

} // namespace

Pasteboard* Pasteboard::generalPasteboard()
{
    return pasteboardWithName(CFSTR("NSGeneralPboard"));
}

Pasteboard* Pasteboard::pasteboardWithName(String name)
{
    // The pasteboards live as long as the process.
    static auto* pasteboards = new std::map<std::string, Pasteboard*>;
    std::lock_guard lock(gLock);
    // The first lookup of a name inserts a null entry, which is filled below.
    Pasteboard*& pasteboard = (*pasteboards)[UTF8String(name)];
    if (pasteboard == nullptr) {
        pasteboard = new Pasteboard;
    }
    return pasteboard;
}

Pasteboard::~Pasteboard()
{
    clear();
}

void Pasteboard::clear()
{
    // Releases the declared types and each stored type and data.
    for (String type : fTypes) {
        CFRelease(type);
    }
    fTypes.clear();
    for (auto& [type, data] : fContents) {
        CFRelease(type);
        data->release();
    }
    fContents.clear();
}

long Pasteboard::declareTypes(Array types, Object*)
{
    clear();
    // A null array declares nothing but still raises the count; the first declaration returns 1.
    for (CFIndex i = 0; types != nullptr && i < CFArrayGetCount(types); ++i) {
        fTypes.push_back(static_cast<String>(CFRetain(CFArrayGetValueAtIndex(types, i))));
    }
    return ++fChangeCount;
}

bool Pasteboard::setData(Data* data, String type)
{
    // Types compare with CFEqual. An undeclared type or null data stores nothing and returns
    // false.
    const auto declared =
        std::find_if(fTypes.begin(), fTypes.end(), [type](String t) { return CFEqual(t, type); });
    if (declared == fTypes.end() || data == nullptr) {
        return false;
    }
    // The bytes are copied, so later changes to the caller's data are not seen.
    Data* copy = Data::dataWithBytes(data->bytes(), data->length());
    // Turns the const iterator from entryFor into a mutable one by its offset.
    auto held = fContents.begin() + (entryFor(type) - fContents.cbegin());
    if (held != fContents.end()) {
        held->second->release();
        held->second = copy;
    } else {
        fContents.emplace_back(static_cast<String>(CFRetain(type)), copy);
    }
    return true;
}

bool Pasteboard::setString(String string, String type)
{
    if (string == nullptr) {
        return false;
    }
    const std::string text = UTF8String(string);
    Data* data = Data::dataWithBytes(text.data(), text.size());
    const bool set = setData(data, type);
    data->release();
    return set;
}

Pasteboard::Contents::const_iterator Pasteboard::entryFor(String type) const
{
    return std::find_if(fContents.begin(), fContents.end(),
                        [type](const auto& entry) { return CFEqual(entry.first, type); });
}

Data* Pasteboard::dataForType(String type) const
{
    auto held = entryFor(type);
    return held != fContents.end() ? held->second : nullptr;
}

String Pasteboard::stringForType(String type) const
{
    const Data* data = dataForType(type);
    // Null when nothing is stored under the type.
    return data != nullptr ? createStringWithUTF8(data->view()) : nullptr;
}

Array Pasteboard::types() const
{
    // Builds a new array on each call, retaining each type; the caller owns it.
    return CFArrayCreate(nullptr, reinterpret_cast<const void**>(const_cast<String*>(fTypes.data())),
                         CFIndex(fTypes.size()), &kCFTypeArrayCallBacks);
}

} // namespace NS
