#pragma once

// Dragging: what a drag offers a view under it, the operations a destination answers, and what the
// drag asks and tells the object that started it.

#include <AppKit/NSPasteboard.h>
#include <Foundation/NSGeometry.h>
#include <Foundation/NSObject.h>
#include <Foundation/NSTypes.h>

namespace NS {

class Image;
class Window;

enum DragOperation : unsigned long
{
    DragOperationNone = 0,
    DragOperationCopy = 1,
    DragOperationLink = 2,
    DragOperationGeneric = 4,
    DragOperationMove = 16,
    DragOperationEvery = ~0ul,
};

class DraggingInfo : public Object
{
public:
    static DraggingInfo* create(Pasteboard* pasteboard, Point location, Window* window, Object* source)
    {
        return new DraggingInfo(pasteboard, location, window, source);
    }

    Pasteboard* draggingPasteboard() const { return fPasteboard; }
    // In the destination window's base coordinates.
    Point draggingLocation() const { return fLocation; }
    Window* draggingDestinationWindow() const { return fWindow; }
    Object* draggingSource() const { return fSource; }

private:
    DraggingInfo(Pasteboard* pasteboard, Point location, Window* window, Object* source)
        : fPasteboard(pasteboard), fLocation(location), fWindow(window), fSource(source)
    {}

    Pasteboard* const fPasteboard;
    const Point fLocation;
    Window* const fWindow;
    Object* const fSource;
};

// The side of a drag's source: an object that starts a drag with View::dragImage and derives from
// this beside its object class is asked which operations it allows and told how the drag goes.
// Points are in screen coordinates.
class DraggingSource
{
public:
    // The operations a destination may take; local when the destination is in this application.
    virtual DragOperation draggingSourceOperationMaskForLocal(bool isLocal) = 0;
    // NO lets the modifier keys held as the drag starts narrow the mask: control to link, option to
    // copy, command to generic.
    virtual bool ignoreModifierKeysWhileDragging() { return false; }
    virtual void draggedImageBeganAt(Image*, Point) {}
    virtual void draggedImageMovedTo(Image*, Point) {}
    virtual void draggedImageEndedAtDeposited(Image*, Point, bool) {}
    // The operation the drop took, none when nothing took it. A source that leaves this out hears
    // the deposited form instead.
    virtual void draggedImageEndedAtOperation(Image* image, Point point, DragOperation operation)
    {
        draggedImageEndedAtDeposited(image, point, operation != DragOperationNone);
    }
    // For a source that promised files: the names of those it created in the destination's folder.
    virtual Array namesOfPromisedFilesDroppedAtDestination(URL) { return nullptr; }

protected:
    ~DraggingSource() = default;
};

} // namespace NS
