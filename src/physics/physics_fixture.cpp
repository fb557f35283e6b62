/*
 * Keeps fixture definitions that are built up in steps and turned into library shapes. A shape
 * setter drops the previous shape and picks the kind, AddPoint gathers points for polygons and
 * chains, and FinaliseShape checks those points and writes them into the shape. MakeBindShapes
 * then gives out shifted copies and leaves the definition unchanged, so it can be used again. The
 * definitions are owned by a process-wide table and reached by id.
 */
#include "physics/physics_fixture.h"

#include <algorithm>
#include <unordered_map>

#include "physics/physics_validation.h"
#include "value/instance.h"
#include "value/runtime_error.h"
#include "world/object_table.h"

namespace {

constexpr int32_t kFirstCapacity = 8;
constexpr float kConvexTolerance = -1e-5f;

// The table lives as long as the process (never torn down at exit, so that
// nothing runs after the memory manager has gone).
auto& s_fixtures = *new std::unordered_map<int32_t, std::unique_ptr<CPhysicsFixture>>();
int32_t s_lastId = 0;

// An open chain's ghost vertices continue its end segments.
void CreateChain(b2ChainShape* chain, const b2Vec2* points, int32_t count, bool loop) {
    // The library's chain expects to be empty when it is created, so clearing first lets a chain
    // be finalised more than once.
    chain->Clear();
    if (loop) {
        chain->CreateLoop(points, count);
    } else {
        // The end segment is mirrored outwards: for points (0,0) and (2,0) the ghosts are (-2,0)
        // and (4,0). This reads two points at each end, so callers check the points first.
        const b2Vec2 before = points[0] + (points[0] - points[1]);
        const b2Vec2 after = points[count - 1] + (points[count - 1] - points[count - 2]);
        chain->CreateChain(points, count, before, after);
    }
}

}  // namespace

CPhysicsFixture::CPhysicsFixture(int32_t id) : m_id(id) {
    m_def.friction = 0.2f;
    m_def.restitution = 0;
    m_def.density = 0;
    m_def.isSensor = false;
    // With these values two default fixtures collide: group 0 decides nothing and category 1 lies
    // within the mask.
    m_def.filter.categoryBits = 1;
    m_def.filter.maskBits = 0xFFFF;
    m_def.filter.groupIndex = 0;
}

CPhysicsFixture::~CPhysicsFixture() { DropShape(); }

void CPhysicsFixture::DropShape() {
    // The definition only borrows the shape that m_shape owns, so its pointer is cleared before
    // the shape is destroyed.
    m_def.shape = nullptr;
    m_shape.reset();
    m_points.clear();
    // clear alone would keep the old buffer allocated.
    m_points.shrink_to_fit();
    m_pointCapacity = 0;
    m_kind = PhysicsShapeKind::None;
}

void CPhysicsFixture::SetCircleShape(float radius) {
    DropShape();
    auto circle = std::make_unique<b2CircleShape>();
    circle->m_radius = radius;
    circle->m_p.SetZero();
    m_shape = std::move(circle);
    m_kind = PhysicsShapeKind::Circle;
    m_def.shape = m_shape.get();
}

void CPhysicsFixture::SetBoxShape(float halfWidth, float halfHeight) {
    DropShape();
    auto box = std::make_unique<b2PolygonShape>();
    box->SetAsBox(halfWidth, halfHeight);
    m_shape = std::move(box);
    m_kind = PhysicsShapeKind::Box;
    m_def.shape = m_shape.get();
}

void CPhysicsFixture::SetEdgeShape(float x1, float y1, float x2, float y2) {
    DropShape();
    auto edge = std::make_unique<b2EdgeShape>();
    edge->SetTwoSided(b2Vec2(x1, y1), b2Vec2(x2, y2));
    m_shape = std::move(edge);
    m_points = {b2Vec2(x1, y1), b2Vec2(x2, y2)};
    m_pointCapacity = 2;
    m_kind = PhysicsShapeKind::Edge;
    m_def.shape = m_shape.get();
}

