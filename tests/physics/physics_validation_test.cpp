// The validation layer against the library itself: every input it refuses
// aborts the process when handed to the library directly, while through the
// layer the process lives, nothing is made, and under debugging the refusal
// is the runtime error of the hook. The mass simulation is checked bit for
// bit against the library's own mass data.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <string>

#include "physics/physics_joints.h"
#include "physics_test_fixture.h"
#include "value/runtime_error.h"

namespace {

using PhysicsValidation = PhysicsTest;

// A world with one dynamic body, for the raw calls.
struct RawWorld {
    b2World world{b2Vec2(0, 10)};
    b2Body* body;
    explicit RawWorld(b2BodyType type = b2_dynamicBody, bool fixedRotation = false) {
        b2BodyDef def;
        def.type = type;
        def.fixedRotation = fixedRotation;
        body = world.CreateBody(&def);
    }
    // CreateFixture clones the shape, so a temporary may be passed. With a density above zero it
    // also recomputes the body's mass at once, and that is where several of the raw cases below
    // abort.
    b2Fixture* Add(const b2Shape& shape, float density) {
        b2FixtureDef def;
        def.shape = &shape;
        def.density = density;
        return body->CreateFixture(&def);
    }
};

b2CircleShape CircleAt(float radius, float x, float y) {
    b2CircleShape c;
    c.m_radius = radius;
    c.m_p.Set(x, y);
    return c;
}

// A contact listener that runs a call inside the step (the world locked).
struct InStep : b2ContactListener {
    std::function<void(b2World*)> call;
    b2World* world = nullptr;
    void BeginContact(b2Contact*) override { call(world); }
};
// The floor spans y from -0.5 to 0.5 and the box, centred at -0.9, from -1.4 to -0.4. They overlap
// by 0.1 at the start, so the single step begins a contact and runs the call while the world is
// locked.
void StepWithContact(const std::function<void(b2World*)>& call) {
    b2World world(b2Vec2(0, 10));
    InStep listener;
    listener.call = call;
    listener.world = &world;
    world.SetContactListener(&listener);
    b2BodyDef ground;
    b2PolygonShape floor;
    floor.SetAsBox(5, 0.5f);
    world.CreateBody(&ground)->CreateFixture(&floor, 0);
    b2BodyDef falling;
    falling.type = b2_dynamicBody;
    falling.position.Set(0, -0.9f);
    b2PolygonShape box;
    box.SetAsBox(0.5f, 0.5f);
    world.CreateBody(&falling)->CreateFixture(&box, 1);
    world.Step(1 / 60.0f, 8, 3);
}

class PhysicsRefusals : public PhysicsValidation {
protected:
    void SetUp() override {
        PhysicsValidation::SetUp();
        PhysicsObject(0);
        Prepare();
    }

    CPhysicsFixture* Polygon(std::initializer_list<b2Vec2> points, bool chain = false, bool loop = false) {
        CPhysicsFixture* f = PhysicsFixture_Create();
        if (chain) f->SetChainShape(loop);
        else f->SetPolygonShape();
        for (const b2Vec2& p : points) f->AddPoint(p.x, p.y);
        return f;
    }
    // A dynamic body of a 1 m circle, for the joint and body cases.
    CPhysicsObject* MadeBody() {
        // Instances are set 100 pixels apart, 10 m at the scale of 0.1, so the 1 m circles of
        // successive calls do not touch.
        Instance* inst = Make(0, static_cast<float>(m_made++) * 100, 0);
        EXPECT_EQ(Bind(Circle(1, 1), inst), 0);
        return inst->m_pPhysicsObject;
    }
    int32_t m_made = 0;

    // A bind through the layer; true when refused with nothing made.
    bool BindRefused(CPhysicsFixture* f, float x = 0, float y = 0, bool keepOffset = false, float ox = 0) {
        Instance* inst = Make(0, x, y);
        // Counted before the bind, because the cases share one world in which the bodies of
        // earlier cases stay.
        const int32_t bodies = World().Library()->GetBodyCount();
        const bool refused = Bind(f, inst, keepOffset, ox, 0) == -1;
        return refused && inst->m_pPhysicsObject == nullptr && World().Library()->GetBodyCount() == bodies;
    }

