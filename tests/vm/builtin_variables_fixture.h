// A small world for the built-in variable tests: the registry filled, a
// stand-in room with its instance list, objects with names and parents, a
// stand-in script call with its arguments, and helpers to read and write
// variables by name. Everything is put back after each test.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "value/instance.h"
#include "value/instance_map.h"
#include "value/object_fixture.h"
#include "value/shared_string.h"
#include "vm/builtin_variables.h"
#include "vm/builtin_variables_services.h"

// A real script value.
inline RValue Num(double d) { return RValue_MakeReal(d); }

class CObject {
public:
    int32_t index = 0;
    int32_t parent = -1;
    std::string name;
    ObjectDefinitionInfo info{};
};

// The stand-in world every test starts from (cleared in SetUp).
struct TestWorld {
    std::map<int32_t, CObject> objects;
    std::vector<Instance*> roomList;     // the room's instance list, in order
    std::vector<Instance*> pendingList;  // the step's pending lists
    bool hasRoom = false;
    RoomScriptFields room{};
    std::vector<RValue> args;            // the running call's arguments
    bool inCall = false;
    std::vector<std::pair<int32_t, int32_t>> performed;  // events run for every instance
    std::vector<std::pair<int32_t, int32_t>> gotos;      // room requests (room, transition)
    std::vector<Instance*> depthChanged;
    int viewChanges = 0;
    ScriptObject* staticScope = nullptr;
    struct Sprite {
        SpriteInfo info;
        int32_t width, height;
    };
    std::map<int32_t, Sprite> sprites;
    int collisionUpdates = 0;
    int collisionMarks = 0;
};
extern TestWorld g_World;

class VariableTest : public ObjectTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // A new instance of an object (made when unknown), registered by id and
    // appended to the room's list.
    Instance* AddInstance(int32_t objectIndex, float x = 0, float y = 0, bool inRoom = true);
    CObject& AddObject(int32_t index, const char* name, int32_t parent = -1, uint32_t flags = 0);
    void EnterRoom();

    // Reads / writes a built-in variable by name on an object.
    RValue Get(ScriptObject* self, const char* name, int32_t index = kArrayIndexNoneValue);
    bool Set(ScriptObject* self, const char* name, const RValue& value, int32_t index = kArrayIndexNoneValue);
    double Real(ScriptObject* self, const char* name, int32_t index = kArrayIndexNoneValue);
    static int32_t Builtin(const char* name);

    // The running call's arguments (copies with references, released at the end).
    void CallWith(std::vector<RValue> args);

    static constexpr int32_t kArrayIndexNoneValue = INT32_MIN;

    // Calls a built-in by name (the type and variable families are
    // registered on first use); the result is released at the end.
    RValue& CallBuiltin(const char* name, std::vector<RValue> args, ScriptObject* self = nullptr);
    // Keeps a value (with its reference) until the end of the test.
    RValue Hold(RValue v);

private:
    // What the process had installed before the test (the engine's own
    // services), put back afterwards so that the next test in the same
    // process starts where a test run alone does.
    struct Installed {
        VariableVMServices vm;
        VariableRoomServices room;
        VariableLayerServices layer;
        VariableGraphicsServices graphics;
        VariableInputServices input;
        VariablePhysicsServices physics;
        VariableRunnerServices runner;
        InstanceServices instance;
        EngineDisplayState display;
        FrameTimer* frameTimer;
    };
    Installed m_installed{};
    std::vector<RValue> m_held;
    std::vector<RValue*> m_results;
};
