// Physics tests over the world's test objects (world/world_fixture.h: events
// whose code is a native function the test writes, errors thrown as
// exceptions): a current room with a physics world, instances made in it
// through the room, and fixtures bound by hand. The room goes (and with it
// the world and every body) before the objects and instances do.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "physics/physics_fixture.h"
#include "physics/physics_object.h"
#include "physics/physics_validation.h"
#include "physics/physics_world.h"
#include "value/instance.h"
#include "world/object_prepare.h"
#include "world/room.h"
#include "world/world_fixture.h"

class PhysicsTest : public WorldTest {
protected:
    void SetUp() override {
        WorldTest::SetUp();
        m_room = std::make_unique<CRoom>();
        m_room->physicsWorld = new CPhysicsWorld(60, 0.1f);
        g_RunRoom = m_room.get();
        Physics_SetAssertHook(nullptr);
    }
    void TearDown() override {
        Physics_SetAssertHook(nullptr);
        g_RunRoom = nullptr;
        m_room.reset();
        WorldTest::TearDown();
    }

    CPhysicsWorld& World() { return *m_room->physicsWorld; }

    // An object that uses physics, optionally a child of another.
    CObject* PhysicsObject(int32_t index, int32_t parent = -1) {
        CObject* object = AddObject(index, parent);
        object->usesPhysics = true;
        return object;
    }
    // Object links, collision data and pairs, as loading and start-up make them.
    void Prepare() {
        Link();
        CreateColPairs();
    }

    Instance* Make(int32_t object, float x, float y) { return Room_CreateInstance(m_room.get(), object, x, y); }

    // A fixture of the table, deleted by the caller or left to the process.
    static CPhysicsFixture* Box(float halfWidth, float halfHeight, float density) {
        CPhysicsFixture* f = PhysicsFixture_Create();
        f->SetBoxShape(halfWidth, halfHeight);
        f->SetDensity(density);
        return f;
    }
    static CPhysicsFixture* Circle(float radius, float density) {
        CPhysicsFixture* f = PhysicsFixture_Create();
        f->SetCircleShape(radius);
        f->SetDensity(density);
        return f;
    }

    int32_t Bind(CPhysicsFixture* f, Instance* inst, bool keepOffset = false, float ox = 0, float oy = 0) {
        return World().BindFixture(f, inst, keepOffset, ox, oy);
    }
    static b2Body* Body(const Instance* inst) {
        return inst->m_pPhysicsObject ? inst->m_pPhysicsObject->body : nullptr;
    }

    std::unique_ptr<CRoom> m_room;
};

// Object 0 uses physics, without gravity: bodies stay where the test puts them.
class PhysicsStillTest : public PhysicsTest {
protected:
    void SetUp() override {
        PhysicsTest::SetUp();
        PhysicsObject(0);
        Prepare();
        World().SetGravity(0, 0);
    }
};

// Collects the refusals reported through the assertion hook.
struct RefusalLog {
    static inline std::vector<std::wstring> lines;
    static void Hook(bool condition, const wchar_t* expression) {
        if (!condition) lines.emplace_back(expression ? expression : L"");
    }
    RefusalLog() {
        lines.clear();
        Physics_SetAssertHook(Hook);
    }
    ~RefusalLog() { Physics_SetAssertHook(nullptr); }
};
