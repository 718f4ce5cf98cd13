#pragma once

// The manual clock held before a unit's arrival that the controller's USB thread has yet to see.

#include <Darwin/Clock.h>
#include <SimUSB/Bus.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>

namespace PyxUpdaterTests {

// Keeps the manual clock from passing a unit's arrival. A unit new on the bus reaches the
// controller's USB thread in real time, which takes it a debounce later on the clock: until that
// debounce is scheduled the clock may move only to deadlines before it, so that no time-out overtakes
// the arrival however late that thread runs.
class ArrivalWatch
{
public:
    // The controller's USB thread takes a device new on the bus a second after it has seen it.
    static constexpr uint64_t kPublishDebounce = 1'000'000'000;

    void watch(uint8_t port) { fPorts.try_emplace(port); }

    // Whether the clock may move to `target`, given `soonest`, the soonest deadline pending anywhere.
    bool mayMoveTo(uint64_t target, uint64_t soonest)
    {
        const uint64_t now = DarwinClock::hostNow();
        bool allowed = true;
        for (auto& [port, state] : fPorts) {
            const auto onBus = SimUSB::Bus::shared().device(port);
            if (onBus != state.onBus) {
                state.onBus = onBus;
                state.earliestDebounce = onBus ? std::optional(now + kPublishDebounce) : std::nullopt;
            }
            if (!state.earliestDebounce)
                continue;
            // Scheduled: the soonest deadline is the debounce, a debounce after the thread saw the unit.
            if (soonest >= *state.earliestDebounce && soonest <= now + kPublishDebounce)
                state.earliestDebounce.reset();
            else if (target >= *state.earliestDebounce)
                allowed = false;
        }
        return allowed;
    }

private:
    struct PortState
    {
        std::shared_ptr<SimUSB::HostDevice> onBus;
        // From when the unit was seen on the bus until its debounce is scheduled.
        std::optional<uint64_t> earliestDebounce;
    };
    std::map<uint8_t, PortState> fPorts;
};

} // namespace PyxUpdaterTests
