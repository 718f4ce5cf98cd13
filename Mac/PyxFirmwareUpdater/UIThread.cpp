/*
 * Get builds one function-local static UIThread on its first call and returns its dispatcher.
 */
#include "UIThread.h"

UIThread::UIThread() : fDispatcher([](const std::function<void()>& function) { function(); }) {}

UIThread::Dispatcher* UIThread::Get()
{
    static UIThread thread;
    return &thread.fDispatcher;
}
