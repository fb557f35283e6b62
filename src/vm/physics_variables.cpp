// The phy_ variables: an instance's physics body read and written in the
// room's units (pixels, degrees, per step) rather than the world's (metres,
// radians, per second).
#include <cmath>

#include "core/timing.h"
#include "value/instance.h"
#include "value/runtime_error.h"
#include "vm/builtin_variables_internal.h"
#include "vm/builtin_variables_services.h"

namespace {

// Serves the phy_ variables from a table whose getters and setters are template instances, so each
// row fixes its quantity at compile time. A read copies the body's state into a PhysicsBodyState,
// finds the room's world if the quantity depends on its scale, and converts in Quantity. A write
// makes the same world check, then finds the body and passes the new value to one hook. Nothing is
// cached here: room, world, body and frame timer are reached afresh on each access through hooks
// and globals.
constexpr float kPiF = 3.1415927f;
// Divides by the float value of pi, so an angle equal to kPiF reads as 180 degrees and not a
// little more.
constexpr double kDegreesPerRadian = 180.0 / double(kPiF);

enum class Phy {
    Rotation, AngularVelocity, PositionX, PositionY, LinearVelocityX, LinearVelocityY, SpeedX, SpeedY, Speed,
    AngularDamping, LinearDamping, Bullet, FixedRotation, Active, Sleeping, Dynamic, Kinematic, Mass, Inertia,
    ComX, ComY, PreviousX, PreviousY,
};

// Quantities measured in the room's units need the room's physics world.
constexpr bool NeedsWorld(Phy q) {
    // A new quantity that Quantity divides by the scale has to be listed here too. Otherwise it
    // falls to the default, GV_Phy keeps a scale of 1, and the script gets metres. Unlisted
    // quantities, such as mass or damping, can be read even in a room without a world.
    switch (q) {
        case Phy::PositionX: case Phy::PositionY: case Phy::LinearVelocityX: case Phy::LinearVelocityY:
        case Phy::SpeedX: case Phy::SpeedY: case Phy::Speed: case Phy::ComX: case Phy::ComY:
        case Phy::PreviousX: case Phy::PreviousY:
            return true;
        default:
            return false;
    }
}

// The current room's world, or null; *hasRoom tells the two cases apart.
CPhysicsWorld* RoomWorld(bool* hasRoom) {
    *hasRoom = g_VarRoom.currentRoom && g_VarRoom.currentRoom();
    // Getters answer undefined in both cases. Setters part them: no room means the write is
    // dropped quietly, a room without a world is an error.
    return *hasRoom && g_VarPhysics.roomWorld ? g_VarPhysics.roomWorld() : nullptr;
}

// Metres per pixel: reads divide by it and writes multiply. At a scale of 0.1, a body at x = 5
// reads as pixel 50. Without the hook, pixels and metres coincide.
float WorldScale(CPhysicsWorld* world) { return g_VarPhysics.worldScale ? g_VarPhysics.worldScale(world) : 1.0f; }
// Turns per-second velocities into per-step speeds, with 30 steps a second assumed while there is
// no frame timer.
double FrameRate() { return g_GameInfo.frameTimer ? g_GameInfo.frameTimer->GetFPS() : 30.0; }

// The scale matters only to the quantities listed in NeedsWorld; for the others the caller passes
// 1.
double Quantity(Phy q, const PhysicsBodyState& b, double scale) {
    switch (q) {
        case Phy::Rotation: return b.angle * kDegreesPerRadian;
        case Phy::AngularVelocity: return b.angularVelocity * kDegreesPerRadian;
        case Phy::PositionX: return b.x / scale;
        case Phy::PositionY: return b.y / scale;
        case Phy::LinearVelocityX: return b.vx / scale;
        case Phy::LinearVelocityY: return b.vy / scale;
        // With vx = 6, a scale of 0.1 and 30 frames a second, this is 60 pixels a second, or 2
        // pixels a step.
        case Phy::SpeedX: return b.vx / scale / FrameRate();
        case Phy::SpeedY: return b.vy / scale / FrameRate();
        // The components are narrowed to float before squaring, so the length is computed in
        // single precision. Steps of 3 and 4 pixels give 5.
        case Phy::Speed: {
            auto sx = static_cast<float>(b.vx / scale / FrameRate());
            auto sy = static_cast<float>(b.vy / scale / FrameRate());
            return std::sqrt(sx * sx + sy * sy);
        }
        case Phy::AngularDamping: return b.angularDamping;
        case Phy::LinearDamping: return b.linearDamping;
        case Phy::Bullet: return b.bullet ? 1 : 0;
        case Phy::FixedRotation: return b.fixedRotation ? 1 : 0;
        case Phy::Active: return b.active ? 1 : 0;
        case Phy::Sleeping: return b.awake ? 0 : 1;
        // A body whose type is neither 2 nor 1 reads 0 from both this and the kinematic case.
        case Phy::Dynamic: return b.type == 2 ? 1 : 0;
        case Phy::Kinematic: return b.type == 1 ? 1 : 0;
        case Phy::Mass: return b.mass;
        // Adds the parallel axis term, mass times the squared distance of the local centre from
        // the body's origin. Inertia 2, mass 3 and a centre at (1, 2) give 2 + 3 * 5 = 17. The
        // result stays in the world's units.
        case Phy::Inertia:
            return b.inertia + b.mass * (b.localCentreX * b.localCentreX + b.localCentreY * b.localCentreY);
        case Phy::ComX: return b.worldCentreX / scale;
        case Phy::ComY: return b.worldCentreY / scale;
        case Phy::PreviousX: return b.previousX / scale;
        case Phy::PreviousY: return b.previousY / scale;
    }
    return 0;
}

template <Phy Q>
bool GV_Phy(ScriptObject* self, int32_t, RValue* out) {
    Instance* inst = AsInstance(self);
    if (!inst) return false;
    PhysicsBodyState body{};
    // The order matters: the hook is called only once both it and the body are known to exist. No
    // body is not an error for a read, unlike for a write.
    if (!inst->m_pPhysicsObject || !g_VarPhysics.readBody || !g_VarPhysics.readBody(inst->m_pPhysicsObject, &body))
        return Out_Undefined(out);
    double scale = 1.0;
    if (NeedsWorld(Q)) {
        bool hasRoom;
        CPhysicsWorld* world = RoomWorld(&hasRoom);
        if (!world) return Out_Undefined(out);
        scale = WorldScale(world);
    }
    return Out_Real(out, Quantity(Q, body, scale));
}

// ---- contact points of the collision being handled ------------------------------------------------------

bool GV_CollisionPoints(ScriptObject* self, int32_t, RValue* out) {
    Instance* inst = AsInstance(self);
    if (!inst) return false;
    bool hasRoom;
    CPhysicsWorld* world = RoomWorld(&hasRoom);
    // The count is asked by instance and not by body, so m_pPhysicsObject is not looked at here.
    if (!world || !g_VarPhysics.collisionPointCount) return Out_Undefined(out);
    return Out_Real(out, g_VarPhysics.collisionPointCount(world, inst));
}

// One function for four variables: Normal picks the hook and Y the coordinate that is kept. The
// hook delivers both coordinates at once and the other one is dropped.
template <bool Normal, bool Y>
bool GV_Contact(ScriptObject* self, int32_t index, RValue* out) {
    static constexpr const char* kName =
        Normal ? (Y ? "phy_col_normal_y" : "phy_col_normal_x") : (Y ? "phy_collision_y" : "phy_collision_x");
    Instance* inst = AsInstance(self);
    if (!inst) return false;
    bool hasRoom;
    CPhysicsWorld* world = RoomWorld(&hasRoom);
    if (!world) return Out_Undefined(out);
    // Checked after the world, so without one even a negative index gives undefined and no error.
    if (index < 0) {
        VM_Error("Invalid index passed to %s %d", kName, index);
        return false;
    }
    auto read = Normal ? g_VarPhysics.collisionNormal : g_VarPhysics.collisionPoint;
    float x = 0, y = 0;
    if (read && read(world, inst, index, &x, &y)) Out_Real(out, Y ? y : x);
    return true;
}

// ---- setters ---------------------------------------------------------------------------------------------

// The instance's body, or null after the not-enabled report.
CPhysicsObject* BodyForSetting(Instance* inst) {
    if (inst->m_pPhysicsObject) return inst->m_pPhysicsObject;
    // The hook may be absent or return null; the fallback below keeps a null pointer away from the
    // %s.
    const char* name = g_VarRoom.objectName ? g_VarRoom.objectName(inst->i_objectindex) : nullptr;
    VM_Error("Can not set the physics property for object \"%s\", as physics have not been enabled for this object.",
             name ? name : "<undefined>");
    return nullptr;
}

// The order is significant: the quantities that need the world must stay together from PositionX
// to SpeedY, because SetNeedsWorld tests a range.
enum class PhySet {
    Rotation, AngularVelocity, PositionX, PositionY, LinearVelocityX, LinearVelocityY, SpeedX, SpeedY,
    AngularDamping, LinearDamping, Bullet, FixedRotation, Active,
};

// PositionX is 2 and SpeedY is 7, so AngularVelocity (1) and AngularDamping (8) fall just outside.
constexpr bool SetNeedsWorld(PhySet q) { return q >= PhySet::PositionX && q <= PhySet::SpeedY; }

// A missing hook turns the write into a no-op, and SV_Phy still reports success.
template <typename Fn, typename... Args>
void Apply(Fn fn, Args... args) {
    if (fn) fn(args...);
}

template <PhySet Q>
bool SV_Phy(ScriptObject* self, int32_t, const RValue* value) {
    Instance* inst = AsInstance(self);
    if (!inst) return false;
    double v = Var_Real(value);
    double scale = 1.0;
    if (SetNeedsWorld(Q)) {
        bool hasRoom;
        CPhysicsWorld* world = RoomWorld(&hasRoom);
        // This comes before the body check, so outside a room a position or speed write succeeds
        // without effect even for an instance that has no body.
        if (!hasRoom) return true;
        if (!world) {
            VM_Error("Can not set any physics properties as physics has not been in this room.");
            return false;
        }
        scale = WorldScale(world);
    }
    CPhysicsObject* body = BodyForSetting(inst);
    if (!body) return false;
    PhysicsBodyState now{};
    // The position and velocity hooks take both coordinates, so the current state supplies the one
    // not being written. Setting x to 50 must leave y where it is.
    if (SetNeedsWorld(Q) && g_VarPhysics.readBody) g_VarPhysics.readBody(body, &now);
    const VariablePhysicsServices& p = g_VarPhysics;
    // Narrowing comes last, after the products with scale and frame rate have been formed in
    // double.
    auto f = [](double d) { return static_cast<float>(d); };
    switch (Q) {
        case PhySet::Rotation: Apply(p.setAngle, body, f(v)); break;
        case PhySet::AngularVelocity: Apply(p.setAngularVelocity, body, f(v)); break;
        case PhySet::PositionX: Apply(p.setPosition, body, f(v * scale), now.y); break;
        case PhySet::PositionY: Apply(p.setPosition, body, now.x, f(v * scale)); break;
        case PhySet::LinearVelocityX: Apply(p.setLinearVelocity, body, f(v * scale), now.vy); break;
        case PhySet::LinearVelocityY: Apply(p.setLinearVelocity, body, now.vx, f(v * scale)); break;
        // The inverse of the getter: 2 pixels a step at a scale of 0.1 and 30 frames a second
        // become 6 metres a second.
        case PhySet::SpeedX: Apply(p.setLinearVelocity, body, f(v * scale * FrameRate()), now.vy); break;
        case PhySet::SpeedY: Apply(p.setLinearVelocity, body, now.vx, f(v * scale * FrameRate())); break;
        case PhySet::AngularDamping: Apply(p.setAngularDamping, body, f(v)); break;
        case PhySet::LinearDamping: Apply(p.setLinearDamping, body, f(v)); break;
        // The flags are true strictly above 0.5, so 0.5 itself and negative numbers count as
        // false.
        case PhySet::Bullet: Apply(p.setBullet, body, v > 0.5); break;
        case PhySet::FixedRotation: Apply(p.setFixedRotation, body, v > 0.5); break;
        case PhySet::Active: Apply(p.setActive, body, v > 0.5); break;
    }
    return true;
}

// A null third column means the variable has no setter. In the other rows the Phy and PhySet names
// must agree, since nothing else ties a getter to its setter.
const BuiltinVariableRow kPhysicsRows[] = {
    {"phy_rotation", GV_Phy<Phy::Rotation>, SV_Phy<PhySet::Rotation>},
    {"phy_position_x", GV_Phy<Phy::PositionX>, SV_Phy<PhySet::PositionX>},
    {"phy_position_y", GV_Phy<Phy::PositionY>, SV_Phy<PhySet::PositionY>},
    {"phy_angular_velocity", GV_Phy<Phy::AngularVelocity>, SV_Phy<PhySet::AngularVelocity>},
    {"phy_linear_velocity_x", GV_Phy<Phy::LinearVelocityX>, SV_Phy<PhySet::LinearVelocityX>},
    {"phy_linear_velocity_y", GV_Phy<Phy::LinearVelocityY>, SV_Phy<PhySet::LinearVelocityY>},
    {"phy_speed_x", GV_Phy<Phy::SpeedX>, SV_Phy<PhySet::SpeedX>},
    {"phy_speed_y", GV_Phy<Phy::SpeedY>, SV_Phy<PhySet::SpeedY>},
    {"phy_angular_damping", GV_Phy<Phy::AngularDamping>, SV_Phy<PhySet::AngularDamping>},
    {"phy_linear_damping", GV_Phy<Phy::LinearDamping>, SV_Phy<PhySet::LinearDamping>},
    {"phy_bullet", GV_Phy<Phy::Bullet>, SV_Phy<PhySet::Bullet>},
    {"phy_fixed_rotation", GV_Phy<Phy::FixedRotation>, SV_Phy<PhySet::FixedRotation>},
    {"phy_active", GV_Phy<Phy::Active>, SV_Phy<PhySet::Active>},
    {"phy_mass", GV_Phy<Phy::Mass>, nullptr},
    {"phy_inertia", GV_Phy<Phy::Inertia>, nullptr},
    {"phy_com_x", GV_Phy<Phy::ComX>, nullptr},
    {"phy_com_y", GV_Phy<Phy::ComY>, nullptr},
    {"phy_speed", GV_Phy<Phy::Speed>, nullptr},
    {"phy_dynamic", GV_Phy<Phy::Dynamic>, nullptr},
    {"phy_kinematic", GV_Phy<Phy::Kinematic>, nullptr},
    {"phy_sleeping", GV_Phy<Phy::Sleeping>, nullptr},
    {"phy_position_xprevious", GV_Phy<Phy::PreviousX>, nullptr},
    {"phy_position_yprevious", GV_Phy<Phy::PreviousY>, nullptr},
    {"phy_collision_points", GV_CollisionPoints, nullptr},
    {"phy_collision_x", GV_Contact<false, false>, nullptr},
    {"phy_collision_y", GV_Contact<false, true>, nullptr},
    {"phy_col_normal_x", GV_Contact<true, false>, nullptr},
    {"phy_col_normal_y", GV_Contact<true, true>, nullptr},
};

}  // namespace

// The rows have static storage, so pointers to them stay valid for the whole run.
void Variable_BuiltIn_RegisterPhysics() { Variables_AddRows(kPhysicsRows); }
