/*
 * Raises a game frame's update events in a fixed order. Run_Update records previous positions and
 * animates the instances, then runs the phases one by one, calling Stop between them to flush
 * deferred work and leave early when a room change is pending. Event passes walk the listed
 * objects through ForEachListed, and FilteredPass adds the stamp rule and a condition on each
 * instance; Run_MotionPass instead walks the room's active list, since movement does not depend on
 * a listed event. Input and other outside state come through s_services, where Call turns a null
 * entry into false or zero.
 */
#include "world/update_phase.h"

#include <algorithm>
#include <cmath>

#include "core/profiler.h"
#include "runner/frame_loop.h"
#include "runner/run_globals.h"
#include "runner/runner_plugins.h"
#include "runner/time_source.h"
#include "value/instance.h"
#include "value/runtime_error.h"
#include "vm/builtin_variables_services.h"
#include "vm/interpreter.h"
#include "world/async_delivery.h"
#include "world/collision_events.h"
#include "world/collision_tests.h"
#include "world/event_dispatch.h"
#include "world/instance_motion.h"
#include "world/object_prepare.h"
#include "world/object_table.h"
#include "world/room.h"
#include "world/room_layers.h"
#include "world/room_switch.h"
#include "world/timeline.h"

namespace {

constexpr uint32_t kSkippedByPasses = INSTFLAG_DESTROYED | INSTFLAG_DEACTIVATED | INSTFLAG_AWAITING_DESTROY;
// Set in m_Instflags while an instance was outside the room at its last check, so Outside Room is
// raised once on leaving and not again in every frame spent outside.
constexpr uint32_t kWasOutside = 0x2000;
constexpr int32_t kOtherOutsideRoom = 0;
constexpr int32_t kOtherIntersectBoundary = 1;
constexpr int32_t kOtherAnimationEnd = 7;
constexpr int32_t kOtherEndOfPath = 8;
// First of a run of subtypes, one per view slot: the slot number is added, so view 3 raises 43
// here and 53 for the boundary event.
constexpr int32_t kOtherOutsideView = 40;
constexpr int32_t kOtherBoundaryView = 50;
constexpr int32_t kFirstKey = 8;
constexpr int32_t kLastKey = 255;

UpdateServices s_services{};

// The stamp is compared with the value the pass took from g_EventPassCounter. Run_MousePass also
// writes m_PassStamp, but with an older counter value than later passes take, so it shuts no
// instance out of them.
bool InPlay(const Instance* inst, int64_t pass) {
    return !(inst->m_Instflags & kSkippedByPasses) && inst->m_PassStamp <= pass;
}

// The flush comes before the test, so a room change requested by deferred work also ends the
// phase. It has this side effect on each call, so it is more than a query.
bool Stop() {
    Run_FlushDeferred();
    return g_PendingRoom != kPendingNone;
}

// Calls visit(instance) for every instance of every object listed for the
// event, in the rule's order; the list is read again after each object. The
// events run one after another on one stack block.
template <typename Visit>
void ForEachListed(int32_t type, int32_t subtype, Visit&& visit) {
    VMStackHold stack;
    int32_t count = 0;
    const int32_t* objects = ObjectLists_Get(type, subtype, &count);
    // The position k is kept while objects and count are read again below, so a list changed by an
    // event is continued at the next position and the walk never uses an old pointer or length.
    for (int32_t k = 0; k < count; ++k) {
        const CObject* object = Object_Get(objects[k]);
        if (object) {
            for (ObjectInstanceNode* node = object->instances.first; node;) {
                // Taken before the visit, because the event may unlink this node. An instance
                // appended while the last node is being visited is therefore not reached in this
                // walk.
                ObjectInstanceNode* next = node->next;
                // While this instance's event runs, the next instance's
                // record comes in, and the entry after it: the walk's
                // loads miss the cache otherwise (its entries, flags and
                // members are spread over thousands of records).
                if (next) {
                    const Instance* coming = next->instance;
                    __builtin_prefetch(coming);
                    __builtin_prefetch(&coming->m_PassStamp);
                    __builtin_prefetch(&coming->m_Instflags);
                    if (next->next) __builtin_prefetch(next->next);
                }
                visit(node->instance);
                node = next;
            }
        }
        objects = ObjectLists_Get(type, subtype, &count);
    }
}

// The event pass rule, with an extra condition on each instance.
template <typename Filter>
void FilteredPass(int32_t type, int32_t subtype, Filter&& filter) {
    // The counter is taken before the walk starts, so an instance stamped with a later value by an
    // event of this pass fails InPlay until the next pass. InPlay is tested first, so the filter
    // does not run on skipped instances.
    const int64_t pass = g_EventPassCounter++;
    EventPass events(type, subtype);
    ForEachListed(type, subtype, [&](Instance* inst) {
        if (InPlay(inst, pass) && filter(inst)) events.Perform(inst);
    });
}

// Calls a service, or gives a value-initialised result when the entry is null: false, 0 or 0.0,
// and nothing for a void function. A missing keyPressed thus reads as a key that is not pressed.
template <typename Fn, typename... Args>
auto Call(Fn fn, Args... args) -> decltype(fn(args...)) {
    return fn ? fn(args...) : decltype(fn(args...))();
}

// ---- boxes and views ----

// The instance's box when it has a sprite or a mask (brought up to date first).
bool InstanceBox(Instance* inst, float box[4]) {
    // A mask takes the place of the sprite for the box; with neither, the index is negative and
    // the function returns false with box left unwritten, so callers must fall back to the
    // position or give up.
    const int32_t sprite = inst->i_maskindex >= 0 ? inst->i_maskindex : inst->i_spriteindex;
    SpriteInfo info{};
    const InstanceServices& services = Instance_GetServices();
    if (sprite < 0 || !services.spriteInfo || !services.spriteInfo(sprite, &info)) return false;
    inst->UpdateBoundingBoxIfDirty(true);
    std::copy(inst->i_bbox, inst->i_bbox + 4, box);
    return true;
}

struct ViewArea {
    int32_t view;
    float minX, minY, maxX, maxY;
    ViewEdges edges;
};

// The visible views of the room with their bounds in room space.
int32_t CollectViews(CRoom* room, ViewArea out[kRoomSlotCount]) {
    // Entries are packed: n counts visible views only, and area.view keeps the real slot. With
    // only slot 3 visible, out[0].view is 3. With views disabled the loop never starts and the
    // result is 0.
    int32_t n = 0;
    for (int32_t v = 0; v < kRoomSlotCount && room->fields.viewsEnabled; ++v) {
        const RoomViewSlot& slot = room->fields.views[v];
        if (!slot.visible) continue;
        ViewArea& area = out[n++];
        area = ViewArea{};
        area.view = v;
        RoomCamera camera;
        // A view without a usable camera stays in the list with zero bounds and edges.present
        // false, which makes the edge tests below answer false for it.
        if (slot.cameraId < 0 || !Camera_Describe(slot.cameraId, &camera)) continue;
        const float* m = camera.inverseViewProjection;
        const float cx[4] = {-1, 1, 1, -1}, cy[4] = {1, 1, -1, -1};
        area.edges.present = true;
        for (int i = 0; i < 4; ++i) {
            // Maps the four clip-space corners back to room space, in order around the view. With
            // m[0] = 320, m[4] = 0 and m[12] = 320, the x values -1 and 1 become 0 and 640. A
            // turned camera has nonzero m[1] and m[4], and the corners then form a tilted
            // rectangle.
            area.edges.x[i] = cx[i] * m[0] + cy[i] * m[4] + m[12];
            area.edges.y[i] = cx[i] * m[1] + cy[i] * m[5] + m[13];
        }
        // The upright rectangle around the corners, cut toward zero (640.7 gives 640, -0.7 gives
        // 0). For a turned camera it is larger than the view, which is why the exact edges are
        // kept as well.
        area.minX = std::trunc(*std::min_element(area.edges.x, area.edges.x + 4));
        area.maxX = std::trunc(*std::max_element(area.edges.x, area.edges.x + 4));
        area.minY = std::trunc(*std::min_element(area.edges.y, area.edges.y + 4));
        area.maxY = std::trunc(*std::max_element(area.edges.y, area.edges.y + 4));
    }
    return n;
}

// Cross product of edge i with the vector from its first corner to the point: zero on the edge's
// line, with opposite signs on its two sides. For an edge from (0,0) to (10,0), the point (5,3)
// gives 30 and (5,-3) gives -30. The size grows with the edge length, so callers use only the
// sign.
float RawSide(const ViewEdges& e, int i, float px, float py) {
    const int j = (i + 1) & 3;
    const float ex = e.x[j] - e.x[i], ey = e.y[j] - e.y[i];
    return (px - e.x[i]) * -ey + (py - e.y[i]) * ex;
}

// The side value with the view's interior negative, whichever way the
// camera's matrices turn the corners.
float Side(const ViewEdges& e, int i, float px, float py) {
    // The centre of the corners is inside the view, so its sign shows which side is the interior.
    // In the square (0,0), (10,0), (10,10), (0,10) the centre gives 50 for edge 0, so signs are
    // flipped: (5,3) becomes -30, inside, and (5,-3) becomes 30, outside.
    const float cx = (e.x[0] + e.x[1] + e.x[2] + e.x[3]) / 4, cy = (e.y[0] + e.y[1] + e.y[2] + e.y[3]) / 4;
    const float side = RawSide(e, i, px, py);
    return RawSide(e, i, cx, cy) > 0 ? -side : side;
}

// The corners go around the box: left top, right top, right bottom, left bottom.
void BoxCorners(const float* box, float cx[4], float cy[4]) {
    const float xs[4] = {box[BBOX_LEFT], box[BBOX_RIGHT], box[BBOX_RIGHT], box[BBOX_LEFT]};
    const float ys[4] = {box[BBOX_TOP], box[BBOX_TOP], box[BBOX_BOTTOM], box[BBOX_BOTTOM]};
    std::copy(xs, xs + 4, cx);
    std::copy(ys, ys + 4, cy);
}

// True when, for some edge, all four corners lie on its outer side (or on it).
bool AllCornersOutsideSomeEdge(const ViewEdges& e, const float* box) {
    float cx[4], cy[4];
    BoxCorners(box, cx, cy);
    for (int i = 0; i < 4; ++i) {
        bool all = true;
        // Stops at the first corner on the inner side. Zero counts as outside here, so a box that
        // merely touches an edge from without does not overlap the view.
        for (int c = 0; c < 4 && all; ++c) all = Side(e, i, cx[c], cy[c]) >= 0;
        if (all) return true;
    }
    return false;
}

}  // namespace

