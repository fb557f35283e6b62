// The liquid-particle system of a physics world: a small fluid of our own,
// stepped after each of the library world's sub-steps. Everything is in the
// library's units (metres, seconds, radians); the world converts.
//
// Storage is a structure of arrays indexed by particle; a group is a
// contiguous range of indices (a join moves the second group's particles
// right after the first's). New particles are appended. Deleted particles
// are only marked (the zombie bit) and leave at the end of the next step,
// the survivors keeping their order, so later indices shift down then. A
// group that has lost all its particles is destroyed at that point and the
// owner is told (GroupListener), before anything can hand it out again.
//
// The step, per sub-step of dt seconds:
//  1. velocity: gravity x gravity scale, then damping;
//  2. neighbours: a uniform grid of one diameter per cell; a pair closer
//     than one diameter has the weight 1 - distance / diameter;
//  3. one pressure pass (each particle's weight sum above the rest weight
//     pushes pairs apart) and one viscosity pass (pairs' relative velocities
//     shrink; more for viscous particles). A pair with a powder particle
//     has no viscosity: it is a granular contact, its approach stopped and
//     its sliding held back by friction, so powder piles up. Two tensile
//     particles draw each other in (surface tension gathers them into
//     droplets). A static-pressure particle adds a lasting pressure of its
//     own, which grows while it is packed above the rest weight, shrinks
//     below it and is blended with its static-pressure neighbours': at rest
//     it holds the fluid up in place of compression, so the packing evens
//     out from top to bottom;
//  4. springs: spring particles of a group keep the distances their pairs
//     had when the springs were made; elastic shapes: the elastic particles
//     of a group are pulled towards their shape when it was made, turned and
//     moved as the group is now; solid groups: a particle of another group
//     next to a solid group's particle is pushed out, the harder the deeper
//     that particle lies in its group (its distance through the group from
//     the group's surface);
//  5. rigid groups take their mean linear and angular velocity;
//  6. speed clamped to one radius per sub-step, so that a particle that
//     starts outside a fixture cannot cross it;
//  7. barriers: a particle whose move would cross the segment between two
//     neighbouring barrier particles keeps to its side of it (a barrier
//     particle keeps its neighbours out of the segments to its eight nearest
//     barrier neighbours, so that a packed crowd of them costs a few visits
//     a pair);
//  8. positions advanced, then pushed out of fixtures (QueryAABB; the
//     distance from the particle's centre to the shape, or the shallowest
//     face for a centre inside), the inward velocity removed (powder also
//     loses sliding speed to friction) and a dynamic body given the opposite
//     impulse at the contact;
//  9. wall particles stay put, colour-mixing pairs move towards their mean
//     colour;
// 10. zombies go (compaction).
// The passes of the rarer flags run only while some particle carries the
// flag (some group the solid flag): the system keeps the union of the flags
// given since the last compaction, so plain water pays nothing for them. A
// group's springs and elastic shape are made at the first step its
// particles carry the flag, from where they are then; a join makes them
// again for the joined group from where its particles are. Particles
// outside groups have neither. The group strength (0 .. 1) scales both.
//
// Limits: the creation of particles stops at min(engine cap, maximum count)
// (maximum 0: none): a single particle past it is -1, a fill that would pass
// it makes no group at all. Non-finite inputs are refused by the callers'
// checks (the world's operations).
//
// Main thread only.
#pragma once

#include <box2d/b2_distance.h>
#include <box2d/box2d.h>

#include <cstdint>
#include <memory>
#include <vector>

// The particle-behaviour bits as games carry them (others are kept).
enum LiquidParticleFlag : uint32_t {
    kLiquidWater = 0,
    kLiquidZombie = 0x2,
    kLiquidWall = 0x4,
    kLiquidSpring = 0x8,
    kLiquidElastic = 0x10,
    kLiquidViscous = 0x20,
    kLiquidPowder = 0x40,
    kLiquidTensile = 0x80,
    kLiquidColourMixing = 0x100,
    kLiquidBarrier = 0x400,
    kLiquidStaticPressure = 0x800,
};
// Group bits.
enum LiquidGroupFlag : uint32_t {
    kLiquidGroupSolid = 0x1,
    kLiquidGroupRigid = 0x2,
};

// The most particles a system may hold whatever the script asks; the
// settings can lower or raise it (LiquidParticles_SetEngineCap).
constexpr int32_t kLiquidDefaultEngineCap = 262144;
void LiquidParticles_SetEngineCap(int32_t cap);
int32_t LiquidParticles_EngineCap();

