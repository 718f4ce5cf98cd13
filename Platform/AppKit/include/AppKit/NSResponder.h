#pragma once

// The base of views and windows: a chain of responders along which the messages a responder does
// not handle travel. A view's next responder is its superview, a content view's its window. At the
// end of the chain a key beeps and every other message is dropped.
//
// Messages can also be sent by name: each class answers the selectors it knows in
// methodForSelector, a subclass adding to its base's table.

#include <Foundation/NSObjCRuntime.h>
#include <Foundation/NSObject.h>

namespace NS {

class Event;

// An action: the target's method, called with the control or menu item that sent it.
using Action = Selector;

class Responder : public Object
{
public:
    // Not retained.
    Responder* nextResponder() const { return fNextResponder; }
    void setNextResponder(Responder* responder) { fNextResponder = responder; }

    virtual void mouseDown(Event* event);
    virtual void mouseDragged(Event* event);
    virtual void mouseUp(Event* event);
    virtual void mouseMoved(Event* event);
    virtual void mouseEntered(Event* event);
    virtual void mouseExited(Event* event);
    virtual void scrollWheel(Event* event);
    virtual void keyDown(Event* event);
    virtual void cancelOperation(Object* sender);

    virtual bool acceptsFirstResponder();
    virtual bool becomeFirstResponder();
    virtual bool resignFirstResponder();

    // The method this class runs for the selector; NULL for one it does not know.
    virtual Selector methodForSelector(SEL selector) const;
    // Raises NSInvalidArgumentException for a selector the class does not know.
    void performSelector(SEL selector, Object* argument);

protected:
    Responder() = default;
    ~Responder() override = default;

private:
    template <typename Argument>
    void passOn(void (Responder::*message)(Argument*), Argument* argument)
    {
        if (fNextResponder != nullptr) {
            (fNextResponder->*message)(argument);
        }
    }

    Responder* fNextResponder = nullptr;
};

} // namespace NS
