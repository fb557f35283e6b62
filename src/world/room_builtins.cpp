/*
 * Implements the script functions that query, change and make rooms of the room table, and lists
 * them by script name. Most functions turn their first argument into a table index and fetch the
 * room with Room_Get; a null room makes a setter do nothing and a getter give its fallback.
 * Setters read their arguments before they test the room. The struct of room_get_info is built
 * from the outside in by the Add helpers, which attach an empty container to its parent and then
 * fill it through the returned pointer.
 */
#include "world/room_builtins.h"

#include <iterator>

#include "data/builtin_support.h"
#include "value/arg_readers.h"
#include "value/array_values.h"
#include "value/code_table.h"
#include "value/runtime_error.h"
#include "value/script_object.h"
#include "value/shared_array.h"
#include "value/value_semantics.h"
#include "value/variable_slots.h"
#include "vm/type_builtins.h"
#include "world/object_table.h"
#include "world/room.h"
#include "world/room_table.h"

namespace {

// Passed by QuietRoomArg to the reference reader; it is the one difference between the two room
// argument readers.
constexpr uint32_t kQuiet = 1;
// Added to a code entry's codeIndex to give the number scripts see: codeIndex 12 is reported as
// 100012.
constexpr int32_t kFirstScriptId = 100000;

// Reads an argument as a room reference. The bound is asked anew on each call because room_add and
// room_duplicate can make rooms while the game runs.
int32_t RoomArg(RValue* args, int32_t position) {
    return Arg_ReadRefBounded(args, position, REFID_ROOM, Room_Count(), nullptr, 0, 0);
}
// The reader for the queries, which have an answer of their own for an index that names no room:
// room_exists gives 0, room_previous and room_next give -1.
int32_t QuietRoomArg(RValue* args, int32_t position) {
    return Arg_ReadRefBounded(args, position, REFID_ROOM, Room_Count(), nullptr, kQuiet, 0);
}

// The unsigned cast does both bound tests at once: -1 becomes 4294967295 and fails like any index
// that is too large. The functions that take a view number from a script must pass it through here
// before they index the views array.
bool ViewInRange(int32_t view) { return static_cast<uint32_t>(view) < static_cast<uint32_t>(kRoomSlotCount); }

// The script id of the code at a code-table position; -1 for none.
int32_t CodeId(const CodeEntry* entry) { return entry ? kFirstScriptId + entry->codeIndex : -1; }

// ---- queries ----

void F_RoomExists(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    Result_SetReal(result, Room_Exists(QuietRoomArg(args, 0)) ? 1 : 0);
}

void F_RoomGetName(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    Result_SetText(result, Room_GetName(QuietRoomArg(args, 0)));
}

void F_RoomPrevious(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    const int32_t room = QuietRoomArg(args, 0);
    // Existence is tested first, so Room_Previous is asked only about a room that exists and has
    // one before it. An unknown room and the first room both give -1.
    Result_SetReal(result, Room_Exists(room) && room != Room_First() ? Room_Previous(room) : -1);
}

void F_RoomNext(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    const int32_t room = QuietRoomArg(args, 0);
    // Mirrors room_previous at the other end of the order: the last room and an unknown one both
    // give -1.
    Result_SetReal(result, Room_Exists(room) && room != Room_Last() ? Room_Next(room) : -1);
}

// ---- room_get_info ----

// Appends a new plain struct to an array and gives it.
ScriptObject* PushStruct(SharedArray* array) {
    // The holder owns the new struct while it is set up and lets go of it on return. From then on
    // the array keeps the struct alive, so the returned pointer is borrowed and must not outlive
    // the array.
    HeldValues<1> held;
    ScriptObject* obj = RValue_NewStruct(&held[0]);
    ObjectModel_InitPlainStruct(obj);
    // Pushed while still empty: the caller adds the members afterwards through the pointer, which
    // names the same object the array now holds.
    Array_Push(array, &held[0]);
    return obj;
}

// Adds a member holding a new array and gives the array.
SharedArray* AddArrayMember(ScriptObject* obj, const char* name) {
    HeldValues<1> held;
    // As in PushStruct, the new array belongs to the holder only until the member is added; the
    // caller then appends through a pointer that the owning struct keeps valid.
    SharedArray* array = Result_SetNewArray(&held[0]);
    ScriptObject_AddMemberValue(obj, name, &held[0], RVF_MEMBER_DEFAULT);
    return array;
}

void AddViews(ScriptObject* info, const CRoom& room) {
    SharedArray* views = AddArrayMember(info, "views");
    // Invisible views are listed too, so a position in the script array is the view number that
    // room_set_viewport and room_get_camera take.
    for (const RoomViewSlot& v : room.fields.views) {
        ScriptObject* s = PushStruct(views);
        ScriptObject_AddMemberBool(s, "visible", v.visible != 0, RVF_MEMBER_DEFAULT);
        ScriptObject_AddMemberReal(s, "xview", v.xview, RVF_MEMBER_DEFAULT);
        ScriptObject_AddMemberReal(s, "yview", v.yview, RVF_MEMBER_DEFAULT);
        ScriptObject_AddMemberReal(s, "wview", v.wview, RVF_MEMBER_DEFAULT);
        ScriptObject_AddMemberReal(s, "hview", v.hview, RVF_MEMBER_DEFAULT);
        // Pairs each integer field with its script name so that one loop can add them. A new
        // integer field needs only a row here.
        const std::pair<const char*, int32_t> ints[] = {
            {"xport", v.xport},     {"yport", v.yport},     {"wport", v.wport},   {"hport", v.hport},
            {"hborder", v.hborder}, {"vborder", v.vborder}, {"hspeed", v.hspeed}, {"vspeed", v.vspeed},
            {"object", v.object},   {"cameraID", v.cameraId},
        };
        for (const auto& [name, value] : ints) ScriptObject_AddMemberInt(s, name, value, RVF_MEMBER_DEFAULT);
    }
}

// Reports the room's creation records, not live instances, so an entry appended by
// room_instance_add shows up here before any instance has been made from it.
void AddInstances(ScriptObject* info, const CRoom& room) {
    SharedArray* instances = AddArrayMember(info, "instances");
    for (const RoomInstanceEntry& e : room.creationList) {
        ScriptObject* s = PushStruct(instances);
        ScriptObject_AddMemberInt(s, "x", e.x, RVF_MEMBER_DEFAULT);
        ScriptObject_AddMemberInt(s, "y", e.y, RVF_MEMBER_DEFAULT);
        // Despite its name this member holds the object's name as text. A record whose object does
        // not exist stays in the list with the placeholder name, so the array has one entry for
        // each creation record.
        ScriptObject_AddMemberString(s, "object_index",
                                     Object_Exists(e.objectIndex) ? Object_GetName(e.objectIndex) : kRoomUndefinedName,
                                     RVF_MEMBER_DEFAULT);
        ScriptObject_AddMemberInt(s, "id", e.id, RVF_MEMBER_DEFAULT);
        // The record stores a code-table position, not a script id, so it goes through the table
        // first: position to entry, then entry to 100000 plus its codeIndex. A null entry comes
        // out as -1.
        ScriptObject_AddMemberInt(s, "creation_code", CodeId(CodeTable_Get(e.creationCode)), RVF_MEMBER_DEFAULT);
        ScriptObject_AddMemberInt(s, "pre_creation_code", CodeId(CodeTable_Get(e.preCreateCode)), RVF_MEMBER_DEFAULT);
        ScriptObject_AddMemberReal(s, "xscale", e.xscale, RVF_MEMBER_DEFAULT);
        ScriptObject_AddMemberReal(s, "yscale", e.yscale, RVF_MEMBER_DEFAULT);
        ScriptObject_AddMemberReal(s, "image_speed", e.imageSpeed, RVF_MEMBER_DEFAULT);
        ScriptObject_AddMemberInt(s, "image_index", e.imageIndex, RVF_MEMBER_DEFAULT);
        // The cast keeps the bits, with alpha in the top byte, so a record with alpha 0x80 or more
        // reads as a negative number: 0xFFFFFFFF is reported as -1.
        ScriptObject_AddMemberInt(s, "colour", static_cast<int32_t>(e.colour), RVF_MEMBER_DEFAULT);
        ScriptObject_AddMemberReal(s, "angle", e.angle, RVF_MEMBER_DEFAULT);
    }
}

void AddRealArray(ScriptObject* obj, const char* name, const std::vector<float>& values) {
    SharedArray* array = AddArrayMember(obj, name);
    for (float v : values) {
        // A real owns no memory, so a plain local is enough here; the text values in AddEffectInfo
        // need a holder that releases them.
        const RValue value = RValue_MakeReal(v);
        Array_Push(array, &value);
    }
}

// Unlike the arrays, this struct is filled first and attached to the layer's struct as the last
// step; until then the local holder is what keeps it alive.
void AddEffectInfo(ScriptObject* s, const LayerEffectInfo& effect) {
    HeldValues<1> held;
    ScriptObject* info = RValue_NewStruct(&held[0]);
    ObjectModel_InitPlainStruct(info);
    ScriptObject_AddMemberString(info, "name", effect.name.c_str(), RVF_MEMBER_DEFAULT);
    ScriptObject_AddMemberBool(info, "singleLayerOnly", effect.singleLayer, RVF_MEMBER_DEFAULT);
    SharedArray* params = AddArrayMember(info, "effectParams");
    for (const LayerEffectParameter& p : effect.parameters) {
        ScriptObject* entry = PushStruct(params);
        ScriptObject_AddMemberString(entry, "name", p.name.c_str(), RVF_MEMBER_DEFAULT);
        // The type selects which of the two vectors holds the values: 4 reads texts, anything else
        // reads numbers. Both cases write the same member name, so scripts find "values" either
        // way.
        if (p.valueType != 4) {
            AddRealArray(entry, "values", p.numbers);
            continue;
        }
        SharedArray* values = AddArrayMember(entry, "values");
        for (const std::string& text : p.texts) {
            // A fresh holder for each text releases the local string at the end of the iteration,
            // leaving the array with its own hold on it.
            HeldValues<1> t;
            Result_SetText(&t[0], text.c_str());
            Array_Push(values, &t[0]);
        }
    }
    ScriptObject_AddMemberValue(s, "effectInfo", &held[0], RVF_MEMBER_DEFAULT);
}

// Writes the members shared by the element types, then those of the element's own type. The type
// also decides what e.index means: a sprite for backgrounds, a tileset for tilemaps, a particle
// system or a sequence for others. A type without a case gets only the shared members.
void AddElement(ScriptObject* s, const LayerElement& e, bool tilemapData) {
    // Integers go through double here as well; every 32-bit value fits a double exactly, so ids
    // lose nothing.
    auto real = [s](const char* name, double v) { ScriptObject_AddMemberReal(s, name, v, RVF_MEMBER_DEFAULT); };
    auto boolean = [s](const char* name, bool v) { ScriptObject_AddMemberBool(s, name, v, RVF_MEMBER_DEFAULT); };
    // An unnamed element has no "name" member at all, so a script has to test for the member
    // before reading it.
    if (!e.name.empty()) ScriptObject_AddMemberString(s, "name", e.name.c_str(), RVF_MEMBER_DEFAULT);
    real("id", e.id);
    real("type", e.type);
    switch (e.type) {
    case kLayerElementBackground:
        boolean("visible", e.visible);
        real("sprite_index", e.index);
        boolean("htiled", e.htiled);
        boolean("vtiled", e.vtiled);
        real("xscale", e.xscale);
        real("yscale", e.yscale);
        boolean("stretch", e.stretch);
        real("blendColour", e.blend);
        real("blendAlpha", e.alpha);
        real("image_index", e.imageIndex);
        real("image_speed", e.imageSpeed);
        real("speed_type", e.speedType);
        break;
    case kLayerElementSprite:
        real("sprite_index", e.index);
        real("image_index", e.imageIndex);
        real("image_speed", e.imageSpeed);
        real("speed_type", e.speedType);
        real("image_xscale", e.xscale);
        real("image_yscale", e.yscale);
        real("image_angle", e.angle);
        real("image_blend", e.blend);
        real("image_alpha", e.alpha);
        real("x", e.x);
        real("y", e.y);
        break;
    case kLayerElementTilemap: {
        real("x", e.x);
        real("y", e.y);
        real("width", e.mapWidth);
        real("height", e.mapHeight);
        real("data_mask", e.mask);
        real("tileset_index", e.index);
        // Leaves the switch with position, size, mask and tileset already written. The "tiles"
        // member is then absent, not empty, which spares the script one array entry for each cell.
        if (!tilemapData) break;
        SharedArray* tiles = AddArrayMember(s, "tiles");
        for (uint32_t cell : e.cells) {
            // Cells are unsigned 32-bit words, and a 64-bit integer keeps one with the top bit set
            // positive: 0x80000000 is given as 2147483648.
            const RValue value = RValue_MakeInt64(cell);
            Array_Push(tiles, &value);
        }
        break;
    }
    case kLayerElementParticleSystem:
        real("x", e.x);
        real("y", e.y);
        real("ps", e.index);
        real("xscale", e.xscale);
        real("yscale", e.yscale);
        real("angle", e.angle);
        real("blend", e.blend);
        real("alpha", e.alpha);
        break;
    case kLayerElementTile:
        boolean("visible", e.visible);
        real("sprite_index", e.index);
        real("x", e.x);
        real("y", e.y);
        real("width", e.sourceWidth);
        real("height", e.sourceHeight);
        real("image_xscale", e.xscale);
        real("image_yscale", e.yscale);
        real("image_angle", e.angle);
        real("image_blend", e.blend);
        real("image_alpha", static_cast<int32_t>(e.alpha));
        real("xo", e.sourceLeft);
        real("yo", e.sourceTop);
        break;
    case kLayerElementSequence:
        real("seq_id", e.index);
        real("image_speed", e.imageSpeed);
        real("speedType", e.speedType);
        real("image_xscale", e.xscale);
        real("image_yscale", e.yscale);
        real("image_angle", e.angle);
        real("image_blend", e.blend);
        real("image_alpha", static_cast<int32_t>(e.alpha));
        real("x", static_cast<int32_t>(e.x));
        real("y", static_cast<int32_t>(e.y));
        real("head_position", static_cast<int32_t>(e.frame));
        break;
    default:
        break;
    }
}

// A layer script's method index when it is a method, else -1.
int32_t CallableIndex(const LayerScript& script) {
    const RValue& value = script.Get();
    // The callable test has to come first, because value.obj may be read only once the value is
    // known to hold an object.
    return JS_IsCallable(&value) ? Method_GetIndex(value.obj) : -1;
}

// Adds one struct for each layer. Without elements the layers carry only their own properties, and
// tilemapData then has no effect, since it is merely handed on to AddElement.
void AddLayers(ScriptObject* info, const CRoom& room, bool elements, bool tilemapData) {
    SharedArray* layers = AddArrayMember(info, "layers");
    // The room's layer order is by ascending depth.
    for (auto it = room.layers.layers.rbegin(); it != room.layers.layers.rend(); ++it) {
        // Walking backwards puts the greatest depth first: layers at depths -100, 0 and 100 are
        // listed as 100, 0, -100.
        const RoomLayer& l = *it;
        ScriptObject* s = PushStruct(layers);
        ScriptObject_AddMemberInt(s, "id", l.id, RVF_MEMBER_DEFAULT);
        ScriptObject_AddMemberString(s, "name", l.name.c_str(), RVF_MEMBER_DEFAULT);
        ScriptObject_AddMemberInt(s, "depth", l.depth, RVF_MEMBER_DEFAULT);
        ScriptObject_AddMemberReal(s, "xoffset", l.x, RVF_MEMBER_DEFAULT);
        ScriptObject_AddMemberReal(s, "yoffset", l.y, RVF_MEMBER_DEFAULT);
        ScriptObject_AddMemberReal(s, "hspeed", l.hspeed, RVF_MEMBER_DEFAULT);
        ScriptObject_AddMemberReal(s, "vspeed", l.vspeed, RVF_MEMBER_DEFAULT);
        ScriptObject_AddMemberBool(s, "visible", l.visible, RVF_MEMBER_DEFAULT);
        // This and the next two members hold a method index, or -1 when the layer's value is not a
        // method.
        ScriptObject_AddMemberInt(s, "beginScript", CallableIndex(l.beginScript), RVF_MEMBER_DEFAULT);
        ScriptObject_AddMemberInt(s, "endScript", CallableIndex(l.endScript), RVF_MEMBER_DEFAULT);
        ScriptObject_AddMemberInt(s, "effect", CallableIndex(l.fxValue), RVF_MEMBER_DEFAULT);
        ScriptObject_AddMemberBool(s, "effectEnabled", l.fxEnabled, RVF_MEMBER_DEFAULT);
        ScriptObject_AddMemberBool(s, "effectToBeEnabled", l.fxEnableRequested, RVF_MEMBER_DEFAULT);
        ScriptObject_AddMemberInt(s, "shaderID", l.shader, RVF_MEMBER_DEFAULT);
        // The "effectInfo" member exists only for a layer that has an effect record; the two
        // enabled flags above are written for every layer.
        if (l.hasEffect) AddEffectInfo(s, l.effect);
        if (!elements) continue;
        SharedArray* list = AddArrayMember(s, "elements");
        // The layer's own order: its instance elements, then the others. A
        // room of the table never runs (entering it runs a copy), so none of
        // its instances is deactivated (their elements would close the list).
        for (int32_t id : l.instanceIds) {
            ScriptObject* e = PushStruct(list);
            // Two different ids: "id" is the layer element's, looked up from the instance id,
            // while "inst_id" is the instance's own.
            ScriptObject_AddMemberInt(e, "id", Layers_InstanceElementId(room.layers, id), RVF_MEMBER_DEFAULT);
            ScriptObject_AddMemberInt(e, "type", kLayerElementInstance, RVF_MEMBER_DEFAULT);
            ScriptObject_AddMemberInt(e, "inst_id", id, RVF_MEMBER_DEFAULT);
        }
        // PushStruct appends the empty struct before AddElement runs, so the list keeps the
        // layer's order.
        for (const LayerElement& element : l.elements) AddElement(PushStruct(list), element, tilemapData);
    }
}

void F_RoomGetInfo(RValue* result, ScriptObject*, ScriptObject*, int32_t argc, RValue* args) {
    const CRoom* room = Room_Get(RoomArg(args, 0));
    // Arguments past argc must not be read, so each optional flag checks the count and defaults to
    // true. With two arguments, room and false, argc is 2: views are left out and the other parts
    // are included.
    const bool views = argc > 1 ? Arg_ReadBool(args, 1) : true;
    const bool instances = argc > 2 ? Arg_ReadBool(args, 2) : true;
    const bool layers = argc > 3 ? Arg_ReadBool(args, 3) : true;
    const bool elements = argc > 4 ? Arg_ReadBool(args, 4) : true;
    const bool tilemapData = argc > 5 ? Arg_ReadBool(args, 5) : true;
    // For a missing room the result is left exactly as the caller passed it in.
    if (!room) return;
    HeldValues<1> held;
    ScriptObject* info = RValue_NewStruct(&held[0]);
    ObjectModel_InitPlainStruct(info);
    const RoomScriptFields& f = room->fields;
    ScriptObject_AddMemberInt(info, "width", f.width, RVF_MEMBER_DEFAULT);
    ScriptObject_AddMemberInt(info, "height", f.height, RVF_MEMBER_DEFAULT);
    ScriptObject_AddMemberBool(info, "persistent", f.persistent, RVF_MEMBER_DEFAULT);
    ScriptObject_AddMemberInt(info, "colour", f.colour, RVF_MEMBER_DEFAULT);
    ScriptObject_AddMemberInt(info, "creationCode", CodeId(room->creationCode.get()), RVF_MEMBER_DEFAULT);
    // Scripts learn only whether the room has a world; the pointer itself stays inside the runner.
    ScriptObject_AddMemberBool(info, "physicsWorld", room->physicsWorld != nullptr, RVF_MEMBER_DEFAULT);
    ScriptObject_AddMemberInt(info, "physicsGravityX", room->gravityX, RVF_MEMBER_DEFAULT);
    ScriptObject_AddMemberInt(info, "physicsGravityY", room->gravityY, RVF_MEMBER_DEFAULT);
    ScriptObject_AddMemberReal(info, "physicsPixToMeters", room->pixelsToMetres, RVF_MEMBER_DEFAULT);
    ScriptObject_AddMemberBool(info, "enableViews", f.viewsEnabled, RVF_MEMBER_DEFAULT);
    ScriptObject_AddMemberBool(info, "clearDisplayBuffer", room->clearDisplayBuffer, RVF_MEMBER_DEFAULT);
    ScriptObject_AddMemberBool(info, "clearViewportBackground", room->clearViewportBackground, RVF_MEMBER_DEFAULT);
    if (views) AddViews(info, *room);
    if (layers) AddLayers(info, *room, elements, tilemapData);
    if (instances) AddInstances(info, *room);
    // The old result is released before it is overwritten by the finished struct.
    RValue_Free(result);
    *result = held[0];
    // Completes the move: the struct now belongs to the result, and without this reset the holder
    // would release it a second time on return.
    held[0] = g_undefinedRV;
}

// ---- setters ----

template <auto Field>
void F_RoomSetInt(RValue*, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    // Field is a pointer to a member of RoomScriptFields, so each setter in the table is its own
    // instantiation of this body. The write goes to the table's room; a room already running is a
    // copy and does not change.
    CRoom* room = Room_Get(RoomArg(args, 0));
    const int32_t value = Arg_ReadInt32(args, 1);
    if (room) room->fields.*Field = value;
}

// The boolean twin of F_RoomSetInt, used for the persistent and viewsEnabled fields.
template <auto Field>
void F_RoomSetBool(RValue*, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    CRoom* room = Room_Get(RoomArg(args, 0));
    const bool value = Arg_ReadBool(args, 1);
    if (room) room->fields.*Field = value;
}

void F_RoomSetBackgroundColour(RValue*, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    CRoom* room = Room_Get(RoomArg(args, 0));
    const int32_t colour = Arg_ReadInt32(args, 1);
    const bool show = Arg_ReadBool(args, 2);
    if (!room) return;
    // The colour is stored even when show is false, so the flag and the colour stay independent.
    room->fields.colour = colour;
    room->fields.showColour = show;
}

void F_RoomSetViewport(RValue*, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    CRoom* room = Room_Get(RoomArg(args, 0));
    const int32_t view = Arg_ReadInt32(args, 1);
    const bool visible = Arg_ReadBool(args, 2);
    int32_t port[4];
    // The port's x, y, width and height are arguments 3 to 6, after room, view and visibility.
    for (int32_t i = 0; i < 4; ++i) port[i] = Arg_ReadInt32(args, 3 + i);
    // Tested before the first write, so a call with a bad room or view changes nothing. A valid
    // call leaves the slot's camera and its other fields as they were.
    if (!room || !ViewInRange(view)) return;
    RoomViewSlot& v = room->fields.views[view];
    v.visible = visible;
    v.xport = port[0];
    v.yport = port[1];
    v.wport = port[2];
    v.hport = port[3];
}

void F_RoomGetViewport(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    const CRoom* room = Room_Get(RoomArg(args, 0));
    const int32_t view = Arg_ReadInt32(args, 1);
    // These zeros are also the answer for a missing room or a view out of range, so a script gets
    // five entries in either case: visible, x, y, width, height.
    double values[5] = {0, 0, 0, 0, 0};
    if (room && ViewInRange(view)) {
        const RoomViewSlot& v = room->fields.views[view];
        values[0] = v.visible ? 1 : 0;
        values[1] = v.xport;
        values[2] = v.yport;
        values[3] = v.wport;
        values[4] = v.hport;
    }
    RValue_Free(result);
    // Goes with each number in the call below, which takes a value and a text pointer for every
    // entry; the null pointer means there is no text.
    const char* const number = nullptr;
    RValue_MakeArray(result, 5, values[0], number, values[1], number, values[2], number, values[3], number,
                     values[4], number);
}

void F_RoomGetCamera(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    const CRoom* room = Room_Get(RoomArg(args, 0));
    const int32_t view = Arg_ReadInt32(args, 1);
    // The range test runs before the slot is indexed; a missing room or a bad view gives -1.
    Result_SetReal(result, room && ViewInRange(view) ? room->fields.views[view].cameraId : -1);
}

void F_RoomSetCamera(RValue*, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    CRoom* room = Room_Get(RoomArg(args, 0));
    const int32_t view = Arg_ReadInt32(args, 1);
    const int32_t camera = Arg_ReadInt32(args, 2);
    // The camera id is stored as given; whether such a camera exists is not checked here.
    if (room && ViewInRange(view)) room->fields.views[view].cameraId = camera;
}

// ---- making rooms ----

void F_RoomAdd(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue*) { Result_SetReal(result, Room_Add()); }

void F_RoomDuplicate(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    Result_SetReal(result, Room_Duplicate(RoomArg(args, 0)));
}

void F_RoomAssign(RValue*, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    const int32_t destination = RoomArg(args, 0);
    const int32_t source = RoomArg(args, 1);
    // A failed assignment raises a script error, whereas the field setters skip a missing room
    // silently.
    if (!Room_Assign(destination, source)) VM_Error("Error assigning a room.");
}

void F_RoomInstanceAdd(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    CRoom* room = Room_Get(RoomArg(args, 0));
    const float x = Arg_ReadFloat(args, 1);
    const float y = Arg_ReadFloat(args, 2);
    // The object index is not checked here. A negative one makes a record that creates nothing,
    // and room_get_info shows the placeholder name for an object that does not exist.
    const int32_t object = Arg_ReadInt32(args, 3);
    *result = RValue_MakeRef(REFID_INSTANCE, room ? Room_AddInstanceEntry(room, object, x, y) : -1);
}

void F_RoomInstanceClear(RValue*, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    // Affects only the table's creation list, so it decides what later copies of the room start
    // with and leaves running instances alone.
    if (CRoom* room = Room_Get(RoomArg(args, 0))) Room_ClearInstanceCreationList(room);
}

// Each row gives the script name, the function and an argument count. room_get_info is listed with
// 1 although it reads up to six, finding the rest through argc. Both spellings of the background
// colour setter share one function.
const BuiltinFunction kRoomBuiltins[] = {
    {"room_previous", F_RoomPrevious, 1},
    {"room_next", F_RoomNext, 1},
    {"room_exists", F_RoomExists, 1},
    {"room_get_name", F_RoomGetName, 1},
    {"room_get_info", F_RoomGetInfo, 1},
    {"room_set_width", F_RoomSetInt<&RoomScriptFields::width>, 2},
    {"room_set_height", F_RoomSetInt<&RoomScriptFields::height>, 2},
    {"room_set_persistent", F_RoomSetBool<&RoomScriptFields::persistent>, 2},
    {"room_set_background_color", F_RoomSetBackgroundColour, 3},
    {"room_set_background_colour", F_RoomSetBackgroundColour, 3},
    {"room_set_viewport", F_RoomSetViewport, 7},
    {"room_get_viewport", F_RoomGetViewport, 2},
    {"room_set_view_enabled", F_RoomSetBool<&RoomScriptFields::viewsEnabled>, 2},
    {"room_add", F_RoomAdd, 0},
    {"room_duplicate", F_RoomDuplicate, 1},
    {"room_assign", F_RoomAssign, 2},
    {"room_instance_add", F_RoomInstanceAdd, 4},
    {"room_instance_clear", F_RoomInstanceClear, 1},
    {"room_get_camera", F_RoomGetCamera, 2},
    {"room_set_camera", F_RoomSetCamera, 3},
};

}  // namespace

// Hands out the static table, which stays valid for the whole run. The count is taken from the
// array itself, so a new row needs no other change here.
const BuiltinFunction* RoomBuiltins_Table(int32_t* count) {
    *count = static_cast<int32_t>(std::size(kRoomBuiltins));
    return kRoomBuiltins;
}