// Without edges the answer is false, which leaves the decision to the caller's test against the
// upright bounds. A position exactly on an edge counts as inside, unlike a box that only touches
// it.
bool ViewEdges_Outside(const ViewEdges& e, const float* box, float x, float y) {
    if (!e.present) return false;
    if (box) return AllCornersOutsideSomeEdge(e, box);
    for (int i = 0; i < 4; ++i)
        if (Side(e, i, x, y) > 0) return true;
    return false;
}

// The box crosses the view's outline when no single edge has it wholly outside and yet some corner
// lies strictly beyond an edge. A box completely within the view has no such corner and gives
// false. The box must not be null.
bool ViewEdges_Boundary(const ViewEdges& e, const float* box) {
    if (!e.present || AllCornersOutsideSomeEdge(e, box)) return false;
    float cx[4], cy[4];
    BoxCorners(box, cx, cy);
    for (int i = 0; i < 4; ++i)
        for (int c = 0; c < 4; ++c)
            if (Side(e, i, cx[c], cy[c]) > 0) return true;
    return false;
}

// The whole table is copied, so entries left null in the new one replace those set earlier.
void Run_SetUpdateServices(const UpdateServices& services) { s_services = services; }
const UpdateServices& Run_GetUpdateServices() { return s_services; }

void Run_EventPass(int32_t type, int32_t subtype) {
    FilteredPass(type, subtype, [](Instance*) { return true; });
}

