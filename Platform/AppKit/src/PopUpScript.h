#pragma once

// What the user answers a pop-up menu, and how each tracking was asked for.

#include "AnswerQueue.h"

#include <AppKit/NSEvent.h>
#include <AppKit/NSView.h>

#include <optional>
#include <string>
#include <vector>

namespace AppKitPlatform {

struct PopUpTracking
{
    NS::EventType fEventType;
    NS::Point fEventLocation;
    NS::Rect fRect;
    // Not retained: compare only.
    const NS::View* fView;
    std::vector<std::string> fItemTitles;
};

// The index of the chosen item; nothing for a dismissal.
using PopUpAnswer = std::optional<long>;

AnswerQueue<PopUpAnswer, PopUpTracking>& popUpAnswers();

} // namespace AppKitPlatform
