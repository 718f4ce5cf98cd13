#pragma once

// Bundles over CFBundle: the main bundle, and bundles found by identifier. There is one NS::Bundle
// for each CFBundle, and it lasts as long as the process, as CFBundle's bundles do.

#include <Foundation/NSObject.h>
#include <Foundation/NSTypes.h>

namespace NS {

class Bundle : public Object
{
public:
    // The bundle CFBundleGetMainBundle answers now.
    static Bundle* mainBundle();
    // The bundle that CFBundleGetBundleWithIdentifier finds (the main bundle, one made with
    // CFBundleCreate, or one whose executable is loaded from its Contents/MacOS/); nil for NULL or an
    // identifier no bundle has. Not retained for the caller.
    static Bundle* bundleWithIdentifier(String identifier);

    // Owned by the bundle; NULL when its Info.plist gives none.
    String bundleIdentifier() const;
    // The bundle's Contents/Resources, or the executable's folder outside a bundle. The caller
    // releases the string.
    String resourcePath() const;

protected:
    ~Bundle() override = default;

private:
    explicit Bundle(CFBundleRef bundle) : fBundle(bundle) {}
    static Bundle* forBundle(CFBundleRef bundle);

    CFBundleRef fBundle;
};

} // namespace NS
