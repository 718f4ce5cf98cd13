#pragma once

// A read-only Pasteboard over a native pasteboard and the types a view reads, made for the length
// of one drag callback. It gives the native pasteboard's strings of those types; it holds no byte
// buffers, and every change is ignored.

#include "Pasteboard.h"

#include <AppKit/NSPasteboard.h>

#include <vector>

namespace Pellix {

class CocoaReceiverPasteboard : public Pasteboard
{
public:
    // Neither the pasteboard (may be null) nor the types are retained or copied.
    CocoaReceiverPasteboard(NS::Pasteboard* pasteboard, const std::vector<UString>& types)
        : fPasteboard(pasteboard), fTypes(types)
    {}

    void ClearStrings() override {}
    void ClearData() override {}
    void SetString(const UString&, const UString&) override {}
    void SetData(const UString&, const Data&) override {}
    bool GetString(const UString& type, UString& value) const override;
    Data* GetData(const UString&) const override { return nullptr; }
    // The types of the list that the native pasteboard has a string for, with those strings.
    StringMap& GetStringMap() override;

private:
    NS::Pasteboard* const fPasteboard;
    const std::vector<UString>& fTypes;
};

} // namespace Pellix
