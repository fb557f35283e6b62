// A room's physics world (CPhysicsWorld): the owner of one library world,
// its contact stack, contact listener and filter, the 32 collision-category
// records of the objects bound in it, and the per-frame step.
//
// Units, binding for all physics code:
// - lengths and positions: the library works in metres, the room in pixels;
//   `scale` is metres per pixel (metres = pixels x scale). Velocities convert
//   alike; forces, impulses, masses, densities, frictions and restitutions
//   pass unconverted;
// - axes: x right and y down in both frames (the default gravity (0, 10)
//   pulls towards the bottom of the room);
// - angles: the library's body angle is radians, clockwise on screen.
//   image_angle (degrees, counter-clockwise) = library angle x (-180 / pi);
//   the script-facing physics angles (phy_rotation and the rest) = library
//   angle x (180 / pi). pi is the single-precision kPhysicsPi;
// - time: seconds; updateSpeed is physics steps per second.
//
// Life: a room's world is made when its record is read (the game's speed,
// the room's scale and gravity) or copied from that when the room starts
// (world/room.h's RoomPhysicsServices, filled by physics_plugin.cpp), and
// destroyed when the room is emptied. The destructor deletes every physics
// object still in the world, deactivated instances' too, and clears their
// instances' links, so no instance is left pointing into a dead world.
//
// The frame: the motion pass of a room with a world calls Update instead of
// moving instances (world/update_phase.h), and the room's own collision
// event pass is skipped.
//
// Main thread only.
#pragma once

#include <box2d/box2d.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "physics/liquid_particles.h"
#include "physics/physics_contacts.h"

class CPhysicsFixture;
class CPhysicsObject;
class IBuffer;
struct CPhysicsJoint;
class Instance;

constexpr float kPhysicsPi = 3.1415927f;
constexpr int32_t kPhysicsCategoryCount = 32;
constexpr int32_t kPhysicsDefaultIterations = 10;
// The most sub-steps a frame takes and the most iterations a step makes: a
// world asked for more is held to these, with a console line, so that no
// frame's step runs for ever (a frame makes at most 100 x 100 solver
// iterations a contact).
constexpr int32_t kPhysicsMaxSubSteps = 100;
constexpr int32_t kPhysicsMaxIterations = 100;

// One collision category: given to an object (or the ancestor standing for
// it) on its first bind in the world, never released while the world lives.
// The category bits hold bit i only (1 << i as a signed 32-bit value,
// widened); the mask collects the category bits of its partners. Only the
// low 32 bits of each reach the filter.
struct PhysicsCategory {
    int32_t objectIndex = -1;  // -1: free
    int64_t categoryBits = 0;
    int64_t maskBits = 0;
};

// The update speed a frame's sub-steps run at: updateSpeed, held to
// kPhysicsMaxSubSteps steps a frame at fps frames per second (fps >= 1).
inline int32_t PhysicsWorld_SubStepSpeed(int32_t updateSpeed, int32_t fps) {
    return static_cast<int32_t>(std::min<int64_t>(updateSpeed, int64_t{fps} * kPhysicsMaxSubSteps));
}

// Calls step(seconds) for each sub-step of one frame at fps frames per
// second: (speed / fps) rounded up steps of 1 / speed s, the last one
// shortened so that they add up to 1 / fps s, where speed is updateSpeed
// held to kPhysicsMaxSubSteps a frame (PhysicsWorld_SubStepSpeed). None for
// updateSpeed <= 0.
template <typename Step>
void PhysicsWorld_ForEachSubStep(int32_t updateSpeed, int32_t fps, Step&& step) {
    if (updateSpeed <= 0 || fps < 1) return;
    const int32_t speed = PhysicsWorld_SubStepSpeed(updateSpeed, fps);
    for (float d = static_cast<float>(speed) / static_cast<float>(fps); d > 0; d -= 1.0f)
        step(1.0f / static_cast<float>(speed) * std::min(d, 1.0f));
}

class CPhysicsWorld {
public:
    // Gravity (0, 10), iterations 10, not paused, every category free.
    CPhysicsWorld(int32_t updateSpeed, float scale);
    // A room's copy of its record's world: update speed, iterations, scale
    // and the library world's current gravity; nothing else.
    CPhysicsWorld(const CPhysicsWorld& source);
    ~CPhysicsWorld();
    CPhysicsWorld& operator=(const CPhysicsWorld&) = delete;

