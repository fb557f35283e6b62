/*
 * Answers the script's collision, place and position queries, and destroys or changes the
 * instances at a point. Most queries read their coordinates, then let VisitTarget split the target
 * argument between a tile-map test and an instance test, each given as a lambda. A lambda that
 * returns true ends the visit, which is how the single forms stop at their first hit; the list
 * forms return false throughout, gather hits in a CollisionResults and pass it to FinishList.
 * position_destroy and position_change take no target and walk the room's active list through
 * ForEachAtPoint.
 */
#include "world/collision_builtins.h"

#include <iterator>

#include "data/builtin_support.h"
#include "data/ds_tables.h"
#include "value/arg_readers.h"
#include "value/instance.h"
#include "value/runtime_error.h"
#include "value/shared_array.h"
#include "vm/variable_access.h"
#include "world/collision_queries.h"
#include "world/collision_tests.h"
#include "world/instance_lifecycle.h"
#include "world/object_table.h"
#include "world/room.h"

namespace {

// What the single forms return, as a plain real, when nothing is hit.
constexpr int32_t kNoone = -4;

enum class Shape { Point, Rectangle, Circle, Ellipse, Line };

// Null for a null object and for one that is not an instance, such as a struct that calls a
// built-in.
Instance* AsInstance(ScriptObject* obj) {
    return obj && obj->m_Kind == OBJKIND_INSTANCE ? static_cast<Instance*>(obj) : nullptr;
}

// Visits a target argument: tile-map references through tile(value), the rest
// through core(number), element by element for an array, until one answers
// true. A reference of another type raises the built-in's error first.
template <typename Tile, typename Core>
bool VisitTarget(const RValue* arg, const char* errorName, Tile tile, Core core) {
    const uint32_t kind = RValue_Kind(arg);
    if (kind == RVK_ARRAY) {
        // A null or empty array answers false. The visit ends at the first element that answers
        // true, so in the single forms the order of the array decides which hit is returned.
        const SharedArray* array = arg->array;
        for (int32_t i = 0; array && i < array->length; ++i) {
            const RValue* element = &array->elements[i];
            if (Collision_IsTilemapRef(element) ? tile(element) : core(Collision_TargetNumber(element))) return true;
        }
        return false;
    }
    // A tile-map reference goes to the tile test here; object and instance references fall through
    // to the number test below, like plain numbers.
    if (kind == RVK_REF) {
        const uint32_t type = Ref_PayloadType(arg->i64);
        if (type == REFID_BACKGROUND) return tile(arg);
        if (type != REFID_OBJECT && type != REFID_INSTANCE)
            VM_Error("%s being called with handle that isn't a tilemap, instance or object %d\n", errorName,
                     static_cast<int>(type));
    }
    return core(Collision_TargetNumber(arg));
}

// The coordinates common to all shapes: opposite corners of the box, or the two ends of a line.
// objArg is the index of the target argument, and the later arguments are found from it: precise
// at +1, notme at +2, and for the list forms the list at +3 and ordered at +4. A rectangle has
// objArg 4, so its list form reads up to args[8], the ninth argument.
struct ShapeCall {
    Shape shape;
    float x1, y1, x2, y2;
    int32_t objArg;
};

// The shape's arguments, and where the object argument lies.
ShapeCall ReadShape(Shape shape, RValue* args) {
    ShapeCall c{shape, Arg_ReadFloat(args, 0), Arg_ReadFloat(args, 1), 0, 0, 0};
    switch (shape) {
        // A point is a box whose corners coincide, so its target follows directly after x and y.
        case Shape::Point:
            c.x2 = c.x1;
            c.y2 = c.y1;
            c.objArg = 2;
            break;
        // Turned into the box around the circle, which the ellipse tests then take: centre (100,
        // 50) with radius 10 gives (90, 40) to (110, 60).
        case Shape::Circle: {
            const float r = Arg_ReadFloat(args, 2);
            const float x = c.x1, y = c.y1;
            c = {shape, x - r, y - r, x + r, y + r, 3};
            break;
        }
        // Rectangle, ellipse and line all give four coordinates before the target.
        default:
            c.x2 = Arg_ReadFloat(args, 2);
            c.y2 = Arg_ReadFloat(args, 3);
            c.objArg = 4;
    }
    return c;
}

// Runs the instance test of the shape. The single forms pass no list and use the returned
// instance; the list forms pass their hits and ignore the return value.
Instance* Core(const ShapeCall& c, ScriptObject* self, int32_t target, bool precise, bool notme,
               CollisionResults* list) {
    switch (c.shape) {
        case Shape::Point: return Collision_Point(self, target, precise, notme, list, c.x1, c.y1);
        case Shape::Rectangle: return Collision_Rectangle(self, target, precise, notme, list, c.x1, c.y1, c.x2, c.y2);
        case Shape::Line: return Collision_Line(self, target, precise, notme, list, c.x1, c.y1, c.x2, c.y2);
        // Circle and ellipse both come here, as ReadShape has already made the circle a box.
        default: return Collision_Ellipse(self, target, precise, notme, list, c.x1, c.y1, c.x2, c.y2);
    }
}

// The tile-map counterpart of Core. Its callers pass a null list and record the map's reference
// themselves, and a point test takes no precise flag.
bool TileTest(const ShapeCall& c, const RValue* ref, CollisionResults* list, bool precise) {
    switch (c.shape) {
    case Shape::Point:
        return Tilemap_PointPlace(ref->i64, list, c.x1, c.y1);
    case Shape::Circle:
    case Shape::Ellipse:
        return Tilemap_CollisionEllipse(ref->i64, list, precise, c.x1, c.y1, c.x2, c.y2);
    case Shape::Line:
        return Tilemap_CollisionLine(ref->i64, list, precise, c.x1, c.y1, c.x2, c.y2);
    default:
        return Tilemap_CollisionRect(ref->i64, list, precise, c.x1, c.y1, c.x2, c.y2);
    }
}

// The list form's reference point.
void ReferencePoint(const ShapeCall& c, RValue* args, float* x, float* y) {
    // Read from the arguments again, because for a circle they hold the centre while c.x1 and c.y1
    // are a corner of its box. A line is measured from its first end, so (0, 0) to (40, 20) gives
    // (0, 0), where a rectangle with the same numbers gives its middle, (20, 10).
    if (c.shape == Shape::Point || c.shape == Shape::Circle || c.shape == Shape::Line) {
        *x = Arg_ReadFloat(args, 0);
        *y = Arg_ReadFloat(args, 1);
    } else {
        *x = (c.x1 + c.x2) / 2;
        *y = (c.y1 + c.y2) / 2;
    }
}

void SingleForm(RValue* result, ScriptObject* self, RValue* args, Shape shape, const char* errorName) {
    const ShapeCall c = ReadShape(shape, args);
    const bool precise = Arg_ReadBool(args, c.objArg + 1);
    const bool notme = Arg_ReadBool(args, c.objArg + 2);
    // Set before the search, so that a miss needs no further step; a hit overwrites it.
    Result_SetReal(result, kNoone);
    Instance* found = nullptr;
    // The return value is not needed: a tile-map hit has written the result already, and an
    // instance hit is left in found for the line after the visit.
    VisitTarget(
        &args[c.objArg], errorName,
        [&](const RValue* ref) {
            if (!TileTest(c, ref, nullptr, precise)) return false;
            *result = *ref;
            return true;
        },
        [&](int32_t target) { return (found = Core(c, self, target, precise, notme, nullptr)) != nullptr; });
    if (found) *result = RValue_MakeRef(REFID_INSTANCE, found->m_ID);
}

// Hands the collected hits to the ds_list argument; the result is their number.
void FinishList(RValue* result, CDS_List* list, const CollisionResults& hits, bool ordered, float x, float y) {
    // The number counts this call's hits only, whatever the ds_list held before.
    Result_SetReal(result, static_cast<double>(hits.size()));
    Collision_FillList(hits, list, ordered, x, y);
}

// The same arguments as the single form plus the list and its ordering, but each target is visited
// and the hits are kept until the end.
void ListForm(RValue* result, ScriptObject* self, RValue* args, Shape shape, const char* errorName) {
    const ShapeCall c = ReadShape(shape, args);
    const bool precise = Arg_ReadBool(args, c.objArg + 1);
    const bool notme = Arg_ReadBool(args, c.objArg + 2);
    CDS_List* list = DsList_Get(Arg_ReadInt32(args, c.objArg + 3));
    // Without a list no test is run and the result is left as the caller set it.
    if (!list) return;
    const bool ordered = Arg_ReadBool(args, c.objArg + 4);
    CollisionResults hits;
    VisitTarget(
        &args[c.objArg], errorName,
        [&](const RValue* ref) {
            // The reference is added once for a tile map that is hit, however many of its tiles
            // the shape touches.
            if (TileTest(c, ref, nullptr, precise)) hits.push_back(*ref);
            return false;
        },
        [&](int32_t target) {
            // Appends to hits itself, so one array argument can mix tile maps, objects and
            // instances in a single list.
            Core(c, self, target, precise, notme, &hits);
            return false;
        });
    // The point the hits are ordered by when the script asks for ordering.
    float x = 0, y = 0;
    ReferencePoint(c, args, &x, &y);
    FinishList(result, list, hits, ordered, x, y);
}

// Defines the single and the list built-in of one shape, F_Name and F_NameList, which the table
// below refers to. The two strings are the names that VisitTarget puts in its error message.
#define COLLISION_FORMS(Name, shape, single, list)                                                        \
    void F_##Name(RValue* r, ScriptObject* self, ScriptObject*, int32_t, RValue* a) {                     \
        SingleForm(r, self, a, shape, single);                                                            \
    }                                                                                                     \
    void F_##Name##List(RValue* r, ScriptObject* self, ScriptObject*, int32_t, RValue* a) {               \
        ListForm(r, self, a, shape, list);                                                                \
    }

