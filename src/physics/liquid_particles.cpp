#include "physics/liquid_particles.h"

#include <box2d/b2_distance.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <queue>

namespace {

// The lattice spacing of a fill, in diameters.
constexpr float kLatticeStride = 0.75f;
// A particle in a fill's lattice has four neighbours at 0.75 diameters,
// each of weight 0.25: pressure starts above that.
constexpr float kRestWeight = 1.0f;
constexpr float kMaxPressure = 2.0f;
constexpr float kPressureStrength = 0.05f;
constexpr float kWaterViscosity = 0.1f;
constexpr float kViscousViscosity = 0.5f;
// Powder: the share of a contact's normal velocity change that friction may
// take from its sliding.
constexpr float kPowderFriction = 0.5f;
// Tensile pairs: the pull per unit weight, in diameters per step.
constexpr float kTensileStrength = 0.02f;
// Static pressure: how much of the weight sum above the rest weight is
// added to the particle's lasting pressure per step, its most, and the
// weight of its own against its neighbours' when they are blended.
constexpr float kStaticPressureGain = 0.05f;
constexpr float kMaxStaticPressure = 64.0f;
constexpr float kStaticPressureOwnWeight = 1.0f;
// Springs and elastic shapes: the share of their error closed per step at
// group strength 1.
constexpr float kSpringStiffness = 0.25f;
constexpr float kElasticStiffness = 0.25f;
// Solid groups: a particle whose neighbours of its group lean this much to
// one side (their weighted mean direction over their weight) is on the
// surface; a foreign particle is pushed out by this share of its
// neighbour's depth (plus their overlap) per step.
constexpr float kSurfaceLean = 0.2f;
constexpr float kSolidEjection = 0.2f;
// The share of a colour difference that a mixing pair moves per step.
constexpr int32_t kColourMixDivisor = 4;
// The most lattice points a fill looks at, whatever the shape: 64 for each
// particle the engine allows (at least 65536, at most 64 M); a bigger
// lattice is refused before any work.
constexpr double kMinLatticePoints = 65536, kMaxLatticePoints = 64.0 * 1024 * 1024;
// The most neighbours a particle looks for in one step: many particles on
// one spot must not make the pair list quadratic.
constexpr int32_t kMaxPairsPerParticle = 64;
// The most barrier segments whose sides one barrier particle keeps in a
// step: its nearest barrier neighbours (a fill's lattice gives at most four).
constexpr std::ptrdiff_t kMaxBarrierSegments = 8;
// Cell coordinates are kept within this, so that keys neither overflow nor
// meet at the ends.
constexpr float kMaxCell = 1073741824.0f;

int32_t s_engineCap = kLiquidDefaultEngineCap;

bool Finite(const b2Vec2& v) { return std::isfinite(v.x) && std::isfinite(v.y); }

int32_t Cell(float coordinate, float inverseSize) {
    const float c = std::floor(coordinate * inverseSize);
    if (!(c > -kMaxCell)) return static_cast<int32_t>(-kMaxCell);  // NaN too
    if (c > kMaxCell) return static_cast<int32_t>(kMaxCell);
    return static_cast<int32_t>(c);
}

// Ordered as (row, column) with signed order kept.
uint64_t CellKey(int32_t x, int32_t y) {
    return (static_cast<uint64_t>(static_cast<uint32_t>(y) ^ 0x80000000u) << 32) |
           (static_cast<uint32_t>(x) ^ 0x80000000u);
}

int32_t CellRow(uint64_t key) { return static_cast<int32_t>(static_cast<uint32_t>(key >> 32) ^ 0x80000000u); }
int32_t CellColumn(uint64_t key) { return static_cast<int32_t>(static_cast<uint32_t>(key) ^ 0x80000000u); }

// Collects every non-sensor fixture the query meets, once each.
class FixtureCollector : public b2QueryCallback {
public:
    std::vector<b2Fixture*> found;
    bool ReportFixture(b2Fixture* fixture) override {
        if (!fixture->IsSensor()) found.push_back(fixture);
        return true;
    }
};

// The way out of a shape for a point on or inside its core (world frame),
// and how far the surface is along it (0 on the surface).
void InsideNormal(const b2Shape& shape, int32_t child, const b2Transform& xf, const b2Vec2& p, const b2Vec2& v,
                  b2Vec2* normal, float* depth) {
    *normal = b2Vec2(0, -1);
    *depth = 0;
    switch (shape.GetType()) {
        case b2Shape::e_polygon: {
            const auto& poly = static_cast<const b2PolygonShape&>(shape);
            const b2Vec2 local = b2MulT(xf, p);
            int32_t best = 0;
            float bestSeparation = -b2_maxFloat;
            for (int32_t i = 0; i < poly.m_count; ++i) {
                const float s = b2Dot(poly.m_normals[i], local - poly.m_vertices[i]);
                if (s > bestSeparation) bestSeparation = s, best = i;
            }
            if (poly.m_count > 0) {
                *normal = b2Mul(xf.q, poly.m_normals[best]);
                *depth = bestSeparation < 0 ? -bestSeparation : 0;
            }
            return;
        }
        case b2Shape::e_edge:
        case b2Shape::e_chain: {
            b2EdgeShape edge;
            if (shape.GetType() == b2Shape::e_chain)
                static_cast<const b2ChainShape&>(shape).GetChildEdge(&edge, child);
            else
                edge = static_cast<const b2EdgeShape&>(shape);
            b2Vec2 n = b2Mul(xf.q, b2Vec2(edge.m_vertex2 - edge.m_vertex1).Skew());
            if (n.Normalize() < b2_epsilon) return;
            // The side the particle comes from.
            *normal = b2Dot(n, v) > 0 ? -n : n;
            return;
        }
        default:
            return;  // a circle's centre: straight up
    }
}

}  // namespace

void LiquidParticles_SetEngineCap(int32_t cap) { s_engineCap = cap < 0 ? 0 : cap; }
int32_t LiquidParticles_EngineCap() { return s_engineCap; }

