// Script exceptions: try, catch and finally in one frame, across script
// frames and through a built-in that runs a script; runtime errors caught as
// "QBWFLException" structs; the search rules; the unhandled-exception
// handler and the end of the process.
//
// The call instruction comes with the calls of built-ins; here test
// handlers make the calls in place of instructions with the same stack
// effect: `add.v.v lo=N` calls test built-in N with the two values, `neg.v
// lo=N` with the one value (a built-in without arguments ignores it).
// Positions written `{label}` are replaced by the label's byte offset.
#include <algorithm>
#include <cstdlib>
#include <map>
#include <vector>

#include "runner/runner_startup.h"
#include "value/builtin_registry.h"
#include "value/language_builtins.h"
#include "value/language_services.h"
#include "value/member_protocol.h"
#include "value/object_container.h"
#include "value/script_method.h"
#include "value/script_object.h"
#include "value/value_semantics.h"
#include "value/variable_slots.h"
#include "vm/bytecode_verifier.h"
#include "vm/exceptions.h"
#include "vm/script_prepare.h"
#include "vm/scripts.h"
#include "vm/threaded_loop.h"
#include "vm/variable_access.h"
#include "vm_fixture.h"

namespace {

enum TestCall : uint32_t {
    kTry = 1,          // (catch position, finally position)
    kUnhook = 2,
    kThrow = 3,        // (value)
    kFinishCatch = 4,
    kFinishFinally = 5,
    kCallScript = 6,   // (argument): a script call in this context (the callee of the running code)
    kCallBack = 7,     // (argument): a built-in that runs a script in a new context
    kRaise = 8,        // a built-in whose argument is refused: a runtime error
    kLog = 9,          // (value): notes the value's text
    kThrown = 10,      // the value the test throws
};

struct ExceptionsCalls {
    std::map<CodeEntry*, CodeEntry*> callees;  // what kCallScript calls, by the calling code
    ScriptObject* callback = nullptr;  // method run by kCallBack
    std::vector<int> callbackStatus;
    std::vector<std::string> log;
    RValue thrown = {{0}, 0, RVK_UNDEFINED};
};
ExceptionsCalls* s_calls = nullptr;

BuiltinFn Builtin(const char* name) {
    int32_t id = -1;
    EXPECT_TRUE(Function_Lookup(name, &id)) << name;
    return Function_Get(id)->function;
}

void Raise(RValue*, ScriptObject*, ScriptObject*, int32_t, RValue*) { VM_Error("argument %d is refused", 1); }
void Log(RValue*, ScriptObject*, ScriptObject*, int32_t argc, RValue* args) {
    HeldValue text;
    JS_ToString(&text.v, &args[0]);
    s_calls->log.push_back(argc > 0 && RValue_Kind(&text.v) == RVK_STRING ? SharedString_Text(text.v.str) : "?");
}
void Thrown(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue*) {
    ObjectModel_CopyValueRef(result, &s_calls->thrown);
}
void CallBack(RValue* result, ScriptObject* self, ScriptObject* other, int32_t argc, RValue* args) {
    s_calls->callbackStatus.push_back(JS_CallMethod(self, other, result, s_calls->callback, argc, args));
    if (Exception_IsUnwinding()) return;
    s_calls->log.push_back("after callback");
}

// The test built-in N and the number of arguments it takes.
struct TestBuiltin {
    BuiltinFn fn;
    int32_t argc;
};
TestBuiltin TestBuiltinOf(uint32_t n) {
    switch (n) {
        case kTry: return {Builtin("@@try_hook@@"), 2};
        case kUnhook: return {Builtin("@@try_unhook@@"), 0};
        case kThrow: return {Builtin("@@throw@@"), 1};
        case kFinishCatch: return {Builtin("@@finish_catch@@"), 0};
        case kFinishFinally: return {Builtin("@@finish_finally@@"), 0};
        case kCallBack: return {CallBack, 1};
        case kRaise: return {Raise, 1};
        case kLog: return {Log, 1};
        case kThrown: return {Thrown, 0};
        default: return {nullptr, 0};
    }
}

// Calls a test built-in with `taken` values from the stack, as the call
// instruction does: the values stay on the stack while the built-in runs (an
// error leaves them there), then they are released and the result replaces
// them.
template <int32_t taken>
uint8_t* CallTestBuiltin(uint32_t word, uint8_t* sp, const uint32_t*, VMExecContext* ctx) {
    if ((word & 0xFF) == kCallScript) {
        CodeEntry* callee = s_calls->callees.at(ctx->pCode);
        uint8_t* top = VM_EnterCall(ctx, sp, callee, 1, nullptr, ctx->pSelf, std::max(callee->localsCount, 0));
        return top ? top : sp;
    }
    TestBuiltin b = TestBuiltinOf(word & 0xFF);
    RValue args[2];
    for (int32_t k = 0; k < taken; ++k) memcpy(&args[k], sp + 16 * (taken - 1 - k), 16);
    RValue result = g_undefinedRV;
    b.fn(&result, ctx->pSelf, ctx->pOther, b.argc, args);
    for (int32_t k = 0; k < taken; ++k) RValue_Free(&args[k]);
    sp += 16 * (taken - 1);
    memcpy(sp, &result, 16);
    return sp;
}

}  // namespace

