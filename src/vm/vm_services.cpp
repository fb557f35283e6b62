// What the virtual machine lends the layers below it: script execution and
// script records to the language layer, the running call and the script
// table to the built-in variables, the method call of the data built-ins'
// callbacks, and script names to the built-in name lookup.
#include "vm/vm_services.h"

#include <string>

#include "value/builtin_registry.h"
#include "value/code_table.h"
#include "value/instance.h"
#include "value/language_services.h"
#include "value/runtime_error.h"
#include "value/script_call.h"
#include "vm/builtin_variables.h"
#include "vm/extension_calls.h"
#include "vm/builtin_variables_services.h"
#include "vm/calls.h"
#include "vm/debug_info.h"
#include "vm/interpreter.h"
#include "vm/scripts.h"
#include "vm/type_builtins.h"
#include "vm/variable_access.h"

namespace {

void ExecScript(CodeEntry* entry, ScriptObject* self, ScriptObject* other, RValue* result, ScriptObject* locals,
                int32_t argc, RValue* args, ScriptObject*) {
    VM_ExecScript(entry, self, other, result, locals, argc, args);
}

CodeEntry* ScriptCode(CScript* script) { return script ? script->code : nullptr; }
const char* ScriptName(CScript* script) { return script ? script->name : nullptr; }

// The record's static struct, made on demand and kept equal to its code
// entry's.
ScriptObject* ScriptStaticStruct(CScript* script) {
    if (!script) return nullptr;
    if (!script->staticStruct) {
        script->staticStruct = script->code ? VM_StaticStruct(script->code) : Method_NewPrototype();
    }
    if (script->code) script->code->staticStruct = script->staticStruct;
    return script->staticStruct;
}

ScriptObject* FindFirstInstance(ScriptObject* self, ScriptObject* other, int32_t id) {
    return Variable_FindFirstInstance(id, self, other);
}

void CallStack(std::string* out) {
    ErrorScriptState state;
    VM_DescribeScript(&state);
    out->clear();
    for (const ErrorStackEntry& e : state.stack) {
        *out += e.name;
        if (e.kind != ErrorStackEntry::kFrameWithoutCode) *out += " (line " + std::to_string(e.line) + ")";
        *out += '\n';
    }
}

RValue* Arguments(int32_t* count) {
    *count = g_pCurrentExec ? g_ArgCount : 0;
    return g_pCurrentExec ? g_pArgs : nullptr;
}

ScriptObject* StaticScope() {
    return g_pCurrentExec && g_pCurrentExec->pCode ? VM_StaticStruct(g_pCurrentExec->pCode) : nullptr;
}

bool ScriptAt(int32_t index, ScriptRecordView* out) {
    CScript* s = Script_Get(index);
    if (!s) return false;
    out->record = s;
    out->name = s->name;
    out->code = s->code;
    out->staticStruct = &s->staticStruct;
    out->nativeFunction = s->nativeFunction;
    out->codeIndex = static_cast<uint32_t>(s->codeIndex);
    return true;
}

ScriptObject* StaticStructOf(int32_t functionId) {
    return functionId >= VM_FIRST_SCRIPT_FUNCTION ? ScriptStaticStruct(Script_Get(functionId - VM_FIRST_SCRIPT_FUNCTION))
                                                  : nullptr;
}

}  // namespace

namespace {

// The language layer's script hooks, set to the VM's (install) or cleared;
// its other entries (the exception unwinder) stay as they are.
void SetLanguageHooks(bool install) {
    LanguageServices language = Language_GetServices();
    language.execScript = install ? ExecScript : nullptr;
    language.scriptGet = install ? Script_Get : nullptr;
    language.scriptCode = install ? ScriptCode : nullptr;
    language.scriptName = install ? ScriptName : nullptr;
    language.scriptStaticStruct = install ? ScriptStaticStruct : nullptr;
    language.makeMethod = install ? Method_FromNumber : nullptr;
    language.findFirstInstance = install ? FindFirstInstance : nullptr;
    language.callStack = install ? CallStack : nullptr;
    Language_SetServices(language);
}

}  // namespace

void VM_InstallServices() {
    SetLanguageHooks(true);

    VariableVMServices vm{};
    vm.arguments = Arguments;
    vm.staticScope = StaticScope;
    vm.callMethod = VM_CallValue;
    vm.scriptCount = Script_Count;
    vm.scriptAt = ScriptAt;
    vm.staticStructOf = StaticStructOf;
    Variables_SetVMServices(vm);

    ScriptCall_SetHandler(VM_CallValue);
    Function_SetCallableFinders(Script_FindByName, VM_FindExtension);
}

void VM_RemoveServices() {
    SetLanguageHooks(false);
    Variables_SetVMServices({});
    ScriptCall_SetHandler(nullptr);
    Function_SetCallableFinders(nullptr, nullptr);
}
