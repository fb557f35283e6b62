// The instance lists of object definitions as instances leave them in any
// order: each list keeps the order the instances entered it (the order of
// with-walks), an object's own list and the recursive lists of it and its
// ancestors agree, and a list freed with its definition leaves the
// instances able to leave the lists that remain.
#include <algorithm>
#include <utility>
#include <vector>

#include "support/capture_console.h"
#include "world/world_fixture.h"

namespace {

class ObjectInstanceLists : public WorldTest {
protected:
    // Object 1, a child of object 0, and two instances of it.
    std::pair<Instance*, Instance*> TwoOfAChild() {
        AddObject(0);
        AddObject(1, 0);
        Link();
        Instance* first = Spawn(1);
        return {first, Spawn(1)};
    }
};

std::vector<Instance*> Walk(const ObjectInstanceList& list) {
    std::vector<Instance*> seen;
    for (ObjectInstanceNode* node = list.first; node; node = node->next) seen.push_back(node->instance);
    std::vector<Instance*> back;
    for (ObjectInstanceNode* node = list.last; node; node = node->prev) back.push_back(node->instance);
    std::reverse(back.begin(), back.end());
    EXPECT_EQ(seen, back) << "the backward links agree";
    EXPECT_EQ(static_cast<int32_t>(seen.size()), list.count);
    return seen;
}

// Object 0 is the root, 1 its child, 2 the grandchild; instances of all three
// are made interleaved and then removed in the orders of the table, the
// lists checked against the instances left, in creation order, after each.
TEST_F(ObjectInstanceLists, RemovalInAnyOrderKeepsTheOrderOfEntry) {
    AddObject(0);
    AddObject(1, 0);
    AddObject(2, 1);
    Link();
    constexpr int32_t kCount = 12;
    auto lower = [](int32_t i, int32_t) { return i; };
    auto reverse = [](int32_t i, int32_t n) { return n - 1 - i; };
    auto middleOut = [](int32_t i, int32_t n) { return i % 2 == 0 ? n / 2 + i / 2 : n / 2 - 1 - i / 2; };
    auto stride = [](int32_t i, int32_t n) { return (i * 5) % n; };  // 5 and 12 are coprime
    const std::vector<int32_t (*)(int32_t, int32_t)> orders = {lower, reverse, middleOut, stride};
    for (size_t o = 0; o < orders.size(); ++o) {
        std::vector<Instance*> made;
        for (int32_t i = 0; i < kCount; ++i) made.push_back(Spawn(i % 3));
        std::vector<Instance*> left = made;
        for (int32_t i = 0; i < kCount; ++i) {
            Instance* inst = made[static_cast<size_t>(orders[o](i, kCount))];
            Object_RemoveInstance(inst->m_pObject, inst);
            std::erase(left, inst);
            for (int32_t object = 0; object < 3; ++object) {
                std::vector<Instance*> own, recursive;
                for (Instance* l : left) {
                    if (l->i_objectindex == object) own.push_back(l);
                    if (l->i_objectindex >= object) recursive.push_back(l);
                }
                ASSERT_EQ(Walk(Object_Get(object)->instances), own) << "order " << o << " step " << i;
                ASSERT_EQ(Walk(Object_Get(object)->instancesRecursive), recursive) << "order " << o << " step " << i;
            }
        }
        for (Instance* inst : made) EXPECT_EQ(inst->m_pObjectNodes, nullptr);
    }
}

// An instance entered twice (the runner's instances enter once: see
// kept_room_lists_test.cpp; the lists themselves allow it) leaves by its
// first entry, as a search from the head would take.
TEST_F(ObjectInstanceLists, AnInstanceEnteredTwiceLeavesByItsFirstEntry) {
    const auto [a, b] = TwoOfAChild();
    Object_AddInstance(Object_Get(1), a);
    EXPECT_EQ(Walk(Object_Get(1)->instances), (std::vector<Instance*>{a, b, a}));
    Object_RemoveInstance(Object_Get(1), a);
    EXPECT_EQ(Walk(Object_Get(1)->instances), (std::vector<Instance*>{b, a}));
    EXPECT_EQ(Walk(Object_Get(0)->instancesRecursive), (std::vector<Instance*>{b, a}));
    // Its first entry gone, its second stays; entering again puts a third
    // after it, and leaving takes the older one first.
    Object_AddInstance(Object_Get(1), a);
    Object_AddInstance(Object_Get(1), b);
    EXPECT_EQ(Walk(Object_Get(1)->instances), (std::vector<Instance*>{b, a, a, b}));
    Object_RemoveInstance(Object_Get(1), a);
    Object_RemoveInstance(Object_Get(1), b);
    EXPECT_EQ(Walk(Object_Get(1)->instances), (std::vector<Instance*>{a, b}));
    EXPECT_EQ(Walk(Object_Get(0)->instancesRecursive), (std::vector<Instance*>{a, b}));
    Object_RemoveInstance(Object_Get(1), a);
    Object_RemoveInstance(Object_Get(1), a);  // no entry left: nothing changes
    EXPECT_EQ(Walk(Object_Get(1)->instances), (std::vector<Instance*>{b}));
    EXPECT_EQ(Walk(Object_Get(0)->instancesRecursive), (std::vector<Instance*>{b}));
}

// A removal names the object whose lists it leaves: an instance listed under
// one object is not taken out of another's lists.
TEST_F(ObjectInstanceLists, RemovalUnderAnotherObjectLeavesTheListsAlone) {
    AddObject(0);
    AddObject(1);
    Link();
    Instance* a = Spawn(0);
    Object_RemoveInstance(Object_Get(1), a);
    EXPECT_EQ(Walk(Object_Get(0)->instances), (std::vector<Instance*>{a}));
    EXPECT_EQ(Walk(Object_Get(0)->instancesRecursive), (std::vector<Instance*>{a}));
}

// A parent replaced (its lists freed with it) and every list reset: the
// instances' entries that remain stay removable, the freed entries are
// never reached again (address sanitizer builds), and the entries an
// instance carries in its record are not handed to the allocator (which
// refuses them aloud).
TEST_F(ObjectInstanceLists, ListsFreedWithTheirDefinitionLeaveTheRestRemovable) {
    CaptureConsole console;
    const auto [a, b] = TwoOfAChild();
    AddObject(0);  // the parent's definition replaced: its recursive list goes
    EXPECT_EQ(Object_Get(0)->instancesRecursive.count, 0);
    Object_Get(1)->parent = nullptr;
    Object_RemoveInstance(Object_Get(1), a);
    EXPECT_EQ(Walk(Object_Get(1)->instances), (std::vector<Instance*>{b}));
    EXPECT_EQ(Walk(Object_Get(1)->instancesRecursive), (std::vector<Instance*>{b}));
    Object_ResetAll();
    EXPECT_EQ(b->m_pObjectNodes, nullptr);
    Object_RemoveInstance(Object_Get(1), b);
    EXPECT_EQ(Object_Get(1)->instances.count, 0);
    // Entered again, it leaves again as usual.
    Object_AddInstance(Object_Get(1), b);
    EXPECT_EQ(Walk(Object_Get(1)->instancesRecursive), (std::vector<Instance*>{b}));
    Object_RemoveInstance(Object_Get(1), b);
    EXPECT_EQ(b->m_pObjectNodes, nullptr);
    EXPECT_FALSE(console.Contains("refusing to free")) << console.Text();
}

}  // namespace