    // The frame's step, with the game's speed and whether any active
    // instance follows a path:
    //  1. fps < 1: nothing;
    //  2. the path pass (UpdatePaths), even while paused; paused: stop;
    //  3. bodies of instances marked destroyed are deleted; the others note
    //     their position as the previous one;
    //  4. the sub-steps (PhysicsWorld_ForEachSubStep) of at most
    //     kPhysicsMaxIterations iterations each, then forces cleared (the
    //     first frame held to either bound prints a line saying so);
    //  5. every body's position and angle written into its instance
    //     (static and sleeping ones too), x and y directly, the bounding box
    //     marked dirty;
    //  6. the Collision events of the step's contacts (DispatchCollisions).
    void Update(int32_t fps, bool followPaths);
    // The current room's path followers, in list order: each advances along
    // its path (End Of Path when it reports an end); one whose body is not
    // dynamic then has the body moved to its new place.
    void UpdatePaths();
    // The library world's gravity (m/s^2, unconverted); any value but (0, 0)
    // wakes every sleeping dynamic body. Refused (unchanged) when not finite.
    void SetGravity(float x, float y);
    b2Vec2 Gravity() const { return m_world->GetGravity(); }

    // Destroys the object's library body (with its fixtures) after clearing
    // them from the pending contact records; the object stays, bodiless.
    // Callers that discard the object delete it instead.
    void DestroyBody(CPhysicsObject* object);

    // Binds a fixture to an instance: makes the instance's body when it has
    // none, adds a library fixture made from the fixture's current
    // definition and gives its fixture id, or -1 (no fixture added):
    // - the shape is finished first (CPhysicsFixture::FinaliseShape); none:
    //   the runtime error "No fixture shape data present for %s\n";
    // - the filter is the object's collision category (0 and 0, colliding
    //   with nothing but a positive group, when it has none);
    // - a new body is dynamic when density > 0, else kinematic when the
    //   fixture says so, else static; turned by the instance's image angle;
    //   placed at the instance's position less the offset (turned) when
    //   keepOffset, and otherwise with the shape moved by the offset (turned)
    //   instead. A body without fixtures takes the type of its first bind;
    // - a new body refreshes the filters of every body in the world.
    // Refused inputs (physics_validation.h) add nothing.
    int32_t BindFixture(CPhysicsFixture* fixture, Instance* inst, bool keepOffset, float offsetX, float offsetY);

    // The category record standing for an object, set up and linked to its
    // partners (objects sharing a Collision event with it) on first use; -1
    // when the object has no partner or no record is left ("Unable to assign
    // a collision category for object %s.\nConsider using parenting to
    // reduce collision overheads where possible.").
    int32_t SetupCollisionCategory(int32_t objectIndex);
    int32_t AllocateCollisionCategory(int32_t objectIndex);
    int32_t FindCollisionCategory(int32_t objectIndex) const;
    // Every fixture of every body with a category takes that record's
    // current bits (its group index kept); changed ones are refiltered.
    void RefreshFilters();

    // Pops every contact record, last first, and performs the Collision event
    // of each live pair on both instances (A with B as other, then B with A),
    // unless one of them is destroyed or awaiting the destruction pass
    // (tested once, before the first event). The record is the current
    // collision while its events run.
    void DispatchCollisions();
    // The current collision as instance sees it: nothing (0 / false) outside
    // a physics Collision event or for an instance not in the pair. Points
    // are numbered across the record's manifolds in order; a point is in
    // pixels, a normal a unit vector.
    int32_t GetCollisionPointCount(const Instance* inst) const;
    bool GetCollisionPoint(const Instance* inst, int32_t n, float* x, float* y) const;
    bool GetCollisionNormal(const Instance* inst, int32_t n, float* x, float* y) const;

