/*
 * Keeps the tree of debug windows in s_views and draws it with ImGui. The overlay's window entry
 * calls Draw on the views, a view walks its sections, and an open section walks its controls. A
 * control bound to a reference reads it afresh while drawing, and the editable ones write back
 * when the user changes something; ReadValue and WriteOwned take care of releasing those values.
 * Copy, paste, the Views menu and the garbage collector walk the same linked lists, the collector
 * through two hooks set when the first view is added.
 */
#include "debug/debug_views.h"

#include <imgui.h>
#include <json-c/json.h>

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/memory_manager.h"
#include "data/builtin_support.h"
#include "data/ds_value.h"
#include "data/json_builtins.h"
#include "debug/debug_overlay.h"
#include "debug/debug_refs.h"
#include "debug/overlay_windows.h"
#include "draw/sprite_table.h"
#include "graphics/texture_object.h"
#include "graphics/texture_table.h"
#include "value/builtin_registry.h"
#include "value/gc_barrier.h"
#include "value/garbage_collector.h"
#include "value/object_container.h"
#include "value/runtime_error.h"
#include "value/rvalue.h"
#include "value/shared_array.h"
#include "value/shared_string.h"
#include "value/string_builder.h"
#include "vm/call_stack.h"
#include "vm/calls.h"
#include "world/script_callbacks.h"

namespace {
// Source of element ids, counting up and not reused after a deletion. The draw loops push the id
// on ImGui's id stack, so two sections with the same label, or the same "Copy##foo" button in each
// section, stay separate widgets.
int32_t s_nextElementId = 0;

// Head and tail of the view list. It has the same first and last members as DebugView and
// DebugSection, which is what lets Append and Unlink work on all three levels of the tree.
struct ViewList {
    DebugView* first = nullptr;
    DebugView* last = nullptr;
};
ViewList s_views;

// Every element made opens the overlay with the views shown.
void ShowViews() { DebugOverlay_OpenWord() |= kOverlayVisible | kOverlayDebugViews; }

// Links the item in at the tail, so lists keep creation order and `last` is the newest entry,
// which is where DebugViews_AddSection and DebugViews_AddControl put new elements. The item must
// not be in a list already, as both of its links are overwritten.
template <class List, class Item>
void Append(List* owner, Item* item) {
    item->previous = owner->last;
    item->next = nullptr;
    if (owner->last) owner->last->next = item;
    else owner->first = item;
    owner->last = item;
}

// Takes the item out of its list without deleting it; the caller does that. Links are typed as
// DebugViewElement, so the new head or tail is cast back to the type the owner holds.
template <class List, class Item>
void Unlink(List* owner, Item* item) {
    if (item->previous) item->previous->next = item->next;
    else owner->first = static_cast<decltype(owner->first)>(item->next);
    if (item->next) item->next->previous = item->previous;
    else owner->last = static_cast<decltype(owner->last)>(item->previous);
    item->next = item->previous = nullptr;
}

// ---- values as the controls show them ----

struct ReadValue {
    // Must stay declared before `ok`: members are initialised in declaration order, and the
    // initialiser of `ok` fills this value through DbgRef_Read.
    RValue value = g_undefinedRV;
    bool ok = false;
    explicit ReadValue(const DbgRef* ref) : ok(ref && DbgRef_Read(ref, &value)) {}
    ~ReadValue() { RValue_Free(&value); }
    // Copying is barred because two copies would both release the same value in their destructors.
    ReadValue(const ReadValue&) = delete;
    ReadValue& operator=(const ReadValue&) = delete;
};

// A number for display; kinds without one (and text that reads as none) give 0.
double AsReal(const RValue* v) {
    switch (RValue_Kind(v)) {
        case RVK_NUMBER: case RVK_BOOL: return v->real;
        case RVK_INT32: return v->i32;
        case RVK_INT64: return double(v->i64);
        case RVK_STRING: {
            bool failed = false;
            const char* text = SharedString_Text(v->str);
            const double d = VM_StringToReal(text ? text : "", &failed, false);
            return failed ? 0 : d;
        }
        default: return 0;
    }
}

// Integers are returned directly, since a trip through double would lose digits above 2^53:
// 9007199254740993 would come back as 9007199254740992. Other kinds go through AsReal; NaN,
// infinities and magnitudes from 9.2e18 up give 0, because converting a double that does not fit
// int64 is undefined.
int64_t AsInt64(const RValue* v) {
    if (RValue_Kind(v) == RVK_INT64) return v->i64;
    if (RValue_Kind(v) == RVK_INT32) return v->i32;
    const double d = AsReal(v);
    if (!std::isfinite(d) || d <= -9.2e18 || d >= 9.2e18) return 0;
    return int64_t(d);
}

// Keeps the low 32 bits instead of clamping: 4294967295 becomes -1. DebugColour depends on this,
// as a packed colour with a high alpha byte is larger than INT32_MAX and must keep its bit
// pattern.
int32_t AsInt32(const RValue* v) { return int32_t(uint32_t(uint64_t(AsInt64(v)))); }

// Strings are returned as they are, without going through ValueText; a string with no text gives
// an empty one.
std::string TextForm(const RValue* v) {
    if (RValue_Kind(v) == RVK_STRING) {
        const char* text = SharedString_Text(v->str);
        return text ? text : "";
    }
    ValueText form(*v, 64);
    return form.text();
}

// Writes a value made here (released afterwards) through a reference.
void WriteOwned(const DbgRef* ref, RValue value) {
    // The value is released right after the write, so a caller must pass a reference of its own.
    // DebugDropDown::Widget therefore takes an extra one before writing an entry that its list
    // still holds.
    DbgRef_Write(ref, &value);
    RValue_Free(&value);
}

// Calls a built-in of the engine by name (the clipboard's, which live in the
// platform shell) with the global object as self and other.
bool CallBuiltin(const char* name, RValue* result, int32_t argc, RValue* args) {
    // Searches the whole function table by name, which is acceptable for a button click. When the
    // name is not registered the result stays untouched and false is returned, so callers set the
    // result to undefined beforehand and can free it either way.
    for (int32_t i = 0; i < Function_Count(); ++i) {
        const BuiltinFunction* f = Function_Get(i);
        if (f && f->function && strcmp(f->name, name) == 0) {
            f->function(result, g_GlobalObject, g_GlobalObject, argc, args);
            return true;
        }
    }
    return false;
}

// ---- controls with a label column ----

class DebugControl : public DebugViewElement {
public:
    // The reference may be null: ReadValue then reports a failed read and PasteMember returns
    // early. The control's destructor does not delete it.
    DebugControl(DbgRef* ref, const char* label) : DebugViewElement(label), ref(ref) {}
    void Draw() override {
        ImGui::TextUnformatted(label);
        ImGui::NextColumn();
        char widgetId[32];
        // The leading "##" hides the text from display while still giving ImGui an id; the label
        // is drawn separately in the first column.
        snprintf(widgetId, sizeof widgetId, "##%p", static_cast<void*>(this));
        ReadValue read(ref);
        ImGui::BeginDisabled(!read.ok);
        // A negative width aligns the widget with the right edge, so it fills what is left of the
        // column.
        ImGui::SetNextItemWidth(-FLT_MIN);
        Widget(widgetId, read.ok ? &read.value : nullptr);
        ImGui::EndDisabled();
        // Each control moves on two columns, one after the label and one here, so the next control
        // starts a new row. A Draw override used in two-column mode must do the same.
        ImGui::NextColumn();
    }
    void CopyTo(json_object* object) override { AddMember(object, ref); }
    void PasteFrom(const char* key, json_object* value) override { PasteMember(ref, key, value); }

