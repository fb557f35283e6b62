/*
 * Exposes the particle functions of the current room's physics world to scripts. A call finds the
 * world through World, converts its script arguments with the short readers, and hands them to a
 * CPhysicsWorld method or to its particle system. Functions that report a value set -1 before
 * looking for the world, so a failed lookup leaves that as the answer. Nothing is kept here
 * between calls: groups and parameters belong to the world that is current when the call runs. The
 * table at the end ties script names to the functions and is what PhysicsParticleBuiltins_Table
 * gives out.
 */
#include "physics/physics_particle_builtins.h"

#include <iterator>
#include <vector>

#include "data/buffer.h"
#include "data/buffer_table.h"
#include "data/builtin_support.h"
#include "data/ds_list.h"
#include "data/ds_tables.h"
#include "draw/sprite_table.h"
#include "physics/physics_world.h"
#include "value/arg_readers.h"
#include "value/runtime_error.h"
#include "world/room.h"

namespace {

// Fills the second %s of the format in World, so the message reads "physics_particle_delete() The
// current room does not have...".
constexpr const char* kNoWorld = "The current room does not have a physics world representation";

// The current room's world, or null after the family's message under `name`.
CPhysicsWorld* World(const char* name) {
    // No current room and a room without a world are treated alike. The null is still returned
    // after the error is raised, so callers have to test it before using the world.
    CPhysicsWorld* world = g_RunRoom ? g_RunRoom->physicsWorld : nullptr;
    if (!world) VM_Error("%s() %s", name, kNoWorld);
    return world;
}

float F(RValue* args, int32_t i) { return Arg_ReadFloat(args, i); }
int32_t I(RValue* args, int32_t i) { return Arg_ReadInt32(args, i); }
uint32_t U(RValue* args, int32_t i) { return Arg_ReadUInt32(args, i); }

IBuffer* BufferArg(RValue* args, int32_t i) {
    // As with World, null comes back after the error, and the callers skip their write on it.
    IBuffer* buffer = Buffer_Get(Arg_ReadRefValidated(args, i, REFID_BUFFER, nullptr, 0, 0));
    if (!buffer) VM_Error("Illegal Buffer Index");
    return buffer;
}

int32_t SpriteArg(RValue* args, int32_t i) {
    // The bound only limits the index to the sprite table's size. An index in range may still have
    // no sprite data, which is why both draw functions test Sprite_Data before drawing.
    return Arg_ReadRefBounded(args, i, REFID_SPRITE, Sprite_TableSize(), nullptr, 0, 0);
}

// ---- particles ----

WF_BUILTIN(F_ParticleCreate) {
    Result_SetReal(result, -1);
    CPhysicsWorld* w = World("physics_particle_create");
    if (!w) return;
    // The world takes its parameters in a different order from the script: arguments 0, 5 and 7
    // come first, then 1 to 4, then 6. A change to either order has to be matched here, since
    // neighbouring parameters of the same type would be swapped without a compile error.
    Result_SetReal(result, w->CreateParticle(U(args, 0), static_cast<uint32_t>(I(args, 5)), I(args, 7), F(args, 1),
                                             F(args, 2), F(args, 3), F(args, 4), F(args, 6)));
}
WF_BUILTIN(F_ParticleDelete) {
    if (CPhysicsWorld* w = World("physics_particle_delete")) w->DeleteParticle(I(args, 0));
}
WF_BUILTIN(F_ParticleDeleteRegionCircle) {
    if (CPhysicsWorld* w = World("physics_particle_delete_region_circle"))
        w->DeleteParticlesInCircle(F(args, 0), F(args, 1), F(args, 2));
}
WF_BUILTIN(F_ParticleDeleteRegionBox) {
    if (CPhysicsWorld* w = World("physics_particle_delete_region_box"))
        w->DeleteParticlesInBox(F(args, 0), F(args, 1), F(args, 2), F(args, 3));
}
WF_BUILTIN(F_ParticleDeleteRegionPoly) {
    CPhysicsWorld* w = World("physics_particle_delete_region_poly");
    if (!w) return;
    CDS_List* list = DsList_Get(I(args, 0));
    if (!list) return;
    // The list holds coordinates as alternating x and y, so two items make a point and an odd last
    // item is dropped: 7 items give 3 points, and only items 0 to 5 are read. An empty list, or
    // one with a single item, gives 0 points and deletes nothing.
    const int32_t points = list->Size() / 2;
    if (points <= 0) return;
    // The list's items are script values, so they are converted into one contiguous float array,
    // the form the world's polygon call takes. The array lives only for the length of this call.
    std::vector<float> xy(size_t(points) * 2);
    for (int32_t i = 0; i < points * 2; ++i) xy[size_t(i)] = static_cast<float>(RValue_ToReal(list->GetItem(i)));
    w->DeleteParticlesInPolygon(xy.data(), points);
}
WF_BUILTIN(F_ParticleSetFlags) {
    if (CPhysicsWorld* w = World("physics_particle_set_flags")) w->SetParticleFlags(I(args, 0), U(args, 1));
}
WF_BUILTIN(F_ParticleSetCategoryFlags) {
    if (CPhysicsWorld* w = World("physics_particle_set_category_flags"))
        w->SetParticleCategoryFlags(I(args, 0), U(args, 1));
}
WF_BUILTIN(F_ParticleDraw) {
    CPhysicsWorld* w = World("physics_particles_draw");
    if (!w) return;
    const uint32_t typeFlags = U(args, 0);
    const int32_t category = I(args, 1), sprite = SpriteArg(args, 2), subImage = I(args, 3);
    // A sprite index without data draws nothing and raises no error at this point.
    if (Sprite_Data(sprite)) w->DrawParticles(typeFlags, category, sprite, subImage);
}
WF_BUILTIN(F_ParticleDrawExt) {
    CPhysicsWorld* w = World("physics_particles_draw");
    if (!w) return;
    const uint32_t typeFlags = U(args, 0);
    const int32_t category = I(args, 1), sprite = SpriteArg(args, 2), subImage = I(args, 3);
    const float xScale = F(args, 4), yScale = F(args, 5), angle = F(args, 6);
    const auto colour = static_cast<uint32_t>(I(args, 7));
    const float alpha = F(args, 8);
    // The script gives the angle in degrees and the world's call gets radians, so 90 becomes about
    // 1.5708. Scales, colour and alpha are passed on as read, though the world takes the colour
    // ahead of the scales.
    if (Sprite_Data(sprite))
        w->DrawParticlesExt(typeFlags, category, sprite, subImage, colour, xScale, yScale, angle * kPhysicsPi / 180.0f,
                            alpha);
}
WF_BUILTIN(F_ParticleCount) {
    Result_SetReal(result, -1);
    if (CPhysicsWorld* w = World("physics_particle_count")) Result_SetReal(result, w->Particles().Count());
}
WF_BUILTIN(F_ParticleGetData) {
    Result_SetReal(result, -1);
    CPhysicsWorld* w = World("physics_particle_data");
    if (!w) return;
    IBuffer* buffer = BufferArg(args, 0);
    // The data leaves through the buffer and not through the result, which stays -1 whether or not
    // anything was written. The second argument is read only once the buffer is known to exist.
    if (buffer) w->WriteAllParticleData(buffer, U(args, 1));
}
WF_BUILTIN(F_ParticleGetDataParticle) {
    Result_SetReal(result, -1);
    CPhysicsWorld* w = World("physics_particle_get_data_particle");
    if (!w) return;
    const int32_t index = I(args, 0);
    IBuffer* buffer = BufferArg(args, 1);
    // The particle index is handed on unchecked, so judging its range is left to the world.
    if (buffer) w->WriteOneParticleData(index, buffer, U(args, 2));
}

// ---- groups ----

WF_BUILTIN(F_GroupBegin) {
    // A group is built over several calls: begin, a shape (with its points for a polygon), then
    // end, which returns the world's answer. Each of them looks up the current world afresh, so
    // the whole sequence has to run while the same room is current. As in F_ParticleCreate the
    // order is rearranged: arguments 0, 1, 8 and 11 go first, then 2 to 7, then 9 and 10.
    if (CPhysicsWorld* w = World("physics_particle_group_begin"))
        w->ParticleGroupBegin(U(args, 0), U(args, 1), static_cast<uint32_t>(I(args, 8)), I(args, 11), F(args, 2),
                              F(args, 3), F(args, 4), F(args, 5), F(args, 6), F(args, 7), F(args, 9), F(args, 10));
}
WF_BUILTIN(F_GroupCircle) {
    if (CPhysicsWorld* w = World("physics_particle_group_circle")) w->ParticleGroupCircle(F(args, 0));
}
WF_BUILTIN(F_GroupBox) {
    if (CPhysicsWorld* w = World("physics_particle_group_box")) w->ParticleGroupBox(F(args, 0), F(args, 1));
}
WF_BUILTIN(F_GroupPolygon) {
    if (CPhysicsWorld* w = World("physics_particle_group_polygon")) w->ParticleGroupPolygon();
}
WF_BUILTIN(F_GroupAddPoint) {
    if (CPhysicsWorld* w = World("physics_particle_group_add_point")) w->ParticleGroupAddPoint(F(args, 0), F(args, 1));
}
WF_BUILTIN(F_GroupEnd) {
    Result_SetReal(result, -1);
    if (CPhysicsWorld* w = World("physics_particle_group_end")) Result_SetReal(result, w->ParticleGroupEnd());
}
WF_BUILTIN(F_GroupJoin) {
    if (CPhysicsWorld* w = World("physics_particle_group_join")) w->JoinParticleGroups(I(args, 0), I(args, 1));
}
WF_BUILTIN(F_GroupDelete) {
    if (CPhysicsWorld* w = World("physics_particle_group_delete")) w->DeleteParticleGroup(I(args, 0));
}
WF_BUILTIN(F_GroupGetData) {
    Result_SetReal(result, -1);
    CPhysicsWorld* w = World("physics_particle_group_get_data");
    if (!w) return;
    const int32_t group = I(args, 0);
    IBuffer* buffer = BufferArg(args, 1);
    if (buffer) w->WriteParticleGroupData(group, buffer, U(args, 2));
}
WF_BUILTIN(F_SetGroupFlags) {
    if (CPhysicsWorld* w = World("physics_particle_set_group_flags")) w->SetParticleGroupFlags(I(args, 0), U(args, 1));
}

// A group read: default -1, then the world's answer for the group argument.
template <typename Read>
void GroupRead(RValue* result, RValue* args, const char* name, Read&& read) {
    // The group argument is read only after the world is found, so without a world the result is
    // -1 and the argument is never converted.
    Result_SetReal(result, -1);
    if (CPhysicsWorld* w = World(name)) Result_SetReal(result, read(w, I(args, 0)));
}

// Each use defines one builtin whose lambda calls the named CPhysicsWorld method: the F_GroupMass
// line becomes a function returning double(w->GetParticleGroupMass(g)). The cast gives integer and
// float getters one return type, and a double holds any 32-bit integer exactly, so flag values
// lose no bits. The name is used only in the error message; the script name comes from kBuiltins.
#define WF_GROUP_READ(fn, name, method)                                                            \
    WF_BUILTIN(fn) {                                                                               \
        GroupRead(result, args, name, [](CPhysicsWorld* w, int32_t g) { return double(w->method(g)); }); \
    }
WF_GROUP_READ(F_GroupCount, "physics_particle_group_count", GetParticleGroupCount)
WF_GROUP_READ(F_GroupMass, "physics_particle_group_get_mass", GetParticleGroupMass)
WF_GROUP_READ(F_GroupInertia, "physics_particle_group_get_inertia", GetParticleGroupInertia)
WF_GROUP_READ(F_GroupCentreX, "physics_particle_group_get_centre_x", GetParticleGroupCentreX)
WF_GROUP_READ(F_GroupCentreY, "physics_particle_group_get_centre_y", GetParticleGroupCentreY)
WF_GROUP_READ(F_GroupVelX, "physics_particle_group_get_vel_x", GetParticleGroupVelocityX)
WF_GROUP_READ(F_GroupVelY, "physics_particle_group_get_vel_y", GetParticleGroupVelocityY)
WF_GROUP_READ(F_GroupAngVel, "physics_particle_group_get_ang_vel", GetParticleGroupAngularVelocity)
WF_GROUP_READ(F_GroupX, "physics_particle_group_get_x", GetParticleGroupX)
WF_GROUP_READ(F_GroupY, "physics_particle_group_get_y", GetParticleGroupY)
WF_GROUP_READ(F_GroupAngle, "physics_particle_group_get_angle", GetParticleGroupAngle)
WF_GROUP_READ(F_GetGroupFlags, "physics_particle_get_group_flags", GetParticleGroupFlags)
#undef WF_GROUP_READ

// ---- system parameters ----

template <typename Read>
void ParameterRead(RValue* result, const char* name, Read&& read) {
    // Works like GroupRead but for values of the whole particle system, so it needs no script
    // arguments.
    Result_SetReal(result, -1);
    if (CPhysicsWorld* w = World(name)) Result_SetReal(result, read(w));
}

WF_BUILTIN(F_GetMaxCount) {
    ParameterRead(result, "physics_particle_max_count", [](CPhysicsWorld* w) { return w->Particles().MaxCount(); });
}
WF_BUILTIN(F_GetRadius) {
    // Scripts give and receive the radius in pixels while the particle system holds it in metres.
    // Dividing by the scale here undoes the multiplication in F_SetRadius: with a scale of 0.1,
    // setting 20 passes 2 to the system, and reading 2 gives 20 again. The two have to change
    // together.
    ParameterRead(result, "physics_particle_radius",
                  [](CPhysicsWorld* w) { return w->Particles().Radius() / w->scale; });
}
WF_BUILTIN(F_GetDensity) {
    // Density, damping and gravity scale go through without conversion in both directions, unlike
    // the radius.
    ParameterRead(result, "physics_particle_density", [](CPhysicsWorld* w) { return w->Particles().Density(); });
}
WF_BUILTIN(F_GetDamping) {
    ParameterRead(result, "physics_particle_damping", [](CPhysicsWorld* w) { return w->Particles().Damping(); });
}
WF_BUILTIN(F_GetGravityScale) {
    ParameterRead(result, "physics_particle_gravity_scale",
                  [](CPhysicsWorld* w) { return w->Particles().GravityScale(); });
}
WF_BUILTIN(F_SetMaxCount) {
    if (CPhysicsWorld* w = World("physics_particle_set_max_count")) w->Particles().SetMaxCount(I(args, 0));
}
WF_BUILTIN(F_SetRadius) {
    // The scale is the current world's at the time of the call, so the same pixel radius gives
    // different metres in rooms of different scale.
    if (CPhysicsWorld* w = World("physics_particle_set_radius")) w->Particles().SetRadius(F(args, 0) * w->scale);
}
WF_BUILTIN(F_SetDensity) {
    if (CPhysicsWorld* w = World("physics_particle_set_density")) w->Particles().SetDensity(F(args, 0));
}
WF_BUILTIN(F_SetDamping) {
    if (CPhysicsWorld* w = World("physics_particle_set_damping")) w->Particles().SetDamping(F(args, 0));
}
WF_BUILTIN(F_SetGravityScale) {
    if (CPhysicsWorld* w = World("physics_particle_set_gravity_scale")) w->Particles().SetGravityScale(F(args, 0));
}

// Each row gives the script name, the function and an argument count. The functions index args
// without checking how many there are, so the count has to exceed the highest index read:
// physics_particle_draw_ext reads arguments 0 to 8 and has 9. Reading a further argument in a
// function means raising its number here.
const BuiltinFunction kBuiltins[] = {
    {"physics_particle_create", F_ParticleCreate, 8},
    {"physics_particle_delete", F_ParticleDelete, 1},
    {"physics_particle_delete_region_circle", F_ParticleDeleteRegionCircle, 3},
    {"physics_particle_delete_region_box", F_ParticleDeleteRegionBox, 4},
    {"physics_particle_delete_region_poly", F_ParticleDeleteRegionPoly, 1},
    {"physics_particle_set_flags", F_ParticleSetFlags, 2},
    {"physics_particle_set_category_flags", F_ParticleSetCategoryFlags, 2},
    {"physics_particle_draw", F_ParticleDraw, 4},
    {"physics_particle_draw_ext", F_ParticleDrawExt, 9},
    {"physics_particle_count", F_ParticleCount, 0},
    {"physics_particle_get_data", F_ParticleGetData, 2},
    {"physics_particle_get_data_particle", F_ParticleGetDataParticle, 3},
    {"physics_particle_group_begin", F_GroupBegin, 12},
    {"physics_particle_group_circle", F_GroupCircle, 2},
    {"physics_particle_group_box", F_GroupBox, 3},
    {"physics_particle_group_polygon", F_GroupPolygon, 1},
    {"physics_particle_group_add_point", F_GroupAddPoint, 3},
    {"physics_particle_group_end", F_GroupEnd, 0},
    {"physics_particle_group_join", F_GroupJoin, 2},
    {"physics_particle_group_delete", F_GroupDelete, 1},
    {"physics_particle_group_count", F_GroupCount, 1},
    {"physics_particle_group_get_data", F_GroupGetData, 3},
    {"physics_particle_group_get_mass", F_GroupMass, 1},
    {"physics_particle_group_get_inertia", F_GroupInertia, 1},
    {"physics_particle_group_get_centre_x", F_GroupCentreX, 1},
    {"physics_particle_group_get_centre_y", F_GroupCentreY, 1},
    {"physics_particle_group_get_vel_x", F_GroupVelX, 1},
    {"physics_particle_group_get_vel_y", F_GroupVelY, 1},
    {"physics_particle_group_get_ang_vel", F_GroupAngVel, 1},
    {"physics_particle_group_get_x", F_GroupX, 1},
    {"physics_particle_group_get_y", F_GroupY, 1},
    {"physics_particle_group_get_angle", F_GroupAngle, 1},
    {"physics_particle_set_group_flags", F_SetGroupFlags, 2},
    {"physics_particle_get_group_flags", F_GetGroupFlags, 1},
    {"physics_particle_get_max_count", F_GetMaxCount, 0},
    {"physics_particle_get_radius", F_GetRadius, 0},
    {"physics_particle_get_density", F_GetDensity, 0},
    {"physics_particle_get_damping", F_GetDamping, 0},
    {"physics_particle_get_gravity_scale", F_GetGravityScale, 0},
    {"physics_particle_set_max_count", F_SetMaxCount, 1},
    {"physics_particle_set_radius", F_SetRadius, 1},
    {"physics_particle_set_density", F_SetDensity, 1},
    {"physics_particle_set_damping", F_SetDamping, 1},
    {"physics_particle_set_gravity_scale", F_SetGravityScale, 1},
};
// Stops the build when a row is added or lost without this number being updated. It does not
// notice a wrong name, function or argument count.
static_assert(std::size(kBuiltins) == 44);

}  // namespace

// The count pointer is written without a test, so it must not be null.
const BuiltinFunction* PhysicsParticleBuiltins_Table(int32_t* count) {
    *count = static_cast<int32_t>(std::size(kBuiltins));
    // The array has static storage, so the pointer stays valid for the whole run and the caller
    // must not free it.
    return kBuiltins;
}
