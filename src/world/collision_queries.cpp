/*
 * Answers what a point, a shape or a moved instance would touch, among instances and tile maps.
 * Shape and place queries ask Collision_PrepareTarget for a route: no candidates, a direct test of
 * each, or a tree search whose visitors filter and test the finds. Point and ellipse queries go
 * straight to the direct walk. Place queries really move self through Placed, so Back has to run
 * before they return. Hits collect as instance pointers or tile-map references, and
 * Collision_FillList hands them to the script's list as references.
 */
#include "world/collision_queries.h"

#include <algorithm>

#include "core/console.h"
#include "data/ds_list.h"
#include "value/arg_readers.h"
#include "value/instance.h"
#include "value/instance_map.h"
#include "value/runtime_error.h"
#include "value/shared_array.h"
#include "world/collision_tests.h"
#include "world/collision_tree.h"
#include "world/instance_iterator.h"
#include "world/object_prepare.h"
#include "world/object_table.h"
#include "world/room.h"

namespace {

// Targets share one number range: -3 matches each instance in play, 0 to 99999 is an object index,
// and 100000 or more is an instance id.
constexpr int32_t kAll = -3;
constexpr int32_t kFirstId = 100000;

Instance* AsInstance(ScriptObject* obj) {
    return obj && obj->m_Kind == OBJKIND_INSTANCE ? static_cast<Instance*>(obj) : nullptr;
}

// An instance self, or the runtime error and null.
Instance* RequireSelf(ScriptObject* self) {
    Instance* inst = AsInstance(self);
    if (!inst) VM_Error("current self is not an instance");
    return inst;
}

bool HasCollisionSprite(const Instance* inst) {
    const InstanceServices& s = Instance_GetServices();
    const int32_t index = inst->i_maskindex >= 0 ? inst->i_maskindex : inst->i_spriteindex;
    SpriteInfo info{};
    return index >= 0 && s.spriteInfo && s.spriteInfo(index, &info);
}

// Query-time entry of an instance that is not in the tree yet.
void EnterForQuery(Instance* inst, bool needSprite) {
    if (inst->m_Instflags & g_CollisionExcludeMask) return;
    if (needSprite && !HasCollisionSprite(inst)) return;
    CollisionTree_Get();
    inst->UpdateBoundingBoxIfDirty(false);
    CollisionTree_EnterNow(inst);
}

// Without a tree the level is 0, so the count test in Collision_PrepareTarget cannot choose the
// direct route on this ground.
int32_t RootLevel() { return g_pCollisionTree ? g_pCollisionTree->Root()->level : 0; }

// Target matching inside the tree visitors.
bool Matches(const Instance* inst, int32_t target, const char* oddTarget) {
    if (target == kAll) return true;
    if (target >= kFirstId) return inst->m_ID == target;
    if (target >= 0) return Instance_IsOf(inst, target);
    // Reached by negative targets other than -3. Collision_PrepareTarget answers
    // COLLISION_QUERY_NONE for those, so tree searches are not started for them.
    g_DebugConsole->Output("%s\n", oddTarget);
    return false;
}

bool Usable(const Instance* inst) { return inst && inst->m_Kind == OBJKIND_INSTANCE && Instance_InPlay(inst); }

// Adds a hit; true when the search should stop (no list).
bool Record(Instance* inst, CollisionResults* list, Instance** first) {
    // Keeps the earliest hit, so a list does not change which instance is returned; with a list
    // the search just runs on to gather the rest.
    if (!*first) *first = inst;
    if (!list) return true;
    list->push_back(RValue_MakePtr(inst));
    return false;
}

// The direct walk of Collision_Point and Collision_Ellipse (and of the
// rectangle and line queries in direct mode).
template <typename Test>
Instance* Walk(ScriptObject* self, int32_t target, bool notme, CollisionResults* list, Test test) {
    // The lambda visit returns true to end the walk. A target that names no candidate, such as an
    // unknown object index or a negative number other than -3, falls through and gives null.
    if (!g_RunRoom) return nullptr;
    Instance* me = notme ? AsInstance(self) : nullptr;
    Instance* first = nullptr;
    auto visit = [&](Instance* inst) {
        if (inst == me || !Instance_InPlay(inst) || !test(inst)) return false;
        return Record(inst, list, &first);
    };
    if (target == kAll) {
        for (Instance* inst = g_RunRoom->active.head; inst;) {
            Instance* next = Room_NextInList(inst);
            if (visit(inst)) break;
            inst = next;
        }
    } else if (target >= kFirstId) {
        if (me && me->m_ID == target) return nullptr;
        if (Instance* inst = InstanceMap_Find(target)) visit(inst);
    } else if (target >= 0) {
        CObject* object = Object_Get(target);
        for (ObjectInstanceNode* node = object ? object->instancesRecursive.first : nullptr; node;) {
            ObjectInstanceNode* next = node->next;
            if (node->instance && visit(node->instance)) break;
            node = next;
        }
    }
    return first;
}

struct ShapeSearch {
    int32_t target;
    Instance* me;
    CollisionResults* list;
    Instance* first;
    bool precise;
    // Kept as the caller gave them, unsorted: the exact test gets the original corners or line
    // ends, and just the tree's search box is put in order.
    float x1, y1, x2, y2;
    bool (*test)(Instance*, bool, float, float, float, float);
};

// True tells the tree to go on, so both a rejected instance and a hit stored in a list continue
// the search. The filters on the instance come before the shape test.
bool ShapeVisitor(Instance* inst, void* context) {
    auto* s = static_cast<ShapeSearch*>(context);
    if (!Usable(inst) || !Matches(inst, s->target, "not sure if this should happen") || inst == s->me) return true;
    if (!s->test(inst, s->precise, s->x1, s->y1, s->x2, s->y2)) return true;
    return !Record(inst, s->list, &s->first);
}

Instance* ShapeQuery(ScriptObject* self, int32_t target, bool precise, bool notme, CollisionResults* list, float x1,
                     float y1, float x2, float y2, bool line,
                     bool (*test)(Instance*, bool, float, float, float, float)) {
    if (!g_RunRoom) return nullptr;
    Instance* me = notme ? AsInstance(self) : nullptr;
    CObject* object = nullptr;
    const int32_t mode = Collision_PrepareTarget(target, &object);
    if (mode == COLLISION_QUERY_NONE) return nullptr;
    if (mode == COLLISION_QUERY_DIRECT)
        return Walk(self, target, notme, list, [&](Instance* inst) { return test(inst, precise, x1, y1, x2, y2); });
    if (me && me->m_ID == target) return nullptr;
    CollisionTree_FlushDirty();
    ShapeSearch search{target, me, list, nullptr, precise, x1, y1, x2, y2, test};
    int32_t count = 0;
    if (line) {
        // The line is handed over from its left end, so the x extent is not negative. From (10, 0)
        // to (4, 6) the search starts at (4, 6) with extents 6 and -6; a vertical line takes the
        // else branch with an x extent of 0.
        if (x1 < x2) CollisionTree_Get()->SearchLine(x1, y1, x2 - x1, y2 - y1, &count, ShapeVisitor, &search);
        else CollisionTree_Get()->SearchLine(x2, y2, x1 - x2, y1 - y2, &count, ShapeVisitor, &search);
    } else {
        const CollisionRect q{std::min(x1, x2), std::min(y1, y2), std::max(x1, x2), std::max(y1, y2)};
        CollisionTree_Get()->Search(q, &count, ShapeVisitor, &search);
    }
    return search.first;
}

// Self moved to a place, and back.
struct Placed {
    Instance* self;
    float x, y;
    float box[4];
    // Saves position and box, then moves self at once. There is no destructor to undo this, so
    // each path out of a caller has to go through Back.
    Placed(Instance* inst, float nx, float ny) : self(inst), x(inst->i_x), y(inst->i_y) {
        std::copy(inst->i_bbox, inst->i_bbox + 4, box);
        inst->SetPosition(nx, ny);
    }
    // Pass true only if the box was refreshed before the Placed was made, as Instance_Place and
    // Tilemap_InstancePlace do; otherwise a stale box would be written over the current one.
    void Back(bool restoreBox) {
        self->SetPosition(x, y);
        if (restoreBox) std::copy(box, box + 4, self->i_bbox);
    }
};

struct PlaceSearch {
    int32_t target;
    Instance* self;
    CollisionResults* list;
    Instance* first;
    bool solidOnly;
};

bool PlaceVisitor(Instance* inst, void* context) {
    auto* s = static_cast<PlaceSearch*>(context);
    if (!Usable(inst) || inst == s->self || !Matches(inst, s->target, "Not sure if this should happen")) return true;
    if (!Instance_CollidesWithInstance(inst, s->self, false)) return true;
    return !Record(inst, s->list, &s->first);
}

bool BlockerVisitor(Instance* inst, void* context) {
    auto* s = static_cast<PlaceSearch*>(context);
    if (!Usable(inst) || inst->m_ID == s->self->m_ID) return true;
    // With solidOnly the target is not looked at: being solid decides alone. Otherwise the solid
    // flag is ignored and the target must match.
    if (s->solidOnly ? !(inst->m_Instflags & INSTFLAG_SOLID)
                     : !Matches(inst, s->target, "Not sure if this should happen"))
        return true;
    if (!Instance_CollidesWithInstance(inst, s->self, false)) return true;
    s->first = inst;
    return false;
}

// The tree search from self's box at (x, y) for place_empty and place_free.
Instance* BlockerAt(Instance* self, int32_t target, bool solidOnly, float x, float y) {
    // Flushed before self moves, so pending tree updates are made with its real position and not
    // with the trial one.
    CollisionTree_FlushDirty();
    Placed placed(self, x, y);
    self->UpdateBoundingBoxIfDirty(true);
    PlaceSearch search{target, self, nullptr, nullptr, solidOnly};
    int32_t count = 0;
    CollisionTree_Get()->Search(CollisionRect_OfInstance(self), &count, BlockerVisitor, &search);
    placed.Back(false);
    return search.first;
}

}  // namespace