    static void AddMember(json_object* object, const DbgRef* ref) {
        ReadValue read(ref);
        // A reference that cannot be read is left out of the copied object, so pasting that text
        // later does not touch it.
        if (!read.ok) return;
        json_object_object_add(object, ref->name, Json_FromRValue(ref->name, &read.value));
    }
    static void PasteMember(const DbgRef* ref, const char* key, json_object* value) {
        // The section offers every pasted member to every control, so the name test here decides
        // which of them react. Two controls on references with equal names both write.
        if (!ref || !ref->name || strcmp(ref->name, key) != 0) return;
        RValue v;
        Json_ToRValue(value, &v);
        WriteOwned(ref, v);
    }

protected:
    // Draws the widget; `value` is null when the read failed (the widget then
    // shows its default, disabled).
    virtual void Widget(const char* widgetId, const RValue* value) = 0;
    DbgRef* ref;
};

// Slider limits within what the widget library's sliders take.
constexpr double kSliderLimit = FLT_MAX / 2;

// Float slider. Value and limits are clamped while still double, because converting a double
// outside float's range is undefined. SliderFloat returns true only in frames where the user
// changed the value, so merely showing it writes nothing, even when the shown float is less
// precise than the script's number.
class DebugSlider : public DebugControl {
public:
    DebugSlider(DbgRef* ref, double minimum, double maximum, const char* label)
        : DebugControl(ref, label), minimum(minimum), maximum(maximum) {}
    void Widget(const char* widgetId, const RValue* value) override {
        float v = value ? float(std::clamp(AsReal(value), -kSliderLimit, kSliderLimit)) : 0.0f;
        const float lo = float(std::clamp(minimum, -kSliderLimit, kSliderLimit));
        const float hi = float(std::clamp(maximum, -kSliderLimit, kSliderLimit));
        if (ImGui::SliderFloat(widgetId, &v, lo, hi, "%.3f")) WriteOwned(ref, RValue_MakeReal(v));
    }
    double minimum, maximum;
};

// Whole-number slider. It reads through AsInt32 but writes a real, so the script sees an ordinary
// number after a change.
class DebugSliderInt : public DebugControl {
public:
    DebugSliderInt(DbgRef* ref, int32_t minimum, int32_t maximum, const char* label)
        : DebugControl(ref, label), minimum(minimum), maximum(maximum) {}
    void Widget(const char* widgetId, const RValue* value) override {
        int v = value ? AsInt32(value) : 0;
        // The widget library's integer sliders span at most half the 32-bit range each way.
        const int lo = std::clamp(minimum, INT_MIN / 2, INT_MAX / 2);
        const int hi = std::clamp(maximum, INT_MIN / 2, INT_MAX / 2);
        if (ImGui::SliderInt(widgetId, &v, lo, hi, "%d")) WriteOwned(ref, RValue_MakeReal(v));
    }
    int32_t minimum, maximum;
};

// Drop-down in one of two forms: with `values` empty it works on `integers`, otherwise on the
// script values. `names` runs parallel to whichever is in use, so one index serves both.
class DebugDropDown : public DebugControl {
public:
    DebugDropDown(DbgRef* ref, const char* label) : DebugControl(ref, label) {}
    ~DebugDropDown() override {
        for (RValue& v : values) RValue_Free(&v);
        MemoryManager::Free(itemsText);
    }
    void Widget(const char* widgetId, const RValue* value) override {
        int index = value ? FindItem(value) : 0;
        // The popup shows four items before it scrolls. The index is checked against `names`
        // before use because the list can be empty, for example when it was made from an empty
        // array.
        if (ImGui::Combo(widgetId, &index, ItemName, this, int(names.size()), 4) && index >= 0 &&
            size_t(index) < names.size()) {
            if (values.empty()) {
                WriteOwned(ref, RValue_MakeReal(integers[size_t(index)]));
            } else {
                // The plain copy is followed by RValue_CopyRef so that it holds its own reference.
                // WriteOwned releases that one, and the entry in `values` keeps its own.
                RValue copy = values[size_t(index)];
                RValue_CopyRef(&copy, &values[size_t(index)]);
                WriteOwned(ref, copy);
            }
        }
    }
    // Gives the position of the first entry equal to the current value. When nothing matches it
    // gives 0, so the first item is shown although the script value differs; nothing is written
    // until the user picks an item.
    int FindItem(const RValue* value) const {
        if (values.empty()) {
            const int32_t v = AsInt32(value);
            for (size_t i = 0; i < integers.size(); ++i)
                if (integers[i] == v) return int(i);
            return 0;
        }
        for (size_t i = 0; i < values.size(); ++i)
            if (Ds_CompareValues(value, &values[i], 0, g_DsPrecision) == 0) return int(i);
        return 0;
    }
    // Callback for ImGui::Combo. The pointer handed out belongs to the string in `names`, so
    // `names` must not change while the combo is being drawn.
    static bool ItemName(void* data, int index, const char** text) {
        *text = static_cast<DebugDropDown*>(data)->names[size_t(index)].c_str();
        return true;
    }
    char* itemsText = nullptr;           // the items-text form's own copy
    std::vector<std::string> names;
    std::vector<int32_t> integers;       // the items-text form's values
    std::vector<RValue> values;          // the array form's values (references held)
};

// Read-only display of a value. Its copy and paste are emptied so that a watched value neither
// appears in the copied text nor gets overwritten by a paste.
class DebugWatch : public DebugControl {
public:
    using DebugControl::DebugControl;
    void CopyTo(json_object*) override {}
    void PasteFrom(const char*, json_object*) override {}
    void Widget(const char*, const RValue* value) override {
        if (value) ImGui::TextUnformatted(TextForm(value).c_str());
        else ImGui::TextUnformatted("Unable to evaluate");
    }
};

class DebugSameLine : public DebugViewElement {
public:
    // Counts as single-column like buttons and texts. In the sequence button, same line, button
    // the section therefore makes no Columns call in between, which would start a new row.
    DebugSameLine() : DebugViewElement("") { singleColumn = 1; }
    void Draw() override { ImGui::SameLine(); }
};

// Runs a script function read from the reference on each draw, so assigning another function takes
// effect at once. The click only queues the call: the function may delete the view or section
// whose Draw loop is still running.
class DebugButton : public DebugViewElement {
public:
    DebugButton(const char* label, DbgRef* ref, int32_t width, int32_t height)
        : DebugViewElement(label), ref(ref), width(width), height(height) {
        singleColumn = 1;
    }
    void Draw() override {
        ReadValue read(ref);
        const bool callable = read.ok && VM_IsCallable(&read.value);
        ImGui::BeginDisabled(!callable);
        if (ImGui::Button(label, ImVec2(float(width), float(height))) && callable)
            Run_QueueScriptCallback(&read.value, nullptr);
        ImGui::EndDisabled();
    }
    DbgRef* ref;
    int32_t width, height;
};

// Text field that refills its buffer from the reference in every draw and writes after each edit,
// not only when the field is left. `type` decides how the text is converted before it is written.
class DebugTextInput : public DebugControl {
public:
    enum Type { kString = 1, kInteger = 2, kReal = 3 };
    DebugTextInput(DbgRef* ref, const char* label, Type type) : DebugControl(ref, label), type(type) {
        buffer = static_cast<char*>(MemoryManager::Alloc(kBufferSize, __FILE__, __LINE__, true));
    }
    ~DebugTextInput() override { MemoryManager::Free(buffer); }
    void Widget(const char* widgetId, const RValue* value) override {
        std::string text = !value ? "" : RValue_Kind(value) == RVK_UNSET ? "unset" : TextForm(value);
        // At most 1023 bytes are shown, which leaves room for the terminating zero in the
        // 1024-byte buffer.
        const size_t n = std::min(text.size(), size_t(kBufferSize - 1));
        memcpy(buffer, text.data(), n);
        buffer[n] = 0;
        if (!ImGui::InputText(widgetId, buffer, kBufferSize)) return;
        bool failed = false;
        switch (type) {
            case kInteger: WriteOwned(ref, RValue_MakeInt64(VM_StringToInt64(buffer, &failed, false))); break;
            case kReal: WriteOwned(ref, RValue_MakeReal(VM_StringToReal(buffer, &failed, false))); break;
            default: {
                RValue v;
                Result_SetText(&v, buffer);
                WriteOwned(ref, v);
            }
        }
    }
    static constexpr int32_t kBufferSize = 1024;
    char* buffer;
    Type type;
};

class DebugCheckbox : public DebugControl {
public:
    using DebugControl::DebugControl;
    void Widget(const char* widgetId, const RValue* value) override {
        // `state` is set from the reference in every draw, so the field carries nothing over
        // between frames. A failed read or a value of 0.5 or less shows as unchecked.
        state = value && AsReal(value) > 0.5;
        if (ImGui::Checkbox(widgetId, &state)) WriteOwned(ref, RValue_MakeBool(state));
    }
    bool state = false;
};

class DebugColour : public DebugControl {
public:
    using DebugControl::DebugControl;
    void Widget(const char* widgetId, const RValue* value) override {
        // White is what the disabled editor shows when the read fails.
        float c[4] = {1, 1, 1, 1};
        if (value) {
            const uint32_t packed = uint32_t(AsInt32(value));  // 0xAABBGGRR
            // Byte i of the packed value is channel i, red lowest. 0xFF0000FF gives c = {1, 0, 0,
            // 1}, an opaque red.
            for (int i = 0; i < 4; ++i) c[i] = float((packed >> (8 * i)) & 0xFF) / 255.0f;
        }
        if (!ImGui::ColorEdit4(widgetId, c, ImGuiColorEditFlags_AlphaBar)) return;
        int64_t packed = 0;
        // The channels are clamped to 0..1 so that each fits its byte. Shifting in 64 bits keeps
        // the result positive: a full alpha adds 255 << 24 = 4278190080, which a signed 32-bit
        // integer cannot hold.
        for (int i = 0; i < 4; ++i) packed |= int64_t(uint8_t(std::clamp(c[i], 0.0f, 1.0f) * 255.0f)) << (8 * i);
        WriteOwned(ref, RValue_MakeInt64(packed));
    }
};

// Plain text across the full width. With a reference the value is shown and the label is not;
// CopyTo and PasteFrom keep their empty base versions.
class DebugText : public DebugViewElement {
public:
    DebugText(DbgRef* ref, const char* label) : DebugViewElement(label), ref(ref) { singleColumn = 1; }
    void Draw() override {
        if (!ref) return ImGui::TextUnformatted(label);
        ReadValue read(ref);
        ImGui::TextUnformatted(read.ok ? TextForm(&read.value).c_str() : "Unable to evaluate");
    }
    DbgRef* ref;
};

// Sprite preview bound to two references, one for the sprite index and one for the frame number.
// Both must be readable for anything to be drawn, and both take part in copy and paste as separate
// members.
class DebugSprite : public DebugViewElement {
public:
    DebugSprite(DbgRef* sprite, DbgRef* frame, const char* label, int32_t width, int32_t height)
        : DebugViewElement(label), sprite(sprite), frame(frame), width(width), height(height) {}
    void Draw() override {
        ImGui::TextUnformatted(label);
        ImGui::NextColumn();
        ReadValue spriteValue(sprite), frameValue(frame);
        const bool ok = spriteValue.ok && frameValue.ok;
        ImGui::BeginDisabled(!ok);
        if (ok) Preview(AsInt32(&spriteValue.value), AsInt32(&frameValue.value));
        ImGui::EndDisabled();
        ImGui::NextColumn();
    }
    // Draws a caption and the chosen frame. The image comes from the frame's texture page entry
    // when there is one, otherwise from the frame's own texture, used in full. An unknown sprite
    // or one without frames draws nothing. Frame numbers wrap: with 4 frames, 6 shows frame 2 and
    // -1 shows frame 3.
    void Preview(int32_t spriteIndex, int32_t frameNumber) {
        const CSprite* s = Sprite_Data(spriteIndex);
        const int32_t count = s ? s->frameCount : 0;
        if (count <= 0) return;
        // A negative frame wraps like a positive one: -1 is the last frame.
        const int32_t f = ((frameNumber % count) + count) % count;
        ImGui::Text("%s - frame %d/%d", s->name ? s->name : "", f, count);
        float cropX = 0, cropY = 0, cropW = 0, cropH = 0, offsetX = 0, offsetY = 0;
        TextureObject* texture = nullptr;
        if (size_t(f) < s->pageEntries.size() && s->pageEntries[size_t(f)]) {
            const TexturePageEntry* e = s->pageEntries[size_t(f)];
            TextureSlot* slot = GR_Texture_Get(e->page);
            texture = slot ? slot->texture : nullptr;
            cropX = e->sourceX, cropY = e->sourceY, cropW = e->sourceWidth, cropH = e->sourceHeight;
            offsetX = e->targetX, offsetY = e->targetY;
        } else if (size_t(f) < s->textures.size()) {
            TextureSlot* slot = GR_Texture_Get(s->textures[size_t(f)]);
            texture = slot ? slot->texture : nullptr;
            if (slot) cropW = float(slot->width), cropH = float(slot->height);
        }
        // Besides skipping frames without a loaded texture, this keeps zero sizes away from the
        // divisions below.
        if (!texture || texture->width <= 0 || texture->height <= 0 || cropW <= 0 || cropH <= 0) return;
        // A size of 0 or less means automatic. Without a width the crop's own width is used;
        // without a height it follows the crop's proportions: a 64x32 crop at width 128 gets 128 *
        // 32 / 64 = 64.
        const float w = width > 0 ? float(width) : cropW;
        const float h = height > 0 ? float(height) : w * cropH / cropW;
        const ImVec2 start = ImGui::GetCursorPos();
        ImGui::SetCursorPos(ImVec2(start.x + offsetX, start.y + offsetY));
        // ImGui takes texture coordinates from 0 to 1, so texel positions are scaled by the
        // texture's size: a crop from 128 to 192 on a texture 1024 wide becomes 0.125 to 0.1875.
        const float tw = 1.0f / float(texture->width), th = 1.0f / float(texture->height);
        ImGui::Image(texture, ImVec2(w, h), ImVec2(cropX * tw, cropY * th),
                     ImVec2((cropX + cropW) * tw, (cropY + cropH) * th));
        ImGui::SetCursorPos(ImVec2(start.x + w, start.y + h));
    }
    void CopyTo(json_object* object) override {
        DebugControl::AddMember(object, sprite);
        DebugControl::AddMember(object, frame);
    }
    void PasteFrom(const char* key, json_object* value) override {
        DebugControl::PasteMember(sprite, key, value);
        DebugControl::PasteMember(frame, key, value);
    }
    DbgRef* sprite;
    DbgRef* frame;
    int32_t width, height;
};

// The drop-downs' script values stay alive while their controls do.
void ReportHeldValues(void*) {
    // Called by the collector as a root enumerator. Drop-downs made from an items text have an
    // empty `values`, so they add nothing.
    for (DebugView* v = s_views.first; v; v = static_cast<DebugView*>(v->next))
        for (DebugSection* s = v->first; s; s = static_cast<DebugSection*>(s->next))
            for (DebugViewElement* c = s->first; c; c = c->next)
                if (auto* d = dynamic_cast<DebugDropDown*>(c))
                    for (const RValue& value : d->values) GC_MarkRootValue(&value);
}

// The game's objects are going (teardown): the drop-downs forget the script
// values they held, which now name nothing; their strings are released.
void ForgetHeldValues() {
    for (DebugView* v = s_views.first; v; v = static_cast<DebugView*>(v->next))
        for (DebugSection* s = v->first; s; s = static_cast<DebugSection*>(s->next))
            for (DebugViewElement* c = s->first; c; c = c->next)
                if (auto* d = dynamic_cast<DebugDropDown*>(c))
                    for (RValue& value : d->values) {
                        // Only strings are released; other kinds are dropped without touching what
                        // they point to. The entries stay in place as undefined, so indices still
                        // match `names`, the control keeps its array form, and the destructor
                        // finds nothing left to release.
                        if (RValue_Kind(&value) == RVK_STRING) RValue_Free(&value);
                        value = g_undefinedRV;
                    }
}

// ---- the DebugView entry ----

class WFDebugViewWindow : public WFDebugWindow {
public:
    // A single entry in the overlay's window list stands for the whole tree; its Draw opens one
    // ImGui window per visible view.
    WFDebugViewWindow() : WFDebugWindow("DebugView", kOverlayDebugViews) {}
    void Draw() override {
        for (DebugView* v = s_views.first; v; v = static_cast<DebugView*>(v->next)) v->Draw();
    }
};
}  // namespace

