// A file source: one read for all waiting callers, on its own thread, refused when short, failing
// or too large for an image, and the file named by its UTF-8 path.

#include "PyxUpdaterSupport.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>

using namespace PyxUpdaterTests;

namespace {

// Records which request an answer belongs to (1, 2 or 3 in the first test) and the error it
// carried, so that the order of answers can be checked.
struct Answer
{
    int call;
    std::optional<AcquisitionError> error;
};

class FileSourceTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // The folder name joins the process id and the test's name, so separate test processes and
        // separate tests each get their own folder, and TearDown removes it with everything in it.
        fFolder = std::filesystem::temp_directory_path() /
                  ("pyx-source-" + std::to_string(::getpid()) + "-" +
                   testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(fFolder);
    }
    void TearDown() override { std::filesystem::remove_all(fFolder); }

    std::filesystem::path write(const std::string& name, const std::vector<uint8_t>& bytes)
    {
        // u8path reads the name's bytes as UTF-8, so a non-ASCII name reaches the file system as
        // those exact bytes.
        const auto path = fFolder / std::filesystem::u8path(name);
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        return path;
    }
    static Pellix::FileSpecification spec(const std::filesystem::path& path)
    {
        // The path goes to the specification as UTF-8 text tagged kUTF8, so the source is handed
        // the same bytes that write used.
        const std::u8string text = path.u8string();
        return Pellix::FileSpecification(UString(std::string(text.begin(), text.end()), UString::kUTF8));
    }
    // Acquires and waits for the answer.
    std::optional<AcquisitionError> acquire(UpdateSource& source)
    {
        // The outer optional is empty until an answer arrives, and the inner one holds the error,
        // or nothing on success. If runUntil gives up, value_or returns nullopt, which reads as
        // success, but the EXPECT_TRUE has already failed the test.
        std::optional<std::optional<AcquisitionError>> answer;
        source.acquire([&](UpdateSource*, std::optional<AcquisitionError> error) { answer = error; });
        EXPECT_TRUE(runUntil([&] { return answer.has_value(); }));
        return answer.value_or(std::nullopt);
    }

    std::filesystem::path fFolder;
};

} // namespace

TEST_F(FileSourceTest, TwoCallersAreAnsweredInOrderAfterOneReadAndALaterOneAtOnce)
{
    // Atomic because the reader runs on the source's own thread while the test reads the count on
    // this one.
    std::atomic<int> reads{0};
    const auto image = runImage(3000, 2);
    // The reader passed as the second argument replaces reading the file: each call is counted and
    // returns the image together with its full size, so nothing in fFolder is touched.
    UpdateSource source(spec(fFolder / "a.update"), [&](const std::string&) {
        ++reads;
        return UpdateSource::FileRead{image.size(), image};
    });
    std::vector<Answer> answers;
    unsigned long long done = 0;
    unsigned long long total = 0;
    // Before any acquire, progress is 0 of 1 and the version text is empty.
    source.getAcquireProgress(done, total);
    EXPECT_EQ(std::pair(done, total), std::pair(0ull, 1ull));
    EXPECT_EQ(source.getVersionInfo(), "");
    source.acquire([&](UpdateSource* answering, auto error) {
        EXPECT_EQ(answering, &source);
        answers.push_back({1, error});
    });
    // Both requests are made before the first answer arrives, so they share one read and are
    // answered in the order they were made.
    source.acquireVersionInfo([&](UpdateSource*, auto error) { answers.push_back({2, error}); });
    ASSERT_TRUE(runUntil([&] { return answers.size() == 2; }));
    EXPECT_EQ(answers[0].call, 1);
    EXPECT_EQ(answers[1].call, 2);
    EXPECT_FALSE(answers[0].error);
    EXPECT_EQ(reads.load(), 1);
    // Once acquired, a later acquire answers inside the call itself: answers grows to 3 without
    // the loop being run, and reads stays at 1.
    source.acquire([&](UpdateSource*, auto error) { answers.push_back({3, error}); });
    EXPECT_EQ(answers.size(), 3u);
    EXPECT_EQ(reads.load(), 1);
    source.getAcquireProgress(done, total);
    EXPECT_EQ(std::pair(done, total), std::pair(1ull, 1ull));
    // The image made by runImage(3000, 2) is expected to read back as a version with minor 2 and
    // build "test".
    EXPECT_EQ(source.getVersionInfo(), Pyx::versionText({.minor = 2, .build = "test"}));
    EXPECT_EQ(*source.runImage(), image);
}