void CPhysicsFixture::SetPolygonShape() {
    DropShape();
    m_shape = std::make_unique<b2PolygonShape>();
    // The shape itself stays empty until FinaliseShape; until then the outline lives only in
    // m_points.
    m_pointCapacity = kFirstCapacity;
    m_points.reserve(kFirstCapacity);
    m_kind = PhysicsShapeKind::Polygon;
    m_def.shape = m_shape.get();
}

void CPhysicsFixture::SetChainShape(bool loop) {
    DropShape();
    chainLoop = loop;
    m_shape = std::make_unique<b2ChainShape>();
    m_pointCapacity = kFirstCapacity;
    m_points.reserve(kFirstCapacity);
    m_kind = PhysicsShapeKind::Chain;
    m_def.shape = m_shape.get();
}

bool CPhysicsFixture::AddPoint(float x, float y) {
    switch (m_kind) {
        case PhysicsShapeKind::None:
            VM_Error("physics_fixture_add_point called without shape having been set");
            return false;
        case PhysicsShapeKind::Chain:
            if (PointCount() >= m_pointCapacity) {
                // The capacity runs 8, 12, 18, 27.
                m_pointCapacity = PointCount() * 3 / 2;
                m_points.reserve(static_cast<size_t>(m_pointCapacity));
            }
            m_points.emplace_back(x, y);
            return true;
        case PhysicsShapeKind::Polygon: {
            // A full polygon refuses the point without raising an error, unlike the concave case
            // below.
            if (PointCount() >= b2_maxPolygonVertices) return false;
            m_points.emplace_back(x, y);
            const int32_t n = PointCount();
            // Fewer than three points have no turn to test.
            if (n < 3) return true;
            // Each edge is tested against all the other points, not just the next one: a
            // five-pointed star turns the same way at every corner and would pass a neighbour
            // test. The outline is tested closed at every addition, so it must be convex at each
            // step from the third point on.
            for (int32_t i = 0; i < n; ++i) {
                const b2Vec2& pi = m_points[static_cast<size_t>(i)];
                const b2Vec2& pj = m_points[static_cast<size_t>((i + 1) % n)];
                const float ex = pj.x - pi.x, ey = pj.y - pi.y;
                for (int32_t k = 0; k < n; ++k) {
                    if (k == i || k == (i + 1) % n) continue;
                    const b2Vec2& pk = m_points[static_cast<size_t>(k)];
                    const float cross = ex * (pk.y - pi.y) - ey * (pk.x - pi.x);
                    // Positive means the point lies on the inner side. For (0,0), (1,0), (0,1) the
                    // first edge gives 1; in the order (0,0), (0,1), (1,0) it gives -1 and is
                    // refused. The small negative limit lets points in line, and slight rounding,
                    // through.
                    if (cross <= kConvexTolerance) {
                        VM_Error("ERROR: The polygon shape for fixture %d is concave or ordered anti-clockwise", m_id);
                        return false;
                    }
                }
            }
            return true;
        }
        // Circles, boxes and edges get their whole geometry from their setters and take no points.
        default:
            return false;
    }
}

bool CPhysicsFixture::FinaliseShape(Instance* inst) {
    if (m_kind == PhysicsShapeKind::Chain) {
        if (!PhysicsCheck_ChainPoints(m_points.data(), PointCount(), chainLoop)) return false;
        // The points are checked before this, so a refused chain leaves the shape as it was.
        CreateChain(static_cast<b2ChainShape*>(m_shape.get()), m_points.data(), PointCount(), chainLoop);
        return true;
    }
    // The other kinds have nothing left to build.
    if (m_kind != PhysicsShapeKind::Polygon) return true;
    if (PointCount() <= 2) {
        VM_Error("Too few vertices in polygon shape fixture for %s", Physics_ObjectName(inst ? inst->i_objectindex : -1));
        return false;
    }
    if (!PhysicsCheck_PolygonPoints(m_points.data(), PointCount())) return false;
    // Set copies the points, so a point added later reaches the shape only through another
    // FinaliseShape.
    static_cast<b2PolygonShape*>(m_shape.get())->Set(m_points.data(), PointCount());
    return true;
}