// ---- elements ----

DebugViewElement::DebugViewElement(const char* text) : id(s_nextElementId++), label(VM_StrDup(text ? text : "")) {}

DebugViewElement::~DebugViewElement() { MemoryManager::Free(label); }

DebugView::DebugView(const char* label, bool visible, int32_t x, int32_t y, int32_t width, int32_t height)
    : DebugViewElement(label), visible(visible), x(x), y(y), width(width), height(height) {}

DebugView::~DebugView() {
    while (DebugSection* s = first) {
        // The list head moves on before the delete, because the link to the next section lives in
        // the object being deleted.
        first = static_cast<DebugSection*>(s->next);
        delete s;
    }
}

void DebugView::Draw() {
    // A hidden view sets nothing: what it set would go to the next view's window.
    if (!visible) return;
    // Without a place the widget library chooses one; the size is always given.
    if (x != -1 || y != -1) ImGui::SetNextWindowPos(ImVec2(float(x), float(y)), ImGuiCond_Once);
    ImGui::SetNextWindowSize(ImVec2(float(width), float(height)), ImGuiCond_Once);
    // Applied in every frame, so a change to `collapsed` made from code takes effect. A collapse
    // by the user survives because the state is read back below, before End, while this window is
    // still the current one.
    ImGui::SetNextWindowCollapsed(collapsed, ImGuiCond_Always);
    // The window's close box clears `visible` but leaves the view in the tree, and the Views menu
    // can show it again. End must be called whatever Begin returns.
    if (ImGui::Begin(label, &visible)) {
        ImGui::BeginChild("##Sections");
        for (DebugSection* s = first; s; s = static_cast<DebugSection*>(s->next)) {
            ImGui::PushID(s->id);
            s->Draw();
            ImGui::PopID();
        }
        ImGui::EndChild();
    }
    collapsed = ImGui::IsWindowCollapsed();
    ImGui::End();
}

