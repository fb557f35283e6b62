// Shared pieces of the language-layer tests: the object model with the
// language's hooks, the hidden built-ins registered, and a stand-in for the
// interpreter: "scripts" are C++ callees run through the execScript hook,
// the method factory of "method" makes unbound methods for them, and the
// unwinder finds a handler for every throw (the unwinding flag is set).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "object_fixture.h"
#include "support/value_args.h"
#include "value/builtin_registry.h"
#include "value/code_table.h"
#include "value/language_builtins.h"
#include "value/language_services.h"
#include "value/member_protocol.h"
#include "value/script_method.h"
#include "value/value_semantics.h"
#include "value_fixture.h"

// What a stand-in script sees of its call.
struct ScriptCall {
    ScriptObject* self;
    ScriptObject* other;
    RValue* result;
    ScriptObject* locals;
    int32_t argc;
    RValue* args;
    ScriptObject* arguments;
};

// A script record of the stand-in interpreter (the tests hand it out as an
// opaque CScript pointer).
struct TestScript {
    std::string name;
    std::unique_ptr<CodeEntry> entry;
    ScriptObject* staticStruct = nullptr;
    std::function<void(ScriptCall&)> body;
    int calls = 0;
};

// Members are public: the stand-in interpreter's hooks reach them.
class LanguageTest : public ObjectTest {
public:
    void SetUp() override;
    void TearDown() override;

    // A stand-in script: index i is function number 100000 + i.
    TestScript& AddScript(const std::string& name, std::function<void(ScriptCall&)> body, uint32_t codeFlags = 0,
                          int32_t localsCount = 0);
    // A method object running a stand-in script, with member "length".
    ScriptMethod* ScriptMethodOf(TestScript& script, int32_t declaredArguments = 0);
    // A method whose script returns a copy of the value (the test keeps it alive).
    ScriptMethod* Returning(const RValue& value);
    // Adds a member holding the method (flags 7).
    static void AddMethod(ScriptObject* obj, const char* name, ScriptObject* method);
    // A struct value holding the object (no reference taken).
    static RValue StructValue(ScriptObject* obj);
    // A plain struct (Struct_InitPlain) / a struct made by JS_NewObject.
    static ScriptObject* PlainStruct();
    static ScriptObject* NewObject();
    // Calls a registered built-in by name with self and other.
    RValue Call(const char* name, std::vector<RValue> args, ScriptObject* self = nullptr, ScriptObject* other = nullptr);
    // The pending exception's "message", or "" when it is not an Error.
    static std::string PendingMessage();
    static std::string Text(const RValue& v);

    std::vector<std::unique_ptr<TestScript>> m_scripts;
    int m_methodsMade = 0;
    int m_unwinds = 0;
    ScriptObject* m_global = nullptr;
};
