/*
 * Wraps a std::function as a work-loop timer callback.
 */
#include "CppWorkLoopTimer.h"

#include <utility>

namespace Pellix {

CppWorkLoopTimer::CppWorkLoopTimer(std::function<void()> func) : fFunc(std::move(func))
{
    Init(DoFunc, this);
}

bool CppWorkLoopTimer::DoFunc(WorkLoopItem*, void* userData)
{
    static_cast<CppWorkLoopTimer*>(userData)->fFunc();
    // The callback's result is always true.
    return true;
}

} // namespace Pellix
