// The firmware server side of the updater against the loopback server: the version reply cut by
// substring search, the cache that asks once and keeps what came, and the server-backed source.

#include "PyxUpdaterSupport.h"

#include <DownloadCache.h>
#include <Downloader.h>
#include <JsonData.h>

#include <FoundationTesting/URLLoading.h>
#include <SimNetwork/FirmwareServer.h>
#include <SimNetwork/LoopbackListener.h>
#include <SimNetwork/PyxFirmwareRoutes.h>

#include <nlohmann/json.hpp>

#include <future>
#include <random>

using namespace PyxUpdaterTests;
using SimNetwork::FirmwareServer;
namespace Routes = SimNetwork::PyxRoutes;

namespace {

// Keys in any order, some missing, beside others the updater does not read.
TEST(JsonData, AgreesWithAParserWhateverTheKeysOrderAndPresence)
{
    // A fixed seed makes every round repeatable, and each failure prints the body that caused it.
    std::mt19937 random(23);
    // The letters include punctuation found in versions and addresses but no quote or backslash,
    // so dumped strings need no escapes.
    const std::string letters = "abcXYZ019.+-_/:";
    auto text = [&] {
        std::string value;
        // Each value is from 0 to 19 characters long.
        for (size_t length = random() % 20; length > 0; --length)
            value += letters[random() % letters.size()];
        return value;
    };
    for (int round = 0; round < 300; ++round) {
        nlohmann::ordered_json reply;
        std::vector<std::string> keys{"version", "image", "notes", "size"};
        std::shuffle(keys.begin(), keys.end(), random);
        // Each key is kept with a chance of three in four, so some replies lack version or image,
        // and the parser must then give an empty string.
        for (const auto& key : keys)
            if (random() % 4 != 0)
                reply[key] = key == "size" ? nlohmann::ordered_json(random() % 100000)
                                           : nlohmann::ordered_json(text());
        // One blank after each colon, as the server writes it.
        const std::string body = reply.dump(1, ' ');
        const JsonData data(body);
        // The expected values come from a full JSON parser, so the substring search must agree
        // with it for every order and every missing key.
        EXPECT_EQ(data.version, reply.value("version", "")) << body;
        EXPECT_EQ(data.image, reply.value("image", "")) << body;
    }
}

// A loopback firmware server under the compiled-in host, and a cache of the test's own.
class ServerTest : public testing::Test
{
protected:
    // Requests for the compiled-in host on port 80 are sent to the loopback server's port instead.
    void SetUp() override { FoundationTesting::mapHost(Routes::kHost, 80, fServer.port()); }
    // Undoes the mapping, so no test sees another test's host routing.
    void TearDown() override { FoundationTesting::resetURLLoading(); }

    std::unique_ptr<DownloadCache> makeCache()
    {
        // Every cache is built fresh, so nothing one cache kept carries into the next test or row.
        return std::make_unique<DownloadCache>(std::string("http://") + Routes::kHost + Routes::kVersionPath);
    }
    void offer(const std::vector<uint8_t>& image) { Routes::offer(fServer, "1.1.0", image); }
    // The paths the server was asked for, once every request has ended.
    std::vector<std::string> paths(size_t expected)
    {
        // Fails the test if the server has not seen the expected number of requests within the
        // wait.
        EXPECT_TRUE(fServer.waitForRequests(expected, 30000));
        std::vector<std::string> result;
        for (const auto& request : fServer.log())
            result.push_back(request.path);
        return result;
    }
    // Asks for the run image and waits for the answer.
    DownloadCache::ImageResult runImageOf(DownloadCache& cache)
    {
        std::optional<DownloadCache::ImageResult> result;
        cache.acquireRunImageAsync([&](DownloadCache::ImageResult answer) { result = answer; });
        EXPECT_TRUE(runUntil([&] { return result.has_value(); }));
        // An answer that never came counts as no internet, and the expectation above has already
        // failed in that case.
        return result.value_or(DownloadError::NoInternet{});
    }
    static std::string describe(const DownloadCache::ImageResult& result)
    {
        if (const auto* error = std::get_if<DownloadError>(&result))
            return error->getDescription().utf8_str();
        const auto& image = std::get<DownloadCache::Image>(result);
        // An image is described only by its size, so the rows compare lengths and leave the bytes
        // to separate checks.
        return image ? "image of " + std::to_string(image->size()) : "no image";
    }

