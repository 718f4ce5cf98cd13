#pragma once

// The main thread's dispatcher for the window content's timers and posted functions. It is made on
// the first call, which must come from the main thread, and lives until the process exits.

#include <RunLoopDispatcher.h>

#include <functional>

class UIThread
{
public:
    using Dispatcher = vork::RunLoopDispatcher<std::function<void()>, 100>;

    static Dispatcher* Get();

private:
    UIThread();

    Dispatcher fDispatcher;
};
