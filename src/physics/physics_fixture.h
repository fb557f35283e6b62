// Fixtures (CPhysicsFixture): reusable descriptions of one shape and its
// material. Scripts make one, give it a shape and properties, bind it to any
// number of instances (each bind copies the current description into a new
// library fixture on the instance's body, physics_world.h) and delete it;
// binds already made stay. Object physics settings use one for a moment
// while an instance's body is built (physics_instance.h).
//
// Fixtures belong to no room or world: they live in one process-wide table
// under ids from a counter that starts at 1 and is never reset. Lengths are
// metres (callers convert pixels with the room's scale).
//
// Shapes: circle (radius, centre 0), box (half sizes), two-sided edge (also
// kept as two points), polygon and chain (points collected with AddPoint and
// made into the library shape by FinaliseShape before every bind, so that a
// fixture changed between binds binds its current points). Setting a shape
// drops the previous one with its points.
//
// Collision filter: the definition's 16-bit category and mask are
// placeholders (every bind uses the object's collision category instead,
// physics_world.h); its group index is kept and applied first.
//
// Main thread only.
#pragma once

#include <box2d/box2d.h>

#include <cstdint>
#include <memory>
#include <vector>

class Instance;

enum class PhysicsShapeKind { None, Circle, Box, Edge, Polygon, Chain };

class CPhysicsFixture {
public:
    explicit CPhysicsFixture(int32_t id);
    ~CPhysicsFixture();
    CPhysicsFixture(const CPhysicsFixture&) = delete;
    CPhysicsFixture& operator=(const CPhysicsFixture&) = delete;

    void SetCircleShape(float radius);
    void SetBoxShape(float halfWidth, float halfHeight);
    void SetEdgeShape(float x1, float y1, float x2, float y2);
    // Point count 0, capacity 8.
    void SetPolygonShape();
    void SetChainShape(bool loop);

    // Appends a point to a polygon or chain. A polygon holds at most 8 (a
    // ninth is refused, nothing said) and from the third point on must stay
    // convex and clockwise on screen (y down): otherwise the runtime error
    // "ERROR: The polygon shape for fixture %d is concave or ordered
    // anti-clockwise" is raised and false returned, the point kept. A chain
    // grows without limit (capacity x 3 / 2 when full). Before any shape:
    // "physics_fixture_add_point called without shape having been set".
    // Other shapes take no points (false).
    bool AddPoint(float x, float y);

    // Makes the library polygon or chain from the points; nothing for the
    // other shapes. False when nothing usable was made: a polygon of fewer
    // than 3 points raises "Too few vertices in polygon shape fixture for %s"
    // (the instance's object name); points the library would assert on are
    // refused (physics_validation.h).
    bool FinaliseShape(Instance* inst);

    // The shape of one bind: the finished shape moved by `shift` metres,
    // checked for the library (false, nothing made, when refused). A chain
    // binds in both windings (library chains collide on one side only):
    // `twin` receives the reversed chain; for other shapes it stays empty.
    // The fixture's own shape is not changed.
    bool MakeBindShapes(const b2Vec2& shift, std::unique_ptr<b2Shape>* shape, std::unique_ptr<b2Shape>* twin) const;

    // Property setters of the built-ins.
    void SetDensity(float density) { m_def.density = density; }
    void SetRestitution(float restitution) { m_def.restitution = restitution; }
    void SetFriction(float friction) { m_def.friction = friction; }
    void SetSensor(bool sensor) { m_def.isSensor = sensor; }
    void SetGroup(int16_t group) { m_def.filter.groupIndex = group; }
    void SetKinematic() { kinematic = true; }  // can only be switched on

    int32_t Id() const { return m_id; }
    PhysicsShapeKind Kind() const { return m_kind; }
    bool HasShape() const { return m_shape != nullptr; }
    // The definition each bind copies (its shape is the finished shape).
    const b2FixtureDef& Definition() const { return m_def; }
    int32_t PointCount() const { return static_cast<int32_t>(m_points.size()); }
    int32_t PointCapacity() const { return m_pointCapacity; }
    const b2Vec2* Points() const { return m_points.data(); }

    float linearDamping = 0;
    float angularDamping = 0;
    bool awake = true;      // the awake state of a body made from this fixture
    bool kinematic = false; // a body whose density is not above 0 becomes kinematic, not static
    bool chainLoop = false;

private:
    void DropShape();

    int32_t m_id;
    PhysicsShapeKind m_kind = PhysicsShapeKind::None;
    b2FixtureDef m_def;
    std::unique_ptr<b2Shape> m_shape;
    std::vector<b2Vec2> m_points;
    int32_t m_pointCapacity = 0;
};

// A new fixture with the defaults (friction 0.2, awake, filter category 1,
// mask 0xFFFF, group 0) and the next id, entered in the table.
CPhysicsFixture* PhysicsFixture_Create();
CPhysicsFixture* PhysicsFixture_Find(int32_t id);
// Removes and destroys the fixture; false for an unknown id. Library
// fixtures made from it stay on their bodies.
bool PhysicsFixture_Delete(int32_t id);
int32_t PhysicsFixture_Count();

// An object's name for the physics messages ("<undefined>" when it has none).
const char* Physics_ObjectName(int32_t objectIndex);
