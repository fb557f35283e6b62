/*
 * Backs the built-in variable tests with one global world that stands in for the engine. SetUp
 * saves the services the process had installed, clears g_World, installs tables of small lambdas
 * that read and change it, and then fills the variable registry. A test adds objects and
 * instances, reads or writes variables by name through the registry's getters and setters, and
 * looks at g_World for the effects. Values handed out on the way are kept in lists that TearDown
 * releases before it puts the saved services back.
 */
#include "builtin_variables_fixture.h"

#include <algorithm>

#include "core/memory_manager.h"
#include "core/timing.h"
#include "value/builtin_registry.h"
#include "value/language_builtins.h"
#include "vm/type_builtins.h"
#include "vm/variable_builtins.h"

// Global because the service lambdas capture nothing and have no other way to reach the test's
// state.
TestWorld g_World;

namespace {

FrameTimer s_timer;

// Walks a copy, so a visitor may add to or remove from the room's lists without upsetting the
// loop. A visitor that returns false ends the walk.
template <typename List>
void VisitList(const List& list, InstanceVisitor visit, void* context) {
    std::vector<Instance*> copy(list.begin(), list.end());
    for (Instance* inst : copy)
        if (!visit(inst, context)) return;
}

// Climbs from the instance's own object through its parents. With object 2 a child of 1, asking
// for 1 tries 2, moves to 1 and answers true. A parent of -1 or an unknown object ends the climb,
// so the parents must not form a ring.
bool IsOf(Instance* inst, int32_t objectIndex) {
    for (int32_t o = inst->i_objectindex; o >= 0;) {
        if (o == objectIndex) return true;
        auto it = g_World.objects.find(o);
        o = it == g_World.objects.end() ? -1 : it->second.parent;
    }
    return false;
}

VariableRoomServices RoomServices() {
    VariableRoomServices s{};
    s.currentRoom = []() -> RoomScriptFields* { return g_World.hasRoom ? &g_World.room : nullptr; };
    s.forEachRoomInstance = [](InstanceVisitor visit, void* context) { VisitList(g_World.roomList, visit, context); };
    // Looks through the room list alone; pending instances have their own service below. Children
    // of the object count, through IsOf.
    s.forEachObjectInstance = [](int32_t objectIndex, InstanceVisitor visit, void* context) {
        std::vector<Instance*> own;
        for (Instance* inst : g_World.roomList)
            if (IsOf(inst, objectIndex)) own.push_back(inst);
        VisitList(own, visit, context);
    };
    s.forEachPendingInstance = [](InstanceVisitor visit, void* context) {
        VisitList(g_World.pendingList, visit, context);
    };
    // The room's iteration: all, or an object's instances then the pending ones of it.
    s.forEachTargetInstance = [](int32_t target, InstanceVisitor visit, void* context) {
        // Target -3 takes the room list without the pending one. An object index takes matches
        // from both, room first, which decides the instance a read finds. Other negative targets
        // leave the list empty.
        std::vector<Instance*> found;
        if (target == -3) found = g_World.roomList;
        for (const std::vector<Instance*>* list : {&g_World.roomList, &g_World.pendingList})
            for (Instance* inst : *list)
                if (target >= 0 && IsOf(inst, target)) found.push_back(inst);
        VisitList(found, visit, context);
    };
    s.instanceIsOf = IsOf;
    s.objectName = [](int32_t index) -> const char* {
        auto it = g_World.objects.find(index);
        return it == g_World.objects.end() ? nullptr : it->second.name.c_str();
    };
    s.roomFirst = [] { return 2; };
    s.roomLast = [] { return 9; };
    s.roomGoto = [](int32_t room, int32_t kind) { g_World.gotos.push_back({room, kind}); };
    s.performAll = [](int32_t type, int32_t subtype) { g_World.performed.push_back({type, subtype}); };
    // Records an instance once however often its depth changes, in the order of the first changes.
    s.depthChanged = [](Instance* inst) {
        if (std::find(g_World.depthChanged.begin(), g_World.depthChanged.end(), inst) == g_World.depthChanged.end())
            g_World.depthChanged.push_back(inst);
    };
    return s;
}

InstanceServices ObjectServices() {
    InstanceServices s{};
    // The address stays good while a test adds more objects, since a std::map does not move its
    // entries.
    s.findObject = [](int32_t index) -> CObject* {
        auto it = g_World.objects.find(index);
        return it == g_World.objects.end() ? nullptr : &it->second;
    };
    s.objectInfo = [](const CObject* o, ObjectDefinitionInfo* out) { *out = o->info; };
    // An unknown sprite gives false and leaves the output as it was.
    s.spriteInfo = [](int32_t index, SpriteInfo* out) {
        auto it = g_World.sprites.find(index);
        if (it == g_World.sprites.end()) return false;
        *out = it->second.info;
        return true;
    };
    s.collisionMarkDirty = [](Instance*) { ++g_World.collisionMarks; };
    s.collisionUpdate = [](Instance*) { ++g_World.collisionUpdates; };
    return s;
}

}  // namespace

