#include "physics/physics_validation.h"

#include <cmath>

#include "value/runtime_error.h"

namespace {

// Silent until debugging asks for the runtime error.
PhysicsAssertHook s_hook = nullptr;
PhysicsRefusalCapture* s_capture = nullptr;
// The context text of quib_b2relassert: a fixed buffer nothing writes.
char s_assertContext[256] = {};

float DistanceSquared(const b2Vec2& a, const b2Vec2& b) {
    const b2Vec2 c = a - b;
    return c.x * c.x + c.y * c.y;
}

float Cross(const b2Vec2& a, const b2Vec2& b) { return a.x * b.y - a.y * b.x; }

bool FiniteVec(const b2Vec2& v) { return std::isfinite(v.x) && std::isfinite(v.y); }

// The library's distance and time-of-impact arithmetic multiplies
// coordinates in single precision: a shape reaching about 1e16 metres or
// more from its body overflows it and fails an assertion in the middle of a
// step. The reach allowed lies four decades below that and far beyond any
// room of pixels at any usable scale.
constexpr float kShapeReach = 1e12f;
bool InReach(const b2Vec2& v) { return std::fabs(v.x) <= kShapeReach && std::fabs(v.y) <= kShapeReach; }
bool InReach(const b2Vec2* points, int32_t count) {
    for (int32_t i = 0; i < count; ++i)
        if (!InReach(points[i])) return false;
    return true;
}
constexpr const wchar_t* kBeyondReach = L"shape within 1e12 of its body";

// The spacing rule of b2ChainShape (and so of the chain's clone, which
// checks the closing pair of a loop too).
bool Spaced(const b2Vec2& a, const b2Vec2& b) {
    return DistanceSquared(a, b) > b2_linearSlop * b2_linearSlop;
}

// The area of a convex polygon as the library sums it with the first
// vertex as reference (b2PolygonShape::ComputeMass, and the centroid of
// Set); and the same sum from the origin, the centroid's older form, so
// that either reading passes.
bool PolygonAreaPasses(const b2Vec2* v, int32_t count) {
    const b2Vec2 s = v[0];
    float fromFirst = 0, fromOrigin = 0;
    for (int32_t i = 0; i < count; ++i) {
        const b2Vec2 e1 = v[i] - s;
        const b2Vec2 e2 = i + 1 < count ? v[i + 1] - s : v[0] - s;
        fromFirst += 0.5f * Cross(e1, e2);
        const b2Vec2& p2 = v[i];
        const b2Vec2& p3 = i + 1 < count ? v[i + 1] : v[0];
        fromOrigin += 0.5f * Cross(p2, p3);
    }
    return std::isfinite(fromFirst) && std::isfinite(fromOrigin) && fromFirst > b2_epsilon &&
           fromOrigin > b2_epsilon;
}

bool MassDataSound(const b2MassData& m) {
    return std::isfinite(m.mass) && m.mass >= 0 && FiniteVec(m.center) && std::isfinite(m.I);
}

// One fixture's mass as b2Fixture::GetMassData gives it, checked first so
// that the library's own computation cannot assert.
bool FixtureMass(const b2Shape* shape, float density, b2MassData* out) {
    if (shape->GetType() == b2Shape::e_polygon) {
        const auto* polygon = static_cast<const b2PolygonShape*>(shape);
        if (polygon->m_count < 3) return Physics_Refuse(L"m_count >= 3");
        if (!PolygonAreaPasses(polygon->m_vertices, polygon->m_count))
            return Physics_Refuse(L"area > b2_epsilon");
    }
    shape->ComputeMass(out, density);
    return MassDataSound(*out) || Physics_Refuse(L"b2IsValid(massData.mass) && massData.I");
}

}  // namespace

// ---- the hook ---------------------------------------------------------------------------------

void Physics_SetAssertHook(PhysicsAssertHook hook) { s_hook = hook; }
PhysicsAssertHook Physics_GetAssertHook() { return s_hook; }

void Physics_InitAssertHook() {
    s_hook = quib_b2relassert;
    s_assertContext[0] = '\0';
}

void quib_b2relassert(bool condition, const wchar_t* expression) {
    if (condition) return;
    VM_Error("%ls %s", expression ? expression : L"", s_assertContext);
}