void Run_StepPass(int32_t subtype) {
    ProfilerScope profiled(kProfilerPhase, kProfHandleStep);
    Run_EventPass(EV_STEP, subtype);
}

void Run_AnimateInstances(Instance* inst) {
    // A sprite that carries a sequence is played by it; every other sprite
    // advances by its speed.
    if (s_services.animateSequence && s_services.animateSequence(inst)) return;
    float index = inst->i_imageindex;
    float spriteSpeed = 1;
    bool perGameFrame = true;
    if (inst->i_spriteindex >= 0 && Call(s_services.spriteSpeed, inst->i_spriteindex, &spriteSpeed, &perGameFrame)) {
        if (perGameFrame) {
            index += inst->i_imagespeed * spriteSpeed;
        } else {
            // A speed per second is divided by the game speed: 15 frames per second at 60 steps,
            // with an image speed of 1, adds 0.25 a step. A game speed of 0 leaves the frame where
            // it is.
            const float gameSpeed = static_cast<float>(g_GameTimer.GetFPS());
            if (gameSpeed != 0) index += spriteSpeed / gameSpeed * inst->i_imagespeed;
        }
    } else {
        index += inst->i_imagespeed;
    }
    inst->i_imageindex = index;
    // With no frames (no sprite) there is nothing to wrap around.
    const float n = inst->GetImageNumber();
    if (n <= 0) return;
    // The wrapped-frame total lets a skeleton see a wrap as a step forward
    // (or back) rather than a jump across the animation.
    if (index >= n) {
        // With 4 frames, an index of 4.25 becomes 0.25 and m_FrameOffset grows by 4, so their sum
        // still moves evenly. Both are stored before Animation End runs, so its code sees the
        // wrapped frame.
        inst->i_imageindex = index - n;
        inst->m_FrameOffset += n;
        Event_Perform(inst, inst, EV_OTHER, kOtherAnimationEnd);
    } else if (index < 0) {
        inst->i_imageindex = index + n;
        inst->m_FrameOffset -= n;
        Event_Perform(inst, inst, EV_OTHER, kOtherAnimationEnd);
    }
}