LiquidParticleSystem::LiquidParticleSystem(b2World* world) : m_world(world) {}
LiquidParticleSystem::~LiquidParticleSystem() = default;

int32_t LiquidParticleSystem::Limit() const {
    return m_maxCount > 0 ? std::min(m_maxCount, s_engineCap) : s_engineCap;
}

float LiquidParticleSystem::ParticleMass() const {
    const float stride = kLatticeStride * 2.0f * m_radius;
    return m_density * stride * stride;
}

void LiquidParticleSystem::SetRadius(float radius) {
    if (std::isfinite(radius) && radius > 0) m_radius = radius;
}
void LiquidParticleSystem::SetDensity(float density) {
    if (std::isfinite(density) && density > 0) m_density = density;
}
void LiquidParticleSystem::SetDamping(float damping) {
    if (std::isfinite(damping) && damping >= 0) m_damping = damping;
}
void LiquidParticleSystem::SetGravityScale(float scale) {
    if (std::isfinite(scale)) m_gravityScale = scale;
}

// ---- particles ----------------------------------------------------------------------------------

void LiquidParticleSystem::Append(const LiquidParticleDef& def, LiquidGroup* group) {
    if (!m_rest.empty()) m_rest.push_back(def.position);
    if (!m_staticPressure.empty()) m_staticPressure.push_back(0);
    m_position.push_back(def.position);
    m_velocity.push_back(def.velocity);
    m_flags.push_back(def.flags);
    m_carried |= def.flags;
    m_colour.push_back(def.colour);
    m_userData.push_back(def.userData);
    m_groupOf.push_back(group);
}

int32_t LiquidParticleSystem::CreateParticle(const LiquidParticleDef& def) {
    if (Count() >= Limit() || !Finite(def.position) || !Finite(def.velocity)) return -1;
    Append(def, nullptr);
    return Count() - 1;
}

void LiquidParticleSystem::DestroyParticle(int32_t index) {
    if (index < 0 || index >= Count()) return;
    m_flags[size_t(index)] |= kLiquidZombie;
    m_carried |= kLiquidZombie;
}

void LiquidParticleSystem::SetFlags(int32_t index, uint32_t flags) {
    if (index < 0 || index >= Count()) return;
    m_flags[size_t(index)] = flags;
    m_carried |= flags;
}

int32_t LiquidParticleSystem::DestroyParticlesInShape(const b2Shape& shape, const b2Transform& xf) {
    int32_t marked = 0;
    for (size_t i = 0; i < m_position.size(); ++i) {
        if (m_flags[i] & kLiquidZombie) continue;
        if (!shape.TestPoint(xf, m_position[i])) continue;
        m_flags[i] |= kLiquidZombie;
        m_carried |= kLiquidZombie;
        ++marked;
    }
    return marked;
}

// ---- groups -------------------------------------------------------------------------------------

LiquidGroup* LiquidParticleSystem::CreateGroup(const LiquidGroupDef& def) {
    if (!def.shape) return nullptr;
    const b2Shape& shape = *def.shape;
    const b2Transform identity(b2Vec2(0, 0), b2Rot(0));
    b2AABB box;
    shape.ComputeAABB(&box, identity, 0);
    for (int32_t c = 1; c < shape.GetChildCount(); ++c) {
        b2AABB more;
        shape.ComputeAABB(&more, identity, c);
        box.Combine(more);
    }
    const float stride = kLatticeStride * 2.0f * m_radius;
    if (!Finite(box.lowerBound) || !Finite(box.upperBound) || !(stride > 0)) return nullptr;
    const double left = std::floor(double(box.lowerBound.x) / stride), top = std::floor(double(box.lowerBound.y) / stride);
    const double right = std::floor(double(box.upperBound.x) / stride), bottom = std::floor(double(box.upperBound.y) / stride);
    const double lattice = std::clamp(64.0 * s_engineCap, kMinLatticePoints, kMaxLatticePoints);
    if (!((right - left + 1) * (bottom - top + 1) <= lattice) || !(std::fabs(left) < kMaxCell) ||
        !(std::fabs(top) < kMaxCell) || !(std::fabs(right) < kMaxCell) || !(std::fabs(bottom) < kMaxCell))
        return nullptr;

    std::vector<b2Vec2> points;
    const auto firstColumn = static_cast<int32_t>(std::floor(box.lowerBound.x / stride));
    const auto firstRow = static_cast<int32_t>(std::floor(box.lowerBound.y / stride));
    for (int32_t row = firstRow;; ++row) {
        const float y = static_cast<float>(row) * stride;
        if (!(y < box.upperBound.y)) break;
        for (int32_t column = firstColumn;; ++column) {
            const float x = static_cast<float>(column) * stride;
            if (!(x < box.upperBound.x)) break;
            const b2Vec2 p(x, y);
            if (shape.TestPoint(identity, p)) points.push_back(p);
        }
    }
    if (static_cast<int64_t>(Count()) + static_cast<int64_t>(points.size()) > Limit()) return nullptr;

    auto group = std::make_unique<LiquidGroup>();
    group->first = Count();
    group->count = static_cast<int32_t>(points.size());
    group->groupFlags = def.groupFlags;
    group->strength = def.strength;
    group->userData = def.userData;
    group->position = def.position;
    group->angle = def.angle;
    const b2Transform xf(def.position, b2Rot(def.angle));
    LiquidParticleDef particle;
    particle.flags = def.flags;
    particle.colour = def.colour;
    particle.userData = def.userData;
    for (const b2Vec2& local : points) {
        particle.position = b2Mul(xf, local);
        particle.velocity = def.linearVelocity + b2Cross(def.angularVelocity, particle.position - def.position);
        Append(particle, group.get());
    }
    m_groups.push_back(std::move(group));
    return m_groups.back().get();
}

bool LiquidParticleSystem::Owns(const LiquidGroup* group) const {
    for (const auto& g : m_groups)
        if (g.get() == group) return true;
    return false;
}

