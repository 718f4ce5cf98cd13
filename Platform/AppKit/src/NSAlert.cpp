/*
 * Alert keeps its texts and button titles as UTF-8. runModal hands an AlertRecord to a shared
 * answer queue and turns the queued answer into a button return code.
 */
#include <AppKit/NSAlert.h>
#include <Foundation/NSString.h>

#include "AlertScript.h"

#include <algorithm>

namespace AppKitPlatform {

AnswerQueue<long, AlertRecord>& alertAnswers()
{
    // Created once and never freed, so it stays usable for the whole process.
    static auto* answers = new AnswerQueue<long, AlertRecord>;
    return *answers;
}

} // namespace AppKitPlatform

namespace NS {

void Alert::setMessageText(String text)
{
    fMessageText = UTF8String(text);
}

void Alert::setInformativeText(String text)
{
    fInformativeText = UTF8String(text);
}

void Alert::addButtonWithTitle(String title)
{
    fButtons.push_back(UTF8String(title));
}

long Alert::runModal()
{
    // An alert with no buttons is offered a single "OK".
    std::vector<std::string> buttons = fButtons.empty() ? std::vector<std::string>{"OK"} : fButtons;
    const long count = long(buttons.size());
    const long pressed = AppKitPlatform::alertAnswers().take(
        AppKitPlatform::AlertRecord{fMessageText, fInformativeText, std::move(buttons), fStyle},
        "NSAlert runModal");
    // The answer is clamped to a button index. With three buttons, 5 gives AlertFirstButtonReturn
    // + 2 and -1 gives the first button.
    return AlertFirstButtonReturn + std::clamp(pressed, 0L, count - 1);
}

} // namespace NS