void Run_AlarmPass() {
    ProfilerScope profiled(kProfilerPhase, kProfHandleAlarm);
    // One value serves all twelve alarms, so an instance made by the event of alarm 0 waits for
    // the next frame for alarms 1 to 11 too. Only objects listed for an alarm's event have that
    // alarm counted down.
    const int64_t pass = g_EventPassCounter++;
    for (int32_t n = 0; n < 12; ++n) {
        ForEachListed(EV_ALARM, n, [&](Instance* inst) {
            if (!InPlay(inst, pass)) return;
            // An alarm set to 1 drops to 0 and fires in this pass; in the next it goes from 0 to
            // -1 and then rests, since negative values are not lowered. The value is read again
            // for the test after the change.
            if (inst->GetAlarm(n) >= 0) inst->SetAlarm(n, inst->GetAlarm(n) - 1);
            if (inst->GetAlarm(n) == 0) Event_Perform(inst, inst, EV_ALARM, n);
        });
    }
}

void Run_KeyboardPass() {
    if (Call(s_services.overlayWantsKeyboard)) return;
    const int32_t codeless = Call(s_services.codelessKeyEvents);
    // A press without a key code counts as both held and pressed, so it raises the any-key events
    // below although the loop finds no key for it.
    bool anyHeld = codeless & 1, anyPressed = codeless & 1, anyReleased = (codeless & 2) != 0;
    for (int32_t k = kFirstKey; k <= kLastKey; ++k) {
        const bool pressed = Call(s_services.keyPressed, k);
        // A pressed key counts as held even when keyDown is already false, so a key pressed and
        // released within one frame still raises its Keyboard event.
        if (Call(s_services.keyDown, k) || pressed) {
            Run_EventPass(EV_KEYBOARD, k);
            anyHeld = true;
        }
        if (pressed) {
            Run_EventPass(EV_KEYPRESS, k);
            anyPressed = true;
        }
        if (Call(s_services.keyReleased, k)) {
            Run_EventPass(EV_KEYRELEASE, k);
            anyReleased = true;
        }
    }
    // Each of the three types ends with exactly one more pass: subtype 1 when some key qualified,
    // otherwise subtype 0.
    Run_EventPass(EV_KEYBOARD, anyHeld ? 1 : 0);
    Run_EventPass(EV_KEYPRESS, anyPressed ? 1 : 0);
    Run_EventPass(EV_KEYRELEASE, anyReleased ? 1 : 0);
}

