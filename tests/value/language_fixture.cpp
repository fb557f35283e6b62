/*
 * Runs the language built-ins without a real interpreter by filling the LanguageServices table
 * with small functions over a list of test scripts. SetUp installs that table and registers the
 * built-ins afresh; AddScript then gives each script a number of 100000 plus its index. Call looks
 * a built-in up by name and invokes it, and the built-in comes back through the services to find
 * or run scripts. The services reach the running test through s_test, so they work only between
 * SetUp and TearDown.
 */
#include "language_fixture.h"

#include "value/shared_string.h"

namespace {

// The service lambdas capture nothing, so this is their only way to the test's scripts and
// counters.
LanguageTest* s_test = nullptr;

// Each CScript pointer handed out here is really a TestScript, so it may only be turned back,
// never read as a CScript.
TestScript* ScriptOf(CScript* script) { return reinterpret_cast<TestScript*>(script); }

const LanguageServices kStandInServices{
    // execScript: the stand-in interpreter runs the script's callee.
    [](CodeEntry* entry, ScriptObject* self, ScriptObject* other, RValue* result, ScriptObject* locals, int32_t argc,
       RValue* args, ScriptObject* arguments) {
        // Scripts are matched by entry address. An entry that belongs to none runs nothing and
        // leaves the result alone, and a script without a body still counts the call.
        for (auto& script : s_test->m_scripts) {
            if (script->entry.get() != entry) continue;
            ++script->calls;
            ScriptCall call{self, other, result, locals, argc, args, arguments};
            if (script->body) script->body(call);
            return;
        }
    },
    // scriptGet
    [](int32_t index) -> CScript* {
        if (index < 0 || index >= static_cast<int32_t>(s_test->m_scripts.size())) return nullptr;
        return reinterpret_cast<CScript*>(s_test->m_scripts[static_cast<size_t>(index)].get());
    },
    [](CScript* script) -> CodeEntry* { return ScriptOf(script)->entry.get(); },
    [](CScript* script) -> const char* { return ScriptOf(script)->name.c_str(); },
    [](CScript* script) -> ScriptObject* {
        TestScript* s = ScriptOf(script);
        // Made on first use and kept, so later requests return the same struct until a test clears
        // the field.
        if (!s->staticStruct) s->staticStruct = Method_NewPrototype();
        return s->staticStruct;
    },
    // makeMethod: an unbound method for a script number; built-ins are native functions.
    [](RValue* result, ScriptObject*, ScriptObject*, int32_t number) {
        ++s_test->m_methodsMade;
        ScriptObject* method;
        // 100000 is script 0; smaller numbers are built-ins. An index beyond the list makes at()
        // throw.
        if (number >= 100000) {
            TestScript& script = *s_test->m_scripts.at(static_cast<size_t>(number - 100000));
            method = s_test->ScriptMethodOf(script);
            // "new" accepts a method only as a constructor, so the script's flag has to be carried
            // over.
            if (script.entry->flags & CODEFLAG_CONSTRUCTOR) method->m_Flags |= OBJFLAG_CONSTRUCTOR;
            static_cast<ScriptMethod*>(method)->m_pStaticStruct = kStandInServices.scriptStaticStruct(
                reinterpret_cast<CScript*>(&script));
        } else {
            BuiltinFn fn = nullptr;
            const char* name = nullptr;
            int32_t argc = 0;
            Function_GetInfo(number, &name, &fn, &argc);
            method = JS_NewNativeFunction(fn, argc, false);
        }
        RValue_Free(result);
        *result = LanguageTest::StructValue(method);
    },
    nullptr,  // findFirstInstance: the map and self/other
    [](std::string* out) { *out = "stack:1"; },
    // unwind: every throw finds a handler.
    [] {
        // Only records the throw and returns, so the built-in carries on to its own return and the
        // test can inspect g_PendingException.
        ++s_test->m_unwinds;
        g_ExceptionUnwinding = 1;
    },
};

}  // namespace

void LanguageTest::SetUp() {
    ObjectTest::SetUp();
    s_test = this;
    JS_InstallObjectModel();
    Language_SetServices(kStandInServices);
    // Emptied first so that the built-ins start at index 0 in every test.
    Function_FreeTable();
    JS_RegisterBuiltins();
    m_global = NewStruct();
    g_GlobalObject = m_global;
}

