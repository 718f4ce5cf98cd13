/*
 * Turns a chosen menu item into a command-chain dispatch and answers the item's enable query from
 * the same chain, both through the command decoded from the item's tag.
 */
#include "MenuTargetSingleton.h"

#include "CommandSystem/ChainOfCommand.h"

#include <cstdint>

namespace Pellix {

namespace {

CommandSpecifier commandOfItem(const NS::MenuItem* item)
{
    const auto tag = static_cast<uint32_t>(item->tag());
    // Example: tag 0x00030007 gives CommandSpecifier(3, 7).
    return CommandSpecifier(uint16_t(tag >> 16), uint16_t(tag));
}

} // namespace

MenuTargetSingleton* MenuTargetSingleton::Instance()
{
    static MenuTargetSingleton* const instance = new MenuTargetSingleton;
    return instance;
}

void MenuTargetSingleton::DoMenu(NS::Object*, NS::Object* sender)
{
    // Senders that are not menu items are ignored.
    if (auto* item = dynamic_cast<NS::MenuItem*>(sender)) {
        ChainOfCommand::Instance().DispatchCommand(commandOfItem(item));
    }
}

bool MenuTargetSingleton::validateMenuItem(NS::MenuItem* item)
{
    return ChainOfCommand::Instance().CanHandle(commandOfItem(item));
}

} // namespace Pellix