void Run_MousePass() {
    ProfilerScope profiled(kProfilerPhase, kProfHandleMouse);
    if (Call(s_services.overlayWantsMouse)) return;
    Call(s_services.gestureProcess);
    // The position is read once, so all tests in this pass use the same point even if an event
    // moves the view. Values are cut toward zero: 10.9 gives 10.
    const float x = std::trunc(Call(s_services.mouseRoomX));
    const float y = std::trunc(Call(s_services.mouseRoomY));
    auto under = [&](Instance* inst) {
        return s_services.collidesWithPoint ? s_services.collidesWithPoint(inst, x, y)
                                            : Instance_CollidesWithPoint(inst, true, x, y);
    };
    auto underPass = [&](int32_t subtype) { FilteredPass(EV_MOUSE, subtype, under); };
    for (int32_t b = 1; b <= 3; ++b) {
        if (!Call(s_services.buttonPressed, b)) continue;
        // Subtypes come from the button number b: 4 to 6 run only on instances under the mouse,
        // while 12 and 53 to 55 run without a point test. Held buttons use 0 to 2 and 50 to 52,
        // released ones 7 to 9, 13 and 56 to 58.
        underPass(3 + b);
        Run_EventPass(EV_MOUSE, 12);
        Run_EventPass(EV_MOUSE, 52 + b);
    }
    bool anyHeld = false;
    for (int32_t b = 1; b <= 3; ++b) {
        if (!Call(s_services.buttonDown, b) && !Call(s_services.buttonPressed, b)) continue;
        anyHeld = true;
        underPass(b - 1);
        Run_EventPass(EV_MOUSE, 49 + b);
    }
    // Subtype 3 runs on instances under the mouse when no button was held or pressed in this
    // frame.
    if (!anyHeld) underPass(3);
    for (int32_t b = 1; b <= 3; ++b) {
        if (!Call(s_services.buttonReleased, b)) continue;
        underPass(6 + b);
        Run_EventPass(EV_MOUSE, 13);
        Run_EventPass(EV_MOUSE, 55 + b);
    }
    // Enter and leave: each listed instance's mouse-over state is updated once.
    const int64_t update = g_EventPassCounter++;
    for (int32_t subtype : {10, 11}) {
        ForEachListed(EV_MOUSE, subtype, [&](Instance* inst) {
            // An object may be listed for both subtypes. The stamp makes the second walk skip
            // instances already updated; a second update would compare the new state with itself
            // and erase the change bits.
            if ((inst->m_Instflags & kSkippedByPasses) || inst->m_PassStamp >= update) return;
            inst->m_PassStamp = update;
            const int32_t now = under(inst) ? 1 : 2;
            // Bits 0 and 1 hold the state (1 over, 2 not over), bits 2 and 3 what changed. From 2
            // to 1 gives 1 | (3 << 2) = 13, which matches mask 0x5 for enter; from 1 to 2 gives
            // 14, which matches 0xA for leave. Without a change the high bits are 0 and neither
            // matches.
            inst->m_nMouseOver = static_cast<int16_t>(now | ((now ^ (inst->m_nMouseOver & 3)) << 2));
        });
    }
    FilteredPass(EV_MOUSE, 10, [](Instance* inst) { return (inst->m_nMouseOver & 0x5) == 0x5; });
    FilteredPass(EV_MOUSE, 11, [](Instance* inst) { return (inst->m_nMouseOver & 0xA) == 0xA; });
    if (Call(s_services.wheelUp)) Run_EventPass(EV_MOUSE, 60);
    if (Call(s_services.wheelDown)) Run_EventPass(EV_MOUSE, 61);
}

void Run_TimeSourcePass() { TimeSource_UpdatePhase(g_GameInfo.deltaTime); }