void LiquidParticleSystem::DestroyGroup(LiquidGroup* group) {
    if (m_listener) m_listener(m_listenerContext, group);
    for (auto it = m_groups.begin(); it != m_groups.end(); ++it) {
        if (it->get() != group) continue;
        m_groups.erase(it);
        return;
    }
}

void LiquidParticleSystem::Reorder(const std::vector<int32_t>& order) {
    if (!m_springs.empty()) {
        // Springs follow their particles; those of particles that leave go.
        std::vector<int32_t> moved(m_position.size(), -1);
        for (size_t i = 0; i < order.size(); ++i) moved[size_t(order[i])] = static_cast<int32_t>(i);
        size_t kept = 0;
        for (const Spring& spring : m_springs)
            if (moved[size_t(spring.a)] >= 0 && moved[size_t(spring.b)] >= 0)
                m_springs[kept++] = Spring{moved[size_t(spring.a)], moved[size_t(spring.b)], spring.rest};
        m_springs.resize(kept);
    }
    auto permute = [&](auto& array) {
        std::remove_reference_t<decltype(array)> out;
        out.reserve(order.size());
        for (int32_t i : order) out.push_back(array[size_t(i)]);
        array.swap(out);
    };
    permute(m_position);
    permute(m_velocity);
    permute(m_flags);
    m_carried = 0;
    for (uint32_t f : m_flags) m_carried |= f;
    permute(m_colour);
    permute(m_userData);
    permute(m_groupOf);
    if (!m_rest.empty()) permute(m_rest);
    if (!m_staticPressure.empty()) permute(m_staticPressure);
    for (auto& g : m_groups) g->first = 0, g->count = 0;
    for (int32_t i = 0; i < Count(); ++i) {
        LiquidGroup* g = m_groupOf[size_t(i)];
        if (!g) continue;
        if (g->count == 0) g->first = i;
        ++g->count;
    }
    std::vector<LiquidGroup*> empty;
    for (auto& g : m_groups)
        if (g->count == 0) empty.push_back(g.get());
    for (LiquidGroup* g : empty) DestroyGroup(g);
}

void LiquidParticleSystem::JoinGroups(LiquidGroup* a, LiquidGroup* b) {
    if (!a || !b || a == b || !Owns(a) || !Owns(b)) return;
    std::vector<int32_t> order;
    order.reserve(m_position.size());
    const int32_t aEnd = a->first + a->count, bEnd = b->first + b->count;
    for (int32_t i = 0; i < Count(); ++i) {
        // An empty a has nothing to follow: b's particles stay where they are.
        if (a->count > 0 && i >= b->first && i < bEnd) continue;
        order.push_back(i);
        if (a->count > 0 && i == aEnd - 1)
            for (int32_t j = b->first; j < bEnd; ++j) order.push_back(j);
    }
    for (int32_t j = b->first; j < bEnd; ++j) m_groupOf[size_t(j)] = a;
    a->groupFlags |= b->groupFlags;
    // The joined group's springs and shape are made again from where its
    // particles are at the next step.
    a->springsMade = a->shapeMade = false;
    Reorder(order);  // b is empty now, and goes
}

void LiquidParticleSystem::DestroyParticlesInGroup(LiquidGroup* group) {
    if (!group || !Owns(group)) return;
    for (int32_t i = group->first; i < group->first + group->count; ++i) m_flags[size_t(i)] |= kLiquidZombie;
    m_carried |= kLiquidZombie;
    if (group->count == 0) DestroyGroup(group);
}

float LiquidParticleSystem::GroupMass(const LiquidGroup& g) const { return ParticleMass() * float(g.count); }

b2Vec2 LiquidParticleSystem::GroupCentre(const LiquidGroup& g) const {
    if (g.count <= 0) return b2Vec2(0, 0);
    b2Vec2 sum(0, 0);
    for (int32_t i = g.first; i < g.first + g.count; ++i) sum += m_position[size_t(i)];
    return (1.0f / float(g.count)) * sum;
}

b2Vec2 LiquidParticleSystem::GroupVelocity(const LiquidGroup& g) const {
    if (g.count <= 0) return b2Vec2(0, 0);
    b2Vec2 sum(0, 0);
    for (int32_t i = g.first; i < g.first + g.count; ++i) sum += m_velocity[size_t(i)];
    return (1.0f / float(g.count)) * sum;
}

float LiquidParticleSystem::GroupInertia(const LiquidGroup& g) const {
    const b2Vec2 c = GroupCentre(g);
    float sum = 0;
    for (int32_t i = g.first; i < g.first + g.count; ++i) sum += (m_position[size_t(i)] - c).LengthSquared();
    return ParticleMass() * sum;
}

float LiquidParticleSystem::GroupAngularVelocity(const LiquidGroup& g) const {
    const b2Vec2 c = GroupCentre(g), vc = GroupVelocity(g);
    float moment = 0, spread = 0;
    for (int32_t i = g.first; i < g.first + g.count; ++i) {
        const b2Vec2 r = m_position[size_t(i)] - c;
        moment += b2Cross(r, m_velocity[size_t(i)] - vc);
        spread += r.LengthSquared();
    }
    return spread > 0 ? moment / spread : 0;
}

// ---- the step -----------------------------------------------------------------------------------

