#pragma once

// Which button the user presses in each alert, and how each alert that ran looked.

#include "AnswerQueue.h"

#include <AppKit/NSAlert.h>

#include <string>
#include <vector>

namespace AppKitPlatform {

struct AlertRecord
{
    std::string fMessageText;
    std::string fInformativeText;
    std::vector<std::string> fButtons;
    NS::AlertStyle fStyle;
};

// The index of the pressed button.
AnswerQueue<long, AlertRecord>& alertAnswers();

} // namespace AppKitPlatform
