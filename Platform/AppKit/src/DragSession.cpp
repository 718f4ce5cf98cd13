/*
 * Runs one simulated drag at a time, kept in a single global Session. beginDrag drops any earlier
 * drag, holds the pasteboard, source and image, and asks a DraggingSource side what it allows,
 * narrowed by the event's modifier keys. Each moveDrag hit-tests the window, climbs to the first
 * view registered for a type the pasteboard offers, and sends exit, enter or update messages as
 * that view changes, keeping the answer masked by the source. dropDrag moves once more, runs
 * prepare, perform and conclude on a destination with a non-None operation, then ends the drag and
 * tells the source. Every message sent is appended to gRecords until resetDrags.
 */
#include "DragSession.h"

#include "Retained.h"

#include <AppKit/NSEvent.h>
#include <AppKit/NSImage.h>
#include <AppKit/NSWindow.h>

namespace AppKitPlatform {

namespace {

struct Session
{
    NS::Pasteboard* fPasteboard = nullptr;
    // The source and the image are retained for the drag; the source's protocol side, when it has one.
    NS::Object* fSource = nullptr;
    NS::DraggingSource* fSourceSide = nullptr;
    NS::Image* fImage = nullptr;
    // What the source allows.
    NS::DragOperation fSourceMask = NS::DragOperationEvery;
    // Retained while the drag is over it.
    NS::View* fDestination = nullptr;
    // What the destination answered, within the source's mask.
    NS::DragOperation fOperation = NS::DragOperationNone;
};

// Drags run on the main thread, as events do.
bool gActive = false;
Session gSession;
std::vector<DragRecord> gRecords;

// True when any type the pasteboard offers is among the view's registered types, stopping at the
// first match; a view with no registered types never accepts.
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
    // types() builds a new array on each call, so this call owns it.
    CFRelease(offered);
    return found;
}

// Climbs from the hit view through its superviews to the innermost one that accepts. For example,
// an unregistered field inside a registered box yields the box; null when nothing on the path
// accepts or nothing is hit.
NS::View* destinationAt(NS::Window* window, NS::Point point)
{
    for (NS::View* view = window->contentView()->hitTest(point); view != nullptr; view = view->superview()) {
        if (offersRegisteredType(view, gSession.fPasteboard)) {
            return view;
        }
    }
    return nullptr;
}

// Records against the current destination, so callers must record before clearing it or after
// setting it.
void record(const char* message, unsigned long answer)
{
    gRecords.push_back(DragRecord{message, answer, gSession.fDestination});
}

// The view is null unless the source is itself a view.
void recordSource(const char* message, const NS::Object* source, unsigned long answer)
{
    gRecords.push_back(DragRecord{message, answer, dynamic_cast<const NS::View*>(source)});
}

// The operations the modifier keys held select; every operation without such a key.
NS::DragOperation modifierKeysMask(unsigned long modifierFlags)
{
    unsigned long mask = 0;
    if ((modifierFlags & NS::EventModifierFlagControl) != 0) {
        mask |= NS::DragOperationLink;
    }
    if ((modifierFlags & NS::EventModifierFlagOption) != 0) {
        mask |= NS::DragOperationCopy;
    }
    if ((modifierFlags & NS::EventModifierFlagCommand) != 0) {
        mask |= NS::DragOperationGeneric;
    }
    return mask == 0 ? NS::DragOperationEvery : static_cast<NS::DragOperation>(mask);
}

NS::Point screenPoint(const NS::View* view, NS::Point point)
{
    NS::Window* window = view->window();
    return window != nullptr ? window->convertPointToScreen(view->convertPointToView(point, nullptr)) : point;
}

// Asks the source what it allows and tells it that the drag began.
void beginWithSource(NS::DraggingSource* side, NS::Point began, NS::Event* event)
{
    // The recorded mask is the source's own answer, before narrowing. For example, a source
    // allowing Copy|Move with Option held ends with fSourceMask = Copy.
    NS::DragOperation mask = side->draggingSourceOperationMaskForLocal(true);
    recordSource("draggingSourceOperationMaskForLocal", gSession.fSource, mask);
    const bool ignoresModifierKeys = side->ignoreModifierKeysWhileDragging();
    recordSource("ignoreModifierKeysWhileDragging", gSession.fSource, ignoresModifierKeys);
    if (!ignoresModifierKeys && event != nullptr) {
        mask = static_cast<NS::DragOperation>(mask & modifierKeysMask(event->modifierFlags()));
    }
    gSession.fSourceMask = mask;
    recordSource("draggedImageBeganAt", gSession.fSource, 0);
    side->draggedImageBeganAt(gSession.fImage, began);
}

// A destination answering Move to a source that allows only Copy gets None, which dropDrag treats
// as a refusal.
NS::DragOperation allowed(NS::DragOperation answer)
{
    return static_cast<NS::DragOperation>(answer & gSession.fSourceMask);
}

void leaveDestination(NS::DraggingInfo* info)
{
    if (gSession.fDestination == nullptr) {
        return;
    }
    gSession.fDestination->draggingExited(info);
    // Recorded before the hold is dropped, so the record still names the view being left.
    record("draggingExited", 0);
    AppKit::replaceHeld(gSession.fDestination, static_cast<NS::View*>(nullptr));
    gSession.fOperation = NS::DragOperationNone;
}

// Drops every hold and restores the defaults: mask Every, operation None, no source side. The
// records are kept.
void end()
{
    AppKit::replaceHeld(gSession.fDestination, static_cast<NS::View*>(nullptr));
    AppKit::replaceHeld(gSession.fPasteboard, static_cast<NS::Pasteboard*>(nullptr));
    AppKit::replaceHeld(gSession.fSource, static_cast<NS::Object*>(nullptr));
    AppKit::replaceHeld(gSession.fImage, static_cast<NS::Image*>(nullptr));
    gSession = Session{};
    gActive = false;
}

// Ends the drag, then tells the source where it ended and what the drop took; the source may start
// the next drag from there.
void endTellingSource(NS::Point ended, NS::DragOperation operation)
{
    NS::DraggingSource* side = gSession.fSourceSide;
    NS::Object* source = nullptr;
    NS::Image* image = nullptr;
    // Takes holds of its own before end() empties the session, so the source and image outlive it
    // for the callback below.
    AppKit::replaceHeld(source, gSession.fSource);
    AppKit::replaceHeld(image, gSession.fImage);
    // Ending first means gActive is already false when the source is told, and a beginDrag made
    // from inside the callback is not wiped afterwards.
    end();
    if (side != nullptr) {
        recordSource("draggedImageEndedAtOperation", source, operation);
        side->draggedImageEndedAtOperation(image, ended, operation);
    }
    AppKit::replaceHeld(source, static_cast<NS::Object*>(nullptr));
    AppKit::replaceHeld(image, static_cast<NS::Image*>(nullptr));
}

} // namespace

