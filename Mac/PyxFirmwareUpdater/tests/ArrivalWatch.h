#pragma once

// The manual clock held before a unit's arrival that the controller's USB thread has yet to take in.

#include <Darwin/Clock.h>
#include <IOKitTesting/Notifications.h>
#include <SimUSB/Bus.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>

namespace PyxUpdaterTests {

// Keeps the manual clock from passing a unit's arrival. A unit new on the bus reaches the
// controller's USB thread through IOKit's publish notification, in real time, and that thread takes
// the device a debounce after it has run the notification, on the clock. Until it has run it and
// sleeps again, its debounce among the clock's deadlines, the clock may move only to deadlines before
// the earliest that debounce can be. From then on the clock comes to the debounce in its turn, and
// the pass that serves it posts the arrival to the main loop before the clock moves on, however late
// that thread runs.
class ArrivalWatch
{
public:
    // The controller's USB thread takes a device new on the bus a second after it has seen it.
    static constexpr uint64_t kPublishDebounce = 1'000'000'000;

    void watch(uint8_t port) { fPorts.try_emplace(port); }

    // Whether the clock may move to `target`.
    bool mayMoveTo(uint64_t target)
    {
        // What the bus has enumerated it has told IOKit, which has posted its notifications.
        SimUSB::Bus::shared().settle();
        const uint64_t now = DarwinClock::hostNow();
        for (auto& [port, state] : fPorts) {
            const auto onBus = SimUSB::Bus::shared().device(port);
            if (onBus != state.onBus) {
                state.onBus = onBus;
                state.earliestDebounce = onBus ? std::optional(now + kPublishDebounce) : std::nullopt;
            }
        }
        const bool takenIn = IOKitTesting::notificationsTakenIn();
        bool allowed = true;
        for (auto& [port, state] : fPorts) {
            if (!state.earliestDebounce)
                continue;
            // A target chosen before the debounce was among the deadlines may lie beyond it.
            if (target >= *state.earliestDebounce)
                allowed = false;
            if (takenIn)
                state.earliestDebounce.reset();
        }
        return allowed;
    }

private:
    struct PortState
    {
        std::shared_ptr<SimUSB::HostDevice> onBus;
        // From when the unit was seen on the bus until the USB thread has taken it in.
        std::optional<uint64_t> earliestDebounce;
    };
    std::map<uint8_t, PortState> fPorts;
};

} // namespace PyxUpdaterTests