// Chooses the route for a target and may enter instances into the tree as a side effect. The
// object is handed out only once it is known to have instances, so out stays null for ids and for
// -3.
int32_t Collision_PrepareTarget(int32_t target, CObject** out) {
    *out = nullptr;
    CObject* object = target >= 0 && target < kFirstId ? Object_Get(target) : nullptr;
    if (g_RollbackRunning && object && (object->flags & OBJECT_MANAGED)) return COLLISION_QUERY_DIRECT;
    if (target >= kFirstId) return COLLISION_QUERY_DIRECT;
    if (target == kAll) {
        if (g_CollisionAllIndexed) return COLLISION_QUERY_TREE;
        // Set before the walk and not cleared here: the first query for -3 enters the instances,
        // and later ones go straight to the tree. Objects that already carry one of the two flags
        // are skipped.
        g_CollisionAllIndexed = true;
        Object_ForEach([](CObject* o) {
            if (o->flags & (OBJECT_COLLISION | OBJECT_TREE_ON_DEMAND)) return;
            o->flags |= OBJECT_TREE_ON_DEMAND;
            for (ObjectInstanceNode* node = o->instances.first; node; node = node->next)
                if (node->instance) EnterForQuery(node->instance, true);
        });
        return COLLISION_QUERY_TREE;
    }
    if (!object || object->instancesRecursive.count == 0) return COLLISION_QUERY_NONE;
    *out = object;
    // With fewer instances than the level of the tree's root, testing each one directly costs
    // little next to a search. At root level 3, an object with 2 instances goes direct and one
    // with 3 does not.
    if (object->instancesRecursive.count < RootLevel()) return COLLISION_QUERY_DIRECT;
    if ((object->flags & (OBJECT_COLLISION | OBJECT_TREE_ON_DEMAND)) || g_CollisionAllIndexed)
        return COLLISION_QUERY_TREE;
    Object_MarkTreeOnDemand(object);
    for (ObjectInstanceNode* node = object->instancesRecursive.first; node; node = node->next)
        if (node->instance) EnterForQuery(node->instance, false);
    return COLLISION_QUERY_TREE;
}

