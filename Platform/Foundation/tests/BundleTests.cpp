/*
 * Tests NS::Bundle against CoreFoundation bundles built on disk, in a fresh temporary folder for
 * each test. A lookup by identifier gives one object per bundle, and an unknown or null identifier
 * gives null. mainBundle follows whatever main bundle CoreFoundation reports after the testing
 * hooks set or reset it. TearDown resets the main bundle and removes the folder.
 */
#include <CoreFoundationTesting/MainBundle.h>
#include <Foundation/NSBundle.h>
#include <Foundation/NSString.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

class Bundles : public testing::Test
{
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "nsbundle-XXXXXX").string();
        // mkdtemp replaces the XXXXXX in place, so pattern then holds the created folder's name.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        fRoot = pattern;
        // The process keeps every bundle it met: each run names its bundles after its own folder.
        fIdentifier = "org.tide.tests.nsbundle." + fRoot.filename().string();
    }
    void TearDown() override
    {
        // Reset before removal, so a test that stopped early cannot leave the main bundle pointing
        // into a folder about to vanish.
        CoreFoundationTesting::resetMainBundle();
        fs::remove_all(fRoot);
    }

    // A bundle folder "<name>.bundle" whose Info.plist gives it `identifier`.
    fs::path makeBundle(const std::string& name, const std::string& identifier)
    {
        fs::path folder = fRoot / (name + ".bundle");
        // Resources is created so resourcePath has a real folder to report; the Info.plist carries
        // only the identifier.
        fs::create_directories(folder / "Contents/Resources");
        std::ofstream(folder / "Contents/Info.plist")
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
               "\t<key>CFBundleIdentifier</key>\n\t<string>"
            << identifier << "</string>\n</dict>\n</plist>\n";
        return folder;
    }

    // Makes the bundle known to the process, as loading its executable would.
    void openBundle(const fs::path& folder)
    {
        NS::String path = NS::createStringWithUTF8(folder.string());
        CFURLRef url = CFURLCreateWithFileSystemPath(nullptr, path, kCFURLPOSIXPathStyle, true);
        // Only creating it matters: the bundle stays findable by its identifier after this
        // release, which the lookup tests rely on.
        CFBundleRef bundle = CFBundleCreate(nullptr, url);
        ASSERT_NE(bundle, nullptr);
        CFRelease(bundle);
        CFRelease(url);
        CFRelease(path);
    }

    // Turns a null string into "<null>", so a null result still compares and prints as text.
    static std::string text(NS::String string) { return string ? NS::UTF8String(string) : "<null>"; }

    fs::path fRoot;
    std::string fIdentifier;
};

TEST_F(Bundles, AKnownBundleIsFoundByItsIdentifierAsOneObject)
{
    fs::path folder = makeBundle("Library", fIdentifier);
    openBundle(folder);

    NS::String identifier = NS::createStringWithUTF8(fIdentifier);
    NS::Bundle* bundle = NS::Bundle::bundleWithIdentifier(identifier);
    ASSERT_NE(bundle, nullptr);
    EXPECT_EQ(text(bundle->bundleIdentifier()), fIdentifier);
    // A second lookup must return the same pointer, not a new wrapper.
    EXPECT_EQ(NS::Bundle::bundleWithIdentifier(identifier), bundle);
    NS::String resources = bundle->resourcePath();
    EXPECT_EQ(text(resources), (folder / "Contents/Resources").string());
    // The resource path is released here, while bundles returned by lookups are not.
    CFRelease(resources);
    CFRelease(identifier);
}

TEST_F(Bundles, NoBundleAnswersAnUnknownOrMissingIdentifier)
{
    NS::String unknown = NS::createStringWithUTF8(fIdentifier + ".unknown");
    EXPECT_EQ(NS::Bundle::bundleWithIdentifier(unknown), nullptr);
    EXPECT_EQ(NS::Bundle::bundleWithIdentifier(nullptr), nullptr);
    CFRelease(unknown);
}

TEST_F(Bundles, TheMainBundleIsTheOneCoreFoundationAnswersNow)
{
    NS::Bundle* executables = NS::Bundle::mainBundle();
    ASSERT_NE(executables, nullptr);
    EXPECT_EQ(NS::Bundle::mainBundle(), executables);

    fs::path folder = makeBundle("App", fIdentifier);
    CoreFoundationTesting::setMainBundle(folder.string());
    NS::Bundle* app = NS::Bundle::mainBundle();
    // Switching CoreFoundation's main bundle gives a different object, and it is also the one its
    // identifier finds.
    EXPECT_NE(app, executables);
    EXPECT_EQ(text(app->bundleIdentifier()), fIdentifier);
    NS::String identifier = NS::createStringWithUTF8(fIdentifier);
    EXPECT_EQ(NS::Bundle::bundleWithIdentifier(identifier), app);
    CFRelease(identifier);

    CoreFoundationTesting::resetMainBundle();
    // After the reset, the first object comes back, so earlier bundle objects are kept rather than
    // made anew.
    EXPECT_EQ(NS::Bundle::mainBundle(), executables);
}

} // namespace
