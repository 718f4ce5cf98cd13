/*
 * Tests how ResourceAccess turns a bundle identifier into its resources folder and files, and how
 * MemMappedResourceFile maps a file, caps the mapped length, reports a failed mmap and releases
 * what it holds. Each mapping test first builds a mapping of a resource that is not there, then
 * calls Init with a file written into a temporary folder. Descriptor counts come from listing
 * /proc/self/fd, so the destruction test relies on a procfs-style directory.
 */
#include "ResourceAccess/ResourceAccess.h"
#include "FixtureBundle.h"
#include "ResourceAccess/MemMappedResourceFile.h"
#include "Utf8Text.h"

#include <DarwinTesting/LogCapture.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

using DarwinTesting::LogCapture;
using DarwinTesting::LogSource;
using Pellix::FileSpecification;
using Pellix::MemMappedResourceFile;
using Pellix::ResourceAccess;

namespace {

// The count includes the descriptor the iterator opens while listing, so only the difference
// between two counts is meaningful.
size_t OpenDescriptors()
{
    return static_cast<size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                             std::filesystem::directory_iterator()));
}

// A mapping of nothing, to map files into with Init.
MemMappedResourceFile Unmapped()
{
    return MemMappedResourceFile(U("no such resource"), U("none"), 4);
}

TEST(ResourceAccessTest, NoIdentifierUntilOneIsSet)
{
    ResourceAccess access;
    UString id = U("untouched");
    // With no identifier set, GetBundleID returns false and leaves its out-parameter as it was.
    EXPECT_FALSE(access.GetBundleID(id));
    EXPECT_EQ(id, U("untouched"));
    access.SetBundleID(U("org.tide.pellix.tests.unknown"));
    ASSERT_TRUE(access.GetBundleID(id));
    EXPECT_EQ(id, U("org.tide.pellix.tests.unknown"));
    // An identifier that names no bundle still counts as set, yet every lookup through it gives a
    // specification with a null URL.
    EXPECT_EQ(access.GetResourcesFolder().GetURL(), nullptr);
    EXPECT_EQ(access.GetFile(U("anything"), U("txt")).GetURL(), nullptr);
    EXPECT_EQ(access.GetFile(U("anything"), U("txt"), U("sub")).GetURL(), nullptr);
}

TEST(ResourceAccessTest, FindsResourcesOfTheChosenBundle)
{
    // The process keeps every bundle it has met, removed ones too, and any of them may answer for an
    // identifier they share: each run of the test names its bundle anew.
    static int sRuns = 0;
    FixtureBundle bundle("org.tide.pellix.tests.lookup" + std::to_string(++sRuns),
                         {{"Sounds/beep.wav", "beep"}, {"readme.txt", "read"}});
    ResourceAccess access;
    access.SetBundleID(U(bundle.identifier()));
    // Paths are compared as POSIX paths under the fixture's resources folder, and the third
    // argument of GetFile names a subfolder.
    EXPECT_EQ(access.GetResourcesFolder().GetPOSIXPath(), bundle.resources());
    EXPECT_EQ(access.GetFile(U("beep"), U("wav"), U("Sounds")).GetPOSIXPath(),
              bundle.resources() + "/Sounds/beep.wav");
    EXPECT_EQ(access.GetFile(U("readme"), U("txt")).GetPOSIXPath(), bundle.resources() + "/readme.txt");
    // A file is looked for only in the folder asked for: beep.wav lies in Sounds, so the top level
    // finds nothing.
    EXPECT_EQ(access.GetFile(U("beep"), U("wav")).GetURL(), nullptr);
    EXPECT_EQ(access.GetFile(U("missing"), U("txt")).GetURL(), nullptr);
}

TEST(ResourceAccessTest, MapsAtMostTheMaximumLength)
{
    TempFolder folder;
    std::string file = folder.write("ten", "0123456789");
    MemMappedResourceFile mapped = Unmapped();
    // A maximum of 4 maps only the first 4 of the 10 bytes, and a second Init with 100 gives the
    // file's own length of 10.
    mapped.Init(FileSpecification(U(file)), 4);
    ASSERT_NE(mapped.GetAddress(), nullptr);
    EXPECT_EQ(mapped.GetLength(), 4u);
    EXPECT_EQ(std::memcmp(mapped.GetAddress(), "0123", 4), 0);
    mapped.Init(FileSpecification(U(file)), 100);
    EXPECT_EQ(mapped.GetLength(), 10u);
}

TEST(ResourceAccessTest, EmptyFileCannotBeMapped)
{
    TempFolder folder;
    std::string file = folder.write("empty", "");
    LogCapture capture;
    MemMappedResourceFile mapped = Unmapped();
    // mmap refuses a zero-length mapping with EINVAL, so no address is kept and exactly one OS-log
    // line carries the error number.
    mapped.Init(FileSpecification(U(file)), 4);
    EXPECT_EQ(mapped.GetAddress(), nullptr);
    EXPECT_EQ(capture.texts(LogSource::OSLog),
              std::vector<std::string>{"Error " + std::to_string(EINVAL) + " returned from mmap"});
}

TEST(ResourceAccessTest, MissingResourceHasNoMappingAndNoDescriptor)
{
    MemMappedResourceFile mapped(U("Sounds"), U("missing"), U("wav"), 4);
    EXPECT_EQ(mapped.GetAddress(), nullptr);
    // A resource that is not found leaves the descriptor at -1 as well as the address null.
    EXPECT_EQ(mapped.GetDescriptor(), -1);
}

TEST(ResourceAccessTest, DestructionUnmapsAndCloses)
{
    TempFolder folder;
    std::string file = folder.write("ten", "0123456789");
    size_t before = OpenDescriptors();
    {
        MemMappedResourceFile mapped = Unmapped();
        mapped.Init(FileSpecification(U(file)), 10);
        // A live mapping holds exactly one descriptor open.
        EXPECT_EQ(OpenDescriptors(), before + 1);
        // Moving hands over the mapping and nulls the source's address, so only the destination
        // releases it.
        MemMappedResourceFile moved(std::move(mapped));
        EXPECT_EQ(mapped.GetAddress(), nullptr);
        EXPECT_NE(moved.GetAddress(), nullptr);
    }
    // Both objects are destroyed at the end of the block, and the count returning to its start
    // shows that the descriptor was closed and not leaked.
    EXPECT_EQ(OpenDescriptors(), before);
}

} // namespace
