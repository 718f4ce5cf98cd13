// The mixer's discovery update per announcement, beside the physical limit: a bare loopback socket
// receiving the same datagrams with recvfrom. Announcements arrive every second or two, so nothing
// here is a hot path and no pair has a goal; the main thread should still not spend much more per
// announcement than the reader spent receiving it.
//
// Pairs (time per announcement):
//   mixer_update/ours/known, /peer/known     one update over 100 queued announcements of known endpoints
//   mixer_update/ours/churn, /peer/churn     the same with 10% new and 10% renamed endpoints
//   mixer_update_each/ours, /peer            one update per datagram, getMyIpAddresses included; its
//                                            share is the counter getifaddrs_share
// Reference pairs, for information: the same parse and seven-key extraction in nlohmann-json's
// document against RapidJSON (mixer_parse_rapidjson) and simdjson (mixer_parse_simdjson), and the
// update's own reader against RapidJSON (mixer_parse_reader).

#include "BenchmarkReport.h"

#include <Announcement.h>
#include <DiscoveryUpdate.h>
#include <LocalAddresses.h>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>
#include <rapidjson/document.h>
#include <simdjson.h>

#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int kBatch = 100;
const std::vector<std::string> kLocal = {"127.0.0.1", "192.168.1.20"};

std::string announcement(int endpoint, const std::string& deviceName)
{
    return nlohmann::json{{"model", "TideProxy-Brio"},
                          {"ip", "192.168.1." + std::to_string(30 + endpoint) + ":8080"},
                          {"serial", "BR" + std::to_string(100000 + endpoint)},
                          {"name", "studio-host-" + std::to_string(endpoint)},
                          {"deviceName", deviceName},
                          {"networkControl", "enabled"},
                          {"status", "connected"},
                          {"firmware", "1.4.2"},
                          {"uptime", 123456 + endpoint},
                          {"channels", {8, 8}}}
        .dump();
}

// 1,000 announcements of about 220 bytes from 100 endpoints.
std::vector<std::string> fixture(int renamedPercent, int newPercent, int round)
{
    std::vector<std::string> datagrams;
    // Endpoints cycle through 0..99, so each endpoint appears ten times among the 1000 datagrams,
    // and the first kBatch datagrams hold each endpoint exactly once.
    for (int i = 0; i < 1000; ++i) {
        const int endpoint = i % 100;
        std::string name = "Desk " + std::to_string(endpoint);
        // The first renamedPercent endpoints get a round suffix. With 10 and round 3, endpoints
        // 0..9 are named "Desk 0 take 3" through "Desk 9 take 3", which differ from every other
        // round's names.
        if (endpoint < renamedPercent) {
            name += " take " + std::to_string(round);
        }
        // The last newPercent endpoints get the number 1000 + round * 100 + endpoint. With 10 and
        // round 2, endpoint 95 becomes 1295, so each round brings endpoints that no earlier round
        // used.
        datagrams.push_back(
            announcement(endpoint < 100 - newPercent ? endpoint : 1000 + round * 100 + endpoint, name));
    }
    return datagrams;
}

// A loopback pair: the sender and the receiver a bare recvfrom reads.
class Loopback
{
public:
    // Binds the receiver to loopback with port zero from the zeroed address. getsockname then
    // writes the assigned port back into fAddress, which send uses as its destination.
    Loopback()
    {
        fReceiver = socket(AF_INET, SOCK_DGRAM, 0);
        fSender = socket(AF_INET, SOCK_DGRAM, 0);
        // An 8 MiB receive buffer gives room for the whole batch of datagrams that updatePeer
        // sends before it reads any.
        const int size = 8 << 20;
        setsockopt(fReceiver, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        fAddress.sin_family = AF_INET;
        fAddress.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof fAddress;
        bind(fReceiver, reinterpret_cast<sockaddr*>(&fAddress), sizeof fAddress);
        getsockname(fReceiver, reinterpret_cast<sockaddr*>(&fAddress), &length);
    }
    ~Loopback()
    {
        close(fReceiver);
        close(fSender);
    }
    void send(const std::string& datagram)
    {
        sendto(fSender, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&fAddress),
               sizeof fAddress);
    }
    // The socket is left blocking, so each receive must follow a send, or recvfrom waits. The
    // 2048-byte buffer is well above the roughly 220-byte announcements.
    void receive()
    {
        char buffer[2048];
        sockaddr_in from{};
        socklen_t length = sizeof from;
        benchmark::DoNotOptimize(
            recvfrom(fReceiver, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length));
    }

private:
    int fReceiver = -1;
    int fSender = -1;
    sockaddr_in fAddress{};
};