    FirmwareServer fServer;
};

TEST_F(ServerTest, EarlyCallersAreAnsweredOnceInOrderAndALaterOneAtOnce)
{
    offer(runImage(3000));
    auto cache = makeCache();
    std::vector<int> answered;
    // Both callers ask before any reply has come, so they share one request.
    for (int caller : {1, 2})
        cache->getJsonDataAsync([&, caller](DownloadCache::JsonResult result) {
            EXPECT_EQ(std::get<JsonData>(result).version, "1.1.0");
            answered.push_back(caller);
        });
    ASSERT_TRUE(runUntil([&] { return answered.size() == 2; }));
    // The reply is held by now, so the third caller is answered before getJsonDataAsync returns,
    // as the next line checks.
    cache->getJsonDataAsync([&](DownloadCache::JsonResult) { answered.push_back(3); });
    EXPECT_EQ(answered, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(cache->getJsonData()->image, Routes::imageAddress("pyx.update"));
    // A single request for the version path served all three callers.
    EXPECT_EQ(paths(1), std::vector<std::string>{Routes::kVersionPath});
}

TEST_F(ServerTest, VersionErrorAnswersEveryWaiterAndTheRunImageWithoutASecondRequest)
{
    fServer.setRoute(Routes::kVersionPath, {{.status = 404, .body = "gone"}});
    auto cache = makeCache();
    std::vector<std::string> answers;
    for (int caller = 0; caller < 2; ++caller)
        cache->getJsonDataAsync([&](DownloadCache::JsonResult result) {
            answers.push_back(std::get<DownloadError>(result).getDescription().utf8_str());
        });
    // The run image waits on the version reply, so it fails with the same error.
    EXPECT_EQ(describe(runImageOf(*cache)), "HTTP server status 404");
    EXPECT_EQ(answers, (std::vector<std::string>(2, "HTTP server status 404")));
    // Asked again after the failure, the cache gives the same error without a new request, as the
    // single logged path shows.
    EXPECT_EQ(describe(runImageOf(*cache)), "HTTP server status 404");
    // An error leaves neither a reply nor an image in the cache.
    EXPECT_FALSE(cache->getJsonData());
    EXPECT_FALSE(cache->getRunImage());
    EXPECT_EQ(paths(1), std::vector<std::string>{Routes::kVersionPath});
}

TEST_F(ServerTest, VersionRepliesAnswerByStatusAndMarkers)
{
    const std::string address = Routes::imageAddress("pyx.update");
    offer(runImage(2048));
    // The rows show the parser's rules. A key without a blank after its colon is not found, and of
    // two equal keys the first wins. A reply with no image address, or an empty body, gives no
    // image, reported as no internet. An error status is reported the same way for both the
    // version and the image.
    const struct
    {
        const char* name;
        FirmwareServer::Reply reply;
        std::string version;
        std::string image;
    } rows[] = {
        {"normal", {.body = Routes::versionReply("1.1.0", address)}, "1.1.0", "image of 2048"},
        {"no blank after the colon",
         {.body = R"({"version":"1.1.0", "image":")" + address + R"("})"},
         "",
         "No internet connection"},
        {"a key twice",
         {.body = R"({"version": "1.1.0", "version": "9.9.9", "image": ")" + address + R"("})"},
         "1.1.0",
         "image of 2048"},
        {"no image", {.body = R"({"version": "1.1.0"})"}, "1.1.0", "No internet connection"},
        {"204 with an empty body", {.status = 204}, "", "No internet connection"},
        {"404", {.status = 404}, "HTTP server status 404", "HTTP server status 404"},
        {"500", {.status = 500, .body = "oops"}, "HTTP server status 500", "HTTP server status 500"},
    };
    // Each row sets its route and then makes a fresh cache, so no row sees an earlier row's reply.
    for (const auto& row : rows) {
        fServer.setRoute(Routes::kVersionPath, {row.reply});
        auto cache = makeCache();
        // The image is asked for first. The version is then read from what that request left in
        // the cache, so its callback runs before getJsonDataAsync returns and sets version before
        // the checks.
        const auto image = describe(runImageOf(*cache));
        std::string version;
        cache->getJsonDataAsync([&](DownloadCache::JsonResult result) {
            if (const auto* error = std::get_if<DownloadError>(&result))
                version = error->getDescription().utf8_str();
            else
                version = std::get<JsonData>(result).version;
        });
        EXPECT_EQ(version, row.version) << row.name;
        EXPECT_EQ(image, row.image) << row.name;
    }
}

TEST_F(ServerTest, NoResponseIsNoInternet)
{
    // The server closes the connection before sending any status line.
    fServer.setRoute(Routes::kVersionPath, {{.closeWithoutStatus = true}});
    // A loopback port with no listener, so the connection is refused.
    const uint16_t refused = SimNetwork::closedLoopbackPort();
    // A dropped connection and a refused one both read as no internet.
    for (const uint16_t port : {fServer.port(), refused}) {
        FoundationTesting::mapHost(Routes::kHost, 80, port);
        auto cache = makeCache();
        EXPECT_EQ(describe(runImageOf(*cache)), "No internet connection") << port;
    }
}

TEST_F(ServerTest, RunImageAnswersByWhatTheServerSent)
{
    const auto image = runImage(3000);
    const std::string body(image.begin(), image.end());
    const std::string address = Routes::imageAddress("pyx.update");
    // Chunked and throttled deliveries give the same image, and an empty body is an empty image
    // rather than an error. Error statuses keep their codes. A body shorter than its declared
    // length is refused, and so is a download whose declared length reaches the size limit or
    // whose streamed bytes pass it.
    const struct
    {
        const char* name;
        FirmwareServer::Reply reply;
        std::string expected;
    } rows[] = {
        {"plain", {.body = body}, "image of 3000"},
        {"chunked", {.body = body, .chunked = true}, "image of 3000"},
        {"throttled", {.body = body, .throttleBytes = 1000, .throttleMilliseconds = 5}, "image of 3000"},
        {"empty", {.body = ""}, "image of 0"},
        {"missing", {.status = 404}, "HTTP server status 404"},
        {"server error", {.status = 500, .body = "oops"}, "HTTP server status 500"},
        // A body cut short is no image, however complete it looks.
        {"truncated", {.body = body.substr(0, 1500), .declaredLength = 3000}, "No internet connection"},
        {"over the limit, announced",
         {.body = "x", .declaredLength = USBUpdater::kImageSizeLimit},
         "No internet connection"},
        // In pieces of a mebibyte: what counts is the limit, and 3000-byte pieces would make the
        // row's time that of tens of thousands of deliveries.
        {"over the limit, streamed",
         {.body = std::string(1 << 20, 'x'),
          .streamWithoutLength = USBUpdater::kImageSizeLimit + 1024,
          .chunked = true},
         "No internet connection"},
    };
    for (const auto& row : rows) {
        fServer.setRoute(Routes::kVersionPath, {{.body = Routes::versionReply("1.1.0", address)}});
        fServer.setRoute(Routes::imagePath("pyx.update"), {row.reply});
        auto cache = makeCache();
        const auto result = runImageOf(*cache);
        EXPECT_EQ(describe(result), row.expected) << row.name;
        // Where the row expects the full image, the cached bytes must equal the offered ones.
        if (row.expected == "image of 3000") {
            EXPECT_EQ(*cache->getRunImage(), image) << row.name;
        }
        // A refused download leaves no image in the cache.
        if (row.expected == "No internet connection") {
            EXPECT_FALSE(cache->getRunImage()) << row.name;
        }
    }
}

TEST_F(ServerTest, ImageAddressesThatAreNotWebAddressesAreNeverAsked)
{
    // None of these addresses is fetched; each one ends as no internet.
    for (const std::string address : {"", "file:///etc/passwd", "ftp://firmware.vork.example/fw/pyx.update",
                                      "http://[broken", "not an address"}) {
        fServer.setRoute(Routes::kVersionPath, {{.body = Routes::versionReply("1.1.0", address)}});
        auto cache = makeCache();
        EXPECT_EQ(describe(runImageOf(*cache)), "No internet connection") << address;
    }
    // Five rounds made five requests, each for the version reply, so no image address was ever
    // asked for.
    for (const auto& path : paths(5))
        EXPECT_EQ(path, Routes::kVersionPath);
}

TEST_F(ServerTest, ARedirectIsFollowed)
{
    const auto image = runImage(2048);
    offer(image);
    // The version reply names an old address, which answers with a 302 pointing to the real image
    // path.
    fServer.setRoute(Routes::imagePath("old.update"),
                     {{.status = 302, .headers = {{"Location", Routes::imagePath("pyx.update")}}}});
    fServer.setRoute(Routes::kVersionPath,
                     {{.body = Routes::versionReply("1.1.0", Routes::imageAddress("old.update"))}});
    auto cache = makeCache();
    EXPECT_EQ(describe(runImageOf(*cache)), "image of 2048");
    // Three requests, in order: the version reply, the old address, then the redirect's target.
    EXPECT_EQ(paths(3), (std::vector<std::string>{Routes::kVersionPath, Routes::imagePath("old.update"),
                                                  Routes::imagePath("pyx.update")}));
}

TEST_F(ServerTest, ARequestDuringTheDownloadJoinsItAndALaterOneIsAnsweredAtOnce)
{
    const auto image = runImage(8000);
    offer(image);
    // The image is sent throttled, so the download is still running when the third caller asks.
    fServer.setRoute(Routes::imagePath("pyx.update"),
                     {{.body = std::string(image.begin(), image.end()), .throttleBytes = 2000}});
    auto cache = makeCache();
    unsigned long long done = 7;
    unsigned long long total = 7;
    // No download has started yet, so there is no progress to report.
    EXPECT_FALSE(cache->getRunImageProgress(done, total));
    std::vector<int> answered;
    for (int caller : {1, 2})
        cache->acquireRunImageAsync([&, caller](DownloadCache::ImageResult result) {
            EXPECT_EQ(*std::get<DownloadCache::Image>(result), image);
            answered.push_back(caller);
        });
    // Waits until some bytes have arrived, so the download is known to be under way.
    ASSERT_TRUE(runUntil([&] { return cache->getRunImageProgress(done, total) && done > 0; }));
    // The total is the image's full length, taken from the response.
    EXPECT_EQ(total, image.size());
    // This caller joins the running download instead of starting another.
    cache->acquireRunImageAsync([&](DownloadCache::ImageResult) { answered.push_back(3); });
    ASSERT_TRUE(runUntil([&] { return answered.size() == 3; }));
    EXPECT_EQ(answered, (std::vector<int>{1, 2, 3}));
    // With the image held, a fourth caller is answered before acquireRunImageAsync returns.
    cache->acquireRunImageAsync([&](DownloadCache::ImageResult) { answered.push_back(4); });
    EXPECT_EQ(answered.size(), 4u);
    // Two requests in all, the version reply and one image download, served four callers.
    EXPECT_EQ(paths(2).size(), 2u);
}

TEST_F(ServerTest, ProgressIsZeroOfOneBeforeTheResponseAndOfZeroWhileTheLengthIsUnknown)
{
    // One route never answers; the other sends 4000 bytes chunked, so it declares no length.
    fServer.setRoute("/silent", {{.silent = true}});
    fServer.setRoute("/slow", {{.body = std::string(4000, 'x'), .chunked = true, .throttleBytes = 1000}});
    unsigned long long done = 9;
    unsigned long long total = 9;
    {
        // This downloader lives only inside the block and is destroyed while the silent route
        // still has not answered.
        DownloaderImpl waiting(
            std::string("http://") + Routes::kHost + "/silent", [](DownloadResult) {}, 1 << 20);
        ASSERT_TRUE(DarwinTesting::eventually([&] { return !fServer.log().empty(); }));
        waiting.getProgress(done, total);
        // With no response yet, progress is zero of one.
        EXPECT_EQ(std::pair(done, total), std::pair(0ull, 1ull));
    }
    std::promise<void> finished;
    DownloaderImpl download(
        std::string("http://") + Routes::kHost + "/slow", [&](DownloadResult) { finished.set_value(); },
        1 << 20);
    ASSERT_TRUE(DarwinTesting::eventually([&] {
        download.getProgress(done, total);
        return done > 0;
    }));
    // A chunked body declares no length, so the total stays zero while the done count rises.
    EXPECT_EQ(total, 0u);
    finished.get_future().wait();
    download.getProgress(done, total);
    // Even after the download finishes, the unknown length leaves the total at zero, and done
    // counts every byte received.
    EXPECT_EQ(std::pair(done, total), std::pair(4000ull, 0ull));
}

TEST_F(ServerTest, ADownloaderDestroyedWhileTheServerStallsWaitsForItsCompletionAndDropsIt)
{
    fServer.setRoute("/stall", {{.silent = true}});
    // Each message the dispatcher delivers is simply run.
    DownloadCache::Dispatcher dispatcher([](const DownloadCache::Message& message) { message(); });
    bool called = false;
    auto downloader = std::make_unique<Downloader<DownloadCache::Dispatcher>>(
        &dispatcher, std::string("http://") + Routes::kHost + "/stall",
        [&](DownloadResult) { called = true; }, 1 << 20);
    ASSERT_TRUE(DarwinTesting::eventually([&] { return !fServer.log().empty(); }));
    // Destroyed while the stalled request is still open.
    downloader.reset();
    // Twenty short run-loop turns give any late completion a chance to be delivered.
    for (int turn = 0; turn < 20; ++turn)
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.001, true);
    // The completion was dropped and never reached the destroyed downloader's callback.
    EXPECT_FALSE(called);
}

// Downloads ended at every stage, from many threads' point of view: each answer is delivered at
// most once, only to a downloader that lives, and none is lost for one that waits.
TEST_F(ServerTest, DownloadersDestroyedAtAnyStageStress)
{
    fServer.setRoute("/small", {{.body = std::string(3000, 's')}});
    fServer.setRoute("/slow",
                     {{.body = std::string(3000, 'x'), .throttleBytes = 500, .throttleMilliseconds = 1}});
    DownloadCache::Dispatcher dispatcher([](const DownloadCache::Message& message) { message(); });
    std::mt19937 random(5);
    // Sixty rounds alternate between the fast route and the slow one.
    for (int round = 0; round < 60; ++round) {
        const std::string path = round % 2 ? "/slow" : "/small";
        int answers = 0;
        auto downloader = std::make_unique<Downloader<DownloadCache::Dispatcher>>(
            &dispatcher, std::string("http://") + Routes::kHost + path, [&](DownloadResult) { ++answers; },
            1 << 20);
        // Each round picks one of three stages at which to destroy the downloader: at once, after
        // up to 19 short run-loop turns, or after its answer has arrived.
        switch (random() % 3) {
        case 0:
            break;
        case 1:
            for (unsigned turn = random() % 20; turn > 0; --turn)
                CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.0005, true);
            break;
        default:
            ASSERT_TRUE(runUntil([&] { return answers > 0; }));
            break;
        }
        // The answers counted before destruction, which must be all the answers there will ever
        // be.
        const int before = answers;
        downloader.reset();
        for (int turn = 0; turn < 5; ++turn)
            CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.0005, true);
        // At most one answer per downloader, and none arriving after reset.
        EXPECT_LE(answers, 1);
        EXPECT_EQ(answers, before);
    }
}

