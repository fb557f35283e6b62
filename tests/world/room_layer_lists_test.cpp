// The layer list and its lookups: seeded runs of layer and element
// operations checked after each against a plain model (ids, depth order,
// element order, the one-entry cache); a copy's lookups point into the copy;
// managed layers going once an instance leaves them empty.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "runner/run_globals.h"
#include "value/garbage_collector.h"
#include "value/instance.h"
#include "value/instance_map.h"
#include "world/instance_lifecycle.h"
#include "world/room.h"
#include "world/room_layers.h"
#include "world/room_switch.h"
#include "world/world_game_fixture.h"

namespace {

// What the lists should hold, kept the plain way.
struct ModelLayer {
    int32_t id, depth;
    bool managed;
    std::vector<int32_t> elements;   // element ids, head first
    std::vector<int32_t> instances;  // instance ids, in order
};
struct Model {
    std::vector<ModelLayer> layers;  // greatest depth first
    std::map<int32_t, int32_t> typeOf;         // live element id -> type
    std::map<int32_t, int32_t> instanceElement;  // instance id -> element id
    std::vector<int32_t> gone;                 // element ids removed

    ModelLayer* Find(int32_t id) {
        for (ModelLayer& l : layers)
            if (l.id == id) return &l;
        return nullptr;
    }
    ModelLayer* Holding(int32_t element) {
        for (ModelLayer& l : layers) {
            if (std::count(l.elements.begin(), l.elements.end(), element)) return &l;
            for (int32_t inst : l.instances)
                if (instanceElement[inst] == element) return &l;
        }
        return nullptr;
    }
    void Forget(int32_t element) {
        typeOf.erase(element);
        gone.push_back(element);
    }
    void DropLayer(int32_t id) {
        auto at = std::find_if(layers.begin(), layers.end(), [&](const ModelLayer& l) { return l.id == id; });
        for (int32_t e : at->elements) Forget(e);
        for (int32_t inst : at->instances) {
            Forget(instanceElement[inst]);
            instanceElement.erase(inst);
        }
        layers.erase(at);
    }
    void DropIfEmptyManaged(int32_t id) {
        ModelLayer* l = Find(id);
        if (l && l->managed && l->elements.empty() && l->instances.empty()) DropLayer(id);
    }
};

void ExpectMatches(RoomLayers& layers, Model& model) {
    ASSERT_EQ(layers.layers.size(), model.layers.size());
    auto it = layers.layers.begin();
    for (const ModelLayer& m : model.layers) {
        const RoomLayer& l = *it++;
        ASSERT_EQ(l.id, m.id) << "depth order";
        EXPECT_EQ(l.depth, m.depth);
        EXPECT_EQ(Layers_FindById(&layers, m.id), &l);
        std::vector<int32_t> ids;
        for (const LayerElement& e : l.elements) ids.push_back(e.id);
        EXPECT_EQ(ids, m.elements);
        EXPECT_EQ(l.instanceIds, m.instances);
        for (int32_t inst : m.instances) EXPECT_EQ(Layers_LayerIdOfInstance(layers, inst), m.id);
    }
    for (const auto& [id, type] : model.typeOf) {
        const LayerElementRef ref = Layers_FindElement(&layers, id);
        ASSERT_TRUE(ref) << "element " << id;
        EXPECT_EQ(ref.type, type);
        EXPECT_EQ(ref.layer->id, model.Holding(id)->id);
        EXPECT_EQ(layers.cached ? layers.cached->id : -1, id) << "a hit is cached";
    }
    for (int32_t id : model.gone) {
        EXPECT_FALSE(Layers_FindElement(&layers, id)) << "removed element " << id;
        if (layers.cached) {
            EXPECT_NE(layers.cached->id, id);
        }
    }
    EXPECT_EQ(layers.elementById.size(), model.typeOf.size());
}

class RoomLayerLists : public ::testing::Test {
protected:
    void SetUp() override { Layers_ResetIds(); }
    void TearDown() override { Layers_ResetIds(); }
};

// 1,000 seeded operations on a room that is not running (no instances are
// touched): layers made, moved to other depths and removed, a layer of a
// depth looked for (made when none fits), elements added and removed,
// instance ids put on layers and moved, lookups by id; after each, the lists
// and lookups agree with the model.
TEST_F(RoomLayerLists, SeededOperationsKeepTheLookupsTrue) {
    for (uint32_t seed : {1u, 2u, 3u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 random(seed);
        auto pick = [&](int32_t n) { return int32_t(random() % uint32_t(n)); };
        RoomLayers layers;
        Model model;
        for (int step = 0; step < 1000; ++step) {
            SCOPED_TRACE("step " + std::to_string(step));
            const int32_t op = pick(9);
            ModelLayer* some = model.layers.empty() ? nullptr : &model.layers[size_t(pick(int32_t(model.layers.size())))];
            if (op == 0 || !some) {
                const int32_t depth = (pick(7) - 3) * 10;
                const bool managed = pick(3) == 0;
                RoomLayer* made = Layers_Create(&layers, depth, managed ? nullptr : "L", managed);
                auto at = std::find_if(model.layers.begin(), model.layers.end(),
                                       [&](const ModelLayer& l) { return l.depth <= depth; });
                model.layers.insert(at, ModelLayer{made->id, depth, managed, {}, {}});
            } else if (op == 1) {
                const int32_t id = pick(4) == 0 ? 9999 : some->id;
                Layers_RemoveLayer(&layers, id);
                if (id != 9999) model.DropLayer(id);
            } else if (op == 2) {
                LayerElement e;
                e.type = pick(2) ? kLayerElementSprite : kLayerElementBackground;
                const int32_t id = Layers_AddElement(&layers, Layers_FindById(&layers, some->id), e);
                some->elements.insert(some->elements.begin(), id);
                model.typeOf[id] = e.type;
            } else if (op == 3) {
                // A live element, a removed one, or one never given.
                int32_t id = 100000;
                if (!model.typeOf.empty() && pick(3)) id = std::next(model.typeOf.begin(), pick(int32_t(model.typeOf.size())))->first;
                else if (!model.gone.empty() && pick(2)) id = model.gone[size_t(pick(int32_t(model.gone.size())))];
                ModelLayer* holder = model.typeOf.count(id) ? model.Holding(id) : nullptr;
                EXPECT_EQ(Layers_RemoveElement(&layers, id, true, false), holder != nullptr);
                if (holder) {
                    const int32_t layerId = holder->id;
                    auto& list = holder->elements;
                    list.erase(std::remove(list.begin(), list.end(), id), list.end());
                    for (auto m = model.instanceElement.begin(); m != model.instanceElement.end(); ++m) {
                        if (m->second != id) continue;
                        auto& insts = holder->instances;
                        insts.erase(std::remove(insts.begin(), insts.end(), m->first), insts.end());
                        model.instanceElement.erase(m);
                        break;
                    }
                    model.Forget(id);
                    model.DropIfEmptyManaged(layerId);
                }
            } else if (op == 4) {
                // An instance id onto a layer: recorded there, or moved from
                // another layer (which goes when managed and left empty).
                const int32_t inst = 100001 + pick(20);
                const int32_t targetId = some->id;
                const int32_t id = Layers_AddInstanceIdToLayer(&layers, Layers_FindById(&layers, targetId), inst);
                ModelLayer* from = nullptr;
                if (model.instanceElement.count(inst)) from = model.Holding(model.instanceElement[inst]);
                if (from && from->id == targetId) {
                    EXPECT_EQ(id, model.instanceElement[inst]) << "already there: it stays";
                    continue;
                }
                if (from) {
                    const int32_t fromId = from->id;
                    from->instances.erase(std::find(from->instances.begin(), from->instances.end(), inst));
                    model.Forget(model.instanceElement[inst]);
                    model.DropIfEmptyManaged(fromId);
                }
                ModelLayer* target = model.Find(targetId);
                target->instances.insert(target->instances.begin(), inst);
                model.instanceElement[inst] = id;
                model.typeOf[id] = kLayerElementInstance;
            } else if (op == 7) {
                // Deeper: ahead of the layers of the new depth; shallower: after them.
                const int32_t id = some->id, depth = (pick(7) - 3) * 10;
                Layers_SetLayerDepth(&layers, Layers_FindById(&layers, id), depth);
                auto from = std::find_if(model.layers.begin(), model.layers.end(),
                                         [&](const ModelLayer& l) { return l.id == id; });
                ModelLayer moved = *from;
                if (moved.depth == depth) continue;
                const bool deeper = depth > moved.depth;
                moved.depth = depth;
                model.layers.erase(from);
                auto at = std::find_if(model.layers.begin(), model.layers.end(), [&](const ModelLayer& l) {
                    return deeper ? l.depth <= depth : l.depth < depth;
                });
                model.layers.insert(at, moved);
            } else if (op == 8) {
                // The last layer of the depth (a managed one, when asked), else a new managed one.
                const int32_t depth = (pick(7) - 3) * 10;
                const bool managedOnly = pick(2) == 0;
                const RoomLayer* found = Layers_LayerAtDepth(&layers, depth, managedOnly);
                const ModelLayer* expected = nullptr;
                for (const ModelLayer& l : model.layers)
                    if (l.depth == depth && (l.managed || !managedOnly)) expected = &l;
                if (expected) {
                    EXPECT_EQ(found->id, expected->id);
                } else {
                    EXPECT_TRUE(found->managed);
                    auto at = std::find_if(model.layers.begin(), model.layers.end(),
                                           [&](const ModelLayer& l) { return l.depth <= depth; });
                    model.layers.insert(at, ModelLayer{found->id, depth, true, {}, {}});
                }
            } else {
                const int32_t id = pick(300);
                const LayerElementRef ref = Layers_FindElement(&layers, id);
                EXPECT_EQ(bool(ref), model.typeOf.count(id) == 1);
            }
            ExpectMatches(layers, model);
            if (HasFatalFailure() || HasFailure()) return;
        }
    }
}

TEST_F(RoomLayerLists, ACopyHasItsOwnLookupsWithTheSameIds) {
    RoomLayers source;
    RoomLayer* layer = Layers_Create(&source, 10, "A", false);
    LayerElement e;
    e.type = kLayerElementSprite;
    const int32_t sprite = Layers_AddElement(&source, layer, e);
    const int32_t instance = Layers_AddInstanceIdToLayer(&source, layer, 100001);
    ASSERT_TRUE(Layers_FindElement(&source, sprite));
    RoomLayers copy = source;
    const LayerElementRef ref = Layers_FindElement(&copy, sprite);
    ASSERT_TRUE(ref);
    EXPECT_EQ(ref.layer, &copy.layers.front()) << "into the copy, not the source";
    EXPECT_EQ(ref.element, &copy.layers.front().elements.front());
    EXPECT_EQ(Layers_InstanceElementId(copy, 100001), instance);
    // Moved, the lookups follow the nodes; the source is left empty.
    RoomLayers moved = std::move(copy);
    EXPECT_EQ(Layers_FindElement(&moved, sprite).layer, &moved.layers.front());
    EXPECT_TRUE(copy.layers.empty());
    EXPECT_FALSE(Layers_FindElement(&copy, sprite));
}

class RoomLayerInstances : public WorldGameTest {
protected:
    void SetUp() override {
        WorldGameTest::SetUp();
        StartRoomZero(R"(
header rooms=0 last_instance=100100
object obj_a depth=50
room rm
instance rm obj_a 0 0 100001
)");
    }
};

// The instance alone on its managed layer is destroyed: the layer goes at
// the destruction pass, and the next instance of that depth gets a new one.
TEST_F(RoomLayerInstances, AnInstanceDestroyedOffItsManagedLayerRemovesIt) {
    Instance* first = InstanceMap_Find(100001);
    ASSERT_NE(first, nullptr);
    const int32_t layerId = first->m_LayerID;
    ASSERT_TRUE(Layers_FindById(&g_RunRoom->layers, layerId)->managed);
    const int32_t element = Layers_InstanceElementId(g_RunRoom->layers, 100001);
    EXPECT_EQ(Layers_FindElement(&g_RunRoom->layers, element).instanceId, 100001);
    Instance_DestroyOne(first, true, false);
    Room_ProcessDestroyed(g_RunRoom, false);
    EXPECT_EQ(Layers_FindById(&g_RunRoom->layers, layerId), nullptr);
    EXPECT_FALSE(Layers_FindElement(&g_RunRoom->layers, element));
    Instance* next = Instance_Create(0, 50, nullptr, nullptr, 0, 0);
    ASSERT_NE(next, nullptr);
    EXPECT_NE(next->m_LayerID, layerId);
    EXPECT_EQ(Layers_FindById(&g_RunRoom->layers, next->m_LayerID)->depth, 50);
}

// Moving between layers keeps an instance element's id; leaving every
// layer drops it, and a managed layer left behind goes.
TEST_F(RoomLayerInstances, AnInstanceElementKeepsItsIdWhileItMovesBetweenLayers) {
    RoomLayers* layers = &g_RunRoom->layers;
    Instance* inst = InstanceMap_Find(100001);
    const int32_t managed = inst->m_LayerID;
    const int32_t element = Layers_InstanceElementId(*layers, 100001);
    RoomLayer* named = Layers_Create(layers, 5, "Named", false);
    ASSERT_TRUE(Layers_AddInstanceToLayer(layers, named, inst));
    EXPECT_EQ(Layers_InstanceElementId(*layers, 100001), element);
    EXPECT_EQ(Layers_FindElement(layers, element).layer, named);
    EXPECT_EQ(Layers_FindById(layers, managed), nullptr) << "the managed layer it left empty went";
    Layers_RemoveInstance(layers, inst);
    EXPECT_EQ(Layers_InstanceElementId(*layers, 100001), -1);
    EXPECT_NE(Layers_FindById(layers, named->id), nullptr) << "a named layer stays";
    EXPECT_EQ(inst->m_LayerID, -1);
    EXPECT_FALSE(inst->m_Instflags & INSTFLAG_ON_LAYER);
}

// The flush moves instances between the room's lists and their elements
// with them, as if each moved in turn: one deactivated goes last on its
// layer, one activated first; those going the same way in one flush keep
// the room list's order (the activated ones reversed, as each went first).
// On a layer an instance takes its depth.
TEST_F(RoomLayerInstances, ActivationChangesMoveTheElementsAtTheFlush) {
    RoomLayers* layers = &g_RunRoom->layers;
    RoomLayer* named = Layers_Create(layers, 5, "Named", false);
    std::vector<Instance*> made;
    for (int k = 0; k < 4; ++k) made.push_back(Room_CreateInstanceLayer(g_RunRoom, named, 0, 0, 0));
    auto id = [&](int k) { return made[size_t(k)]->m_ID; };
    EXPECT_EQ(named->instanceIds, (std::vector<int32_t>{id(3), id(2), id(1), id(0)})) << "newest first";
    for (Instance* inst : made) EXPECT_EQ(inst->i_depth, 5.0f);
    made[2]->Deactivate();
    made[0]->Deactivate();
    Instance_FlushDeferred();
    EXPECT_EQ(named->instanceIds, (std::vector<int32_t>{id(3), id(1), id(0), id(2)}));
    made[2]->Activate();
    made[0]->Activate();
    made[3]->Deactivate();
    Instance_FlushDeferred();
    EXPECT_EQ(named->instanceIds, (std::vector<int32_t>{id(2), id(0), id(1), id(3)}));
    EXPECT_EQ(Layers_FindElement(layers, Layers_InstanceElementId(*layers, id(3))).layer, named);
}

// Instances of three layers, interleaved in the room's list, changed in
// one flush: each layer ends as if its own instances had moved one at a
// time in the flush's order (those activated, then those deactivated, each
// in room-list order), whatever the other layers' instances did between.
TEST_F(RoomLayerInstances, ActivationChangesOnManyLayersMoveEachLayersElementsAsOneAtATime) {
    RoomLayers* layers = &g_RunRoom->layers;
    RoomLayer* on[3] = {Layers_Create(layers, 1, "A", false), Layers_Create(layers, 2, "B", false),
                        Layers_Create(layers, 3, "C", false)};
    std::vector<Instance*> made;
    for (int k = 0; k < 12; ++k) made.push_back(Room_CreateInstanceLayer(g_RunRoom, on[k % 3], 0, 0, 0));
    const auto flushAndCheck = [&](const std::vector<int>& activate, const std::vector<int>& deactivate) {
        std::vector<int32_t> expected[3];
        for (int l = 0; l < 3; ++l) expected[l] = on[l]->instanceIds;
        const auto moveTo = [&](int k, bool head) {
            std::vector<int32_t>& ids = expected[k % 3];
            std::erase(ids, made[size_t(k)]->m_ID);
            ids.insert(head ? ids.begin() : ids.end(), made[size_t(k)]->m_ID);
        };
        for (int k : activate) made[size_t(k)]->Activate();
        for (int k : deactivate) made[size_t(k)]->Deactivate();
        for (int k : activate) moveTo(k, true);
        for (int k : deactivate) moveTo(k, false);
        Instance_FlushDeferred();
        for (int l = 0; l < 3; ++l) EXPECT_EQ(on[l]->instanceIds, expected[l]) << "layer " << l;
    };
    flushAndCheck({}, {1, 2, 4, 6, 7, 11});
    flushAndCheck({2, 7, 11}, {0, 3, 5, 9});
}

// A lone instance's managed layer moved by a depth change of less than 20
// merges into the first managed layer of the new depth that a walk from it
// towards that depth meets, the list read from the smallest depth (the room
// keeps it greatest first): moved deeper, the oldest layer of that depth;
// moved shallower, the newest. Ordinary layers on the way are passed over.
TEST_F(RoomLayerInstances, ALoneInstancesLayerMergesIntoTheFirstManagedLayerItsWalkMeets) {
    RoomLayers* layers = &g_RunRoom->layers;
    struct Case {
        const char* name;
        std::vector<bool> managed;  // the layers made at depth 15, oldest first
        float from;
    };
    const Case cases[] = {
        {"deeper, two managed", {true, true}, 0},
        {"shallower, two managed", {true, true}, 30},
        {"deeper, an ordinary one first", {false, true, true}, 5},
        {"shallower, an ordinary one between", {true, false, true}, 20},
        {"deeper, three managed", {true, true, true}, -4},
        {"shallower, three managed", {true, true, true}, 34},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Instance* inst = Instance_Create(0, c.from, nullptr, nullptr, 0, 0);
        ASSERT_NE(inst, nullptr);
        const int32_t own = inst->m_LayerID;
        std::vector<int32_t> made;
        for (bool managed : c.managed) {
            RoomLayer* l = Layers_Create(layers, 15, managed ? nullptr : "Ordinary", managed);
            made.push_back(l->id);
            // Each holds an instance, as a managed layer in play does.
            ASSERT_TRUE(Layers_AddInstanceToLayer(layers, l, Instance_Create(0, 15, nullptr, nullptr, 0, 0)));
        }
        // The walk, on the list as it stands.
        std::vector<const RoomLayer*> order;
        for (auto it = layers->layers.rbegin(); it != layers->layers.rend(); ++it) order.push_back(&*it);
        const size_t at = size_t(std::find_if(order.begin(), order.end(), [&](const RoomLayer* l) { return l->id == own; }) -
                                 order.begin());
        ASSERT_LT(at, order.size());
        int32_t expected = -1;
        const auto meets = [&](const RoomLayer* l) {
            if (l->depth == 15 && l->managed && expected == -1) expected = l->id;
        };
        if (c.from < 15) {
            for (size_t k = at + 1; k < order.size() && order[k]->depth <= 15; ++k) meets(order[k]);
        } else {
            for (size_t k = at; k-- > 0 && order[k]->depth >= 15;) meets(order[k]);
        }
        ASSERT_NE(expected, -1);
        inst->i_depth = 15;
        Layers_ApplyInstanceDepthChange(layers, inst);
        EXPECT_EQ(inst->m_LayerID, expected);
        EXPECT_EQ(Layers_FindById(layers, own), nullptr) << "the moved layer went";
        EXPECT_EQ(Layers_FindById(layers, expected)->instanceIds.front(), inst->m_ID) << "first on the layer";
        EXPECT_EQ(Layers_LayerIdOfInstance(*layers, inst->m_ID), expected);
        for (int32_t id : made) Layers_RemoveLayer(layers, id);
        Room_ProcessDestroyed(g_RunRoom, false);
    }
}

}  // namespace
