#pragma once

// The process-wide registries of the library's menus: the prototype menus and the singleton copies
// of prototypes by menu ID, the menu list (the menus installed for the menu bar, in menu-bar order)
// and the counter of hierarchical menu IDs. Each is made on first use and destroyed at exit. Main
// thread only.

#include "OSMenuHandle.h"

#include <algorithm>
#include <cstdint>
#include <list>
#include <utility>
#include <vector>

namespace Pellix {

// A map kept as a vector of (key, value) pairs sorted by key: looked up by bisection, an entry
// inserted in its place.
template <typename Key, typename Value>
class sorted_vector_map
{
public:
    // Null when the key has no entry.
    const Value* find(const Key& key) const
    {
        auto entry = lowerBound(fEntries, key);
        return entry != fEntries.end() && entry->first == key ? &entry->second : nullptr;
    }
    bool contains(const Key& key) const { return find(key) != nullptr; }

    void insert_or_assign(const Key& key, const Value& value)
    {
        auto entry = lowerBound(fEntries, key);
        if (entry != fEntries.end() && entry->first == key) {
            entry->second = value;
        } else {
            fEntries.insert(entry, {key, value});
        }
    }

private:
    using Entries = std::vector<std::pair<Key, Value>>;

    // The first entry whose key is not below `key`, of a vector or a constant one.
    template <typename SortedEntries>
    static auto lowerBound(SortedEntries& entries, const Key& key)
    {
        return std::lower_bound(entries.begin(), entries.end(), key,
                                [](const auto& entry, const Key& k) { return entry.first < k; });
    }

    Entries fEntries;
};

using MenuMap = sorted_vector_map<short, OSMenuHandle>;

MenuMap& GetPrototypeMenuMap();
MenuMap& GetSingletonMenuMap();
std::list<OSMenuHandle>& GetMenuList();
// Where the search for a free hierarchical menu ID starts; 4096 at first.
int16_t& GetNewHierarchicalMenuID();

} // namespace Pellix