// The server-backed source.
class ServerSourceTest : public ServerTest
{
protected:
    std::shared_ptr<UpdateSource> makeSource()
    {
        // Each source answers from the test's own cache, so every test must set fCache before
        // calling this.
        return std::make_shared<UpdateSource>(VorkDownload{}, fCache.get());
    }

    std::unique_ptr<DownloadCache> fCache;
};

TEST_F(ServerSourceTest, TwoCallersAreAnsweredInOrderAfterOneDownloadAndAnAcquiredSourceAtOnce)
{
    const auto image = runImage(3000, 1);
    offer(image);
    fCache = makeCache();
    auto source = makeSource();
    unsigned long long done = 5;
    unsigned long long total = 5;
    // A source that has not started reports zero of one.
    source->getAcquireProgress(done, total);
    EXPECT_EQ(std::pair(done, total), std::pair(0ull, 1ull));
    std::vector<int> answered;
    for (int caller : {1, 2})
        source->acquire([&, caller](UpdateSource* answering, std::optional<AcquisitionError> error) {
            EXPECT_EQ(answering, source.get());
            EXPECT_FALSE(error);
            answered.push_back(caller);
        });
    // Both callers are answered only after the one download finishes, in the order they asked.
    ASSERT_TRUE(runUntil([&] { return answered.size() == 2; }));
    EXPECT_EQ(answered, (std::vector<int>{1, 2}));
    // An acquired source answers the third caller before acquire returns.
    source->acquire([&](UpdateSource*, std::optional<AcquisitionError>) { answered.push_back(3); });
    EXPECT_EQ(answered.size(), 3u);
    EXPECT_EQ(*source->runImage(), image);
    // A server source's version comes from the version reply, not from the image header.
    EXPECT_EQ(source->getVersionInfo(), "1.1.0");
    // A fresh source takes the kept image without another request.
    auto second = makeSource();
    second->acquire([&](UpdateSource*, std::optional<AcquisitionError>) { answered.push_back(4); });
    EXPECT_EQ(answered.size(), 4u);
    // Both sources share one image buffer, not two copies, since the pointers are equal.
    EXPECT_EQ(second->runImage(), source->runImage());
    // One version request and one image download served both sources.
    EXPECT_EQ(paths(2).size(), 2u);
}