    struct Case {
        const char* name;
        const char* assertion;       // in the library's failure line
        std::function<void()> raw;   // the library call alone: aborts
        std::function<bool()> layer; // the same input through the layer: true when refused
    };
    // The raw calls capture nothing and build their own library objects, while the layer calls
    // work in the test's world. The assertion text is searched as a regular expression in the
    // output of the dying process, so a fragment is enough, such as b2DistanceSquared without its
    // parentheses, which would be read as a group.
    std::vector<Case> Cases() {
        return {
            {"a box beyond the reach", "Assertion", [] {
                 // A fast small body beside it: the step's distance arithmetic overflows.
                 b2World w(b2Vec2(0, 10));
                 b2BodyDef def;
                 def.type = b2_dynamicBody;
                 b2PolygonShape box;
                 // Squaring 1e20 gives 1e40, beyond the largest float of about 3.4e38, so squared
                 // lengths in the distance code become infinite.
                 box.SetAsBox(1e20f, 100);
                 w.CreateBody(&def)->CreateFixture(&box, 0);
                 // The definition is reused, so the ball is dynamic too. Between two dynamic
                 // bodies the library runs its continuous collision check only when one of them is
                 // a bullet.
                 def.bullet = true;
                 def.position.Set(100, 0.1f);
                 def.linearVelocity.Set(0, 1000);
                 const b2CircleShape ball = CircleAt(1, 0, 0);
                 w.CreateBody(&def)->CreateFixture(&ball, 1);
                 for (int i = 0; i < 30; ++i) w.Step(1 / 60.0f, 8, 3);
             },
             [this] { return BindRefused(Box(1e21f, 10, 0)); }},
            {"collinear polygon", "Assertion", [] {
                 b2Vec2 v[3] = {{0, 0}, {1, 0}, {2, 0}};
                 b2PolygonShape().Set(v, 3);
             },
             [this] { return BindRefused(Polygon({{0, 0}, {1, 0}, {2, 0}})); }},
            {"points welded together", "Assertion", [] {
                 // Points 0.001 apart are merged into one, which leaves two corners for a polygon
                 // that needs three. A gap of 0.003 is kept, as the polygon test further down
                 // shows.
                 b2Vec2 v[3] = {{0, 0}, {0.001f, 0}, {1, 1}};
                 b2PolygonShape().Set(v, 3);
             },
             [this] { return BindRefused(Polygon({{0, 0}, {0.001f, 0}, {1, 1}})); }},
            {"nine polygon points", "3 <= count && count <= 8", [] {
                 b2Vec2 v[9];
                 for (int i = 0; i < 9; ++i) v[i].Set(std::cos(float(i)), std::sin(float(i)));
                 b2PolygonShape().Set(v, 9);
             },
             [] {
                 // The points go straight to the check instead of through a bound fixture. The
                 // refusal must still reach the hook, since the loop that runs the cases expects a
                 // logged line here too.
                 b2Vec2 v[9];
                 for (int i = 0; i < 9; ++i) v[i].Set(std::cos(float(i)), std::sin(float(i)));
                 return !PhysicsCheck_PolygonPoints(v, 9);
             }},
            {"chain points too close", "b2DistanceSquared", [] {
                 b2Vec2 v[2] = {{0, 0}, {0.001f, 0}};
                 b2ChainShape().CreateChain(v, 2, b2Vec2(-1, 0), b2Vec2(1, 0));
             },
             [this] { return BindRefused(Polygon({{0, 0}, {0.001f, 0}}, true)); }},
            {"loop of two", "count >= 3", [] {
                 b2Vec2 v[2] = {{0, 0}, {1, 0}};
                 b2ChainShape().CreateLoop(v, 2);
             },
             [this] { return BindRefused(Polygon({{0, 0}, {1, 0}}, true, true)); }},
            {"loop closing too close", "b2DistanceSquared", [] {
                 RawWorld raw(b2_staticBody);
                 // Neighbours in the list are far apart; only the closing edge from the third
                 // point back to the first, about 0.00014 long, is too short. CreateLoop compares
                 // the listed neighbours alone, so the case goes on to add the fixture, whose
                 // clone is built as a chain that includes the closing point.
                 b2Vec2 v[3] = {{0, 0}, {1, 0}, {0.0001f, 0.0001f}};
                 b2ChainShape loop;
                 loop.CreateLoop(v, 3);
                 raw.Add(loop, 0);
             },
             [this] { return BindRefused(Polygon({{0, 0}, {1, 0}, {0.0001f, 0.0001f}}, true, true)); }},
            {"empty chain", "count >= 2", [] {
                 // An empty chain shape can exist by itself. It is the fixture's clone that asks
                 // for two points, so the shape has to be added to a body.
                 RawWorld raw(b2_staticBody);
                 raw.Add(b2ChainShape(), 0);
             },
             [this] { return BindRefused(Polygon({}, true)); }},
            {"chain bound twice", "m_vertices == nullptr", [] {
                 b2Vec2 v[2] = {{0, 0}, {1, 0}};
                 b2ChainShape chain;
                 chain.CreateChain(v, 2, b2Vec2(-1, 0), b2Vec2(2, 0));
                 chain.CreateChain(v, 2, b2Vec2(-1, 0), b2Vec2(2, 0));
             },
             [this] {
                 // Not refused: each bind starts the chain afresh.
                 CPhysicsFixture* chain = Polygon({{0, 0}, {1, 0}}, true);
                 Instance* inst = Make(0, 0, 0);
                 // Ids 0 and 1 show that both binds made a fixture from the same chain. This is
                 // the one case where true means accepted, so no logged refusal is expected for
                 // it.
                 return Bind(chain, inst) == 0 && Bind(chain, inst) == 1;
             }},
            {"position not a number", "position.IsValid", [] {
                 b2World world(b2Vec2(0, 10));
                 b2BodyDef def;
                 def.position.Set(NAN, 0);
                 world.CreateBody(&def);
             },
             [this] { return BindRefused(Box(1, 1, 1), NAN, 0); }},
            {"negative damping", "linearDamping >= 0.0f", [] {
                 b2World world(b2Vec2(0, 10));
                 b2BodyDef def;
                 def.linearDamping = -1;
                 world.CreateBody(&def);
             },
             [this] {
                 CPhysicsFixture* f = Box(1, 1, 1);
                 f->linearDamping = -1;
                 return BindRefused(f);
             }},
            {"box too small for its mass", "area >", [] {
                 b2PolygonShape box;
                 // Half sizes of 1e-5 give an area of 4e-10, below the float epsilon of about
                 // 1.19e-7. The density of 1 matters, because the area is checked only when mass
                 // is computed.
                 box.SetAsBox(1e-5f, 1e-5f);
                 RawWorld().Add(box, 1);
             },
             [this] { return BindRefused(Box(1e-5f, 1e-5f, 1)); }},
            {"mirrored box with mass", "area >", [] {
                 b2PolygonShape box;
                 // A negative half width reverses the order of the corners, and the signed area
                 // comes out as -4.
                 box.SetAsBox(-1, 1);
                 RawWorld().Add(box, 1);
             },
             [this] { return BindRefused(Box(-1, 1, 1)); }},
            {"tiny circle far from the body", "m_I > 0.0f", [] { RawWorld().Add(CircleAt(0.001f, 1000, 0), 1); },
             [this] { return BindRefused(Circle(0.001f, 1), 0, 0, false, 10000); }},
            {"fixture removal leaving no inertia", "m_I > 0.0f", [] {
                 // Together the two circles have a positive inertia. Alone, the tiny one weighs
                 // about 3.1e-6 kg, and both its inertia about the origin and the part taken off
                 // for its centre at 1000 m are about 3.1. Its own share, 5e-7 beside 1e6, is lost
                 // in float rounding, so nothing positive remains.
                 RawWorld raw;
                 b2Fixture* first = raw.Add(CircleAt(1, 0, 0), 1);
                 raw.Add(CircleAt(0.001f, 1000, 0), 1);
                 raw.body->DestroyFixture(first);
             },
             [this] {
                 Instance* inst = Make(0, 0, 0);
                 // The offset of 10000 pixels is 1000 m at the scale of 0.1, as in the raw call. A
                 // failed bind returns false, so a broken set-up is not taken for the refusal.
                 if (Bind(Circle(1, 1), inst) != 0 || Bind(Circle(0.001f, 1), inst, false, 10000) != 1) return false;
                 return !inst->m_pPhysicsObject->RemoveFixture(0) && inst->m_pPhysicsObject->FixtureCount() == 2;
             }},
            {"rotation freed without inertia", "m_I > 0.0f", [] {
                 // A body with fixed rotation keeps no inertia, so the far tiny circle can be
                 // added. Freeing the rotation recomputes the mass, this time with inertia, and
                 // only then does the library abort.
                 RawWorld raw(b2_dynamicBody, true);
                 raw.Add(CircleAt(0.001f, 1000, 0), 1);
                 raw.body->SetFixedRotation(false);
             },
             [this] {
                 Instance* inst = Make(0, 0, 0);
                 // The steps lead to the same body as the raw call: a normal circle makes it, the
                 // rotation is fixed, the circle goes and the tiny one comes. That one gets id 1,
                 // since 0 is not given out again.
                 if (Bind(Circle(1, 1), inst) != 0) return false;
                 CPhysicsObject* body = inst->m_pPhysicsObject;
                 body->SetFixedRotation(true);
                 if (!body->RemoveFixture(0)) return false;  // fixed: no inertia to check
                 if (Bind(Circle(0.001f, 1), inst, false, 10000) != 1) return false;
                 body->SetFixedRotation(false);
                 return body->body->IsFixedRotation();
             }},
            {"negative density", "density >= 0.0f", [] {
                 RawWorld raw;
                 raw.Add(CircleAt(1, 0, 0), 1)->SetDensity(-1);
             },
             [this] {
                 CPhysicsFixture* f = Circle(1, 1);
                 // The table's fixture takes the value as it is; the bind is what refuses it.
                 f->SetDensity(-1);
                 return BindRefused(f);
             }},
            {"joint of a body with itself", "Assertion", [] {
                 RawWorld raw;
                 b2DistanceJointDef def;
                 def.bodyA = def.bodyB = raw.body;
                 raw.world.CreateJoint(&def);
             },
             [this] {
                 CPhysicsObject* a = MadeBody();
                 return World().CreateDistanceJoint(a, a, 0, 0, 10, 0, false) == -1;
             }},
            {"reversed prismatic limits", "Assertion", [] {
                 RawWorld raw;
                 b2BodyDef other;
                 b2PrismaticJointDef def;
                 def.Initialize(raw.world.CreateBody(&other), raw.body, b2Vec2(0, 0), b2Vec2(1, 0));
                 def.lowerTranslation = 1;
                 def.upperTranslation = -1;
                 raw.world.CreateJoint(&def);
             },
             [this] {
                 return World().CreatePrismaticJoint(MadeBody(), MadeBody(), 0, 0, 1, 0, 10, -10, true, 0, 0, false,
                                                     false) == -1;
             }},
            {"pulley ratio zero", "ratio > 1.19", [] {
                 // The ratio has to be above the float epsilon. The failure line shows that macro
                 // already expanded to its number, which is why the pattern ends in the first
                 // digits of 1.19e-7.
                 RawWorld raw;
                 b2BodyDef other;
                 other.type = b2_dynamicBody;
                 b2PulleyJointDef def;
                 def.Initialize(raw.body, raw.world.CreateBody(&other), b2Vec2(0, -1), b2Vec2(1, -1), b2Vec2(0, 0),
                                b2Vec2(1, 0), 0);
             },
             [this] {
                 return World().CreatePulleyJoint(MadeBody(), MadeBody(), 0, -10, 10, -10, 0, 0, 0, 0, 0, false) == -1;
             }},
            {"revolute limits reversed", "lower <= upper", [] {
                 RawWorld raw;
                 b2BodyDef other;
                 b2RevoluteJointDef def;
                 def.Initialize(raw.world.CreateBody(&other), raw.body, b2Vec2(0, 0));
                 static_cast<b2RevoluteJoint*>(raw.world.CreateJoint(&def))->SetLimits(1, -1);
             },
             [this] {
                 const int32_t id = World().CreateRevoluteJoint(MadeBody(), MadeBody(), 0, 0, -10, 10, true, 0, 0,
                                                                false, false);
                 // The joint was made with the limits -10 and 10. Setting value 19 to 45 would
                 // lift the lower limit above the upper, so it is refused and reading it back
                 // still gives -10, within float rounding.
                 PhysicsJoint_SetValue(PhysicsJoint_Find(id), 19, 45);
                 return std::fabs(PhysicsJoint_GetValue(PhysicsJoint_Find(id), 19, &World()) + 10) < 1e-4f;
             }},
            {"negative friction joint force", "force >= 0.0f", [] {
                 RawWorld raw;
                 b2BodyDef other;
                 b2FrictionJointDef def;
                 def.Initialize(raw.world.CreateBody(&other), raw.body, b2Vec2(0, 0));
                 static_cast<b2FrictionJoint*>(raw.world.CreateJoint(&def))->SetMaxForce(-1);
             },
             [this] { return World().CreateFrictionJoint(MadeBody(), MadeBody(), 0, 0, -1, 0, false) == -1; }},
            {"gear over distance joints", "Assertion", [] {
                 RawWorld raw;
                 b2BodyDef other;
                 other.type = b2_dynamicBody;
                 b2Body* second = raw.world.CreateBody(&other);
                 b2DistanceJointDef distance;
                 distance.Initialize(raw.body, second, b2Vec2(0, 0), b2Vec2(1, 0));
                 b2GearJointDef def;
                 def.bodyA = raw.body;
                 def.bodyB = second;
                 def.joint1 = def.joint2 = raw.world.CreateJoint(&distance);
                 def.ratio = 1;
                 raw.world.CreateJoint(&def);
             },
             [this] {
                 CPhysicsObject* a = MadeBody();
                 CPhysicsObject* b = MadeBody();
                 const int32_t d = World().CreateDistanceJoint(a, b, 0, 0, 10, 0, false);
                 return World().CreateGearJoint(a, b, PhysicsJoint_Find(d), PhysicsJoint_Find(d), 1) == -1;
             }},
            {"mass data leaving no inertia", "m_I > 0.0f", [] {
                 RawWorld raw;
                 raw.Add(CircleAt(1, 0, 0), 1);
                 // The inertia is given about the body's origin. Moving it to the centre of mass
                 // takes off 1 * 10 * 10 = 100, so the 1 given here becomes -99.
                 b2MassData data{1, b2Vec2(10, 0), 1};
                 raw.body->SetMassData(&data);
             },
             [this] {
                 CPhysicsObject* a = MadeBody();
                 // The inertia is kept from before the call because the setter's own outcome is
                 // not looked at: an unchanged value stands for the refusal.
                 const float inertia = a->body->GetInertia();
                 a->SetMassData(1, 10, 0, -99.5f);  // positive about the origin, not about the centre
                 return a->body->GetInertia() == inertia;
             }},
            {"negative density of a bound fixture", "density >= 0.0f", [] {
                 RawWorld raw;
                 raw.Add(CircleAt(1, 0, 0), 1)->SetDensity(-1);
             },
             [this] {
                 CPhysicsObject* a = MadeBody();
                 a->SetDensity(0, -1);
                 return a->GetDensity(0) == 1;
             }},
            {"world locked inside its step", "IsLocked", [] {
                 StepWithContact([](b2World* w) {
                     b2BodyDef def;
                     w->CreateBody(&def);
                 });
             },
             [] {
                 // Starts as false, so a step in which no contact begins fails the case.
                 bool refused = false;
                 StepWithContact([&](b2World* w) { refused = !PhysicsCheck_Unlocked(w); });
                 return refused;
             }},
        };
    }
};

// b2Fixture::SetDensity checks its argument inline, in the library's header:
// a build with NDEBUG (the thread sanitiser's) compiles that check out of the
// test itself, while the checks inside the library stay.
bool CheckedInTheHeader(const char* assertion) {
#ifdef NDEBUG
    // Two cases carry this text, the negative density and that of a bound fixture. With NDEBUG
    // both skip the death half and still run their layer half.
    return std::string(assertion) == "density >= 0.0f";
#else
    (void)assertion;
    return false;
#endif
}

// The raw call runs in a child process, so its abort leaves this process and the test's world as
// they were. The layer then gets its input in the process itself, which has to live on to the next
// case.
TEST_F(PhysicsRefusals, EveryRefusedInputAbortsTheLibraryButNotTheLayer) {
    for (Case& c : Cases()) {
        SCOPED_TRACE(c.name);
        if (!CheckedInTheHeader(c.assertion)) {
            EXPECT_DEATH(c.raw(), c.assertion);
        }
        // Made after the raw call and anew for each case: the constructor empties the shared lines
        // and sets the hook, and the destructor removes the hook again.
        RefusalLog log;
        EXPECT_TRUE(c.layer());
        if (std::string(c.name) != "chain bound twice") {
            EXPECT_FALSE(log.lines.empty()) << "reported to the hook";
        }
    }
}

// Under debugging the hook turns a refusal into the runtime error
// "<expression> <context>" (the context is empty).
TEST_F(PhysicsRefusals, UnderDebuggingARefusalIsARuntimeError) {
    Physics_InitAssertHook();
    EXPECT_EQ(ThrownMessage([&] { Bind(Box(1e-5f, 1e-5f, 1), Make(0, 0, 0)); }), "area > b2_epsilon ");
    EXPECT_EQ(ThrownMessage([&] { BindRefused(Polygon({{0, 0}, {1, 0}, {2, 0}})); }), "m >= 3 (hull) ");
    Physics_SetAssertHook(nullptr);
    EXPECT_EQ(ThrownMessage([&] { BindRefused(Box(1e-5f, 1e-5f, 1)); }), "<no exception>") << "silent without it";
}

// Shapes up to 1e12 m from their body are made (the world's scale is 0.1).
TEST_F(PhysicsRefusals, ShapesAreMadeWithinTheirReach) {
    // Density 0 makes static bodies, so mass plays no part and only the extent decides. The circle
    // is refused for its radius of 2e13, the polygon for a single corner 1e14 away.
    EXPECT_EQ(Bind(Box(1e12f, 10, 0), Make(0, 0, 0)), 0);
    EXPECT_TRUE(BindRefused(Circle(2e13f, 0)));
    EXPECT_TRUE(BindRefused(Polygon({{0, 0}, {1e14f, 0}, {0, 1}})));
}

TEST_F(PhysicsRefusals, BodySettersRefuseWhatTheLibraryCannotTake) {
    Instance* inst = Make(0, 100, 100);
    ASSERT_EQ(Bind(Box(1, 1, 1), inst), 0);
    CPhysicsObject* body = inst->m_pPhysicsObject;
    // The log is made after the bind, so its six lines are the six refused setter calls, one for
    // each.
    RefusalLog log;
    body->SetPosition(NAN, 1);
    body->SetPosition(-INFINITY, 1);
    body->SetLinearVelocity(INFINITY, 0);
    body->SetLinearDamping(-0.5f);
    body->SetAngularDamping(NAN);
    body->SetAngle(INFINITY);
    EXPECT_EQ(log.lines.size(), 6u);
    // The instance at pixel 100 gave a body at 10 m, and no refused call moved it. SetPosition
    // itself takes metres, as the 3 and 4 below show.
    EXPECT_EQ(body->body->GetPosition(), b2Vec2(10, 10));
    EXPECT_EQ(body->body->GetLinearDamping(), 0);
    body->SetPosition(3, 4);
    EXPECT_EQ(body->body->GetPosition(), b2Vec2(3, 4));
}

// What the simulation predicts is what the library then holds, to the bit,
// over bodies of mixed circles and polygons.
TEST_F(PhysicsValidation, MassSimulationMatchesTheLibrary) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> place(-20, 20), size(0.05f, 3), density(0, 5);
    for (int round = 0; round < 50; ++round) {
        RawWorld raw;
        // The six shapes pile up on one body, so each prediction covers those already there plus
        // the new one.
        for (int k = 0; k < 6; ++k) {
            std::unique_ptr<b2Shape> shape;
            if (k % 2) {
                auto circle = std::make_unique<b2CircleShape>(CircleAt(size(rng), place(rng), place(rng)));
                shape = std::move(circle);
            } else {
                auto box = std::make_unique<b2PolygonShape>();
                box->SetAsBox(size(rng), size(rng), b2Vec2(place(rng), place(rng)), place(rng));
                shape = std::move(box);
            }
            const float d = k == 4 ? 0 : density(rng);
            PhysicsMassChange change;
            change.added = shape.get();
            change.addedDensity = d;
            b2MassData predicted;
            // This has to come before CreateFixture: the prediction starts from the body as it
            // stands, without the new shape.
            ASSERT_TRUE(PhysicsCheck_MassReset(raw.body, b2_dynamicBody, false, change, &predicted));
            b2FixtureDef def;
            def.shape = shape.get();
            def.density = d;
            raw.body->CreateFixture(&def);
            // The library resets the mass only for a fixture with density.
            if (d == 0) continue;
            ASSERT_EQ(raw.body->GetMass(), predicted.mass);
            ASSERT_EQ(raw.body->GetLocalCenter(), predicted.center);
            const b2Vec2 c = predicted.center;
            // The library reports the inertia about the body's origin, while the prediction holds
            // it about the centre of mass, so the mass times the squared distance is added back.
            // The comparison is exact, so the simulation has to round as the library does.
            ASSERT_EQ(raw.body->GetInertia(), predicted.I + predicted.mass * b2Dot(c, c));
        }
    }
}