struct LiquidColour {
    uint8_t r = 0, g = 0, b = 0, a = 0;
};

struct LiquidParticleDef {
    uint32_t flags = 0;
    b2Vec2 position{0, 0};
    b2Vec2 velocity{0, 0};
    LiquidColour colour;
    int32_t userData = 0;
};

struct LiquidGroupDef {
    uint32_t flags = 0;
    uint32_t groupFlags = 0;
    b2Vec2 position{0, 0};
    float angle = 0;
    b2Vec2 linearVelocity{0, 0};
    float angularVelocity = 0;
    LiquidColour colour;
    float strength = 1;
    const b2Shape* shape = nullptr;
    bool destroyAutomatically = true;
    int32_t userData = 0;
};

// A group: a contiguous run of particles and a transform (its place and
// angle at creation; rigid groups move it with their motion).
struct LiquidGroup {
    int32_t first = 0;
    int32_t count = 0;
    uint32_t groupFlags = 0;
    float strength = 1;
    int32_t userData = 0;
    b2Vec2 position{0, 0};
    float angle = 0;
    int32_t slot = -1;  // the owner's handle, kept for it
    // Whether the springs and the elastic shape have been made (a join
    // clears both).
    bool springsMade = false;
    bool shapeMade = false;
};

// Told when a group is destroyed by the system itself (it lost its last
// particle), before the group is freed.
using LiquidGroupListener = void (*)(void* context, LiquidGroup* group);

class LiquidParticleSystem {
public:
    explicit LiquidParticleSystem(b2World* world);
    ~LiquidParticleSystem();
    LiquidParticleSystem(const LiquidParticleSystem&) = delete;
    LiquidParticleSystem& operator=(const LiquidParticleSystem&) = delete;

    void SetGroupListener(LiquidGroupListener listener, void* context) {
        m_listener = listener;
        m_listenerContext = context;
    }

    // ---- particles ----
    // The new particle's index, or -1 past the limit.
    int32_t CreateParticle(const LiquidParticleDef& def);
    // Marks the particle a zombie (out-of-range indices are ignored).
    void DestroyParticle(int32_t index);
    // Marks every particle whose centre the shape placed at xf contains;
    // gives how many were newly marked.
    int32_t DestroyParticlesInShape(const b2Shape& shape, const b2Transform& xf);

    int32_t Count() const { return static_cast<int32_t>(m_position.size()); }
    const uint32_t* Flags() const { return m_flags.data(); }
    // Gives a particle new flags (out-of-range indices are ignored).
    void SetFlags(int32_t index, uint32_t flags);
    const b2Vec2* Positions() const { return m_position.data(); }
    const b2Vec2* Velocities() const { return m_velocity.data(); }
    const LiquidColour* Colours() const { return m_colour.data(); }
    const int32_t* UserData() const { return m_userData.data(); }

    // ---- groups ----
    // The lattice of stride 0.75 x diameter over the shape's box in its own
    // frame, each point the shape contains turned by the angle and moved to
    // the position; velocities from the linear and angular velocity about the
    // position. Null (nothing made) for no shape or past the limit. An empty
    // fill makes an empty group that the next step destroys.
    LiquidGroup* CreateGroup(const LiquidGroupDef& def);
    // Moves b's particles right after a's and into a; b is destroyed.
    void JoinGroups(LiquidGroup* a, LiquidGroup* b);
    // Marks every particle of the group; the group goes with them.
    void DestroyParticlesInGroup(LiquidGroup* group);
    // Whether the group is one of this system's live groups.
    bool Owns(const LiquidGroup* group) const;

    // Mass, inertia about the centre, centre, velocity and angular velocity
    // of the group's particles (zeros for an empty group).
    float GroupMass(const LiquidGroup& g) const;
    float GroupInertia(const LiquidGroup& g) const;
    b2Vec2 GroupCentre(const LiquidGroup& g) const;
    b2Vec2 GroupVelocity(const LiquidGroup& g) const;
    float GroupAngularVelocity(const LiquidGroup& g) const;

    // ---- parameters ----
    // The radius is refused unless finite and above zero; the others unless
    // finite (density also above zero; damping not negative).
    void SetRadius(float radius);
    float Radius() const { return m_radius; }
    void SetDensity(float density);
    float Density() const { return m_density; }
    void SetDamping(float damping);
    float Damping() const { return m_damping; }
    void SetGravityScale(float scale);
    float GravityScale() const { return m_gravityScale; }
    // 0: no maximum; negative values are taken as 0.
    void SetMaxCount(int32_t count) { m_maxCount = count < 0 ? 0 : count; }
    int32_t MaxCount() const { return m_maxCount; }
    float ParticleMass() const;

