/*
 * Tests the WebKit test platform. Posted script messages reach the registered handler on the main
 * thread on a later run-loop turn, in order, with bodies turned into CoreFoundation types. Unknown
 * names are dropped and recorded, and a second handler under the same name throws. Other tests
 * cover scripts reaching only a loaded page and a script off the main thread ending the process.
 * They also cover file loads outside the allowed folder failing, preference keys, and a released
 * UI delegate reading back null. The fixture registers a RecordingHandler under msgJStoObjC and
 * makes each page a RecordingPage writing into fEvents.
 */
#include <WebKitTesting/WebKitTesting.h>

#include <CoreFoundationTesting/RunLoop.h>
#include <Foundation/NSException.h>
#include <Foundation/NSString.h>
#include <Foundation/NSURL.h>
#include <Foundation/NSValue.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

namespace {

// Remembers what it was given, in order, with the thread it ran on.
class RecordingHandler : public WK::ScriptMessageHandler
{
public:
    void userContentControllerDidReceiveScriptMessage(WK::UserContentController*,
                                                      WK::ScriptMessage* message) override
    {
        fNames.push_back(NS::UTF8String(message->name()));
        // The body is retained because it is kept after the callback, and the destructor releases
        // each one.
        fBodies.push_back(CFRetain(message->body()));
        // Compares the current run loop with the main one to record which thread delivered the
        // message.
        fOnMainThread.push_back(CFRunLoopGetCurrent() == CFRunLoopGetMain());
        EXPECT_EQ(message->webView(), fExpectedView);
    }

    ~RecordingHandler() override
    {
        for (CFTypeRef body : fBodies) {
            CFRelease(body);
        }
    }

    WK::WebView* fExpectedView = nullptr;
    std::vector<std::string> fNames;
    std::vector<CFTypeRef> fBodies;
    std::vector<bool> fOnMainThread;
};

class RecordingPage : public WebKitTesting::Page
{
public:
    void didFinishLoad(const std::string& url) override { fEvents.push_back("loaded " + url); }
    void evaluate(const std::string& script) override { fEvents.push_back(script); }
    // Loads and scripts from every page go into the fixture's one vector, in the order they
    // happen.
    std::vector<std::string>& fEvents;
    explicit RecordingPage(std::vector<std::string>& events) : fEvents(events) {}
};

class WebKitFixture : public testing::Test
{
protected:
    void SetUp() override
    {
        fHandler = new RecordingHandler;
        WK::WebViewConfiguration* configuration = WK::WebViewConfiguration::create();
        // The handler is registered on the configuration before the view is made from it.
        configuration->userContentController()->addScriptMessageHandler(fHandler, CFSTR("msgJStoObjC"));
        fView = WK::WebView::initWithFrame(NS::MakeRect(0, 0, 1140, 820), configuration);
        // The fixture keeps no reference to the configuration once the view is built.
        configuration->release();
        fHandler->fExpectedView = fView;
        // The factory captures `this`, so every page the view makes writes into this test's
        // fEvents.
        WebKitTesting::setPageFactory(
            [this](WK::WebView*) { return std::make_unique<RecordingPage>(fEvents); });
    }

    void TearDown() override
    {
        // Handlers are released first, then the view and handler. The loop is then drained and the
        // platform reset, and only after that is the folder removed.
        WebKitTesting::releaseScriptMessageHandlers();
        fView->release();
        fHandler->release();
        CoreFoundationTesting::runUntilIdle();
        WebKitTesting::reset();
        if (!fFolder.empty()) {
            std::filesystem::remove_all(fFolder);
        }
    }

    // A folder of this process's own, with a page in site/ and one beside it; made for the cases that
    // load files only, as a death test's child runs the set-up and never the tear-down.
    const std::filesystem::path& pages()
    {
        if (fFolder.empty()) {
            // The process id keeps each process's folder separate, including a death test's child.
            fFolder = std::filesystem::path(testing::TempDir()) / ("webkit-" + std::to_string(getpid()));
            std::filesystem::create_directories(fFolder / "site");
            // The same empty page sits inside site/ and beside it, outside the folder granted to
            // loads.
            std::ofstream(fFolder / "site/index.html") << "<html></html>";
            std::ofstream(fFolder / "outside.html") << "<html></html>";
        }
        return fFolder;
    }