class Exceptions : public VMTest {
protected:
    void SetUp() override {
        VMTest::SetUp();
        s_calls = &m_calls;
        JS_InstallObjectModel();
        Function_FreeTable();
        JS_RegisterBuiltins();
        VM_InitExceptions();
        LanguageServices services = Language_GetServices();
        services.execScript = [](CodeEntry* entry, ScriptObject* self, ScriptObject* other, RValue* result,
                                 ScriptObject* locals, int32_t argc, RValue* args, ScriptObject*) {
            VM_ExecScript(entry, self, other, result, locals, argc, args);
        };
        services.scriptCode = [](CScript* script) { return reinterpret_cast<CodeEntry*>(script); };
        // The methods here stand a code entry in for their script record.
        services.scriptName = [](CScript* script) { return reinterpret_cast<CodeEntry*>(script)->name; };
        services.scriptStaticStruct = [](CScript* script) {
            return CodeEntry_MethodPrototype(reinterpret_cast<CodeEntry*>(script));
        };
        Language_SetServices(services);
        RValue global;
        g_GlobalObject = RValue_NewStruct(&global);
    }
    void TearDown() override {
        RValue_Free(&m_calls.thrown);
        VM_ResetExceptions();
        Exception_Reset();
        JS_ResetLanguageState();
        Language_SetServices({});
        Function_FreeTable();
        ObjectModel_SetServices({});
        g_GlobalObject = nullptr;
        s_calls = nullptr;
        VMTest::TearDown();
    }

    // Assembles code whose `{label}` positions are the labels' byte offsets,
    // with the test calls in place.
    std::unique_ptr<CodeEntry> Code(const std::string& text, const char* name = "test_code", int32_t argCount = 0) {
        AsmProgram first = Asm_Assemble(Resolve(text, nullptr));
        std::string resolved = Resolve(text, &first);
        auto code = Asm_MakeCode(Asm_Assemble(resolved), {name, nullptr, argCount});
        EXPECT_TRUE(code->buffer->Prepare()) << code->buffer->Error();
        VMPrepared* p = code->buffer->m_pPrepared;
        for (int32_t i = 0; i < p->count; ++i) {
            uint32_t w = p->handlers[i].word;
            if ((w & 0xFF) == 0) continue;
            if ((w & 0xFFFFFF00u) == 0x11050000u) p->handlers[i].handler = CallTestBuiltin<1>;
            if ((w & 0xFFFFFF00u) == 0x0C550000u) p->handlers[i].handler = CallTestBuiltin<2>;
        }
        VM_ThreadEntries(p->handlers, p->count);  // the loop runs the test calls
        return code;
    }

    // The text with every `{label}` replaced by the label's offset in the
    // program (0 without one).
    static std::string Resolve(const std::string& text, const AsmProgram* program) {
        std::string out;
        size_t at = 0;
        for (size_t open; (open = text.find('{', at)) != std::string::npos;) {
            size_t close = text.find('}', open);
            out += text.substr(at, open - at);
            out += program ? std::to_string(program->labels.at(text.substr(open + 1, close - open - 1))) : "0";
            at = close + 1;
        }
        return out + text.substr(at);
    }