bool Physics_Refuse(const wchar_t* expression) {
    if (s_capture) {
        if (!s_capture->m_expression) s_capture->m_expression = expression;
    } else if (s_hook) {
        s_hook(false, expression);
    }
    return false;
}

PhysicsRefusalCapture::PhysicsRefusalCapture() : m_outer(s_capture) { s_capture = this; }
PhysicsRefusalCapture::~PhysicsRefusalCapture() { s_capture = m_outer; }

// ---- numbers ---------------------------------------------------------------------------------

bool PhysicsCheck_Finite(float value) { return std::isfinite(value) || Physics_Refuse(L"b2IsValid(x)"); }

bool PhysicsCheck_Finite(const b2Vec2& v) { return FiniteVec(v) || Physics_Refuse(L"v.IsValid()"); }

// ---- shapes ---------------------------------------------------------------------------------------

bool PhysicsCheck_PolygonPoints(const b2Vec2* points, int32_t count) {
    if (count < 3 || count > b2_maxPolygonVertices)
        return Physics_Refuse(L"3 <= count && count <= b2_maxPolygonVertices");
    for (int32_t i = 0; i < count; ++i)
        if (!PhysicsCheck_Finite(points[i])) return false;

    // Welding, as Set does it.
    b2Vec2 ps[b2_maxPolygonVertices];
    int32_t n = 0;
    for (int32_t i = 0; i < count; ++i) {
        bool unique = true;
        for (int32_t j = 0; j < n && unique; ++j)
            unique = !(DistanceSquared(points[i], ps[j]) < (0.5f * b2_linearSlop) * (0.5f * b2_linearSlop));
        if (unique) ps[n++] = points[i];
    }
    if (n < 3) return Physics_Refuse(L"n >= 3 after welding");

    // The gift-wrapping hull, step for step; the library asserts once it
    // would hold more than b2_maxPolygonVertices points.
    int32_t i0 = 0;
    float x0 = ps[0].x;
    for (int32_t i = 1; i < n; ++i) {
        if (ps[i].x > x0 || (ps[i].x == x0 && ps[i].y < ps[i0].y)) {
            i0 = i;
            x0 = ps[i].x;
        }
    }
    int32_t hull[b2_maxPolygonVertices];
    int32_t m = 0;
    for (int32_t ih = i0;;) {
        if (m >= b2_maxPolygonVertices) return Physics_Refuse(L"m < b2_maxPolygonVertices");
        hull[m] = ih;
        int32_t ie = 0;
        for (int32_t j = 1; j < n; ++j) {
            if (ie == ih) {
                ie = j;
                continue;
            }
            const b2Vec2 r = ps[ie] - ps[hull[m]];
            const b2Vec2 v = ps[j] - ps[hull[m]];
            const float c = Cross(r, v);
            if (c < 0.0f) ie = j;
            if (c == 0.0f && v.LengthSquared() > r.LengthSquared()) ie = j;
        }
        ++m;
        ih = ie;
        if (ie == i0) break;
    }
    if (m < 3) return Physics_Refuse(L"m >= 3 (hull)");

    b2Vec2 vertices[b2_maxPolygonVertices];
    for (int32_t i = 0; i < m; ++i) vertices[i] = ps[hull[i]];
    for (int32_t i = 0; i < m; ++i) {
        const b2Vec2 edge = vertices[i + 1 < m ? i + 1 : 0] - vertices[i];
        if (!(edge.LengthSquared() > b2_epsilon * b2_epsilon))
            return Physics_Refuse(L"edge.LengthSquared() > b2_epsilon * b2_epsilon");
    }
    return PolygonAreaPasses(vertices, m) || Physics_Refuse(L"area > b2_epsilon");
}

namespace {
// Finite points, each further than the linear slop from the one before
// (and, closing, the last from the first).
bool ChainSpacing(const b2Vec2* points, int32_t count, bool closing) {
    for (int32_t i = 0; i < count; ++i)
        if (!PhysicsCheck_Finite(points[i])) return false;
    for (int32_t i = 1; i < count; ++i)
        if (!Spaced(points[i - 1], points[i]))
            return Physics_Refuse(L"b2DistanceSquared(v1, v2) > b2_linearSlop * b2_linearSlop");
    if (closing && !Spaced(points[count - 1], points[0]))
        return Physics_Refuse(L"b2DistanceSquared(v1, v2) > b2_linearSlop * b2_linearSlop");
    return true;
}
}  // namespace

