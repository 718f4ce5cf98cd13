/*
 * Hands out the cell's own field editor only for the field that made it.
 */
#include "NSTFC.h"

namespace Pellix {

NS::TextView* NSTFC::fieldEditorForView(NS::View* view)
{
    return view == fControlView ? fTextView.get() : nullptr;
}

} // namespace Pellix