bool CPhysicsFixture::MakeBindShapes(const b2Vec2& shift, std::unique_ptr<b2Shape>* shape,
                                     std::unique_ptr<b2Shape>* twin) const {
    shape->reset();
    twin->reset();
    // Both outputs are already null here, so a caller that gets false never sees a shape from an
    // earlier call.
    if (!m_shape || !PhysicsCheck_Finite(shift)) return false;
    switch (m_shape->GetType()) {
        case b2Shape::e_circle: {
            auto circle = std::make_unique<b2CircleShape>(*static_cast<const b2CircleShape*>(m_shape.get()));
            circle->m_p += shift;
            *shape = std::move(circle);
            break;
        }
        case b2Shape::e_polygon: {
            auto polygon = std::make_unique<b2PolygonShape>(*static_cast<const b2PolygonShape*>(m_shape.get()));
            // A shift doesn't turn the polygon, so its normals stay valid and only the vertices
            // and centroid move.
            for (int32_t i = 0; i < polygon->m_count; ++i) polygon->m_vertices[i] += shift;
            polygon->m_centroid += shift;
            *shape = std::move(polygon);
            break;
        }
        case b2Shape::e_edge: {
            auto edge = std::make_unique<b2EdgeShape>(*static_cast<const b2EdgeShape*>(m_shape.get()));
            // Vertices 0 and 3 are the ghost neighbours of the edge from 1 to 2 and move along
            // with it.
            edge->m_vertex0 += shift;
            edge->m_vertex1 += shift;
            edge->m_vertex2 += shift;
            edge->m_vertex3 += shift;
            *shape = std::move(edge);
            break;
        }
        case b2Shape::e_chain: {
            // Built afresh from the moved points: library chains own their
            // vertices and must not be copied member by member.
            std::vector<b2Vec2> moved(m_points);
            for (b2Vec2& p : moved) p += shift;
            // Checked again after the shift, because rounding can merge points: 0 and 0.001
            // shifted by 100000 become the same float.
            if (!PhysicsCheck_ChainPoints(moved.data(), PointCount(), chainLoop)) return false;
            auto forward = std::make_unique<b2ChainShape>();
            CreateChain(forward.get(), moved.data(), PointCount(), chainLoop);
            // A library chain collides on one side only, so the same points in reverse order cover
            // the other side. Only chains fill the twin.
            std::reverse(moved.begin(), moved.end());
            auto reversed = std::make_unique<b2ChainShape>();
            CreateChain(reversed.get(), moved.data(), PointCount(), chainLoop);
            *shape = std::move(forward);
            *twin = std::move(reversed);
            break;
        }
        default:
            return false;
    }
    if (PhysicsCheck_Shape(**shape)) return true;
    // Both are dropped together, so a chain never comes back with just one of its windings.
    shape->reset();
    twin->reset();
    return false;
}

// ---- the table ---------------------------------------------------------------------------------

CPhysicsFixture* PhysicsFixture_Create() {
    // The counter only moves forward, so a deleted fixture's id isn't handed out again by the next
    // creation; the first id is 1.
    const int32_t id = ++s_lastId;
    auto fixture = std::make_unique<CPhysicsFixture>(id);
    CPhysicsFixture* made = fixture.get();
    s_fixtures[id] = std::move(fixture);
    return made;
}

// The table keeps ownership. The pointer survives further creations, since the map holds pointers
// to the fixtures, but not the deletion of this id.
CPhysicsFixture* PhysicsFixture_Find(int32_t id) {
    auto found = s_fixtures.find(id);
    return found == s_fixtures.end() ? nullptr : found->second.get();
}

// Erasing destroys the fixture and its shape; an unknown id gives false.
bool PhysicsFixture_Delete(int32_t id) { return s_fixtures.erase(id) > 0; }

int32_t PhysicsFixture_Count() { return static_cast<int32_t>(s_fixtures.size()); }

const char* Physics_ObjectName(int32_t objectIndex) {
    const char* name = Object_GetName(objectIndex);
    // Callers pass the result to %s, so a missing name is replaced and null is never returned;
    // FinaliseShape asks with -1 when it has no instance.
    return name ? name : "<undefined>";
}
