/*
 * Moves instances, both once per step (friction, gravity, path following) and on direct request
 * from scripts. The exported Instance_ functions hold the movement rules; most of the built-ins
 * below read their arguments, check that self is an instance and then either call one of those
 * functions or work on the instance's fields themselves. Velocity and position changes go through
 * the instance's setters, which keep speed and direction in line with the horizontal and vertical
 * parts, so the order of setter calls matters. Blocked places are found by probing a position
 * before moving there. The table at the end ties script names to the functions.
 */
#include "world/instance_motion.h"

#include <cmath>
#include <iterator>

#include "core/random.h"
#include "data/builtin_support.h"
#include "value/arg_readers.h"
#include "value/array_values.h"
#include "value/shared_array.h"
#include "value/instance.h"
#include "value/runtime_error.h"
#include "vm/comparison.h"
#include "world/collision_queries.h"
#include "world/instance_iterator.h"
#include "world/path.h"
#include "world/room.h"

namespace {

// Directions are in degrees and counter-clockwise on a screen whose y grows downwards, which is
// why the sine is subtracted from y throughout.
constexpr float kPi = 3.1415927f;

float Radians(float degrees) { return degrees * kPi / 180.0f; }

// Nearest integer, ties to even.
float RoundEven(float v) { return std::nearbyint(v); }

// Yields null for a null object as well as for a plain struct, so callers need one test before
// touching instance fields.
Instance* AsInstance(ScriptObject* obj) {
    return obj && obj->m_Kind == OBJKIND_INSTANCE ? static_cast<Instance*>(obj) : nullptr;
}

// Raises the runtime error itself, yet can still return null, so each caller tests the result
// before using it.
Instance* RequireInstance(ScriptObject* self, const char* message) {
    Instance* inst = AsInstance(self);
    if (!inst) VM_Error("%s", message);
    return inst;
}

// With all set, the place must be clear of every instance (target -3); otherwise the place-free
// test decides. The contact, outside and bounce moves share this choice.
bool PlaceOk(Instance* inst, bool all, float x, float y) {
    return all ? Instance_PlaceEmpty(inst, -3, x, y) : Instance_PlaceFree(inst, x, y);
}

// Ties round to even, so 2.5 gives 2 steps, 3.5 gives 4, and 0.5 gives none at all. Zero and
// negative distances take the 1000-step limit.
int32_t StepCount(float maxDistance) {
    return maxDistance > 0 ? static_cast<int32_t>(RoundEven(maxDistance)) : 1000;
}

}  // namespace

// Both sums are formed before the first setter runs, so nothing SetHspeed changes can leak into
// the vertical sum. Direction 90 with speed 2 leaves hspeed practically unchanged and lowers
// vspeed by 2, which is upwards on screen.
void Instance_AddMotion(Instance* inst, float direction, float speed) {
    const float r = Radians(direction);
    const float h = std::fmaf(speed, std::cos(r), inst->i_hspeed);
    const float v = std::fmaf(-speed, std::sin(r), inst->i_vspeed);
    // Each setter derives direction and speed from the pair as it stands
    // then; the second sees both new values.
    inst->SetHspeed(h);
    inst->SetVspeed(v);
}

// Friction pulls the speed towards zero from either side. Speed 3 with friction 1 becomes 2, and
// speed -3 becomes -2.
void Instance_ApplyFriction(Instance* inst) {
    const float f = inst->i_friction, s = inst->i_speed;
    if (f != 0 && s != 0) {
        float ns = s > 0 ? s - f : s + f;
        // Friction larger than the speed stops the instance and does not reverse it: speed 3 with
        // friction 5 gives -2, which has crossed zero and is set to 0.
        if ((s > 0 && ns < 0) || (s < 0 && ns > 0)) ns = 0;
        if (ns != s) inst->SetSpeed(ns);
    }
    // Gravity comes after friction, so the speed it adds in this step is not braked until the next
    // one. It also acts on an instance at rest, which the friction branch skips.
    if (inst->i_gravity != 0) Instance_AddMotion(inst, inst->i_gravitydir, inst->i_gravity);
}

