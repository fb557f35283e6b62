// Pastes arbitrary clipboard text into a debug-view section whose controls
// are bound to the members of one struct: text that is no JSON object
// changes nothing, an object writes only the members named like a control's
// reference, and every member a control names stays set.
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/console.h"
#include "debug/debug_refs.h"
#include "debug/debug_views.h"
#include "value/gc_barrier.h"
#include "value/garbage_collector.h"
#include "value/rvalue.h"
#include "value/script_object.h"
#include "value/shared_array.h"
#include "value/variable_names.h"
#include "value/variable_slots.h"
#include "vm/builtin_variables.h"
#include "vm/interpreter.h"

namespace {
class SilentConsole : public Console {
public:
    void OutputV(const char*, va_list) override {}
};

const char* const kMembers[] = {"v", "name", "flag", "choice", "spr", "frame"};
ScriptObject* s_struct = nullptr;
DebugSection* s_section = nullptr;

void ResetMembers() {
    for (const char* name : kMembers) {
        RValue v = RValue_MakeReal(1);
        Variable_SetValue(s_struct, Variable_FindOrAdd(0, name), kArrayIndexNone, &v);
    }
}

DbgRef* RefTo(const char* name) {
    return DbgRef_Get(DbgRef_MakeTarget(name, s_struct, Variable_FindOrAdd(0, name), -1));
}

// One struct, its references and a section of controls, made once: the
// references live for the whole process.
void MakeOnce() {
    if (s_section) return;
    VM_Init();
    Variable_InitTables(0, 0, 0);  // runtime errors throw, as once a game is loaded
    RValue holder;
    s_struct = RValue_NewStruct(&holder);
    ObjectModel_InitPlainStruct(s_struct);
    GC_ForgetOnFreeAll(&s_struct);
    s_section = DebugViews_AddSection(new DebugSection("fuzz", true));
    DebugViews_AddControl(DebugSlider_Create(RefTo("v"), 0, 1, "v"));
    DebugViews_AddControl(DebugTextInput_Create(RefTo("name"), "name", "s"));
    DebugViews_AddControl(DebugCheckbox_Create(RefTo("flag"), "flag"));
    DebugViews_AddControl(DebugDropDown_CreateFromText(RefTo("choice"), "a,b:5,c", "choice"));
    DebugViews_AddControl(DebugSprite_Create(RefTo("spr"), RefTo("frame"), "sprite", -1, -1));
    ResetMembers();
}

int32_t MemberCount() {
    int32_t n = 0;
    for (const char* name : kMembers) {
        RValue v = g_undefinedRV;
        n += Variable_GetValue(s_struct, Variable_FindOrAdd(0, name), kArrayIndexNone, &v, false, false) &&
             RValue_Kind(&v) != RVK_UNSET;
        RValue_Free(&v);
    }
    return n;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static SilentConsole silent;
    static int32_t runs = 0;
    g_ReleaseConsole = &silent;
    g_DebugConsole = &silent;
    if (size > (1 << 16)) return 0;
    MakeOnce();
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string before = s_section->CopyText();
    const bool object = s_section->PasteText(text.c_str());
    if (!object && s_section->CopyText() != before) abort();  // refused text wrote something
    if (MemberCount() != int32_t(sizeof kMembers / sizeof kMembers[0])) abort();
    ResetMembers();
    // What pastes made and dropped goes with a collection now and then.
    if (++runs % 64 == 0) GC_Collect(0);
    return 0;
}
