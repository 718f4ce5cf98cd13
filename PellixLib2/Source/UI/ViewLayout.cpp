// The view's layout pass: calcLayout runs recalcLayout at once, or once when the outermost
// suppression ends, and never inside itself.

#include "View.h"

namespace Pellix {

void View::recalcLayout() {}

void View::runLayout()
{
    // Both flags are clear afterwards, also when recalcLayout throws.
    struct ClearFlags
    {
        View& view;
        ~ClearFlags()
        {
            view.fInLayout = false;
            view.fLayoutPending = false;
        }
    } clearFlags{*this};
    fInLayout = true;
    recalcLayout();
}

void View::calcLayout()
{
    if (fInLayout) {
        return;
    }
    if (fLayoutSuppression != 0) {
        fLayoutPending = true;
        return;
    }
    runLayout();
}

void View::suppressCalcLayout()
{
    ++fLayoutSuppression;
}

void View::unsuppressCalcLayout()
{
    --fLayoutSuppression;
    if (fLayoutSuppression == 0 && fLayoutPending && !fInLayout) {
        runLayout();
    }
}

View::WithCalcLayoutSuppressed::WithCalcLayoutSuppressed(View& view) : fView(view)
{
    fView.suppressCalcLayout();
}

View::WithCalcLayoutSuppressed::~WithCalcLayoutSuppressed()
{
    try {
        fView.unsuppressCalcLayout();
    } catch (...) {
        // A destructor cannot pass it on; runLayout has cleared the flags.
    }
}

} // namespace Pellix
