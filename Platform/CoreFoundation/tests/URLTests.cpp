#include "FileFixtures.h"

#include <CoreFoundationTesting/MountTable.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <unistd.h>

using namespace FileFixtures;

namespace {

CF<CFURLRef> urlFromString(const std::string& text, CFURLRef base = nullptr)
{
    return CF<CFURLRef>(CFURLCreateWithString(nullptr, string(text).get(), base));
}

CF<CFURLRef> urlFromPath(const std::string& path, bool isDirectory)
{
    return CF<CFURLRef>(
        CFURLCreateWithFileSystemPath(nullptr, string(path).get(), kCFURLPOSIXPathStyle, isDirectory));
}

std::string fileSystemPath(CFURLRef url)
{
    CF<CFStringRef> path(CFURLCopyFileSystemPath(url, kCFURLPOSIXPathStyle));
    return text(path.get());
}

struct PathRow
{
    const char* path;
    bool isDirectory;
    const char* url;
    const char* pathBack;
};

class URLFilePaths : public testing::TestWithParam<PathRow>
{};

TEST_P(URLFilePaths, EscapeTheirPathAndDecodeItBack)
{
    const PathRow& row = GetParam();
    CF<CFURLRef> url = urlFromPath(row.path, row.isDirectory);
    ASSERT_TRUE(url);
    EXPECT_EQ(urlText(url.get()), row.url);
    EXPECT_EQ(fileSystemPath(url.get()), row.pathBack);
    EXPECT_EQ(CFURLHasDirectoryPath(url.get()), row.isDirectory);

    UInt8 bytes[PATH_MAX];
    ASSERT_TRUE(CFURLGetFileSystemRepresentation(url.get(), true, bytes, sizeof(bytes)));
    EXPECT_STREQ(reinterpret_cast<const char*>(bytes), row.pathBack);

    // The raw bytes of the path give the same URL.
    CF<CFURLRef> fromBytes(CFURLCreateFromFileSystemRepresentation(
        nullptr, reinterpret_cast<const UInt8*>(row.path), CFIndex(std::strlen(row.path)), row.isDirectory));
    EXPECT_EQ(urlText(fromBytes.get()), row.url);

    // The string reads back as the same URL.
    CF<CFURLRef> reparsed = urlFromString(row.url);
    ASSERT_TRUE(reparsed);
    EXPECT_TRUE(CFEqual(url.get(), reparsed.get()));
    EXPECT_EQ(CFHash(url.get()), CFHash(reparsed.get()));
}

INSTANTIATE_TEST_SUITE_P(
    Table, URLFilePaths,
    testing::Values(PathRow{"/tmp/a b", false, "file:///tmp/a%20b", "/tmp/a b"},
                    PathRow{"/tmp/a#b", false, "file:///tmp/a%23b", "/tmp/a#b"},
                    PathRow{"/tmp/a?b", false, "file:///tmp/a%3Fb", "/tmp/a?b"},
                    PathRow{"/tmp/100%", false, "file:///tmp/100%25", "/tmp/100%"},
                    PathRow{"/tmp/caf\xC3\xA9 \xE6\x97\xA5", false, "file:///tmp/caf%C3%A9%20%E6%97%A5",
                            "/tmp/caf\xC3\xA9 \xE6\x97\xA5"},
                    PathRow{"/tmp/a;b=c@d:e", false, "file:///tmp/a;b=c@d:e", "/tmp/a;b=c@d:e"},
                    PathRow{"/tmp/dir", true, "file:///tmp/dir/", "/tmp/dir"},
                    PathRow{"/tmp/dir/", false, "file:///tmp/dir", "/tmp/dir"},
                    PathRow{"/", true, "file:///", "/"}));

TEST(URLFilePaths, RelativePathIsRelativeToTheWorkingDirectory)
{
    CF<CFURLRef> url = urlFromPath("sub dir/file:1", false);
    ASSERT_TRUE(url);
    EXPECT_EQ(urlText(url.get()), "sub%20dir/file:1");
    EXPECT_EQ(fileSystemPath(url.get()), "sub dir/file:1");

    char cwd[PATH_MAX];
    ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
    CF<CFURLRef> absolute(CFURLCopyAbsoluteURL(url.get()));
    EXPECT_EQ(fileSystemPath(absolute.get()), std::string(cwd) + "/sub dir/file:1");

    // A ':' in the first segment must not read as a scheme.
    CF<CFURLRef> colon = urlFromPath("a:b", false);
    EXPECT_EQ(urlText(colon.get()), "a%3Ab");
    EXPECT_EQ(fileSystemPath(colon.get()), "a:b");
}

TEST(URLFilePaths, NonFileURLsAndSmallBuffersGiveNoPath)
{
    CF<CFURLRef> web = urlFromString("http://host/a");
    EXPECT_EQ(CFURLCopyFileSystemPath(web.get(), kCFURLPOSIXPathStyle), nullptr);
    CF<CFURLRef> otherHost = urlFromString("file://elsewhere/a");
    EXPECT_EQ(CFURLCopyFileSystemPath(otherHost.get(), kCFURLPOSIXPathStyle), nullptr);
    CF<CFURLRef> localHost = urlFromString("file://localhost/a%2Fb");
    EXPECT_EQ(fileSystemPath(localHost.get()), "/a/b");

    CF<CFURLRef> url = urlFromPath("/tmp/abc", false);
    UInt8 bytes[9];
    EXPECT_FALSE(CFURLGetFileSystemRepresentation(url.get(), true, bytes, 8));
    EXPECT_TRUE(CFURLGetFileSystemRepresentation(url.get(), true, bytes, 9));
    EXPECT_EQ(urlFromPath("", false), nullptr);
}

TEST(URLStrings, CharactersAURLDoesNotAllowGiveNull)
{
    for (const char* refused :
         {"file:///a b", "http://host/caf\xC3\xA9", "a%", "a%4", "a%zz", "x#y#z", "a<b", "a\"b", "a\\b",
          "a{b}", "a|b", "a^b", "a`b", "/a[b]", "tab\there", "line\n"}) {
        EXPECT_EQ(urlFromString(refused), nullptr) << refused;
    }
    for (const char* accepted :
         {"http://user@host:80/p;x?q=1&r#f/?", "a%20b", "%41", "mailto:x@y", "", "//host", "http://[::1]/"}) {
        CF<CFURLRef> url = urlFromString(accepted);
        ASSERT_TRUE(url) << accepted;
        EXPECT_EQ(urlText(url.get()), accepted);
    }
}

TEST(URLStrings, EqualityComparesStringAndBase)
{
    CF<CFURLRef> baseA = urlFromString("http://a/");
    CF<CFURLRef> baseB = urlFromString("http://b/");
    CF<CFURLRef> first = urlFromString("x", baseA.get());
    CF<CFURLRef> second = urlFromString("x", baseA.get());
    CF<CFURLRef> otherBase = urlFromString("x", baseB.get());
    CF<CFURLRef> noBase = urlFromString("x");
    EXPECT_TRUE(CFEqual(first.get(), second.get()));
    EXPECT_EQ(CFHash(first.get()), CFHash(second.get()));
    EXPECT_FALSE(CFEqual(first.get(), otherBase.get()));
    EXPECT_FALSE(CFEqual(first.get(), noBase.get()));
    EXPECT_EQ(CFURLGetBaseURL(first.get()), baseA.get());

    // A string with a scheme stands alone.
    CF<CFURLRef> absolute = urlFromString("ftp://c/", baseA.get());
    EXPECT_EQ(CFURLGetBaseURL(absolute.get()), nullptr);
}

struct ResolutionRow
{
    const char* reference;
    const char* target;
};

class URLResolution : public testing::TestWithParam<ResolutionRow>
{};

// RFC 3986 section 5.4: the normal and abnormal examples against "http://a/b/c/d;p?q".
TEST_P(URLResolution, FollowsRFC3986)
{
    CF<CFURLRef> base = urlFromString("http://a/b/c/d;p?q");
    CF<CFURLRef> relative = urlFromString(GetParam().reference, base.get());
    ASSERT_TRUE(relative);
    EXPECT_EQ(urlText(relative.get()), GetParam().reference);
    CF<CFURLRef> absolute(CFURLCopyAbsoluteURL(relative.get()));
    EXPECT_EQ(urlText(absolute.get()), GetParam().target);
    EXPECT_EQ(CFURLGetBaseURL(absolute.get()), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Normal, URLResolution,
    testing::Values(ResolutionRow{"g:h", "g:h"}, ResolutionRow{"g", "http://a/b/c/g"},
                    ResolutionRow{"./g", "http://a/b/c/g"}, ResolutionRow{"g/", "http://a/b/c/g/"},
                    ResolutionRow{"/g", "http://a/g"}, ResolutionRow{"//g", "http://g"},
                    ResolutionRow{"?y", "http://a/b/c/d;p?y"}, ResolutionRow{"g?y", "http://a/b/c/g?y"},
                    ResolutionRow{"#s", "http://a/b/c/d;p?q#s"}, ResolutionRow{"g#s", "http://a/b/c/g#s"},
                    ResolutionRow{"g?y#s", "http://a/b/c/g?y#s"}, ResolutionRow{";x", "http://a/b/c/;x"},
                    ResolutionRow{"g;x", "http://a/b/c/g;x"},
                    ResolutionRow{"g;x?y#s", "http://a/b/c/g;x?y#s"}, ResolutionRow{"", "http://a/b/c/d;p?q"},
                    ResolutionRow{".", "http://a/b/c/"}, ResolutionRow{"./", "http://a/b/c/"},
                    ResolutionRow{"..", "http://a/b/"}, ResolutionRow{"../", "http://a/b/"},
                    ResolutionRow{"../g", "http://a/b/g"}, ResolutionRow{"../..", "http://a/"},
                    ResolutionRow{"../../", "http://a/"}, ResolutionRow{"../../g", "http://a/g"}));

INSTANTIATE_TEST_SUITE_P(
    Abnormal, URLResolution,
    testing::Values(ResolutionRow{"../../../g", "http://a/g"}, ResolutionRow{"../../../../g", "http://a/g"},
                    ResolutionRow{"/./g", "http://a/g"}, ResolutionRow{"/../g", "http://a/g"},
                    ResolutionRow{"g.", "http://a/b/c/g."}, ResolutionRow{".g", "http://a/b/c/.g"},
                    ResolutionRow{"g..", "http://a/b/c/g.."}, ResolutionRow{"..g", "http://a/b/c/..g"},
                    ResolutionRow{"./../g", "http://a/b/g"}, ResolutionRow{"./g/.", "http://a/b/c/g/"},
                    ResolutionRow{"g/./h", "http://a/b/c/g/h"}, ResolutionRow{"g/../h", "http://a/b/c/h"},
                    ResolutionRow{"g;x=1/./y", "http://a/b/c/g;x=1/y"},
                    ResolutionRow{"g;x=1/../y", "http://a/b/c/y"},
                    ResolutionRow{"g?y/./x", "http://a/b/c/g?y/./x"},
                    ResolutionRow{"g?y/../x", "http://a/b/c/g?y/../x"},
                    ResolutionRow{"g#s/./x", "http://a/b/c/g#s/./x"},
                    ResolutionRow{"g#s/../x", "http://a/b/c/g#s/../x"}, ResolutionRow{"http:g", "http:g"}));

struct ComponentRow
{
    const char* url;
    const char* lastComponent;
    const char* extension;
    const char* deletingLast;
};

class URLPathComponents : public testing::TestWithParam<ComponentRow>
{};

TEST_P(URLPathComponents, LastComponentExtensionAndDeletion)
{
    const ComponentRow& row = GetParam();
    CF<CFURLRef> url = urlFromString(row.url);
    ASSERT_TRUE(url);
    CF<CFStringRef> last(CFURLCopyLastPathComponent(url.get()));
    EXPECT_EQ(text(last.get()), row.lastComponent);
    CF<CFStringRef> extension(CFURLCopyPathExtension(url.get()));
    EXPECT_EQ(text(extension.get()), row.extension);
    CF<CFURLRef> parent(CFURLCreateCopyDeletingLastPathComponent(nullptr, url.get()));
    EXPECT_EQ(urlText(parent.get()), row.deletingLast);
}

INSTANTIATE_TEST_SUITE_P(
    Table, URLPathComponents,
    testing::Values(ComponentRow{"file:///tmp/x/y.txt", "y.txt", "txt", "file:///tmp/x/"},
                    ComponentRow{"file:///tmp/x.app/", "x.app", "app", "file:///tmp/"},
                    ComponentRow{"file:///tmp/a%20b.tar.gz?q#f", "a b.tar.gz", "gz", "file:///tmp/"},
                    ComponentRow{"file:///tmp/.profile", ".profile", "<null>", "file:///tmp/"},
                    ComponentRow{"file:///tmp/name.", "name.", "<null>", "file:///tmp/"},
                    ComponentRow{"file:///a", "a", "<null>", "file:///"},
                    ComponentRow{"file:///", "/", "<null>", "file:///"},
                    ComponentRow{"x", "x", "<null>", "./"}));

TEST(URLPathComponents, AppendingEscapesTheComponent)
{
    struct Row
    {
        const char* url;
        const char* component;
        bool isDirectory;
        const char* expected;
    };
    for (const Row& row : {Row{"file:///tmp/", "a b", false, "file:///tmp/a%20b"},
                           Row{"file:///tmp", "x", true, "file:///tmp/x/"},
                           Row{"file:///tmp/x?q#f", "#?%", false, "file:///tmp/x/%23%3F%25"},
                           Row{"file:///tmp/", "caf\xC3\xA9", false, "file:///tmp/caf%C3%A9"},
                           Row{"http://host", "p", false, "http://host/p"}, Row{"", "a:b", false, "a%3Ab"}}) {
        CF<CFURLRef> url = urlFromString(row.url);
        CF<CFURLRef> appended(CFURLCreateCopyAppendingPathComponent(
            nullptr, url.get(), string(row.component).get(), row.isDirectory));
        EXPECT_EQ(urlText(appended.get()), row.expected) << row.url << " + " << row.component;
    }
}

TEST(URLPathComponents, AppendingKeepsTheBase)
{
    CF<CFURLRef> base = urlFromString("file:///root/");
    CF<CFURLRef> relative = urlFromString("sub/", base.get());
    CF<CFURLRef> appended(CFURLCreateCopyAppendingPathComponent(nullptr, relative.get(), CFSTR("f"), false));
    EXPECT_EQ(urlText(appended.get()), "sub/f");
    EXPECT_EQ(CFURLGetBaseURL(appended.get()), base.get());
    CF<CFURLRef> absolute(CFURLCopyAbsoluteURL(appended.get()));
    EXPECT_EQ(fileSystemPath(absolute.get()), "/root/sub/f");
}

class URLResourceProperties : public testing::Test
{
protected:
    // The property's value, or NULL with `succeeded` false when it could not be read.
    static CF<CFTypeRef> property(const std::string& path, CFStringRef key, bool& succeeded)
    {
        CF<CFURLRef> url = urlFromPath(path, false);
        CFTypeRef value = nullptr;
        succeeded = CFURLCopyResourcePropertyForKey(url.get(), key, &value, nullptr);
        return CF<CFTypeRef>(value);
    }

    static CF<CFTypeRef> property(const std::string& path, CFStringRef key)
    {
        bool succeeded = false;
        CF<CFTypeRef> value = property(path, key, succeeded);
        EXPECT_TRUE(succeeded) << path;
        return value;
    }

    TemporaryFolder fFolder;
};

TEST_F(URLResourceProperties, PackagesAreFoldersWithABundleExtension)
{
    for (const char* name : {"x.app", "y.bundle", "z.plugin", "w.driver"}) {
        std::filesystem::create_directory(fFolder / name);
        EXPECT_EQ(property(fFolder / name, kCFURLIsPackageKey).get(), kCFBooleanTrue) << name;
    }
    std::filesystem::create_directory(fFolder / "plain");
    writeFile(fFolder / "file.app", "");
    EXPECT_EQ(property(fFolder / "plain", kCFURLIsPackageKey).get(), kCFBooleanFalse);
    EXPECT_EQ(property(fFolder / "plain", kCFURLIsDirectoryKey).get(), kCFBooleanTrue);
    EXPECT_EQ(property(fFolder / "file.app", kCFURLIsPackageKey).get(), kCFBooleanFalse);
    EXPECT_EQ(property(fFolder / "file.app", kCFURLIsDirectoryKey).get(), kCFBooleanFalse);
}

TEST_F(URLResourceProperties, VolumesOfTwoFilesInOneFolderAreEqualAndProcIsAnother)
{
    writeFile(fFolder / "one", "1");
    writeFile(fFolder / "two", "2");
    CF<CFTypeRef> one = property(fFolder / "one", kCFURLVolumeIdentifierKey);
    CF<CFTypeRef> two = property(fFolder / "two", kCFURLVolumeIdentifierKey);
    CF<CFTypeRef> proc = property("/proc/self/status", kCFURLVolumeIdentifierKey);
    ASSERT_TRUE(one && two && proc);
    EXPECT_TRUE(CFEqual(one.get(), two.get()));
    EXPECT_FALSE(CFEqual(one.get(), proc.get()));

    CF<CFTypeRef> procVolume = property("/proc/self/status", kCFURLVolumeURLKey);
    EXPECT_EQ(urlText(static_cast<CFURLRef>(procVolume.get())), "file:///proc/");
    CF<CFTypeRef> procName = property("/proc/self/status", kCFURLVolumeNameKey);
    EXPECT_EQ(text(static_cast<CFStringRef>(procName.get())), "proc");
    CF<CFTypeRef> rootName = property("/", kCFURLVolumeNameKey);
    EXPECT_EQ(text(static_cast<CFStringRef>(rootName.get())), "Root");

    // The volume holding the temporary folder holds its files.
    CF<CFTypeRef> volume = property(fFolder / "one", kCFURLVolumeURLKey);
    CF<CFStringRef> volumePath(
        CFURLCopyFileSystemPath(static_cast<CFURLRef>(volume.get()), kCFURLPOSIXPathStyle));
    std::string mountPoint = text(volumePath.get());
    std::string resolved = std::filesystem::canonical(fFolder / "one").string();
    EXPECT_TRUE(mountPoint == "/" || resolved.starts_with(mountPoint + "/")) << mountPoint << " " << resolved;
}

// Volumes looked up in a mount table the test writes, as a chroot or a container may have it.
class URLVolumesOfAMountTable : public URLResourceProperties
{
protected:
    void TearDown() override { CoreFoundationTesting::setMountTableFile(""); }

    // The volume path and name of `path` when the table lists `mountPoints` (written escaped).
    std::pair<std::string, std::string> volumeOf(const std::vector<std::string>& mountPoints,
                                                 const std::string& path)
    {
        std::string table;
        for (size_t index = 0; index < mountPoints.size(); ++index) {
            table += std::to_string(20 + index) + " 1 0:" + std::to_string(index) + " / " +
                     mountPoints[index] + " rw,relatime shared:1 - ext4 /dev/sda1 rw\n";
        }
        writeFile(fFolder / "mountinfo", table);
        CoreFoundationTesting::setMountTableFile((fFolder / "mountinfo").string());
        CF<CFTypeRef> volume = property(path, kCFURLVolumeURLKey);
        CF<CFTypeRef> name = property(path, kCFURLVolumeNameKey);
        if (!volume) {
            return {"<null>", text(static_cast<CFStringRef>(name.get()))};
        }
        return {fileSystemPath(static_cast<CFURLRef>(volume.get())),
                text(static_cast<CFStringRef>(name.get()))};
    }
};

TEST_F(URLVolumesOfAMountTable, AreTheLongestCoveringEntryOrElseTheRoot)
{
    const std::string folder = std::filesystem::canonical(fFolder.path()).string();
    std::filesystem::create_directory(fFolder / "in volume");
    writeFile(fFolder / "in volume" / "file", "");
    writeFile(fFolder / "file", "");
    const std::string escaped = folder + "/in\\040volume";
    struct Row
    {
        std::vector<std::string> mountPoints;
        std::string path;
        std::string volume;
        std::string name;
    };
    const Row rows[] = {
        {{"/", escaped}, folder + "/in volume/file", folder + "/in volume", "in volume"},
        {{"/", escaped}, folder + "/file", "/", "Root"},
        // A chroot's table has no line for its root.
        {{"/proc", "/sys"}, folder + "/file", "/", "Root"},
        {{escaped}, folder + "/file", "/", "Root"},
        {{escaped}, folder + "/in volume/file", folder + "/in volume", "in volume"},
        {{}, folder + "/file", "/", "Root"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(volumeOf(row.mountPoints, row.path), std::make_pair(row.volume, row.name)) << row.path;
    }
}

TEST_F(URLVolumesOfAMountTable, AnUnreadableTableLeavesEveryFileOnTheRoot)
{
    CoreFoundationTesting::setMountTableFile((fFolder / "missing").string());
    writeFile(fFolder / "file", "");
    CF<CFTypeRef> volume = property(fFolder / "file", kCFURLVolumeURLKey);
    ASSERT_TRUE(volume);
    EXPECT_EQ(urlText(static_cast<CFURLRef>(volume.get())), "file:///");
}

TEST_F(URLResourceProperties, AMissingFileIsUnreachable)
{
    CF<CFURLRef> missing = urlFromPath(fFolder / "missing", false);
    CFErrorRef error = nullptr;
    EXPECT_FALSE(CFURLResourceIsReachable(missing.get(), &error));
    ASSERT_NE(error, nullptr);
    EXPECT_TRUE(CFEqual(CFErrorGetDomain(error), kCFErrorDomainPOSIX));
    EXPECT_EQ(CFErrorGetCode(error), ENOENT);
    CFRelease(error);

    bool succeeded = true;
    CF<CFTypeRef> value = property(fFolder / "missing", kCFURLIsDirectoryKey, succeeded);
    EXPECT_FALSE(succeeded);
    EXPECT_EQ(value, nullptr);

    CF<CFURLRef> existing = urlFromPath(fFolder.path(), true);
    EXPECT_TRUE(CFURLResourceIsReachable(existing.get(), nullptr));
    CF<CFURLRef> web = urlFromString("http://host/");
    EXPECT_FALSE(CFURLResourceIsReachable(web.get(), nullptr));
}

} // namespace

namespace {

struct NetworkRow
{
    const char* url;
    const char* base;
    const char* scheme; // null: none
    const char* host;
    SInt32 port;
};

class URLNetworkComponents : public testing::TestWithParam<NetworkRow>
{};

TEST_P(URLNetworkComponents, SchemeHostAndPort)
{
    const NetworkRow& row = GetParam();
    CF<CFURLRef> base = row.base ? urlFromString(row.base) : CF<CFURLRef>();
    CF<CFURLRef> url = urlFromString(row.url, base.get());
    ASSERT_TRUE(url.get());
    CF<CFStringRef> scheme(CFURLCopyScheme(url.get()));
    CF<CFStringRef> host(CFURLCopyHostName(url.get()));
    EXPECT_EQ(scheme.get() ? text(scheme.get()) : std::string("(none)"), row.scheme ? row.scheme : "(none)");
    EXPECT_EQ(host.get() ? text(host.get()) : std::string("(none)"), row.host ? row.host : "(none)");
    EXPECT_EQ(CFURLGetPortNumber(url.get()), row.port);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, URLNetworkComponents,
    testing::Values(NetworkRow{"https://firmware.vork.example/images/a.xz", nullptr, "https",
                               "firmware.vork.example", -1},
                    NetworkRow{"http://firmware.vork.example:8080/x", nullptr, "http",
                               "firmware.vork.example", 8080},
                    NetworkRow{"http://user:secret@host.example:81/", nullptr, "http", "host.example", 81},
                    NetworkRow{"http://[::1]:443/", nullptr, "http", "::1", 443},
                    NetworkRow{"http://host.example:/", nullptr, "http", "host.example", -1},
                    NetworkRow{"http://host.example:99999/", nullptr, "http", "host.example", -1},
                    NetworkRow{"images/b.xz", "https://cdn.example:444/a/", "https", "cdn.example", 444},
                    NetworkRow{"file:///tmp/x", nullptr, "file", nullptr, -1},
                    NetworkRow{"relative/path", nullptr, nullptr, nullptr, -1}));

} // namespace