    static RValue Exec(CodeEntry* code) {
        RValue r = g_undefinedRV;
        VM_ExecScript(code, nullptr, nullptr, &r, nullptr, 0, nullptr);
        return r;
    }
    static std::string Text(const RValue& v) {
        return RValue_Kind(&v) == RVK_STRING ? SharedString_Text(v.str) : "<not a string>";
    }
    static RValue StructValue(ScriptObject* obj) {
        RValue v = g_undefinedRV;
        v.kind = RVK_STRUCT;
        v.obj = obj;
        return v;
    }
    static const RValue* MemberOf(const RValue& v, const char* name) {
        return RValue_Kind(&v) == RVK_STRUCT ? ScriptObject_FindMemberByName(v.obj, name) : nullptr;
    }

    // A method object running code.
    static ScriptObject* MethodOf(CodeEntry* code) {
        RValue holder;
        auto* method = static_cast<ScriptMethod*>(RValue_NewMethod(&holder));
        method->m_pScript = reinterpret_cast<CScript*>(code);
        return method;
    }

    ExceptionsCalls m_calls;
};

// The try of most tests: catch at `catch`, no finally; a string lies below
// it on the stack and stays there through the catch.
static const char kTryCatch[] = R"(
        push.s "below the try"
        pushi {catch}
        conv.i.v
        pushi -1
        conv.i.v
        add.v.v lo=1        ; try hook
        popnull.v
)";
// The catch: unhooks and finishes, the exception on top.
static const char kCatchFinishes[] = R"(
    catch:
        pushi 0
        conv.i.v
        neg.v lo=2          ; unhook
        popnull.v
        pushi 0
        conv.i.v
        neg.v lo=4          ; finish catch
        popnull.v
)";
// The catch that returns the exception.
static const std::string kCatchReturns = std::string(kCatchFinishes) + "ret.v\n";

TEST_F(Exceptions, ThrownValuesOfEveryKindAreCaught) {
    auto code = Code(std::string(kTryCatch) + R"(
        push.s "above the try"
        pushi 0
        conv.i.v
        neg.v lo=10         ; the value to throw
        neg.v lo=3          ; throw
        popnull.v
        push.s "not reached"
        conv.s.v
        ret.v
)" + kCatchReturns);
    RValue str = Str("thrown text");
    RValue obj = g_undefinedRV;
    ScriptObject* thrownStruct = JS_NewObject(&obj);
    const RValue values[] = {RValue_MakeReal(42.5), str, obj};
    for (const RValue& v : values) {
        RValue_Free(&m_calls.thrown);
        ObjectModel_CopyValueRef(&m_calls.thrown, &v);
        RValue r = Exec(code.get());
        ASSERT_EQ(RValue_Kind(&r), RValue_Kind(&v));
        EXPECT_FALSE(g_ExceptionPending);
        EXPECT_FALSE(Exception_IsUnwinding());
        if (RValue_Kind(&r) == RVK_NUMBER) {
            EXPECT_EQ(r.real, 42.5);
        } else if (RValue_Kind(&r) == RVK_STRING) {
            EXPECT_EQ(Text(r), "thrown text");
        } else {
            EXPECT_EQ(r.obj, thrownStruct);
        }
        RValue_Free(&r);
    }
    RValue_Free(&str);
    RValue_Free(&obj);
}

TEST_F(Exceptions, FinallyRunsOnNormalExitAndOnThrowThenTheThrowGoesOn) {
    // The finally code unhooks its try. On normal exit it runs with a number
    // in place of the exception, and finish_finally with nothing pending
    // goes on; after a throw it runs with the exception, and finish_finally
    // unwinds on to the outer try's catch.
    const std::string finallyCode = R"(
    finally:
        pushi 0
        conv.i.v
        neg.v lo=2          ; unhook
        popnull.v
        push.s "finally"
        conv.s.v
        neg.v lo=9          ; log
        popnull.v
        pushi 0
        conv.i.v
        neg.v lo=5          ; finish finally: goes on unwinding when pending
        popnull.v
        popnull.v           ; the exception (or undefined)
        pushi 0
        conv.i.v
        neg.v lo=2          ; unhook the outer try
        popnull.v
        push.s "no exception"
        conv.s.v
        ret.v
    outer:
        pushi 0
        conv.i.v
        neg.v lo=2
        popnull.v
        push.s "caught"
        conv.s.v
        neg.v lo=9
        popnull.v
        pushi 0
        conv.i.v
        neg.v lo=4
        popnull.v
        ret.v
)";
    const std::string tries = R"(
        push.s "below"
        pushi {outer}
        conv.i.v
        pushi -1
        conv.i.v
        add.v.v lo=1        ; outer try: catch only
        popnull.v
        pushi -1
        conv.i.v
        pushi {finally}
        conv.i.v
        add.v.v lo=1        ; inner try: finally only
        popnull.v
        push.s "try"
        conv.s.v
        neg.v lo=9
        popnull.v
)";
    auto normal = Code(tries + R"(
        pushi 0
        conv.i.v            ; in place of an exception
        b finally
)" + finallyCode);
    RValue r = Exec(normal.get());
    EXPECT_EQ(Text(r), "no exception");
    RValue_Free(&r);
    EXPECT_EQ(m_calls.log, (std::vector<std::string>{"try", "finally"}));

    m_calls.log.clear();
    auto throws = Code(tries + R"(
        push.s "held by the try block"
        push.s "boom"
        conv.s.v
        neg.v lo=3          ; throw
        popnull.v
        popnull.s
        pushi 0
        conv.i.v
        b finally
)" + finallyCode);
    r = Exec(throws.get());
    EXPECT_EQ(Text(r), "boom");
    RValue_Free(&r);
    EXPECT_EQ(m_calls.log, (std::vector<std::string>{"try", "finally", "caught"}));
    EXPECT_FALSE(g_ExceptionPending);
}

