#pragma once

// The verdict on a run: what its recording, its zero timestamps, the device and the log showed,
// against what the run's scenario explains.

#include "DemoRun.h"

namespace Demo {

// Whether every played frame of the first segment should have come back once, so that its played
// and recorded sums agree: nothing was dropped, read before the bus wrote it, written by a late
// cycle or left unrecorded.
bool EveryFrameShouldComeBack(const RunResult& result);

// Whether a run failed while the machine held a thread of the bus's class up, or took one of the
// run's CPUs away, for longer than an IO cycle lasts, as its probe and the kernel's stolen-time count
// measured: such a run is worth streaming again.
bool MachineHeldUpTheRun(const RunResult& result);

// Sets `result.pass`, and `result.reason` to the first fault found unless a reason is set already.
void Judge(RunResult& result);

} // namespace Demo
