// The world's tests: objects made in place (no game file), events whose code
// is a native function that the test writes, and a room of instances handed
// to dispatch through the room access. Errors are thrown as exceptions.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "runner/run_globals.h"
#include "value/code_table.h"
#include "value/instance.h"
#include "value/object_fixture.h"
#include "value/runtime_error.h"
#include "world/event_dispatch.h"
#include "world/object_prepare.h"
#include "world/object_table.h"
#include "world/room_access.h"
#include "world/timeline.h"
#include "world/world_install.h"

class WorldTest : public ObjectTest {
protected:
    using Code = std::function<void(ScriptObject* self, ScriptObject* other)>;

    struct TestRoom {
        bool present = true;
        bool persistent = false;
        std::vector<Instance*> active;
    };

    void SetUp() override {
        ObjectTest::SetUp();
        s_current = this;
        World_Install();
        World_InitGlobals();
        World_SetRoomAccess({[] { return s_current->m_room.present; }, [] { return s_current->m_room.persistent; },
                             [] { return s_current->m_room.active.empty() ? nullptr : s_current->m_room.active[0]; },
                             [](Instance* inst) -> Instance* {
                                 std::vector<Instance*>& list = s_current->m_room.active;
                                 for (size_t i = 0; i + 1 < list.size(); ++i)
                                     if (list[i] == inst) return list[i + 1];
                                 return nullptr;
                             }});
        g_PendingRoom = -1;
        g_CurrentEvent = CurrentEvent{};
    }

    void TearDown() override {
        World_ReleaseAll();
        World_Uninstall();
        World_SetRoomAccess({});
        g_PendingRoom = -1;
        g_CurrentEvent = CurrentEvent{};
        g_EventDepth = 0;
        g_ErrorOccurred = false;
        s_current = nullptr;
        ObjectTest::TearDown();
    }

    CObject* AddObject(int32_t index, int32_t parent = -1, const std::string& name = "") {
        CObject* object = Object_Add(index);
        object->parentIndex = parent;
        object->SetName(name.empty() ? ("obj" + std::to_string(index)).c_str() : name.c_str());
        return object;
    }
    // What loading does after the entries: the count, parent links,
    // inheritance, collision propagation and the internal object.
    void Link() {
        g_ObjectCount = Object_TableLength();
        Object_BuildCollisionData();
        Object_AddInternal();
    }

    // An event whose code logs "<label> <event_object>/<event_type>/<event_number>"
    // and then runs `then`.
    CEvent* AddEvent(CObject* object, int32_t type, int32_t subtype, const std::string& label, Code then = {}) {
        CEvent* event = Object_NewEvent(object);
        event->code = NativeCode(label, std::move(then));
        object->events.Insert(EventKey(type, subtype), event);
        return event;
    }
    CEvent* AddEventWithoutCode(CObject* object, int32_t type, int32_t subtype) {
        CEvent* event = Object_NewEvent(object);
        object->events.Insert(EventKey(type, subtype), event);
        return event;
    }
    // A code entry (owned by whatever event takes it) that logs and runs `then`.
    CodeEntry* NativeCode(const std::string& label, Code then = {}) {
        auto* code = new CodeEntry(0, false);
        code->nativeFunction = reinterpret_cast<void*>(&RunNative);
        m_codes[code] = {label, std::move(then)};
        return code;
    }

    Instance* Spawn(int32_t objectIndex) {
        auto* inst = new Instance(m_nextId++, objectIndex, true, 0, 0);
        m_room.active.push_back(inst);
        return inst;
    }

    static std::string Context() {
        return std::to_string(g_CurrentEvent.objectIndex) + "/" + std::to_string(g_CurrentEvent.type) + "/" +
               std::to_string(g_CurrentEvent.number);
    }

    TestRoom m_room;
    std::vector<std::string> m_log;

private:
    static void RunNative(ScriptObject* self, ScriptObject* other, CodeEntry* entry, RValue*, int32_t) {
        auto& [label, then] = s_current->m_codes.at(entry);
        s_current->m_log.push_back(label + " " + Context());
        if (then) then(self, other);
    }

    inline static WorldTest* s_current = nullptr;
    std::map<CodeEntry*, std::pair<std::string, Code>> m_codes;
    int32_t m_nextId = 100001;
};