// Takes the direct walk for any target and leaves the tree alone, so the cost grows with the
// number of instances the target covers.
Instance* Collision_Point(ScriptObject* self, int32_t target, bool precise, bool notme, CollisionResults* list,
                          float x, float y) {
    return Walk(self, target, notme, list,
                [&](Instance* inst) { return Instance_CollidesWithPoint(inst, precise, x, y); });
}

Instance* Collision_Ellipse(ScriptObject* self, int32_t target, bool precise, bool notme, CollisionResults* list,
                            float x1, float y1, float x2, float y2) {
    return Walk(self, target, notme, list,
                [&](Instance* inst) { return Instance_CollidesWithEllipse(inst, precise, x1, y1, x2, y2); });
}

Instance* Collision_Rectangle(ScriptObject* self, int32_t target, bool precise, bool notme, CollisionResults* list,
                              float x1, float y1, float x2, float y2) {
    return ShapeQuery(self, target, precise, notme, list, x1, y1, x2, y2, false, Instance_CollidesWithRectangle);
}

Instance* Collision_Line(ScriptObject* self, int32_t target, bool precise, bool notme, CollisionResults* list,
                         float x1, float y1, float x2, float y2) {
    return ShapeQuery(self, target, precise, notme, list, x1, y1, x2, y2, true, Instance_CollidesWithLine);
}

