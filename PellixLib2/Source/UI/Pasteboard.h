#pragma once

// The library's platform-neutral clipboard and drag-and-drop container: text values and byte-buffer
// values, each keyed by a type name. Panes and views receive one in their drag operations; the
// Cocoa view host fills one for drags.

#include "Data.h"

#include "UString/UString.h"

#include <map>
#include <memory>

namespace Pellix {

class Pasteboard
{
public:
    // Platform state of a pasteboard: a platform object, null until a platform sets one.
    class Impl
    {
    public:
        virtual ~Impl() = default;

        void* fPlatform = nullptr;
    };

    // The platform's text and TIFF image type names.
    static const UString kStringType;
    static const UString kImageType;

    using DataMap = std::map<UString, Data*>;
    using StringMap = std::map<UString, UString>;

    Pasteboard() = default;
    Pasteboard(const Pasteboard&) = delete;
    Pasteboard& operator=(const Pasteboard&) = delete;
    virtual ~Pasteboard();

    virtual void ClearStrings();
    virtual void ClearData();
    virtual void SetString(const UString& type, const UString& value);
    // Stores a copy of the bytes, replacing an earlier value of the type.
    virtual void SetData(const UString& type, const Data& data);
    // False, with `value` left as it was, when there is no string of the type.
    virtual bool GetString(const UString& type, UString& value) const;
    // Still owned by the pasteboard; null when there is no value of the type.
    virtual Data* GetData(const UString& type) const;
    virtual DataMap& GetDataMap();
    virtual StringMap& GetStringMap();

private:
    // Owns each Data.
    DataMap fDataMap;
    StringMap fStringMap;
    std::unique_ptr<Impl> fImpl;
};

} // namespace Pellix