// Returns true when the physics world did the moving, which tells Run_Update to leave out
// Collision_EventPass. A room with a physics world but no physicsUpdate service takes the ordinary
// path below.
bool Run_MotionPass(bool anyPath) {
    ProfilerScope profiled(kProfilerPhase, kProfHandleInstanceMovement);
    CRoom* room = g_RunRoom;
    if (!room) return false;
    // A physics world moves its room's instances itself and raises their
    // Collision events (the collision pass is then skipped).
    if (room->physicsWorld && s_services.physicsUpdate) {
        s_services.physicsUpdate(room->physicsWorld, static_cast<int32_t>(g_GameTimer.GetFPS()), anyPath);
        return true;
    }
    // Every instance's path advances, also one started during this frame
    // (in Step, or in the Create of an instance made there).
    const int64_t pass = g_EventPassCounter++;
    for (Instance* inst = room->active.head; inst;) {
        Instance* next = Room_NextInList(inst);
        // Friction comes before the move, so its effect on the speeds counts in this step. The
        // speeds are read after the End of Path event, so a speed set there also moves the
        // instance at once.
        Instance_ApplyFriction(inst);
        if (Instance_AdvancePath(inst) && inst->m_PassStamp <= pass)
            Event_Perform(inst, inst, EV_OTHER, kOtherEndOfPath);
        if (inst->i_hspeed != 0 || inst->i_vspeed != 0) inst->SetPosition(inst->i_x + inst->i_hspeed, inst->i_y + inst->i_vspeed);
        inst = next;
    }
    return false;
}

void Run_OutsideRoomPass() {
    ProfilerScope profiled(kProfilerPhase, kProfHandleOther);
    CRoom* room = g_RunRoom;
    if (!room) return;
    const float width = static_cast<float>(room->fields.width), height = static_cast<float>(room->fields.height);
    auto positionInside = [&](const Instance* inst) {
        return inst->i_x >= 0 && inst->i_x <= width && inst->i_y >= 0 && inst->i_y <= height;
    };
    {
        const int64_t pass = g_EventPassCounter++;
        ForEachListed(EV_OTHER, kOtherOutsideRoom, [&](Instance* inst) {
            if (!InPlay(inst, pass)) return;
            float box[4];
            // Outside means wholly beyond one side; touching still counts as inside. In a room 640
            // wide, a box whose left is 640 is inside and one at 641 is outside.
            const bool inside = InstanceBox(inst, box) ? box[BBOX_RIGHT] >= 0 && box[BBOX_LEFT] <= width &&
                                                             box[BBOX_BOTTOM] >= 0 && box[BBOX_TOP] <= height
                                                       : positionInside(inst);
            if (inside) {
                inst->m_Instflags &= ~kWasOutside;
                return;
            }
            if (!(inst->m_Instflags & kWasOutside)) Event_Perform(inst, inst, EV_OTHER, kOtherOutsideRoom);
            inst->m_Instflags |= kWasOutside;
        });
    }
    // Unlike Outside Room, this keeps no state: it is raised in each frame in which the box is not
    // entirely within the room, so a left of -1 is enough.
    FilteredPass(EV_OTHER, kOtherIntersectBoundary, [&](Instance* inst) {
        float box[4];
        if (InstanceBox(inst, box))
            return !(box[BBOX_LEFT] >= 0 && box[BBOX_RIGHT] <= width && box[BBOX_TOP] >= 0 && box[BBOX_BOTTOM] <= height);
        return !positionInside(inst);
    });

    ViewArea views[kRoomSlotCount];
    // The views are described once for both loops below, so a camera moved by one of these events
    // does not change the tests until the next frame.
    const int32_t viewCount = CollectViews(room, views);
    for (int32_t i = 0; i < viewCount; ++i) {
        const ViewArea& v = views[i];
        FilteredPass(EV_OTHER, kOtherOutsideView + v.view, [&](Instance* inst) {
            float box[4];
            if (InstanceBox(inst, box)) {
                // The upright bounds settle the clear cases. A box in a corner of a turned view's
                // bounds passes this test and needs the exact edges.
                if (box[BBOX_RIGHT] < v.minX || box[BBOX_LEFT] > v.maxX || box[BBOX_BOTTOM] < v.minY ||
                    box[BBOX_TOP] > v.maxY)
                    return true;
                return ViewEdges_Outside(v.edges, box, 0, 0);
            }
            if (inst->i_x < v.minX || inst->i_x > v.maxX || inst->i_y < v.minY || inst->i_y > v.maxY) return true;
            return ViewEdges_Outside(v.edges, nullptr, inst->i_x, inst->i_y);
        });
    }
    for (int32_t i = 0; i < viewCount; ++i) {
        const ViewArea& v = views[i];
        FilteredPass(EV_OTHER, kOtherBoundaryView + v.view, [&](Instance* inst) {
            float box[4];
            if (!InstanceBox(inst, box)) return false;
            if (box[BBOX_RIGHT] < v.minX || box[BBOX_LEFT] > v.maxX || box[BBOX_BOTTOM] < v.minY ||
                box[BBOX_TOP] > v.maxY)
                return false;
            if (v.edges.present) return ViewEdges_Boundary(v.edges, box);
            // Without edges, a box that reaches or passes a side of the bounds crosses the
            // boundary; the test above has already dropped those beyond it.
            return box[BBOX_RIGHT] >= v.maxX || box[BBOX_LEFT] <= v.minX || box[BBOX_BOTTOM] >= v.maxY ||
                   box[BBOX_TOP] <= v.minY;
        });
    }
}