COLLISION_FORMS(CollisionPoint, Shape::Point, "collision_point", "collision_point_list")
COLLISION_FORMS(CollisionRectangle, Shape::Rectangle, "collision_rectangle", "collision_rectangle_list")
COLLISION_FORMS(CollisionCircle, Shape::Circle, "Collision test", "Collision test")
COLLISION_FORMS(CollisionEllipse, Shape::Ellipse, "Collision test", "Collision test")
COLLISION_FORMS(CollisionLine, Shape::Line, "collision_line", "collision_line_list")
#undef COLLISION_FORMS

// ---- place ----

// -1 and -2 given as plain numbers become self's and other's ids.
void ResolveSelfOther(RValue* arg, ScriptObject* self, ScriptObject* other) {
    // Rewrites the argument in place, so that the query after it sees a real instance id: with
    // self's id 100001, a target of -1 becomes 100001. Arrays, references, strings and undefined
    // stay as they are, and so does -1 or -2 when self or other is not an instance.
    const uint32_t kind = RValue_Kind(arg);
    if (kind == RVK_ARRAY || kind == RVK_REF || kind == RVK_STRING || kind == RVK_UNDEFINED) return;
    const int32_t n = Arg_ReadInt32(arg, 0);
    const Instance* who = n == VM_INSTANCE_SELF ? AsInstance(self) : n == VM_INSTANCE_OTHER ? AsInstance(other) : nullptr;
    if (who) *arg = RValue_MakeReal(who->m_ID);
}