void LanguageTest::TearDown() {
    JS_ResetLanguageState();
    Language_SetServices({});
    Function_FreeTable();
    ObjectTest::TearDown();
    // Methods keep bare pointers to these scripts, so the scripts outlive the base teardown that
    // comes before.
    m_scripts.clear();
    s_test = nullptr;
}

TestScript& LanguageTest::AddScript(const std::string& name, std::function<void(ScriptCall&)> body, uint32_t codeFlags,
                                    int32_t localsCount) {
    auto script = std::make_unique<TestScript>();
    script->name = name;
    // Taken before the push, so it equals the script's final place in the list.
    int32_t index = static_cast<int32_t>(m_scripts.size());
    script->entry = std::make_unique<CodeEntry>(index | static_cast<int32_t>(codeFlags & CODEFLAG_CONSTRUCTOR), false);
    script->entry->flags = codeFlags;
    script->entry->localsCount = localsCount;
    // Borrows the script's own string. The scripts are held by unique_ptr, so it and the returned
    // reference stay valid when the list grows.
    script->entry->name = script->name.c_str();
    script->body = std::move(body);
    m_scripts.push_back(std::move(script));
    return *m_scripts.back();
}

ScriptMethod* LanguageTest::ScriptMethodOf(TestScript& script, int32_t declaredArguments) {
    RValue holder;
    auto* method = static_cast<ScriptMethod*>(RValue_NewMethod(&holder));
    method->m_pScript = reinterpret_cast<CScript*>(&script);
    method->m_HasInstance = JS_Object_HasInstance;
    ScriptObject_AddMemberInt(method, "length", declaredArguments, kMemberFlagsFixed);
    return method;
}

ScriptMethod* LanguageTest::Returning(const RValue& value) {
    // Each call hands out its own counted copy, taken before the old result is freed, so callers
    // can release every result.
    TestScript& script = AddScript("ret", [value](ScriptCall& call) {
        RValue copy;
        ObjectModel_CopyValueRef(&copy, &value);
        RValue_Free(call.result);
        *call.result = copy;
    });
    return ScriptMethodOf(script);
}

void LanguageTest::AddMethod(ScriptObject* obj, const char* name, ScriptObject* method) {
    RValue v = StructValue(method);
    ScriptObject_AddMemberValue(obj, name, &v, kMemberFlagsLiteral);
}

RValue LanguageTest::StructValue(ScriptObject* obj) { return JS_StructValue(obj); }

ScriptObject* LanguageTest::PlainStruct() {
    ScriptObject* obj = NewStruct();
    Struct_InitPlain(obj);
    return obj;
}

ScriptObject* LanguageTest::NewObject() {
    RValue v = g_undefinedRV;
    return JS_NewObject(&v);
}

// Takes over the arguments: a string passed in is released here and must not be used afterwards
// unless the caller holds another reference.
RValue LanguageTest::Call(const char* name, std::vector<RValue> args, ScriptObject* self, ScriptObject* other) {
    int32_t id = -1;
    EXPECT_TRUE(Function_Lookup(name, &id)) << name;
    const BuiltinFunction* builtin = Function_Get(id);
    RValue result = g_undefinedRV;
    const BuiltinFunction* saved = g_CurrentBuiltin;
    g_CurrentBuiltin = builtin;
    // A destructor does the cleanup so that it also happens when the built-in throws, as the
    // refusal tests make it do.
    struct Restore {
        const BuiltinFunction* saved;
        std::vector<RValue>& args;
        ~Restore() {
            g_CurrentBuiltin = saved;
            for (RValue& v : args) RValue_Free(&v);
        }
    } restore{saved, args};
    builtin->function(&result, self, other, static_cast<int32_t>(args.size()), args.data());
    return result;
}

std::string LanguageTest::PendingMessage() {
    // A thrown value that is not an object gives an empty text, the same as no exception at all.
    if (RValue_Kind(&g_PendingException) != RVK_STRUCT || !g_PendingException.obj) return "";
    RValue* cell = ScriptObject_FindMemberByName(g_PendingException.obj, "message");
    return cell && RValue_Kind(cell) == RVK_STRING ? SharedString_Text(cell->str) : "";
}

std::string LanguageTest::Text(const RValue& v) {
    // Other kinds come back as their name in angle brackets, so a failed comparison shows what was
    // there.
    if (RValue_Kind(&v) != RVK_STRING) return "<" + std::string(RValue_KindName(&v)) + ">";
    const char* text = SharedString_Text(v.str);
    return text ? text : "";
}

