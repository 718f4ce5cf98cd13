// Control transfers: synchronous for the caller, answered by the model, cut by a time-out.

#include "BusCore.h"
#include "Dma.h"

#include <algorithm>
#include <thread>

namespace SimUSB {

namespace {

// Builds the capture record that the submit and completion events of one control transfer share.
// Bit 0x80 of the endpoint marks a device-to-host request. The length starts as wLength, and the
// completion event overwrites it with the length transferred.
Capture::Event controlEvent(uint64_t id, uint8_t address, const SetupPacket& setup)
{
    Capture::Event event;
    event.id = id;
    event.type = TransferType::Control;
    event.endpoint = setup.deviceToHost() ? 0x80 : 0x00;
    event.device = address;
    event.length = setup.wLength;
    return event;
}

} // namespace

// A plain clock wait, except that on the event thread (enumeration) it also counts as the thread
// waiting on the clock for posters that wait for that.
void BusCore::waitForAnswer(std::unique_lock<std::mutex>& lock, std::condition_variable& wake,
                            uint64_t deadline)
{
    // The clock's wake callback receives only a void pointer, so the mutex and the condition
    // variable travel together in this stack object, which outlives the registration.
    struct Context
    {
        std::mutex* mutex;
        std::condition_variable* wake;
    } context{&fLock, &wake};
    const bool onEventThread = fEventThread.onThread();
    {
        DarwinClock::WaitRegistration registration(
            deadline, "SimUSB control transfer",
            [](void* self) {
                auto* c = static_cast<Context*>(self);
                std::lock_guard wakeLock(*c->mutex);
                c->wake->notify_all();
            },
            &context);
        // The flag is raised only after the registration exists and is lowered only after it is
        // gone, so it spans exactly the time an advance can wake this wait.
        if (onEventThread) {
            setEventThreadWaiting(true);
        }
        // A manual advance between the caller's look at the clock and the registration did not see
        // this wait: its time may have come already. From here on, an advance wakes it.
        if (DarwinClock::hostNow() < deadline) {
            // With no real deadline the wait is untimed. Only the registration's callback or a
            // notify on `wake`, such as the one from disconnectLocked, ends it.
            if (auto real = registration.realDeadline()) {
                wake.wait_until(lock, *real);
            } else {
                wake.wait(lock);
            }
        }
        // Unregistering waits for a wake in progress, which takes this lock.
        lock.unlock();
    }
    if (onEventThread) {
        setEventThreadWaiting(false);
    }
    // The lock is taken again so that the caller's loop re-checks connection and time under it.
    lock.lock();
}

// Synchronous control transfer. It looks up a fault and takes an id under the lock, writes the
// submit event, and gets an answer from the fault or the model. It then waits until the answer's
// time, the deadline or a disconnect, copies IN data and applies standard requests, and finally
// writes the completion event.
ControlResult BusCore::control(const std::shared_ptr<DeviceState>& device, const SetupPacket& setup,
                               uint8_t* data, uint32_t timeoutMs)
{
    const uint64_t start = DarwinClock::hostNow();
    // A timeout of 0 means no deadline. Otherwise a timeout of 500 ms gives start + 500,000,000
    // ns, saturating rather than wrapping.
    const uint64_t deadline = timeoutMs == 0
                                  ? DarwinClock::kNever
                                  : DarwinClock::addSaturating(start, uint64_t(timeoutMs) * 1'000'000);
    std::optional<Fault> fault;
    uint64_t id;
    uint8_t address;
    {
        std::lock_guard lock(fLock);
        if (!device->connected) {
            return {kNoDevice, 0};
        }
        EndpointState& endpoint = device->endpoints[0];
        // Faults on endpoint 0 are matched against the microframe at `start` and against endpoint
        // 0's submission count. The count is post-incremented, so each control transfer, faulted
        // or not, takes its own index.
        if (const Fault* found =
                faultFor(*device, 0, fFrameClock.microframeAt(start), endpoint.submitted++)) {
            fault = *found;
        }
        id = fNextTransferId++;
        address = device->address;
    }
    // The model and the capture see OUT data only: IN requests and a null buffer give an empty
    // span.
    const std::span<const uint8_t> outData(data, setup.deviceToHost() || data == nullptr ? 0 : setup.wLength);
    {
        Capture::Event event = controlEvent(id, address, setup);
        event.setup = &setup;
        event.data = outData;
        fCapture.write(event);
    }

    ControlResult result;
    ControlAnswer answer;
    bool answered = true;
    // Stall answers at once. Drop, NoAnswer and Hold hang until the deadline, which with timeout 0
    // means until disconnect. NotSent and RequestStatus finish with their status without waiting.
    if (fault) {
        switch (fault->kind) {
        case Fault::Kind::Stall:
            answer = ControlAnswer::stall();
            break;
        case Fault::Kind::Drop:
        case Fault::Kind::NoAnswer:
        case Fault::Kind::Hold:
            answer = ControlAnswer::hang();
            break;
        case Fault::Kind::NotSent:
            answered = false;
            result.status = kNotSent;
            break;
        case Fault::Kind::RequestStatus:
            answered = false;
            result.status = fault->status;
            break;
        // Unplug disconnects the device under the lock, as disconnectLocked requires, which also
        // aborts every queued transfer.
        case Fault::Kind::Unplug: {
            std::lock_guard lock(fLock);
            unplugFromWorker(*device);
            answered = false;
            result.status = kAborted;
            break;
        }
        }
    } else {
        answer = device->model->control(setup, outData);
    }

    if (answered) {
        // The answer's time is counted from `start`. For example, start 10,000,000 with delay
        // 2,000,000 gives 12,000,000. A hang is never answered.
        const uint64_t answerAt = answer.kind == ControlAnswer::Kind::Hang
                                      ? DarwinClock::kNever
                                      : DarwinClock::addSaturating(start, answer.delay);
        std::unique_lock lock(fLock);
        // The waiter lives on this stack and is linked into the device's list so that
        // disconnectLocked can notify it. It must be unlinked before this scope ends.
        ControlWaiter waiter;
        waiter.next = device->waiters;
        device->waiters = &waiter;
        while (device->connected) {
            const uint64_t now = DarwinClock::hostNow();
            // An answer counts only if it falls by the deadline. With the answer at 12 ms, the
            // deadline at 11 ms and a manual advance to 15 ms, the result is kTimedOut, not the
            // answer.
            if (now >= answerAt && answerAt <= deadline) {
                break;
            }
            if (now >= deadline) {
                answered = false;
                result.status = kTimedOut;
                break;
            }
            // The wait ends at whichever comes first, so a single registration covers both the
            // answer and the time-out.
            waitForAnswer(lock, waiter.wake, std::min(answerAt, deadline));
        }
        for (ControlWaiter** link = &device->waiters; *link != nullptr; link = &(*link)->next) {
            if (*link == &waiter) {
                *link = waiter.next;
                break;
            }
        }
        // A disconnect turns the outcome into kAborted, and the answer is then not used.
        if (!device->connected) {
            answered = false;
            result.status = kAborted;
        }
    }

    if (answered) {
        // For IN, the length is the answer's size capped at wLength: 18 bytes answered to wLength
        // 64 gives 18, and 64 bytes answered to wLength 8 gives 8. OUT reports all of wLength.
        // Only these kinds reach applyStandardRequest.
        switch (answer.kind) {
        case ControlAnswer::Kind::Data:
        case ControlAnswer::Kind::Ack:
            if (setup.deviceToHost()) {
                result.length = uint32_t(std::min<size_t>(answer.data.size(), setup.wLength));
                if (data != nullptr) {
                    dmaWrite(data, answer.data.data(), result.length);
                }
            } else {
                result.length = setup.wLength;
            }
            applyStandardRequest(device, setup);
            break;
        case ControlAnswer::Kind::Stall:
        case ControlAnswer::Kind::Hang:
            result.status = kStalled;
            break;
        }
    }

    // The completion event carries data only for a successful IN with a buffer, read back from the
    // caller's buffer after the copy.
    Capture::Event event = controlEvent(id, address, setup);
    event.submit = false;
    event.status = result.status;
    event.length = result.length;
    if (setup.deviceToHost() && result.status == kSuccess && data != nullptr) {
        event.data = std::span<const uint8_t>(data, result.length);
    }
    fCapture.write(event);
    return result;
}

} // namespace SimUSB
