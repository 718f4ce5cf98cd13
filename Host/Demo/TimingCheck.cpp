#include "TimingCheck.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace Demo {

namespace {

// The plug-in's filter moves each zero time on by its running average of the measured periods, and
// a measured period carries the last zero time's own error: the average overshoots a drifting device
// and swings back around it over some 20 periods, fading by a twentieth each period. Its rate is only
// the device's once that swing has faded, so a segment's rate is judged over its second half only
// when that half starts this many periods in (8 to 9 s).
constexpr size_t kSettlingPeriods = 24;

// Host time per frame between the zero timestamps, as the median over every pair of them: a time
// the filter passed on unfiltered, far off the others, moves it no more than any other single time.
std::optional<double> MedianSlope(const ZeroTimeStampPoint* first, const ZeroTimeStampPoint* end)
{
    std::vector<double> slopes;
    for (const ZeroTimeStampPoint* from = first; from != end; ++from) {
        for (const ZeroTimeStampPoint* to = from + 1; to != end; ++to) {
            const double frames = to->sampleTime - from->sampleTime;
            if (frames > 0) {
                slopes.push_back(double(int64_t(to->hostTime - from->hostTime)) / frames);
            }
        }
    }
    if (slopes.empty()) {
        return std::nullopt;
    }
    const auto middle = slopes.begin() + std::ptrdiff_t(slopes.size() / 2);
    std::nth_element(slopes.begin(), middle, slopes.end());
    if (*middle <= 0) {
        return std::nullopt;
    }
    return *middle;
}

} // namespace

void TimingCheck::add(const IOCycleTiming& timing, int64_t outputTime, uint32_t frames,
                      std::array<int, 2> cpus)
{
    fCycles.push_back({timing.fScheduled, int64_t(timing.fWoke) - int64_t(timing.fScheduled), timing.Late(),
                       fSegment, outputTime, frames, timing.fWritten,
                       timing.Late() ? timing.fWritten - timing.fOutputHostTime : 0, cpus});
    const bool known = timing.fZeroHostTime != 0;
    const bool fresh = fStamps.empty() || fStamps.back().segment != fSegment ||
                       fStamps.back().hostTime != timing.fZeroHostTime;
    if (known && fresh) {
        fStamps.push_back({timing.fZeroSampleTime, timing.fZeroHostTime, fSegment});
    }
}

namespace {

// The pace of the stamps from `begin` to `end` in frames per host tick, over the pairs of neighbours
// whose pace is the common one: a stall that cost the stream frames puts one pair a step apart.
double FramesPerTick(std::vector<ZeroTimeStampPoint>::const_iterator begin,
                     std::vector<ZeroTimeStampPoint>::const_iterator end)
{
    constexpr double kMostPaceDeviation = 1e-4;
    std::vector<double> paces;
    for (auto stamp = begin; std::next(stamp) != end; ++stamp) {
        paces.push_back((std::next(stamp)->sampleTime - stamp->sampleTime) /
                        double(std::next(stamp)->hostTime - stamp->hostTime));
    }
    std::vector<double> sorted = paces;
    std::nth_element(sorted.begin(), sorted.begin() + std::ptrdiff_t(sorted.size() / 2), sorted.end());
    const double median = sorted[sorted.size() / 2];
    double frames = 0;
    double ticks = 0;
    for (auto stamp = begin; std::next(stamp) != end; ++stamp) {
        const size_t pair = size_t(stamp - begin);
        if (std::abs(paces[pair] - median) <= kMostPaceDeviation * median) {
            frames += std::next(stamp)->sampleTime - stamp->sampleTime;
            ticks += double(std::next(stamp)->hostTime - stamp->hostTime);
        }
    }
    return frames / ticks;
}

} // namespace

