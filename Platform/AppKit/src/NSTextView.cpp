/*
 * Single-line editor over UTF-16 units with an insertion point. keyDown maps keys to deletes,
 * cursor moves, ending or cancelling, or insertion of printable text. Every text change goes
 * through change, which asks the delegate once whether to begin and then sends begin and change
 * notifications. resignFirstResponder asks the delegate whether editing may end, sends the end
 * notification and resets, so the next edit begins anew. Surrogate pairs are stepped over and
 * deleted as single characters.
 */
#include <AppKit/NSEvent.h>
#include <AppKit/NSTextView.h>
#include <AppKit/NSWindow.h>

#include <algorithm>

namespace NS {

namespace {

std::u16string unitsOf(String string)
{
    if (string == nullptr) {
        return {};
    }
    // Sized to the string's length in UTF-16 units, then filled directly.
    std::u16string units(size_t(CFStringGetLength(string)), u'\0');
    CFStringGetCharacters(string, CFRangeMake(0, CFIndex(units.size())),
                          reinterpret_cast<UniChar*>(units.data()));
    return units;
}

// Typed characters that are text: no control characters and none of the function keys' private
// characters.
std::u16string insertable(const std::u16string& typed)
{
    std::u16string text;
    std::copy_if(typed.begin(), typed.end(), std::back_inserter(text), [](char16_t unit) {
        // Keeps units from space upward, except DEL and the range U+F700 to U+F8FF. For example, a
        // typed 'a' is kept, while a tab or an arrow key's private character is dropped.
        return unit >= 0x20 && unit != 0x7F && (unit < 0xF700 || unit > 0xF8FF);
    });
    return text;
}

bool isHighSurrogate(char16_t unit)
{
    return unit >= 0xD800 && unit <= 0xDBFF;
}

bool isLowSurrogate(char16_t unit)
{
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

// The character boundaries around `index`, so that a surrogate pair moves and goes as one character.
long previousBoundary(const std::u16string& text, long index)
{
    // For example, with text "a" followed by a pair and index 3, units 1 and 2 are a high and low
    // surrogate, so the boundary is 1.
    const bool pair =
        index >= 2 && isLowSurrogate(text[size_t(index - 1)]) && isHighSurrogate(text[size_t(index - 2)]);
    return index - (pair ? 2 : 1);
}

long nextBoundary(const std::u16string& text, long index)
{
    // Checks that index+1 is in range before reading the low half.
    const bool pair = index + 1 < long(text.size()) && isHighSurrogate(text[size_t(index)]) &&
                      isLowSurrogate(text[size_t(index + 1)]);
    return index + (pair ? 2 : 1);
}

} // namespace

String TextView::createString() const
{
    return CFStringCreateWithCharacters(nullptr, reinterpret_cast<const UniChar*>(fText.data()),
                                        CFIndex(fText.size()));
}

void TextView::setString(String string)
{
    fText = unitsOf(string);
    // Setting the text puts the insertion point at its end.
    fInsertionPoint = long(fText.size());
}

void TextView::setDelegate(TextDelegate* delegate)
{
    fDelegate = delegate;
    // A new delegate starts with no edit begun, so the next change asks it again whether to begin.
    fBegan = false;
}

void TextView::tell(void (TextDelegate::*message)(Notification*), String name)
{
    if (fDelegate == nullptr) {
        return;
    }
    Notification* notification = Notification::notificationWithName(name, this);
    (fDelegate->*message)(notification);
    notification->release();
}

void TextView::change(const std::u16string& text, long insertionPoint)
{
    // On the first change of a session, a delegate that refuses to begin drops this change
    // entirely; fBegan stays false, so the next key asks again.
    if (!fBegan) {
        if (fDelegate != nullptr && !fDelegate->textShouldBeginEditing(this)) {
            return;
        }
        fBegan = true;
        tell(&TextDelegate::textDidBeginEditing, CFSTR("NSTextDidBeginEditingNotification"));
    }
    fText = text;
    fInsertionPoint = insertionPoint;
    tell(&TextDelegate::textDidChange, CFSTR("NSTextDidChangeNotification"));
}

void TextView::keyDown(Event* event)
{
    const std::u16string key = unitsOf(event->charactersIgnoringModifiers());
    // Only single-unit keys are matched here; longer or empty strings fall through to insertion.
    const char16_t unit = key.size() == 1 ? key[0] : 0;
    const long end = long(fText.size());
    // Backspace removes the character before the point; for example, "ab|c" becomes "a|c" with the
    // point at 1.
    if (event->keyCode() == KeyCodeDelete || unit == 0x7F || unit == 0x08) {
        if (fInsertionPoint > 0) {
            const long start = previousBoundary(fText, fInsertionPoint);
            std::u16string text = fText;
            text.erase(size_t(start), size_t(fInsertionPoint - start));
            change(text, start);
        }
    } else if (event->keyCode() == KeyCodeForwardDelete || unit == DeleteFunctionKey) {
        if (fInsertionPoint < end) {
            std::u16string text = fText;
            text.erase(size_t(fInsertionPoint),
                       size_t(nextBoundary(fText, fInsertionPoint) - fInsertionPoint));
            change(text, fInsertionPoint);
        }
    } else if (unit == LeftArrowFunctionKey) {
        // Arrow moves only change the point, never the text, so they send no notifications.
        fInsertionPoint = fInsertionPoint > 0 ? previousBoundary(fText, fInsertionPoint) : 0;
    } else if (unit == RightArrowFunctionKey) {
        fInsertionPoint = fInsertionPoint < end ? nextBoundary(fText, fInsertionPoint) : end;
    } else if (unit == UpArrowFunctionKey || unit == HomeFunctionKey) {
        fInsertionPoint = 0;
    } else if (unit == DownArrowFunctionKey || unit == EndFunctionKey) {
        fInsertionPoint = end;
    } else if (unit == u'\r' || unit == 0x03 || unit == u'\t') {
        if (window() != nullptr) {
            window()->makeFirstResponder(nullptr);
        }
    } else if (unit == 0x1B) {
        cancelOperation(this);
    } else if (const std::u16string text = insertable(unitsOf(event->characters())); !text.empty()) {
        std::u16string changed = fText;
        changed.insert(size_t(fInsertionPoint), text);
        change(changed, fInsertionPoint + long(text.size()));
    }
}

bool TextView::resignFirstResponder()
{
    // A delegate that refuses keeps this view as first responder and sends no end notification.
    if (fDelegate != nullptr && !fDelegate->textShouldEndEditing(this)) {
        return false;
    }
    tell(&TextDelegate::textDidEndEditing, CFSTR("NSTextDidEndEditingNotification"));
    fBegan = false;
    return true;
}

} // namespace NS
