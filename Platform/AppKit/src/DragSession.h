#pragma once

// The drag in progress, started by View::dragImage: the views it passes over as destinations and the
// operations they answer.

#include <AppKit/NSView.h>

#include <string>
#include <vector>

namespace AppKitPlatform {

struct DragRecord
{
    std::string fMessage;
    // The operation, or 1 and 0 for YES and NO.
    unsigned long fAnswer;
    const NS::View* fView;
};

void beginDrag(NS::Pasteboard* pasteboard, NS::Object* source);
bool dragInProgress();
// Over the window's view at the point (base coordinates): the destinations are told of entering,
// moving and leaving.
void moveDrag(NS::Window* window, NS::Point point);
// Moves there, then offers the drop to a destination that answered an operation; ends the drag.
void dropDrag(NS::Window* window, NS::Point point);
std::vector<DragRecord> dragRecords();
// Ends any drag and forgets the records.
void resetDrags();

} // namespace AppKitPlatform
