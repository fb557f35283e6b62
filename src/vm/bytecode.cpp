/*
 * Looks up the printable name of a handler slot in a static 32-entry table; only the low five bits
 * index it, so 33 gives the same name as 1.
 */
#include "vm/bytecode.h"

const char* VM_SlotName(uint32_t slot) {
    static const char* const kNames[32] = {
        "Push",   "DoPushLocal", "DoPushGlobal", "DoPushBuiltin", "DoPushI", "Pop",       "DoDup",     "DoConv",
        "DoMul",  "DoDiv",       "DoRem",        "DoMod",         "DoAdd",   "DoSub",     "DoAnd",     "DoOr",
        "DoXor",  "DoNeg",       "DoNot",        "DoShl",         "DoShr",   "DoCmp",     "DoB",       "DoBT",
        "DoBF",   "DoCall",      "DoPushEnv",    "DoPopEnv",      "DoRet",   "DoExit",    "DoPopNull", "DoPopNull",
    };
    return kNames[slot & 31];
}
