// A real room whose instances use fixture sprites read through the instance
// services' sprite entries: the collision tests, queries and event pass run
// against it.
#pragma once

#include <map>

#include "value/garbage_collector.h"
#include "value/instance.h"
#include "value/object_container.h"
#include "world/collision_tree.h"
#include "world/collision_tests.h"
#include "world/instance_lifecycle.h"
#include "world/room.h"
#include "world_fixture.h"

class CollisionRoomTest : public WorldTest {
protected:
    // Fixture sprites: 16 x 16 boxes with their origin at the top left
    // (box mode), the same with the origin in the middle (rotated-rectangle
    // mode), a precise two-frame one, and one without frames.
    static constexpr int32_t kSpriteBox = 0, kSpriteRotated = 1, kSpritePrecise = 2, kSpriteEmpty = 3;

    void SetUp() override {
        WorldTest::SetUp();
        World_Install();  // the real room access: the current room below
        g_GlobalObject = ScriptObject_Alloc(0, kDefaultKindUnset, OBJKIND_STRUCT, false);
        ObjectContainer_Create(g_GlobalObject, 0);
        GC_AddToGenerationSet(kGCGenerations - 1, g_GlobalObject);
        s_sprites.clear();
        s_sprites[kSpriteBox] = Sprite(0, 0, COLLISION_MODE_BOX, 1);
        s_sprites[kSpriteRotated] = Sprite(8, 8, COLLISION_MODE_ROTATED, 1);
        s_sprites[kSpritePrecise] = Sprite(0, 0, COLLISION_MODE_PRECISE, 2);
        s_sprites[kSpriteEmpty] = Sprite(0, 0, COLLISION_MODE_BOX, 0);
        InstanceServices services = Instance_GetServices();
        services.spriteInfo = [](int32_t index, SpriteInfo* out) {
            auto it = s_sprites.find(index);
            if (it == s_sprites.end()) return false;
            *out = it->second;
            return true;
        };
        Instance_SetServices(services);
        g_IntegerBBoxOption = false;
        g_RoomLastInstanceId = 100000;
    }
    void TearDown() override {
        if (g_RunRoom) g_RunRoom->Clear();
        g_RunRoom = nullptr;
        g_ObjectChangedInstances.clear();
        g_ActivationChangedInstances.clear();
        g_DepthChangedInstances.clear();
        g_PendingRemovals = 0;
        g_IntegerBBoxOption = false;
        g_CollisionExcludeMask = kCollisionExcludeDefault;
        g_RollbackRunning = false;
        Collision_SetMaskServices({});
        InstanceServices services = Instance_GetServices();
        services.spriteInfo = nullptr;
        Instance_SetServices(services);
        CollisionTree_Free();
        WorldTest::TearDown();
    }

    static SpriteInfo Sprite(int32_t ox, int32_t oy, int32_t mode, int32_t frames) {
        SpriteInfo s{};
        s.bboxLeft = 0;
        s.bboxTop = 0;
        s.bboxRight = 15;
        s.bboxBottom = 15;
        s.originX = ox;
        s.originY = oy;
        s.frameCount = frames;
        s.collisionKind = mode;
        return s;
    }

    CObject* AddSpriteObject(int32_t index, int32_t sprite, int32_t parent = -1, bool solid = false) {
        CObject* o = AddObject(index, parent);
        o->spriteIndex = sprite;
        if (solid) o->flags |= OBJECT_SOLID;
        return o;
    }
    // Starts the room once the objects are linked.
    void StartRoom() {
        Link();
        ObjectLists_Build();  // the collision flags
        g_RunRoom = &m_room2;
        CollisionTree_Rebuild(true);
    }
    Instance* Make(int32_t object, float x, float y) { return Room_CreateInstance(&m_room2, object, x, y); }

    CRoom m_room2;
    inline static std::map<int32_t, SpriteInfo> s_sprites;
};
