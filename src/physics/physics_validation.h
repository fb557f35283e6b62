// The guard in front of the physics library. Debian's Box2D 2.4.1 is built
// with its assertions on: a failed one aborts the whole process. So every
// library call that a script or a game file can reach is checked here first,
// against the same arithmetic the library will do, and a call that would
// fail is not made at all.
//
// Contract of every check below: true means the library call it names is
// safe to make with these values; false means it must not be made, and the
// refusal has been reported. A refusal is reported through the assertion
// hook as (false, expression), the expression naming the precondition in the
// library's own terms. The hook does nothing until Physics_InitAssertHook
// installs quib_b2relassert (the runner does when debugging is on: "-debug",
// or "Debug" in the options file); then a refusal becomes the runtime error
// "%ls %s" of the expression and the (empty) context text. A
// PhysicsRefusalCapture keeps refusals from the hook while it lives, for
// callers that report them their own way (object settings read from the
// game file print one console line instead).
//
// What is checked, and why:
// - numbers: finite, and so the results formed from them (a position
//   from an instance's place and the scale, a moved shape); a body's mass,
//   centre and inertia must come out finite too (an infinite mass turns the
//   centre into NaN, and NaN fails the inertia assertion);
// - polygons: 3 to 8 points whose weld, hull and area pass exactly as
//   b2PolygonShape::Set computes them;
// - chains: at least 2 points (3 for a loop), consecutive points (and a
//   loop's closing pair) further apart than the linear slop; edges likewise;
// - reach: no shape reaches further than 1e12 metres from its body (the
//   library's single-precision products overflow from about 1e16 and fail
//   its assertions in the middle of a step);
// - fixtures: density, friction and damping not negative;
// - mass: whenever the library will recompute a dynamic body's mass
//   (b2Body::ResetMassData: a fixture with density added or any fixture
//   removed, a type or fixed-rotation change), the result is simulated
//   first: every polygon's area above b2_epsilon, and a positive, invertible
//   inertia about the centre of mass;
// - the world is not locked (inside a step nothing may change it).
//
// Main thread only.
#pragma once

#include <box2d/box2d.h>

#include <cstdint>

// The library's failed-assertion hook: (condition, expression).
using PhysicsAssertHook = void (*)(bool condition, const wchar_t* expression);

// The hook that refusals go to; null for none (silent).
void Physics_SetAssertHook(PhysicsAssertHook hook);
PhysicsAssertHook Physics_GetAssertHook();
// Installs quib_b2relassert and empties its context text.
void Physics_InitAssertHook();
// Returns when the condition holds; otherwise raises "%ls %s" (expression,
// context text) as a runtime error.
void quib_b2relassert(bool condition, const wchar_t* expression);

// Reports a refused call through the hook (or the innermost capture);
// always false, so that checks can `return Physics_Refuse(...)`.
bool Physics_Refuse(const wchar_t* expression);

// While alive, refusals are kept here instead of reaching the hook.
class PhysicsRefusalCapture {
public:
    PhysicsRefusalCapture();
    ~PhysicsRefusalCapture();
    PhysicsRefusalCapture(const PhysicsRefusalCapture&) = delete;
    PhysicsRefusalCapture& operator=(const PhysicsRefusalCapture&) = delete;
    // The first refusal's expression, or null.
    const wchar_t* Expression() const { return m_expression; }

private:
    friend bool Physics_Refuse(const wchar_t* expression);
    PhysicsRefusalCapture* m_outer;
    const wchar_t* m_expression = nullptr;
};

// ---- numbers ----------------------------------------------------------------------------------

bool PhysicsCheck_Finite(float value);
bool PhysicsCheck_Finite(const b2Vec2& v);

// ---- shapes ---------------------------------------------------------------------------------------

// b2PolygonShape::Set(points, count) will not assert.
bool PhysicsCheck_PolygonPoints(const b2Vec2* points, int32_t count);
// b2ChainShape::CreateChain / CreateLoop on an empty chain, and the chain's
// later clone into a fixture, will not assert; the ghost vertices that
// extend an open chain's ends are finite too.
bool PhysicsCheck_ChainPoints(const b2Vec2* points, int32_t count, bool loop);
// A two-sided edge between a and b.
bool PhysicsCheck_Edge(const b2Vec2& a, const b2Vec2& b);
// A finished shape about to be put into a fixture: every number finite
// (circle centre and radius >= 0, polygon vertices, edge points, chain
// vertices), within the reach above, and the spacing rules above.
bool PhysicsCheck_Shape(const b2Shape& shape);

// ---- fixtures and bodies ---------------------------------------------------------------------------

// The material of a fixture definition: density and friction finite and not
// negative, restitution finite; the shape itself through PhysicsCheck_Shape.
bool PhysicsCheck_FixtureDef(const b2FixtureDef& def);
// b2World::CreateBody's assertions: finite position, velocity, angle and
// angular velocity, damping finite and not negative.
bool PhysicsCheck_BodyDef(const b2BodyDef& def);
// Damping written to an existing body.
bool PhysicsCheck_Damping(float damping);
// The world may be changed (not inside a step).
bool PhysicsCheck_Unlocked(const b2World* world);

// A change to a body's fixtures for the mass simulation: a fixture about to
// be created (it goes to the front of the body's list) and fixtures about
// to be destroyed.
struct PhysicsMassChange {
    const b2Shape* added = nullptr;
    float addedDensity = 0;
    const b2Fixture* removed[2] = {nullptr, nullptr};
    // Fixtures about to take a new density (in place, order kept).
    const b2Fixture* redensified[2] = {nullptr, nullptr};
    float newDensity = 0;
};
// b2Body::ResetMassData of the body as it will be after the change, with
// this type and fixed-rotation flag, will not assert and leaves finite,
// invertible mass and inertia. Always true for static and kinematic bodies.
// `result`, when given, receives what the library will compute: mass, local
// centre of mass and the inertia about it.
bool PhysicsCheck_MassReset(const b2Body* body, b2BodyType type, bool fixedRotation, const PhysicsMassChange& change,
                            b2MassData* result = nullptr);
// b2Body::SetMassData(mass, centre, inertia about the origin) on a dynamic
// body will not assert: every number finite and, when the inertia is
// positive and the rotation free, a positive inertia left about the centre
// (computed in the library's single precision, its mass of 1 for a mass not
// above 0 included).
bool PhysicsCheck_MassData(const b2MassData& data, bool fixedRotation);