bool PhysicsCheck_ChainPoints(const b2Vec2* points, int32_t count, bool loop) {
    if (count < (loop ? 3 : 2)) return Physics_Refuse(loop ? L"count >= 3" : L"count >= 2");
    if (!ChainSpacing(points, count, loop)) return false;
    if (!loop) {
        // The ghost vertices continue the end segments.
        const b2Vec2 before = points[0] + (points[0] - points[1]);
        const b2Vec2 after = points[count - 1] + (points[count - 1] - points[count - 2]);
        if (!FiniteVec(before) || !FiniteVec(after)) return Physics_Refuse(L"b2IsValid(ghost vertex)");
    }
    return true;
}

bool PhysicsCheck_Edge(const b2Vec2& a, const b2Vec2& b) {
    if (!PhysicsCheck_Finite(a) || !PhysicsCheck_Finite(b)) return false;
    return Spaced(a, b) || Physics_Refuse(L"b2DistanceSquared(v1, v2) > b2_linearSlop * b2_linearSlop");
}

bool PhysicsCheck_Shape(const b2Shape& shape) {
    switch (shape.GetType()) {
        case b2Shape::e_circle: {
            const auto& c = static_cast<const b2CircleShape&>(shape);
            if (!PhysicsCheck_Finite(c.m_p) || !PhysicsCheck_Finite(c.m_radius)) return false;
            if (c.m_radius < 0) return Physics_Refuse(L"m_radius >= 0.0f");
            return (InReach(c.m_p) && c.m_radius <= kShapeReach) || Physics_Refuse(kBeyondReach);
        }
        case b2Shape::e_edge: {
            const auto& e = static_cast<const b2EdgeShape&>(shape);
            if (!PhysicsCheck_Edge(e.m_vertex1, e.m_vertex2)) return false;
            return (InReach(e.m_vertex1) && InReach(e.m_vertex2)) || Physics_Refuse(kBeyondReach);
        }
        case b2Shape::e_polygon: {
            const auto& p = static_cast<const b2PolygonShape&>(shape);
            if (p.m_count < 3 || p.m_count > b2_maxPolygonVertices) return Physics_Refuse(L"m_count >= 3");
            for (int32_t i = 0; i < p.m_count; ++i)
                if (!PhysicsCheck_Finite(p.m_vertices[i]) || !FiniteVec(p.m_normals[i])) return false;
            if (!PhysicsCheck_Finite(p.m_centroid)) return false;
            return InReach(p.m_vertices, p.m_count) || Physics_Refuse(kBeyondReach);
        }
        case b2Shape::e_chain: {
            const auto& c = static_cast<const b2ChainShape&>(shape);
            // A loop's vertex array ends with its first vertex again: the
            // clone checks that closing pair like any other.
            if (c.m_count < 2 || !c.m_vertices) return Physics_Refuse(L"count >= 2");
            if (!ChainSpacing(c.m_vertices, c.m_count, false)) return false;
            if (!FiniteVec(c.m_prevVertex) || !FiniteVec(c.m_nextVertex))
                return Physics_Refuse(L"b2IsValid(ghost vertex)");
            return (InReach(c.m_vertices, c.m_count) && InReach(c.m_prevVertex) && InReach(c.m_nextVertex)) ||
                   Physics_Refuse(kBeyondReach);
        }
        default:
            return Physics_Refuse(L"0 <= type && type < b2Shape::e_typeCount");
    }
}

// ---- fixtures and bodies -----------------------------------------------------------------------------

bool PhysicsCheck_FixtureDef(const b2FixtureDef& def) {
    if (!def.shape) return Physics_Refuse(L"def->shape != nullptr");
    if (!std::isfinite(def.density) || def.density < 0)
        return Physics_Refuse(L"b2IsValid(density) && density >= 0.0f");
    // The library mixes frictions as sqrt(fA * fB): a negative one gives NaN.
    if (!std::isfinite(def.friction) || def.friction < 0)
        return Physics_Refuse(L"b2IsValid(friction) && friction >= 0.0f");
    if (!PhysicsCheck_Finite(def.restitution)) return false;
    return PhysicsCheck_Shape(*def.shape);
}

