#pragma once

// The cell of a text edit's field: it owns the field editor that edits its own field, so that the
// edit's keys pass through that editor and not the window's shared one.

#include "NSTV.h"

#include <AppKit/NSTextFieldCell.h>
#include <ScopedObjc.h>

namespace Pellix {

class NSTFC : public NS::TextFieldCell
{
public:
    // Retained once for the caller. The control view is the field the cell belongs to; it is not
    // retained.
    static NSTFC* create(NS::View* controlView) { return new NSTFC(controlView); }

    NSTV* textView() const { return fTextView.get(); }

    // The cell's own editor for its field; NULL (the window's shared editor) for any other view.
    NS::TextView* fieldEditorForView(NS::View* view) override;

private:
    explicit NSTFC(NS::View* controlView) : fTextView(NSTV::create()), fControlView(controlView) {}

    Cocoa::scoped_objc<NSTV> fTextView;
    NS::View* fControlView;
};

} // namespace Pellix