// Self is null and notme false, so the calling instance can itself be the hit; the test is
// precise.
Instance* Instance_AtPosition(int32_t target, CollisionResults* list, float x, float y) {
    return Collision_Point(nullptr, target, true, false, list, x, y);
}

Instance* Instance_Place(ScriptObject* selfObject, int32_t target, CollisionResults* list, float x, float y) {
    Instance* self = RequireSelf(selfObject);
    if (!self || !g_RunRoom) return nullptr;
    CObject* object = nullptr;
    const int32_t mode = Collision_PrepareTarget(target, &object);
    if (mode == COLLISION_QUERY_NONE) return nullptr;
    Instance* first = nullptr;
    if (mode == COLLISION_QUERY_DIRECT) {
        Placed placed(self, x, y);
        auto touches = [&](Instance* inst) {
            return Usable(inst) && inst != self && Instance_CollidesWithInstance(inst, self, true);
        };
        if (target >= kFirstId) {
            Instance* inst = InstanceMap_Find(target);
            if (inst && touches(inst)) Record(inst, list, &first);
        } else if (object) {
            for (ObjectInstanceNode* node = object->instancesRecursive.first; node; node = node->next)
                if (node->instance && touches(node->instance) && Record(node->instance, list, &first)) break;
        }
        placed.Back(false);
        return first;
    }
    CollisionTree_FlushDirty();
    // The box is brought up to date at the old place first, so that Placed saves a valid copy for
    // Back(true). The second refresh gives the box at the trial place, which the search needs.
    self->UpdateBoundingBoxIfDirty(true);
    Placed placed(self, x, y);
    self->UpdateBoundingBoxIfDirty(false);
    PlaceSearch search{target, self, list, nullptr, false};
    int32_t count = 0;
    CollisionTree_Get()->Search(CollisionRect_OfInstance(self), &count, PlaceVisitor, &search);
    placed.Back(true);
    return search.first;
}

bool Instance_PlaceMeeting(ScriptObject* self, int32_t target, float x, float y) {
    return Instance_Place(self, target, nullptr, x, y) != nullptr;
}

