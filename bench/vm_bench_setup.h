// The interpreter and the language's built-ins set up for a benchmark
// program that runs assembled bytecode outside a game.
#pragma once

#include "core/memory_manager.h"
#include "value/builtin_registry.h"
#include "value/language_builtins.h"
#include "value/variable_names.h"
#include "vm/builtin_variables.h"
#include "vm/type_builtins.h"
#include "vm/vm_buffer.h"
#include "vm/vm_services.h"

inline void VmBench_SetUp() {
    MemoryManager::EnablePools();  // as the runner does at start-up
    VM_Init();
    Variable_InitTables(0, 0, 0);
    VM_InstallServices();
    Function_FreeTable();
    JS_RegisterBuiltins();
    TypeBuiltins_Register();
}
