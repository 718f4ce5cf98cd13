/*
 * Returns the shared application and the platform's state to a fresh start between tests, and lets
 * tests act as the user asking the application to open things. The AppKitTesting functions forward
 * to AppKit's launch steps, launch records and reset. The open functions build CoreFoundation
 * arrays of URLs or path strings and hand them to the delegate's messages.
 */
#include <AppKitTesting/Application.h>

#include "AlertScript.h"
#include "AppKitRecords.h"
#include "ApplicationState.h"
#include "DragSession.h"
#include "ModalSessionState.h"
#include "PopUpScript.h"

#include <AppKit/NSApplication.h>
#include <AppKit/NSPasteboard.h>
#include <CoreGraphicsTesting/Displays.h>

namespace AppKit {

void resetApplication()
{
    NS::Application& application = NS::Application::sharedApplication();
    // The windows are moved out and the lists cleared before any window is released, so a release
    // runs after the application has already forgotten that window.
    auto windows = std::move(application.fWindows);
    application.fWindows.clear();
    application.fOnScreen.clear();
    for (NS::ModalSession session : application.fModalSessions) {
        delete session;
    }
    application.fModalSessions.clear();
    // The key window is cleared before the windows it may point to are released.
    setKeyWindow(nullptr);
    for (NS::Window* window : windows) {
        // Only windows the application holds a reference for are released; the rest are forgotten
        // without being closed.
        if (window->fKeptByApplication) {
            window->release();
        }
    }
    application.setMainMenu(nullptr);
    application.fDelegate = nullptr;
    application.fRunning = false;
    setLaunchSteps({});
    forgetLaunches();
    forgetRecords();
    setMenuBarHeight(25);
    CoreGraphicsTesting::resetDisplays();
    AppKitPlatform::popUpAnswers().reset();
    AppKitPlatform::alertAnswers().reset();
    AppKitPlatform::resetDrags();
    // Both the general pasteboard and the drag pasteboard are emptied.
    NS::Pasteboard::generalPasteboard()->clear();
    NS::Pasteboard::pasteboardWithName(NS::PasteboardNameDrag)->clear();
}

} // namespace AppKit

namespace AppKitTesting {

void afterLaunch(std::vector<std::function<void()>> steps)
{
    AppKit::setLaunchSteps(std::move(steps));
}

std::vector<std::string> launchedApplications()
{
    return AppKit::launches();
}

void resetApplication()
{
    AppKit::resetApplication();
}

namespace {

CFArrayRef arrayOf(const std::vector<std::string>& texts, CFTypeRef (*make)(const std::string&))
{
    // kCFTypeArrayCallBacks makes the array retain each value it is given, so the creating
    // reference is released after the append and the array holds the only one.
    CFMutableArrayRef array = CFArrayCreateMutable(nullptr, CFIndex(texts.size()), &kCFTypeArrayCallBacks);
    for (const std::string& text : texts) {
        CFTypeRef value = make(text);
        CFArrayAppendValue(array, value);
        CFRelease(value);
    }
    return array;
}

CFTypeRef pathString(const std::string& path)
{
    return CFStringCreateWithCString(nullptr, path.c_str(), kCFStringEncodingUTF8);
}

CFTypeRef url(const std::string& text)
{
    CFStringRef string = CFStringCreateWithCString(nullptr, text.c_str(), kCFStringEncodingUTF8);
    CFURLRef made = CFURLCreateWithString(nullptr, string, nullptr);
    CFRelease(string);
    return made;
}

// Hands the array to the delegate's message, then releases it.
void askToOpen(CFArrayRef array, void (NS::ApplicationDelegate::*message)(NS::Application*, NS::Array))
{
    NS::Application& application = NS::Application::sharedApplication();
    // With no delegate nothing is asked, and the array is still released.
    if (application.delegate() != nullptr) {
        (application.delegate()->*message)(&application, array);
    }
    CFRelease(array);
}

} // namespace

void openURLs(const std::vector<std::string>& urls)
{
    askToOpen(arrayOf(urls, url), &NS::ApplicationDelegate::applicationOpenURLs);
}

void openFiles(const std::vector<std::string>& paths)
{
    askToOpen(arrayOf(paths, pathString), &NS::ApplicationDelegate::applicationOpenFiles);
}

bool openUntitledFile()
{
    NS::Application& application = NS::Application::sharedApplication();
    // Answers NO when there is no delegate.
    return application.delegate() != nullptr &&
           application.delegate()->applicationOpenUntitledFile(&application);
}

} // namespace AppKitTesting
