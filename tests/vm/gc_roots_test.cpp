// The virtual machine's roots: a collection that runs while scripts run
// (here the collection point of a frame, reached from inside the code after
// gc_collect asked for it) keeps every object that lives only on a value
// stack, in a locals object, in an argument of an outer frame, in a
// with-record, as the pending exception or as a static struct; and the full
// mark of the verification mode agrees with the sweep.
#include <cstring>
#include <string>
#include <vector>

#include "gc_fixture.h"
#include "support/assembler.h"
#include "value/builtin_registry.h"
#include "value/code_table.h"
#include "value/language_builtins.h"
#include "value/language_services.h"
#include "value/variable_slots.h"
#include "vm/exceptions.h"
#include "vm/gc_builtins.h"
#include "vm/gc_roots.h"
#include "vm/interpreter.h"
#include "vm/scripts.h"
#include "vm/variable_access.h"
#include "vm/vm_buffer.h"
#include "vm/vm_services.h"

namespace {

// The test built-ins, at these indices (gc_collect is registered after them).
enum : int32_t { kMake, kCollect, kTagOf, kSelfTag, kGcRootsArg0, kWrap, kFirstAlive };

std::vector<WeakRef*> s_watched;
std::vector<bool> s_aliveAfterCollect;
std::string s_verifyReport;

constexpr double kTag = 42.0;

double TagOf(ScriptObject* obj) {
    RValue* cell = obj ? ScriptObject_FindMemberByName(obj, "tag") : nullptr;
    return cell && RValue_Kind(cell) == RVK_NUMBER ? cell->real : -1.0;
}

// make(): a new struct {tag: 42}, watched.
void F_Make(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue*) {
    ScriptObject* obj = RValue_NewStruct(result);
    ScriptObject_AddMemberReal(obj, "tag", kTag, 0);
    s_watched.push_back(GCTest::Watch(obj));
}
// collect(): gc_collect, then the frame's collection point, while the code
// stands here; notes whether the last struct made survived.
void F_Collect(RValue* result, ScriptObject* self, ScriptObject* other, int32_t, RValue* args) {
    int32_t id = -1;
    Function_Lookup("gc_collect", &id);
    Function_Get(id)->function(result, self, other, 0, args);
    GC_Collect(-1);
    s_aliveAfterCollect.push_back(!s_watched.empty() && GCTest::Alive(s_watched.back()));
}
// tag_of(struct) or tag_of([struct]).
void F_TagOf(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    const RValue* v = &args[0];
    if (RValue_Kind(v) == RVK_ARRAY && v->array && SharedArray_GetLength(v->array) > 0)
        v = SharedArray_GetElement(v->array, 0);
    *result = RValue_MakeReal(RValue_Kind(v) == RVK_STRUCT ? TagOf(v->obj) : -1.0);
}
// wrap(struct): [struct].
void F_Wrap(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    SharedArray* array = GCTest::NewArray(1);
    GCTest::SetElement(array, 0, args[0].obj);
    *result = GCTest::ArrayValue(array);
}
// first_alive(): 1 while the first struct make() made is alive, else 0.
void F_FirstAlive(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue*) {
    *result = RValue_MakeReal(!s_watched.empty() && GCTest::Alive(s_watched.front()) ? 1.0 : 0.0);
}
void F_SelfTag(RValue* result, ScriptObject* self, ScriptObject*, int32_t, RValue*) { *result = RValue_MakeReal(TagOf(self)); }
void F_GcRootsArg0(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue*) {
    if (g_ArgCount > 0) RValue_Assign(result, &g_pArgs[0]);
}

std::string Call(int32_t builtin, int32_t argc = 0) {
    return "call.i " + std::to_string(builtin) + " " + std::to_string(argc) + "\n";
}
const std::string kLocalRef = std::to_string(VMREF_NO_INDEX | VMREF_INSTANCE_IN_WORD) + " lo=" +
                           std::to_string(VM_INSTANCE_LOCAL & 0xFFFF);

class GCRoots : public GCTest {
protected:
    void SetUp() override {
        GCTest::SetUp();
        VM_Init();
        VM_InstallServices();
        Function_FreeTable();
        const BuiltinFunction builtins[] = {{"make", F_Make, 0},          {"collect", F_Collect, 0},
                                            {"tag_of", F_TagOf, 1},       {"self_tag", F_SelfTag, 0},
                                            {"arg0", F_GcRootsArg0, 0},          {"wrap", F_Wrap, 1},
                                            {"first_alive", F_FirstAlive, 0}};
        for (const BuiltinFunction& b : builtins) Function_Register(b.name, b.function, b.argCount);
        GC_InitFunctions();
        LoadGame();
#if WF_GC_VERIFY
        GC_SetVerifyFailureHandler([](const char* report) { s_verifyReport += report; });
#endif
        s_verifyReport.clear();
        s_watched.clear();
        s_aliveAfterCollect.clear();
    }
    void TearDown() override {
        GC_SetStressInterval(0);
#if WF_GC_VERIFY
        GC_SetVerifyFailureHandler(nullptr);
#endif
        Script_Free();
        VM_RemoveServices();
        Function_FreeTable();
        VM_RegisterGCRoots();
        GCTest::TearDown();
    }

