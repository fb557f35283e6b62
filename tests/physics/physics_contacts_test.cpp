// Contacts: records gathered over a frame's sub-steps, the numbering of
// points across manifolds, pairs in either order, the manifold limit, the
// dispatch of Collision events, sensors, and the records' fate when a
// fixture or body goes before they are dispatched.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "physics_test_fixture.h"
#include "support/capture_console.h"

namespace {

class PhysicsContacts : public PhysicsTest {
protected:
    // Objects 0 and 1 collide with each other and with themselves.
    void SetUp() override {
        PhysicsTest::SetUp();
        for (int32_t o : {0, 1}) {
            PhysicsObject(o);
            for (int32_t other : {0, 1})
                AddEvent(Object_Get(o), EV_COLLISION, other, "hit", [this](ScriptObject* self, ScriptObject* other) {
                    Event(static_cast<Instance*>(self), static_cast<Instance*>(other));
                });
        }
        Prepare();
    }

    // What each Collision event sees; `then` runs afterwards.
    struct Seen {
        Instance* self;
        Instance* other;
        int32_t points;
        int32_t manifolds;
    };
    void Event(Instance* self, Instance* other) {
        const PhysicsContactRecord* r = World().CurrentCollision();
        m_seen.push_back({self, other, World().GetCollisionPointCount(self), r ? r->manifoldCount : -1});
        if (m_then) m_then(self, other);
    }

    // A manifold of `points` points at (p0, p0) and (p1, p1) metres on a face
    // of normal (n, -n) through the origin, both bodies at the origin: its
    // world points are those places and its normal that one.
    static PhysicsManifold Manifold(int32_t points, float n = 1, float p0 = 0, float p1 = 0) {
        PhysicsManifold m{};
        m.manifold.type = b2Manifold::e_faceA;
        m.manifold.pointCount = points;
        m.manifold.localNormal.Set(n, -n);
        m.manifold.localPoint.SetZero();
        m.manifold.points[0].localPoint.Set(p0, p0);
        m.manifold.points[1].localPoint.Set(p1, p1);
        m.transformA.SetIdentity();
        m.transformB.SetIdentity();
        return m;
    }
    static b2Fixture* Key(Instance* inst) { return inst->m_pPhysicsObject->FindFixture(0)->fixture; }

    std::vector<Seen> m_seen;
    std::function<void(Instance*, Instance*)> m_then;
};

// A box resting on a floor at update speed 120: two sub-steps, one record of
// two manifolds of two points each, one event per instance per frame.
TEST_F(PhysicsContacts, SubStepsOfAFrameShareOneRecord) {
    World().updateSpeed = 120;
    Instance* floor = Make(1, 100, 200);
    Instance* box = Make(0, 100, 190);  // its bottom on the floor's top
    ASSERT_EQ(Bind(Box(5, 0.5f, 0), floor), 0);
    ASSERT_EQ(Bind(Box(0.5f, 0.5f, 1), box), 0);
    for (int frame = 0; frame < 5; ++frame) World().Update(60, false);  // before it may sleep
    m_seen.clear();
    World().Update(60, false);
    ASSERT_EQ(m_seen.size(), 2u);
    for (const Seen& s : m_seen) {
        EXPECT_EQ(s.manifolds, 2);
        EXPECT_EQ(s.points, 4);
    }
    EXPECT_NE(m_seen[0].self, m_seen[1].self);
    EXPECT_EQ(World().CurrentCollision(), nullptr);
    EXPECT_EQ(World().GetCollisionPointCount(box), 0) << "nothing outside the events";
}

TEST_F(PhysicsContacts, PointsAreNumberedAcrossManifolds) {
    Instance* a = Make(0, 0, 0);
    Instance* b = Make(1, 500, 0);
    ASSERT_EQ(Bind(Box(1, 1, 0), a), 0);
    ASSERT_EQ(Bind(Box(1, 1, 0), b), 0);
    struct Case {
        std::vector<int32_t> counts;
        int32_t point;
        float x, normalX;  // expected: pixels, unit
        bool present;
    } cases[] = {
        {{1, 1}, 0, 10, 0.1f, true},  // manifold 0's point 0
        {{1, 1}, 1, 20, 0.2f, true},  // manifold 1's point 0
        {{2, 1}, 1, 30, 0.1f, true},  // manifold 0's point 1
        {{2, 1}, 2, 20, 0.2f, true},  // manifold 1's point 0, with its normal
        {{2, 1}, 3, 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.counts[0]) + "," + std::to_string(c.counts[1]) + " point " +
                     std::to_string(c.point));
        for (size_t m = 0; m < c.counts.size(); ++m)
            World().Contacts().PushManifold(Key(a), Key(b), Manifold(c.counts[m], 0.1f * float(m + 1), float(m + 1), 3));
        bool present = false;
        float x = 0, nx = 0, ny = 0, unused = 0;
        m_then = [&](Instance* self, Instance*) {
            if (self != a) return;
            present = World().GetCollisionPoint(self, c.point, &x, &unused);
            World().GetCollisionNormal(self, c.point, &nx, &ny);
        };
        m_seen.clear();
        World().DispatchCollisions();
        ASSERT_EQ(m_seen.size(), 2u);
        EXPECT_EQ(present, c.present);
        if (!c.present) continue;
        EXPECT_NEAR(x, c.x, 1e-4);
        EXPECT_NEAR(nx, c.normalX, 1e-6);
        EXPECT_EQ(m_seen[1].points, c.counts[0] + c.counts[1]) << "the same record answers for the other instance";
    }
}

