#pragma once

// One worker of a pane's drawing pool: it waits for a batch of sub-panes, draws them through a
// context of its own over the caller's pixels, and reports that it is done.

#include "Pane.h"

#include <atomic>
#include <exception>
#include <thread>

namespace Pellix {

class Pane::DrawingThread
{
public:
    DrawingThread(std::shared_ptr<Pane> pane, std::shared_ptr<std::condition_variable> doneCondition,
                  std::shared_ptr<std::mutex> doneMutex);
    ~DrawingThread();
    DrawingThread(const DrawingThread&) = delete;
    DrawingThread& operator=(const DrawingThread&) = delete;

    // Throws std::system_error when the thread cannot be made.
    void startThread();
    // Hands the worker a batch; without a view the context takes the caller's scale.
    void setDrawPanes(const std::vector<std::shared_ptr<Pane>>& panes, const Region& region,
                      DrawingContext& context, View* view);
    void killThread();

    // Whether the worker has no batch or has finished it.
    bool isIdle() const { return !fHasWork || fDone; }
    // The exception the last batch ended with, once; null when it ended normally.
    std::exception_ptr takeFailure();

private:
    void threadEntry();
    // Draws the batch without letting an exception leave the worker.
    void drawBatch();

    std::unique_ptr<std::thread> fThread;
    std::mutex fMutex;
    std::weak_ptr<Pane> fPane;
    std::condition_variable fWorkCondition;
    std::condition_variable fExitCondition;
    std::shared_ptr<std::condition_variable> fDoneCondition;
    std::shared_ptr<std::mutex> fDoneMutex;
    std::atomic<bool> fDone{false};
    std::vector<std::shared_ptr<Pane>> fPanes;
    Region fRegion;
    std::atomic<bool> fStopRequested{false};
    std::atomic<bool> fExited{false};
    std::atomic<bool> fHasWork{false};
    std::unique_ptr<DrawingContext> fContext;
    std::exception_ptr fFailure; // guarded by the done mutex
};

} // namespace Pellix
