/*
 * Installs a driver system extension and shows how far the install got. Launch submits one
 * activation request with this object as its delegate. Each delegate callback moves fState and
 * redraws the status label through updateStatusText, which also shows any kept error. The
 * replacement callback records in fKeptInstalledExtension whether an equal version was kept, and
 * the failure callback reads that flag to decide whether a failure counts. When the process was
 * started with the installer argument, the window stays hidden and the app terminates after
 * whichever callback ends the request.
 */
#include "AppDelegate.h"

#include <Foundation/NSLog.h>
#include <Foundation/NSProcessInfo.h>
#include <dispatch/dispatch.h>

namespace {

constexpr const char* kExtensionIdentifier = "com.vork.driver.tide.dext";
constexpr const char* kAppName = "Vork Tide System Extension";
constexpr const char* kInstallerArgument = "calledFromInstaller";

NS::String makeString(const std::string& text)
{
    return CFStringCreateWithCString(nullptr, text.c_str(), kCFStringEncodingUTF8);
}

// True only when the first argument after the executable path is exactly the installer argument:
// "App calledFromInstaller" gives true, "App -v calledFromInstaller" gives false, and an argument
// list of length one gives false.
bool calledFromInstaller()
{
    NS::Array arguments = NS::ProcessInfo::processInfo().copyArguments();
    bool called = false;
    if (CFArrayGetCount(arguments) >= 2) {
        CFTypeRef second = CFArrayGetValueAtIndex(arguments, 1);
        NS::String expected = makeString(kInstallerArgument);
        called = CFGetTypeID(second) == CFStringGetTypeID() && CFEqual(second, expected);
        CFRelease(expected);
    }
    CFRelease(arguments);
    return called;
}

} // namespace

// Releases the error retained in requestDidFailWithError and the text field that showInstallError
// created.
AppDelegate::~AppDelegate()
{
    if (fInstallError != nullptr) {
        CFRelease(fInstallError);
    }
    if (fErrorDescription != nullptr) {
        fErrorDescription->release();
    }
}

void AppDelegate::awakeFromNib()
{
    NSLog(CFSTR("%s\n"), __PRETTY_FUNCTION__);
    // Drops any error or error field held from an earlier pass, so every state starts from
    // installing.
    if (fInstallError != nullptr) {
        CFRelease(fInstallError);
        fInstallError = nullptr;
    }
    if (fErrorDescription != nullptr) {
        fErrorDescription->release();
        fErrorDescription = nullptr;
    }
    fState = kInstalling;
    fVersionString = "2.0.0+95375";
    fCalledFromInstaller = calledFromInstaller();
    const NS::Color grey = NS::Color::colorWithRed(0.75, 0.75, 0.75, 1);
    setButtonTitleColor(openMonitorBtn, grey);
    setButtonTitleColor(openConsoleBtn, grey);
    NS::String name = makeString(kAppName);
    NS::String quit = makeString(std::string("Quit ") + kAppName);
    appMenuItem->setTitle(name);
    window->setTitle(name);
    quitMenuItem->setTitle(quit);
    CFRelease(quit);
    CFRelease(name);
}

// The window is shown only for a launch by hand. The request's callbacks are delivered on the main
// queue, so they touch fState and the views on the main thread.
void AppDelegate::applicationDidFinishLaunching(NS::Object*)
{
    if (!fCalledFromInstaller) {
        window->makeKeyAndOrderFront(this);
    }
    NS::String identifier = makeString(kExtensionIdentifier);
    NSLog(CFSTR("Activation request for %@"), identifier);
    OS::SystemExtensionRequest* request =
        OS::SystemExtensionRequest::activationRequestForExtension(identifier, dispatch_get_main_queue());
    if (request != nullptr) {
        request->setDelegate(this);
        OS::SystemExtensionManager::sharedManager().submitRequest(request);
        request->release();
    }
    CFRelease(identifier);
    updateStatusText();
}

bool AppDelegate::applicationShouldTerminateAfterLastWindowClosed(NS::Application*)
{
    return true;
}

void AppDelegate::applicationWillTerminate(NS::Object*) {}

// Only the approval callback sets kWaitingForApproval; an installer launch quits here instead of
// waiting for the user.
void AppDelegate::requestNeedsUserApproval(OS::SystemExtensionRequest*)
{
    NSLog(CFSTR("%s"), __PRETTY_FUNCTION__);
    fState = kWaitingForApproval;
    updateStatusText();
    quitIfCalledFromInstaller();
}

// Any finished request is shown as installed; the result value is only logged.
void AppDelegate::requestDidFinishWithResult(OS::SystemExtensionRequest*,
                                             OS::SystemExtensionRequestResult result)
{
    NSLog(CFSTR("%s %ld"), __PRETTY_FUNCTION__, long(result));
    NSLog(CFSTR("SYSX activation request succeeded"));
    fState = kInstalled;
    updateStatusText();
    quitIfCalledFromInstaller();
}

// Equal bundle versions cancel the replacement and keep the installed extension. The request then
// ends through requestDidFailWithError, which reads fKeptInstalledExtension to keep the installed
// status. Differing versions replace it.
OS::SystemExtensionReplacementAction
AppDelegate::requestActionForReplacingExtension(OS::SystemExtensionRequest*,
                                                OS::SystemExtensionProperties* existing,
                                                OS::SystemExtensionProperties* extension)
{
    NSLog(CFSTR("%s"), __PRETTY_FUNCTION__);
    fState = kInstalled;
    updateStatusText();
    if (CFEqual(existing->bundleVersion(), extension->bundleVersion())) {
        NSLog(CFSTR("DEXT already installed"));
        fKeptInstalledExtension = true;
        return OS::SystemExtensionReplacementAction::Cancel;
    }
    NSLog(CFSTR("Upgrading DEXT"));
    fKeptInstalledExtension = false;
    return OS::SystemExtensionReplacementAction::Replace;
}