TEST_F(PhysicsContacts, APairInEitherOrderIsOneRecordOfAtMostEightManifolds) {
    Instance* a = Make(0, 0, 0);
    Instance* b = Make(1, 500, 0);
    ASSERT_EQ(Bind(Box(1, 1, 0), a), 0);
    ASSERT_EQ(Bind(Box(1, 1, 0), b), 0);
    PhysicsContactStack& stack = World().Contacts();
    stack.PushManifold(Key(a), Key(b), Manifold(1));
    stack.PushManifold(Key(b), Key(a), Manifold(1));
    ASSERT_EQ(stack.Count(), 1);
    EXPECT_EQ(stack.At(0).manifoldCount, 2);

    CaptureConsole console;
    for (int i = 0; i < 8; ++i) stack.PushManifold(Key(a), Key(b), Manifold(1));
    EXPECT_EQ(stack.At(0).manifoldCount, 8);
    const std::string warning = "WARNING: Too many manifolds in collision\n";
    EXPECT_EQ(console.Text(), warning + warning) << "the ninth and tenth";
    World().DispatchCollisions();
    EXPECT_EQ(m_seen.size(), 2u) << "still one event each";

    // The array grows by ten records and keeps them.
    std::vector<Instance*> many;
    for (int i = 0; i < 12; ++i) {
        many.push_back(Make(0, float(1000 + 100 * i), 0));
        ASSERT_EQ(Bind(Box(1, 1, 0), many.back()), 0);
        stack.PushManifold(Key(a), Key(many.back()), Manifold(1));
    }
    EXPECT_EQ(stack.Count(), 12);
    EXPECT_EQ(stack.Capacity(), 20);
    EXPECT_EQ(stack.At(11).fixtureB, Key(many[11]));
}

// A popped record's pair and a removed fixture's pair no longer lead to
// their old records: the next manifold of either starts a new one, while
// the records still in use keep gathering theirs.
TEST_F(PhysicsContacts, PoppedAndClearedPairsStartNewRecords) {
    Instance* a = Make(0, 0, 0);
    Instance* b = Make(1, 500, 0);
    Instance* c = Make(0, 1000, 0);
    for (Instance* i : {a, b, c}) ASSERT_EQ(Bind(Box(1, 1, 0), i), 0);
    PhysicsContactStack& stack = World().Contacts();
    stack.PushManifold(Key(a), Key(b), Manifold(1));
    stack.PushManifold(Key(a), Key(c), Manifold(1));
    stack.PushManifold(Key(b), Key(c), Manifold(1));
    ASSERT_NE(stack.Pop(), nullptr);
    stack.PushManifold(Key(c), Key(b), Manifold(1));
    stack.PushManifold(Key(b), Key(a), Manifold(1));
    ASSERT_EQ(stack.Count(), 3);
    EXPECT_EQ(stack.At(2).manifoldCount, 1) << "the popped record is not added to";
    EXPECT_EQ(stack.At(0).manifoldCount, 2);

    stack.RemoveFixture(Key(c));
    stack.PushManifold(Key(a), Key(c), Manifold(1));
    stack.PushManifold(Key(b), Key(c), Manifold(1));
    ASSERT_EQ(stack.Count(), 5);
    EXPECT_EQ(stack.At(1).fixtureB, nullptr);
    EXPECT_EQ(stack.At(3).fixtureB, Key(c));
    EXPECT_EQ(stack.At(4).manifoldCount, 1);
    stack.Clear();
}

