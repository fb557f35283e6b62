// What the built-in variables and the variable, struct, type and method
// built-ins read and write of the subsystems around them: the running script
// call and the script table (virtual machine), the current room with its
// instance lists (rooms), layers, sprites and views, input, audio, physics
// and the runner's engine-wide values.
//
// Each owning subsystem installs its record of functions when it starts
// (Variables_Set...Services). Every entry may be left null: the variables
// then give the defaults noted beside it, and setters that have nowhere to
// write change nothing. Plain engine values that have no richer owner live in
// the state records at the end of this file, which their owners write.
#pragma once

#include <cstdint>

#include "value/builtin_registry.h"
#include "value/rvalue.h"

class CPhysicsObject;
class CPhysicsWorld;
class FrameTimer;
class Instance;
class ScriptObject;
struct CodeEntry;
struct CScript;
struct SharedString;

// ---- the virtual machine: the running call and the script table -------------------

// What the variable and method built-ins need to know of one script record.
struct ScriptRecordView {
    CScript* record = nullptr;               // what a method made from it refers to
    const char* name = nullptr;
    CodeEntry* code = nullptr;               // null when the script has no code entry
    ScriptObject** staticStruct = nullptr;   // the record's static-struct field
    void* nativeFunction = nullptr;          // its native function-table entry, or null
    uint32_t codeIndex = 0;                  // the code index with the constructor bit 31
};

// Status of a call made through callMethod: done, not callable, or a script
// exception is unwinding (the caller stops and returns at once).
enum VariableCallStatus : int { VARCALL_DONE = 0, VARCALL_NOT_CALLABLE = 1, VARCALL_UNWINDING = 2 };

struct VariableVMServices {
    // The running call's argument array and count (null and 0 outside a call).
    RValue* (*arguments)(int32_t* count);
    // The static struct of the function that is running (the static scope), or null.
    ScriptObject* (*staticScope)();
    // Calls a method value with self, other and the arguments; the result is
    // released and rewritten. Without it, a method that wraps a built-in is
    // called directly and any other goes through the language layer.
    int (*callMethod)(ScriptObject* self, ScriptObject* other, RValue* result, const RValue* callee, int32_t argc,
                      RValue* args);
    // The script table: its size and record n (false outside it). Without it
    // there are no scripts.
    int32_t (*scriptCount)();
    bool (*scriptAt)(int32_t index, ScriptRecordView* out);
    // The static struct of a script function by function id (ids below
    // 100000 have none), or null.
    ScriptObject* (*staticStructOf)(int32_t functionId);
};

// ---- rooms, objects and their instance lists ------------------------------------------

// One of the room's eight legacy background slots.
struct RoomBackgroundSlot {
    uint8_t visible;
    uint8_t foreground;
    int32_t index;
    float x, y;
    uint8_t htiled, vtiled;
    float hspeed, vspeed, xscale, yscale;
    int32_t blend;
    float alpha;
};

// One of the room's eight views.
struct RoomViewSlot {
    uint8_t visible;
    float xview, yview, wview, hview;
    int32_t xport, yport, wport, hport;
    float angle;
    int32_t hborder, vborder, hspeed, vspeed;
    int32_t object;
    int32_t surfaceId;
    int32_t cameraId;
};

constexpr int32_t kRoomSlotCount = 8;

// The fields of a room that scripts read and write by name. The room keeps
// them in this record and hands out the current room's.
struct RoomScriptFields {
    int32_t index;
    int32_t width, height;
    char* caption;  // own text (memory manager), or null
    bool persistent;
    int32_t colour;
    bool showColour;
    bool viewsEnabled;
    RoomBackgroundSlot backgrounds[kRoomSlotCount];
    RoomViewSlot views[kRoomSlotCount];
};

// Visits instances in list order; returning false stops the walk.
using InstanceVisitor = bool (*)(Instance* inst, void* context);

