// The debug-view built-ins: ref_create, the dbg_ family and the two overlay
// queries, entered at the "debug.views" point of the graphics group.
#include "debug/debug_view_builtins.h"

#include <string>

#include "data/builtin_support.h"
#include "data/file_access.h"
#include "debug/debug_overlay.h"
#include "debug/debug_refs.h"
#include "debug/debug_views.h"
#include "value/arg_readers.h"
#include "value/object_container.h"
#include "value/runtime_error.h"
#include "value/rvalue.h"
#include "value/variable_names.h"
#include "value/variable_slots.h"
#include "vm/builtin_variables.h"
#include "vm/calls.h"

namespace {
// Gives scripts the functions that build debug views, by turning call arguments into views,
// sections and controls. A typical control function checks its argument count, resolves its dbgref
// to a record with ReadRef, reads the remaining arguments with defaults, and hands a new control
// to DebugViews_AddControl. When the reference names no record, no control is added. A button
// given a function instead of a reference first stores it in a global variable and makes a
// reference to that. DebugViewBuiltins_Register must run before scripts can reach any of it by
// name.
constexpr double kSliderMinimum = 2.2250738585072014e-308;  // the smallest positive normal double
constexpr double kSliderMaximum = 1.7976931348623157e308;   // the largest double
constexpr int32_t kSliderIntMaximum = 100;                   // when none is given

// Variadic built-ins see only the call's own arguments: fewer than the
// minimum is the usual count error.
bool HasArgs(int32_t argc, int32_t minimum, const char* name) {
    if (argc >= minimum) return true;
    VM_Error("%s() - wrong number of arguments", name);
    return false;
}

bool IsDbgRef(const RValue* v) { return RValue_Kind(v) == RVK_REF && Ref_PayloadType(v->i64) == REFID_DBGREF; }

// A dbgref argument (the reader's own errors for another type or an index
// past the table's capacity); null when it names no record.
DbgRef* ReadRef(const RValue* args, int32_t position) {
    return DbgRef_Get(Arg_ReadRefBounded(args, position, REFID_DBGREF, DbgRef_Capacity(), nullptr, 0, 0));
}

// Falls back to the record's display name, then to an empty text. The pointer is borrowed, so
// callers copy it into a std::string.
const char* LabelOr(const RValue* args, int32_t argc, int32_t position, const DbgRef* ref) {
    if (argc > position) return Arg_ReadString(args, position);
    return ref && ref->name ? ref->name : "";
}

// Treats undefined like a missing argument, so a script can skip a middle argument and still give
// a later one.
bool Present(const RValue* args, int32_t argc, int32_t position) {
    return argc > position && RValue_Kind(&args[position]) != RVK_UNDEFINED;
}

void SetPtr(RValue* result, void* p) { *result = RValue_MakePtr(p); }

WF_BUILTIN(F_DbgView) {
    if (!HasArgs(argc, 2, "dbg_view")) return;
    const std::string name = Arg_ReadString(args, 0);
    const bool visible = Arg_ReadBool(args, 1);
    const int32_t x = argc > 2 ? Arg_ReadInt32(args, 2) : -1;
    const int32_t y = argc > 3 ? Arg_ReadInt32(args, 3) : -1;
    const int32_t w = argc > 4 ? Arg_ReadInt32(args, 4) : 500;
    const int32_t h = argc > 5 ? Arg_ReadInt32(args, 5) : 400;
    // The script gets the view back as a pointer value, the kind dbg_view_delete accepts.
    SetPtr(result, DebugViews_AddView(new DebugView(name.c_str(), visible, x, y, w, h)));
}

WF_BUILTIN(F_DbgSection) {
    if (!HasArgs(argc, 1, "dbg_section")) return;
    const std::string name = Arg_ReadString(args, 0);
    const bool open = argc > 1 ? Arg_ReadBool(args, 1) : true;
    SetPtr(result, DebugViews_AddSection(new DebugSection(name.c_str(), open)));
}

WF_BUILTIN(F_DbgViewDelete) {
    // Registered with a fixed count of 1, so args[0] is read without HasArgs. A value of another
    // kind is ignored without an error.
    if (RValue_Kind(&args[0]) == RVK_PTR) DebugViews_DeleteView(args[0].ptr);
}

WF_BUILTIN(F_DbgSectionDelete) {
    if (RValue_Kind(&args[0]) == RVK_PTR) DebugViews_DeleteSection(args[0].ptr);
}

WF_BUILTIN(F_DbgSlider) {
    if (!HasArgs(argc, 1, "dbg_slider")) return;
    DbgRef* ref = ReadRef(args, 0);
    const double minimum = argc > 1 ? Arg_ReadReal(args, 1) : kSliderMinimum;
    const double maximum = argc > 2 ? Arg_ReadReal(args, 2) : kSliderMaximum;
    const std::string label = LabelOr(args, argc, 3, ref);
    // The test comes last, so the range and label arguments are read even when the reference names
    // no record.
    if (ref) DebugViews_AddControl(DebugSlider_Create(ref, minimum, maximum, label.c_str()));
}

WF_BUILTIN(F_DbgSliderInt) {
    if (!HasArgs(argc, 1, "dbg_slider_int")) return;
    DbgRef* ref = ReadRef(args, 0);
    const int32_t minimum = argc > 1 ? Arg_ReadInt32(args, 1) : 0;
    const int32_t maximum = argc > 2 ? Arg_ReadInt32(args, 2) : kSliderIntMaximum;
    const std::string label = LabelOr(args, argc, 3, ref);
    if (ref) DebugViews_AddControl(DebugSliderInt_Create(ref, minimum, maximum, label.c_str()));
}

// Accepts items as an array or as one text, with optional display names. For (ref, [1, 2], ["a",
// "b"], "Pick") the names come from argument 2 and the label from argument 3; for (ref, [1, 2],
// "Pick") the items serve as their own names; without a label the record's name is used.
WF_BUILTIN(F_DbgDropDown) {
    if (!HasArgs(argc, 2, "dbg_drop_down")) return;
    DbgRef* ref = ReadRef(args, 0);
    const bool namesGiven = argc > 2 && RValue_Kind(&args[2]) == RVK_ARRAY;
    // The label: argument 2 unless it is the names array, then argument 3.
    std::string label;
    if (argc > 2 && !namesGiven) label = Arg_ReadString(args, 2);
    else label = LabelOr(args, argc, 3, ref);
    if (!ref) return;
    if (RValue_Kind(&args[1]) == RVK_ARRAY) {
        DebugViews_AddControl(
            DebugDropDown_CreateFromArrays(ref, &args[1], namesGiven ? &args[2] : &args[1], label.c_str()));
    } else {
        // With an items text a names array is not used.
        const std::string itemsText = Arg_ReadString(args, 1);
        DebugViews_AddControl(DebugDropDown_CreateFromText(ref, itemsText.c_str(), label.c_str()));
    }
}

WF_BUILTIN(F_DbgWatch) {
    if (!HasArgs(argc, 1, "dbg_watch")) return;
    DbgRef* ref = ReadRef(args, 0);
    const std::string label = LabelOr(args, argc, 1, ref);
    if (ref) DebugViews_AddControl(DebugWatch_Create(ref, label.c_str()));
}

WF_BUILTIN(F_DbgSameLine) { DebugViews_AddControl(DebugSameLine_Create()); }

// Numbers the hidden globals, starting with "@@DbgRef0@@". It only goes up, so a new button does
// not overwrite the function of an earlier one.
int32_t s_buttonGlobals = 0;

// Takes either a dbgref, used as it is, or something callable, which is wrapped in a reference of
// its own. Other kinds of value, and references to anything but a script, add no button and raise
// no error.
WF_BUILTIN(F_DbgButton) {
    if (!HasArgs(argc, 2, "dbg_button")) return;
    const std::string label = Arg_ReadString(args, 0);
    const int32_t width = argc > 2 ? Arg_ReadInt32(args, 2) : 150;
    const int32_t height = argc > 3 ? Arg_ReadInt32(args, 3) : 25;
    if (argc > 4) (void)Arg_ReadInt32(args, 4);
    const RValue* callable = &args[1];
    DbgRef* ref = nullptr;
    switch (RValue_Kind(callable)) {
        case RVK_REF:
            if (IsDbgRef(callable)) {
                ref = ReadRef(args, 1);
                break;
            }
            // A script reference is a callable like the kinds below and shares their path.
            if (Ref_PayloadType(callable->i64) != REFID_SCRIPT) return;
            [[fallthrough]];
        case RVK_NUMBER: case RVK_STRUCT: case RVK_INT32: case RVK_INT64: {
            if (!VM_IsCallable(callable)) return VM_Error("argument 1 needs to be function");
            // The function lives in a hidden global the button's reference names.
            const std::string name = "@@DbgRef" + std::to_string(s_buttonGlobals++) + "@@";
            const int32_t variable = Variable_FindOrAdd(0, name.c_str());
            // Stored before the record is made, so a failed store leaves no record behind. The
            // record holds its target weakly and keeps no function itself; the global variable is
            // what keeps the function reachable.
            if (!g_GlobalObject || !Variable_SetValue(g_GlobalObject, variable, kArrayIndexNone, callable)) return;
            // The maker returns a slot, which DbgRef_Get turns into the record. Index -1 means the
            // whole variable, so the name gets no "@" suffix; the maker duplicates the name, so
            // the local string may go.
            ref = DbgRef_Get(DbgRef_MakeTarget(name.c_str(), g_GlobalObject, variable, -1));
            break;
        }
        default:
            return;
    }
    if (ref) DebugViews_AddControl(DebugButton_Create(label.c_str(), ref, width, height));
}

WF_BUILTIN(F_DbgTextInput) {
    if (!HasArgs(argc, 2, "dbg_text_input")) return;
    DbgRef* ref = ReadRef(args, 0);
    // The label is required here, so there is no fallback to the record's name.
    const std::string label = Arg_ReadString(args, 1);
    const std::string type = argc > 2 ? Arg_ReadString(args, 2) : "s";
    if (ref) DebugViews_AddControl(DebugTextInput_Create(ref, label.c_str(), type.c_str()));
}

WF_BUILTIN(F_DbgCheckbox) {
    if (!HasArgs(argc, 1, "dbg_checkbox")) return;
    DbgRef* ref = ReadRef(args, 0);
    const std::string label = LabelOr(args, argc, 1, ref);
    if (ref) DebugViews_AddControl(DebugCheckbox_Create(ref, label.c_str()));
}

WF_BUILTIN(F_DbgColour) {
    if (!HasArgs(argc, 1, "dbg_colour")) return;
    DbgRef* ref = ReadRef(args, 0);
    const std::string label = LabelOr(args, argc, 1, ref);
    if (ref) DebugViews_AddControl(DebugColour_Create(ref, label.c_str()));
}

WF_BUILTIN(F_DbgText) {
    if (IsDbgRef(&args[0])) {
        DbgRef* ref = ReadRef(args, 0);
        // The makers in debug_refs.cpp all set a name, so the record's own serves as the label
        // without a fallback.
        if (ref) DebugViews_AddControl(DebugText_Create(ref, ref->name));
        return;
    }
    const std::string text = Arg_ReadString(args, 0);
    // Any other value is shown as fixed text, with no reference behind the control.
    DebugViews_AddControl(DebugText_Create(nullptr, text.c_str()));
}

// Needs two references, one for the sprite and one for the frame; if either names no record,
// nothing is added. Calling it with (sprite, frame, undefined, 64) keeps the sprite record's name
// as label, sets the width to 64 and leaves the height at -1.
WF_BUILTIN(F_DbgSprite) {
    if (!HasArgs(argc, 2, "dbg_sprite")) return;
    DbgRef* sprite = ReadRef(args, 0);
    DbgRef* frame = ReadRef(args, 1);
    const std::string label = Present(args, argc, 2) ? Arg_ReadString(args, 2) : (sprite && sprite->name ? sprite->name : "");
    const int32_t width = Present(args, argc, 3) ? Arg_ReadInt32(args, 3) : -1;
    const int32_t height = Present(args, argc, 4) ? Arg_ReadInt32(args, 4) : -1;
    if (sprite && frame) DebugViews_AddControl(DebugSprite_Create(sprite, frame, label.c_str(), width, height));
}

WF_BUILTIN(F_DbgAddFontGlyphs) {
    if (!HasArgs(argc, 1, "dbg_add_font_glyphs")) return;
    const std::string file = Arg_ReadString(args, 0);
    const int32_t pixelSize = argc > 1 ? Arg_ReadInt32(args, 1) : 8;
    const int32_t rangeKind = argc > 2 ? Arg_ReadInt32(args, 2) : -1;
    int32_t length = 0;
    uint8_t* bytes = nullptr;
    // The save area first, then the bundle; both confine the name to their folder.
    if (LoadSave_SaveFileExists(file.c_str())) bytes = LoadSave_ReadSaveFile(file.c_str(), &length);
    else if (LoadSave_BundleFileExists(file.c_str())) bytes = LoadSave_ReadBundleFile(file.c_str(), &length);
    if (bytes) DebugOverlay_AddFontGlyphs(bytes, length, pixelSize, rangeKind);
}

WF_BUILTIN(F_IsMouseOverDebugOverlay) { Result_SetBool(result, DebugOverlay_WantsMouse()); }
WF_BUILTIN(F_IsKeyboardUsedDebugOverlay) { Result_SetBool(result, DebugOverlay_WantsKeyboard()); }

// A count of -1 marks a variadic function, which has to check its own minimum before touching
// args; a function that reads args without HasArgs needs its exact count here. Both spellings of
// colour lead to the same function.
const BuiltinFunction kDebugViewBuiltins[] = {
    {"ref_create", F_RefCreate, -1},
    {"dbg_view", F_DbgView, -1},
    {"dbg_section", F_DbgSection, -1},
    {"dbg_slider", F_DbgSlider, -1},
    {"dbg_drop_down", F_DbgDropDown, -1},
    {"dbg_watch", F_DbgWatch, -1},
    {"dbg_same_line", F_DbgSameLine, 0},
    {"dbg_button", F_DbgButton, -1},
    {"dbg_text_input", F_DbgTextInput, -1},
    {"dbg_checkbox", F_DbgCheckbox, -1},
    {"dbg_colour", F_DbgColour, -1},
    {"dbg_color", F_DbgColour, -1},
    {"dbg_text", F_DbgText, 1},
    {"dbg_sprite", F_DbgSprite, -1},
    {"dbg_view_delete", F_DbgViewDelete, 1},
    {"dbg_section_delete", F_DbgSectionDelete, 1},
    {"dbg_slider_int", F_DbgSliderInt, -1},
    {"dbg_add_font_glyphs", F_DbgAddFontGlyphs, -1},
    {"is_mouse_over_debug_overlay", F_IsMouseOverDebugOverlay, -1},
    {"is_keyboard_used_debug_overlay", F_IsKeyboardUsedDebugOverlay, -1},
};
}  // namespace

void DebugViewBuiltins_Register() {
    for (const BuiltinFunction& f : kDebugViewBuiltins) Function_Register(f.name, f.function, f.argCount);
}
