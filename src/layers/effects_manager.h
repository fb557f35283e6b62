// Layer effects: the kinds of filters and effects, the FX objects that
// layers carry, and the one manager that makes and steps them.
//
// A kind is described by a JSON text, from the FEDS chunk or, for a kind
// the chunk lacks, from a global variable named after it plus "_info"; a
// kind with no description at all is an effect when its name begins with
// "effect_" or "_effect_" (implemented by the script of that name), else a
// filter drawn by the shader named after it plus "_shader". A description
// gives the kind's parameters with their types, value counts, defaults and
// limits; a malformed parameter is logged and skipped, and one that asks
// for more than kMaxEffectValues values counts as malformed.
//
// An FX object (object kind 22) wraps one inner struct: a FilterHost for a
// filter (filter_host.h), or the struct a kind's constructor script made
// for an effect (run with the manager's root instance as self; when it is
// collected, its "cleanup" method runs once). Its parameters are members of
// the inner struct: numbers as reals, integers and booleans as int32 values,
// samplers as the int32 index of the sprite named (-1 none), and two or more
// values as an array; "wfAffectsSingleLayerOnly" (int32 0 or 1) says
// whether the FX belongs to its own layer alone.
//
// At game start every room definition's layer with an effect record, or
// named "effect_..." or "filter_...", gets its FX object and joins the
// room's effect-layer list; run-time rooms share them through their copies.
// Once a frame the step pass copies each effect layer's requested enabled
// flag into its enabled flag and calls "step" on every enabled FX object of
// a visible layer, once per frame however many layers share it; after Room
// Start and when a room ends the effect layers' FX objects get "room_start"
// and "room_end". Layer drawing calls "layer_begin" and "layer_end".
//
// Filters borrow temporary surfaces from a pool kept by size: a released
// surface stays for the frame it was released in and the next, then the
// step pass frees it unless it was taken again.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "value/rvalue.h"
#include "value/script_object.h"
#include "world/room_layers.h"

class CRoom;
class Instance;

enum EffectKind : int32_t { kEffectKindNone = 0, kEffectKindFilter = 1, kEffectKindEffect = 2 };
enum EffectParameterType : int32_t {
    kEffectParamNone = 0,
    kEffectParamFloat = 1,
    kEffectParamInt = 2,
    kEffectParamBool = 3,
    kEffectParamSampler = 4,
};
constexpr int32_t kObjectKindFilterHost = 21;
// The most values one parameter may have (elements x array size).
constexpr int32_t kMaxEffectValues = 4096;

// A parameter's values: numbers for float, int and bool parameters, texts
// (sprite names) for samplers. Absent when the description gives none.
struct EffectValues {
    bool present = false;
    std::vector<double> numbers;
    std::vector<std::string> texts;
};

struct EffectParameterInfo {
    std::string name, displayName;
    float timeModulation = 0;  // "convertValueToTimeModulated"; 0 none
    int32_t type = kEffectParamNone;
    int32_t elements = 0, arraySize = 0;
    int32_t count = 0;  // elements x max(array size, 1)
    EffectValues defaults, minimum, maximum;
    bool repeat = false, filter = false;  // sampler options
};

struct EffectInfo {
    std::string name, displayName;
    std::string implementation;  // the shader (filters) or the constructor script (effects)
    int32_t kind = kEffectKindNone;
    std::vector<EffectParameterInfo> parameters;
};

class FXObject : public ScriptObject {
public:
    FXObject(ScriptObject* inner, const EffectInfo* info);
    bool Mark(uint32_t* bitmap, int32_t bitCount) override;
    void Free(bool keep) override;
    void FreeDeferred(bool keep, GCDecrefList* list) override;
    void ClearWeakRefs() override;

    ScriptObject* inner = nullptr;
    const EffectInfo* info = nullptr;
    int32_t serial = 0;
    int32_t lastStepped = -1;
};

// ---- kinds -------------------------------------------------------------------------------------

// The FEDS chunk's handler: every entry's kind name and description. An
// offset or text outside the file refuses the game; a description that is
// not valid JSON is printed and leaves its kind with an empty description.
bool EffectsManager_LoadChunk(uint8_t* body, uint32_t size, uint8_t* base);
// Fills the info from a description. False when the text is missing or is
// not valid JSON (the info keeps what it had: nothing for a new one).
bool EffectsManager_ParseEffectInfo(EffectInfo* info, const char* text);
// The kind of that name: described, from the "_info" global (whose bad
// JSON raises "JSON parse error"), or made up from the name.
EffectInfo* EffectsManager_GetEffectInfo(const char* name);
// Forgets every kind (a new game file is read).
void EffectsManager_ClearKinds();

// ---- FX objects ----------------------------------------------------------------------------------

// Null when the kind's shader or script is missing or the kind is neither.
FXObject* EffectsManager_CreateFX(const char* name);
// The FX object a value holds, else null.
FXObject* EffectsManager_AsFX(const RValue* value);
bool EffectsManager_IsFXObject(const RValue* value);
ScriptObject* EffectsManager_GetEffectStruct(const RValue* value);
// Sets the inner struct's member from values of a parameter type (see the
// top of this file); nothing without values.
void EffectsManager_SetParameterValue(FXObject* fx, const char* name, int32_t type, const EffectValues& values);
// The member of that name along the struct's prototype chain, or null.
RValue* EffectsManager_GetStructMember(ScriptObject* obj, const char* name);
// Calls the member of that name when it holds a method, with the struct as
// self; nothing otherwise. False when there was nothing to call.
bool EffectsManager_CallStructMethod(ScriptObject* obj, const char* name, int32_t argc, RValue* args);
// Sets an int32 member of the inner struct.
void EffectsManager_SetSingleLayer(FXObject* fx, bool single);

// The parameter access of the fx_* built-ins.
const EffectParameterInfo* FX_FindParameter(const FXObject* fx, const char* name);
// Copies the parameter's member into out (made unset when missing); false
// for a name that is not a parameter.
bool FX_GetParameter(FXObject* fx, const char* name, RValue* out);
bool FX_SetParameter(FXObject* fx, const char* name, const RValue* value);
// A new "EffectParameterObject" struct of the parameters the inner struct
// holds; false (out untouched) when the kind has none.
bool FX_GetParameters(FXObject* fx, RValue* out);
bool FX_SetParameters(FXObject* fx, ScriptObject* values);

// ---- layers and rooms -----------------------------------------------------------------------------

void EffectsManager_Init();
void EffectsManager_Cleanup();
bool EffectsManager_Initialised();
// The instance effect constructors run with (null before Init).
Instance* EffectsManager_RootInstance();
// Stores an FX object (or any value) as the layer's FX value.
void EffectsManager_SetLayerEffect(RoomLayer* layer, const RValue& value);
// The step pass over the room's effect layers (null: the current room).
void EffectsManager_CallStepEvents(CRoom* room);
void EffectsManager_CallLayerEffectEvent(const char* hook, CRoom* room, bool visibleOnly);
// The step passes so far.
int32_t EffectsManager_FrameCounter();

// ---- temporary surfaces --------------------------------------------------------------------------

int32_t EffectsManager_AcquireTempSurface(int32_t width, int32_t height);
void EffectsManager_ReleaseTempSurface(int32_t id);
// Surfaces in the pool, in use or not.
int32_t EffectsManager_TempSurfaceCount();