DebugSection::DebugSection(const char* label, bool open) : DebugViewElement(label), open(open) {}

DebugSection::~DebugSection() {
    while (DebugViewElement* c = first) {
        first = c->next;
        delete c;
    }
}

// Draws the header with its Copy and Paste buttons, then the controls if the header is open. The
// buttons work on a closed section too. `open` only sets the initial state; after that ImGui
// remembers it.
void DebugSection::Draw() {
    const ImGuiTreeNodeFlags flags = (open ? ImGuiTreeNodeFlags_DefaultOpen : 0) | ImGuiTreeNodeFlags_AllowItemOverlap;
    const bool headerOpen = ImGui::CollapsingHeader(label, flags);
    // Both buttons sit on the header's row, which AllowItemOverlap permits. Each is 60 wide: Copy
    // spans 122 to 62 from the right edge and Paste 60 to 0, leaving a gap of 2.
    ImGui::SameLine(ImGui::GetWindowContentRegionMax().x - 122);
    if (ImGui::Button("Copy##foo", ImVec2(60, 20))) {
        const std::string text = CopyText();
        RValue arg;
        Result_SetText(&arg, text.c_str());
        RValue result = g_undefinedRV;
        CallBuiltin("clipboard_set_text", &result, 1, &arg);
        RValue_Free(&result);
        RValue_Free(&arg);
    }
    ImGui::SameLine(ImGui::GetWindowContentRegionMax().x - 60);
    if (ImGui::Button("Paste##foo", ImVec2(60, 20))) {
        RValue has = g_undefinedRV;
        // The text is fetched only if the clipboard reports having some. A missing built-in makes
        // CallBuiltin return false, and the click then does nothing.
        if (CallBuiltin("clipboard_has_text", &has, 0, nullptr) && AsReal(&has) > 0.5) {
            RValue text = g_undefinedRV;
            CallBuiltin("clipboard_get_text", &text, 0, nullptr);
            if (RValue_Kind(&text) == RVK_STRING) PasteText(SharedString_Text(text.str));
            RValue_Free(&text);
        }
        RValue_Free(&has);
    }
    if (!headerOpen) return;
    // Tracks the current column layout so that Columns is called only on a change. For slider,
    // slider, button it opens two columns before the first slider and returns to one before the
    // button.
    int32_t mode = 1;
    for (DebugViewElement* c = first; c; c = c->next) {
        if (c->singleColumn != mode) {
            mode = c->singleColumn;
            if (mode) ImGui::Columns(1);
            else ImGui::Columns(2, nullptr, true);
        }
        ImGui::PushID(c->id);
        c->Draw();
        ImGui::PopID();
    }
    // Back to one column, so that the next section's header spans the full width.
    if (mode != 1) ImGui::Columns(1);
}

