#pragma once

// Test seam of drags: the drag that View::dragImage started moved over a window's views and
// dropped, the operations its destinations answered, and what a source with the DraggingSource
// protocol answered and was told. AppKitTesting::resetApplication ends any drag and forgets the
// records.

#include <AppKit/NSWindow.h>

#include <string>
#include <vector>

namespace AppKitTesting {

bool dragInProgress();
void moveDrag(NS::Window* window, NS::Point point);
void dropDrag(NS::Window* window, NS::Point point);

struct DragAnswer
{
    std::string fMessage;
    // The operation, or 1 and 0 for YES and NO; 0 for what the source is told.
    unsigned long fAnswer;
    // The destination, or the source when it is a view.
    const NS::View* fView;

    bool operator==(const DragAnswer&) const = default;
};
std::vector<DragAnswer> dragAnswers();

} // namespace AppKitTesting