    // One sub-step of dt seconds (nothing for dt <= 0 or no particles).
    void Step(float dt);
    // The work of the last sub-step: its neighbour pairs, and the checks of
    // a particle against a barrier segment that the barrier pass made (0
    // when no particle was a barrier).
    int32_t PairCount() const { return static_cast<int32_t>(m_pairs.size()); }
    uint64_t BarrierSideChecks() const { return m_sideChecks; }

private:
    int32_t Limit() const;
    void Append(const LiquidParticleDef& def, LiquidGroup* group);
    // Puts the particles in the given order (a permutation, or a subset
    // for compaction) and rebuilds every group's range; empty groups go.
    void Reorder(const std::vector<int32_t>& order);
    void DestroyGroup(LiquidGroup* group);
    void FindPairs();
    // With static pressure, each particle's lasting pressure is updated and
    // added to its pressure first. The pair pass has the granular contact
    // and the tensile pull only while some particle is powder or tensile.
    void SolvePressureAndViscosity(float dt, bool staticPressure, bool granularOrTensile);
    template <bool kGranularOrTensile>
    void PairPass(float dt);
    // The passes of the rarer flags (the step runs each only while a
    // particle or group carries its flag).
    void UpdateStaticPressure();
    void MakeSprings();
    void SolveSprings(float dt);
    void SolveElasticShapes(float dt);
    void SolveSolidGroups(float dt);
    void SolveBarriers(float dt);
    // Each particle's pairs (indices into m_pairs), from the pairs of this step.
    void BuildNeighbourLists();
    void ClampSpeeds(float dt);
    void CollideWithFixtures(float dt);
    // Moves particle i out of the shape (a child of a fixture of the body)
    // and stops it coming closer; a dynamic body takes the opposite impulse.
    void PushOut(size_t i, const b2Shape& shape, int32_t child, const b2DistanceProxy& shapeProxy, b2Body* body,
                 float mass);
    void SolveRigidGroups(float dt);
    void MixColours();

    b2World* m_world;
    float m_radius = 1.0f, m_density = 1.0f, m_damping = 1.0f, m_gravityScale = 1.0f;
    int32_t m_maxCount = 0;

    std::vector<b2Vec2> m_position, m_velocity;
    std::vector<uint32_t> m_flags;
    // Every flag some particle has carried since the last compaction (which
    // makes it exact again): the step runs a flag's pass only when it is here.
    uint32_t m_carried = 0;
    std::vector<LiquidColour> m_colour;
    std::vector<int32_t> m_userData;
    std::vector<LiquidGroup*> m_groupOf;
    std::vector<std::unique_ptr<LiquidGroup>> m_groups;

    // Springs between spring particles of a group, with their rest lengths.
    struct Spring {
        int32_t a, b;
        float rest;
    };
    std::vector<Spring> m_springs;
    // Each particle's place when its group's elastic shape was made; empty
    // until a shape is made, then as long as the particle arrays.
    std::vector<b2Vec2> m_rest;
    // Each particle's lasting pressure; empty until a static-pressure
    // particle is stepped, then as long as the particle arrays.
    std::vector<float> m_staticPressure;

    // Scratch of the step.
    struct Pair {
        int32_t a, b;
        float weight;
        b2Vec2 normal;  // from a to b
    };
    std::vector<Pair> m_pairs;
    std::vector<float> m_weight;
    struct Proxy {
        uint64_t key;
        int32_t index;
    };
    std::vector<Proxy> m_proxies;
    std::vector<float> m_neighbourWeight, m_neighbourPressure, m_depth;
    std::vector<b2Vec2> m_lean;
    std::vector<int32_t> m_neighbourStart, m_neighbours;
    // The barrier pass: each barrier particle's neighbours that are not
    // barriers (m_sides from m_sideStart[i] to m_sideStart[i + 1]) and its
    // barrier pairs (m_segments, indices into m_pairs); per pair, the ends
    // whose sides its segment keeps (bit 1 a, bit 2 b); how many (particle,
    // segment) checks the last pass made.
    std::vector<int32_t> m_sideStart, m_sides, m_segmentStart, m_segments;
    std::vector<uint8_t> m_segmentEnds;
    uint64_t m_sideChecks = 0;

    LiquidGroupListener m_listener = nullptr;
    void* m_listenerContext = nullptr;
};