TEST_F(Exceptions, ACatchTakesTheThrowBeforeTheFinallyOfItsTry) {
    auto code = Code(R"(
        pushi {catch}
        conv.i.v
        pushi {finally}
        conv.i.v
        add.v.v lo=1        ; try with catch and finally
        popnull.v
        push.s "boom"
        conv.s.v
        neg.v lo=3
        popnull.v
        ret.e
    catch:
        pushi 0
        conv.i.v
        neg.v lo=2
        popnull.v
        neg.v lo=9          ; logs the exception
        popnull.v
        pushi 0
        conv.i.v
        neg.v lo=4
        popnull.v
        pushi 0
        conv.i.v            ; in place of an exception
    finally:
        push.s "finally"
        conv.s.v
        neg.v lo=9
        popnull.v
        pushi 0
        conv.i.v
        neg.v lo=5          ; nothing pending: goes on
        popnull.v
        ret.v)");
    RValue r = Exec(code.get());
    EXPECT_EQ(RValue_Kind(&r), RVK_NUMBER);  // the catch's stand-in value reached the end
    EXPECT_EQ(m_calls.log, (std::vector<std::string>{"boom", "finally"}));
    EXPECT_FALSE(g_ExceptionPending);
}

TEST_F(Exceptions, AThrowLeavesNestedScriptFramesAndReleasesTheirValues) {
    // main -> scr_middle -> scr_thrower; the thrower's throw is caught in
    // main; every frame in between holds strings and its argument.
    auto thrower = Code(R"(
        push.s "thrower's"
        push.s "from the thrower"
        conv.s.v
        neg.v lo=3
        popnull.v
        push.s "not reached"
        conv.s.v
        ret.v)", "scr_thrower", 1);
    auto middle = Code(R"(
        push.s "middle's"
        push.s "argument"
        conv.s.v
        neg.v lo=6          ; calls the thrower
        ret.v)", "scr_middle", 1);
    m_calls.callees[middle.get()] = thrower.get();
    auto main = Code(std::string(kTryCatch) + R"(
        push.s "main's"
        push.s "argument"
        conv.s.v
        neg.v lo=6          ; calls the middle (which calls the thrower)
        popnull.v
        popnull.s
        push.s "not reached"
        conv.s.v
        ret.v
)" + kCatchReturns);
    m_calls.callees[main.get()] = middle.get();
    RValue r = Exec(main.get());
    EXPECT_EQ(Text(r), "from the thrower");
    RValue_Free(&r);
    EXPECT_EQ(g_VMCallDepthTotal, 0);
    EXPECT_EQ(g_pCurrentExec, nullptr);
}

// The try of kTryCatch, then `call` over an argument string; what follows
// the call is not reached.
static std::string TryCall(const std::string& call) {
    return std::string(kTryCatch) + R"(
        push.s "argument"
        conv.s.v
        )" + call + R"(
        popnull.v
        push.s "not reached"
        conv.s.v
        ret.v
)";
}

// scr_middle: a string in local 0, then `call` over an argument string,
// whose value it returns.
static std::string MiddleCalling(const std::string& local0, const std::string& call) {
    return R"(
        push.s "middle's local"
        conv.s.v
        pop.v.v 0 )" + local0 + R"(
        push.s "argument"
        conv.s.v
        )" + call + R"(
        ret.v)";
}