TEST_F(PhysicsValidation, PolygonCheckFollowsTheLibrarysHull) {
    // Accepted sets make the library polygon without complaint, in any order
    // and with inner points that the hull drops.
    std::vector<std::vector<b2Vec2>> good = {
        {{0, 0}, {1, 0}, {1, 1}},
        {{1, 1}, {0, 0}, {1, 0}},
        {{0, 0}, {2, 0}, {2, 2}, {0, 2}, {1, 1}},
        {{0, 0}, {0.003f, 0}, {1, 1}},  // further apart than the weld distance
    };
    for (const auto& points : good) {
        // Set aborts the process on points it cannot take, so getting through the loop shows that
        // the check accepts nothing the library refuses among these sets.
        ASSERT_TRUE(PhysicsCheck_PolygonPoints(points.data(), int32_t(points.size())));
        b2PolygonShape shape;
        shape.Set(points.data(), int32_t(points.size()));
    }
    // Finite points whose area is not: the library would make a polygon
    // whose centroid is not a number.
    const std::vector<b2Vec2> huge = {{0, 0}, {3e19f, 0}, {3e19f, 3e19f}};
    // Width times height is 9e38, over the float limit of about 3.4e38, so the area is infinite
    // although each coordinate is finite.
    EXPECT_FALSE(PhysicsCheck_PolygonPoints(huge.data(), 3));
}

}  // namespace
