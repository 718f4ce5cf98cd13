#include "DragSession.h"

#include "Retained.h"

#include <AppKit/NSWindow.h>

namespace AppKitPlatform {

namespace {

struct Session
{
    NS::Pasteboard* fPasteboard = nullptr;
    NS::Object* fSource = nullptr;
    // Retained while the drag is over it.
    NS::View* fDestination = nullptr;
    NS::DragOperation fOperation = NS::DragOperationNone;
};

// Drags run on the main thread, as events do.
bool gActive = false;
Session gSession;
std::vector<DragRecord> gRecords;

bool offersRegisteredType(const NS::View* view, NS::Pasteboard* pasteboard)
{
    NS::Array registered = view->registeredDraggedTypes();
    if (registered == nullptr) {
        return false;
    }
    NS::Array offered = pasteboard->types();
    bool found = false;
    for (CFIndex i = 0; i < CFArrayGetCount(offered) && !found; ++i) {
        found = CFArrayContainsValue(registered, CFRangeMake(0, CFArrayGetCount(registered)),
                                     CFArrayGetValueAtIndex(offered, i));
    }
    CFRelease(offered);
    return found;
}

NS::View* destinationAt(NS::Window* window, NS::Point point)
{
    for (NS::View* view = window->contentView()->hitTest(point); view != nullptr; view = view->superview()) {
        if (offersRegisteredType(view, gSession.fPasteboard)) {
            return view;
        }
    }
    return nullptr;
}

void record(const char* message, unsigned long answer)
{
    gRecords.push_back(DragRecord{message, answer, gSession.fDestination});
}

void leaveDestination(NS::DraggingInfo* info)
{
    if (gSession.fDestination == nullptr) {
        return;
    }
    gSession.fDestination->draggingExited(info);
    record("draggingExited", 0);
    AppKit::replaceHeld(gSession.fDestination, static_cast<NS::View*>(nullptr));
    gSession.fOperation = NS::DragOperationNone;
}

void end()
{
    AppKit::replaceHeld(gSession.fDestination, static_cast<NS::View*>(nullptr));
    AppKit::replaceHeld(gSession.fPasteboard, static_cast<NS::Pasteboard*>(nullptr));
    gSession = Session{};
    gActive = false;
}

} // namespace

void beginDrag(NS::Pasteboard* pasteboard, NS::Object* source)
{
    end();
    AppKit::replaceHeld(gSession.fPasteboard, pasteboard);
    gSession.fSource = source;
    gActive = true;
}

bool dragInProgress()
{
    return gActive;
}

void moveDrag(NS::Window* window, NS::Point point)
{
    if (!gActive) {
        return;
    }
    NS::DraggingInfo* info = NS::DraggingInfo::create(gSession.fPasteboard, point, window, gSession.fSource);
    NS::View* destination = destinationAt(window, point);
    if (destination != gSession.fDestination) {
        leaveDestination(info);
        if (destination != nullptr) {
            AppKit::replaceHeld(gSession.fDestination, destination);
            gSession.fOperation = destination->draggingEntered(info);
            record("draggingEntered", gSession.fOperation);
        }
    } else if (destination != nullptr) {
        gSession.fOperation = destination->draggingUpdated(info);
        record("draggingUpdated", gSession.fOperation);
    }
    info->release();
}

void dropDrag(NS::Window* window, NS::Point point)
{
    if (!gActive) {
        return;
    }
    moveDrag(window, point);
    NS::DraggingInfo* info = NS::DraggingInfo::create(gSession.fPasteboard, point, window, gSession.fSource);
    NS::View* destination = gSession.fDestination;
    if (destination != nullptr && gSession.fOperation == NS::DragOperationNone) {
        leaveDestination(info);
    } else if (destination != nullptr) {
        const bool prepared = destination->prepareForDragOperation(info);
        record("prepareForDragOperation", prepared);
        const bool performed = prepared && destination->performDragOperation(info);
        if (prepared) {
            record("performDragOperation", performed);
        }
        if (performed) {
            destination->concludeDragOperation(info);
            record("concludeDragOperation", 0);
        }
    }
    info->release();
    end();
}

std::vector<DragRecord> dragRecords()
{
    return gRecords;
}

void resetDrags()
{
    end();
    gRecords.clear();
}

} // namespace AppKitPlatform
