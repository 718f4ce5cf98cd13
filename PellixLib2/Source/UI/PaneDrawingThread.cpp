// The pane's pool of drawing threads: each draws its batch of sub-panes through a context of its own
// over the caller's pixels while the caller waits. An exception from a batch is carried back to
// the caller, which rethrows the first one once every worker is done.

#include "PaneDrawingThread.h"

#include "DrawingContext.h"
#include "Metal/PaneLayers.h"

namespace Pellix {

Pane::DrawingThread::DrawingThread(std::shared_ptr<Pane> pane,
                                   std::shared_ptr<std::condition_variable> doneCondition,
                                   std::shared_ptr<std::mutex> doneMutex)
    : fPane(pane), fDoneCondition(std::move(doneCondition)), fDoneMutex(std::move(doneMutex))
{}

Pane::DrawingThread::~DrawingThread()
{
    killThread();
}

void Pane::DrawingThread::startThread()
{
    if (!fThread) {
        fThread = std::make_unique<std::thread>([this] { threadEntry(); });
    }
}

void Pane::DrawingThread::setDrawPanes(const std::vector<std::shared_ptr<Pane>>& panes, const Region& region,
                                       DrawingContext& context, View* view)
{
    std::lock_guard lock(fMutex);
    fPanes = panes;
    fRegion = region;
    fDone = false;
    // A pane drawn while detached has no view: its context keeps the caller's scale.
    const double scale = view ? view->getBackingScale() : context.getScale().x;
    fContext = context.makeThreadLocalContextWithSameBacking(static_cast<float>(scale));
    fDone = false;
    fHasWork = true;
    fWorkCondition.notify_all();
}

void Pane::DrawingThread::threadEntry()
{
    std::unique_lock lock(fMutex);
    fWorkCondition.wait(lock, [this] { return fHasWork || fStopRequested; });
    for (;;) {
        if (fStopRequested) {
            fExited = true;
            fExitCondition.notify_all();
            return;
        }
        lock.unlock();
        drawBatch();
        lock.lock();
        if (fStopRequested) {
            continue;
        }
        if (!fHasWork) {
            fWorkCondition.wait(lock, [this] { return fHasWork || fStopRequested; });
        }
    }
}

void Pane::DrawingThread::drawBatch()
{
    std::exception_ptr failure;
    // The pane is let go before the batch is reported done: the caller may drop the last
    // reference to it as soon as it hears, and the pane must not die on its own worker.
    if (std::shared_ptr<Pane> pane = fPane.lock()) {
        try {
            pane->DrawThreaded(*fContext, fPanes, fRegion);
        } catch (...) {
            failure = std::current_exception();
        }
    }
    std::lock_guard done(*fDoneMutex);
    fFailure = failure;
    fHasWork = false;
    fDone = true;
    fDoneCondition->notify_all();
}

std::exception_ptr Pane::DrawingThread::takeFailure()
{
    return std::exchange(fFailure, nullptr);
}

void Pane::DrawingThread::killThread()
{
    if (!fThread) {
        return;
    }
    {
        std::unique_lock lock(fMutex);
        fStopRequested = true;
        fWorkCondition.notify_all();
        fExitCondition.wait(lock, [this] { return fExited.load(); });
    }
    fThread->join();
    fThread.reset();
}

void Pane::dispatchDrawingThreads(DrawingContext& context, const Region& region,
                                  const std::vector<std::shared_ptr<Pane>>& panes)
{
    if (panes.empty()) {
        return;
    }
    const unsigned int n = getMaxNumDrawingThreads();
    if (fDrawingThreads.empty()) {
        fDrawingCondition = std::make_shared<std::condition_variable>();
        for (unsigned int i = 0; i < n; ++i) {
            auto thread =
                std::make_unique<DrawingThread>(shared_from_this(), fDrawingCondition, fDrawingMutex);
            thread->startThread();
            fDrawingThreads.push_back(std::move(thread));
        }
    }
    const std::vector<std::vector<std::shared_ptr<Pane>>> lists = allocatePerThreadPanes(panes);
    const size_t batches = std::min<size_t>(lists.size(), fDrawingThreads.size());
    std::exception_ptr first;
    // Workers that already have a batch draw into the caller's pixels: a failure to hand out a later
    // batch waits for them like theirs would.
    try {
        for (size_t i = 0; i < batches; ++i) {
            fDrawingThreads[i]->setDrawPanes(lists[i], region, context, fRootView);
        }
    } catch (...) {
        first = std::current_exception();
    }
    {
        std::unique_lock lock(*fDrawingMutex);
        fDrawingCondition->wait(lock, [this] { return allThreadsDone(); });
        for (const std::unique_ptr<DrawingThread>& thread : fDrawingThreads) {
            std::exception_ptr failure = thread->takeFailure();
            if (!first) {
                first = failure;
            }
        }
    }
    if (first) {
        std::rethrow_exception(first);
    }
}

unsigned int Pane::getMaxNumDrawingThreads() const
{
    const unsigned int count = std::thread::hardware_concurrency();
    return count == 0 ? 1 : count;
}

bool Pane::allThreadsDone()
{
    return std::all_of(fDrawingThreads.begin(), fDrawingThreads.end(),
                       [](const std::unique_ptr<DrawingThread>& thread) { return thread->isIdle(); });
}

void Pane::DrawThreaded(DrawingContext& context, const std::vector<std::shared_ptr<Pane>>& panes,
                        const Region& region)
{
    // The worker's context starts in this pane's coordinates, as the caller drew the pane. The backing
    // manager adds the clips of the pane's ancestors but leaves the origin where its kind of backing
    // has it (the parent's coordinates in a view, the pane's own in a texture layer the pane owns,
    // untouched without a manager): the origin goes back where the caller had it.
    const Point origin = context.localToDevice(Point{0, 0});
    if (std::shared_ptr<UIBackingManager> manager = getBackingManager()) {
        manager->initDrawContextClipAndTranslationForPane(shared_from_this(), context);
    }
    const Point moved = context.deviceToLocal(origin);
    context.TranslateCTM(moved.x, moved.y);
    Region clip(GetLocalRect());
    clip.Intersect(region);
    if (clip.IsEmpty()) {
        return;
    }
    context.Clip(clip);
    if (!fTextureLayer) {
        context.SetAlpha(GetRealAlpha());
    }
    for (const std::shared_ptr<Pane>& child : panes) {
        drawChild(context, clip, child);
    }
}

bool Pane::supportsMultithreadedDrawing() const
{
    return false;
}

std::vector<std::vector<std::shared_ptr<Pane>>>
Pane::allocatePerThreadPanes(const std::vector<std::shared_ptr<Pane>>&)
{
    return {};
}

} // namespace Pellix
