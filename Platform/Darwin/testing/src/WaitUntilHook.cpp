/*
 * Installs the function as the Darwin wait hook for this object's lifetime, and destruction clears
 * it.
 */
#include <DarwinTesting/WaitUntilHook.h>

#include "WaitUntilHook.h"

namespace DarwinTesting {

WaitUntilHook::WaitUntilHook(std::function<void(uint64_t hostTime)> beforeWait)
{
    Darwin::setWaitUntilHook(std::move(beforeWait));
}

WaitUntilHook::~WaitUntilHook()
{
    Darwin::setWaitUntilHook({});
}

} // namespace DarwinTesting
