#pragma once

// Dragging: what a drag offers a view under it, and the operations a destination answers.

#include <AppKit/NSPasteboard.h>
#include <Foundation/NSGeometry.h>
#include <Foundation/NSObject.h>

namespace NS {

class Window;

enum DragOperation : unsigned long
{
    DragOperationNone = 0,
    DragOperationCopy = 1,
    DragOperationLink = 2,
    DragOperationGeneric = 4,
    DragOperationMove = 16,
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

} // namespace NS
