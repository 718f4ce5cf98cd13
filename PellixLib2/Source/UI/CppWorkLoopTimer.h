#pragma once

// A work-loop timer that runs a C++ function: it registers itself as the user data of its own
// callback, so the loop hands the timer back to DoFunc when it fires.

#include "Util/WorkLoop/WorkLoop.h"

#include <functional>

namespace Pellix {

class CppWorkLoopTimer : public WorkLoopTimer
{
public:
    explicit CppWorkLoopTimer(std::function<void()> func);

    // Calls the function of the timer given as user data and answers true; an empty function throws
    // std::bad_function_call.
    static bool DoFunc(WorkLoopItem* item, void* userData);

    std::function<void()> fFunc;
};

} // namespace Pellix