std::string DebugSection::CopyText() {
    json_object* object = json_object_new_object();
    for (DebugViewElement* c = first; c; c = c->next) c->CopyTo(object);
    // The returned text belongs to the JSON object, so it is copied into a string before
    // json_object_put releases both. If two controls share a reference name, the later one
    // replaces the earlier member.
    std::string text = json_object_to_json_string_ext(object, JSON_C_TO_STRING_PRETTY);
    json_object_put(object);
    return text;
}

// True means that the text was a JSON object, not that anything was written: it is also returned
// when no member matched or when a write threw. Writes made before an exception stay in effect.
bool DebugSection::PasteText(const char* text) {
    json_object* tree = nullptr;
    if (!Json_ParseTree(text, &tree)) return false;
    // Releases the tree on every way out, including an exception the catch below does not handle.
    // The null test covers a parse that succeeds without giving a tree.
    struct Put {
        json_object* tree;
        ~Put() {
            if (tree) json_object_put(tree);
        }
    } put{tree};
    if (!json_object_is_type(tree, json_type_object)) return false;
    try {
        json_object_object_foreach(tree, key, value) {
            for (DebugViewElement* c = first; c; c = c->next) c->PasteFrom(key, value);
        }
    } catch (const QBWFLException&) {
        // A value the script side refuses (an over-long array) ends the paste.
    }
    return true;
}

