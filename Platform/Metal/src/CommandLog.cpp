/*
 * Keeps a process-wide list of command log observers and forwards committed buffers and resource
 * events to each one. Observers add themselves on construction and leave through stopObserving.
 * Delivery runs on the calling thread with the list locked, so removing an observer waits for any
 * delivery in progress. logText renders collected buffers as indented text.
 */
#include "CommandLog.h"

#include <algorithm>
#include <mutex>

namespace MetalPlatform {
namespace {

struct Observers
{
    std::mutex mutex;
    std::vector<CommandLogObserver*> list;
};

Observers& observers()
{
    // Never freed, so observers destroyed during static teardown can still remove themselves.
    static Observers* const shared = new Observers;
    return *shared;
}

template <typename Call>
void notify(Call call)
{
    Observers& all = observers();
    // The lock is held across every callback, so a callback that registers or stops an observer
    // would lock this non-recursive mutex a second time.
    std::lock_guard lock(all.mutex);
    for (CommandLogObserver* observer : all.list) {
        call(*observer);
    }
}

} // namespace

CommandLogObserver::CommandLogObserver()
{
    Observers& all = observers();
    std::lock_guard lock(all.mutex);
    all.list.push_back(this);
}

CommandLogObserver::~CommandLogObserver()
{
    stopObserving();
}

void CommandLogObserver::stopObserving()
{
    // The flag lets both a subclass destructor and the base destructor call this; only the first
    // call removes the observer.
    if (!fObserving) {
        return;
    }
    fObserving = false;
    Observers& all = observers();
    std::lock_guard lock(all.mutex);
    std::erase(all.list, this);
}

void recordCommittedBuffer(const LoggedCommandBuffer& buffer, const MTL::CommandQueue* queue,
                           const MTL::Device* device)
{
    notify([&](CommandLogObserver& observer) { observer.committed(buffer, queue, device); });
}

void recordResourceEvent(const std::string& event)
{
    notify([&](CommandLogObserver& observer) { observer.resourceEvent(event); });
}

std::string logText(const std::vector<LoggedCommandBuffer>& buffers)
{
    // A buffer "frame" holding a blit encoder "copy" with one event gives `commandBuffer "frame"`,
    // then `  blitEncoder "copy"`, then the event indented by four spaces.
    std::string text;
    for (const LoggedCommandBuffer& buffer : buffers) {
        text += "commandBuffer \"" + buffer.label + "\"\n";
        for (const LoggedEncoder& encoder : buffer.encoders) {
            text += "  " + encoder.kind + "Encoder \"" + encoder.label + "\"\n";
            for (const std::string& event : encoder.events) {
                text += "    " + event + "\n";
            }
        }
    }
    return text;
}

} // namespace MetalPlatform