bool PhysicsCheck_Damping(float damping) {
    return (std::isfinite(damping) && damping >= 0) || Physics_Refuse(L"b2IsValid(damping) && damping >= 0.0f");
}

bool PhysicsCheck_BodyDef(const b2BodyDef& def) {
    if (!PhysicsCheck_Finite(def.position) || !PhysicsCheck_Finite(def.linearVelocity)) return false;
    if (!std::isfinite(def.angle)) return Physics_Refuse(L"b2IsValid(bd->angle)");
    if (!std::isfinite(def.angularVelocity)) return Physics_Refuse(L"b2IsValid(bd->angularVelocity)");
    return PhysicsCheck_Damping(def.linearDamping) && PhysicsCheck_Damping(def.angularDamping);
}

bool PhysicsCheck_Unlocked(const b2World* world) {
    return (world && !world->IsLocked()) || Physics_Refuse(L"m_world->IsLocked() == false");
}

bool PhysicsCheck_MassReset(const b2Body* body, b2BodyType type, bool fixedRotation, const PhysicsMassChange& change,
                            b2MassData* result) {
    if (result) *result = b2MassData{0, b2Vec2(0, 0), 0};
    if (type != b2_dynamicBody) return true;
    // The library's accumulation, in its fixture-list order (a new fixture
    // is put at the front), in single precision as it computes it.
    float mass = 0, inertia = 0;
    b2Vec2 centre(0, 0);
    auto add = [&](const b2Shape* shape, float density) {
        if (density == 0.0f) return true;
        b2MassData data;
        if (!FixtureMass(shape, density, &data)) return false;
        mass += data.mass;
        centre += data.mass * data.center;
        inertia += data.I;
        return true;
    };
    if (change.added && !add(change.added, change.addedDensity)) return false;
    for (const b2Fixture* f = body ? body->GetFixtureList() : nullptr; f; f = f->GetNext()) {
        if (f == change.removed[0] || f == change.removed[1]) continue;
        const bool redensified = f == change.redensified[0] || f == change.redensified[1];
        if (!add(f->GetShape(), redensified ? change.newDensity : f->GetDensity())) return false;
    }
    if (mass > 0.0f) {
        const float inverse = 1.0f / mass;
        if (!std::isfinite(inverse)) return Physics_Refuse(L"b2IsValid(m_invMass)");
        centre *= inverse;
    }
    if (!std::isfinite(mass) || !FiniteVec(centre) || !std::isfinite(inertia))
        return Physics_Refuse(L"b2IsValid(m_mass) && m_sweep.localCenter.IsValid() && b2IsValid(m_I)");
    if (inertia > 0.0f && !fixedRotation) {
        inertia -= mass * b2Dot(centre, centre);
        if (!(inertia > 0.0f)) return Physics_Refuse(L"m_I > 0.0f");
        if (!std::isfinite(1.0f / inertia)) return Physics_Refuse(L"b2IsValid(m_invI)");
    } else {
        inertia = 0;
    }
    if (result) *result = b2MassData{mass, centre, inertia};
    return true;
}

bool PhysicsCheck_MassData(const b2MassData& data, bool fixedRotation) {
    if (!std::isfinite(data.mass) || !FiniteVec(data.center) || !std::isfinite(data.I))
        return Physics_Refuse(L"b2IsValid(massData->mass) && massData->center.IsValid() && b2IsValid(massData->I)");
    const float mass = data.mass > 0.0f ? data.mass : 1.0f;
    if (!std::isfinite(1.0f / mass)) return Physics_Refuse(L"b2IsValid(m_invMass)");
    if (data.I > 0.0f && !fixedRotation) {
        const float centred = data.I - mass * b2Dot(data.center, data.center);
        if (!(centred > 0.0f)) return Physics_Refuse(L"m_I > 0.0f");
        if (!std::isfinite(1.0f / centred)) return Physics_Refuse(L"b2IsValid(m_invI)");
    }
    return true;
}