void LiquidParticleSystem::FindPairs() {
    const float diameter = 2.0f * m_radius, inverse = 1.0f / diameter;
    const size_t n = m_position.size();
    m_proxies.resize(n);
    for (size_t i = 0; i < n; ++i)
        m_proxies[i] = Proxy{CellKey(Cell(m_position[i].x, inverse), Cell(m_position[i].y, inverse)),
                             static_cast<int32_t>(i)};
    std::sort(m_proxies.begin(), m_proxies.end(),
              [](const Proxy& a, const Proxy& b) { return a.key < b.key || (a.key == b.key && a.index < b.index); });
    m_pairs.clear();
    const float reach2 = diameter * diameter;
    auto consider = [&](int32_t a, int32_t b) {
        const b2Vec2 d = m_position[size_t(b)] - m_position[size_t(a)];
        const float d2 = d.LengthSquared();
        if (!(d2 < reach2)) return;
        const float distance = std::sqrt(d2);
        const b2Vec2 normal = distance > b2_epsilon ? (1.0f / distance) * d : b2Vec2(1, 0);
        m_pairs.push_back(Pair{a, b, 1.0f - distance * inverse, normal});
    };
    const auto byKey = [](const Proxy& p, uint64_t key) { return p.key < key; };
    for (size_t s = 0; s < n; ++s) {
        const int32_t x = Cell(m_position[size_t(m_proxies[s].index)].x, inverse);
        const int32_t y = Cell(m_position[size_t(m_proxies[s].index)].y, inverse);
        const size_t before = m_pairs.size();
        auto full = [&] { return m_pairs.size() - before >= size_t(kMaxPairsPerParticle); };
        // The same cell and the next one in the row follow in the sorted order.
        const uint64_t rowEnd = CellKey(x + 1, y);
        for (size_t t = s + 1; t < n && m_proxies[t].key <= rowEnd && !full(); ++t)
            consider(m_proxies[s].index, m_proxies[t].index);
        // The three cells of the next row.
        const uint64_t below = CellKey(x - 1, y + 1), belowEnd = CellKey(x + 1, y + 1);
        for (auto t = std::lower_bound(m_proxies.begin(), m_proxies.end(), below, byKey);
             t != m_proxies.end() && t->key <= belowEnd && !full(); ++t)
            consider(m_proxies[s].index, t->index);
    }
}

namespace {

// How a pair's velocity changes split: a wall does not move, its partner
// takes the whole change.
struct Shares {
    float a, b;
};
Shares PairShares(bool wallA, bool wallB) {
    return Shares{wallA ? 0.0f : wallB ? 1.0f : 0.5f, wallB ? 0.0f : wallA ? 1.0f : 0.5f};
}
Shares PairShares(uint32_t flagsA, uint32_t flagsB) {
    return PairShares(bool(flagsA & kLiquidWall), bool(flagsB & kLiquidWall));
}

float Clamp01(float v) { return v > 0 ? (v < 1 ? v : 1.0f) : 0.0f; }

}  // namespace

void LiquidParticleSystem::SolvePressureAndViscosity(float dt, bool staticPressure, bool granularOrTensile) {
    const size_t n = m_position.size();
    m_weight.assign(n, 0.0f);
    for (const Pair& p : m_pairs) {
        m_weight[size_t(p.a)] += p.weight;
        m_weight[size_t(p.b)] += p.weight;
    }
    if (staticPressure) UpdateStaticPressure();
    for (float& w : m_weight) w = std::min(kMaxPressure, std::max(0.0f, w - kRestWeight));
    if (staticPressure)
        for (size_t i = 0; i < n; ++i) m_weight[i] += m_staticPressure[i];
    if (granularOrTensile) PairPass<true>(dt);
    else PairPass<false>(dt);
}

template <bool kGranularOrTensile>
void LiquidParticleSystem::PairPass(float dt) {
    const float pressurePerWeight = kPressureStrength * 2.0f * m_radius / dt;
    const float tensionPerWeight = kTensileStrength * 2.0f * m_radius / dt;
    for (const Pair& p : m_pairs) {
        const uint32_t flagsA = m_flags[size_t(p.a)], flagsB = m_flags[size_t(p.b)];
        const bool wallA = flagsA & kLiquidWall, wallB = flagsB & kLiquidWall;
        if (wallA && wallB) continue;
        const Shares share = PairShares(wallA, wallB);
        b2Vec2& va = m_velocity[size_t(p.a)];
        b2Vec2& vb = m_velocity[size_t(p.b)];
        const float push = pressurePerWeight * (m_weight[size_t(p.a)] + m_weight[size_t(p.b)]) * p.weight;
        va -= (share.a * push) * p.normal;
        vb += (share.b * push) * p.normal;
        if (wallA || wallB) {
            // A wall is a contact: its partner stops coming closer.
            const float approach = b2Dot(vb - va, p.normal);
            if (approach < 0) {
                if (wallA) vb -= approach * p.normal;
                else va += approach * p.normal;
            }
        }
        const uint32_t either = flagsA | flagsB;
        if (kGranularOrTensile && (either & (kLiquidPowder | kLiquidTensile))) {
            if (either & kLiquidPowder) {
                // A granular contact: no viscosity and no pull, the approach
                // stopped and the sliding held back by friction.
                float normalChange = push;
                const float approach = b2Dot(vb - va, p.normal);
                if (approach < 0) {
                    va += (share.a * approach) * p.normal;
                    vb -= (share.b * approach) * p.normal;
                    normalChange -= approach;
                }
                const b2Vec2 relative = vb - va;
                const b2Vec2 sliding = relative - b2Dot(relative, p.normal) * p.normal;
                const float speed = sliding.Length();
                if (speed > 0) {
                    const b2Vec2 change = (std::min(speed, kPowderFriction * normalChange) / speed) * sliding;
                    va += share.a * change;
                    vb -= share.b * change;
                }
                continue;
            }
            if (flagsA & flagsB & kLiquidTensile) {
                // Surface tension: tensile neighbours draw each other in.
                const float pull = tensionPerWeight * p.weight;
                va += (share.a * pull) * p.normal;
                vb -= (share.b * pull) * p.normal;
            }
        }
        const bool viscous = either & kLiquidViscous;
        const b2Vec2 change = ((viscous ? kViscousViscosity : kWaterViscosity) * p.weight) * (vb - va);
        va += share.a * change;
        vb -= share.b * change;
    }
}

