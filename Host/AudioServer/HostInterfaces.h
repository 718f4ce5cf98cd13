#pragma once

// The host interfaces handed to plug-ins. A plug-in keeps the reference it was given for its whole
// life and may call it after its host has gone (a device it removes while the process exits), so
// each interface lasts as long as the process, and a call through one whose host has gone is refused
// without touching the host.

#include <CoreAudio/AudioServerPlugIn.h>

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

class AudioServerHost;

class HostInterfaces
{
public:
    static HostInterfaces& Shared();

    // A new interface with `functions`, leading to `host` until Remove.
    AudioServerPlugInHostRef Add(const AudioServerPlugInHostInterface& functions, AudioServerHost* host);
    // From now on calls through `reference` are refused; returns once none is in progress.
    void Remove(AudioServerPlugInHostRef reference);

    // The host of a call through `reference`, held until Leave; null once the host has gone.
    AudioServerHost* Enter(AudioServerPlugInHostRef reference);
    void Leave(AudioServerPlugInHostRef reference);

private:
    HostInterfaces() = default;

    struct Served
    {
        // Null while the host is going.
        AudioServerHost* fHost;
        int fCallsInProgress;
    };

    std::mutex fMutex;
    std::condition_variable fCallEnded;
    std::map<AudioServerPlugInHostRef, Served> fServed;
    // Every interface ever handed out.
    std::vector<std::unique_ptr<AudioServerPlugInHostInterface>> fInterfaces;
};
