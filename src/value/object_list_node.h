// An entry of an object's instance list (world/object_table.h). Each instance
// also links its own entries, in whatever lists they are
// (Instance::m_pObjectNodes, oldest first), so that taking it out of a list
// finds its entry there without walking the list. An instance carries two
// entries in its record (Instance::m_ListNodes: its object's own list and
// that object's list with descendants); further ones (its ancestors' lists,
// a second entry in a list) are allocated.
#pragma once

class Instance;
struct ObjectInstanceList;

struct ObjectInstanceNode {
    ObjectInstanceNode* next;
    ObjectInstanceNode* prev;
    Instance* instance;
    ObjectInstanceList* list;             // the list that holds it; null while free
    ObjectInstanceNode* nextOfInstance;   // the instance's next newer entry
};
