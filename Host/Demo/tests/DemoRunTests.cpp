// tide-demo as a user runs it: its command line, and a short run whose files are read back by
// independent readers (sox, libpng, tshark).

#include <gtest/gtest.h>

#include <png.h>
#include <pthread.h>
#include <sched.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

namespace {

struct Outcome
{
    int status = -1;
    std::string output;
};

// Runs a shell command, standard error joined to standard output.
Outcome RunCommand(const std::string& command)
{
    Outcome outcome;
    // popen runs the command through the shell, and the appended "2>&1" joins its standard error
    // to the text read back. If popen fails, status stays -1 and the output stays empty.
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) {
        return outcome;
    }
    std::array<char, 4096> buffer{};
    // fgets reads at most 4095 characters at a time and ends each chunk with a null. A longer line
    // comes back in pieces, but the pieces are appended in order, so the collected output matches
    // what the command printed.
    while (fgets(buffer.data(), int(buffer.size()), pipe) != nullptr) {
        outcome.output += buffer.data();
    }
    const int raw = pclose(pipe);
    // A command that did not exit normally, for example one killed by a signal, reports -1. That
    // value matches none of the statuses the tests expect.
    outcome.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return outcome;
}

// The arguments go to the shell unquoted, so spaces separate options exactly as on a command line.
std::string Demo(const std::string& arguments)
{
    return std::string(TIDE_DEMO_PROGRAM) + " " + arguments;
}

// Channel 1 of a recording from `skip` seconds on: its level in dB over the samples that carry audio,
// and the share of them. A stretch of silence (two zero samples or more: a repaired drop's, or the
// machine's that the run's verdict excused) is left out; an isolated zero of the sine is kept.
struct SoundingLevel
{
    // These defaults are returned when no sample carries audio: minus infinity dB and a share of
    // 0.
    double dB = -HUGE_VAL;
    double share = 0;
};

SoundingLevel LevelOfSoundingSamples(const std::string& wav, double skip)
{
    // sox writes channel 1 as text, one "time value" line per sample, after dropping the first
    // `skip` seconds. Lines starting with ';' are sox's header and are skipped below.
    const Outcome dat = RunCommand("sox " + wav + " -t dat - remix 1 trim " + std::to_string(skip));
    std::vector<double> samples;
    std::istringstream lines(dat.output);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        double time = 0;
        double value = 0;
        if (line.rfind(';', 0) != 0 && fields >> time >> value) {
            samples.push_back(value);
        }
    }
    double power = 0;
    size_t sounding = 0;
    for (size_t index = 0; index < samples.size(); ++index) {
        // A zero is dropped only when a neighbour is zero too. For 0.5, 0, -0.5 the zero is kept.
        // For 0.5, 0, 0, 0.5 both zeros are dropped.
        const bool silentNeighbour =
            (index > 0 && samples[index - 1] == 0) || (index + 1 < samples.size() && samples[index + 1] == 0);
        if (samples[index] == 0 && silentNeighbour) {
            continue;
        }
        power += samples[index] * samples[index];
        ++sounding;
    }
    if (sounding == 0) {
        return {};
    }
    // The level is the mean power of the kept samples, in dB. A sine of amplitude 0.5 has mean
    // power 0.125, and 10·log10(0.125) ≈ -9.03 dB. That lies within the 0.1 dB the WAV test allows
    // around -9.
    return {10 * std::log10(power / double(sounding)), double(sounding) / double(samples.size())};
}

size_t Lines(const std::string& text)
{
    // Only newline characters are counted, so a final line without a newline adds nothing.
    size_t lines = 0;
    for (const char c : text) {
        lines += c == '\n' ? 1 : 0;
    }
    return lines;
}

struct OptionCase
{
    const char* name;
    const char* arguments;
    // Exit status 0 means help was printed. Exit status 2 means the command line was refused.
    int status;
    // Text the answer holds.
    const char* says;
};

class DemoOptions : public testing::TestWithParam<OptionCase>
{};

TEST_P(DemoOptions, AnswersAsAUserExpects)
{
    const OptionCase& option = GetParam();
    const Outcome outcome = RunCommand(Demo(option.arguments));
    EXPECT_EQ(outcome.status, option.status) << outcome.output;
    EXPECT_NE(outcome.output.find(option.says), std::string::npos) << outcome.output;
}

