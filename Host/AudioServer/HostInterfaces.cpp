/*
 * Keeps every interface table it hands out alive for the whole process and counts the calls in
 * progress through each reference. Enter and Leave bracket a call, and Remove clears a reference's
 * host, then blocks until that count falls to zero. A reference that is unknown, or whose host has
 * been cleared, yields no host from Enter.
 */
#include "HostInterfaces.h"

HostInterfaces& HostInterfaces::Shared()
{
    // Never destroyed: plug-in threads may still call while the process exits.
    static auto* sInterfaces = new HostInterfaces;
    return *sInterfaces;
}

AudioServerPlugInHostRef HostInterfaces::Add(const AudioServerPlugInHostInterface& functions,
                                             AudioServerHost* host)
{
    std::lock_guard<std::mutex> lock(fMutex);
    fInterfaces.push_back(std::make_unique<AudioServerPlugInHostInterface>(functions));
    AudioServerPlugInHostRef reference = fInterfaces.back().get();
    // Each new reference starts out leading to its host with no call in progress.
    fServed[reference] = {host, 0};
    return reference;
}

void HostInterfaces::Remove(AudioServerPlugInHostRef reference)
{
    std::unique_lock<std::mutex> lock(fMutex);
    // An unknown reference gets a fresh entry here with a null host and zero calls, so the wait
    // below returns at once.
    Served& served = fServed[reference];
    served.fHost = nullptr;
    // Enter refuses once fHost is null, so from here the count can only fall; each Leave's
    // notify_all wakes this wait to recheck it.
    fCallEnded.wait(lock, [&] { return served.fCallsInProgress == 0; });
    fServed.erase(reference);
}

AudioServerHost* HostInterfaces::Enter(AudioServerPlugInHostRef reference)
{
    std::lock_guard<std::mutex> lock(fMutex);
    const auto found = fServed.find(reference);
    if (found == fServed.end() || found->second.fHost == nullptr) {
        return nullptr;
    }
    ++found->second.fCallsInProgress;
    return found->second.fHost;
}

void HostInterfaces::Leave(AudioServerPlugInHostRef reference)
{
    std::lock_guard<std::mutex> lock(fMutex);
    // Must pair with an Enter that returned a host; the notification wakes any Remove waiting for
    // this reference's calls to end.
    --fServed[reference].fCallsInProgress;
    fCallEnded.notify_all();
}
