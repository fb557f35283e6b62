// The Update phase, the first half of every game frame: in a fixed order it
// raises the events that depend on time, input and position (animation,
// Begin Step, the network pump, timelines, time sources, alarms, keyboard,
// mouse, Step, motion, the room and view boundaries, asynchronous results,
// collisions, End Step). After every phase the deferred work is flushed, and
// the phase stops as soon as a room change is pending.
//
// The event pass rule: a pass takes the shared pass counter's value p (and
// advances it), walks the objects listed for the event in index order and
// each object's own instances in list order, and runs the event on every
// instance in play (none of 0x1, 0x2, 0x100000) whose creation stamp is at
// most p: an instance made during the pass waits for the next one.
//
// What other subsystems own (input, collision points, sprite speeds,
// sequences) comes through UpdateServices; an entry left null is
// done without.
//
// Main thread only.
#pragma once

#include <cstdint>

class CPhysicsWorld;
class Instance;

struct UpdateServices {
    // The input state of this frame (keys 8 to 255; mouse buttons 1 left,
    // 2 right, 3 middle of pointer device 0).
    bool (*keyDown)(int32_t key);
    bool (*keyPressed)(int32_t key);
    bool (*keyReleased)(int32_t key);
    // The frame's key events that carry no key code: bit 0 a press, bit 1 a release.
    int32_t (*codelessKeyEvents)();
    bool (*buttonDown)(int32_t button);
    bool (*buttonPressed)(int32_t button);
    bool (*buttonReleased)(int32_t button);
    bool (*wheelUp)();
    bool (*wheelDown)();
    float (*mouseRoomX)();
    float (*mouseRoomY)();
    void (*gestureProcess)();
    // The debug overlay takes the keyboard or the mouse.
    bool (*overlayWantsKeyboard)();
    bool (*overlayWantsMouse)();
    // Whether the point touches the instance; null: the precise point test.
    bool (*collidesWithPoint)(Instance* inst, float x, float y);
    // A sprite's playback speed and whether it counts per game frame
    // (false: per second); false when the sprite has none to give.
    bool (*spriteSpeed)(int32_t sprite, float* speed, bool* perGameFrame);
    // Forgets every key, pointer-0 button and wheel state and keyboard_string:
    // the game starts, or a saved game is loaded, with nothing held.
    void (*clearInput)();
    // The motion pass of a room with a physics world: the world's step at
    // the game's speed (frames per second, truncated), which moves the
    // instances and raises their Collision events.
    void (*physicsUpdate)(CPhysicsWorld* world, int32_t fps, bool followPaths);
    // After the End Step event: the particle systems with automatic update.
    void (*particlesUpdate)();
    // The animation of an instance whose sprite carries a sequence (the
    // sequence moves the head and gives the frame); false for any other
    // instance, which then animates by its sprite's speed.
    bool (*animateSequence)(Instance* inst);
    // After the mouse events: the layer effects' step (the requested enabled
    // flags take effect, each FX object steps once, the temporary surfaces age).
    void (*effectsStep)();
    // Right before the Step event: every sequence instance of the room's
    // sequence elements advances and drives its tracks.
    void (*sequencesUpdate)();
    // The sequences' method hook of the current room for an event: before
    // the Begin Step, Step and End Step passes (3, subtype) and before an
    // asynchronous event n is delivered (7, n).
    void (*sequencesRoomEvent)(int32_t type, int32_t subtype);
    // Right after the Step event: the message events that sprite sequences
    // gathered this frame are broadcast, then their list is emptied.
    void (*sequencesMessageEvents)();
    // The very last step: the wallpaper host's client reads and pings.
    void (*wallpaperProcess)();
};
void Run_SetUpdateServices(const UpdateServices& services);
const UpdateServices& Run_GetUpdateServices();

void Run_Update();
// Step event pass: subtype 1 begin, 0 normal, 2 end.
void Run_StepPass(int32_t subtype);
// One event pass of the rule above.
void Run_EventPass(int32_t type, int32_t subtype);
void Run_AlarmPass();
void Run_KeyboardPass();
void Run_MousePass();
void Run_TimeSourcePass();
// anyPath: some instance followed a path when the frame began; only a room's
// physics world reads it (its path pass runs only then).
bool Run_MotionPass(bool anyPath);
void Run_OutsideRoomPass();
void Run_AnimateInstances(Instance* inst);

// A view's edges from its corners A, B, C, D in order. Side values are taken
// so that the view's interior is negative for every edge, whichever way the
// camera turns the corners.
struct ViewEdges {
    float x[4], y[4];
    bool present;  // false: a view without a camera (no edges)
};
// Outside View of a box (left, top, right, bottom) or, with box null, of a position.
bool ViewEdges_Outside(const ViewEdges& edges, const float* box, float x, float y);
// Boundary View of a box that overlaps the view's bounds.
bool ViewEdges_Boundary(const ViewEdges& edges, const float* box);