    // ---- joints (physics_joints.h) ----
    // Each joins the bodies of two physics objects of this world (a: the
    // first instance's, b: the second's), wakes both and gives the new
    // joint's id, or -1 when refused. Anchors, translations and lengths are
    // pixels (converted with the scale) unless named metres; angles degrees.
    int32_t CreateDistanceJoint(CPhysicsObject* a, CPhysicsObject* b, float ax, float ay, float bx, float by,
                                bool collide);
    int32_t CreateRopeJoint(CPhysicsObject* a, CPhysicsObject* b, float ax, float ay, float bx, float by,
                            float maxLength, bool collide);
    int32_t CreateRevoluteJoint(CPhysicsObject* a, CPhysicsObject* b, float x, float y, float lowerDegrees,
                                float upperDegrees, bool limit, float maxMotorTorque, float motorSpeed, bool motor,
                                bool collide);
    int32_t CreatePrismaticJoint(CPhysicsObject* a, CPhysicsObject* b, float x, float y, float axisX, float axisY,
                                 float lower, float upper, bool limit, float maxMotorForce, float motorSpeed,
                                 bool motor, bool collide);
    // The local anchors are metres in each body's frame.
    int32_t CreatePulleyJoint(CPhysicsObject* a, CPhysicsObject* b, float groundAX, float groundAY, float groundBX,
                              float groundBY, float localAX, float localAY, float localBX, float localBY, float ratio,
                              bool collide);
    int32_t CreateWheelJoint(CPhysicsObject* a, CPhysicsObject* b, float x, float y, float axisX, float axisY,
                             bool motor, float maxMotorTorque, float motorSpeed, float frequency, float dampingRatio,
                             bool collide);
    // The reference angle in the sense of phy_rotation (body B's angle less
    // body A's, degrees).
    int32_t CreateWeldJoint(CPhysicsObject* a, CPhysicsObject* b, float x, float y, float referenceDegrees,
                            float frequency, float dampingRatio, bool collide);
    int32_t CreateFrictionJoint(CPhysicsObject* a, CPhysicsObject* b, float x, float y, float maxForce,
                                float maxTorque, bool collide);
    // Over two revolute or prismatic joints of this world; -1 for any other
    // kind. The gear drives the second bodies of its two joints, so those
    // are the bodies it links in the library (a and b only need bodies).
    int32_t CreateGearJoint(CPhysicsObject* a, CPhysicsObject* b, CPhysicsJoint* joint1, CPhysicsJoint* joint2,
                            float ratio);

    // Whether the instance's shapes, placed at (x, y) metres turned by
    // `angle` radians, overlap the other's shapes where its body is: false
    // when either has no body or no fixtures. Chains take part by their
    // first edge. The instance's body is not moved.
    bool TestOverlap(Instance* inst, Instance* other, float x, float y, float angle);

    // Draws the world through the library's debug drawing (physics_debug_draw.h):
    // flag 0x1 shapes, 0x2 joints, 0x4 centres of mass, 0x8 bounding boxes,
    // 0x40 broad-phase pairs; other bits are ignored.
    void DrawDebug(uint32_t flags);

    // ---- liquid particles (physics_world_particles.cpp) ----
    // Pixels in and out, converted with the scale; colours 0xBBGGRR with
    // alpha 0 to 1; group angles in the instance-angle sense (degrees,
    // counter-clockwise), angular velocities in the body sense. Refused
    // inputs (non-finite numbers, polygons the validation layer refuses)
    // make nothing: -1 for creations.
    int32_t CreateParticle(uint32_t flags, uint32_t colour, int32_t category, float x, float y, float vx, float vy,
                           float alpha);
    void DeleteParticle(int32_t index);
    void DeleteParticlesInCircle(float x, float y, float radius);
    void DeleteParticlesInBox(float x, float y, float halfWidth, float halfHeight);
    // Points are pixel pairs; the first 8 are used.
    void DeleteParticlesInPolygon(const float* xy, int32_t count);
    void SetParticleFlags(int32_t index, uint32_t flags);
    // Category 0 selects every particle.
    void SetParticleCategoryFlags(int32_t category, uint32_t flags);

