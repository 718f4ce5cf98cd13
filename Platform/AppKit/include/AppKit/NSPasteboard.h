#pragma once

// Pasteboards: the general one and the one drags carry. Declaring types clears the contents and
// names what may be put; data and strings go under declared types only.

#include <Foundation/NSData.h>
#include <Foundation/NSObject.h>
#include <Foundation/NSTypes.h>

#include <vector>

namespace NS {

extern const String PasteboardTypeString;    // "NSStringPboardType"
extern const String PasteboardTypeTIFF;      // "NeXT TIFF v4.0 pasteboard type"
extern const String PasteboardTypeFilenames; // "NSFilenamesPboardType"
extern const String PasteboardTypeColor;     // "NSColorPboardType"
extern const String PasteboardNameDrag;

class Pasteboard : public Object
{
public:
    static Pasteboard* generalPasteboard();
    // The general pasteboard or the drag pasteboard by name; others are made on first use.
    static Pasteboard* pasteboardWithName(String name);

    // The owner is not retained. Answers the new change count.
    long declareTypes(Array types, Object* owner);
    long changeCount() const { return fChangeCount; }
    // NO for a type not declared.
    bool setData(Data* data, String type);
    bool setString(String string, String type);
    // Owned by the pasteboard; NULL when nothing is under the type.
    Data* dataForType(String type) const;
    // A new string the caller releases; NULL when nothing is under the type.
    String stringForType(String type) const;
    // A new array of the declared types the caller releases.
    Array types() const;
    // Empties the pasteboard as a new one.
    void clear();

private:
    using Contents = std::vector<std::pair<String, Data*>>;

    Pasteboard() = default;
    ~Pasteboard() override;
    Contents::const_iterator entryFor(String type) const;

    std::vector<String> fTypes;
    // Strings are kept as their UTF-8 bytes.
    Contents fContents;
    long fChangeCount = 0;
};

} // namespace NS