// Collision_PlaceAny gives -1 for no hit, so the answer is simply whether it gave something else.
// The target is resolved first because the query is handed self but not other.
void F_PlaceMeeting(RValue* result, ScriptObject* self, ScriptObject* other, int32_t, RValue* args) {
    const float x = Arg_ReadFloat(args, 0), y = Arg_ReadFloat(args, 1);
    ResolveSelfOther(&args[2], self, other);
    Result_SetReal(result, Collision_PlaceAny(self, &args[2], x, y) != -1 ? 1 : 0);
}

void F_PlaceEmpty(RValue* result, ScriptObject* self, ScriptObject*, int32_t argc, RValue* args) {
    const float x = Arg_ReadFloat(args, 0), y = Arg_ReadFloat(args, 1);
    // The target may be left out: argc then is below 3, args[2] is not read, and the test runs
    // against all instances (-3).
    const bool empty = argc >= 3 ? Collision_PlaceAny(self, &args[2], x, y) == -1 : Instance_PlaceEmpty(self, -3, x, y);
    Result_SetReal(result, empty ? 1 : 0);
}

void F_PlaceFree(RValue* result, ScriptObject* self, ScriptObject*, int32_t, RValue* args) {
    const float x = Arg_ReadFloat(args, 0), y = Arg_ReadFloat(args, 1);
    Result_SetReal(result, Instance_PlaceFree(self, x, y) ? 1 : 0);
}

