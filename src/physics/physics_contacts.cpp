#include "physics/physics_contacts.h"

#include <cstring>

#include "core/console.h"
#include "core/memory_manager.h"
#include "physics/physics_object.h"
#include "physics/physics_world.h"

namespace {

constexpr int32_t kRecordStep = 10;

PhysicsContactRecord* AllocRecords(int32_t count) {
    return static_cast<PhysicsContactRecord*>(
        MemoryManager::Alloc(uint64_t(count) * sizeof(PhysicsContactRecord), __FILE__, __LINE__, true));
}

}  // namespace

b2Fixture* PhysicsFixture_Key(b2Fixture* fixture) {
    const PhysicsFixtureEntry* entry = PhysicsFixture_Entry(fixture);
    return entry ? entry->fixture : fixture;
}

PhysicsContactStack::PhysicsContactStack() : m_records(AllocRecords(kRecordStep)), m_capacity(kRecordStep) {}

PhysicsContactStack::~PhysicsContactStack() { MemoryManager::Free(m_records); }

void PhysicsContactStack::Push(b2Contact* contact) {
    b2Fixture* a = contact->GetFixtureA();
    b2Fixture* b = contact->GetFixtureB();
    b2WorldManifold world{};
    world.Initialize(contact->GetManifold(), a->GetBody()->GetTransform(), a->GetShape()->m_radius,
                     b->GetBody()->GetTransform(), b->GetShape()->m_radius);
    const PhysicsWorldManifold flat{world.normal.x,    world.normal.y,    world.points[0].x,
                                    world.points[0].y, world.points[1].x, world.points[1].y};
    PushManifold(PhysicsFixture_Key(a), PhysicsFixture_Key(b), *contact->GetManifold(), flat);
}

void PhysicsContactStack::PushManifold(b2Fixture* keyA, b2Fixture* keyB, const b2Manifold& manifold,
                                       const PhysicsWorldManifold& world) {
    for (int32_t i = 0; i < m_count; ++i) {
        PhysicsContactRecord& r = m_records[i];
        if (!((r.fixtureA == keyA && r.fixtureB == keyB) || (r.fixtureA == keyB && r.fixtureB == keyA))) continue;
        if (r.manifoldCount >= kPhysicsMaxManifolds) {
            g_DebugConsole->Output("WARNING: Too many manifolds in collision\n");
            return;
        }
        r.manifolds[r.manifoldCount] = manifold;
        r.worldManifolds[r.manifoldCount] = world;
        ++r.manifoldCount;
        return;
    }
    if (m_count == m_capacity) {
        PhysicsContactRecord* grown = AllocRecords(m_capacity + kRecordStep);
        memcpy(grown, m_records, sizeof(PhysicsContactRecord) * size_t(m_count));
        MemoryManager::Free(m_records);
        m_records = grown;
        m_capacity += kRecordStep;
    }
    PhysicsContactRecord& r = m_records[m_count++];
    r.manifoldCount = 1;
    r.fixtureA = keyA;
    r.fixtureB = keyB;
    r.manifolds[0] = manifold;
    r.worldManifolds[0] = world;
    r.instanceA = r.instanceB = nullptr;
}

PhysicsContactRecord* PhysicsContactStack::Pop() { return m_count > 0 ? &m_records[--m_count] : nullptr; }

void PhysicsContactStack::RemoveFixture(const b2Fixture* key) {
    for (int32_t i = 0; i < m_count; ++i) {
        if (m_records[i].fixtureA == key) m_records[i].fixtureA = nullptr;
        if (m_records[i].fixtureB == key) m_records[i].fixtureB = nullptr;
    }
}

void PhysicsContactListener::PostSolve(b2Contact* contact, const b2ContactImpulse*) {
    m_world->Contacts().Push(contact);
}

bool PhysicsContactFilter::ShouldCollide(b2Fixture* a, b2Fixture* b) {
    const b2Filter& fa = a->GetFilterData();
    const b2Filter& fb = b->GetFilterData();
    if (fa.groupIndex == fb.groupIndex && fa.groupIndex != 0) return fa.groupIndex > 0;
    const PhysicsFixtureEntry* ea = PhysicsFixture_Entry(a);
    const PhysicsFixtureEntry* eb = PhysicsFixture_Entry(b);
    const uint32_t categoryA = ea ? ea->categoryBits : fa.categoryBits;
    const uint32_t maskA = ea ? ea->maskBits : fa.maskBits;
    const uint32_t categoryB = eb ? eb->categoryBits : fb.categoryBits;
    const uint32_t maskB = eb ? eb->maskBits : fb.maskBits;
    return (maskA & categoryB) != 0 && (categoryA & maskB) != 0;
}