// main: a string in local 0, then TryCall(call); the catch returns local 0.
static std::string MainCatchingItsLocal(const std::string& local0, const std::string& call) {
    return R"(
        push.s "main's local"
        conv.s.v
        pop.v.v 0 )" + local0 + TryCall(call) + kCatchFinishes + R"(
        popnull.v
        push.v )" + local0 + R"(
        ret.v
)";
}

TEST_F(Exceptions, AThrowLeavesFramesWithTheirLocalsInTheFrameOrInALocalsObject) {
    // main -> scr_middle -> scr_thrower: main and the middle keep their
    // locals in their frames, the thrower (whose code reaches an enclosing
    // scope) in a locals object; each holds a string in a local. The catch
    // in main reads main's local.
    const std::string local0 = std::to_string(VMREF_NO_INDEX | VMREF_INSTANCE_IN_WORD) + " lo=65529";
    const std::string local1 = std::to_string(1 | VMREF_NO_INDEX | VMREF_INSTANCE_IN_WORD) + " lo=65529";
    const std::string scope = std::to_string(0x100 | VMREF_NO_INDEX | VMREF_INSTANCE_IN_WORD) + " lo=65523";
    auto thrower = Code(R"(
        push.s "thrower's local"
        conv.s.v
        pop.v.v 0 )" + local1 + R"(
        push.s "from the thrower"
        conv.s.v
        neg.v lo=3
        popnull.v
        push.v )" + scope + R"(
        ret.v)", "scr_thrower", 1);
    auto middle = Code(MiddleCalling(local0, "neg.v lo=6  ; calls the thrower"), "scr_middle", 1);
    auto main = Code(MainCatchingItsLocal(local0, "neg.v lo=6  ; calls the middle (which calls the thrower)"));
    for (CodeEntry* code : {thrower.get(), middle.get(), main.get()}) code->localsCount = 2;
    ASSERT_EQ(thrower->buffer->m_pPrepared->frameSlots, 0);
    ASSERT_EQ(middle->buffer->m_pPrepared->frameSlots, 1);
    m_calls.callees[middle.get()] = thrower.get();
    m_calls.callees[main.get()] = middle.get();
    const int32_t objects = GC_ObjectCount();
    RValue r = Exec(main.get());
    EXPECT_EQ(Text(r), "main's local");
    RValue_Free(&r);
    EXPECT_EQ(GC_ObjectCount(), objects);  // the thrower's locals object went with its frame
    EXPECT_EQ(g_VMCallDepthTotal, 0);
}

TEST_F(Exceptions, AThrowLeavesScriptCallsEnteredInPlace) {
    // main -> scr_middle -> scr_thrower through the call instruction, the
    // second time with each call entered in place (a light frame over its
    // argument string): the throw leaves both frames, with the middle's
    // local and what the thrower's stack held, and main's catch reads
    // main's local.
    const std::string local0 = std::to_string(VMREF_NO_INDEX | VMREF_INSTANCE_IN_WORD) + " lo=65529";
    std::vector<uint8_t> file;
    ASSERT_TRUE(Asm_LoadScripts({{"scr_middle", "exit", 1}, {"scr_thrower", "exit", 1}}, &file));
    auto thrower = Code(R"(
        push.s "thrower's"
        push.s "thrown"
        conv.s.v
        neg.v lo=3          ; throw
        popnull.v
        pushi 1
        conv.i.v
        ret.v)", "scr_thrower", 1);
    auto middle = Code(MiddleCalling(local0, "call.i 100001 1"), "scr_middle", 1);
    auto main = Code(MainCatchingItsLocal(local0, "call.i 100000 1"));
    for (CodeEntry* code : {thrower.get(), middle.get(), main.get()}) code->localsCount = 1;
    delete Script_Get(0)->code;
    Script_Get(0)->code = middle.release();
    delete Script_Get(1)->code;
    Script_Get(1)->code = thrower.release();
    for (int64_t lightCalls : {0, 2}) {
        const int64_t light = g_VMLightCalls;
        RValue r = Exec(main.get());
        EXPECT_EQ(Text(r), "main's local");
        RValue_Free(&r);
        EXPECT_EQ(g_VMLightCalls - light, lightCalls);
        EXPECT_EQ(g_VMCallDepthTotal, 0);
    }
    Script_Free();
}

