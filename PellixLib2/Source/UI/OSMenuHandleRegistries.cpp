/*
 * Each registry is a function-local static, so every caller shares the one instance built on its
 * getter's first call.
 */
#include "OSMenuHandleRegistries.h"

namespace Pellix {

MenuMap& GetPrototypeMenuMap()
{
    static MenuMap prototypes;
    return prototypes;
}

MenuMap& GetSingletonMenuMap()
{
    static MenuMap singletons;
    return singletons;
}

std::list<OSMenuHandle>& GetMenuList()
{
    static std::list<OSMenuHandle> menuList;
    return menuList;
}

int16_t& GetNewHierarchicalMenuID()
{
    static int16_t nextID = 4096;
    return nextID;
}

} // namespace Pellix
