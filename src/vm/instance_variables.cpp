// The per-instance built-in variables: position and motion, flags, bounding
// box, sprite and image, path and time-line state, layer and sequence
// membership, and the engine values read through the running instance.
#include <cmath>

#include "value/arg_readers.h"
#include "value/instance.h"
#include "value/variable_slots.h"
#include "vm/builtin_variables_internal.h"
#include "vm/builtin_variables_services.h"

namespace {

// Supplies getters and setters for the built-in variables and registers them as rows of name,
// getter and setter. Accessors that work on an instance first convert self and return false when
// it is not one, except the id getter, which answers -1. Simple fields share templates, while
// variables with side effects have their own functions that also update flags, collision data,
// depth order or layer membership. Graphics, layer, room and collision work goes through optional
// hooks, which are tested before each call. Registration adds one table, then the physics
// variables, then a second table.
#define INSTANCE_OR_FAIL            \
    Instance* inst = AsInstance(self); \
    if (!inst) return false

// ---- shared shapes -------------------------------------------------------------------------

template <float Instance::*Field>
bool GV_Field(ScriptObject* self, int32_t, RValue* out) {
    // The field is a template argument, so each one gets its own function with the signature the
    // table needs. The index parameter is ignored.
    INSTANCE_OR_FAIL;
    return Out_Real(out, inst->*Field);
}
// Narrows the value to float and updates nothing else. A field that other state depends on needs
// SV_Call or a setter of its own.
template <float Instance::*Field>
bool SV_Field(ScriptObject* self, int32_t, const RValue* value) {
    INSTANCE_OR_FAIL;
    inst->*Field = static_cast<float>(Var_Real(value));
    return true;
}
// Hands the value to an Instance method instead of writing the field, as for hspeed and direction,
// whose getters still read the field directly.
template <void (Instance::*Set)(float)>
bool SV_Call(ScriptObject* self, int32_t, const RValue* value) {
    INSTANCE_OR_FAIL;
    (inst->*Set)(static_cast<float>(Var_Real(value)));
    return true;
}

template <uint32_t Bit>
bool GV_InstFlag(ScriptObject* self, int32_t, RValue* out) {
    INSTANCE_OR_FAIL;
    return Out_Flag(out, (inst->m_Instflags & Bit) != 0);
}
// Changes the given bit alone and keeps the other flags.
void SetInstFlag(Instance* inst, uint32_t bit, bool on) {
    inst->m_Instflags = on ? inst->m_Instflags | bit : inst->m_Instflags & ~bit;
}
// Any non-zero value sets the flag (visible, persistent).
template <uint32_t Bit>
bool SV_InstFlagNonZero(ScriptObject* self, int32_t, const RValue* value) {
    INSTANCE_OR_FAIL;
    // The test comes after rounding, so -1 sets the flag, while a small fraction that rounds to 0
    // clears it.
    SetInstFlag(inst, Bit, Var_RoundFloat(value) != 0);
    return true;
}
// A rounded value above 0 sets the flag (the time-line flags).
template <uint32_t Bit>
bool SV_InstFlagPositive(ScriptObject* self, int32_t, const RValue* value) {
    INSTANCE_OR_FAIL;
    // Unlike the non-zero form above, a negative value such as -1 clears the flag here.
    SetInstFlag(inst, Bit, Var_Flag(value));
    return true;
}

// Path and time-line fields: the default without the state; setters make it.
template <typename T, T InstancePathState::*Field, int Default>
bool GV_Path(ScriptObject* self, int32_t, RValue* out) {
    INSTANCE_OR_FAIL;
    // Reading does not create the state. An instance without it reports 1 for path_scale, -1 for
    // timeline_index and 0 for path_speed.
    return Out_Real(out, inst->pPath ? double(inst->pPath->*Field) : double(Default));
}
template <float InstancePathState::*Field>
bool SV_PathReal(ScriptObject* self, int32_t, const RValue* value) {
    INSTANCE_OR_FAIL;
    // Goes through PathState() because pPath may still be null on an instance that has used no
    // path or time line.
    inst->PathState()->*Field = static_cast<float>(Var_Real(value));
    return true;
}
template <int32_t InstancePathState::*Field>
bool SV_PathRounded(ScriptObject* self, int32_t, const RValue* value) {
    INSTANCE_OR_FAIL;
    inst->PathState()->*Field = static_cast<int32_t>(Var_RoundFloat(value));
    return true;
}

// Must run after a change to any of the five fields tested here, or the flag goes stale. The
// comparisons are exact: alpha 0.5 clears the flag, and going back to 1 sets it again only if the
// scales, angle and blend are also neutral.
void UpdatePlainFlag(Instance* inst) {
    bool plain = inst->i_imagescalex == 1 && inst->i_imagescaley == 1 && inst->i_imageangle == 0 &&
                 inst->i_imagealpha == 1 && inst->i_imageblend == 0xFFFFFF;
    SetInstFlag(inst, INSTFLAG_PLAIN_TRANSFORM, plain);
}

// ---- position and motion -----------------------------------------------------------------------

bool SV_X(ScriptObject* self, int32_t, const RValue* value) {
    INSTANCE_OR_FAIL;
    // SetPosition takes both coordinates, so the one not being assigned is passed back unchanged.
    inst->SetPosition(static_cast<float>(Var_Real(value)), inst->i_y);
    return true;
}
bool SV_Y(ScriptObject* self, int32_t, const RValue* value) {
    INSTANCE_OR_FAIL;
    inst->SetPosition(inst->i_x, static_cast<float>(Var_Real(value)));
    return true;
}

// ---- identity and flags --------------------------------------------------------------------------

bool GV_ObjectIndex(ScriptObject* self, int32_t, RValue* out) {
    INSTANCE_OR_FAIL;
    return Out_Ref(out, REFID_OBJECT, inst->i_objectindex);
}
bool GV_Id(ScriptObject* self, int32_t, RValue* out) {
    Instance* inst = AsInstance(self);
    // Without an instance the answer is the real number -1, where the other instance getters
    // return false.
    return inst ? Out_Ref(out, REFID_INSTANCE, inst->m_ID) : Out_Real(out, -1);
}

// Keeps the index within the 12 alarms: 11 stays 11, while 12 and -1 both fall back to alarm 0.
int32_t AlarmIndex(int32_t index) { return index >= 0 && index < 12 ? index : 0; }
bool GV_Alarm(ScriptObject* self, int32_t index, RValue* out) {
    INSTANCE_OR_FAIL;
    return Out_Real(out, inst->GetAlarm(AlarmIndex(index)));
}
bool SV_Alarm(ScriptObject* self, int32_t index, const RValue* value) {
    INSTANCE_OR_FAIL;
    inst->SetAlarm(AlarmIndex(index), Var_Round(value));
    return true;
}

// The two directions differ. Setting the flag also marks the bounding box dirty and reports the
// instance to the collision code, while clearing it asks for a collision update only under the
// conditions tested below.
bool SV_Solid(ScriptObject* self, int32_t, const RValue* value) {
    INSTANCE_OR_FAIL;
    const InstanceServices& services = Instance_GetServices();
    if (Var_RoundFloat(value) != 0) {
        inst->m_Instflags |= INSTFLAG_SOLID | INSTFLAG_BBOX_DIRTY;
        if (services.collisionMarkDirty) services.collisionMarkDirty(inst);
        return true;
    }
    inst->m_Instflags &= ~INSTFLAG_SOLID;
    // Zeroed first, so an instance without an object definition, or a missing service, counts as
    // not a collision participant.
    ObjectDefinitionInfo info{};
    if (inst->m_pObject && services.objectInfo) services.objectInfo(inst->m_pObject, &info);
    // The update is skipped when all instances are indexed anyway or when the object definition
    // takes part in collisions by itself.
    if (!Instance_CollisionAllIndexed() && !(info.flags & OBJDEF_COLLISION_PARTICIPANT) && services.collisionUpdate)
        services.collisionUpdate(inst);
    return true;
}

bool SV_Depth(ScriptObject* self, int32_t, const RValue* value) {
    INSTANCE_OR_FAIL;
    auto depth = static_cast<float>(Var_Real(value));
    // Compared after narrowing to float, the type of the stored field; a double such as 0.1 would
    // never equal its float copy. An unchanged depth returns here and does not trigger the
    // depthChanged hook.
    if (depth == inst->i_depth) return true;
    inst->i_depth = depth;
    if (g_VarRoom.depthChanged) g_VarRoom.depthChanged(inst);
    return true;
}

// ---- bounding box -----------------------------------------------------------------------------------

template <int Side>
bool GV_BBox(ScriptObject* self, int32_t, RValue* out) {
    INSTANCE_OR_FAIL;
    // The box is computed on demand: changes only set the dirty flag, and the first read of a side
    // afterwards pays for the calculation. Reading i_bbox without this test could give old values.
    if (inst->m_Instflags & INSTFLAG_BBOX_DIRTY) inst->ComputeBoundingBox(true);
    return Out_Real(out, inst->i_bbox[Side]);
}

// ---- sprite and image -------------------------------------------------------------------------------

// sprite_index and mask_index: a sprite reference; set from a sprite
// reference or a number, without the range check.
template <int32_t Instance::*Field, void (Instance::*Set)(int32_t)>
bool GV_SpriteRef(ScriptObject* self, int32_t, RValue* out) {
    INSTANCE_OR_FAIL;
    return Out_Ref(out, REFID_SPRITE, inst->*Field);
}
// Takes the same Field and Set pair as the getter so that both halves of a table row match; the
// getter uses only Field and this one only Set.
template <int32_t Instance::*Field, void (Instance::*Set)(int32_t)>
bool SV_SpriteRef(ScriptObject* self, int32_t, const RValue* value) {
    INSTANCE_OR_FAIL;
    (inst->*Set)(Arg_ReadRefBounded(value, 0, REFID_SPRITE, 0, nullptr, 1, 0));
    return true;
}

bool GV_ImageIndex(ScriptObject* self, int32_t, RValue* out) {
    INSTANCE_OR_FAIL;
    return Out_Real(out, inst->GetImageIndex());
}
bool SV_ImageIndex(ScriptObject* self, int32_t, const RValue* value) {
    INSTANCE_OR_FAIL;
    inst->i_imageindex = static_cast<float>(Var_Real(value));
    // The offset belonged to the frame that was showing before, so it is dropped together with the
    // old index.
    inst->m_FrameOffset = 0;
    return true;
}

bool GV_ImageSingle(ScriptObject* self, int32_t, RValue* out) {
    INSTANCE_OR_FAIL;
    // Any image speed other than 0 means the image is animating and reads as -1; a stopped image
    // reads as its current frame.
    return Out_Real(out, inst->i_imagespeed != 0 ? -1.0 : double(inst->GetImageIndex()));
}
bool SV_ImageSingle(ScriptObject* self, int32_t, const RValue* value) {
    INSTANCE_OR_FAIL;
    double frame = Var_Real(value);
    // A negative value restarts the animation at speed 1 and leaves the current frame alone.
    // Assigning 3 instead shows frame 3, clears the offset and stops the animation, so a later
    // read gives the frame and no longer -1.
    if (frame < 0) {
        inst->i_imagespeed = 1;
        return true;
    }
    inst->i_imageindex = static_cast<float>(frame);
    inst->m_FrameOffset = 0;
    inst->i_imagespeed = 0;
    return true;
}

bool GV_ImageNumber(ScriptObject* self, int32_t, RValue* out) {
    INSTANCE_OR_FAIL;
    return Out_Real(out, inst->GetImageNumber());
}

// Sprite width / height scaled by the instance (Height selects the y axis).
template <bool Height>
bool GV_SpriteSize(ScriptObject* self, int32_t, RValue* out) {
    INSTANCE_OR_FAIL;
    int32_t w = 0, h = 0;
    // A missing hook or an unknown sprite gives size 0 and still counts as a successful read.
    if (!g_VarGraphics.spriteSize || !g_VarGraphics.spriteSize(inst->i_spriteindex, &w, &h)) return Out_Real(out, 0);
    // The sign of the scale is kept: a sprite 32 wide with an x scale of -2 reports -64.
    return Out_Real(out, Height ? double(inst->i_imagescaley) * h : double(inst->i_imagescalex) * w);
}
template <bool Y>
bool GV_SpriteOffset(ScriptObject* self, int32_t, RValue* out) {
    INSTANCE_OR_FAIL;
    SpriteInfo sprite{};
    const InstanceServices& services = Instance_GetServices();
    if (!services.spriteInfo || !services.spriteInfo(inst->i_spriteindex, &sprite)) return Out_Real(out, 0);
    // The origin scales in the same way as the size: an x origin of 16 at scale 0.5 gives 8.
    return Out_Real(out, Y ? double(inst->i_imagescaley) * sprite.originY : double(inst->i_imagescalex) * sprite.originX);
}

bool SV_ImageAlpha(ScriptObject* self, int32_t, const RValue* value) {
    INSTANCE_OR_FAIL;
    inst->i_imagealpha = static_cast<float>(Var_Real(value));
    // The field was written directly, so the plain flag has to be worked out again here.
    UpdatePlainFlag(inst);
    return true;
}
bool GV_ImageBlend(ScriptObject* self, int32_t, RValue* out) {
    INSTANCE_OR_FAIL;
    return Out_Real(out, inst->i_imageblend);
}
bool SV_ImageBlend(ScriptObject* self, int32_t, const RValue* value) {
    INSTANCE_OR_FAIL;
    // The value is stored whole. With bits set above the low 24, as in 0xFFFFFFFF, it does not
    // equal 0xFFFFFF and so clears the plain flag.
    inst->i_imageblend = Arg_ReadUInt32(value, 0);
    UpdatePlainFlag(inst);
    return true;
}

// ---- path and time line -----------------------------------------------------------------------------

bool GV_PathIndex(ScriptObject* self, int32_t, RValue* out) {
    INSTANCE_OR_FAIL;
    // An instance without path state gives a path reference with index -1, and the read does not
    // create the state.
    return Out_Ref(out, REFID_PATH, inst->pPath ? inst->pPath->i_pathindex : -1);
}

// ---- engine values ------------------------------------------------------------------------------------

bool GV_AsyncLoad(ScriptObject*, int32_t, RValue* out) { return Out_Ref(out, REFID_DS_MAP, g_EngineDisplay.asyncLoadMap); }
// Like its neighbours, this getter ignores self and reads engine state, so it also works when
// there is no instance.
bool GV_EventData(ScriptObject*, int32_t, RValue* out) { return Out_Ref(out, REFID_DS_MAP, g_EngineDisplay.eventDataMap); }
// Fixed at -1, so scripts that read this variable get a map reference that names no map.
bool GV_IapData(ScriptObject*, int32_t, RValue* out) { return Out_Ref(out, REFID_DS_MAP, -1); }
bool GV_DisplayAA(ScriptObject*, int32_t, RValue* out) { return Out_Real(out, g_EngineDisplay.displayAA); }
bool GV_DeltaTime(ScriptObject*, int32_t, RValue* out) { return Out_Real(out, double(g_GameInfo.deltaTime)); }
bool GV_WebGLEnabled(ScriptObject*, int32_t, RValue* out) { return Out_Real(out, 1); }

// ---- layers and sequences -----------------------------------------------------------------------------

bool GV_Layer(ScriptObject* self, int32_t, RValue* out) {
    INSTANCE_OR_FAIL;
    bool managed = false;
    // The stored layer id counts only while the flag is set and the hook confirms that the layer
    // exists. An instance on a managed layer reports -1, as if it were on none.
    bool onLayer = (inst->m_Instflags & INSTFLAG_ON_LAYER) && g_VarLayer.layerExists &&
                   g_VarLayer.layerExists(inst->m_LayerID, &managed);
    return Out_Real(out, onLayer && !managed ? inst->m_LayerID : -1);
}
bool SV_Layer(ScriptObject* self, int32_t, const RValue* value) {
    INSTANCE_OR_FAIL;
    // The instance leaves its old layer before m_LayerID is overwritten, while it still carries
    // the old id. Without the hook, the flag and the id are reset by hand.
    if (g_VarLayer.removeInstance) {
        g_VarLayer.removeInstance(inst);
    } else {
        inst->m_Instflags &= ~INSTFLAG_ON_LAYER;
        inst->m_LayerID = -1;
    }
    double id = std::trunc(Var_Real(value));
    // Converting a double outside the int32 range is undefined in C++, so the value is clamped
    // first: 3.9 gives 3, -2.5 gives -2, 1e12 gives INT32_MAX and NaN gives 0.
    inst->m_LayerID = std::isnan(id) ? 0 : id >= 2147483647.0 ? INT32_MAX : id <= -2147483648.0 ? INT32_MIN : int32_t(id);
    bool managed = false;
    // The id stays stored even when no such layer exists, but the instance is added only to a
    // layer that does. The managed result is needed for the call and is not used here.
    if (g_VarLayer.layerExists && g_VarLayer.layerExists(inst->m_LayerID, &managed) && g_VarLayer.addInstance)
        g_VarLayer.addInstance(inst->m_LayerID, inst);
    return true;
}

bool GV_SequenceInstance(ScriptObject* self, int32_t, RValue* out) {
    INSTANCE_OR_FAIL;
    // Without the hook the result is built from a null struct pointer, the same as when the hook
    // finds no sequence instance.
    return Out_Struct(out, g_VarLayer.sequenceInstanceOf ? g_VarLayer.sequenceInstanceOf(inst) : nullptr);
}
bool SV_DrawnBySequence(ScriptObject* self, int32_t, const RValue* value) {
    INSTANCE_OR_FAIL;
    // Reads the value as a boolean argument instead of rounding it as the other flag setters do.
    SetInstFlag(inst, INSTFLAG_DRAWN_BY_SEQUENCE, Arg_ReadBool(value, 0));
    return true;
}

#undef INSTANCE_OR_FAIL

using P = InstancePathState;

// A null setter marks a variable that has no way to be assigned, such as id or the bounding box
// sides. When adding a row, use SV_Field only for a field that nothing else depends on. The third
// template argument of GV_Path is the value reported before any path state exists.
const BuiltinVariableRow kRowsBeforePhysics[] = {
    {"x", GV_Field<&Instance::i_x>, SV_X},
    {"y", GV_Field<&Instance::i_y>, SV_Y},
    {"xprevious", GV_Field<&Instance::i_xprevious>, SV_Field<&Instance::i_xprevious>},
    {"yprevious", GV_Field<&Instance::i_yprevious>, SV_Field<&Instance::i_yprevious>},
    {"xstart", GV_Field<&Instance::i_xstart>, SV_Field<&Instance::i_xstart>},
    {"ystart", GV_Field<&Instance::i_ystart>, SV_Field<&Instance::i_ystart>},
    {"hspeed", GV_Field<&Instance::i_hspeed>, SV_Call<&Instance::SetHspeed>},
    {"vspeed", GV_Field<&Instance::i_vspeed>, SV_Call<&Instance::SetVspeed>},
    {"direction", GV_Field<&Instance::i_direction>, SV_Call<&Instance::SetDirection>},
    {"speed", GV_Field<&Instance::i_speed>, SV_Call<&Instance::SetSpeed>},
    {"friction", GV_Field<&Instance::i_friction>, SV_Field<&Instance::i_friction>},
    {"gravity", GV_Field<&Instance::i_gravity>, SV_Field<&Instance::i_gravity>},
    {"gravity_direction", GV_Field<&Instance::i_gravitydir>, SV_Field<&Instance::i_gravitydir>},
    {"in_collision_tree", GV_InstFlag<INSTFLAG_IN_COLLISION_TREE>, nullptr},
    {"object_index", GV_ObjectIndex, nullptr},
    {"id", GV_Id, nullptr},
    {"alarm", GV_Alarm, SV_Alarm},
    {"solid", GV_InstFlag<INSTFLAG_SOLID>, SV_Solid},
    {"visible", GV_InstFlag<INSTFLAG_VISIBLE>, SV_InstFlagNonZero<INSTFLAG_VISIBLE>},
    {"managed", GV_InstFlag<INSTFLAG_MANAGED>, nullptr},
    {"persistent", GV_InstFlag<INSTFLAG_PERSISTENT>, SV_InstFlagNonZero<INSTFLAG_PERSISTENT>},
    {"depth", GV_Field<&Instance::i_depth>, SV_Depth},
    {"bbox_left", GV_BBox<BBOX_LEFT>, nullptr},
    {"bbox_right", GV_BBox<BBOX_RIGHT>, nullptr},
    {"bbox_top", GV_BBox<BBOX_TOP>, nullptr},
    {"bbox_bottom", GV_BBox<BBOX_BOTTOM>, nullptr},
    {"sprite_index", GV_SpriteRef<&Instance::i_spriteindex, &Instance::SetSpriteIndex>,
     SV_SpriteRef<&Instance::i_spriteindex, &Instance::SetSpriteIndex>},
    {"image_index", GV_ImageIndex, SV_ImageIndex},
    {"image_single", GV_ImageSingle, SV_ImageSingle},
    {"image_number", GV_ImageNumber, nullptr},
    {"sprite_width", GV_SpriteSize<false>, nullptr},
    {"sprite_height", GV_SpriteSize<true>, nullptr},
    {"sprite_xoffset", GV_SpriteOffset<false>, nullptr},
    {"sprite_yoffset", GV_SpriteOffset<true>, nullptr},
    {"image_xscale", GV_Field<&Instance::i_imagescalex>, SV_Call<&Instance::SetImageXScale>},
    {"image_yscale", GV_Field<&Instance::i_imagescaley>, SV_Call<&Instance::SetImageYScale>},
    {"image_angle", GV_Field<&Instance::i_imageangle>, SV_Call<&Instance::SetImageAngle>},
    {"image_alpha", GV_Field<&Instance::i_imagealpha>, SV_ImageAlpha},
    {"image_blend", GV_ImageBlend, SV_ImageBlend},
    {"image_speed", GV_Field<&Instance::i_imagespeed>, SV_Field<&Instance::i_imagespeed>},
    {"mask_index", GV_SpriteRef<&Instance::i_maskindex, &Instance::SetMaskIndex>,
     SV_SpriteRef<&Instance::i_maskindex, &Instance::SetMaskIndex>},
    {"path_index", GV_PathIndex, nullptr},
    {"path_position", GV_Path<float, &P::i_pathposition, 0>, SV_Call<&Instance::SetPathPosition>},
    {"path_positionprevious", GV_Path<float, &P::i_pathpositionprevious, 0>,
     SV_Call<&Instance::SetPathPositionPrevious>},
    {"path_speed", GV_Path<float, &P::i_pathspeed, 0>, SV_PathReal<&P::i_pathspeed>},
    {"path_scale", GV_Path<float, &P::i_pathscale, 1>, SV_PathReal<&P::i_pathscale>},
    {"path_orientation", GV_Path<float, &P::i_pathorientation, 0>, SV_PathReal<&P::i_pathorientation>},
    {"path_endaction", GV_Path<int32_t, &P::i_pathend, 0>, SV_PathRounded<&P::i_pathend>},
    {"timeline_index", GV_Path<int32_t, &P::i_timelineindex, -1>, SV_PathRounded<&P::i_timelineindex>},
    {"timeline_position", GV_Path<float, &P::i_timelineposition, -1>, SV_PathReal<&P::i_timelineposition>},
    {"timeline_speed", GV_Path<float, &P::i_timelinespeed, -1>, SV_PathReal<&P::i_timelinespeed>},
    {"timeline_running", GV_InstFlag<INSTFLAG_TIMELINE_RUNNING>, SV_InstFlagPositive<INSTFLAG_TIMELINE_RUNNING>},
    {"timeline_loop", GV_InstFlag<INSTFLAG_TIMELINE_LOOPING>, SV_InstFlagPositive<INSTFLAG_TIMELINE_LOOPING>},
    {"async_load", GV_AsyncLoad, nullptr},
    {"event_data", GV_EventData, nullptr},
    {"iap_data", GV_IapData, nullptr},
};

// Kept apart from the first table so that the physics variables can be registered between the two.
const BuiltinVariableRow kRowsAfterPhysics[] = {
    {"display_aa", GV_DisplayAA, nullptr},
    {"delta_time", GV_DeltaTime, nullptr},
    {"webgl_enabled", GV_WebGLEnabled, nullptr},
    {"layer", GV_Layer, SV_Layer},
    {"in_sequence", GV_InstFlag<INSTFLAG_IN_SEQUENCE>, nullptr},
    {"sequence_instance", GV_SequenceInstance, nullptr},
    {"drawn_by_sequence", GV_InstFlag<INSTFLAG_DRAWN_BY_SEQUENCE>, SV_DrawnBySequence},
};

}  // namespace

// The order of the three calls sets the order in which rows are registered: the physics variables
// come after iap_data and before display_aa.
void Variable_BuiltIn_RegisterInstance() {
    Variables_AddRows(kRowsBeforePhysics);
    Variable_BuiltIn_RegisterPhysics();
    Variables_AddRows(kRowsAfterPhysics);
}