bool Instance_PlaceEmpty(ScriptObject* selfObject, int32_t target, float x, float y) {
    if (!g_RunRoom) return true;
    Instance* self = RequireSelf(selfObject);
    if (!self) return true;
    CObject* object = nullptr;
    const int32_t mode = Collision_PrepareTarget(target, &object);
    if (mode == COLLISION_QUERY_TREE) return BlockerAt(self, target, false, x, y) == nullptr;
    // Serves the direct route and the one without candidates. In the latter, object is null and
    // the target is no id, so empty stays true.
    Placed placed(self, x, y);
    bool empty = true;
    if (target >= kFirstId) {
        Instance* inst = InstanceMap_Find(target);
        empty = !inst || !Instance_InPlay(inst) || !Instance_CollidesWithInstance(inst, self, true);
    } else if (object) {
        for (ObjectInstanceNode* node = object->instancesRecursive.first; node && empty; node = node->next)
            if (node->instance && Instance_CollidesWithInstance(node->instance, self, true)) empty = false;
    }
    placed.Back(false);
    return empty;
}

bool Instance_PlaceFree(ScriptObject* selfObject, float x, float y) {
    if (!g_RunRoom) return true;
    // During rollback the active list is walked instead of the tree, and a self that is no
    // instance gives true without the runtime error raised below.
    if (g_RollbackRunning) {
        Instance* self = AsInstance(selfObject);
        if (!self) return true;
        Placed placed(self, x, y);
        bool free = true;
        for (Instance* inst = g_RunRoom->active.head; inst && free; inst = Room_NextInList(inst))
            if ((inst->m_Instflags & INSTFLAG_SOLID) && Instance_CollidesWithInstance(inst, self, true)) free = false;
        placed.Back(false);
        return free;
    }
    Instance* self = RequireSelf(selfObject);
    if (!self) return true;
    // The 0 is a filler: with solidOnly the visitor does not read the target.
    return BlockerAt(self, 0, true, x, y) == nullptr;
}

// ---- targets given as values ----

int32_t Collision_TargetNumber(const RValue* value) {
    // The index is taken whatever the type of the reference, so callers that care about the type
    // have to check it themselves.
    if (RValue_Kind(value) == RVK_REF) return Ref_PayloadIndex(value->i64);
    return Arg_ReadInt32(value, 0);
}

bool Collision_IsTilemapRef(const RValue* value) {
    return RValue_Kind(value) == RVK_REF && Ref_PayloadType(value->i64) == REFID_BACKGROUND;
}

// Answers the payload of the first hit, or -1. An array is tried in order and ends at its first
// hit, so element order decides. A tile-map hit answers the very reference passed in, an instance
// hit a new instance reference.
int64_t Collision_PlaceAny(ScriptObject* self, const RValue* target, float x, float y) {
    auto placeNumber = [&](int32_t number) -> int64_t {
        Instance* hit = Instance_Place(self, number, nullptr, x, y);
        return hit ? Ref_MakePayload(REFID_INSTANCE, hit->m_ID) : -1;
    };
    auto placeTile = [&](const RValue* value) -> int64_t {
        return Tilemap_InstancePlace(AsInstance(self), value->i64, nullptr, true, x, y) ? value->i64 : -1;
    };
    const uint32_t kind = RValue_Kind(target);
    if (kind == RVK_ARRAY) {
        const SharedArray* array = target->array;
        for (int32_t i = 0; array && i < array->length; ++i) {
            const RValue* element = &array->elements[i];
            const int64_t hit =
                Collision_IsTilemapRef(element) ? placeTile(element) : placeNumber(Collision_TargetNumber(element));
            if (hit != -1) return hit;
        }
        return -1;
    }
    if (kind == RVK_REF) {
        const uint32_t type = Ref_PayloadType(target->i64);
        if (type == REFID_BACKGROUND) return placeTile(target);
        if (type != REFID_OBJECT && type != REFID_INSTANCE)
            VM_Error("Collision test being called with handle that isn't a tilemap, instance or object %d\n",
                     static_cast<int>(type));
    }
    return placeNumber(Collision_TargetNumber(target));
}

namespace {
// Zeroed until Collision_SetTilemapServices fills it. The functions are checked before each call,
// so a missing one means no hit, or a key of 0 when sorting.
TilemapCollisionServices s_tilemaps{};
}  // namespace