struct VariableRoomServices {
    // The current room's fields; null before the first room starts.
    RoomScriptFields* (*currentRoom)();
    // The current room's instance list, in order.
    void (*forEachRoomInstance)(InstanceVisitor visit, void* context);
    // An object's own instance list, in order.
    void (*forEachObjectInstance)(int32_t objectIndex, InstanceVisitor visit, void* context);
    // The step's pending lists: instances whose object changed, then those
    // whose activation changed.
    void (*forEachPendingInstance)(InstanceVisitor visit, void* context);
    // Every instance a target designates (all -3, an object index with its
    // descendants, an instance id), in the room's iteration order: an
    // object's list, then the step's pending object and activation changes.
    // Destroyed and deactivated instances are not skipped; an instance may
    // come twice (its old object's list and the object-change list).
    void (*forEachTargetInstance)(int32_t target, InstanceVisitor visit, void* context);
    // True when the instance's object is the object or descends from it.
    bool (*instanceIsOf)(Instance* inst, int32_t objectIndex);
    // The object's name, or null when the index names no object.
    const char* (*objectName)(int32_t objectIndex);
    // The first and last room of the room order (-1 without).
    int32_t (*roomFirst)();
    int32_t (*roomLast)();
    // Requests a room change at the end of the step.
    void (*roomGoto)(int32_t room, int32_t transitionKind);
    // Runs an event on every active instance of the room.
    void (*performAll)(int32_t type, int32_t subtype);
    // Appends the instance, once, to the step's depth-changed list.
    void (*depthChanged)(Instance* inst);
    // The first instance a target designates (self -1, other -2, all -3, an
    // object index, an instance id), skipping deactivated and destroyed ones.
    // Without it the built-in walk over self, other, the room's lists and the
    // instance map is used.
    Instance* (*firstInstance)(int32_t target, ScriptObject* self, ScriptObject* other);
};

// ---- layers, sprites, backgrounds, views -----------------------------------------------

struct VariableLayerServices {
    // Whether a layer of that id exists in the current room, and whether it
    // is a managed layer (one made for a depth).
    bool (*layerExists)(int32_t layerId, bool* managed);
    // Takes the instance off its layer (element removed, layer id -1, flag 0x400 cleared).
    void (*removeInstance)(Instance* inst);
    // Adds the instance to the layer (and sets flag 0x400).
    void (*addInstance)(int32_t layerId, Instance* inst);
    // The sequence instance struct that drives the instance, or null.
    ScriptObject* (*sequenceInstanceOf)(Instance* inst);
};

struct VariableGraphicsServices {
    // Width and height of a sprite / background; false when the index names none.
    bool (*spriteSize)(int32_t sprite, int32_t* width, int32_t* height);
    bool (*backgroundSize)(int32_t background, int32_t* width, int32_t* height);
    // Raises the view-changed flag.
    void (*markViewChanged)();
    // Whether the id names a live surface (without it every id is accepted).
    bool (*surfaceExists)(int32_t id);
    // The main audio bus struct, or null before audio starts.
    ScriptObject* (*audioBusMain)();
};

// ---- input (device 0 unless a device is passed) -------------------------------------------

struct VariableInputServices {
    int32_t (*mouseRoomX)(int32_t device);
    int32_t (*mouseRoomY)(int32_t device);
    int32_t (*currentButton)(int32_t device);
    int32_t (*lastButton)(int32_t device);
    void (*setCurrentButton)(int32_t button, int32_t device);
    void (*setLastButton)(int32_t button, int32_t device);
    int32_t (*currentKey)();
    int32_t (*lastKey)();
    void (*setCurrentKey)(int32_t key);  // keeps only codes below 256
    void (*setLastKey)(int32_t key);
    int32_t (*lastChar)();
    void (*setLastChar)(int32_t code);
    const char* (*keyboardString)();                 // UTF-8
    void (*setKeyboardString)(const char* text);     // null: none
    void (*platformKeyboardText)(const char* text);  // hands the text to the on-screen keyboard
};

// ---- physics --------------------------------------------------------------------------------

// A snapshot of a physics body in the world's units (metres, radians, per second).
struct PhysicsBodyState {
    float angle;
    float angularVelocity;
    float x, y;
    float vx, vy;
    float angularDamping, linearDamping;
    bool bullet, fixedRotation, active, awake;
    int32_t type;  // 0 static, 1 kinematic, 2 dynamic
    float mass;
    float inertia;  // about the centre of mass
    float localCentreX, localCentreY;
    float worldCentreX, worldCentreY;
    float previousX, previousY;  // the physics object's previous position
};