    void load(const std::filesystem::path& file, const std::filesystem::path& folder)
    {
        NS::String filePath = NS::createStringWithUTF8(file.string());
        NS::String folderPath = NS::createStringWithUTF8(folder.string());
        NS::URL fileURL = NS::fileURLWithPath(filePath);
        // `true` marks the read-access URL as a directory.
        NS::URL folderURL = NS::fileURLWithPath(folderPath, true);
        fView->loadFileURL(fileURL, folderURL);
        // Each of the four objects made for the load is released once afterwards.
        for (CFTypeRef object :
             {CFTypeRef(filePath), CFTypeRef(folderPath), CFTypeRef(fileURL), CFTypeRef(folderURL)}) {
            CFRelease(object);
        }
    }

    void evaluate(const char* script)
    {
        NS::String text = NS::createStringWithUTF8(script);
        // No completion handler is given.
        fView->evaluateJavaScript(text, nullptr);
        CFRelease(text);
    }

    RecordingHandler* fHandler = nullptr;
    WK::WebView* fView = nullptr;
    std::vector<std::string> fEvents;
    std::filesystem::path fFolder;
};

TEST_F(WebKitFixture, MessagesReachTheHandlerOnTheMainThreadOnALaterTurnInOrder)
{
    WebKitTesting::postScriptMessage(fView, "msgJStoObjC", "first");
    WebKitTesting::postScriptMessage(fView, "msgJStoObjC", "second");
    // Posting does not deliver, so the handler has heard nothing yet.
    EXPECT_TRUE(fHandler->fNames.empty()) << "delivered on a later turn";
    CoreFoundationTesting::runUntilIdle();
    ASSERT_EQ(fHandler->fBodies.size(), 2u);
    EXPECT_TRUE(NS::isEqualToString(static_cast<NS::String>(fHandler->fBodies[0]), CFSTR("first")));
    EXPECT_TRUE(NS::isEqualToString(static_cast<NS::String>(fHandler->fBodies[1]), CFSTR("second")));
    EXPECT_EQ(fHandler->fOnMainThread, (std::vector<bool>{true, true}));
}

TEST_F(WebKitFixture, BodiesBecomeThePlatformsValueTypes)
{
    // The rows map JSON to types: string, number, boolean, null to NS::Null, array and object to
    // dictionary. The array {1, "a"} is row 4, which is why its count is checked as 2.
    const std::vector<std::pair<nlohmann::json, CFTypeID>> rows = {
        {"text", CFStringGetTypeID()}, {1.5, CFNumberGetTypeID()},     {true, CFBooleanGetTypeID()},
        {nullptr, NS::Null::typeID()}, {{1, "a"}, CFArrayGetTypeID()}, {{{"a", 1}}, CFDictionaryGetTypeID()},
    };
    for (const auto& row : rows) {
        WebKitTesting::postScriptMessage(fView, "msgJStoObjC", row.first);
    }
    CoreFoundationTesting::runUntilIdle();
    ASSERT_EQ(fHandler->fBodies.size(), rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        // dump() prints the row's JSON, so a failure names the body that mapped wrongly.
        EXPECT_EQ(CFGetTypeID(fHandler->fBodies[i]), rows[i].second) << rows[i].first.dump();
    }
    EXPECT_EQ(CFArrayGetCount(static_cast<CFArrayRef>(fHandler->fBodies[4])), 2);
}

TEST_F(WebKitFixture, MessagesToUnknownNamesAreDroppedAndDuplicateNamesThrow)
{
    WebKitTesting::postScriptMessage(fView, "other", "x");
    CoreFoundationTesting::runUntilIdle();
    EXPECT_TRUE(fHandler->fNames.empty());
    ASSERT_EQ(WebKitTesting::droppedMessages().size(), 1u);
    EXPECT_EQ(WebKitTesting::droppedMessages()[0].fName, "other");
    // msgJStoObjC is already registered by SetUp, so adding it again throws.
    EXPECT_THROW(fView->configuration()->userContentController()->addScriptMessageHandler(
                     fHandler, CFSTR("msgJStoObjC")),
                 NS::Exception);
}

TEST_F(WebKitFixture, ScriptsAreRecordedInOrderAndReachOnlyALoadedPage)
{
    // The load completes only on a loop turn. The script run before that turn never reaches a
    // page, while the one after it does.
    load(pages() / "site/index.html", pages() / "site");
    evaluate("early()");
    CoreFoundationTesting::runUntilIdle();
    evaluate("late()");
    const std::vector<WebKitTesting::ScriptRecord> scripts = WebKitTesting::scripts();
    ASSERT_EQ(scripts.size(), 2u);
    EXPECT_FALSE(scripts[0].fReachedPage);
    EXPECT_TRUE(scripts[1].fReachedPage);
    EXPECT_LT(scripts[0].fSequence, scripts[1].fSequence);
    // The two events are the load record and late(), because early() never reached the page.
    ASSERT_EQ(fEvents.size(), 2u);
    EXPECT_EQ(fEvents[1], "late()");
}

TEST_F(WebKitFixture, AScriptOffTheMainThreadEndsTheProcess)
{
    // The script runs on a new thread, and the child process must die with the selector's name in
    // its message.
    EXPECT_DEATH(std::thread([this] { evaluate("x()"); }).join(), "evaluateJavaScript:completionHandler:");
}

TEST_F(WebKitFixture, AMissingFileOrOneOutsideTheFolderFailsToLoad)
{
    load(pages() / "site/missing.html", pages() / "site");
    load(pages() / "outside.html", pages() / "site");
    // The .. path starts under site/ but resolves outside it, so it fails like the plain outside
    // path.
    load(pages() / "site/../outside.html", pages() / "site");
    CoreFoundationTesting::runUntilIdle();
    for (const WebKitTesting::LoadRecord& record : WebKitTesting::loads()) {
        EXPECT_EQ(record.fOutcome, WebKitTesting::LoadRecord::Failed) << record.fFileURL;
    }
    // With every load failed, the view has no page and no page event is recorded.
    EXPECT_EQ(WebKitTesting::pageOf(fView), nullptr);
    EXPECT_TRUE(fEvents.empty());
}

TEST_F(WebKitFixture, PreferencesKnowTheirKeysAndRefuseOthers)
{
    WK::Preferences* preferences = fView->configuration()->preferences();
    EXPECT_EQ(preferences->valueForKey(CFSTR("javaScriptEnabled")), kCFBooleanTrue);
    // Both keys start false and can be turned on.
    for (NS::String key : {CFSTR("developerExtrasEnabled"), CFSTR("allowFileAccessFromFileURLs")}) {
        EXPECT_EQ(preferences->valueForKey(key), kCFBooleanFalse);
        preferences->setValueForKey(kCFBooleanTrue, key);
        EXPECT_EQ(preferences->valueForKey(key), kCFBooleanTrue);
    }
    // This key is one the preferences do not know, one letter off a known key, so setting it
    // throws.
    EXPECT_THROW(preferences->setValueForKey(kCFBooleanTrue, CFSTR("developerExtrasEnabeld")), NS::Exception);
}

TEST_F(WebKitFixture, AReleasedUIDelegateReadsBackNull)
{
    auto* delegate = new WK::UIDelegate;
    fView->setUIDelegate(delegate);
    EXPECT_EQ(fView->UIDelegate(), delegate);
    delegate->release();
    // The view does not keep the delegate alive: once released, it reads back null.
    EXPECT_EQ(fView->UIDelegate(), nullptr);
}

} // namespace