void Collision_FillList(const CollisionResults& results, CDS_List* list, bool ordered, float x, float y) {
    if (results.empty() || !list) return;
    auto asRef = [](const RValue& v) {
        if (RValue_Kind(&v) != RVK_PTR) return v;
        const auto* inst = static_cast<const Instance*>(v.ptr);
        return RValue_MakeRef(REFID_INSTANCE, inst ? inst->m_ID : -1);
    };
    if (!ordered) {
        for (const RValue& v : results) {
            RValue ref = asRef(v);
            list->Add(&ref);
        }
        return;
    }
    std::vector<std::pair<float, RValue>> keyed;
    keyed.reserve(results.size());
    for (const RValue& v : results) {
        float key = 0;  // a tile map that is gone keys 0
        float px = 0, py = 0;
        bool placed = false;
        if (RValue_Kind(&v) == RVK_PTR && v.ptr) {
            const auto* inst = static_cast<const Instance*>(v.ptr);
            px = inst->i_x;
            py = inst->i_y;
            placed = true;
        } else if (RValue_Kind(&v) == RVK_REF && s_tilemaps.position) {
            placed = s_tilemaps.position(Ref_PayloadIndex(v.i64), &px, &py);
        }
        // Squared distance sorts the same as the distance, without a root. For a query at (10, 10)
        // and an instance at (13, 14) the key is 9 + 16 = 25.
        if (placed) key = (px - x) * (px - x) + (py - y) * (py - y);
        keyed.emplace_back(key, asRef(v));
    }
    // std::sort is not stable, so hits at equal distance come in no fixed order.
    std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& [key, value] : keyed) list->Add(&value);
}

namespace {

// Passes hit through, so callers can return the result directly. The list gets a fresh background
// reference made from the index alone.
bool TileHit(int64_t reference, CollisionResults* list, bool hit) {
    if (hit && list) list->push_back(RValue_MakeRef(REFID_BACKGROUND, Ref_PayloadIndex(reference)));
    return hit;
}

// Common path of the rectangle, ellipse and line forms; the shape value tells the service how to
// read the four coordinates.
bool TileShape(int64_t reference, CollisionResults* list, TilemapShape shape, bool precise, float x1, float y1,
               float x2, float y2) {
    return TileHit(reference, list,
                   s_tilemaps.shape && s_tilemaps.shape(Ref_PayloadIndex(reference), shape, precise, x1, y1, x2, y2));
}

}  // namespace

void Collision_SetTilemapServices(const TilemapCollisionServices& services) { s_tilemaps = services; }

bool Tilemap_PointPlace(int64_t reference, CollisionResults* list, float x, float y) {
    return TileHit(reference, list, s_tilemaps.point && s_tilemaps.point(Ref_PayloadIndex(reference), x, y));
}

bool Tilemap_InstancePlace(Instance* inst, int64_t reference, CollisionResults* list, bool precise, float x, float y) {
    // The service is given the instance and no coordinates, so inst is really moved for the test
    // and put back before the hit is recorded. Without an instance or a service nothing is moved
    // and the answer is false.
    if (!inst || !s_tilemaps.instance) return false;
    inst->UpdateBoundingBoxIfDirty(true);
    Placed placed(inst, x, y);
    inst->UpdateBoundingBoxIfDirty(false);
    const bool hit = s_tilemaps.instance(inst, Ref_PayloadIndex(reference), precise);
    placed.Back(true);
    return TileHit(reference, list, hit);
}

bool Tilemap_CollisionRect(int64_t reference, CollisionResults* list, bool precise, float x1, float y1, float x2,
                           float y2) {
    return TileShape(reference, list, TILEMAP_SHAPE_RECT, precise, x1, y1, x2, y2);
}
bool Tilemap_CollisionEllipse(int64_t reference, CollisionResults* list, bool precise, float x1, float y1, float x2,
                              float y2) {
    return TileShape(reference, list, TILEMAP_SHAPE_ELLIPSE, precise, x1, y1, x2, y2);
}
bool Tilemap_CollisionLine(int64_t reference, CollisionResults* list, bool precise, float x1, float y1, float x2,
                           float y2) {
    return TileShape(reference, list, TILEMAP_SHAPE_LINE, precise, x1, y1, x2, y2);
}
