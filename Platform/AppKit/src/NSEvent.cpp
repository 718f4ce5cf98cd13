/*
 * Event keeps its own copy of the description, with both character strings retained for its
 * lifetime and released by the destructor, which skips null ones. keyEvent builds a key-down event
 * whose two strings are the same text.
 */
#include <AppKit/NSEvent.h>
#include <Foundation/NSString.h>

#include "AppKitRecords.h"
#include "Retained.h"

namespace NS {

Event::Event(const EventDescription& description)
    : fDescription{[&] {
          // Copies the description so the retained strings belong to this event, not to the
          // caller's description.
          EventDescription kept = description;
          kept.fCharacters = AppKit::retained(description.fCharacters);
          kept.fCharactersIgnoringModifiers = AppKit::retained(description.fCharactersIgnoringModifiers);
          return kept;
      }()}
{}

Event::~Event()
{
    for (String string : {fDescription.fCharacters, fDescription.fCharactersIgnoringModifiers}) {
        if (string != nullptr) {
            CFRelease(string);
        }
    }
}

Event* Event::keyEvent(const std::string& characters)
{
    String text = createStringWithUTF8(characters);
    EventDescription description;
    description.fType = EventTypeKeyDown;
    description.fCharacters = text;
    description.fCharactersIgnoringModifiers = text;
    Event* event = create(description);
    // The constructor retains the description's strings, so the string made here is released once
    // the event exists.
    if (text != nullptr) {
        CFRelease(text);
    }
    return event;
}

Point Event::mouseLocation()
{
    // The recorded pointer location, in screen coordinates.
    return AppKit::pointerLocation();
}

} // namespace NS