// A's event destroys B: B's own event of that record still runs, a later
// record of B is skipped.
TEST_F(PhysicsContacts, FlagsAreTestedOncePerRecord) {
    Instance* a = Make(0, 0, 0);
    Instance* b = Make(1, 500, 0);
    Instance* c = Make(0, 1000, 0);
    for (Instance* i : {a, b, c}) ASSERT_EQ(Bind(Box(1, 1, 0), i), 0);
    World().Contacts().PushManifold(Key(b), Key(c), Manifold(1));
    World().Contacts().PushManifold(Key(a), Key(b), Manifold(1));
    m_then = [&](Instance* self, Instance* other) {
        if (self == a) other->m_Instflags |= INSTFLAG_DESTROYED;
    };
    World().DispatchCollisions();
    ASSERT_EQ(m_seen.size(), 2u);
    EXPECT_EQ(m_seen[0].self, a);
    EXPECT_EQ(m_seen[1].self, b);
    EXPECT_EQ(m_log.size(), 2u);
}

TEST_F(PhysicsContacts, SensorsRaiseNoEvents) {
    Instance* sensor = Make(1, 100, 100);
    Instance* box = Make(0, 100, 100);
    CPhysicsFixture* s = Box(2, 2, 0);
    s->SetSensor(true);
    ASSERT_EQ(Bind(s, sensor), 0);
    ASSERT_EQ(Bind(Box(0.5f, 0.5f, 1), box), 0);
    for (int frame = 0; frame < 10; ++frame) World().Update(60, false);
    EXPECT_TRUE(m_seen.empty());
    EXPECT_GT(box->i_y, 100) << "falls through";
}

// Records that name a removed fixture or a deleted body are passed over;
// ASan checks that none is read after it went.
TEST_F(PhysicsContacts, RemovalsClearPendingRecords) {
    Instance* a = Make(0, 0, 0);
    Instance* b = Make(1, 500, 0);
    Instance* c = Make(0, 1000, 0);
    for (Instance* i : {a, b, c}) ASSERT_EQ(Bind(Box(1, 1, 0), i), 0);
    World().Contacts().PushManifold(Key(a), Key(b), Manifold(1));
    World().Contacts().PushManifold(Key(b), Key(c), Manifold(1));
    World().Contacts().PushManifold(Key(a), Key(c), Manifold(1));
    ASSERT_TRUE(b->m_pPhysicsObject->RemoveFixture(0));
    c->DestroyPhysicsBody();
    EXPECT_EQ(World().Contacts().At(0).fixtureB, nullptr);
    EXPECT_EQ(World().Contacts().At(1).fixtureA, nullptr);
    EXPECT_EQ(World().Contacts().At(2).fixtureB, nullptr);
    World().DispatchCollisions();
    EXPECT_TRUE(m_seen.empty());
    EXPECT_EQ(World().Contacts().Count(), 0);
}

// A chain binds in both windings under one fixture id, and touches as one
// fixture: a box dropped on it from either side lands, and its pair is one
// record.
TEST_F(PhysicsContacts, AChainCollidesFromBothSidesAsOneFixture) {
    for (float from : {-1.0f, 1.0f}) {
        SCOPED_TRACE(from);
        Instance* ground = Make(1, 0, 0);
        CPhysicsFixture* chain = PhysicsFixture_Create();
        chain->SetChainShape(false);
        for (float x : {0.0f, 10.0f, 20.0f, 30.0f}) chain->AddPoint(x, 20);
        ASSERT_EQ(Bind(chain, ground), 0);
        ASSERT_EQ(ground->m_pPhysicsObject->FixtureCount(), 1);
        EXPECT_EQ(Body(ground)->GetFixtureList()->GetNext()->GetNext(), nullptr) << "two library fixtures";
        Instance* box = Make(0, 150, 200 + from * 30);
        ASSERT_EQ(Bind(Box(0.5f, 0.5f, 1), box), 0);
        if (from > 0) World().SetGravity(0, -10);
        for (int frame = 0; frame < 60; ++frame) World().Update(60, false);
        EXPECT_NEAR(box->i_y, 200 + from * 5, 1.0) << "resting on the chain";
        ASSERT_FALSE(m_seen.empty());
        EXPECT_EQ(m_seen.back().manifolds, 1);
        delete m_room->physicsWorld;
        m_room->physicsWorld = new CPhysicsWorld(60, 0.1f);
        m_seen.clear();
    }
}

}  // namespace
