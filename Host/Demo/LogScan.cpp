/*
 * Scans a run's log one line at a time and sorts each line into the first bucket it fits, in this
 * order: the plug-in's figures line, a text the scenario expects, a missed look at the frame
 * clock, a drop report, and an input error where drops are expected. A line that fits none of
 * these is kept as unexpected only if it holds a fault mark.
 */
#include "LogScan.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>

namespace Demo {

namespace {

// "!!!" also matches drop reports, so a drop report in a run that expects no drops ends up here as
// unexpected.
constexpr const char* kFaultMarks[] = {
    "ASSERTION FAILURE",       "!!!", "!! Isoc stalled!", "USB IN ERR", "Couldn't find USB request block",
    "TIMEOUT STARTING OUTPUT",
};
constexpr const char* kDropReport = "!!! Detected ";
// The kernel extension reports each input packet the bus lost.
constexpr const char* kInputError = "USB IN ERR";
// The drivers' word of a look at the frame clock that missed every boundary it tried.
constexpr const char* kMissedSnapshots[] = {"UpdateFrameTimestamps FAIL", "DoGetFrameSnapshot FAIL"};

bool Contains(const std::string& line, const std::string& mark)
{
    return line.find(mark) != std::string::npos;
}

std::optional<PlugInFigures> ParsePlugInFigures(const std::string& line)
{
    constexpr const char* kFigures = "IO cycles in the plug-in: ";
    const size_t at = line.find(kFigures);
    if (at == std::string::npos) {
        return std::nullopt;
    }
    PlugInFigures figures;
    unsigned long long cycles = 0;
    unsigned long long percentile = 0;
    unsigned long long reads = 0;
    unsigned long long frames = 0;
    // All five fields must parse. A partial line returns nullopt and is then checked like any
    // other line.
    if (std::sscanf(line.c_str() + at + std::strlen(kFigures),
                    "%llu, 99th percentile %llu us, worst %lf us; reads past the chase: %llu (%llu frames)",
                    &cycles, &percentile, &figures.worstUs, &reads, &frames) != 5) {
        return std::nullopt;
    }
    figures.cycles = cycles;
    figures.percentile99Us = percentile;
    figures.readsPastChase = reads;
    figures.framesPastChase = frames;
    return figures;
}

} // namespace

bool IsMissedSnapshot(const std::string& line)
{
    return std::any_of(std::begin(kMissedSnapshots), std::end(kMissedSnapshots),
                       [&](const char* text) { return Contains(line, text); });
}

LogScanResult ScanLog(const std::vector<std::string>& lines, bool dropsExpected,
                      const std::vector<std::string>& expected)
{
    LogScanResult result;
    for (const std::string& line : lines) {
        if (const std::optional<PlugInFigures> figures = ParsePlugInFigures(line)) {
            // Each figures line overwrites the last one, so the figures from the final stop win.
            result.plugIn = figures;
            continue;
        }
        if (std::any_of(expected.begin(), expected.end(),
                        [&](const std::string& text) { return Contains(line, text); })) {
            continue;
        }
        if (IsMissedSnapshot(line)) {
            ++result.missedSnapshots;
            continue;
        }
        if (Contains(line, kDropReport) && Contains(line, "dropped isoc packets!")) {
            // The report is counted either way; only an expected drop skips the fault marks.
            ++result.dropReports;
            if (dropsExpected) {
                continue;
            }
        }
        if (dropsExpected && Contains(line, kInputError)) {
            continue;
        }
        for (const char* mark : kFaultMarks) {
            if (Contains(line, mark)) {
                result.unexpected.push_back(line);
                // The line is added once, however many marks it holds.
                break;
            }
        }
    }
    return result;
}

} // namespace Demo