    // The group definition, built up between a begin and an end; the shape
    // stays from one group to the next until replaced.
    void ParticleGroupBegin(uint32_t flags, uint32_t groupFlags, uint32_t colour, int32_t category, float x, float y,
                            float angle, float vx, float vy, float angularVelocity, float alpha, float strength);
    void ParticleGroupCircle(float radius);
    // A half size of 0 is taken as 1 pixel.
    void ParticleGroupBox(float halfWidth, float halfHeight);
    void ParticleGroupPolygon();
    // At most 8 points; more are ignored, as is a point with no polygon.
    void ParticleGroupAddPoint(float x, float y);
    // The new group's handle (the lowest empty slot, else a new one; the
    // table grows from n to (3n + 3) / 2 slots), or -1.
    int32_t ParticleGroupEnd();
    void JoinParticleGroups(int32_t a, int32_t b);
    void DeleteParticleGroup(int32_t handle);
    void SetParticleGroupFlags(int32_t handle, uint32_t flags);
    // Reads: 0 for a handle out of range or an empty slot.
    uint32_t GetParticleGroupFlags(int32_t handle) const;
    int32_t GetParticleGroupCount(int32_t handle) const;
    float GetParticleGroupMass(int32_t handle) const;
    float GetParticleGroupInertia(int32_t handle) const;
    float GetParticleGroupCentreX(int32_t handle) const;
    float GetParticleGroupCentreY(int32_t handle) const;
    float GetParticleGroupVelocityX(int32_t handle) const;
    float GetParticleGroupVelocityY(int32_t handle) const;
    float GetParticleGroupAngularVelocity(int32_t handle) const;
    float GetParticleGroupX(int32_t handle) const;
    float GetParticleGroupY(int32_t handle) const;
    float GetParticleGroupAngle(int32_t handle) const;
    int32_t ParticleGroupSlots() const { return static_cast<int32_t>(m_groups.size()); }

    // Exports: for each particle from first to end - 1, the fields that flags
    // select (0x1 flags u32; 0x2 position x, y f32; 0x4 velocity x, y f32;
    // 0x8 colour u32 as ARGB; 0x10 category s32), through the buffer's typed
    // writes; the buffer's position is put back afterwards. Nothing unless
    // 0 <= first <= end <= count and first < count.
    void WriteParticleData(IBuffer* buffer, uint32_t flags, int32_t first, int32_t end);
    void WriteAllParticleData(IBuffer* buffer, uint32_t flags);
    void WriteOneParticleData(int32_t index, IBuffer* buffer, uint32_t flags);
    void WriteParticleGroupData(int32_t handle, IBuffer* buffer, uint32_t flags);

    // Sprite quads over the particles whose flags are 0 or meet typeFlags
    // and whose category is `category` (0: any), with the frame
    // subImage wrapped into the sprite's frames.
    void DrawParticles(uint32_t typeFlags, int32_t category, int32_t sprite, int32_t subImage);
    void DrawParticlesExt(uint32_t typeFlags, int32_t category, int32_t sprite, int32_t subImage, uint32_t colour,
                          float xScale, float yScale, float angle, float alpha);

    LiquidParticleSystem& Particles() { return *m_particles; }

    b2World* Library() const { return m_world.get(); }
    PhysicsContactStack& Contacts() { return m_contacts; }
    const PhysicsContactRecord* CurrentCollision() const { return m_current; }

    // Set directly by the built-ins.
    int32_t updateSpeed;
    int32_t iterations = kPhysicsDefaultIterations;
    float scale;
    bool paused = false;
    PhysicsCategory categories[kPhysicsCategoryCount];

private:
    void Init();
    // Prints a line when the frame's sub-steps or a step's iterations are
    // held to their bounds, once for each update speed, frame rate and
    // iteration count so held.
    void ReportHeldSteps(int32_t fps);
    // The manifold that holds point n of the current collision, and n's
    // index in it; false when there is none.
    bool FindPoint(const Instance* inst, int32_t n, int32_t* manifold, int32_t* point) const;

    PhysicsContactStack m_contacts;
    const PhysicsContactRecord* m_current = nullptr;
    int64_t m_heldSpeedReported = -1;       // updateSpeed << 32 | fps of the last line
    int32_t m_heldIterationsReported = -1;
    std::unique_ptr<b2World> m_world;
    std::unique_ptr<PhysicsContactListener> m_listener;
    std::unique_ptr<PhysicsContactFilter> m_filter;

    // The liquid particles, their group table (a handle is a slot; empty
    // slots are null) and the group definition being built.
    void InitParticles();
    void EmptyParticleGroups();
    LiquidGroup* GroupAt(int32_t handle) const;
    std::unique_ptr<LiquidParticleSystem> m_particles;
    std::vector<LiquidGroup*> m_groups;
    LiquidGroupDef m_groupDef;
    std::unique_ptr<b2Shape> m_groupShape;
};

// The instance of a library body, or null.
inline Instance* PhysicsBody_Instance(const b2Body* body) {
    return body ? reinterpret_cast<Instance*>(const_cast<b2Body*>(body)->GetUserData().pointer) : nullptr;
}