    // Runs code with self and arguments; the number it gives.
    static double Run(const std::string& text, ScriptObject* self = nullptr, std::vector<RValue> args = {},
                      int32_t locals = 0) {
        AsmCodeOptions options;
        options.argCount = static_cast<int32_t>(args.size());
        auto code = Asm_MakeCode(text, options);
        code->localsCount = locals;
        RValue result = g_undefinedRV;
        EXPECT_TRUE(VM_ExecScript(code.get(), self, nullptr, &result, nullptr, static_cast<int32_t>(args.size()),
                                  args.data()));
        double d = RValue_Kind(&result) == RVK_NUMBER ? result.real : -1.0;
        RValue_Free(&result);
        return d;
    }

    // A script table whose script 0 (number 100000) runs `text` with argc arguments.
    void InstallScript(const std::string& text, int32_t argc) {
        static const char kName[] = "scr_inner";
        m_file.assign(4, 0);
        m_file.insert(m_file.end(), kName, kName + sizeof kName);
        while (m_file.size() % 4) m_file.push_back(0);
        uint32_t entry = static_cast<uint32_t>(m_file.size());
        const uint32_t record[2] = {4, 0};  // name offset, code index
        m_file.insert(m_file.end(), reinterpret_cast<const uint8_t*>(record), reinterpret_cast<const uint8_t*>(record + 2));
        const uint32_t body[2] = {1, entry};
        ASSERT_TRUE(Script_LoadChunk(reinterpret_cast<const uint8_t*>(body), sizeof body, m_file.data(), m_file.size()));
        AsmCodeOptions options;
        options.name = kName;
        options.argCount = argc;
        Script_Get(0)->code = Asm_MakeCode(text, options).release();
    }

    static void ExpectKeptAndClean() {
        ASSERT_FALSE(s_aliveAfterCollect.empty());
        EXPECT_TRUE(s_aliveAfterCollect.back());
        EXPECT_EQ(s_verifyReport, "");
    }