// Times one update call over kBatch queued announcements. The fixture is built and queued with
// timing paused, so only the update itself is measured.
void updateOurs(benchmark::State& state, int churnPercent)
{
    DiscoveryUpdate update;
    MessageQueue queue;
    double now = 800000000;
    for (const std::string& datagram : fixture(0, 0, 0)) {
        queue.PushMessage(datagram);
    }
    // Primes the update with all 1000 unchurned datagrams before timing, so endpoints 0..99 are
    // already known. With churnPercent 0, every timed round then repeats only known endpoints.
    update.update(queue, now, kLocal);
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Incrementing the round makes the renamed names and new endpoint numbers differ from the
        // previous iteration's, so churn does not settle into known state.
        const std::vector<std::string> datagrams = fixture(churnPercent, churnPercent, ++round);
        for (int i = 0; i < kBatch; ++i) {
            queue.PushMessage(datagrams[i]);
        }
        state.ResumeTiming();
        // The time moves forward by one per iteration so that each update sees a later time than
        // the last.
        benchmark::DoNotOptimize(update.update(queue, now += 1, kLocal));
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

// The peer side sends the batch untimed and then times kBatch recvfrom calls, the same count of
// datagrams the update handles per iteration.
void updatePeer(benchmark::State& state, int churnPercent)
{
    Loopback loopback;
    const std::vector<std::string> datagrams = fixture(churnPercent, churnPercent, 1);
    for (auto _ : state) {
        state.PauseTiming();
        for (int i = 0; i < kBatch; ++i) {
            loopback.send(datagrams[i]);
        }
        state.ResumeTiming();
        for (int i = 0; i < kBatch; ++i) {
            loopback.receive();
        }
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

// One datagram per iteration, cycling through the 1000. The interface lookup runs inside the timed
// loop and is also clocked on its own, so its part of each iteration can be reported.
void updateEachOurs(benchmark::State& state)
{
    DiscoveryUpdate update;
    MessageQueue queue;
    const std::vector<std::string> datagrams = fixture(0, 0, 0);
    double now = 800000000;
    size_t next = 0;
    std::chrono::nanoseconds addresses{0};
    for (auto _ : state) {
        queue.PushMessage(datagrams[next++ % datagrams.size()]);
        const auto start = std::chrono::steady_clock::now();
        const std::vector<std::string> local = getMyIpAddresses();
        addresses += std::chrono::steady_clock::now() - start;
        benchmark::DoNotOptimize(update.update(queue, now += 0.01, local));
    }
    state.SetItemsProcessed(state.iterations());
    // The counter holds the mean nanoseconds per iteration spent in getMyIpAddresses, to be read
    // against the iteration's own time.
    state.counters["getifaddrs_share"] = benchmark::Counter(
        double(addresses.count()) / double(state.iterations()), benchmark::Counter::kDefaults);
}

// Each iteration sends the same datagram untimed and times the one recvfrom that reads it.
void updateEachPeer(benchmark::State& state)
{
    Loopback loopback;
    const std::string datagram = fixture(0, 0, 0).front();
    for (auto _ : state) {
        state.PauseTiming();
        loopback.send(datagram);
        state.ResumeTiming();
        loopback.receive();
    }
    state.SetItemsProcessed(state.iterations());
}

// The seven keys, as the update reads them.
struct Keys
{
    // The fields are views into the parsed document or input, so they are valid only inside the
    // iteration that filled them.
    std::string_view model, ip, serial, name, status, networkControl, deviceName;
};

// Parses without exceptions (allow_exceptions false). A missing or non-string key yields an empty
// view, so the seven lookups never throw.
void parseDocument(benchmark::State& state)
{
    const std::vector<std::string> datagrams = fixture(0, 0, 0);
    size_t next = 0;
    for (auto _ : state) {
        const nlohmann::json document =
            nlohmann::json::parse(datagrams[next++ % datagrams.size()], nullptr, false);
        Keys keys;
        const auto text = [&](const char* key) {
            auto found = document.find(key);
            return found != document.end() && found->is_string()
                       ? std::string_view(found->get_ref<const std::string&>())
                       : std::string_view();
        };
        keys = {text("model"),          text("ip"),        text("serial"), text("name"), text("status"),
                text("networkControl"), text("deviceName")};
        benchmark::DoNotOptimize(keys);
    }
}

// Times the update's own reader on the same datagrams, paired with parseRapidJSON under
// mixer_parse_reader.
void parseReader(benchmark::State& state)
{
    const std::vector<std::string> datagrams = fixture(0, 0, 0);
    size_t next = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(parseAnnouncement(datagrams[next++ % datagrams.size()]));
    }
}

// A fresh Document per iteration counts its allocation in the time. The lookup rules match
// parseDocument's: absent or non-string keys give empty views.
void parseRapidJSON(benchmark::State& state)
{
    const std::vector<std::string> datagrams = fixture(0, 0, 0);
    size_t next = 0;
    for (auto _ : state) {
        rapidjson::Document document;
        const std::string& datagram = datagrams[next++ % datagrams.size()];
        document.Parse(datagram.data(), datagram.size());
        const auto text = [&](const char* key) {
            auto found = document.FindMember(key);
            return found != document.MemberEnd() && found->value.IsString()
                       ? std::string_view(found->value.GetString(), found->value.GetStringLength())
                       : std::string_view();
        };
        Keys keys{text("model"),          text("ip"),        text("serial"), text("name"), text("status"),
                  text("networkControl"), text("deviceName")};
        benchmark::DoNotOptimize(keys);
    }
}

void parseSimdjson(benchmark::State& state)
{
    const std::vector<std::string> datagrams = fixture(0, 0, 0);
    // simdjson reads padded input, so the copies are made once before timing and padding cost
    // stays out of the measurement.
    std::vector<simdjson::padded_string> padded;
    for (const std::string& datagram : datagrams) {
        padded.emplace_back(datagram);
    }
    // The parser is reused across iterations, so its internal buffers are set up once rather than
    // per datagram.
    simdjson::ondemand::parser parser;
    size_t next = 0;
    for (auto _ : state) {
        auto document = parser.iterate(padded[next++ % padded.size()]);
        simdjson::ondemand::object object = document.get_object();
        Keys keys;
        // Walks the fields once in document order and matches each key against the seven.
        // Non-string values such as uptime and channels fail get_string and are skipped.
        for (auto field : object) {
            const std::string_view key = field.unescaped_key();
            std::string_view value;
            if (field.value().get_string().get(value) != simdjson::SUCCESS) {
                continue;
            }
            if (key == "model")
                keys.model = value;
            else if (key == "ip")
                keys.ip = value;
            else if (key == "serial")
                keys.serial = value;
            else if (key == "name")
                keys.name = value;
            else if (key == "status")
                keys.status = value;
            else if (key == "networkControl")
                keys.networkControl = value;
            else if (key == "deviceName")
                keys.deviceName = value;
        }
        benchmark::DoNotOptimize(keys);
    }
}

} // namespace

BENCHMARK_CAPTURE(updateOurs, known, 0)->Name("mixer_update/ours/known");
BENCHMARK_CAPTURE(updatePeer, known, 0)->Name("mixer_update/peer/known");
// The churn pairs pass 10, which fixture uses as both the renamed and the new percent: endpoints
// 0..9 renamed and 90..99 new.
BENCHMARK_CAPTURE(updateOurs, churn, 10)->Name("mixer_update/ours/churn");
BENCHMARK_CAPTURE(updatePeer, churn, 10)->Name("mixer_update/peer/churn");
BENCHMARK(updateEachOurs)->Name("mixer_update_each/ours");
BENCHMARK(updateEachPeer)->Name("mixer_update_each/peer");
// parseDocument is registered under both reference pairs, so the RapidJSON and simdjson rows each
// have an ours side measured by the same code.
BENCHMARK(parseDocument)->Name("mixer_parse_rapidjson/ours");
BENCHMARK(parseRapidJSON)->Name("mixer_parse_rapidjson/peer");
BENCHMARK(parseDocument)->Name("mixer_parse_simdjson/ours");
BENCHMARK(parseSimdjson)->Name("mixer_parse_simdjson/peer");
BENCHMARK(parseReader)->Name("mixer_parse_reader/ours");
BENCHMARK(parseRapidJSON)->Name("mixer_parse_reader/peer");

TIDE_BENCHMARK_MAIN();