std::optional<double> TimingCheck::sampleTimeAt(uint64_t hostTime) const
{
    if (fStamps.size() < 2 || fStamps[fStamps.size() - 2].segment != fStamps.back().segment) {
        return std::nullopt;
    }
    const auto segmentBegin =
        std::find_if(fStamps.begin(), fStamps.end(), [&](const ZeroTimeStampPoint& stamp) {
            return stamp.segment == fStamps.back().segment;
        });
    // From the stamp nearest in time: a stall that cost the stream frames moves every later stamp
    // off the line through the earlier ones.
    const auto after = std::lower_bound(
        segmentBegin, fStamps.end(), hostTime,
        [](const ZeroTimeStampPoint& stamp, uint64_t time) { return stamp.hostTime < time; });
    auto nearest = after == fStamps.end() ? std::prev(after) : after;
    if (after != segmentBegin && after != fStamps.end() &&
        hostTime - std::prev(after)->hostTime < after->hostTime - hostTime) {
        nearest = std::prev(after);
    }
    return nearest->sampleTime +
           double(int64_t(hostTime - nearest->hostTime)) * FramesPerTick(segmentBegin, fStamps.cend());
}

TimingResult TimingCheck::result(double nanosecondsPerFrame, std::optional<uint64_t> sampleZeroHostTime) const
{
    TimingResult result;
    result.cycles = fCycles.size();
    for (const CyclePoint& cycle : fCycles) {
        result.lateCycles += cycle.late ? 1 : 0;
        result.wakeLatenessMaxUs = std::max(result.wakeLatenessMaxUs, double(cycle.wakeLatenessNs) / 1000);
    }
    result.zeroTimeStamps = fStamps.size();
    double sumSquares = 0;
    for (size_t begin = 0; begin < fStamps.size();) {
        size_t end = begin;
        while (end < fStamps.size() && fStamps[end].segment == fStamps[begin].segment) {
            ++end;
        }
        const std::vector<ZeroTimeStampPoint> stamps(fStamps.begin() + std::ptrdiff_t(begin),
                                                     fStamps.begin() + std::ptrdiff_t(end));
        // Errors relative to the segment's first stamp keep the numbers small.
        const ZeroTimeStampPoint& first = stamps.front();
        auto error = [&](const ZeroTimeStampPoint& stamp) {
            return double(int64_t(stamp.hostTime - first.hostTime)) -
                   (stamp.sampleTime - first.sampleTime) * nanosecondsPerFrame;
        };
        double mean = 0;
        for (const ZeroTimeStampPoint& stamp : stamps) {
            mean += error(stamp);
        }
        mean /= double(stamps.size());
        for (size_t index = 0; index < stamps.size(); ++index) {
            const double distance = (error(stamps[index]) - mean) / 1000;
            sumSquares += distance * distance;
            result.jitterMaxUs = std::max(result.jitterMaxUs, std::abs(distance));
            result.errorsUs.emplace_back(fStamps[begin + index].hostTime, distance);
        }
        if (begin == 0 && sampleZeroHostTime) {
            // The first stamp's own error against the device, which the others' are relative to.
            const double offset = double(int64_t(first.hostTime - *sampleZeroHostTime)) -
                                  first.sampleTime * nanosecondsPerFrame;
            result.biasUs = (mean + offset) / 1000;
            for (const ZeroTimeStampPoint& stamp : stamps) {
                result.errorMaxUs = std::max(result.errorMaxUs, std::abs(error(stamp) + offset) / 1000);
            }
        }
        // The rate over the segment's second half.
        const size_t half = stamps.size() / 2;
        if (half >= kSettlingPeriods) {
            if (const std::optional<double> slope =
                    MedianSlope(&stamps[half], stamps.data() + stamps.size())) {
                result.estimatedRate = 1e9 / *slope;
                result.rateErrorPpm = (nanosecondsPerFrame / *slope - 1) * 1e6;
            }
        }
        begin = end;
    }
    if (!fStamps.empty()) {
        result.jitterRmsUs = std::sqrt(sumSquares / double(fStamps.size()));
    }
    return result;
}

} // namespace Demo