    std::vector<uint8_t> m_file;
};

TEST_F(GCRoots, AStructOnlyOnTheValueStackSurvives) {
    EXPECT_EQ(Run(Call(kMake) + Call(kCollect) + "popnull.v\n" + Call(kTagOf, 1) + "ret.v"), kTag);
    ExpectKeptAndClean();
}

TEST_F(GCRoots, AnArrayOnlyOnTheValueStackSurvives) {
    // [make()]: the array's collector object keeps the struct it holds.
    EXPECT_EQ(Run(Call(kMake) + Call(kWrap, 1) + Call(kCollect) + "popnull.v\n" + Call(kTagOf, 1) + "ret.v"), kTag);
    ExpectKeptAndClean();
}

TEST_F(GCRoots, AStructOnlyInALocalSurvives) {
    std::string text = Call(kMake) + "pop.v.v 0 " + kLocalRef + "\n" + Call(kCollect) + "popnull.v\npush.v " + kLocalRef +
                       "\n" + Call(kTagOf, 1) + "ret.v";
    EXPECT_EQ(Run(text, nullptr, {}, 1), kTag);
    ExpectKeptAndClean();
}

TEST_F(GCRoots, AStructOnlyInACallersLocalSurvives) {
    // The caller keeps its local in its frame; the callee collects.
    InstallScript(Call(kCollect) + "ret.v", 0);
    std::string text = Call(kMake) + "pop.v.v 0 " + kLocalRef + "\ncall.i 100000 0\npopnull.v\npush.v " + kLocalRef +
                       "\n" + Call(kTagOf, 1) + "ret.v";
    EXPECT_EQ(Run(text, nullptr, {}, 1), kTag);
    ExpectKeptAndClean();
}

TEST_F(GCRoots, AStructOnlyInALightCallsArgumentsSurvives) {
    // The second struct made is only the argument of a call entered in
    // place (the script's second call); the callee collects, then reads it.
    InstallScript(Call(kCollect) + "popnull.v\n" + Call(kGcRootsArg0) + Call(kTagOf, 1) + "ret.v", 1);
    const int64_t light = g_VMLightCalls;
    const std::string call = Call(kMake) + "call.i 100000 1\n";
    EXPECT_EQ(Run(call + "popnull.v\n" + call + "ret.v"), kTag);
    EXPECT_EQ(g_VMLightCalls - light, 1);
    ExpectKeptAndClean();
}

TEST_F(GCRoots, ValuesOfOuterFramesSurvive) {
    // The inner script collects; the struct is an argument of the outer code
    // and a value on its stack below the call.
    InstallScript(Call(kCollect) + "ret.v", 0);
    ScriptObject* argument = NewStruct();
    ScriptObject_AddMemberReal(argument, "tag", 7, 0);
    WeakRef* watchArgument = Watch(argument);
    RValue args[1] = {StructValue(argument)};
    EXPECT_EQ(Run(Call(kMake) + "call.i 100000 0\npopnull.v\n" + Call(kTagOf, 1) + Call(kGcRootsArg0) +
                      Call(kTagOf, 1) + "add.v.v\nret.v",
                  nullptr, {args[0]}),
              kTag + 7);
    EXPECT_TRUE(Alive(watchArgument));
    ExpectKeptAndClean();
}

TEST_F(GCRoots, TheSelfAWithBlockSavedSurvives) {
    // with (make()) { collect() } : inside the body the code's own self lives
    // only in the with-record; afterwards it is self again.
    ScriptObject* self = NewStruct();
    ScriptObject_AddMemberReal(self, "tag", 5, 0);
    WeakRef* watchSelf = Watch(self);
    std::string text = Call(kMake) + "pushenv struct end\nbody:\n" + Call(kCollect) + "popnull.v\nend:\npopenv body\n" +
                       Call(kSelfTag) + "ret.v";
    EXPECT_EQ(Run(text, self), 5.0);
    EXPECT_TRUE(Alive(watchSelf));
    ExpectKeptAndClean();
}

TEST_F(GCRoots, AThrownStructBeingCaughtSurvives) {
    // try { throw make() } catch (e) { collect(); return tag_of(e) }
    JS_RegisterBuiltins();
    VM_InitExceptions();
    auto id = [](const char* name) {
        int32_t n = -1;
        EXPECT_TRUE(Function_Lookup(name, &n)) << name;
        return n;
    };
    const std::string head = "pushi -1\nconv.i.v\npushi ";
    const std::string tail = "\nconv.i.v\n" + Call(id("@@try_hook@@"), 2) + "popnull.v\n" + Call(kMake) +
                             Call(id("@@throw@@"), 1) + "popnull.v\npush.d 0\nconv.d.v\nret.v\ncatch:\n" +
                             Call(kCollect) + "popnull.v\n" + Call(id("@@try_unhook@@")) + "popnull.v\n" +
                             Call(id("@@finish_catch@@")) + "popnull.v\n" + Call(kTagOf, 1) + "ret.v";
    const int32_t catchAt = Asm_Assemble(head + "0" + tail).labels.at("catch");
    EXPECT_EQ(Run(head + std::to_string(catchAt) + tail), kTag);
    ExpectKeptAndClean();
}

// A caught exception stays pending (a root) until the next throw; freeing
// every object, as a game restart does, drops it rather than leaving the
// next game's first collection to read the freed struct.
TEST_F(GCRoots, FreeingEveryObjectDropsThePendingException) {
    g_PendingException = StructValue(NewStruct());
    g_ObjectContainer = nullptr;
    g_GlobalObject = nullptr;
    GC_FreeAllObjects();
    EXPECT_EQ(RValue_Kind(&g_PendingException), uint32_t{RVK_UNDEFINED});
    LoadGame();
    GC_Collect(0);  // reports the roots
}

TEST_F(GCRoots, ThePendingExceptionAndStaticStructsSurvive) {
    ScriptObject* thrown = NewStruct();
    WeakRef* watchThrown = Watch(thrown);
    g_PendingException = StructValue(thrown);
    InstallScript("exit", 0);
    ScriptObject* statics = NewStruct();
    WeakRef* watchStatics = Watch(statics);
    Script_Get(0)->staticStruct = statics;
    GC_Collect(3);
    EXPECT_TRUE(Alive(watchThrown));
    EXPECT_TRUE(Alive(watchStatics));
    g_PendingException = g_undefinedRV;
    Script_Get(0)->staticStruct = nullptr;
    GC_Collect(3);
    EXPECT_FALSE(Alive(watchThrown));
    EXPECT_FALSE(Alive(watchStatics));
    EXPECT_EQ(s_verifyReport, "");
}

TEST_F(GCRoots, WithoutTheEnumeratorAStackValueIsFreed) {
    auto code = Asm_MakeCode(Call(kMake) + Call(kCollect) + "popnull.v\npopnull.v\nexit");
    // Unreported, the code's own locals object would be freed too: it comes
    // from the global object here.
    ScriptObject* locals = NewStruct();
    Set(Global(), "locals", locals);
    GC_RemoveRootEnumerator(VM_ReportGCRoots, nullptr);
    VM_ExecScript(code.get(), nullptr, nullptr, nullptr, locals, 0, nullptr);
    ASSERT_EQ(s_aliveAfterCollect.size(), 1u);
    EXPECT_FALSE(s_aliveAfterCollect[0]);
}

// The stress mode: a collection forced after every new object, at the next
// instruction of the code, keeps what the code holds on its stack, in its
// locals and in arrays, finishes cycles whose marking the code ran through,
// and (verification build) checks each sweep.
TEST_F(GCRoots, TheStressModeCollectsAtInstructionsAndKeepsWhatTheCodeHolds) {
    GC_SetStressInterval(1);
    const int64_t collections = GC_StressCollections(), finished = GC_StressCyclesFinished();
#if WF_GC_VERIFY
    const int64_t verified = GC_VerifiedSweeps();
#endif
    std::string dropped;
    for (int i = 0; i < 6; ++i) dropped += Call(kMake) + Call(kWrap, 1) + "popnull.v\n";
    const std::string text = Call(kMake) + "pop.v.v 0 " + kLocalRef + "\n" + Call(kMake) + Call(kWrap, 1) + dropped +
                             Call(kTagOf, 1) + "push.v " + kLocalRef + "\n" + Call(kTagOf, 1) + "add.v.v\nret.v";
    EXPECT_EQ(Run(text, nullptr, {}, 1), 2 * kTag);
    EXPECT_GE(GC_StressCollections() - collections, 10);
    EXPECT_GE(GC_StressCyclesFinished() - finished, 4);
    EXPECT_EQ(s_verifyReport, "");
#if WF_GC_VERIFY
    EXPECT_GE(GC_VerifiedSweeps() - verified, 4);
#endif
}

// Objects made by native code are never collected under the mode: the
// collection waits for an instruction or the frame step.
TEST_F(GCRoots, TheStressModeNeverCollectsInsideNativeCode) {
    GC_SetStressInterval(1);
    const int64_t collections = GC_StressCollections();
    ScriptObject* first = NewStruct();
    WeakRef* watch = Watch(first);
    for (int i = 0; i < 100; ++i) NewStruct();
    EXPECT_TRUE(GC_StressDue());
    EXPECT_EQ(GC_StressCollections(), collections);
    EXPECT_TRUE(Alive(watch));
    GC_Collect(-1);
    EXPECT_EQ(GC_StressCollections(), collections + 1);
    EXPECT_FALSE(GC_StressDue());
}

// What the mode is for: a root nobody reports (here the code's value stack,
// its enumerator removed) is found out within a few objects.
TEST_F(GCRoots, TheStressModeFreesAValueOfAnUnreportedStack) {
    std::string dropped;
    for (int i = 0; i < 4; ++i) dropped += Call(kMake) + "popnull.v\n";
    auto code = Asm_MakeCode(Call(kMake) + dropped + Call(kFirstAlive) + "ret.v");
    ScriptObject* locals = NewStruct();
    Set(Global(), "locals", locals);
    GC_RemoveRootEnumerator(VM_ReportGCRoots, nullptr);
    for (int32_t interval : {0, 1}) {
        SCOPED_TRACE(interval);
        s_watched.clear();
        GC_SetStressInterval(interval);
        RValue result = g_undefinedRV;
        VM_ExecScript(code.get(), nullptr, nullptr, &result, locals, 0, nullptr);
        EXPECT_EQ(RValue_Kind(&result) == RVK_NUMBER ? result.real : -1.0, interval == 0 ? 1.0 : 0.0);
    }
}

}  // namespace