void beginDrag(NS::View* view, NS::Image* image, NS::Point at, NS::Event* event, NS::Pasteboard* pasteboard,
               NS::Object* source)
{
    // Any earlier drag is dropped without draggingExited or an ending message to its source.
    end();
    AppKit::replaceHeld(gSession.fPasteboard, pasteboard);
    AppKit::replaceHeld(gSession.fSource, source);
    AppKit::replaceHeld(gSession.fImage, image);
    // A source that is not a DraggingSource gets no messages, and the mask stays Every.
    gSession.fSourceSide = dynamic_cast<NS::DraggingSource*>(source);
    gActive = true;
    if (gSession.fSourceSide != nullptr) {
        // screenPoint converts through the view's window to screen coordinates; a view with no
        // window passes the point unchanged.
        beginWithSource(gSession.fSourceSide, screenPoint(view, at), event);
    }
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
    if (NS::DraggingSource* side = gSession.fSourceSide) {
        recordSource("draggedImageMovedTo", gSession.fSource, 0);
        // The source gets screen coordinates; destinations get the base-coordinate point inside
        // info.
        side->draggedImageMovedTo(gSession.fImage, window->convertPointToScreen(point));
    }
    NS::DraggingInfo* info = NS::DraggingInfo::create(gSession.fPasteboard, point, window, gSession.fSource);
    NS::View* destination = destinationAt(window, point);
    // When the view under the point changes, the old destination exits before the new one enters.
    // The same view gets draggingUpdated. No view before and after sends nothing.
    if (destination != gSession.fDestination) {
        leaveDestination(info);
        if (destination != nullptr) {
            AppKit::replaceHeld(gSession.fDestination, destination);
            const NS::DragOperation answer = destination->draggingEntered(info);
            record("draggingEntered", answer);
            gSession.fOperation = allowed(answer);
        }
    } else if (destination != nullptr) {
        const NS::DragOperation answer = destination->draggingUpdated(info);
        record("draggingUpdated", answer);
        gSession.fOperation = allowed(answer);
    }
    info->release();
}

void dropDrag(NS::Window* window, NS::Point point)
{
    if (!gActive) {
        return;
    }
    // Moving first makes fDestination and fOperation match the drop point.
    moveDrag(window, point);
    // A fresh info is needed because moveDrag released its own.
    NS::DraggingInfo* info = NS::DraggingInfo::create(gSession.fPasteboard, point, window, gSession.fSource);
    NS::View* destination = gSession.fDestination;
    NS::DragOperation taken = NS::DragOperationNone;
    // A destination whose answer masked to None is only told it was exited. taken stays None, and
    // the source is told None.
    if (destination != nullptr && gSession.fOperation == NS::DragOperationNone) {
        leaveDestination(info);
    } else if (destination != nullptr) {
        const bool prepared = destination->prepareForDragOperation(info);
        record("prepareForDragOperation", prepared);
        // performDragOperation is asked only after a YES from prepare, and is recorded only then.
        const bool performed = prepared && destination->performDragOperation(info);
        if (prepared) {
            record("performDragOperation", performed);
        }
        if (performed) {
            destination->concludeDragOperation(info);
            record("concludeDragOperation", 0);
            // The source is told the negotiated operation only when the drop was performed.
            taken = gSession.fOperation;
        }
    }
    info->release();
    endTellingSource(window->convertPointToScreen(point), taken);
}

std::vector<DragRecord> dragRecords()
{
    // Returns a copy, so later drags do not change what the caller holds.
    return gRecords;
}

void resetDrags()
{
    end();
    gRecords.clear();
}

} // namespace AppKitPlatform