TEST_F(Exceptions, AThrowInsideABuiltinsCallbackLeavesTheInnerContext) {
    auto inner = Code(R"(
        push.s "inner's"
        push.s "thrown inside"
        conv.s.v
        neg.v lo=3
        popnull.v
        pushi 1
        conv.i.v
        ret.v)", "scr_inner");
    m_calls.callback = MethodOf(inner.get());
    auto main = Code(std::string(kTryCatch) + R"(
        push.s "argument"
        conv.s.v
        neg.v lo=7          ; a built-in that runs scr_inner
        popnull.v
        push.s "not reached"
        conv.s.v
        ret.v
)" + kCatchReturns);
    RValue r = Exec(main.get());
    EXPECT_EQ(Text(r), "thrown inside");
    RValue_Free(&r);
    EXPECT_EQ(m_calls.callbackStatus, std::vector<int>{kConvertException});
    EXPECT_TRUE(m_calls.log.empty());  // the built-in returned at once
    EXPECT_EQ(g_ExecDepth, 0);
}

TEST_F(Exceptions, RuntimeErrorsAreCaughtAsExceptionStructs) {
    // A refused argument in a built-in, and an instruction's own error in a
    // script called through a built-in; both leave their inputs on the stack.
    auto inner = Code(R"(
        push.s "text"
        conv.s.v
        pushi 2
        conv.i.v
        sub.v.v
        ret.v)", "scr_subtracts");
    m_calls.callback = MethodOf(inner.get());
    for (const char* call : {"neg.v lo=8", "neg.v lo=7"}) {
        SCOPED_TRACE(call);
        auto code = Code(TryCall(call) + kCatchReturns);
        RValue r = Exec(code.get());
        ASSERT_TRUE(VM_IsExceptionStruct(&r));
        EXPECT_STREQ(r.obj->m_pPrototype->m_pClassName, "[[QBWFLException]]");
        const RValue* message = MemberOf(r, "message");
        ASSERT_NE(message, nullptr);
        if (call[9] == '8') {
            EXPECT_EQ(Text(*message), "argument 1 is refused");
        }
        EXPECT_NE(Text(*MemberOf(r, "longMessage")).find(Text(*message)), std::string::npos);
        EXPECT_EQ(Text(*MemberOf(r, "script")), call[9] == '8' ? "test_code" : "scr_subtracts");
        EXPECT_EQ(RValue_Kind(MemberOf(r, "line")), RVK_NUMBER);
        const RValue* trace = MemberOf(r, "stacktrace");
        ASSERT_EQ(RValue_Kind(trace), RVK_ARRAY);
        ASSERT_GE(SharedArray_GetLength(trace->array), 1);
        for (int32_t i = 0; i < SharedArray_GetLength(trace->array); ++i)
            EXPECT_EQ(RValue_Kind(SharedArray_GetElement(trace->array, i)), RVK_STRING);
        HeldValue text;
        EXPECT_EQ(JS_ToString(&text.v, &r), kConvertDone);  // the prototype's toString
        EXPECT_NE(Text(text.v).find("longMessage"), std::string::npos);
        RValue_Free(&r);
    }
}

TEST_F(Exceptions, AnExceptionRaisedInABodyRunInPlaceIsCaught) {
    // popnull.v runs in place in the threaded loop; dropping an unset value
    // raises a ReferenceError there, which leaves the loop for the catch
    // with the stack as the instruction found it (the string below the try
    // is released by the catch's return).
    auto code = Code(std::string(kTryCatch) + R"(
        push.s "above the try"
        pushi 0
        conv.i.v
        neg.v lo=10         ; an unset value
        popnull.v
        push.s "not reached"
        conv.s.v
        ret.v
)" + kCatchReturns);
    const VMPrepared* p = code->buffer->m_pPrepared;
    int32_t drop = 1;  // the entry after the call that gives the unset value
    while (drop < p->count && p->handlers[drop - 1].word != (0x11050000u | kThrown)) ++drop;
    ASSERT_LT(drop, p->count);
    EXPECT_TRUE(p->handlers[drop].handler == DoPopNull && VM_EntryRunsInline(p->handlers + drop));
    m_calls.thrown.kind = RVK_UNSET;
    for (int run = 0; run < 2; ++run) {
        RValue r = Exec(code.get());
        ASSERT_EQ(RValue_Kind(&r), uint32_t(RVK_STRUCT));
        const RValue* message = MemberOf(r, "message");
        ASSERT_NE(message, nullptr);
        EXPECT_NE(Text(*message).find("Could not find variable"), std::string::npos) << Text(*message);
        EXPECT_FALSE(g_ExceptionPending);
        EXPECT_FALSE(Exception_IsUnwinding());
        RValue_Free(&r);
    }
    m_calls.thrown = g_undefinedRV;
}

