#pragma once

// A pane that, when clicked, pops up a native menu at its own top-left corner and remembers the
// chosen item. It draws nothing: the application places it over whatever shows the current choice.
// A change of the chosen item goes to selectionDidChange and to every listener. Main thread only.

#include "OSMenuHandle.h"
#include "PaneDerivedFrom.h"

#include <Observer.h>

#include <memory>

namespace Pellix {

class PopupMenuPane;

class PopupMenuPaneListener : public vork::Dependent<PopupMenuPaneListener>
{
public:
    // The pane's chosen item is now `item` of `menu`.
    virtual void popupSelectionChanged(std::shared_ptr<PopupMenuPane> pane, OSMenuHandle menu,
                                       short item) = 0;
};

class PopupMenuPane : public PaneDerivedFrom<PopupMenuPane, Pane>,
                      public vork::Provider<PopupMenuPaneListener>
{
public:
    struct Impl;

    // Item 1 is chosen, the menu empty.
    PopupMenuPane();
    ~PopupMenuPane() override;

    // Pops the menu up for the mouse-down being handled (outside one nothing shows and nothing
    // changes). A different item chosen becomes the chosen one and is announced; the pane must then
    // be owned by a shared_ptr (else std::bad_weak_ptr). Answers true.
    bool DoClick(const Point& p, unsigned int modifiers, bool doubleClick) override;
    // For subclasses: the chosen item changed.
    virtual void selectionDidChange(short newItem);

    // The pane shows this native menu, shared with the handle's other holders.
    void setMenu(const OSMenuHandle& menu);
    OSMenuHandle getMenu() const;
    short getSelectedItem() const;

private:
    std::shared_ptr<Impl> fImpl;
};

} // namespace Pellix