struct VariablePhysicsServices {
    // The current room's physics world, or null when it has none.
    CPhysicsWorld* (*roomWorld)();
    float (*worldScale)(CPhysicsWorld* world);  // metres per pixel
    int32_t (*collisionPointCount)(CPhysicsWorld* world, Instance* inst);
    // Contact point n / its normal; false when there is no such point.
    bool (*collisionPoint)(CPhysicsWorld* world, Instance* inst, int32_t n, float* x, float* y);
    bool (*collisionNormal)(CPhysicsWorld* world, Instance* inst, int32_t n, float* x, float* y);
    // Reads the body; false leaves the variable undefined.
    bool (*readBody)(CPhysicsObject* body, PhysicsBodyState* out);
    void (*setAngle)(CPhysicsObject* body, float degrees);
    void (*setAngularVelocity)(CPhysicsObject* body, float degreesPerSecond);
    void (*setPosition)(CPhysicsObject* body, float x, float y);
    void (*setLinearVelocity)(CPhysicsObject* body, float vx, float vy);
    void (*setAngularDamping)(CPhysicsObject* body, float damping);
    void (*setLinearDamping)(CPhysicsObject* body, float damping);
    void (*setBullet)(CPhysicsObject* body, bool on);
    void (*setFixedRotation)(CPhysicsObject* body, bool on);
    void (*setActive)(CPhysicsObject* body, bool on);
};

// ---- the runner ---------------------------------------------------------------------------------

struct VariableRunnerServices {
    // True while the date built-ins work in UTC (local time without it).
    bool (*dateUsesUtc)();
    // The platform library's clock: seconds since 1970 (time() without it).
    int64_t (*clockSeconds)();
    // The save directory (the save area without it).
    const char* (*saveDirectory)();
    // The executable's path (/proc/self/exe without it).
    const char* (*executablePath)();
    // The rollback mode, and the number of guarded sections running with the
    // reason text of the innermost (nothing is guarded without them).
    bool (*rollbackMode)();
    int32_t (*rollbackGuard)(const char** reason);
    // The built-in variable registrars of the platform (os_type ...), the
    // rollback code and the live wallpaper, run in this order after the
    // engine's own global variables.
    void (*registerPlatformVariables)();
    void (*registerRollbackVariables)();
    void (*registerWallpaperVariables)();
    // The platform's start-up hook for the OS variables.
    void (*osVariablesHook)();
};

void Variables_SetVMServices(const VariableVMServices& services);
void Variables_SetRoomServices(const VariableRoomServices& services);
void Variables_SetLayerServices(const VariableLayerServices& services);
void Variables_SetGraphicsServices(const VariableGraphicsServices& services);
void Variables_SetInputServices(const VariableInputServices& services);
void Variables_SetPhysicsServices(const VariablePhysicsServices& services);
void Variables_SetRunnerServices(const VariableRunnerServices& services);

// Read by the variable code.
extern VariableVMServices g_VarVM;
extern VariableRoomServices g_VarRoom;
extern VariableLayerServices g_VarLayer;
extern VariableGraphicsServices g_VarGraphics;
extern VariableInputServices g_VarInput;
extern VariablePhysicsServices g_VarPhysics;
extern VariableRunnerServices g_VarRunner;

// ---- engine values with no richer owner ------------------------------------------------------------

// Score, lives, health, their captions and the other globals that the runner
// initialises and saves with the game state.
struct GameScoreState {
    int32_t score;
    int32_t lives;
    double health;
    bool showScore;
    bool showScoreSet;  // the game has set show_score
    bool showLives;
    bool showHealth;
    SharedString* captionScore;  // one reference each, or null
    SharedString* captionLives;
    SharedString* captionHealth;
    int32_t cursorSprite;
    int32_t transitionKind;
};
extern GameScoreState g_GameScore;
// Back to the start values: score 0, lives -1, health 100, show_score on,
// caption_health "Health: ", no other caption, cursor sprite -1, transition 0.
void GameScore_Reset();
// Drops the caption references.
void GameScore_Free();

// The game data's header and the frame loop's counters.
struct GameInfoState {
    uint32_t headerFlags;     // bit 0 clear: debug mode
    int32_t gameId;
    const char* displayName;  // not owned
    const char* projectName;  // not owned
    int32_t fps;              // frames counted in the last second
    double fpsReal;           // 1,000,000 / microseconds of the last frame's work
    int64_t deltaTime;        // microseconds between the last two frame starts
    FrameTimer* frameTimer;   // the game clock (a stand-in timer until the runner sets its own)
};
extern GameInfoState g_GameInfo;

// Values of the graphics, drawing and event code read by the variables.
struct EngineDisplayState {
    int32_t applicationSurface;  // surface id
    int32_t displayAA;           // 0 in this engine
    int32_t fontTexturePageSize; // 1024 at start
    int32_t viewCurrent;         // view being drawn, 0 outside view drawing
    int32_t asyncLoadMap;        // ds_map of the asynchronous event being run, -1 otherwise
    int32_t eventDataMap;        // ds_map of the event-data event being run, -1 otherwise
};
extern EngineDisplayState g_EngineDisplay;
