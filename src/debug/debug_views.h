// Script-made debug views: overlay windows (views) holding collapsible
// sections holding controls, each control bound to script data through a
// debug reference (debug/debug_refs.h). Each overlay frame with the views
// shown, every visible view is drawn as its own window; a control reads its
// reference, shows the value (disabled when the read fails) and writes a
// changed value back at once. A section copies its controls' values to the
// clipboard as one JSON object keyed by reference names, and pastes such an
// object back: only members named like a control's reference are written,
// through that reference; other text changes nothing. Buttons queue their
// function for the frame's callback step instead of calling it mid-draw.
//
// Contract: main thread only. The tree is views -> sections -> controls, in
// creation order; a section goes to the last view and a control to the last
// section of the last view ("Default" ones are made when missing). Elements
// live until a script deletes their view or section. Making any element
// opens the overlay and shows the views (0x40000100 in the open word).
#pragma once

#include <cstdint>
#include <string>

struct DbgRef;
struct RValue;
struct json_object;
class WFDebugWindow;

class DebugViewElement {
public:
    explicit DebugViewElement(const char* label);
    virtual ~DebugViewElement();
    virtual void Draw() {}
    virtual void CopyTo(json_object*) {}
    virtual void PasteFrom(const char*, json_object*) {}

    DebugViewElement* next = nullptr;
    DebugViewElement* previous = nullptr;
    int32_t singleColumn = 0;
    int32_t id = 0;
    int32_t columnsEnabled = 1;
    char* label = nullptr;
};

class DebugSection;

class DebugView : public DebugViewElement {
public:
    DebugView(const char* label, bool visible, int32_t x, int32_t y, int32_t width, int32_t height);
    ~DebugView() override;
    void Draw() override;

    bool visible;
    bool collapsed = false;
    int32_t x, y, width, height;
    DebugSection* first = nullptr;
    DebugSection* last = nullptr;
};

class DebugSection : public DebugViewElement {
public:
    DebugSection(const char* label, bool open);
    ~DebugSection() override;
    void Draw() override;
    // The Copy button: the controls' JSON object as pretty text.
    std::string CopyText();
    // The Paste button's work on a text; false when it is no JSON object.
    bool PasteText(const char* text);

    DebugViewElement* first = nullptr;
    DebugViewElement* last = nullptr;
    bool open;
};

// ---- the tree ----
DebugView* DebugViews_First();
DebugView* DebugViews_Last();
int32_t DebugViews_Count();
// Takes ownership: links a new view at the end / a new section into the last
// view / a new control into the last section, making "Default" ones first.
DebugView* DebugViews_AddView(DebugView* view);
DebugSection* DebugViews_AddSection(DebugSection* section);
DebugViewElement* DebugViews_AddControl(DebugViewElement* control);
// Deletes a view or section found by its address; false (nothing done) when
// it is no current one.
bool DebugViews_DeleteView(const void* view);
bool DebugViews_DeleteSection(const void* section);
// Deletes every view (tests, teardown of the overlay).
void DebugViews_DeleteAll();

// The "DebugView" entry of the overlay's window list: draws every view.
WFDebugWindow* DebugViewWindow_Create();
// The "Views" menu: one check item per view, bound to its visible flag.
void DebugViews_Menu();

// ---- controls (made by the dbg built-ins) ----
DebugViewElement* DebugSlider_Create(DbgRef* ref, double minimum, double maximum, const char* label);
DebugViewElement* DebugSliderInt_Create(DbgRef* ref, int32_t minimum, int32_t maximum, const char* label);
// Items from an items text "a,b:5,c" (a 0, b 5, c 6).
DebugViewElement* DebugDropDown_CreateFromText(DbgRef* ref, const char* itemsText, const char* label);
// Items from value and name arrays (an item past the names has an empty name).
DebugViewElement* DebugDropDown_CreateFromArrays(DbgRef* ref, const RValue* values, const RValue* names,
                                                 const char* label);
DebugViewElement* DebugWatch_Create(DbgRef* ref, const char* label);
DebugViewElement* DebugSameLine_Create();
DebugViewElement* DebugButton_Create(const char* label, DbgRef* callable, int32_t width, int32_t height);
// Type letters: "d" or "i" integer, "f", "g" or "r" real, anything else string.
DebugViewElement* DebugTextInput_Create(DbgRef* ref, const char* label, const char* type);
DebugViewElement* DebugCheckbox_Create(DbgRef* ref, const char* label);
DebugViewElement* DebugColour_Create(DbgRef* ref, const char* label);
// Without a reference the label is the text shown.
DebugViewElement* DebugText_Create(DbgRef* ref, const char* label);
DebugViewElement* DebugSprite_Create(DbgRef* sprite, DbgRef* frame, const char* label, int32_t width,
                                     int32_t height);