// ---- the tree ----

DebugView* DebugViews_First() { return s_views.first; }
DebugView* DebugViews_Last() { return s_views.last; }

int32_t DebugViews_Count() {
    int32_t n = 0;
    for (DebugView* v = s_views.first; v; v = static_cast<DebugView*>(v->next)) ++n;
    return n;
}

DebugView* DebugViews_AddView(DebugView* view) {
    static bool s_reporting = false;
    // Both hooks are registered once, with the first view. They walk s_views when called, so they
    // need no update as views come and go.
    if (!s_reporting) {
        s_reporting = true;
        GC_AddRootEnumerator(ReportHeldValues, nullptr);
        GC_AddReleaseRootsHook(ForgetHeldValues);
    }
    Append(&s_views, view);
    ShowViews();
    return view;
}

DebugSection* DebugViews_AddSection(DebugSection* section) {
    // The position -1, -1 leaves the placing to ImGui.
    if (!s_views.last) DebugViews_AddView(new DebugView("Default", true, -1, -1, 500, 400));
    Append(s_views.last, section);
    ShowViews();
    return section;
}

DebugViewElement* DebugViews_AddControl(DebugViewElement* control) {
    // Only the last view counts: if it has no section, a "Default" one is made there even when
    // earlier views have some. With no view at all, DebugViews_AddSection makes the view first, so
    // one control can create all three levels.
    if (!s_views.last || !s_views.last->last) DebugViews_AddSection(new DebugSection("Default", true));
    Append(s_views.last->last, control);
    ShowViews();
    return control;
}

