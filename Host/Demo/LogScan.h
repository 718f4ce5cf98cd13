#pragma once

// The lines of a run's log that tell of a fault, less those the run's own scenario explains: where
// packets are dropped, the drivers' reports of them; and lines holding one of the texts a run
// expects, such as the time-out of a start it made fail. Missed looks at the frame clock are counted
// apart.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Demo {

// The plug-in's figures of a run of audio, from the line it logs when the run stops: the time its IO
// cycles spent inside it, and its reads of input the chase had not written, handed out as silence.
struct PlugInFigures
{
    uint64_t cycles = 0;
    uint64_t percentile99Us = 0;
    double worstUs = 0;
    uint64_t readsPastChase = 0;
    uint64_t framesPastChase = 0;
};

struct LogScanResult
{
    std::vector<std::string> unexpected;
    // "!!! Detected N dropped isoc packets!" lines, expected where the bus drops packets.
    size_t dropReports = 0;
    // A driver's periodic look at the frame clock that missed the boundary on every try: on a
    // virtual machine the host can take the CPU across each one (see DarwinTesting::startedWithin).
    // The driver keeps its previous clock; a run excuses the miss only where its bus ran late too.
    size_t missedSnapshots = 0;
    // From the last stop of audio.
    std::optional<PlugInFigures> plugIn;
};

// Whether `line` is a driver's word of a look at the frame clock that missed every boundary it tried.
bool IsMissedSnapshot(const std::string& line);

LogScanResult ScanLog(const std::vector<std::string>& lines, bool dropsExpected,
                      const std::vector<std::string>& expected = {});

} // namespace Demo