void LiquidParticleSystem::UpdateStaticPressure() {
    // Each static-pressure particle's lasting pressure: its own, grown
    // while it is packed above the rest weight and shrunk below it, blended
    // with its static-pressure neighbours' (by weight). At rest it holds the
    // fluid up in place of compression; the blend carries it to the
    // particles at the fluid's edges, whose own packing reads low.
    const size_t n = m_position.size();
    m_staticPressure.resize(n, 0.0f);
    m_neighbourWeight.assign(n, 0.0f);
    m_neighbourPressure.assign(n, 0.0f);
    for (const Pair& p : m_pairs) {
        if (!(m_flags[size_t(p.a)] & m_flags[size_t(p.b)] & kLiquidStaticPressure)) continue;
        m_neighbourWeight[size_t(p.a)] += p.weight;
        m_neighbourWeight[size_t(p.b)] += p.weight;
        m_neighbourPressure[size_t(p.a)] += p.weight * m_staticPressure[size_t(p.b)];
        m_neighbourPressure[size_t(p.b)] += p.weight * m_staticPressure[size_t(p.a)];
    }
    for (size_t i = 0; i < n; ++i) {
        float& pressure = m_staticPressure[i];
        if (!(m_flags[i] & kLiquidStaticPressure)) {
            pressure = 0;
            continue;
        }
        const float own = pressure + kStaticPressureGain * (m_weight[i] - kRestWeight);
        const float blended = (m_neighbourPressure[i] + kStaticPressureOwnWeight * own) /
                              (m_neighbourWeight[i] + kStaticPressureOwnWeight);
        pressure = std::clamp(blended, 0.0f, kMaxStaticPressure);
    }
}

void LiquidParticleSystem::MakeSprings() {
    std::vector<const LiquidGroup*> due;
    for (auto& g : m_groups) {
        if (g->springsMade) continue;
        for (int32_t i = g->first; i < g->first + g->count; ++i) {
            if (!(m_flags[size_t(i)] & kLiquidSpring)) continue;
            g->springsMade = true;
            due.push_back(g.get());
            break;
        }
    }
    if (due.empty()) return;
    std::sort(due.begin(), due.end());
    auto isDue = [&](const LiquidGroup* g) { return g && std::binary_search(due.begin(), due.end(), g); };
    // A joined group's springs from before are made again.
    m_springs.erase(std::remove_if(m_springs.begin(), m_springs.end(),
                                   [&](const Spring& s) { return isDue(m_groupOf[size_t(s.a)]); }),
                    m_springs.end());
    const float diameter = 2.0f * m_radius;
    for (const Pair& p : m_pairs) {
        const LiquidGroup* g = m_groupOf[size_t(p.a)];
        if (g != m_groupOf[size_t(p.b)] || !isDue(g)) continue;
        if (!(m_flags[size_t(p.a)] & m_flags[size_t(p.b)] & kLiquidSpring)) continue;
        m_springs.push_back(Spring{p.a, p.b, (1.0f - p.weight) * diameter});
    }
}

void LiquidParticleSystem::SolveSprings(float dt) {
    for (const Spring& s : m_springs) {
        const uint32_t flagsA = m_flags[size_t(s.a)], flagsB = m_flags[size_t(s.b)];
        if (!(flagsA & flagsB & kLiquidSpring) || (flagsA & flagsB & kLiquidWall)) continue;
        b2Vec2& va = m_velocity[size_t(s.a)];
        b2Vec2& vb = m_velocity[size_t(s.b)];
        // Measured where the pair is going, so that a spring does not overshoot.
        const b2Vec2 d = (m_position[size_t(s.b)] + dt * vb) - (m_position[size_t(s.a)] + dt * va);
        const float length = d.Length();
        if (length < b2_epsilon) continue;
        const LiquidGroup* g = m_groupOf[size_t(s.a)];
        const float pull = kSpringStiffness * Clamp01(g ? g->strength : 1.0f) * (length - s.rest) / (dt * length);
        const Shares share = PairShares(flagsA, flagsB);
        va += (share.a * pull) * d;
        vb -= (share.b * pull) * d;
    }
}

void LiquidParticleSystem::SolveElasticShapes(float dt) {
    for (auto& gp : m_groups) {
        LiquidGroup& g = *gp;
        const int32_t first = g.first, end = g.first + g.count;
        int32_t elastic = 0;
        for (int32_t i = first; i < end; ++i) elastic += (m_flags[size_t(i)] & kLiquidElastic) ? 1 : 0;
        if (elastic < 2) continue;
        if (!g.shapeMade) {
            m_rest.resize(m_position.size());
            std::copy(m_position.begin() + first, m_position.begin() + end, m_rest.begin() + first);
            g.shapeMade = true;
        }
        // The shape is matched against where the particles are going: the
        // best turn of the first shape about its centre onto them.
        b2Vec2 restCentre(0, 0), centre(0, 0);
        for (int32_t i = first; i < end; ++i) {
            if (!(m_flags[size_t(i)] & kLiquidElastic)) continue;
            restCentre += m_rest[size_t(i)];
            centre += m_position[size_t(i)] + dt * m_velocity[size_t(i)];
        }
        restCentre *= 1.0f / float(elastic);
        centre *= 1.0f / float(elastic);
        float along = 0, across = 0;
        for (int32_t i = first; i < end; ++i) {
            if (!(m_flags[size_t(i)] & kLiquidElastic)) continue;
            const b2Vec2 q = m_rest[size_t(i)] - restCentre;
            const b2Vec2 r = m_position[size_t(i)] + dt * m_velocity[size_t(i)] - centre;
            along += b2Dot(q, r);
            across += b2Cross(q, r);
        }
        const b2Rot turn(along == 0 && across == 0 ? 0.0f : std::atan2(across, along));
        const float rate = kElasticStiffness * Clamp01(g.strength) / dt;
        for (int32_t i = first; i < end; ++i) {
            if (!(m_flags[size_t(i)] & kLiquidElastic)) continue;
            const b2Vec2 goal = centre + b2Mul(turn, m_rest[size_t(i)] - restCentre);
            m_velocity[size_t(i)] += rate * (goal - (m_position[size_t(i)] + dt * m_velocity[size_t(i)]));
        }
    }
}

