/*
 * Routes the Edit menu's commands to the text edit: CanHandle and HandleCommand both ask
 * servesCommand, so a command is carried out only when it is also reported as handled, and Create
 * builds the native implementation.
 */
#include "OSTextEdit.h"

#include "OSTextEditImpl.h"

namespace Pellix {

namespace {

constexpr uint16_t kEditCommands = 1;
constexpr uint16_t kCut = 3;
constexpr uint16_t kCopy = 4;
constexpr uint16_t kPaste = 5;
constexpr uint16_t kSelectAll = 7;

} // namespace

std::unique_ptr<OSTextEdit> OSTextEdit::Create(OSTextEditViewClient* client, bool handlesEditCommands)
{
    return std::make_unique<OSTextEditImpl>(client, handlesEditCommands);
}

OSTextEdit::OSTextEdit(OSTextEditViewClient* client, bool handlesEditCommands)
    : RequestHandler(nullptr), fClient(client), fHandlesEditCommands(handlesEditCommands)
{}

bool OSTextEdit::CanHandle(const CommandSpecifier& command)
{
    return servesCommand(command);
}

bool OSTextEdit::servesCommand(const CommandSpecifier& command) const
{
    // Cut is (1, 3): High() must be 1 and Low() one of the four codes, else the command is left to
    // other handlers.
    if (!fHandlesEditCommands || command.High() != kEditCommands) {
        return false;
    }
    switch (command.Low()) {
    case kCut:
    case kCopy:
    case kPaste:
    case kSelectAll:
        return true;
    default:
        return false;
    }
}

bool OSTextEdit::HandleCommand(const CommandSpecifier& command)
{
    if (!servesCommand(command)) {
        return false;
    }
    switch (command.Low()) {
    case kCut:
        Cut();
        break;
    case kCopy:
        Copy();
        break;
    case kPaste:
        Paste();
        break;
    // servesCommand has already filtered, so only kSelectAll reaches here.
    default:
        SelectAll();
        break;
    }
    return true;
}

} // namespace Pellix
