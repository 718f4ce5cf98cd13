#pragma once

// The drag in progress, started by View::dragImage: the views it passes over as destinations, the
// operations they answer and, when the source is a DraggingSource, what it allows and is told.

#include <AppKit/NSView.h>

#include <string>
#include <vector>

namespace AppKitPlatform {

struct DragRecord
{
    std::string fMessage;
    // The operation, or 1 and 0 for YES and NO; 0 for what the source is told.
    unsigned long fAnswer;
    // The destination, or the source when it is a view; NULL for a source that is not.
    const NS::View* fView;
};

// Starts a drag of the pasteboard with the image from the point in the view. The event's modifier
// keys narrow what a source that does not ignore them allows.
void beginDrag(NS::View* view, NS::Image* image, NS::Point at, NS::Event* event, NS::Pasteboard* pasteboard,
               NS::Object* source);
bool dragInProgress();
// Over the window's view at the point (base coordinates): the destinations are told of entering,
// moving and leaving.
void moveDrag(NS::Window* window, NS::Point point);
// Moves there, then offers the drop to a destination that answered an operation the source allows;
// ends the drag.
void dropDrag(NS::Window* window, NS::Point point);
std::vector<DragRecord> dragRecords();
// Ends any drag and forgets the records.
void resetDrags();

} // namespace AppKitPlatform
