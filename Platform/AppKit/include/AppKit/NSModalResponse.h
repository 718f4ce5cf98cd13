#pragma once

// What a modal panel, alert or session answers.

namespace NS {

enum ModalResponse : long
{
    ModalResponseCancel = 0,
    ModalResponseOK = 1,
    ModalResponseStop = -1000,
    ModalResponseAbort = -1001,
    ModalResponseContinue = -1002,
};

} // namespace NS
