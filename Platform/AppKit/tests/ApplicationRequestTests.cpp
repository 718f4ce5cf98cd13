/*
 * Tests how the shared application passes open requests on to its delegate. One test sets a
 * delegate that overrides nothing and checks the defaults it falls back on. The other registers a
 * delegate class by name, creates it by that name, and checks that URL, file and untitled requests
 * all arrive, in order, as text. The fixture resets the application after each test so the
 * delegate set during a test is not carried over.
 */
#include <AppKit/NSApplication.h>
#include <AppKitTesting/Application.h>
#include <Foundation/NSObjCRuntime.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A delegate that leaves every message out.
class SilentDelegate : public NS::ApplicationDelegate
{};

// A delegate made by name, as a main interface makes it, that hears the open requests.
class OpeningDelegate : public NS::Object, public NS::ApplicationDelegate
{
public:
    // Registered as the factory for the class name, so creating an instance by that name returns a
    // new OpeningDelegate.
    static NS::Object* make() { return new OpeningDelegate; }

    void applicationOpenURLs(NS::Application*, NS::Array urls) override
    {
        for (CFIndex i = 0; i < CFArrayGetCount(urls); ++i) {
            auto url = static_cast<CFURLRef>(CFArrayGetValueAtIndex(urls, i));
            // Each URL is recorded as "url " followed by its full string, in array order.
            fOpened.push_back("url " + text(CFURLGetString(url)));
        }
    }
    void applicationOpenFiles(NS::Application*, NS::Array paths) override
    {
        for (CFIndex i = 0; i < CFArrayGetCount(paths); ++i) {
            fOpened.push_back("file " + text(static_cast<CFStringRef>(CFArrayGetValueAtIndex(paths, i))));
        }
    }
    bool applicationOpenUntitledFile(NS::Application*) override
    {
        // Returning true reports the request as handled, which the test checks through
        // openUntitledFile.
        fOpened.push_back("untitled");
        return true;
    }

    std::vector<std::string> fOpened;

private:
    static std::string text(CFStringRef string)
    {
        char buffer[256] = {};
        // A string needing more than 255 bytes plus the terminator fails to convert, and the
        // zeroed buffer then gives an empty string.
        CFStringGetCString(string, buffer, sizeof(buffer), kCFStringEncodingUTF8);
        return buffer;
    }
};

class ApplicationRequests : public testing::Test
{
protected:
    ~ApplicationRequests() override { AppKitTesting::resetApplication(); }
};

TEST_F(ApplicationRequests, ADelegateLeavingTheMessagesOutGetsThePlatformsDefaults)
{
    SilentDelegate delegate;
    NS::Application& application = NS::Application::sharedApplication();
    application.setDelegate(&delegate);
    EXPECT_FALSE(delegate.applicationShouldTerminateAfterLastWindowClosed(&application));
    // With no override, an untitled-file request reports that it wasn't handled.
    EXPECT_FALSE(AppKitTesting::openUntitledFile());
}

TEST_F(ApplicationRequests, TheOpenRequestsReachTheDelegateMadeByItsClassName)
{
    NS::registerClass("OpeningDelegate", OpeningDelegate::make);
    NS::Object* made = NS::createInstanceOfClassNamed("OpeningDelegate");
    auto* delegate = dynamic_cast<OpeningDelegate*>(made);
    ASSERT_NE(delegate, nullptr);
    NS::Application::sharedApplication().setDelegate(delegate);

    AppKitTesting::openURLs({"https://example.com/a", "file:///tmp/b"});
    // The non-ASCII path checks that text converts UTF-8 correctly.
    AppKitTesting::openFiles({"/tmp/ü.txt"});
    EXPECT_TRUE(AppKitTesting::openUntitledFile());
    EXPECT_EQ(delegate->fOpened, (std::vector<std::string>{"url https://example.com/a", "url file:///tmp/b",
                                                           "file /tmp/ü.txt", "untitled"}));
    // The delegate came from createInstanceOfClassNamed and is released here.
    made->release();
}

} // namespace
