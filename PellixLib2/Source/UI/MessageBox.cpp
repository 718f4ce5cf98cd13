/*
 * Builds an alert from the heading and text, adds localised buttons picked by the low four flag
 * bits, makes it critical when the style bits equal the critical value, runs it modally and folds
 * the answer into 1 or 2.
 */
#include "MessageBox.h"

#include "XML/XMLResourceListReader.h"

#include <AppKit/NSAlert.h>
#include <Foundation/NSString.h>
#include <os/log.h>

#include <AutoCFRef.h>
#include <ScopedObjc.h>

namespace Pellix {

namespace {

enum : unsigned int
{
    kButtonsMask = 0x0F,
    kButtonsStandard = 0,
    kButtonsOKCancel = 1,
    kButtonsYesNo = 4,
    kStyleMask = 0xF0,
    kStyleCritical = 0x30,
};

// The whole text, through UTF-8.
auto_cfref<CFStringRef> NativeString(const UString& text)
{
    return auto_cfref<CFStringRef>(NS::createStringWithUTF8(text.utf8_str()));
}

} // namespace

int MessageBox(const UString& text, const UString& heading, unsigned int flags)
{
    const Cocoa::scoped_objc<NS::Alert> alert(NS::Alert::create());
    alert->setMessageText(NativeString(heading).get());
    alert->setInformativeText(NativeString(text).get());

    // All four titles are looked up on every call, whichever set the flags pick.
    const UString ok = LookupString("MBOK");
    const UString cancel = LookupString("MBCancel");
    const UString yes = LookupString("MBYes");
    const UString no = LookupString("MBNo");
    switch (flags & kButtonsMask) {
    case kButtonsStandard:
        // No buttons are added, so the alert shows its own single default button.
        break;
    case kButtonsOKCancel:
        alert->addButtonWithTitle(NativeString(ok).get());
        alert->addButtonWithTitle(NativeString(cancel).get());
        break;
    case kButtonsYesNo:
        alert->addButtonWithTitle(NativeString(yes).get());
        alert->addButtonWithTitle(NativeString(no).get());
        break;
    default:
        os_log(OS_LOG_DEFAULT, "Unknown message box type");
        break;
    }
    if ((flags & kStyleMask) == kStyleCritical) {
        alert->setAlertStyle(NS::AlertStyleCritical);
    }
    // The first button and every other modal answer map to 1; only the second button gives 2.
    return alert->runModal() == NS::AlertSecondButtonReturn ? 2 : 1;
}

} // namespace Pellix