bool DebugViews_DeleteView(const void* view) {
    for (DebugView* v = s_views.first; v; v = static_cast<DebugView*>(v->next)) {
        // The address is only compared, so the caller may pass any pointer. The loop returns
        // straight after the delete and does not read `next` from the freed view.
        if (v != view) continue;
        Unlink(&s_views, v);
        delete v;
        return true;
    }
    return false;
}

bool DebugViews_DeleteSection(const void* section) {
    for (DebugView* v = s_views.first; v; v = static_cast<DebugView*>(v->next)) {
        for (DebugSection* s = v->first; s; s = static_cast<DebugSection*>(s->next)) {
            if (s != section) continue;
            Unlink(v, s);
            delete s;
            return true;
        }
    }
    return false;
}

void DebugViews_DeleteAll() {
    while (s_views.first) DebugViews_DeleteView(s_views.first);
}

WFDebugWindow* DebugViewWindow_Create() { return new WFDebugViewWindow; }

void DebugViews_Menu() {
    if (!ImGui::BeginMenu("Views")) return;
    for (DebugView* v = s_views.first; v; v = static_cast<DebugView*>(v->next)) {
        ImGui::PushID(v->id);
        // ImGui toggles the same flag that the window's close box clears, so the check mark
        // follows both.
        ImGui::MenuItem(v->label, nullptr, &v->visible);
        ImGui::PopID();
    }
    ImGui::EndMenu();
}