void Run_Update() {
    CRoom* room = g_RunRoom;
    // Both flags are gathered before the events run. When no timeline is running at this point,
    // TimeLine_Step is left out, and one started in Begin Step waits for the next frame.
    bool anyTimeline = false, anyPath = false;
    for (Instance* inst = room ? room->active.head : nullptr; inst;) {
        Instance* next = Room_NextInList(inst);
        // Saved before anything in this frame moves the instance, so the previous position is the
        // one the last frame ended with.
        inst->i_xprevious = inst->i_x;
        inst->i_yprevious = inst->i_y;
        if (inst->pPath) {
            inst->pPath->i_pathpositionprevious = inst->pPath->i_pathposition;
            anyPath = anyPath || inst->pPath->i_pathindex >= 0;
        }
        anyTimeline = anyTimeline || (inst->m_Instflags & INSTFLAG_TIMELINE_RUNNING);
        Run_AnimateInstances(inst);
        inst = next;
    }
    if (room) Room_UpdateLayers(room);
    Call(s_services.sequencesRoomEvent, EV_STEP, 1);
    // No Stop lies between the animation loop and this pass, so Begin Step still runs after an
    // Animation End event has asked for a room change.
    Run_StepPass(1);
    if (Stop()) return;
    if (void (*network)() = Runner_GetServices().network.process) network();
    if (Stop()) return;
    if (anyTimeline) TimeLine_Step();
    if (Stop()) return;
    Run_TimeSourcePass();
    if (Stop()) return;
    Run_AlarmPass();
    if (Stop()) return;
    Run_KeyboardPass();
    if (Stop()) return;
    if (Stop()) return;  // the empty step
    Run_MousePass();
    if (Stop()) return;
    if (s_services.effectsStep) {
        s_services.effectsStep();
        if (Stop()) return;
    }
    if (s_services.sequencesUpdate) {
        s_services.sequencesUpdate();
        if (Stop()) return;
    }
    Call(s_services.sequencesRoomEvent, EV_STEP, 0);
    Run_StepPass(0);
    if (Stop()) return;
    Call(s_services.sequencesMessageEvents);
    // Motion comes before the boundary and collision passes, so those test the new positions.
    const bool physics = Run_MotionPass(anyPath);
    if (Stop()) return;
    Run_OutsideRoomPass();
    if (Stop()) return;
    Run_ProcessAsync();
    if (Stop()) return;
    if (!physics) {
        Collision_EventPass();
        if (Stop()) return;
    }
    Call(s_services.sequencesRoomEvent, EV_STEP, 2);
    Run_StepPass(2);
    if (Stop()) return;
    if (s_services.particlesUpdate) {
        s_services.particlesUpdate();
        if (Stop()) return;
    }
    if (s_services.wallpaperProcess) s_services.wallpaperProcess();
}
