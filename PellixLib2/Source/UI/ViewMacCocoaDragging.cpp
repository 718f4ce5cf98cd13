// The host view's drag and drop: dragging the view's image and strings out, and taking drags in
// through the view's drag-destination operations.

#include "ViewMacCocoa.h"

#include "CocoaReceiverPasteboard.h"
#include "Pasteboard.h"
#include "PngImage.h"

#include "UString/UStringConvertMac.h"

#include <AppKit/NSImage.h>
#include <AppKit/NSPasteboard.h>
#include <AppKit/NSWindow.h>

namespace Pellix {

namespace {

// The view's answers are operations in their low byte.
constexpr unsigned long kOperationMask = 0xFF;

} // namespace

// Puts the drag image and every source string on the drag pasteboard, then starts the drag at the
// event's point. Setting fDragHasBegun means the next drags of the same press track the view
// instead of starting another drag. mouseUp clears the flag again.
void ViewMacCocoa::beginSourceDrag(NS::Event* event)
{
    NS::Image* image = GetNSImage(fDragImage);
    NS::Pasteboard* pasteboard = NS::Pasteboard::pasteboardWithName(NS::PasteboardNameDrag);
    const void* types[] = {NS::PasteboardTypeTIFF, NS::PasteboardTypeString};
    auto_cfref<CFArrayRef> declared(CFArrayCreate(kCFAllocatorDefault, types, 2, &kCFTypeArrayCallBacks));
    // Both types are declared before any data is written, with this host as the owner. The TIFF
    // type is declared even when there is no image to write for it.
    pasteboard->declareTypes(declared.get(), this);
    if (NS::Data* tiff = image != nullptr ? image->TIFFRepresentation() : nullptr) {
        pasteboard->setData(tiff, NS::PasteboardTypeTIFF);
        tiff->release();
    }
    // Each string is written under its own type, so the pasteboard receives one entry for each
    // pair in the source map.
    for (const auto& [type, text] : fSourcePasteboard->GetStringMap()) {
        pasteboard->setString(UStringToCF(text).get(), UStringToCF(type).get());
    }
    const Point point = localPointFromEvent(event);
    dragImage(image, NS::Point{point.x, point.y}, NS::Size{0, 0}, event, pasteboard, this, true);
    fDragHasBegun = true;
}

// The answer given when no view is bound: every drag is offered the generic operation.
NS::DragOperation ViewMacCocoa::dragOperationForDraggingInfo(NS::DraggingInfo*) const
{
    return NS::DragOperationGeneric;
}

// The drag location is taken to be in the content view's coordinates. With no window, the
// conversion is from a null view.
Point ViewMacCocoa::draggingPoint(NS::DraggingInfo* info) const
{
    const NS::View* contentView = window() != nullptr ? window()->contentView() : nullptr;
    const NS::Point point = convertPointFromView(info->draggingLocation(), contentView);
    return Point{point.x, point.y};
}

// The receiving pasteboard exposes only fDragTypes. The view's answer keeps just its low byte: for
// example, 0x0104 becomes operation 0x04.
NS::DragOperation ViewMacCocoa::askDragDestination(NS::DraggingInfo* info, int where)
{
    CocoaReceiverPasteboard pasteboard(info->draggingPasteboard(), fDragTypes);
    const unsigned long operation =
        fPellixView->DoDragDestination(pasteboard, fDragTypes, where, draggingPoint(info), 0);
    return static_cast<NS::DragOperation>(operation & kOperationMask);
}

// draggingUpdated also comes here, so every update asks the view again with the same where value
// of 0.
NS::DragOperation ViewMacCocoa::draggingEntered(NS::DraggingInfo* info)
{
    if (fPellixView == nullptr) {
        return dragOperationForDraggingInfo(info);
    }
    return askDragDestination(info, 0);
}

NS::DragOperation ViewMacCocoa::draggingUpdated(NS::DraggingInfo* info)
{
    return draggingEntered(info);
}

// Passes where as 1, and the view's answer is dropped because an exit returns nothing.
void ViewMacCocoa::draggingExited(NS::DraggingInfo* info)
{
    if (fPellixView != nullptr) {
        askDragDestination(info, 1);
    }
}

// Copies only the string data of each type in fDragTypes into a plain Pasteboard. Types with no
// string on the drag pasteboard are skipped. With no bound view, the drop is refused.
bool ViewMacCocoa::performDragOperation(NS::DraggingInfo* info)
{
    if (fPellixView == nullptr) {
        return false;
    }
    Pasteboard pasteboard;
    NS::Pasteboard* dragged = info->draggingPasteboard();
    for (const UString& type : fDragTypes) {
        auto text = auto_cfref<CFStringRef>(dragged->stringForType(UStringToCF(type).get()));
        if (text) {
            pasteboard.SetString(type, CFToUString(text.get()));
        }
    }
    return fPellixView->PerformDragOperation(pasteboard, draggingPoint(info));
}

} // namespace Pellix