// ---- position and place queries ----

void F_InstancePosition(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    const float x = Arg_ReadFloat(args, 0), y = Arg_ReadFloat(args, 1);
    Result_SetReal(result, kNoone);
    Instance* found = nullptr;
    // Does the work of SingleForm for a bare point. There are no precise and notme arguments, and
    // self is not passed to the query.
    VisitTarget(
        &args[2], "instance_position",
        [&](const RValue* ref) {
            if (!Tilemap_PointPlace(ref->i64, nullptr, x, y)) return false;
            *result = *ref;
            return true;
        },
        [&](int32_t target) { return (found = Instance_AtPosition(target, nullptr, x, y)) != nullptr; });
    if (found) *result = RValue_MakeRef(REFID_INSTANCE, found->m_ID);
}

void F_InstancePositionList(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    const float x = Arg_ReadFloat(args, 0), y = Arg_ReadFloat(args, 1);
    // The list comes straight after the target and ordered after that, since this form has no
    // flags between them.
    CDS_List* list = DsList_Get(Arg_ReadInt32(args, 3));
    if (!list) return;
    CollisionResults hits;
    VisitTarget(
        &args[2], "instance_position_list",
        [&](const RValue* ref) {
            // False keeps the visit going, so later elements of an array are tested too.
            if (Tilemap_PointPlace(ref->i64, nullptr, x, y)) hits.push_back(*ref);
            return false;
        },
        [&](int32_t target) {
            Instance_AtPosition(target, &hits, x, y);
            return false;
        });
    FinishList(result, list, hits, Arg_ReadBool(args, 4), x, y);
}

void F_InstancePlace(RValue* result, ScriptObject* self, ScriptObject*, int32_t, RValue* args) {
    const float x = Arg_ReadFloat(args, 0), y = Arg_ReadFloat(args, 1);
    const int64_t hit = Collision_PlaceAny(self, &args[2], x, y);
    // The hit is compared before it is used, as -1 stands for no hit and is not a reference.
    if (hit == -1) return Result_SetReal(result, kNoone);
    // The hit is a complete reference payload, type and id together, so it is stored as it is and
    // the same path serves tile maps and instances.
    result->i64 = hit;
    result->flags = 0;
    result->kind = RVK_REF;
}

void F_InstancePlaceList(RValue* result, ScriptObject* self, ScriptObject*, int32_t, RValue* args) {
    const float x = Arg_ReadFloat(args, 0), y = Arg_ReadFloat(args, 1);
    CDS_List* list = DsList_Get(Arg_ReadInt32(args, 3));
    if (!list) return;
    CollisionResults hits;
    VisitTarget(
        &args[2], "instance_place_list",
        [&](const RValue* ref) {
            // Takes an Instance where Instance_Place below takes self as it came, so a caller that
            // is not an instance is passed on as null here.
            if (Tilemap_InstancePlace(AsInstance(self), ref->i64, nullptr, true, x, y)) hits.push_back(*ref);
            return false;
        },
        [&](int32_t target) {
            Instance_Place(self, target, &hits, x, y);
            return false;
        });
    FinishList(result, list, hits, Arg_ReadBool(args, 4), x, y);
}

void F_PositionEmpty(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    const float x = Arg_ReadFloat(args, 0), y = Arg_ReadFloat(args, 1);
    // The answer is inverted: an instance found at the point gives 0, none gives 1. Tile maps are
    // not asked.
    Result_SetReal(result, Instance_AtPosition(-3, nullptr, x, y) ? 0 : 1);
}

