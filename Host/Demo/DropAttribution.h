#pragma once

// Which stretches of recorded silence a dropped packet explains. A packet dropped at a microframe
// shows up at the input sample time the zero timestamps give that microframe's start: they tell
// which input sample time each microframe begins, and a repair goes where the dropped packet's
// frames belonged. Silence no drop explains is either input read before it reached the plug-in's
// buffer, which the plug-in hands out as silence where the late bus still owed it and which reads as
// silence where the buffer held silence one period earlier, or frames lost. A dropped
// packet's frames that an IO cycle read before the repair reached the buffer come back one period
// old instead of as silence: late bus writes, counted with the drop. Output a late cycle wrote
// after the device had sent its frames comes back as silence too: the xrun's cost; so do the last
// channels of the frame the bus read while the late cycle wrote it.

#include "LoopbackCheck.h"
#include "TimingCheck.h"

#include <cstdint>
#include <vector>

namespace Demo {

// A dropped packet: the input sample time the zero timestamps give its microframe, and its frames.
struct ExpectedDrop
{
    double time;
    int64_t frames;
};

// Frames whose packets no transfer was queued for, a driver's transfer having been queued after its
// first frame had begun: input frames from the input sample time `start` on, or the played frames of
// the output it mirrors. `held`: the machine kept the queueing thread waiting on a run queue at least
// as long as the transfer was late.
struct LateQueueing
{
    bool output;
    int64_t start;
    int64_t frames;
    bool held;
};

// What explains a silence, or most of it.
enum class SilenceCause
{
    DroppedPacket,
    LateBus,
    LateCycle,
    LateTransfer,
    Lost,
};

struct Attribution
{
    uint64_t repairedStretches = 0;
    uint64_t repairedFrames = 0;
    // Dropped frames read before their repair reached the buffer.
    uint64_t readBeforeRepairFrames = 0;
    // Silence read before the bus wrote it: owed by the late bus, or where the buffer held silence
    // one period earlier.
    uint64_t unwrittenFrames = 0;
    // Silence in place of output that late cycles wrote too late.
    uint64_t xrunFrames = 0;
    // Silence where a transfer queued late left no frames, with the machine holding its thread up,
    // and without: the latter count with the frames nothing explains.
    uint64_t heldQueueingFrames = 0;
    uint64_t unheldQueueingFrames = 0;
    // Silence nothing explains: recorded frames replaced by it are lost; a frame before a silence
    // whose last channels came back silent counts as one, unless it was output of a late cycle.
    uint64_t unexplainedFrames = 0;
    // Per silence of the loopback, in its order.
    std::vector<SilenceCause> causes;
};

// `cycles`: the IO cycles, with the output each wrote and whether it was late.
Attribution AttributeSilences(const LoopbackResult& loopback, std::vector<ExpectedDrop> drops,
                              const std::vector<CyclePoint>& cycles,
                              const std::vector<LateQueueing>& lateQueueings = {});

} // namespace Demo
