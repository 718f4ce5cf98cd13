/*
 * Creates menu handles: a bare standalone menu with a given ID, one under a free hierarchical ID,
 * a prototype registered by ID, and copies of prototypes, either fresh or cached as singletons.
 * Each path ends in CreateNewStandaloneMenu or in a clone of a registered prototype, so a
 * prototype must be registered before CopyPrototypeMenu or GetSingletonMenu can serve its ID.
 */
#include "OSMenuHandle.h"
#include "OSMenuHandleRegistries.h"
#include "PellixMenu.h"

#include "Basics/Failure.h"

namespace Pellix {

namespace {

constexpr int16_t kFirstUnusableID = 0x7FFF;
// Every ID from 1 to 0x7FFE once, and the first again.
constexpr int kCandidatesBeforeGivingUp = 32767;

// 0x7FFE wraps to 1; 4096 gives 4097.
int16_t nextCandidate(int16_t id)
{
    return id + 1 == kFirstUnusableID ? 1 : int16_t(id + 1);
}

OSMenuHandle handleTakingOver(NS::Menu* menu)
{
    return OSMenuHandle(std::make_unique<OSMenuHandle::Implementation>(menu));
}

} // namespace

OSMenuHandle OSMenuHandle::CreateNewStandaloneMenu(short id, Type)
{
    PellixMenu* menu = PellixMenu::initWithTitle(CFSTR(""));
    if (menu == nullptr) {
        Throw(2);
    }
    menu->SetID(id);
    // Autoenabling is off, so the enabled state set through SetItemEnabled is kept rather than
    // recomputed by AppKit.
    menu->setAutoenablesItems(false);
    return handleTakingOver(menu);
}

OSMenuHandle OSMenuHandle::CreateNewHierarchicalMenu(Type type)
{
    const MenuMap& prototypes = GetPrototypeMenuMap();
    OSMenuHandle registered;
    // Once the counter has wrapped, an ID may still belong to a live menu in the menu list.
    const auto taken = [&](int16_t id) { return prototypes.contains(id) || FindInMenuList(id, registered); };
    int16_t& nextID = GetNewHierarchicalMenuID();
    int16_t candidate = nextID;
    // Steps counts the rejected IDs; a full cycle of taken IDs reaches FailMemFullError.
    for (int steps = 0; taken(candidate); candidate = nextCandidate(candidate)) {
        if (++steps == kCandidatesBeforeGivingUp) {
            FailMemFullError();
        }
    }
    // The shared counter moves past the chosen ID, so the next call starts its search just after
    // it.
    nextID = nextCandidate(candidate);
    return CreateNewStandaloneMenu(candidate, type);
}

OSMenuHandle OSMenuHandle::CreateNewPrototypeMenu(short id)
{
    OSMenuHandle menu = CreateNewStandaloneMenu(id, Type());
    // Keyed by the ID the new menu reports; an earlier prototype with that ID is replaced.
    GetPrototypeMenuMap().insert_or_assign(menu.GetMenuID(), menu);
    return menu;
}

OSMenuHandle OSMenuHandle::CopyPrototypeMenu(short id)
{
    const OSMenuHandle* prototype = GetPrototypeMenuMap().find(id);
    if (prototype == nullptr) {
        Throw(1);
    }
    OSMenuHandle copy;
    copy.CloneMenu(*prototype);
    return copy;
}

OSMenuHandle OSMenuHandle::GetSingletonMenu(short id)
{
    MenuMap& singletons = GetSingletonMenuMap();
    if (const OSMenuHandle* singleton = singletons.find(id)) {
        return *singleton;
    }
    // A missing prototype throws from CopyPrototypeMenu before anything is cached.
    OSMenuHandle copy = CopyPrototypeMenu(id);
    singletons.insert_or_assign(id, copy);
    return copy;
}

bool OSMenuHandle::IsSingletonMenu(short id)
{
    return GetSingletonMenuMap().contains(id);
}

} // namespace Pellix