void F_PositionMeeting(RValue* result, ScriptObject* self, ScriptObject* other, int32_t, RValue* args) {
    const float x = Arg_ReadFloat(args, 0), y = Arg_ReadFloat(args, 1);
    ResolveSelfOther(&args[2], self, other);
    // Uses the visit's own answer, as a yes or no does not need to know what was hit. The point
    // test is precise, and notme is false, so the calling instance may count as a hit.
    const bool hit = VisitTarget(
        &args[2], "position_meeting", [&](const RValue* ref) { return Tilemap_PointPlace(ref->i64, nullptr, x, y); },
        [&](int32_t target) { return Collision_Point(self, target, true, false, nullptr, x, y) != nullptr; });
    Result_SetReal(result, hit ? 1 : 0);
}

// Calls fn for every instance of the room's active list at the point (precise).
template <typename Fn>
void ForEachAtPoint(float x, float y, Fn fn) {
    // Outside a running room there is nothing to visit.
    if (!g_RunRoom) return;
    for (Instance* inst = g_RunRoom->active.head; inst;) {
        // Taken before fn runs, because fn may destroy or change inst and so take it out of this
        // list.
        Instance* next = Room_NextInList(inst);
        if (Instance_CollidesWithPoint(inst, true, x, y)) fn(inst);
        inst = next;
    }
}

void F_PositionDestroy(RValue*, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    const float x = Arg_ReadFloat(args, 0), y = Arg_ReadFloat(args, 1);
    ForEachAtPoint(x, y, [](Instance* inst) {
        // An instance whose destruction has begun is passed over, so a destroy event that calls
        // position_destroy at its own place does not start it a second time.
        if (!(inst->m_Instflags & INSTFLAG_DESTROY_STARTED)) Instance_DestroyOne(inst, true, false);
    });
}

void F_PositionChange(RValue*, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    const float x = Arg_ReadFloat(args, 0), y = Arg_ReadFloat(args, 1);
    const int32_t object = Arg_ReadInt32(args, 2);
    const bool events = Arg_ReadBool(args, 3);
    // Checked once before the walk, so an unknown object changes no instance at all.
    if (!Object_Exists(object)) return VM_Error("Asking to change into non-existing object: %d", object);
    ForEachAtPoint(x, y, [&](Instance* inst) { Instance_Change(inst, object, events); });
}

// The number is the count of arguments, which has to agree with the indexes read above. For a
// shape it is objArg + 3 in the single form and objArg + 5 in the list form: a circle with objArg
// 3 has 6 and 8.
const BuiltinFunction kCollisionBuiltins[] = {
    {"collision_circle", F_CollisionCircle, 6},
    {"collision_circle_list", F_CollisionCircleList, 8},
    {"collision_ellipse", F_CollisionEllipse, 7},
    {"collision_ellipse_list", F_CollisionEllipseList, 9},
    {"collision_line", F_CollisionLine, 7},
    {"collision_line_list", F_CollisionLineList, 9},
    {"collision_point", F_CollisionPoint, 5},
    {"collision_point_list", F_CollisionPointList, 7},
    {"collision_rectangle", F_CollisionRectangle, 7},
    {"collision_rectangle_list", F_CollisionRectangleList, 9},
    {"instance_place", F_InstancePlace, 3},
    {"instance_place_list", F_InstancePlaceList, 5},
    {"instance_position", F_InstancePosition, 3},
    {"instance_position_list", F_InstancePositionList, 5},
    {"place_empty", F_PlaceEmpty, 3},
    {"place_free", F_PlaceFree, 2},
    {"place_meeting", F_PlaceMeeting, 3},
    {"position_change", F_PositionChange, 4},
    {"position_destroy", F_PositionDestroy, 2},
    {"position_empty", F_PositionEmpty, 2},
    {"position_meeting", F_PositionMeeting, 3},
};

}  // namespace

// The table is static, so the caller may keep the pointer and must not free it.
const BuiltinFunction* CollisionBuiltins_Table(int32_t* count) {
    *count = static_cast<int32_t>(std::size(kCollisionBuiltins));
    return kCollisionBuiltins;
}