void AppDelegate::requestDidFailWithError(OS::SystemExtensionRequest*, NS::Error error)
{
    NSLog(CFSTR("%s"), __PRETTY_FUNCTION__);
    // Only the cancelled replacement of an equal version leaves the installed status standing: a
    // replacement that was let go on and failed did not install anything.
    if (!(fState == kInstalled && fKeptInstalledExtension)) {
        NS::String description = CFErrorCopyDescription(error);
        NSLog(CFSTR("SYSX activation request failed"));
        NSLog(CFSTR("%@"), description);
        CFRelease(description);
        // The new error is retained before the old one is released, so that a repeat of the same
        // error object is not freed while it is held.
        CFRetain(error);
        if (fInstallError != nullptr) {
            CFRelease(fInstallError);
        }
        fInstallError = error;
        fState = kFailed;
        updateStatusText();
    }
    quitIfCalledFromInstaller();
}

void AppDelegate::quitIfCalledFromInstaller()
{
    if (fCalledFromInstaller) {
        NS::Application::sharedApplication().terminate(this);
    }
}

// The default case leaves the text empty, so an unknown state changes neither the label nor its
// colour.
void AppDelegate::updateStatusText()
{
    std::string text;
    NS::Color color = NS::Color::whiteColor();
    switch (fState) {
    case kInstalling:
        text = "Installing system extension";
        break;
    case kWaitingForApproval:
        text = "Waiting for user approval";
        break;
    case kInstalled:
        text = "System extension version " + fVersionString + " installed";
        color = NS::Color::colorWithRed(0, 1, 0, 1);
        break;
    case kFailed:
        text = "Installation failed";
        color = NS::Color::colorWithRed(1, 0, 0, 1);
        break;
    default:
        NSLog(CFSTR("Invalid status?"));
        break;
    }
    if (!text.empty()) {
        NS::String string = makeString(text);
        const double width = widthOfString(string, statusText->font());
        const NS::Rect frame = statusText->frame();
        // Keeps the label centred on its old centre: with x 100, width 200 and a text width of 80,
        // the new x is 100 + 100 - 40 = 160 and the new width is 80 + 10 = 90.
        statusText->setFrame(NS::MakeRect(frame.origin.x + frame.size.width * 0.5 - width * 0.5,
                                          frame.origin.y, width + 10, frame.size.height));
        statusText->setStringValue(string);
        statusText->setTextColor(color);
        statusText->setNeedsDisplay(true);
        CFRelease(string);
    }
    if (fInstallError != nullptr) {
        showInstallError();
    }
}

// Creates the error field on the first call, adds it to the content view and keeps it in
// fErrorDescription. Later calls only replace its text and frame.
void AppDelegate::showInstallError()
{
    NS::View* content = window->contentView();
    if (fErrorDescription == nullptr) {
        fErrorDescription = NS::TextField::create(NS::Rect{});
        if (fErrorDescription == nullptr) {
            return;
        }
        content->addSubview(fErrorDescription);
    }
    NS::String description = CFErrorCopyDescription(fInstallError);
    CFMutableStringRef text = CFStringCreateMutable(nullptr, 0);
    CFStringAppend(text, CFSTR("Error: "));
    CFStringAppend(text, description);
    fErrorDescription->setStringValue(text);
    CFRelease(text);
    CFRelease(description);
    const NS::Rect bounds = content->bounds();
    const double y = statusText->frame().origin.y;
    // Insets the field 40 points from the sides and bottom and stops it 40 points short of the
    // status label's y. With a width of 480 and a status y of 200, the field is (40, 40, 400,
    // 120).
    fErrorDescription->setFrame(NS::MakeRect(bounds.origin.x + 40, 40, bounds.size.width - 80, y - 80));
    fErrorDescription->setBounds(NS::MakeRect(0, 0, bounds.size.width - 80, y - 80));
    fErrorDescription->setBezeled(false);
    fErrorDescription->setEditable(false);
    fErrorDescription->setSelectable(true);
    fErrorDescription->setDrawsBackground(false);
    fErrorDescription->setBackgroundColor(NS::Color::clearColor());
    fErrorDescription->setTextColor(NS::Color::colorWithRed(1, 0, 0, 1));
    fErrorDescription->setLineBreakStrategy(NS::LineBreakStrategy::PushOut);
    fErrorDescription->setNeedsDisplay(true);
}

// Recolours the whole title range while keeping the title's other attributes.
void AppDelegate::setButtonTitleColor(NS::Button* button, NS::Color color)
{
    NS::AttributedString title = button->attributedTitle();
    title.addForegroundColor(color, NSMakeRange(0, title.length()));
    button->setAttributedTitle(title);
}

void AppDelegate::openMonitor(NS::Object*, NS::Object*)
{
    NS::Workspace::sharedWorkspace().launchApplication(CFSTR("Vork Monitor"));
}

void AppDelegate::openConsole(NS::Object*, NS::Object*)
{
    NS::Workspace::sharedWorkspace().launchApplication(CFSTR("Vork Console"));
}

// Lays the text out in the given font and returns only the width, which updateStatusText uses to
// size and centre the label.
double AppDelegate::widthOfString(NS::String text, const NS::Font& font) const
{
    return NS::AttributedString(text, font).size().width;
}

// The text is set as the placeholder, not the field's value.
void AppDelegate::setTextFieldText(NS::TextField* field, NS::String text, NS::Color color)
{
    field->setPlaceholderString(text);
    field->setTextColor(color);
}