INSTANTIATE_TEST_SUITE_P(
    CommandLine, DemoOptions,
    testing::Values(
        OptionCase{"Help", "--help", 0, "--drop-rate VALUE"},
        OptionCase{"HelpDefaults", "--help", 0, "(default brio)"},
        OptionCase{"Model", "--model cello", 2, "--model; allowed: brio, tenor, basso, wrenlet, pyx"},
        OptionCase{"Rate", "--rate 32000", 2, "--rate; allowed: 44100"},
        OptionCase{"BufferSmall", "--buffer 31", 2, "--buffer; allowed: 32 to 4096"},
        OptionCase{"BufferLarge", "--buffer 4097", 2, "--buffer; allowed"},
        OptionCase{"Driver", "--driver usb", 2, "--driver; allowed: auto, kext, dext"},
        OptionCase{"DurationZero", "--duration 0", 2, "--duration; allowed: 1 to 3600"},
        OptionCase{"DurationLong", "--duration 3601", 2, "--duration; allowed"},
        OptionCase{"DropRate", "--drop-rate 5.5", 2, "--drop-rate; allowed: 0 to 5"},
        OptionCase{"DropRateText", "--drop-rate some", 2, "--drop-rate; allowed"},
        OptionCase{"Drift", "--drift 1001", 2, "--drift; allowed: -1000 to +1000"},
        OptionCase{"Headers", "--headers 3", 2, "--headers; allowed: 0, 1, 2"},
        OptionCase{"CaptureIso", "--capture-iso -1", 2, "--capture-iso; allowed"},
        OptionCase{"Seed", "--seed x", 2, "--seed; allowed"},
        OptionCase{"MissingValue", "--rate", 2, "--rate needs a value"},
        OptionCase{"Unknown", "--nosuch", 2, "unknown option '--nosuch'; the options are: --model"}),
    [](const testing::TestParamInfo<OptionCase>& info) { return std::string(info.param.name); });

TEST(DemoCommandLine, UnknownOptionIsOneLine)
{
    const Outcome outcome = RunCommand(Demo("--nosuch"));
    // An unknown option must answer with exactly one line, trailing newline included.
    EXPECT_EQ(Lines(outcome.output), 1u) << outcome.output;
}

TEST(DemoCommandLine, UnknownScenarioIsNamedBeforeAnythingIsBuilt)
{
    const Outcome outcome = RunCommand(std::string(TIDE_SOURCE_DIR) + "/tide demo nosuch");
    EXPECT_EQ(outcome.status, 2);
    const std::string first = outcome.output.substr(0, outcome.output.find('\n'));
    EXPECT_EQ(first, "unknown demo scenario 'nosuch'");
    EXPECT_NE(outcome.output.find("  audio "), std::string::npos) << outcome.output;
    EXPECT_EQ(outcome.output.find("=="), std::string::npos) << "a stage ran: " << outcome.output;
}

TEST(DemoCommandLine, KernelExtensionAloneExplainsWhyNothingClaimsTheBrio)
{
    const std::string folder = testing::TempDir() + "demo-kext-brio";
    // Exit status 1, not 2: the options were accepted and the run itself failed.
    const Outcome outcome = RunCommand(Demo("--driver kext --model brio --out " + folder));
    EXPECT_EQ(outcome.status, 1);
    EXPECT_NE(
        outcome.output.find("No driver claimed the simulated Brio: the kernel extension drives only the "
                            "Wrenlet (USB product 12). Use --driver auto or dext, or --model wrenlet."),
        std::string::npos)
        << outcome.output;
}

// The numbers of "key=value" lines.
std::map<std::string, std::string> ReadSummary(const std::string& path)
{
    std::map<std::string, std::string> values;
    std::ifstream file(path);
    std::string line;
    while (std::getline(file, line)) {
        // The line is split at its first '=', so a value may itself contain '='. A repeated key
        // keeps its last value, and a missing file gives an empty map.
        if (const size_t equals = line.find('='); equals != std::string::npos) {
            values[line.substr(0, equals)] = line.substr(equals + 1);
        }
    }
    return values;
}

std::pair<uint32_t, uint32_t> PngSize(const std::string& path)
{
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return {0, 0};
    }
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    std::pair<uint32_t, uint32_t> size{0, 0};
    // On a read error libpng jumps back to this setjmp with a nonzero result. The size then stays
    // {0, 0}, and the read structures are still freed below.
    if (setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, file);
        png_read_info(png, info);
        size = {png_get_image_width(png, info), png_get_image_height(png, info)};
    }
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(file);
    return size;
}