void VariableTest::SetUp() {
    ObjectTest::SetUp();
    m_installed = {g_VarVM, g_VarRoom, g_VarLayer, g_VarGraphics, g_VarInput, g_VarPhysics, g_VarRunner,
                   Instance_GetServices(), g_EngineDisplay, g_GameInfo.frameTimer};
    JS_InstallObjectModel();
    TypeBuiltins_InstallObjectModel();
    g_World = TestWorld{};
    Instance_SetServices(ObjectServices());
    Variables_SetRoomServices(RoomServices());
    VariableVMServices vm{};
    // Outside a call the count is 0 and the pointer null; CallWith switches this to the stored
    // arguments.
    vm.arguments = [](int32_t* count) -> RValue* {
        *count = g_World.inCall ? int32_t(g_World.args.size()) : 0;
        return g_World.inCall ? g_World.args.data() : nullptr;
    };
    vm.staticScope = [] { return g_World.staticScope; };
    Variables_SetVMServices(vm);
    VariableGraphicsServices graphics{};
    graphics.markViewChanged = [] { ++g_World.viewChanges; };
    graphics.spriteSize = [](int32_t index, int32_t* w, int32_t* h) {
        auto it = g_World.sprites.find(index);
        if (it == g_World.sprites.end()) return false;
        *w = it->second.width;
        *h = it->second.height;
        return true;
    };
    Variables_SetGraphicsServices(graphics);
    s_timer.Reset();
    g_GameInfo.frameTimer = &s_timer;
    GameScore_Reset();
    // Comes after the services because filling the registry also asks the runner's services for
    // variables.
    Variable_BuiltIn_Init();
}

// Releases the values before the services are swapped back and before the base fixture takes down
// the object system they belong to.
void VariableTest::TearDown() {
    for (RValue& v : m_held) RValue_Free(&v);
    m_held.clear();
    for (RValue* v : m_results) {
        RValue_Free(v);
        delete v;
    }
    m_results.clear();
    for (RValue& v : g_World.args) RValue_Free(&v);
    g_World.args.clear();
    // Undoes the insertion made by AddInstance, so that ids of this test no longer resolve in the
    // next one.
    for (Instance* inst : g_World.roomList) InstanceMap_Remove(inst->m_ID);
    for (Instance* inst : g_World.pendingList) InstanceMap_Remove(inst->m_ID);
    MemoryManager::Free(g_World.room.caption);
    g_World.room.caption = nullptr;
    GameScore_Free();
    Variable_BuiltIn_Free();
    Variables_SetRoomServices(m_installed.room);
    Variables_SetVMServices(m_installed.vm);
    Variables_SetGraphicsServices(m_installed.graphics);
    Variables_SetInputServices(m_installed.input);
    Variables_SetLayerServices(m_installed.layer);
    Variables_SetPhysicsServices(m_installed.physics);
    Variables_SetRunnerServices(m_installed.runner);
    Instance_SetServices(m_installed.instance);
    g_EngineDisplay = m_installed.display;
    g_GameInfo.frameTimer = m_installed.frameTimer;
    ObjectTest::TearDown();
}