TEST_F(FileSourceTest, ShortFileHasAnAllZeroVersion)
{
    // Ten bytes of 7 are still acquired whole; the version fields then read as zero and the build
    // as twelve NUL characters.
    UpdateSource source(spec(write("short.update", std::vector<uint8_t>(10, 7))));
    EXPECT_FALSE(acquire(source));
    EXPECT_EQ(source.runImage()->size(), 10u);
    EXPECT_EQ(source.getVersionInfo(), std::string("0.0.0+") + std::string(12, '\0'));
}

TEST_F(FileSourceTest, MissingFileAndFolderAreFileErrors)
{
    // A missing file and a folder both fail with the description "Error reading file" and leave
    // the source NotAcquired.
    for (const auto& path : {fFolder / "missing.update", fFolder}) {
        UpdateSource source(spec(path));
        const auto error = acquire(source);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->getDescription().utf8_str(), "Error reading file");
        EXPECT_EQ(source.acquireState(), UpdateSource::NotAcquired);
    }
}

TEST_F(FileSourceTest, NonAsciiNameOpensThatFileAndNotItsBlankedTwin)
{
    const auto wanted = runImage(2000, 5);
    // The twin has a space where the non-ASCII character was and holds a different image (6 rather
    // than 5), so opening the twin would fail the comparison below.
    write("Firmware \xC3\xBC.update", wanted);
    write("Firmware  .update", runImage(2000, 6));
    UpdateSource source(spec(fFolder / std::filesystem::u8path("Firmware \xC3\xBC.update")));
    EXPECT_FALSE(acquire(source));
    EXPECT_EQ(*source.runImage(), wanted);
}

TEST_F(FileSourceTest, FileOfTheEngineSizeLimitOrMoreIsAFileError)
{
    struct Case
    {
        uint64_t size;
        bool acquired;
    };
    // The cases straddle kImageSizeLimit. One byte below it is acquired; the limit itself and 1024
    // above it are refused, so the limit is exclusive.
    for (const Case& c :
         {Case{USBUpdater::kImageSizeLimit - 1, true}, Case{USBUpdater::kImageSizeLimit, false},
          Case{USBUpdater::kImageSizeLimit + 1024, false}}) {
        SCOPED_TRACE(c.size);
        // Sparse: its length costs no disk.
        const auto path = write("large.update", {});
        // Every case reuses the same file name, and resize_file sets the file's exact length,
        // filled with zeros.
        std::filesystem::resize_file(path, c.size);
        UpdateSource source(spec(path));
        const auto error = acquire(source);
        if (c.acquired) {
            EXPECT_FALSE(error);
            ASSERT_TRUE(source.runImage());
            // The acquired image holds every byte of the file, kImageSizeLimit - 1 of them.
            EXPECT_EQ(source.runImage()->size(), c.size);
        } else {
            ASSERT_TRUE(error);
            EXPECT_EQ(error->getDescription().utf8_str(), "Error reading file");
            EXPECT_FALSE(source.runImage());
            EXPECT_EQ(source.acquireState(), UpdateSource::NotAcquired);
        }
    }
}

TEST_F(FileSourceTest, ShortOrFailingReadsAreFileErrors)
{
    // The first reader reports 3000 bytes but hands over 1500, which is a short read; the second
    // throws ios_base::failure. Each must come back as an error answer with no image kept, not as
    // an exception.
    const std::vector<UpdateSource::Reader> readers{
        [](const std::string&) {
            return UpdateSource::FileRead{3000, std::vector<uint8_t>(1500)};
        },
        [](const std::string&) -> UpdateSource::FileRead { throw std::ios_base::failure("read failed"); },
    };
    for (const auto& reader : readers) {
        UpdateSource source(spec(fFolder / "a.update"), reader);
        EXPECT_TRUE(acquire(source));
        EXPECT_FALSE(source.runImage());
    }
}

TEST_F(FileSourceTest, SourceDestroyedWhileReadingCallsNobody)
{
    std::promise<void> release;
    // The future is shared so that the reader, held by the source, can wait on it. reading tells
    // the test that the read has begun.
    auto gate = release.get_future().share();
    std::promise<void> reading;
    bool called = false;
    {
        UpdateSource source(spec(fFolder / "a.update"), [&](const std::string&) {
            reading.set_value();
            gate.wait();
            return UpdateSource::FileRead{10, std::vector<uint8_t>(10)};
        });
        source.acquire([&](UpdateSource*, auto) { called = true; });
        reading.get_future().wait();
        // releaser is declared after source, so it is destroyed first; its future waits for the
        // task, so release is set and the gate is open before the source's destructor runs.
        auto releaser = std::async(std::launch::async, [&] { release.set_value(); });
        // Destruction waits for the read in progress, then drops its answer.
    }
    // Twenty short turns of the run loop give any answer posted during destruction the chance to
    // arrive; called must stay false.
    for (int turn = 0; turn < 20; ++turn)
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.001, true);
    EXPECT_FALSE(called);
}