// tshark's answer for the capture: one line per packet of `fields` that passes `filter`.
std::string Tshark(const std::string& capture, const std::string& filter, const std::string& fields)
{
    // tshark's warning about running as root stays out of the answer.
    return RunCommand("(tshark -r " + capture + " -Y '" + filter + "' -T fields " + fields + " 2>/dev/null)")
        .output;
}

// All TEST_F cases share one demo run, made once in SetUpTestSuite. The folder and outcome are
// heap-held statics so that they outlive the individual tests.
class DemoRun : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        sFolder = new std::string(testing::TempDir() + "demo-run");
        sOutcome = new Outcome;
        // A run that failed while the machine held up a thread of the bus's class for longer than an
        // IO cycle, as the demo's own probe measured, streams again, up to twice.
        constexpr int kMostRuns = 3;
        for (int run = 0; run < kMostRuns; ++run) {
            // The folder is emptied before each attempt, so no summary or file from an earlier
            // attempt can be read as this one's.
            std::filesystem::remove_all(*sFolder);
            *sOutcome = RunCommand(Demo("--duration 3 --out " + *sFolder));
            // A missing summary reads as an empty map, and operator[] then yields "", which ends
            // the retries. If all three attempts are held up, the tests judge the last one.
            if (ReadSummary(File("summary.txt"))["machine_held_up"] != "1") {
                break;
            }
            std::printf("%sThe machine held the run up: it streams again\n", sOutcome->output.c_str());
        }
    }
    static void TearDownTestSuite()
    {
        delete sOutcome;
        delete sFolder;
    }

    static std::string File(const std::string& name) { return *sFolder + "/" + name; }

    static std::string* sFolder;
    static Outcome* sOutcome;
};

std::string* DemoRun::sFolder = nullptr;
Outcome* DemoRun::sOutcome = nullptr;

TEST_F(DemoRun, EndsWithItsVerdict)
{
    const std::string& output = sOutcome->output;
    // The search starts before the final newline, so it finds the start of the last line. For
    // "...\nPASS\n", verdict is "PASS\n". If there is no earlier newline, npos + 1 wraps to 0 and
    // the verdict is the whole output.
    const size_t last = output.rfind('\n', output.size() - 2);
    const std::string verdict = output.substr(last + 1);
    EXPECT_EQ(sOutcome->status, 0) << output;
    // rfind with position 0 can only match at the start, so this is a "starts with PASS" test.
    EXPECT_EQ(verdict.rfind("PASS", 0), 0u) << output;
    EXPECT_NE(output.find("driver extension (through the kernel-numbering adapter)"), std::string::npos);
    EXPECT_NE(output.find("headers:       on (version 2)"), std::string::npos);
}

TEST_F(DemoRun, WavHoldsTheBriosInputsAndTheSine)
{
    const Outcome info = RunCommand("sox --i " + File("recorded.wav"));
    EXPECT_NE(info.output.find("Channels       : 6"), std::string::npos) << info.output;
    EXPECT_NE(info.output.find("Sample Rate    : 48000"), std::string::npos) << info.output;
    EXPECT_NE(info.output.find("Precision      : 24-bit"), std::string::npos) << info.output;
    const Outcome seconds = RunCommand("sox --i -D " + File("recorded.wav"));
    EXPECT_NEAR(std::stod(seconds.output), 3.0, 0.2);

    const auto summary = ReadSummary(File("summary.txt"));
    ASSERT_TRUE(summary.count("latency_frames"));
    // Playback reaches the recording only after the run's latency, plus a margin. For example, 960
    // frames of latency gives 960/48000 + 0.1 = 0.12 s skipped.
    const double skip = std::stod(summary.at("latency_frames")) / 48000 + 0.1;
    const SoundingLevel level = LevelOfSoundingSamples(File("recorded.wav"), skip);
    EXPECT_GT(level.share, 0.9);
    EXPECT_NEAR(level.dB, -9.0, 0.1);
}

TEST_F(DemoRun, PlotIs1200By800)
{
    EXPECT_EQ(PngSize(File("plot.png")), (std::pair<uint32_t, uint32_t>{1200, 800}));
}