namespace {

// Lists per particle from the pairs, one after another (particle i's from
// start[i] to start[i + 1]): `take`(k, end) gives the entry pair k adds to
// the list of its end `end`, or -1 for none. Each list keeps the pairs' order.
template <typename Pairs, typename Take>
void BuildPairLists(const Pairs& pairs, size_t n, std::vector<int32_t>& start, std::vector<int32_t>& entries,
                    Take&& take) {
    start.assign(n + 1, 0);
    for (size_t k = 0; k < pairs.size(); ++k)
        for (const int32_t end : {pairs[k].a, pairs[k].b})
            if (take(k, end) >= 0) ++start[size_t(end) + 1];
    for (size_t i = 0; i < n; ++i) start[i + 1] += start[i];
    entries.resize(size_t(start[n]));
    std::vector<int32_t> at(start.begin(), start.end() - 1);
    for (size_t k = 0; k < pairs.size(); ++k)
        for (const int32_t end : {pairs[k].a, pairs[k].b})
            if (const int32_t entry = take(k, end); entry >= 0) entries[size_t(at[size_t(end)]++)] = entry;
}

}  // namespace

void LiquidParticleSystem::BuildNeighbourLists() {
    BuildPairLists(m_pairs, m_position.size(), m_neighbourStart, m_neighbours,
                   [](size_t k, int32_t) { return static_cast<int32_t>(k); });
}

void LiquidParticleSystem::SolveSolidGroups(float dt) {
    const size_t n = m_position.size();
    const float diameter = 2.0f * m_radius;
    auto solid = [&](int32_t i) {
        const LiquidGroup* g = m_groupOf[size_t(i)];
        return g && (g->groupFlags & kLiquidGroupSolid);
    };
    // Depth: the distance through its group from the group's surface, where
    // a particle's neighbours of the group lean to one side.
    constexpr float kUnreached = std::numeric_limits<float>::infinity();
    m_depth.assign(n, 0.0f);
    m_neighbourWeight.assign(n, 0.0f);
    m_lean.assign(n, b2Vec2(0, 0));
    for (const Pair& p : m_pairs) {
        if (m_groupOf[size_t(p.a)] != m_groupOf[size_t(p.b)] || !solid(p.a)) continue;
        m_lean[size_t(p.a)] += p.weight * p.normal;
        m_lean[size_t(p.b)] -= p.weight * p.normal;
        m_neighbourWeight[size_t(p.a)] += p.weight;
        m_neighbourWeight[size_t(p.b)] += p.weight;
    }
    using Entry = std::pair<float, int32_t>;
    std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> open;
    for (size_t i = 0; i < n; ++i) {
        if (!solid(int32_t(i))) continue;
        const float w = m_neighbourWeight[i];
        if (w > 0 && m_lean[i].Length() <= kSurfaceLean * w) {
            m_depth[i] = kUnreached;
        } else {
            open.push(Entry{0.0f, int32_t(i)});
        }
    }
    BuildNeighbourLists();
    while (!open.empty()) {
        const auto [depth, i] = open.top();
        open.pop();
        if (depth > m_depth[size_t(i)]) continue;
        for (int32_t k = m_neighbourStart[size_t(i)]; k < m_neighbourStart[size_t(i) + 1]; ++k) {
            const Pair& p = m_pairs[size_t(m_neighbours[size_t(k)])];
            const int32_t j = p.a == i ? p.b : p.a;
            if (m_groupOf[size_t(j)] != m_groupOf[size_t(i)]) continue;
            const float through = depth + (1.0f - p.weight) * diameter;
            if (through < m_depth[size_t(j)]) {
                m_depth[size_t(j)] = through;
                open.push(Entry{through, j});
            }
        }
    }
    for (float& d : m_depth)
        if (d == kUnreached) d = 0;
    // A foreign particle is pushed out: by its overlap with a solid group's
    // particle and by that particle's depth.
    const float rate = kSolidEjection / dt;
    for (const Pair& p : m_pairs) {
        if (m_groupOf[size_t(p.a)] == m_groupOf[size_t(p.b)]) continue;
        const bool solidA = solid(p.a), solidB = solid(p.b);
        if (!solidA && !solidB) continue;
        const uint32_t flagsA = m_flags[size_t(p.a)], flagsB = m_flags[size_t(p.b)];
        if (flagsA & flagsB & kLiquidWall) continue;
        const float depth = (solidA ? m_depth[size_t(p.a)] : 0.0f) + (solidB ? m_depth[size_t(p.b)] : 0.0f);
        const float push = rate * (depth + p.weight * diameter);
        const Shares share = PairShares(flagsA, flagsB);
        m_velocity[size_t(p.a)] -= (share.a * push) * p.normal;
        m_velocity[size_t(p.b)] += (share.b * push) * p.normal;
    }
}

