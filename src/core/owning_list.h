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

// Makes room for one more element, growing as push_back would, so that the
// push_back that follows cannot be refused: for a place taken before what
// goes there is made or handed over.
template <typename T>
void OwningList_MakeRoom(std::vector<T>& list) {
    if (list.size() == list.capacity()) list.reserve(list.empty() ? 4 : list.capacity() * 2);
}