TEST_F(Exceptions, OnlyTheNewestRecordOfAFrameIsLookedAt) {
    // A record without positions above one with a catch: the search goes on
    // to the calling context, where nothing takes the throw.
    auto code = Code(std::string(kTryCatch) + R"(
        pushi -1
        conv.i.v
        pushi -1
        conv.i.v
        add.v.v lo=1
        popnull.v
        push.s "above"
        pushi 7
        conv.i.v
        neg.v lo=3
        popnull.v
        popnull.s
        pushi 1
        conv.i.v
        ret.v
)" + kCatchReturns);
    EXPECT_EQ(ThrownMessage([&] {
                  RValue r = Exec(code.get());
                  RValue_Free(&r);
              }),
              "Unable to find a handler for exception 7\n");
    EXPECT_EQ(g_pCurrentExec, nullptr);
}

TEST_F(Exceptions, AnUncaughtExceptionStructLeavesAsTheNativeExceptionCarryingIt) {
    // Caught, then thrown again with no try left: the same struct arrives.
    auto code = Code(std::string(kTryCatch) + R"(
        push.s "argument"
        conv.s.v
        neg.v lo=8
        popnull.v
        ret.e
    catch:
        pushi 0
        conv.i.v
        neg.v lo=2
        popnull.v
        pushi 0
        conv.i.v
        neg.v lo=4
        popnull.v
        dup.v 0
        neg.v lo=3          ; throw it again
        popnull.v
        ret.v
)");
    try {
        RValue r = Exec(code.get());
        RValue_Free(&r);
        FAIL() << "no exception";
    } catch (const QBWFLException& e) {
        ASSERT_TRUE(e.value);
        EXPECT_TRUE(VM_IsExceptionStruct(e.value.get()));
        EXPECT_EQ(e.message, "argument 1 is refused");
        EXPECT_FALSE(e.stacktrace.empty());
    }
}

TEST_F(Exceptions, HandlerPositionsAreVerified) {
    // Catch code that reads the try's string as a value, and catch code that
    // pops more than the try left: refused when the try is entered.
    for (const char* catchCode : {"b +1\n catch: popnull.v\n popnull.v\n ret.e", "ret.e\n catch: popnull.s\n popnull.s\n ret.e"}) {
        auto code = Code(std::string(kTryCatch) + "ret.e\n" + catchCode);
        EXPECT_NE(ThrownMessage([&] {
                      RValue r = Exec(code.get());
                      RValue_Free(&r);
                  }).find("invalid bytecode"),
                  std::string::npos)
            << catchCode;
    }
}

// ---- the unhandled-exception handler ---------------------------------------------------------

struct ProcessExit {
    int status;
};

class UnhandledException : public Exceptions {
protected:
    void SetUp() override {
        Exceptions::SetUp();
        m_savedExit = Error_SetExitHook([](int status) { throw ProcessExit{status}; });
    }
    void TearDown() override {
        Error_SetExitHook(m_savedExit);
        Exceptions::TearDown();
    }
    static int ExitStatusOf(const QBWFLException& e) {
        try {
            VM_ReportUnhandledException(e);
        } catch (const ProcessExit& exit) {
            return exit.status;
        }
    }
    static RValue SetHandler(const RValue& handler) {
        RValue previous = g_undefinedRV;
        RValue arg = handler;
        F_ExceptionUnhandledHandler(&previous, nullptr, nullptr, 1, &arg);
        return previous;
    }
    static QBWFLException Error() {
        QBWFLException e;
        e.message = "bad";
        e.longMessage = "ERROR in\nthe event\n\nbad\n at scr (line 3) - x\n";
        e.script = "scr";
        e.line = 3;
        e.stacktrace = {"scr (line 3)", "caller (line 9) - scr()"};
        return e;
    }

    ErrorExitFn m_savedExit = nullptr;
};