void LiquidParticleSystem::SolveBarriers(float dt) {
    const size_t n = m_position.size();
    auto isBarrier = [&](int32_t i) { return (m_flags[size_t(i)] & kLiquidBarrier) != 0; };
    // Only particles that are not barriers are kept to a side: each barrier
    // particle's neighbours of that kind, in the order of their pairs.
    BuildPairLists(m_pairs, n, m_sideStart, m_sides, [&](size_t k, int32_t end) {
        const Pair& p = m_pairs[k];
        const int32_t other = end == p.a ? p.b : p.a;
        return isBarrier(end) && !isBarrier(other) ? other : -1;
    });
    m_sideChecks = 0;
    if (m_sides.empty()) return;  // nothing next to a barrier to keep out
    // A segment between two barrier particles keeps the sides of each end
    // whose nearest kMaxBarrierSegments barrier neighbours include the other
    // end: barrier particles packed together check their sides against a
    // few segments each, not against all their pairs.
    BuildPairLists(m_pairs, n, m_segmentStart, m_segments, [&](size_t k, int32_t end) {
        const Pair& p = m_pairs[k];
        return isBarrier(p.a) && isBarrier(p.b) && m_sideStart[size_t(end)] < m_sideStart[size_t(end) + 1]
                   ? static_cast<int32_t>(k)
                   : -1;
    });
    m_segmentEnds.assign(m_pairs.size(), 0);
    for (size_t i = 0; i < n; ++i) {
        const auto first = m_segments.begin() + m_segmentStart[i], last = m_segments.begin() + m_segmentStart[i + 1];
        auto kept = last;
        if (last - first > kMaxBarrierSegments) {
            kept = first + kMaxBarrierSegments;
            std::nth_element(first, kept, last, [&](int32_t x, int32_t y) {
                const float wx = m_pairs[size_t(x)].weight, wy = m_pairs[size_t(y)].weight;
                return wx > wy || (wx == wy && x < y);
            });
        }
        for (auto k = first; k != kept; ++k) m_segmentEnds[size_t(*k)] |= m_pairs[size_t(*k)].a == int32_t(i) ? 1 : 2;
    }
    for (size_t k = 0; k < m_pairs.size(); ++k) {
        const uint8_t ends = m_segmentEnds[k];
        if (!ends) continue;
        const Pair& p = m_pairs[k];
        const b2Vec2 &pa = m_position[size_t(p.a)], &pb = m_position[size_t(p.b)];
        const b2Vec2 &va = m_velocity[size_t(p.a)], &vb = m_velocity[size_t(p.b)];
        const b2Vec2 a1 = pa + dt * va, b1 = pb + dt * vb;
        // The segment halfway through the move; one too short blocks nothing.
        const b2Vec2 am = 0.5f * (pa + a1), bm = 0.5f * (pb + b1);
        const b2Vec2 edge = bm - am;
        const float length2 = edge.LengthSquared();
        if (length2 < b2_epsilon * b2_epsilon) continue;
        const b2Vec2 across = (1.0f / std::sqrt(length2)) * edge.Skew();
        auto block = [&](int32_t c) {
            const b2Vec2& pc = m_position[size_t(c)];
            b2Vec2& vc = m_velocity[size_t(c)];
            const float before = b2Cross(pb - pa, pc - pa);
            const b2Vec2 c1 = pc + dt * vc;
            const float after = b2Cross(b1 - a1, c1 - a1);
            if (before == 0 || (before > 0) == (after > 0)) return;
            // Where along the segment it would cross, halfway through the move.
            const b2Vec2 cm = 0.5f * (pc + c1);
            const float s = b2Dot(cm - am, edge) / length2;
            if (s < 0 || s > 1) return;
            // It keeps its side: no speed across the segment's own motion there.
            const b2Vec2 atCrossing = va + s * (vb - va);
            vc -= b2Dot(vc - atCrossing, across) * across;
        };
        for (const int32_t end : {p.a, p.b}) {
            if (!(ends & (end == p.a ? 1 : 2))) continue;
            const int32_t first = m_sideStart[size_t(end)], last = m_sideStart[size_t(end) + 1];
            m_sideChecks += uint64_t(last - first);
            for (int32_t j = first; j < last; ++j) block(m_sides[size_t(j)]);
        }
    }
}

void LiquidParticleSystem::SolveRigidGroups(float dt) {
    for (auto& g : m_groups) {
        if (!(g->groupFlags & kLiquidGroupRigid) || g->count <= 0) continue;
        const b2Vec2 c = GroupCentre(*g), vc = GroupVelocity(*g);
        const float w = GroupAngularVelocity(*g);
        for (int32_t i = g->first; i < g->first + g->count; ++i)
            m_velocity[size_t(i)] = vc + b2Cross(w, m_position[size_t(i)] - c);
        g->position += dt * vc;
        g->angle += dt * w;
    }
}

void LiquidParticleSystem::ClampSpeeds(float dt) {
    const float maxSpeed = m_radius / dt, max2 = maxSpeed * maxSpeed;
    for (b2Vec2& v : m_velocity) {
        if (!Finite(v)) {
            v.SetZero();
            continue;
        }
        const float s2 = v.LengthSquared();
        if (s2 > max2) v *= maxSpeed / std::sqrt(s2);
    }
}

void LiquidParticleSystem::CollideWithFixtures(float dt) {
    (void)dt;
    if (!m_world || m_position.empty()) return;
    b2AABB all;
    all.lowerBound = all.upperBound = m_position[0];
    for (const b2Vec2& p : m_position) {
        all.lowerBound = b2Min(all.lowerBound, p);
        all.upperBound = b2Max(all.upperBound, p);
    }
    const b2Vec2 margin(m_radius, m_radius);
    all.lowerBound -= margin;
    all.upperBound += margin;
    if (!Finite(all.lowerBound) || !Finite(all.upperBound)) return;
    FixtureCollector collector;
    m_world->QueryAABB(&collector, all);
    std::sort(collector.found.begin(), collector.found.end());
    collector.found.erase(std::unique(collector.found.begin(), collector.found.end()), collector.found.end());
    if (collector.found.empty()) return;

    const float mass = ParticleMass();
    const float diameter = 2.0f * m_radius, inverse = 1.0f / diameter;
    const auto byKey = [](const Proxy& p, uint64_t key) { return p.key < key; };
    for (b2Fixture* fixture : collector.found) {
        b2Body* body = fixture->GetBody();
        const b2Shape* shape = fixture->GetShape();
        const b2Transform& xf = body->GetTransform();
        for (int32_t child = 0; child < shape->GetChildCount(); ++child) {
            b2AABB box;
            shape->ComputeAABB(&box, xf, child);
            // The grid was built before the move (at most one radius).
            const b2Vec2 reach(2.0f * m_radius + diameter, 2.0f * m_radius + diameter);
            const int32_t x0 = Cell(box.lowerBound.x - reach.x, inverse), x1 = Cell(box.upperBound.x + reach.x, inverse);
            const int32_t y0 = Cell(box.lowerBound.y - reach.y, inverse), y1 = Cell(box.upperBound.y + reach.y, inverse);
            b2DistanceProxy shapeProxy;
            shapeProxy.Set(shape, child);
            // Only the occupied cells of the box are visited: a jump to the
            // box's column in each row that holds particles.
            for (auto t = std::lower_bound(m_proxies.begin(), m_proxies.end(), CellKey(x0, y0), byKey);
                 t != m_proxies.end();) {
                const int32_t row = CellRow(t->key), column = CellColumn(t->key);
                if (row > y1) break;
                if (column < x0 || column > x1) {
                    const uint64_t next = column < x0 ? CellKey(x0, row) : CellKey(x0, row + 1);
                    t = std::lower_bound(t, m_proxies.end(), next, byKey);
                    continue;
                }
                PushOut(size_t(t->index), *shape, child, shapeProxy, body, mass);
                ++t;
            }
        }
    }
}

