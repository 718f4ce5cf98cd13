/*
 * Turns a finished run's RunResult into text. FormatReport writes the long, sectioned report a
 * person reads, and FormatSummary writes key=value lines for a script. Both use RoundTripFrames,
 * so the round trip is the same sum in either. The helpers fix how numbers look: a chosen count of
 * decimals, a plus sign on positive values, and frame counts shown as milliseconds at the run's
 * rate.
 */
#include "Report.h"

#include "Judge.h"

#include <cstdio>
#include <sstream>

namespace Demo {

namespace {

// Formats with exactly `decimals` places after the point: Fixed(3.14159, 2) gives "3.14".
std::string Fixed(double value, int decimals)
{
    char text[48];
    // snprintf cuts the text to the buffer's 48 characters rather than writing past its end.
    std::snprintf(text, sizeof(text), "%.*f", decimals, value);
    return text;
}

// Shows drift with its sign either way: 5 gives "+5", -5 gives "-5", and 0 gives "0" with no sign.
std::string Signed(int32_t value)
{
    return (value > 0 ? "+" : "") + std::to_string(value);
}

std::string Milliseconds(int64_t frames, uint32_t rate)
{
    // Frames over the rate give seconds, times 1000 gives milliseconds: 480 frames at 48000 Hz
    // give "10.00 ms".
    return Fixed(double(frames) * 1000 / rate, 2) + " ms";
}

} // namespace

// The measured round trip is the frames from a played sample time to its recorded one, plus one
// buffer on each side and both safety offsets. With 100 frames of latency, 256-frame buffers and
// offsets of 24 each: 100 + 512 + 48 = 660 frames, or 13.75 ms at 48000 Hz.
int64_t RoundTripFrames(const RunResult& r)
{
    // The buffer count is widened to int64_t before doubling, so the sum is taken in 64 bits.
    return r.loopback.latencyFrames + 2 * int64_t(r.options.bufferFrames) + r.facts.inputSafetyOffset +
           r.facts.outputSafetyOffset;
}

// The settings lines come first in every report. Past them, sections print only when the device
// appeared, and lines about rare events print only when their count is non-zero, so a clean run
// reads short.
std::string FormatReport(const RunResult& r)
{
    const DemoOptions& o = r.options;
    const LoopbackResult& l = r.loopback;
    std::ostringstream text;
    text << "Tide audio demo\n";
    // An empty UID prints as "-" so the line keeps its shape when the device reported none.
    text << "  device:        " << KorvanInterface::modelInfo(o.model).product << " (serial " << r.serial
         << ", UID " << (r.facts.uid.empty() ? "-" : r.facts.uid) << ")\n";
    text << "  rate:          " << o.rate << " Hz, buffer " << o.bufferFrames << " frames, "
         << o.durationSeconds << " s\n";
    text << "  driver:        " << (r.driver.empty() ? "none" : r.driver)
         << (r.throughAdapter ? " (through the kernel-numbering adapter)" : "") << "\n";
    text << "  headers:       "
         << (r.headersOn ? "on (version " + std::to_string(o.headerVersion) + ")" : std::string("off"))
         << "\n";
    text << "  drift:         " << Signed(o.driftPpm) << " ppm; input drops " << Fixed(r.dropPercent, 2)
         << " %\n";
    text << "  IO thread:     "
         << (r.realTimePriority ? "real-time priority" : "normal priority (no real-time class allowed)")
         << "\n";
    // Without the device there are no measurements, so the report ends after the settings with the
    // reason.
    if (!r.deviceAppeared) {
        text << "FAIL: " << r.reason << "\n";
        return text.str();
    }
    const int64_t roundTrip = RoundTripFrames(r);
    text << "Round trip (an application writing a frame until it reads it back)\n";
    text << "  measured:      " << roundTrip << " frames (" << Milliseconds(roundTrip, o.rate) << "), "
         << (l.latencyConstant ? "constant" : "changed during the run") << "; of it " << l.latencyFrames
         << " frames from played to recorded sample time\n";
    // The device's own figures, summed like the measured round trip but with the reported input
    // and output latencies where the measurement has its loopback latency. This puts the two
    // totals side by side.
    text << "  reported:      buffer " << o.bufferFrames << " x 2, safety offsets in "
         << r.facts.inputSafetyOffset << " / out " << r.facts.outputSafetyOffset << ", latency in "
         << r.facts.inputLatency << " / out " << r.facts.outputLatency << ": "
         << 2 * o.bufferFrames + r.facts.inputSafetyOffset + r.facts.outputSafetyOffset +
                r.facts.inputLatency + r.facts.outputLatency
         << " frames\n";
    text << "Samples\n";
    // The channel count is the number of played checksums, one per channel compared.
    text << "  compared:      " << l.framesCompared << " frames on " << l.playedChecksums.size()
         << " channels\n";
    text << "  lost:          " << l.lost << "\n";
    text << "  duplicated:    " << l.duplicated << "\n";
    if (l.loopbackUnderrunFrames != 0) {
        text << "  device loopback: " << l.loopbackUnderrunFrames
             << " frames of silence inserted while nothing played was waiting\n";
    }
    text << "Device (first segment)\n";
    // These counts come from r.device, the played audio as the device received it in the first
    // segment. They are apart from the loopback comparison above.
    text << "  played:        " << r.device.framesCompared << " frames of played audio received, "
         << r.device.missing << " missing, " << r.device.repeated << " repeated, " << r.device.silentFrames
         << " silent between them, " << r.device.mismatchedSamples << " samples differ";
    if (r.device.tornFrames != 0) {
        text << ", " << r.device.tornFrames << " frames with their last channels silent before a silence";
    }
    text << "\n";
    // Injected drops and their repairs are reported together, so frames of inserted silence can be
    // set against frames dropped.
    text << "Packet drops\n";
    text << "  injected:      " << r.dropsInjected << " (" << r.droppedFrames << " frames)\n";
    text << "  repaired:      " << r.repairedStretches << " stretches, " << r.repairedFrames
         << " frames of silence inserted\n";
    if (r.readBeforeRepairFrames != 0) {
        text << "  read early:    " << r.readBeforeRepairFrames
             << " dropped frames read before their repair reached the plug-in\n";
    }
    text << "  in the log:    " << r.dropReports << " reports of dropped packets\n";
    // Silence no drop accounts for is printed only when present; the text counts it as lost.
    if (r.unexplainedSilence != 0) {
        text << "  unexplained:   " << r.unexplainedSilence << " frames of silence no drop explains (lost)\n";
    }
    // Late queueings print only when some occurred. The silence total is held plus unheld frames,
    // and the unheld share is repeated after it.
    if (r.lateQueueings != 0) {
        text << "  late queueing: " << r.lateQueueings << " input requests queued after their first frame, "
             << r.heldQueueingFrames + r.unheldQueueingFrames << " frames of silence where they left none, "
             << r.unheldQueueingFrames << " of them with the driver's thread not held up as long\n";
    }
    text << "  mirror check:  " << r.mirrorMismatches
         << " OUT microframes whose size differs from the input they mirror\n";
    text << "Zero timestamps\n";
    text << "  reported:      " << r.timing.zeroTimeStamps << "\n";
    text << "  jitter:        RMS " << Fixed(r.timing.jitterRmsUs, 2) << " µs, max "
         << Fixed(r.timing.jitterMaxUs, 2) << " µs\n";
    text << "  error:         bias " << Fixed(r.timing.biasUs, 2) << " µs, max "
         << Fixed(r.timing.errorMaxUs, 2) << " µs against the device's frame times\n";
    // A rate of 0 or below means the timing check made no estimate. The text then says why,
    // instead of printing a zero.
    if (r.timing.estimatedRate > 0) {
        text << "  device rate:   " << Fixed(r.timing.estimatedRate, 3) << " Hz from the timestamps ("
             << Fixed(r.timing.rateErrorPpm, 2) << " ppm off the device)\n";
    } else {
        text << "  device rate:   not judged (the zero-time filter settles over about 9 s: runs of 18 s "
                "or more are judged)\n";
    }
    text << "IO cycles\n";
    text << "  cycles:        " << r.timing.cycles << ", wake-up lateness max "
         << Fixed(r.timing.wakeLatenessMaxUs, 0) << " µs\n";
    // The xrun line is built piece by piece. The silence count joins only when non-zero, and the
    // machine-held count only when some cycle was late.
    text << "  xruns:         " << r.timing.lateCycles << " late cycles (" << r.lateFrames << " frames";
    if (r.xrunSilenceFrames != 0) {
        text << ", " << r.xrunSilenceFrames << " of them back as silence";
    }
    text << ")";
    if (r.timing.lateCycles != 0) {
        text << ", " << r.machineHeldCycles
             << " of them while the machine held a CPU the IO thread ran on up as long";
    }
    text << "\n";
    text << "  hardware:      " << r.bus.latePackets << " of " << r.bus.packets
         << " input microframes served over a microframe late, at worst "
         << Fixed(r.bus.worstLatenessNs / 1e3, 0) << " µs late";
    // The tap's missed count joins only when non-zero, so the bus figures above cover only packets
    // it saw.
    if (r.bus.missed != 0) {
        text << " (" << r.bus.missed << " not seen: the tap fell behind)";
    }
    text << "; " << r.lateBus.stretches << " stretches later than the input's safety offset, "
         << r.lateBus.machineHeld
         << " of them while the machine held a CPU the bus's thread ran on up as long\n";
    // One probe reads as "a thread" and more read as their count, so the sentence fits both.
    text << "  machine:       "
         << (r.machine.probes == 1 ? std::string("a thread") : std::to_string(r.machine.probes) + " threads")
         << " of the bus's class, one held on each CPU, doing nothing else woke over a microframe late for "
         << r.machine.lateBoundaries << " of " << r.machine.boundaries << " microframes, at worst "
         << Fixed(r.machine.worstLatenessNs / 1e3, 0) << " µs late\n";
    text << "  host:          ";
    // Stolen time is printed only when it was counted; otherwise a line says there is no count
    // rather than showing zero.
    if (r.machine.stolen.counted) {
        text << "took the run's CPUs away for " << Fixed(r.machine.stolen.totalNs / 1e6, 0)
             << " ms in all, at worst one for " << Fixed(r.machine.stolen.longestNs / 1e6, 0)
             << " ms at once\n";
    } else {
        text << "no count of the time it took CPUs away\n";
    }
    // The plug-in's own figures are optional. When it logged none, a line says so in their place.
    if (r.plugIn) {
        text << "  in the plug-in: " << r.plugIn->cycles << " cycles, 99th percentile "
             << r.plugIn->percentile99Us << " µs, worst " << Fixed(r.plugIn->worstUs, 1)
             << " µs of the cycle's own time\n";
        text << "  past the chase: " << r.plugIn->readsPastChase << " reads, " << r.plugIn->framesPastChase
             << " input frames the plug-in had not received, handed out as silence\n";
    } else {
        text << "  in the plug-in: not reported (the plug-in logged no figures)\n";
    }
    if (r.lateBusFrames != 0) {
        text << "  late bus:      " << r.lateBusFrames
             << " input frames read before the bus, running late, had written them\n";
    }
    if (r.loopback.readAheadFrames != 0) {
        text << "  read ahead:    " << r.loopback.readAheadFrames
             << " input frames read before an on-time bus had written them\n";
    }
    if (r.loopback.stoppedInputFrames != 0) {
        text << "  input stopped: " << r.loopback.stoppedInputFrames
             << " input frames two or more periods old (the plug-in's buffer was not written for a period)\n";
    }
    // Refused starts and missed looks at the frame clock each get a line only when their count is
    // non-zero.
    if (r.refusedStarts != 0) {
        text << "  refused starts: " << r.refusedStarts
             << " (the driver missed the bus's frame boundary on every try of its first look at the frame "
                "clock; asked again)\n";
    }
    if (r.missedSnapshots != 0) {
        text << "  missed clock: " << r.missedSnapshots
             << " looks at the frame clock that missed every boundary (the driver kept its clock; "
                "excused only where the bus ran late too)\n";
    }
    if (r.overruns != 0) {
        text << "  recorder:      " << r.overruns << " cycles not recorded (the checker fell behind)\n";
    }
    text << "Files\n";
    text << "  recording:     " << r.wavPath << "\n";
    text << "  plot:          " << r.pngPath << "\n";
    text << "  bus capture:   " << r.capturePath << " (read it with: tshark -r " << r.capturePath << ")\n";
    // The verdict closes every report where the device appeared, and a failure carries its reason.
    text << (r.pass ? "PASS" : "FAIL: " + r.reason) << "\n";
    return text.str();
}

// One key=value pair per line for scripts. The plug-in keys appear only when the plug-in reported
// figures, so a reader must allow for them to be missing. True and false print as 1 and 0.
std::string FormatSummary(const RunResult& r)
{
    std::ostringstream text;
    // The same sum as the report's measured round trip.
    text << "round_trip_frames=" << RoundTripFrames(r) << "\n";
    text << "latency_frames=" << r.loopback.latencyFrames << "\n";
    text << "frames_compared=" << r.loopback.framesCompared << "\n";
    text << "lost=" << r.loopback.lost << "\n";
    text << "duplicated=" << r.loopback.duplicated << "\n";
    text << "drops_injected=" << r.dropsInjected << "\n";
    text << "repaired_frames=" << r.repairedFrames << "\n";
    text << "zero_timestamps=" << r.timing.zeroTimeStamps << "\n";
    text << "late_cycles=" << r.timing.lateCycles << "\n";
    if (r.plugIn) {
        text << "plugin_cycle_p99_us=" << r.plugIn->percentile99Us << "\n";
        text << "plugin_cycle_worst_us=" << Fixed(r.plugIn->worstUs, 1) << "\n";
        text << "reads_past_chase=" << r.plugIn->readsPastChase << "\n";
    }
    text << "pass=" << (r.pass ? 1 : 0) << "\n";
    text << "machine_held_up=" << (MachineHeldUpTheRun(r) ? 1 : 0) << "\n";
    return text.str();
}

} // namespace Demo