TEST_F(UnhandledException, WithoutAHandlerTheReportIsMadeAndTheStatusIs1) {
    EXPECT_EQ(ExitStatusOf(Error()), 1);
    const std::string rule(92, '#');
    ASSERT_EQ(capture().console.size(), 1u);
    EXPECT_EQ(capture().console[0], "ERROR!!! :: " + rule + "\nERROR in\nthe event\n\nbad\n at scr (line 3) - x\n" +
                                        rule + "\nscr (line 3)\ncaller (line 9) - scr()\n\n");
}

TEST_F(UnhandledException, TheHandlersResultIsTheStatus) {
    // The handler gets the exception struct and returns 7.
    auto handler = Code(R"(
        pushi 7
        conv.i.v
        ret.v)", "scr_handler", 1);
    ScriptObject* method = MethodOf(handler.get());
    RValue previous = SetHandler(StructValue(method));
    EXPECT_EQ(RValue_Kind(&previous), RVK_UNDEFINED);
    EXPECT_EQ(ExitStatusOf(Error()), 7);
    EXPECT_TRUE(capture().console.empty());
    EXPECT_TRUE(g_ErrorNoteOnly);
    EXPECT_EQ(g_ExitStatus, 7);

    // A handler that fails itself leaves the status at 1, and the exception
    // is reported as if there were no handler.
    g_ErrorNoteOnly = false;
    auto failing = Code(R"(
        push.s "argument"
        conv.s.v
        neg.v lo=8
        ret.v)", "scr_failing_handler", 1);
    previous = SetHandler(StructValue(MethodOf(failing.get())));
    RValue_Free(&previous);
    EXPECT_EQ(ExitStatusOf(Error()), 1);
    ASSERT_FALSE(capture().console.empty());
    EXPECT_EQ(capture().console.back().rfind("ERROR!!! :: " + std::string(92, '#') + "\nERROR in\nthe event\n\nbad\n", 0),
              0u)
        << capture().console.back();
}

TEST_F(UnhandledException, SettingTheHandler) {
    RValue first = g_undefinedRV;
    JS_NewObject(&first);  // not callable
    EXPECT_EQ(ThrownMessage([&] { SetHandler(first); }), "argument needs to be callable");
    RValue text = Str("handler");
    EXPECT_EQ(ThrownMessage([&] { SetHandler(text); }), "argument needs to be callable");
    EXPECT_EQ(ThrownMessage([&] { SetHandler(RValue_MakeReal(-1)); }),
              "attempting to call invalid function with script index -1");
    EXPECT_EQ(ThrownMessage([&] { SetHandler(RValue_MakeReal(100000)); }),
              "attempting to call invalid function with script index 100000");

    int32_t builtin = -1;
    ASSERT_TRUE(Function_Lookup("@@throw@@", &builtin));
    RValue previous = SetHandler(RValue_MakeReal(builtin));  // a built-in's method
    EXPECT_EQ(RValue_Kind(&previous), RVK_UNDEFINED);
    EXPECT_TRUE(JS_IsCallable(VM_UnhandledExceptionHandler()));

    auto code = Code("ret.e", "scr_handler");
    ScriptObject* method = MethodOf(code.get());
    previous = SetHandler(StructValue(method));
    EXPECT_TRUE(JS_IsCallable(&previous));
    RValue_Free(&previous);
    previous = SetHandler(g_undefinedRV);  // clears it, giving the previous one
    EXPECT_EQ(RValue_Kind(&previous), RVK_STRUCT);
    EXPECT_EQ(previous.obj, method);
    RValue_Free(&previous);
    EXPECT_EQ(RValue_Kind(VM_UnhandledExceptionHandler()), RVK_UNDEFINED);
    RValue_Free(&first);
    RValue_Free(&text);
}

// ---- C frames ------------------------------------------------------------------------------------

TEST_F(Exceptions, ACFrameGuardCarriesTheErrorPastQsort) {
    int values[] = {3, 1, 2};
    static CFrameGuard* guard;
    CFrameGuard g;
    guard = &g;
    qsort(values, 3, sizeof(int), [](const void* a, const void* b) {
        guard->Call([] { VM_Error("comparison refused"); });
        return *static_cast<const int*>(a) - *static_cast<const int*>(b);
    });
    EXPECT_TRUE(g.Failed());
    EXPECT_EQ(ThrownMessage([&] { g.Rethrow(); }), "comparison refused");
    EXPECT_FALSE(g.Failed());
}