void LiquidParticleSystem::PushOut(size_t i, const b2Shape& shape, int32_t child, const b2DistanceProxy& shapeProxy,
                                   b2Body* body, float mass) {
    const b2Transform& xf = body->GetTransform();
    if (m_flags[i] & kLiquidWall) return;
    b2Vec2& p = m_position[i];
    b2Vec2& v = m_velocity[i];
    b2DistanceInput input;
    input.proxyA.Set(&p, 1, 0.0f);
    input.proxyB = shapeProxy;
    input.transformA.SetIdentity();
    input.transformB = xf;
    input.useRadii = false;
    b2SimplexCache cache;
    cache.count = 0;
    b2DistanceOutput output;
    b2Distance(&output, &cache, &input);
    const float reachOut = m_radius + shapeProxy.m_radius;
    if (!(output.distance < reachOut)) return;
    b2Vec2 normal;
    float depth;
    if (output.distance > b2_linearSlop * 0.01f) {
        normal = (1.0f / output.distance) * (p - output.pointB);
        depth = reachOut - output.distance;
    } else {
        float inside;
        InsideNormal(shape, child, xf, p, v, &normal, &inside);
        depth = reachOut + inside;
    }
    p += depth * normal;
    const b2Vec2 contact = p - reachOut * normal;
    const b2Vec2 bodyVelocity = body->GetLinearVelocityFromWorldPoint(contact);
    const float approach = b2Dot(v - bodyVelocity, normal);
    if (approach >= 0) return;
    b2Vec2 change = -approach * normal;
    if (m_flags[i] & kLiquidPowder) {
        // Powder also loses sliding speed to friction.
        const b2Vec2 relative = v - bodyVelocity;
        const b2Vec2 sliding = relative - b2Dot(relative, normal) * normal;
        const float speed = sliding.Length();
        if (speed > 0) change -= (std::min(speed, -kPowderFriction * approach) / speed) * sliding;
    }
    v += change;
    if (body->GetType() == b2_dynamicBody) body->ApplyLinearImpulse(-mass * change, contact, true);
}

void LiquidParticleSystem::MixColours() {
    for (const Pair& p : m_pairs) {
        if (!(m_flags[size_t(p.a)] & m_flags[size_t(p.b)] & kLiquidColourMixing)) continue;
        LiquidColour& a = m_colour[size_t(p.a)];
        LiquidColour& b = m_colour[size_t(p.b)];
        auto mix = [](uint8_t& x, uint8_t& y) {
            const int32_t d = (int32_t(y) - int32_t(x)) / kColourMixDivisor;
            x = uint8_t(int32_t(x) + d);
            y = uint8_t(int32_t(y) - d);
        };
        mix(a.r, b.r);
        mix(a.g, b.g);
        mix(a.b, b.b);
        mix(a.a, b.a);
    }
}

void LiquidParticleSystem::Step(float dt) {
    if (!(dt > 0)) return;
    m_sideChecks = 0;
    if (!m_position.empty()) {
        const b2Vec2 gravity = m_world ? m_gravityScale * dt * m_world->GetGravity() : b2Vec2(0, 0);
        const float keep = 1.0f / (1.0f + dt * m_damping);
        for (size_t i = 0; i < m_position.size(); ++i) {
            if (m_flags[i] & kLiquidWall) continue;
            m_velocity[i] = keep * (m_velocity[i] + gravity);
        }
        const uint32_t carried = m_carried;
        bool solidGroups = false;
        for (const auto& g : m_groups) solidGroups = solidGroups || (g->groupFlags & kLiquidGroupSolid);
        FindPairs();
        SolvePressureAndViscosity(dt, carried & kLiquidStaticPressure, carried & (kLiquidPowder | kLiquidTensile));
        if (carried & kLiquidSpring) {
            MakeSprings();
            SolveSprings(dt);
        }
        if (carried & kLiquidElastic) SolveElasticShapes(dt);
        if (solidGroups) SolveSolidGroups(dt);
        SolveRigidGroups(dt);
        ClampSpeeds(dt);
        if (carried & kLiquidBarrier) SolveBarriers(dt);
        for (size_t i = 0; i < m_position.size(); ++i) {
            if (m_flags[i] & kLiquidWall) {
                m_velocity[i].SetZero();
                continue;
            }
            m_position[i] += dt * m_velocity[i];
        }
        CollideWithFixtures(dt);
        MixColours();
    }
    // Zombies go; groups left empty (emptied or filled with nothing) with them.
    const bool zombies = m_carried & kLiquidZombie;
    bool emptyGroups = false;
    for (const auto& g : m_groups) emptyGroups = emptyGroups || g->count == 0;
    if (!zombies && !emptyGroups) return;
    std::vector<int32_t> order;
    order.reserve(m_flags.size());
    for (int32_t i = 0; i < Count(); ++i)
        if (!(m_flags[size_t(i)] & kLiquidZombie)) order.push_back(i);
    Reorder(order);
}