TEST_F(ServerSourceTest, ServerErrorsReachEveryWaiterAndLeaveTheSourceNotAcquired)
{
    // Status 500 on the version reply fails both the version request and the image request.
    fServer.setRoute(Routes::kVersionPath, {{.status = 500}});
    fCache = makeCache();
    auto source = makeSource();
    std::vector<std::string> errors;
    source->acquireVersionInfo([&](UpdateSource*, std::optional<AcquisitionError> error) {
        errors.push_back(error->getDescription().utf8_str());
    });
    source->acquire([&](UpdateSource*, std::optional<AcquisitionError> error) {
        errors.push_back(error->getDescription().utf8_str());
    });
    ASSERT_TRUE(runUntil([&] { return errors.size() == 2; }));
    // The version request and the image request each receive the same error once.
    EXPECT_EQ(errors, std::vector<std::string>(2, "HTTP server status 500"));
    // A failure leaves the source ready to try again.
    EXPECT_EQ(source->acquireState(), UpdateSource::NotAcquired);
    // No version text is available after a failed reply.
    EXPECT_EQ(source->getVersionInfo(), "");
}

TEST_F(ServerSourceTest, AnswersForADestroyedSourceAreDropped)
{
    const auto image = runImage(3000);
    offer(image);
    // Slow enough that both answers arrive after the sources are gone.
    fServer.setRoute(Routes::kVersionPath,
                     {{.body = Routes::versionReply("1.1.0", Routes::imageAddress("pyx.update")),
                       .throttleBytes = 8,
                       .throttleMilliseconds = 5}});
    fCache = makeCache();
    bool called = false;
    {
        // Both sources are destroyed at the end of this block, before either answer can arrive.
        auto versionAsker = makeSource();
        versionAsker->acquireVersionInfo(
            [&](UpdateSource*, std::optional<AcquisitionError>) { called = true; });
        auto imageAsker = makeSource();
        imageAsker->acquire([&](UpdateSource*, std::optional<AcquisitionError>) { called = true; });
    }
    // Waits until the cache itself holds the image, so that both answers have come back after the
    // sources were gone.
    ASSERT_TRUE(runUntil([&] { return fCache->getRunImage() != nullptr; }));
    // Neither callback ran, because the zombie detector dropped both answers.
    EXPECT_FALSE(called);
}

} // namespace
