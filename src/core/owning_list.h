// Lists of pointers that own what they point to (std::vector<T*> whose
// owner deletes each element): a new element is handed to the list only
// once the list has its place, so that a block refused on the way (which
// unwinds) leaves nothing made and held by nobody.
#pragma once

#include <memory>
#include <utility>
#include <vector>

// Appends a new T made from args; the list holds it.
template <typename T, typename... Args>
T* OwningList_Append(std::vector<T*>& list, Args&&... args) {
    auto made = std::make_unique<T>(std::forward<Args>(args)...);
    list.push_back(made.get());
    return made.release();
}