// Sets up the state that Instance_AdvancePath reads on later steps. The index is stored first and
// put back to -1 when the path can't be followed, so an index of 0 or more means a path is
// running. Stopping with a negative index leaves the other path fields as they were.
void Instance_StartPath(Instance* inst, int32_t index, bool relative, int32_t endAction, float speed, float scale,
                        float orientation) {
    InstancePathState* state = inst->PathState();
    state->i_pathindex = index;
    if (index < 0) return;
    const CPath* path = Path_Get(index);
    // Written as a negated comparison so that a NaN length is rejected too. The advance divides by
    // this length, so zero must not get through.
    if (!path || !(path->GetLength() > 0)) {
        state->i_pathindex = -1;
        return;
    }
    // A negative speed runs the path backwards and therefore begins at its end, position 1.
    const float start = speed >= 0 ? 0.0f : 1.0f;
    state->i_pathposition = state->i_pathpositionprevious = start;
    state->i_pathspeed = speed;
    state->i_pathscale = scale;
    if (scale < 0) {
        state->i_pathindex = -1;
        return;
    }
    state->i_pathorientation = orientation;
    state->i_pathend = endAction;
    if (relative) {
        // The start fields are the anchor: the place on screen where path position 0 lies. A
        // relative path takes the instance's current place as that anchor and doesn't move the
        // instance now.
        state->i_pathxstart = inst->i_x;
        state->i_pathystart = inst->i_y;
        return;
    }
    // An absolute path moves the instance at once to the point where it begins. The anchor still
    // comes from position 0, even when a negative speed begins at position 1, because the advance
    // measures its offsets from the first point.
    inst->SetPosition(path->GetX(start), path->GetY(start));
    state->i_pathxstart = path->GetX(0);
    state->i_pathystart = path->GetY(0);
}

// Advances the position along the path, applies the end action, and then turns the position into a
// place on screen. The result is a report for the caller; the end action has already been carried
// out by then.
bool Instance_AdvancePath(Instance* inst) {
    InstancePathState* state = inst->pPath;
    if (!state) return false;
    const CPath* path = Path_Get(state->i_pathindex);
    if (!path || !(path->GetLength() > 0)) return false;
    const float scale = state->i_pathscale, speed = state->i_pathspeed;
    float px, py, ps;
    path->GetPosition(state->i_pathposition, &px, &py, &ps);
    // Position runs from 0 to 1, so the distance is divided by the path length. The point's own
    // speed is a percentage: speed 4 on a path of length 200 at 100 percent gives 0.02. Scale 2
    // halves that to 0.01, since the drawn path is twice as long and the speed on screen should
    // stay 4.
    const float step = (ps / (100.0f * scale)) * speed / path->GetLength();
    float position = state->i_pathposition;
    if (!std::isnan(step)) position += step;  // scale 0 with speed 0: no step
    // The clamp makes the ends exact, so the equality tests with 0 and 1 below are reliable. Any
    // overshoot is dropped: 0.99 plus 0.02 becomes 1 and is not carried over into the next round.
    position = position <= 0 ? 0.0f : position >= 1 ? 1.0f : position;

    const float u = Radians(state->i_pathorientation);
    const float cu = std::cos(u), su = std::sin(u);
    const float x0 = path->GetX(0), y0 = path->GetY(0);
    bool reachedEnd = false;
    if (position == 0 || position == 1) {
        reachedEnd = speed != 0;
        // An end action needs the speed to point out of the path at that end.
        const bool atStartBackward = position == 0 && speed < 0;
        const bool atEndForward = position == 1 && speed > 0;
        switch (state->i_pathend) {
            case 0:
                // Only the index is cleared. The path object is still held locally, so the code
                // below can place the instance exactly on the end point.
                if (atStartBackward || atEndForward) inst->SetPathIndex(-1);
                break;
            case 1:
                // Wraps to the opposite end, and the instance is placed there in this same step.
                if (atStartBackward) position = 1;
                else if (atEndForward) position = 0;
                break;
            // Repeats the path from where it ended. The anchor shifts by the offset from first to
            // last point, scaled and turned like the path itself, so the new round's start falls
            // on the old round's end. With an unturned path from (0,0) to (100,0) at scale 1, the
            // anchor's x grows by 100 each round.
            case 2: {
                const float dx = path->GetX(1) - x0, dy = path->GetY(1) - y0;
                const float sx = scale * (dx * cu + dy * su), sy = scale * (dy * cu - dx * su);
                if (atStartBackward) {
                    state->i_pathxstart -= sx;
                    state->i_pathystart -= sy;
                    position = 1;
                } else if (atEndForward) {
                    state->i_pathxstart += sx;
                    state->i_pathystart += sy;
                    position = 0;
                }
                break;
            }
            case 3:
                // Reverses the travel by changing the stored speed. The position stays at the end,
                // so the next step heads back along the path.
                if (atStartBackward) state->i_pathspeed = std::fabs(speed);
                else if (atEndForward) state->i_pathspeed = -std::fabs(speed);
                break;
            default:
                // Any other end action stops the path and puts the instance on its last point,
                // whichever end was reached.
                inst->SetPathIndex(-1);
                position = 1;
        }
    }
    state->i_pathposition = position;

    // The offset from the path's first point is turned, scaled and added to the anchor. At
    // orientation 90 an offset of (10,0) becomes about (0,-10), so the turn is counter-clockwise
    // on screen.
    const float tx = path->GetX(position) - x0, ty = path->GetY(position) - y0;
    const float nx = state->i_pathxstart + scale * (tx * cu + ty * su);
    const float ny = state->i_pathystart + scale * (ty * cu - tx * su);
    // The velocity is first set to this step's displacement, from which the setters derive the
    // direction of travel. The speed then goes to zero, so that no velocity remains to move the
    // instance on top of the path. The position must change last, because the displacement is
    // measured from the old one.
    if (nx - inst->i_x != inst->i_hspeed) inst->SetHspeed(nx - inst->i_x);
    if (ny - inst->i_y != inst->i_vspeed) inst->SetVspeed(ny - inst->i_y);
    if (inst->i_speed != 0) inst->SetSpeed(0);
    inst->SetPosition(nx, ny);
    return reachedEnd;
}