// ---- controls ----

DebugViewElement* DebugSlider_Create(DbgRef* ref, double minimum, double maximum, const char* label) {
    return new DebugSlider(ref, minimum, maximum, label);
}

DebugViewElement* DebugSliderInt_Create(DbgRef* ref, int32_t minimum, int32_t maximum, const char* label) {
    return new DebugSliderInt(ref, minimum, maximum, label);
}

DebugViewElement* DebugDropDown_CreateFromText(DbgRef* ref, const char* itemsText, const char* label) {
    auto* d = new DebugDropDown(ref, label);
    d->itemsText = VM_StrDup(itemsText ? itemsText : "");
    // Starts at -1 so that a first bare name gets 0. The text is cut up in place in the
    // drop-down's own copy: "a," gives "a" = 0 and an empty name = 1, and "a:x" gives 0, since
    // atoi finds no digits.
    int32_t previous = -1;
    // Items split at ","; "name:value" gives its value, a bare name the previous value + 1.
    for (char *item = d->itemsText, *end; item; item = end ? end + 1 : nullptr) {
        end = strchr(item, ',');
        if (end) *end = 0;
        char* colon = strchr(item, ':');
        if (colon) {
            *colon = 0;
            previous = atoi(colon + 1);
        } else {
            ++previous;
        }
        d->names.emplace_back(item);
        d->integers.push_back(previous);
    }
    return d;
}

DebugViewElement* DebugDropDown_CreateFromArrays(DbgRef* ref, const RValue* values, const RValue* names,
                                                 const char* label) {
    auto* d = new DebugDropDown(ref, label);
    // The caller must pass an array in `values`, as its kind is not checked here. `names` may be
    // null or another kind, which leaves the names empty.
    const SharedArray* valueArray = values->array;
    const SharedArray* nameArray = names && RValue_Kind(names) == RVK_ARRAY ? names->array : nullptr;
    const int32_t count = valueArray ? valueArray->length : 0;
    for (int32_t i = 0; i < count; ++i) {
        RValue copy = valueArray->elements[i];
        // Gives the list its own reference to the element, so the entry does not depend on the
        // script's array; ~DebugDropDown releases it.
        RValue_CopyRef(&copy, &valueArray->elements[i]);
        d->values.push_back(copy);
        d->names.emplace_back(nameArray && i < nameArray->length ? TextForm(&nameArray->elements[i]) : "");
    }
    return d;
}

DebugViewElement* DebugWatch_Create(DbgRef* ref, const char* label) { return new DebugWatch(ref, label); }
DebugViewElement* DebugSameLine_Create() { return new DebugSameLine; }

DebugViewElement* DebugButton_Create(const char* label, DbgRef* callable, int32_t width, int32_t height) {
    return new DebugButton(label, callable, width, height);
}

DebugViewElement* DebugTextInput_Create(DbgRef* ref, const char* label, const char* type) {
    // Only the first letter is looked at, so "int" means integer and "real" means real. A null
    // type means string.
    const char t = type ? type[0] : 's';
    const DebugTextInput::Type kind = (t == 'd' || t == 'i')               ? DebugTextInput::kInteger
                                      : (t == 'f' || t == 'g' || t == 'r') ? DebugTextInput::kReal
                                                                           : DebugTextInput::kString;
    return new DebugTextInput(ref, label, kind);
}

DebugViewElement* DebugCheckbox_Create(DbgRef* ref, const char* label) { return new DebugCheckbox(ref, label); }
DebugViewElement* DebugColour_Create(DbgRef* ref, const char* label) { return new DebugColour(ref, label); }
DebugViewElement* DebugText_Create(DbgRef* ref, const char* label) { return new DebugText(ref, label); }

DebugViewElement* DebugSprite_Create(DbgRef* sprite, DbgRef* frame, const char* label, int32_t width,
                                     int32_t height) {
    return new DebugSprite(sprite, frame, label, width, height);
}