// Calling it again for the same index overwrites the earlier definition. Sprite and mask start at
// -1, since index 0 could be a real sprite.
CObject& VariableTest::AddObject(int32_t index, const char* name, int32_t parent, uint32_t flags) {
    CObject& o = g_World.objects[index];
    o.index = index;
    o.name = name;
    o.parent = parent;
    o.info.flags = flags;
    o.info.spriteIndex = -1;
    o.info.maskIndex = -1;
    return o;
}

// The id counter runs on across tests, so an id is not handed out twice in one process. Pending
// instances are entered in the id map too, which lets a target name them by id.
Instance* VariableTest::AddInstance(int32_t objectIndex, float x, float y, bool inRoom) {
    static int32_t s_nextId = 100000;
    if (!g_World.objects.count(objectIndex)) AddObject(objectIndex, ("obj_" + std::to_string(objectIndex)).c_str());
    auto* inst = new Instance(++s_nextId, objectIndex, false, x, y);
    InstanceMap_Insert(inst);
    (inRoom ? g_World.roomList : g_World.pendingList).push_back(inst);
    return inst;
}

void VariableTest::EnterRoom() {
    g_World.hasRoom = true;
    g_World.room.index = 4;
    g_World.room.width = 640;
    g_World.room.height = 480;
}

// A missing name fails the test but does not stop it, so callers must cope with -1.
int32_t VariableTest::Builtin(const char* name) {
    int32_t id = Variable_BuiltIn_Find(name);
    EXPECT_GE(id, 0) << name;
    return id;
}

// The returned value shares its reference with the copy in m_held, which TearDown releases; the
// caller must not free it.
RValue VariableTest::Get(ScriptObject* self, const char* name, int32_t index) {
    RValue out = g_undefinedRV;
    int32_t id = Builtin(name);
    const BuiltinVariable* v = Variable_BuiltIn_Get(id);
    if (v) {
        EXPECT_TRUE(v->getter(self, index, &out)) << name;
    }
    m_held.push_back(out);
    return out;
}

bool VariableTest::Set(ScriptObject* self, const char* name, const RValue& value, int32_t index) {
    const BuiltinVariable* v = Variable_BuiltIn_Get(Builtin(name));
    EXPECT_TRUE(v && v->setter) << name << " has no setter";
    return v && v->setter && v->setter(self, index, &value);
}

double VariableTest::Real(ScriptObject* self, const char* name, int32_t index) {
    RValue v = Get(self, name, index);
    EXPECT_EQ(RValue_Kind(&v), uint32_t(RVK_NUMBER)) << name;
    return v.real;
}

// Drops the arguments of an earlier call first. An empty list still counts as a call, one with 0
// arguments.
void VariableTest::CallWith(std::vector<RValue> args) {
    for (RValue& v : g_World.args) RValue_Free(&v);
    g_World.args.clear();
    for (const RValue& v : args) {
        RValue copy = g_undefinedRV;
        RValue_Assign(&copy, &v);
        g_World.args.push_back(copy);
    }
    g_World.inCall = true;
}

// One known name shows whether the families are registered. Results live on the heap one by one,
// so a returned reference stays good when a later call makes m_results grow.
RValue& VariableTest::CallBuiltin(const char* name, std::vector<RValue> args, ScriptObject* self) {
    int32_t id = -1;
    if (!Function_Lookup("struct_foreach", &id)) {
        TypeBuiltins_Register();
        VariableBuiltins_Register();
    }
    auto* result = new RValue(g_undefinedRV);
    m_results.push_back(result);
    EXPECT_TRUE(Function_Lookup(name, &id)) << name;
    const BuiltinFunction* fn = Function_Get(id);
    if (!fn) return *result;
    int32_t argc = int32_t(args.size());
    args.push_back(g_undefinedRV);  // room for a missing last argument
    g_CurrentBuiltin = fn;
    // Clears the current built-in on the way out even when the function throws, as tests of error
    // messages expect it to.
    struct Restore {
        ~Restore() { g_CurrentBuiltin = nullptr; }
    } restore;
    fn->function(result, self, self, argc, args.data());
    return *result;
}

RValue VariableTest::Hold(RValue v) {
    m_held.push_back(v);
    return v;
}