// Probes one unit ahead and moves only when that place passes, so the instance ends on the last
// free place. It doesn't move at all if its current place is already blocked.
void Instance_MoveContact(Instance* inst, bool all, float direction, float maxDistance) {
    const int32_t steps = StepCount(maxDistance);
    if (!PlaceOk(inst, all, inst->i_x, inst->i_y)) return;
    const float r = Radians(direction), dx = std::cos(r), dy = -std::sin(r);
    for (int32_t i = 0; i < steps; ++i) {
        const float x = inst->i_x + dx, y = inst->i_y + dy;
        if (!PlaceOk(inst, all, x, y)) return;
        inst->SetPosition(x, y);
    }
}

// Tests the current place before each move, so an instance that is already free stays put. When
// the steps run out it remains wherever it got to, even if that place is still blocked.
void Instance_MoveOutside(Instance* inst, bool all, float direction, float maxDistance) {
    const int32_t steps = StepCount(maxDistance);
    const float r = Radians(direction), dx = std::cos(r), dy = -std::sin(r);
    for (int32_t moves = 0; moves < steps && !PlaceOk(inst, all, inst->i_x, inst->i_y); ++moves)
        inst->SetPosition(inst->i_x + dx, inst->i_y + dy);
}

// Only the direction or velocity is changed for the bounce. An instance found inside something
// first goes back to its previous position, and all probes start from there.
void Instance_MoveBounce(Instance* inst, bool advanced, bool all) {
    const bool blocked = !PlaceOk(inst, all, inst->i_x, inst->i_y);
    if (blocked) inst->SetPosition(inst->i_xprevious, inst->i_yprevious);
    const float x = inst->i_x, y = inst->i_y;
    if (advanced) {
        const float speed = inst->i_speed;
        // The search works in steps of 10 degrees, so the current direction is first rounded to
        // the nearest multiple of ten.
        const float base = RoundEven(inst->i_direction / 10) * 10;
        auto passes = [&](float a) {
            const float r = Radians(a);
            return PlaceOk(inst, all, x + speed * std::cos(r), y - speed * std::sin(r));
        };
        float l = base, r = base;
        bool firstClockwise = false, firstCounter = false;
        // Turns clockwise until one step at the current speed fits; the next loop does the same
        // counter-clockwise. The two results approximate the free directions along both sides of
        // the obstacle.
        for (int32_t k = 1; k <= 35; ++k) {
            l = base - 10.0f * static_cast<float>(k);
            const bool ok = passes(l);
            if (k == 1) firstClockwise = ok;
            if (ok) break;
        }
        for (int32_t k = 1; k <= 35; ++k) {
            r = base + 10.0f * static_cast<float>(k);
            const bool ok = passes(r);
            if (k == 1) firstCounter = ok;
            if (ok) break;
        }
        // If the instance wasn't blocked and the first turn each way is already free, nothing lies
        // ahead and the direction stays.
        if (!blocked && firstClockwise && firstCounter) return;
        // Mirrors the direction at the surface found. Moving at 40 under a flat ceiling, the free
        // directions are 0 and 180, and 0 + 180 + 180 - 40 gives 320, the reflected direction.
        // When neither search finds a free direction, l and r are base - 350 and base + 350, which
        // gives base + 180: straight back.
        inst->SetDirection(l + r + 180 - base);
        return;
    }
    const float h = inst->i_hspeed, v = inst->i_vspeed;
    // Each axis is tried alone to learn which side is hit. If both pass but the combined move
    // fails, the instance is meeting a corner, and both parts are reversed as if both sides were
    // blocked. If all three pass, nothing changes.
    const bool a = PlaceOk(inst, all, x + h, y), b = PlaceOk(inst, all, x, y + v);
    if ((!a && !b) || (a && b && !PlaceOk(inst, all, x + h, y + v))) {
        inst->SetHspeed(-h);
        inst->SetVspeed(-v);
    } else if (!a && b) {
        inst->SetHspeed(-h);
    } else if (a && !b) {
        inst->SetVspeed(-v);
    }
}

