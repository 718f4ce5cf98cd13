/*
 * Default responder behaviour. Mouse, scroll and cancel messages are passed on through passOn. Key
 * presses go to the next responder, or beep at the end of the chain. First-responder status is
 * refused by default but granted and given up freely. performSelector maps three mouse selector
 * names to member-function trampolines and throws for any other.
 */
#include <AppKit/NSEvent.h>
#include <AppKit/NSGraphics.h>
#include <AppKit/NSResponder.h>
#include <Foundation/NSException.h>

namespace NS {

namespace {

// Trampoline that turns a Responder member taking Event* into a plain function taking Object*, so
// methodForSelector can return it as a Selector. The target must really be a Responder and the
// argument an Event.
template <void (Responder::*Message)(Event*)>
void sendEvent(Object* target, Object* event)
{
    (static_cast<Responder*>(target)->*Message)(static_cast<Event*>(event));
}

} // namespace

void Responder::mouseDown(Event* event)
{
    passOn(&Responder::mouseDown, event);
}

void Responder::mouseDragged(Event* event)
{
    passOn(&Responder::mouseDragged, event);
}

void Responder::mouseUp(Event* event)
{
    passOn(&Responder::mouseUp, event);
}

void Responder::mouseMoved(Event* event)
{
    passOn(&Responder::mouseMoved, event);
}

void Responder::mouseEntered(Event* event)
{
    passOn(&Responder::mouseEntered, event);
}

void Responder::mouseExited(Event* event)
{
    passOn(&Responder::mouseExited, event);
}

void Responder::scrollWheel(Event* event)
{
    passOn(&Responder::scrollWheel, event);
}

void Responder::keyDown(Event* event)
{
    // Unlike the other events, an unhandled key down ends with a beep once no next responder is
    // left.
    if (fNextResponder != nullptr) {
        fNextResponder->keyDown(event);
    } else {
        NSBeep();
    }
}

void Responder::cancelOperation(Object* sender)
{
    passOn(&Responder::cancelOperation, sender);
}

bool Responder::acceptsFirstResponder()
{
    // Views that take keyboard focus override this; the window's selectNextKeyView skips any view
    // returning false.
    return false;
}

bool Responder::becomeFirstResponder()
{
    return true;
}

bool Responder::resignFirstResponder()
{
    return true;
}

// Only mouseDown:, mouseUp: and mouseDragged: are recognised; any other selector gives nullptr,
// which performSelector turns into an exception.
Selector Responder::methodForSelector(SEL selector) const
{
    if (selector == selectorFromString("mouseDown:")) {
        return sendEvent<&Responder::mouseDown>;
    }
    if (selector == selectorFromString("mouseUp:")) {
        return sendEvent<&Responder::mouseUp>;
    }
    if (selector == selectorFromString("mouseDragged:")) {
        return sendEvent<&Responder::mouseDragged>;
    }
    return nullptr;
}

void Responder::performSelector(SEL selector, Object* argument)
{
    Selector method = methodForSelector(selector);
    if (method == nullptr) {
        throw Exception("NSInvalidArgumentException",
                        "unrecognized selector sent to instance: " + selector.name());
    }
    method(this, argument);
}

} // namespace NS