TEST_F(DemoRun, CaptureShowsTheStartAndTheStop)
{
    const std::string capture = File("capture.pcap");
    // SET_CONFIGURATION.
    EXPECT_FALSE(
        Tshark(capture, "usb.setup.bRequest == 9 && usb.bmRequestType == 0x00", "-e frame.number").empty());
    // GET CUR of the sample rate on clock 0x10.
    EXPECT_FALSE(
        Tshark(capture,
               "usb.bmRequestType == 0xa1 && usb.setup.bRequest == 1 && usb.setup.wValue == 0x0100 && "
               "usb.setup.wIndex == 0x1000",
               "-e frame.number")
            .empty());
    // The vendor requests: the header version and its enable.
    const std::string vendor =
        "usb.bmRequestType.type == 2 && usb.setup.bRequest == 2 && usb.bmRequestType.direction == ";
    // Type 2 is a vendor request. Direction 1 reads from the device and 0 writes to it, so both a
    // read and a write must appear.
    EXPECT_FALSE(Tshark(capture, vendor + "1", "-e frame.number").empty());
    EXPECT_FALSE(Tshark(capture, vendor + "0", "-e frame.number").empty());
    // SET_INTERFACE on interfaces 1 and 2: alternate 1 at the start, 0 after the stop.
    const std::string settings = Tshark(capture, "usb.setup.bRequest == 11 && usb.bmRequestType == 0x01",
                                        "-e usb.setup.wInterface -e usb.bAlternateSetting");
    // tshark separates the fields with a tab: interface, then alternate setting.
    EXPECT_NE(settings.find("1\t1"), std::string::npos) << settings;
    EXPECT_NE(settings.find("2\t1"), std::string::npos) << settings;
    // rfind returns npos when there is no match, and npos is the largest value. The maximum is
    // therefore npos unless both interfaces went back to alternate 0.
    const size_t lastOne = std::max(settings.rfind("1\t0"), settings.rfind("2\t0"));
    EXPECT_NE(lastOne, std::string::npos) << settings;
    // The last switch back to 0 must come after the last switch to 1 on either interface.
    EXPECT_GT(lastOne, std::max(settings.rfind("1\t1"), settings.rfind("2\t1"))) << settings;
}

// Whether a thread of this process may take the first-in-first-out real-time class.
bool MayRunRealTime()
{
    bool allowed = false;
    // The priority change is tried on a throwaway thread, so the test's own thread keeps its
    // scheduling. The lowest FIFO priority is enough to show whether the class is allowed.
    std::thread([&] {
        sched_param parameters = {};
        parameters.sched_priority = sched_get_priority_min(SCHED_FIFO);
        allowed = pthread_setschedparam(pthread_self(), SCHED_FIFO, &parameters) == 0;
    }).join();
    return allowed;
}

TEST_F(DemoRun, IOThreadRanInTheRealTimeClassWhereThisMachineAllowsIt)
{
    // This assumes the demo, started as a child of this process, has the same permission to use
    // the real-time class.
    const std::string expected = MayRunRealTime()
                                     ? "IO thread:     real-time priority"
                                     : "IO thread:     normal priority (no real-time class allowed)";
    EXPECT_NE(sOutcome->output.find(expected), std::string::npos) << sOutcome->output;
}

TEST_F(DemoRun, ReportShowsTheNumbersTheRunReturned)
{
    const auto summary = ReadSummary(File("summary.txt"));
    const std::string& report = sOutcome->output;
    auto shows = [&](const std::string& label, const std::string& key) {
        // A failed ASSERT inside the lambda returns only from the lambda. The test still fails,
        // and the remaining labels are still checked.
        ASSERT_TRUE(summary.count(key)) << key;
        EXPECT_NE(report.find(label + summary.at(key)), std::string::npos) << label << summary.at(key) << "\n"
                                                                           << report;
    };
    shows("measured:      ", "round_trip_frames");
    shows("lost:          ", "lost");
    shows("duplicated:    ", "duplicated");
    shows("injected:      ", "drops_injected");
    shows("reported:      ", "zero_timestamps");
    shows("xruns:         ", "late_cycles");
    // The summary's pass flag must be "1" exactly when the demo exited with status 0.
    EXPECT_EQ(summary.at("pass") == "1", sOutcome->status == 0);
}

} // namespace