namespace {

// ---- built-ins ----

void F_MotionSet(RValue*, ScriptObject* self, ScriptObject*, int32_t, RValue* args) {
    const float direction = Arg_ReadFloat(args, 0), speed = Arg_ReadFloat(args, 1);
    if (Instance* inst = AsInstance(self)) {
        inst->SetDirection(direction);
        inst->SetSpeed(speed);
    }
}

void F_MotionAdd(RValue*, ScriptObject* self, ScriptObject*, int32_t, RValue* args) {
    const float direction = Arg_ReadFloat(args, 0), speed = Arg_ReadFloat(args, 1);
    if (Instance* inst = AsInstance(self)) Instance_AddMotion(inst, direction, speed);
}

void F_MoveTowardsPoint(RValue*, ScriptObject* self, ScriptObject*, int32_t, RValue* args) {
    const float x = Arg_ReadFloat(args, 0), y = Arg_ReadFloat(args, 1), speed = Arg_ReadFloat(args, 2);
    if (Instance* inst = AsInstance(self)) {
        // The offset to the point is used as a velocity so that the setters derive the direction
        // from it; SetSpeed then replaces its length. For a point 30 right and 40 down, speed 5
        // gives a velocity of about (3,4).
        inst->SetHspeed(x - inst->i_x);
        inst->SetVspeed(y - inst->i_y);
        inst->SetSpeed(speed);
    }
}

void F_MoveSnap(RValue*, ScriptObject* self, ScriptObject*, int32_t, RValue* args) {
    const float hsnap = Arg_ReadFloat(args, 0), vsnap = Arg_ReadFloat(args, 1);
    Instance* inst = RequireInstance(self, "current self is not an instance");
    if (!inst) return;
    float x = inst->i_x, y = inst->i_y;
    // Halfway cases go to the even multiple: with a snap of 8, x = 20 goes to 16 and x = 28 to 32.
    // A snap of zero or less leaves that axis alone and avoids the division.
    if (hsnap > 0) x = RoundEven(x / hsnap) * hsnap;
    if (vsnap > 0) y = RoundEven(y / vsnap) * vsnap;
    inst->SetPosition(x, y);
}

// A random integer in [0, n); 0 for an empty range.
int32_t RandomBelow(int32_t n) { return n > 0 ? static_cast<int32_t>(Random_Int(n)) : 0; }

// Draws random places until one is free. Without a sprite or mask the range is the whole room.
void F_MoveRandom(RValue*, ScriptObject* self, ScriptObject*, int32_t, RValue* args) {
    const int32_t hsnap = Arg_ReadInt32(args, 0), vsnap = Arg_ReadInt32(args, 1);
    Instance* inst = AsInstance(self);
    if (!inst || !g_RunRoom) return;
    const int32_t width = g_RunRoom->fields.width, height = g_RunRoom->fields.height;
    int32_t left = 0, right = width, top = 0, bottom = height;
    SpriteInfo info{};
    const InstanceServices& s = Instance_GetServices();
    const int32_t mask = inst->i_maskindex >= 0 ? inst->i_maskindex : inst->i_spriteindex;
    if (mask >= 0 && s.spriteInfo && s.spriteInfo(mask, &info)) {
        // Narrows the range so the bounding box, and not just the origin, fits in the room. The
        // box must be current first. For a 32-wide box centred on the origin in a 640-wide room, x
        // is drawn from 16 up to but not including 624.
        inst->UpdateBoundingBoxIfDirty(true);
        left = static_cast<int32_t>(RoundEven(inst->i_x - inst->i_bbox[BBOX_LEFT]));
        right = static_cast<int32_t>(RoundEven(inst->i_x + static_cast<float>(width) - inst->i_bbox[BBOX_RIGHT]));
        top = static_cast<int32_t>(RoundEven(inst->i_y - inst->i_bbox[BBOX_TOP]));
        bottom = static_cast<int32_t>(RoundEven(inst->i_y + static_cast<float>(height) - inst->i_bbox[BBOX_BOTTOM]));
    }
    // After 100 failed draws the instance stays where it is, so a crowded room can't hang the
    // game. Snapping rounds down: x = 50 with a snap of 16 tries 48.
    for (int32_t tries = 0; tries < 100; ++tries) {
        float x = static_cast<float>(left + RandomBelow(right - left));
        float y = static_cast<float>(top + RandomBelow(bottom - top));
        if (hsnap > 0) x = static_cast<float>(hsnap) * std::floor(x / static_cast<float>(hsnap));
        if (vsnap > 0) y = static_cast<float>(vsnap) * std::floor(y / static_cast<float>(vsnap));
        if (Instance_PlaceFree(inst, x, y)) {
            inst->SetPosition(x, y);
            return;
        }
    }
}

void F_MoveWrap(RValue*, ScriptObject* self, ScriptObject*, int32_t, RValue* args) {
    const bool hor = Arg_ReadBool(args, 0), vert = Arg_ReadBool(args, 1);
    const float margin = Arg_ReadFloat(args, 2);
    Instance* inst = AsInstance(self);
    if (!inst || !g_RunRoom) return;
    const float w = static_cast<float>(g_RunRoom->fields.width), h = static_cast<float>(g_RunRoom->fields.height);
    float x = inst->i_x, y = inst->i_y;
    if (hor) {
        // Shifts by the room size plus both margins, which keeps the distance past the edge. With
        // width 640 and margin 16, x = -20 becomes 652, 4 inside the far limit of 656. A call
        // wraps an axis at most once, so an instance far outside needs several.
        if (x < -margin) x = x + w + 2 * margin;
        if (x > w + margin) x = x - w - 2 * margin;
    }
    if (vert) {
        if (y < -margin) y = y + h + 2 * margin;
        if (y > h + margin) y = y - h - 2 * margin;
    }
    inst->SetPosition(x, y);
}

// All is fixed at compile time, so one body serves both the _all and the _solid name in the table.
template <bool All>
void F_MoveContact(RValue*, ScriptObject* self, ScriptObject*, int32_t, RValue* args) {
    const float direction = Arg_ReadFloat(args, 0), maxDistance = Arg_ReadFloat(args, 1);
    if (Instance* inst = RequireInstance(self, "current self is not an instance"))
        Instance_MoveContact(inst, All, direction, maxDistance);
}

template <bool All>
void F_MoveOutside(RValue*, ScriptObject* self, ScriptObject*, int32_t, RValue* args) {
    const float direction = Arg_ReadFloat(args, 0), maxDistance = Arg_ReadFloat(args, 1);
    if (Instance* inst = RequireInstance(self, "current self is not an instance"))
        Instance_MoveOutside(inst, All, direction, maxDistance);
}

template <bool All>
void F_MoveBounce(RValue*, ScriptObject* self, ScriptObject*, int32_t, RValue* args) {
    const bool advanced = Arg_ReadBool(args, 0);
    if (Instance* inst = RequireInstance(self, "current self is not an instance"))
        Instance_MoveBounce(inst, advanced, All);
}

// Tolerates an error below 0.001, so x = 32.0004 counts as snapped to 16. An axis with a snap of
// zero or less isn't checked, and a self that is no instance gives 0.
void F_PlaceSnapped(RValue* result, ScriptObject* self, ScriptObject*, int32_t, RValue* args) {
    const double hsnap = Arg_ReadReal(args, 0), vsnap = Arg_ReadReal(args, 1);
    Instance* inst = AsInstance(self);
    bool snapped = inst != nullptr;
    if (inst) {
        const double x = inst->i_x, y = inst->i_y;
        if (hsnap > 0 && std::fabs(x - hsnap * std::nearbyint(x / hsnap)) >= 0.001) snapped = false;
        if (vsnap > 0 && std::fabs(y - vsnap * std::nearbyint(y / vsnap)) >= 0.001) snapped = false;
    }
    Result_SetReal(result, snapped ? 1 : 0);
}

void F_DistanceToPoint(RValue* result, ScriptObject* self, ScriptObject*, int32_t, RValue* args) {
    const double px = Arg_ReadReal(args, 0), py = Arg_ReadReal(args, 1);
    Instance* inst = AsInstance(self);
    if (!inst) {
        Result_SetReal(result, 0);
        return;
    }
    // The edges are read straight from the array, so a box made stale by a move must be rebuilt
    // first.
    inst->UpdateBoundingBoxIfDirty(true);
    const float* b = inst->i_bbox;
    // Measures to the nearest edge, with 0 on an axis where the point lies within the box. A point
    // 6 right of the box and 8 above it is at distance 10; a point inside is at 0.
    const double dx = px < b[BBOX_LEFT] ? px - b[BBOX_LEFT] : px > b[BBOX_RIGHT] ? px - b[BBOX_RIGHT] : 0;
    const double dy = py < b[BBOX_TOP] ? py - b[BBOX_TOP] : py > b[BBOX_BOTTOM] ? py - b[BBOX_BOTTOM] : 0;
    Result_SetReal(result, std::sqrt(dx * dx + dy * dy));
}

void F_DistanceToObject(RValue* result, ScriptObject* self, ScriptObject* other, int32_t, RValue* args) {
    const int32_t target = Arg_ReadInt32(args, 0);
    // This value is also the answer when no other instance matches, so a script sees 1000000 and
    // not an error.
    double best = 1000000;
    Instance* inst = AsInstance(self);
    if (inst) {
        inst->UpdateBoundingBoxIfDirty(true);
        InstanceIterator it;
        for (it.Begin(target, self, other, false); Instance* o = it.Current(); it.Next()) {
            if (o == inst || !Instance_InPlay(o)) continue;
            o->UpdateBoundingBoxIfDirty(true);
            const float* a = inst->i_bbox;
            const float* b = o->i_bbox;
            // The gap between the facing edges of the two boxes, or 0 where they overlap on this
            // axis. Touching or overlapping boxes therefore have distance 0.
            const double dx = b[BBOX_RIGHT] < a[BBOX_LEFT]  ? double(b[BBOX_RIGHT]) - a[BBOX_LEFT]
                              : b[BBOX_LEFT] > a[BBOX_RIGHT] ? double(b[BBOX_LEFT]) - a[BBOX_RIGHT]
                                                             : 0;
            const double dy = b[BBOX_BOTTOM] < a[BBOX_TOP]  ? double(b[BBOX_BOTTOM]) - a[BBOX_TOP]
                              : b[BBOX_TOP] > a[BBOX_BOTTOM] ? double(b[BBOX_TOP]) - a[BBOX_BOTTOM]
                                                             : 0;
            best = std::fmin(best, std::sqrt(dx * dx + dy * dy));
        }
    }
    Result_SetReal(result, best);
}

// The script's last argument says absolute while Instance_StartPath takes relative, hence the
// negation. Scripts start at scale 1 and orientation 0.
void F_PathStart(RValue*, ScriptObject* self, ScriptObject*, int32_t, RValue* args) {
    const int32_t path = Arg_ReadRefBounded(args, 0, REFID_PATH, Path_TableSize(), nullptr, 0, 0);
    const float speed = Arg_ReadFloat(args, 1);
    const int32_t endAction = Arg_ReadInt32(args, 2);
    const bool absolute = Arg_ReadBool(args, 3);
    Instance* inst = RequireInstance(self, "path_start :: function cannot be called from outside the scope of an instance");
    if (inst) Instance_StartPath(inst, path, !absolute, endAction, speed, 1, 0);
}

void F_PathEnd(RValue*, ScriptObject* self, ScriptObject*, int32_t, RValue*) {
    Instance* inst = RequireInstance(self, "path_end :: function cannot be called from outside the scope of an instance");
    // Index -1 makes Instance_StartPath return right after storing it, so the remaining arguments
    // have no effect.
    if (inst) Instance_StartPath(inst, -1, false, 0, 0, 1, 0);
}

// ---- move_and_collide ----

struct AxisLimit {
    // The range is fixed around the starting position. When on is false, Clamp returns the value
    // unchanged.
    float low, high;
    bool on;
    float Clamp(float v) const { return on ? std::fmin(std::fmax(v, low), high) : v; }
};

// One instance can block several probes in a single call, so a reference already in the list is
// not added again.
void AppendHit(SharedArray* hits, int64_t payload) {
    for (int32_t i = 0; i < hits->length; ++i)
        if (RValue_Kind(&hits->elements[i]) == RVK_REF && hits->elements[i].i64 == payload) return;
    RValue ref;
    ref.i64 = payload;
    ref.flags = 0;
    ref.kind = RVK_REF;
    Array_Push(hits, &ref);
}

void F_MoveAndCollide(RValue* result, ScriptObject* self, ScriptObject* other, int32_t argc, RValue* args) {
    // The array is made before any check, so every early return still gives the script an array,
    // empty if nothing was hit.
    SharedArray* hits = Result_SetNewArray(result);
    Instance* inst = RequireInstance(self, "Error:: move_and_collide::current self is not an instance");
    if (!inst) return;
    const float dx = Arg_ReadFloat(args, 0), dy = Arg_ReadFloat(args, 1);
    int32_t iterations = 4;
    // Passing undefined keeps the default of 4, which lets a script skip this argument and still
    // give the later ones.
    if (argc > 3 && RValue_Kind(&args[3]) != RVK_UNDEFINED) iterations = Arg_ReadInt32(args, 3);
    const float xoff = argc > 4 ? Arg_ReadFloat(args, 4) : 0, yoff = argc > 5 ? Arg_ReadFloat(args, 5) : 0;
    const float maxX = argc > 6 ? Arg_ReadFloat(args, 6) : -1, maxY = argc > 7 ? Arg_ReadFloat(args, 7) : -1;
    RValue target = args[2];
    const uint32_t kind = RValue_Kind(&target);
    if (kind == RVK_NUMBER || kind == RVK_INT32 || kind == RVK_INT64 || kind == RVK_BOOL) {
        const int32_t n = Arg_ReadInt32(args, 2);
        if (n == -4) return;
        // Self (-1) and other (-2) are turned into instance ids here, because the collision test
        // is given neither of them. No one (-4) ends the call without moving.
        if (n == -1) target = RValue_MakeReal(inst->m_ID);
        if (n == -2) {
            Instance* o = AsInstance(other);
            if (o) target = RValue_MakeReal(o->m_ID);
        }
    }
    // An instance that already overlaps a target does not move, and that overlap is not added to
    // the hits.
    if (Collision_PlaceAny(inst, &target, inst->i_x, inst->i_y) != -1) return;
    // Also keeps the division by length below away from zero.
    if (std::fabs(dx) < g_MathEpsilon && std::fabs(dy) < g_MathEpsilon) return;
    if (iterations <= 0) return;
    const AxisLimit lx{inst->i_x - maxX, inst->i_x + maxX, maxX >= 0};
    const AxisLimit ly{inst->i_y - maxY, inst->i_y + maxY, maxY >= 0};
    const float length = std::sqrt(dx * dx + dy * dy);
    // A move of (6,8) with 4 iterations has length 10, direction (0.6,0.8) and steps of 2.5.
    const float ux = dx / length, uy = dy / length, stepSize = length / static_cast<float>(iterations);
    float remaining = length;
    float sx = 0, sy = 0;
    if (xoff != 0 || yoff != 0) {
        const float l = std::sqrt(xoff * xoff + yoff * yoff);
        sx = xoff / l, sy = yoff / l;
    }
    const bool slide = sx != 0 || sy != 0;
    constexpr float kHalfRoot2 = 0.70710677f;
    int32_t kMax = iterations;
    // Clamps to the limits before testing, so the tested place is the one taken. A blocked probe
    // adds its hit even when a later probe succeeds.
    auto tryPlace = [&](float x, float y) {
        x = lx.Clamp(x), y = ly.Clamp(y);
        const int64_t hit = Collision_PlaceAny(inst, &target, x, y);
        if (hit == -1) {
            inst->SetPosition(x, y);
            return true;
        }
        AppendHit(hits, hit);
        return false;
    };
    // The sideways reach shrinks by one with each iteration, whether or not it was needed, but
    // stays at least 1: with 4 iterations it is 4, 3, 2, 1.
    for (int32_t it = 0; it < iterations; ++it, kMax = kMax > 1 ? kMax - 1 : kMax) {
        if (remaining <= 0) return;
        const float d = remaining < stepSize ? remaining : stepSize;
        const float x = inst->i_x, y = inst->i_y;
        if (tryPlace(x + ux * d, y + uy * d)) {
            remaining -= d;
            continue;
        }
        bool moved = false;
        for (int32_t k = 1; k <= kMax && !moved; ++k) {
            const float fk = static_cast<float>(k);
            // With a script-given offset, that is the one direction added to the blocked move.
            if (slide) {
                moved = tryPlace(x + d * kHalfRoot2 * (ux + fk * sx), y + d * kHalfRoot2 * (uy + fk * sy));
            } else {
                // Otherwise the two perpendiculars are tried in turn, the second only if the first
                // is blocked. Moving right, these lie above and then below on screen. At k = 1 the
                // probe is 45 degrees off with length d; larger k bends further sideways and
                // reaches further.
                moved = tryPlace(x + d * kHalfRoot2 * (ux + fk * uy), y + d * kHalfRoot2 * (uy - fk * ux)) ||
                        tryPlace(x + d * kHalfRoot2 * (ux - fk * uy), y + d * kHalfRoot2 * (uy + fk * ux));
            }
            // A wider detour costs more of the distance: k = 2 with a step of 2.5 uses up 5. The
            // remainder may drop below zero, which ends the loop at its next test.
            if (moved) remaining -= fk * d;
        }
        if (!moved) return;
    }
}

// The number is how many arguments a function reads without looking at argc. move_and_collide
// lists 3 and checks argc for its optional ones.
const BuiltinFunction kMotionBuiltins[] = {
    {"distance_to_object", F_DistanceToObject, 1},
    {"distance_to_point", F_DistanceToPoint, 2},
    {"motion_add", F_MotionAdd, 2},
    {"motion_set", F_MotionSet, 2},
    {"move_and_collide", F_MoveAndCollide, 3},
    {"move_bounce_all", F_MoveBounce<true>, 1},
    {"move_bounce_solid", F_MoveBounce<false>, 1},
    {"move_contact_all", F_MoveContact<true>, 2},
    {"move_contact_solid", F_MoveContact<false>, 2},
    {"move_outside_all", F_MoveOutside<true>, 2},
    {"move_outside_solid", F_MoveOutside<false>, 2},
    {"move_random", F_MoveRandom, 2},
    {"move_snap", F_MoveSnap, 2},
    {"move_towards_point", F_MoveTowardsPoint, 3},
    {"move_wrap", F_MoveWrap, 3},
    {"path_end", F_PathEnd, 0},
    {"path_start", F_PathStart, 4},
    {"place_snapped", F_PlaceSnapped, 2},
};

}  // namespace

// The count comes from the array itself, so a new entry needs no other change here. The table is
// static and the caller must not free it.
const BuiltinFunction* MotionBuiltins_Table(int32_t* count) {
    *count = static_cast<int32_t>(std::size(kMotionBuiltins));
    return kMotionBuiltins;
}
