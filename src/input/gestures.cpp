/*
 * Recognises taps, double taps, drags, flicks, pinches and rotations from the pressed state and
 * position of each input device. Gesture_Process is the single step: it samples the touches into
 * histories, lets each tracker advance its own small state machine, delivers the events they
 * queued, then starts trackers for new touches and finger pairs. All of it shares s_gestures,
 * whose time and pass number are set once per step. Each event carries a ds map of its own, which
 * is destroyed at the start of the next step or by Gesture_Release.
 */
#include "input/gestures.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "core/timing.h"
#include "data/ds_map.h"
#include "data/ds_tables.h"
#include "data/ds_value.h"
#include "input/input_services.h"
#include "input/input_state.h"
#include "vm/builtin_variables_services.h"

namespace {

constexpr float kPi = 3.14159265358979f;
constexpr float kDegreesPerRadian = 57.29578f;
// Travel below this counts as a finger that has not moved, when PinchStarts decides whether one
// finger alone is pinching.
constexpr float kStillInches = 0.001f;

enum TrackerKind : int32_t { KIND_TOUCH, KIND_TAP, KIND_DOUBLE_TAP, KIND_DRAG, KIND_PINCH, KIND_ROTATE };
// A tracker is only marked with this during the updates. Gesture_Process erases it after delivery,
// so the list doesn't shrink while it is being walked.
constexpr int32_t kFinished = -1;

struct Sample {
    int64_t time = 0;
    int32_t x = 0, y = 0;      // window pixels
    float ix = 0, iy = 0;      // inches
    float vx = 0, vy = 0;      // inches per second against the previous sample
};

// The recent positions of one press. The device number returns with the next press but the id does
// not, so trackers refer to histories by id.
struct TouchHistory {
    int32_t device = 0;
    int32_t id = 0;
    // Kept outside the ring, so the place of the press stays known after its sample has been
    // overwritten.
    Sample first;
    Sample ring[kTouchHistorySamples];
    // When the ring is full and oldest is 2, Back(0) is slot 1, the one just before the oldest.
    int32_t oldest = 0, count = 0;
    bool ended = false;
    int64_t endTime = 0;

    // The k-th sample counting back from the newest (0 the newest).
    const Sample& Back(int32_t k) const { return ring[(oldest + count - 1 - k) % kTouchHistorySamples]; }
    const Sample& Latest() const { return Back(0); }
};

// One possible gesture in progress. What state means depends on the kind; 0 is the first update
// and kFinished the end. The one-finger kinds use device and the pixel positions, the two-finger
// kinds use the history ids and the fields after them.
struct Tracker {
    int32_t id = 0;
    TrackerKind kind = KIND_TOUCH;
    std::vector<int32_t> instances;
    int32_t state = 0;
    int64_t startTime = 0, lastUpdateTime = 0;
    int32_t device = 0;
    int32_t view = -1;
    // In window pixels: the current position, the one before it (px, py), the start (sx, sy) and
    // the last step (dx, dy).
    int32_t x = 0, y = 0, px = 0, py = 0, sx = 0, sy = 0, dx = 0, dy = 0;
    float speed = 0;
    int32_t tapCount = 0;
    // Pinch and rotate: the two histories, the midpoint (pinch) or pivot
    // (rotate) fixed at the start, and the distances or angles.
    int32_t touchA = -1, touchB = -1;
    float centreX = 0, centreY = 0;
    float startDistance = 0, lastDistance = 0;
    // In radians; they become degrees only when an event is made.
    float startAngle = 0, lastAngle = 0, accumulated = 0;

    bool TwoTouch() const { return kind == KIND_PINCH || kind == KIND_ROTATE; }
    bool OwnsTouch(int32_t history) const { return TwoTouch() && (touchA == history || touchB == history); }
};

// An event waiting for delivery. Events are queued so that scripts run only after every tracker
// has been updated.
struct PendingEvent {
    int32_t subtype;
    int32_t map;
    // The map's identity: a script may destroy event_data and make a map of
    // its own in the freed slot, which must outlive this event.
    uint32_t identity;
    // Its own copy: a later collection of the tracker in the same pass may
    // change the tracker's list before this event is delivered.
    std::vector<int32_t> instances;
};

struct Recogniser {
    GestureSettings settings;
    GestureWorld world = Gesture_DefaultWorld();
    // 0 not counted yet, 1 the game has Gesture events, -1 it has none.
    int32_t inUse = 0;
    int32_t nextTrackerId = 0;
    int32_t nextHistoryId = 0;
    // The pass and the time are set once at the start of a step, so its trackers and samples all
    // work with the same values.
    int64_t pass = 0;
    int64_t now = 0;
    // Held by pointer because updates append trackers while a reference to the current one is in
    // use. Growing the vector moves the pointers, not the trackers.
    std::vector<std::unique_ptr<Tracker>> trackers;
    std::vector<PendingEvent> pending;
    std::vector<std::unique_ptr<TouchHistory>> histories;
};
Recogniser s_gestures;

// ---- the input state, the display and the mappings ----

int64_t Clock() {
    const InputServices& s = Input_Services();
    // Times are in microseconds, as the divisions by 1000000 in this file expect.
    return s.clock ? s.clock() : Timing_Time();
}
float DpiX() {
    const InputServices& s = Input_Services();
    const float v = s.dpiX ? s.dpiX() : 163.0f;
    // The result is used as a divisor, so a zero, negative or NaN reading falls back to the
    // default as well.
    return v > 0 ? v : 163.0f;
}
float DpiY() {
    const InputServices& s = Input_Services();
    const float v = s.dpiY ? s.dpiY() : 163.0f;
    return v > 0 ? v : 163.0f;
}
bool Down(int32_t device) { return IO_ButtonDown(1, device); }
// Each axis is scaled by its own density before the length is taken. At 163 dots per inch, 163
// pixels across give 1 inch.
float Inches(float dx, float dy) { return std::sqrt((dx / DpiX()) * (dx / DpiX()) + (dy / DpiY()) * (dy / DpiY())); }

int32_t ViewAt(int32_t x, int32_t y) {
    auto find = Input_Services().viewAtWindowPos;
    return find ? find(x, y) : -1;
}
void ToRoom(int32_t view, int32_t x, int32_t y, float* rx, float* ry) {
    int32_t ix = x, iy = y;
    const InputServices& s = Input_Services();
    // A known view uses its own conversion. Without one the general conversion is used, and with
    // neither service the window position passes through unchanged.
    if (view >= 0 && s.windowToRoomSlot) s.windowToRoomSlot(view, x, y, &ix, &iy);
    else if (s.windowToRoom) s.windowToRoom(x, y, &ix, &iy);
    *rx = float(ix);
    *ry = float(iy);
}
void ToGui(float x, float y, float* gx, float* gy) {
    *gx = x;
    *gy = y;
    if (auto map = Input_Services().windowToGui) map(x, y, gx, gy);
}

// ---- event maps and pending events ----

class EventMap {
public:
    // The object has no destructor: the ds map outlives it and is freed by DestroyPending. A map
    // that never reaches MakeEvent would stay allocated.
    EventMap() {
        DsLockGuard lock;
        m_index = DsMap_CreateWithEntries(0);
        const CDS_Map* map = DsMap_GetByIndex(m_index);
        m_identity = map ? map->Identity() : DS_IDENTITY_NONE;
    }
    void Add(const char* key, double value) {
        DsLockGuard lock;
        DsMap_AddReal(m_index, key, value);
    }
    void AddPoint(const char* x, const char* y, float vx, float vy) {
        Add(x, vx);
        Add(y, vy);
    }
    int32_t Index() const { return m_index; }
    uint32_t Identity() const { return m_identity; }

private:
    int32_t m_index;
    uint32_t m_identity;
};

void MakeEvent(Tracker& t, int32_t subtype, const EventMap& map) {
    // The instance list is copied here, so call Collect for this event first.
    s_gestures.pending.push_back(PendingEvent{subtype, map.Index(), map.Identity(), t.instances});
}

void Collect(Tracker& t, int32_t subtype, float wx, float wy, bool accumulate) {
    // With accumulate the ids of several subtypes gather in one list. The world's collect is
    // handed that list to add to.
    if (!accumulate) t.instances.clear();
    if (!s_gestures.world.collect) return;
    float rx = 0, ry = 0;
    ToRoom(-1, int32_t(wx), int32_t(wy), &rx, &ry);
    s_gestures.world.collect(subtype, rx, ry, s_gestures.pass, &t.instances);
}

// The 20 entries of a one-finger event.
EventMap OneFingerMap(const Tracker& t, int32_t x, int32_t y, int32_t px, int32_t py) {
    EventMap m;
    float rx, ry, rpx, rpy, rsx, rsy, gx, gy, gpx, gpy, gsx, gsy;
    // Three window positions (current, previous and start) are each converted to room and GUI
    // coordinates, using the view the tracker settled on.
    ToRoom(t.view, x, y, &rx, &ry);
    ToRoom(t.view, px, py, &rpx, &rpy);
    ToRoom(t.view, t.sx, t.sy, &rsx, &rsy);
    ToGui(float(x), float(y), &gx, &gy);
    ToGui(float(px), float(py), &gpx, &gpy);
    ToGui(float(t.sx), float(t.sy), &gsx, &gsy);
    m.Add("gesture", t.id);
    m.Add("touch", t.device);
    m.AddPoint("posX", "posY", rx, ry);
    m.AddPoint("rawposX", "rawposY", float(x), float(y));
    m.AddPoint("guiposX", "guiposY", gx, gy);
    // Subtracted after conversion, so this difference is in room units and follows the view's
    // scale, while rawdiff stays in window pixels.
    m.AddPoint("diffX", "diffY", rx - rpx, ry - rpy);
    m.AddPoint("rawdiffX", "rawdiffY", float(x - px), float(y - py));
    m.AddPoint("guidiffX", "guidiffY", gx - gpx, gy - gpy);
    m.AddPoint("rawstartposX", "rawstartposY", float(t.sx), float(t.sy));
    m.AddPoint("guistartposX", "guistartposY", gsx, gsy);
    m.AddPoint("viewstartposX", "viewstartposY", rsx, rsy);
    return m;
}

// ---- trackers ----

Tracker& AddTracker(TrackerKind kind, int32_t device, int32_t x, int32_t y, int32_t sx, int32_t sy) {
    auto t = std::make_unique<Tracker>();
    t->id = s_gestures.nextTrackerId++;
    t->kind = kind;
    // The holding and tap times count from the moment this tracker was made, not from the first
    // press of the finger.
    t->startTime = t->lastUpdateTime = s_gestures.now;
    t->device = device;
    t->x = t->px = x;
    t->y = t->py = y;
    t->sx = sx;
    t->sy = sy;
    s_gestures.trackers.push_back(std::move(t));
    // The reference stays valid when more trackers are added, since only the owning pointer moves.
    return *s_gestures.trackers.back();
}

// A further one-finger tracker that takes over from t at its start position.
void HandOver(const Tracker& t, TrackerKind kind) { AddTracker(kind, t.device, t.sx, t.sy, t.sx, t.sy); }

void UpdatePosition(Tracker& t) {
    // With the finger up nothing changes: x, y and px, py still describe the last movement while
    // it was down. UpdateDrag relies on this to measure a flick after the release.
    if (!Down(t.device)) return;
    t.px = t.x;
    t.py = t.y;
    t.x = IO_GetDeviceWindowX(t.device);
    t.y = IO_GetDeviceWindowY(t.device);
    t.dx = t.x - t.px;
    t.dy = t.y - t.py;
    if (s_gestures.now > t.lastUpdateTime)
        t.speed = Inches(float(t.dx), float(t.dy)) / (float(s_gestures.now - t.lastUpdateTime) / 1000000.0f);
    // The first view found is kept, so a gesture that crosses into another view goes on reporting
    // positions in the one it began in.
    if (t.view == -1) t.view = ViewAt(t.x, t.y);
}

// Still within the drag time and hardly moved since the last update.
bool Holding(const Tracker& t) {
    return s_gestures.now - t.startTime <= s_gestures.settings.dragTime &&
           Inches(float(t.dx), float(t.dy)) <= s_gestures.settings.dragDistance;
}

bool NearStart(const Tracker& t) {
    // Measured from the tracker's start position, where Holding looks at the last step only.
    return Inches(float(t.x - t.sx), float(t.y - t.sy)) < s_gestures.settings.doubleTapDistance;
}

void MakeTap(Tracker& t, int32_t x, int32_t y, int32_t px, int32_t py, int32_t count) {
    // The instances are picked again under the given point, so a tap's list holds nothing from an
    // earlier collection.
    Collect(t, GESTURE_TAP, float(x), float(y), false);
    EventMap m = OneFingerMap(t, x, y, px, py);
    m.Add("tapcount", count);
    MakeEvent(t, GESTURE_TAP, m);
}

// Sorts a new press into one of two followers. While the finger holds still within the drag time
// it waits; moving or holding too long hands over to a drag, and a release before that starts a
// tap.
void UpdateTouch(Tracker& t) {
    UpdatePosition(t);
    if (Down(t.device)) {
        if (Holding(t)) return;
        HandOver(t, KIND_DRAG);
    } else {
        Tracker& tap = AddTracker(KIND_TAP, t.device, t.x, t.y, t.sx, t.sy);
        // The finger is up, so the tap's UpdatePosition returns early and can't find a view.
        // Without this copy the tap would be reported with view -1.
        tap.view = t.view;
    }
    t.state = kFinished;
}

void UpdateTap(Tracker& t) {
    UpdatePosition(t);
    const GestureSettings& g = s_gestures.settings;
    const int64_t now = s_gestures.now;
    // Without tap counting, a tap is held back until no second press can turn it into a double
    // tap. A near press within doubleTapTime starts the double tap and reports no tap here.
    if (!g.tapCount) {
        if (now - t.startTime <= g.doubleTapTime) {
            if (!Down(t.device)) return;
            if (NearStart(t)) {
                AddTracker(KIND_DOUBLE_TAP, t.device, t.x, t.y, t.x, t.y);
                t.state = kFinished;
                return;
            }
        }
        // Reached when the time has run out or the second press landed too far away. In the second
        // case the tap ends here, and that press can get a new touch tracker later in the same
        // step.
        MakeTap(t, t.x, t.y, t.px, t.py, 1);
        t.state = kFinished;
        return;
    }
    switch (t.state) {
    case 0:
        t.tapCount = 1;
        // With tap counting the first tap is reported at once, and the tracker then alternates
        // between waiting for a press (state 1) and for its release (state 2).
        MakeTap(t, t.x, t.y, t.px, t.py, t.tapCount);
        t.startTime = now;
        t.state = 1;
        return;
    case 1:
        if (now - t.startTime <= g.doubleTapTime) {
            if (!Down(t.device)) return;
            if (NearStart(t)) {
                t.startTime = now;
                t.state = 2;
                // Only the second press starts a double tap. The third and later ones just raise
                // the count.
                if (t.tapCount == 1) AddTracker(KIND_DOUBLE_TAP, t.device, t.x, t.y, t.x, t.y);
                return;
            }
        }
        // Too late or too far from the start: the run of taps ends without another event, since
        // each tap was already reported.
        t.state = kFinished;
        return;
    default:
        if (Down(t.device)) {
            if (Holding(t)) return;
            HandOver(t, KIND_DRAG);
            t.state = kFinished;
            return;
        }
        // Counted on release, so three quick taps give tapcount 1, 2 and 3. The time is then
        // restarted for the next press.
        MakeTap(t, t.x, t.y, t.px, t.py, ++t.tapCount);
        t.startTime = now;
        t.state = 1;
        return;
    }
}

void UpdateDoubleTap(Tracker& t) {
    UpdatePosition(t);
    if (Down(t.device)) {
        if (Holding(t)) return;
        // When taps are counted, the tap tracker is still alive and makes this hand-over itself.
        // Doing it here too would start two drags for one finger.
        if (!s_gestures.settings.tapCount) {
            HandOver(t, KIND_DRAG);
            // The first tap was held back while a double tap was possible. It is reported now, at
            // the start position, because the second press has become a drag.
            MakeTap(t, t.sx, t.sy, t.sx, t.sy, 1);
        }
    } else {
        Collect(t, GESTURE_DOUBLE_TAP, float(t.x), float(t.y), false);
        MakeEvent(t, GESTURE_DOUBLE_TAP, OneFingerMap(t, t.x, t.y, t.px, t.py));
    }
    t.state = kFinished;
}

// The first update sends the start event, later ones send movement, and the release sends the end
// with a flick if it was fast enough.
void UpdateDrag(Tracker& t) {
    UpdatePosition(t);
    if (t.state == 0) {
        const float sx = float(t.sx), sy = float(t.sy);
        Collect(t, GESTURE_DRAG_START, sx, sy, false);
        // The instances under the start point are chosen once for the whole drag, so they keep
        // getting its events after the finger has left them. The default world's Deliver later
        // passes over those without the event at hand.
        for (int32_t s : {GESTURE_DRAGGING, GESTURE_DRAG_END, GESTURE_FLICK}) Collect(t, s, sx, sy, true);
        MakeEvent(t, GESTURE_DRAG_START, OneFingerMap(t, t.sx, t.sy, t.sx, t.sy));
        t.state = 1;
        return;
    }
    if (Down(t.device)) {
        // A finger that is held still makes no dragging events.
        if (t.x != t.px || t.y != t.py) MakeEvent(t, GESTURE_DRAGGING, OneFingerMap(t, t.x, t.y, t.px, t.py));
        return;
    }
    // The last movement divided by the time since the previous update, in pixels per second. For
    // 163 pixels and half a second vx is 326, which is 2 inches per second at 163 dots per inch.
    // With no time passed the speed is 0.
    const double dt = double(s_gestures.now - t.lastUpdateTime) / 1000000.0;
    const float vx = dt > 0 ? float(std::trunc(double(t.x - t.px) / dt)) : 0.0f;
    const float vy = dt > 0 ? float(std::trunc(double(t.y - t.py) / dt)) : 0.0f;
    const bool flick = Inches(vx, vy) > s_gestures.settings.flickSpeed;
    EventMap end = OneFingerMap(t, t.x, t.y, t.px, t.py);
    end.Add("isflick", flick ? 1 : 0);
    MakeEvent(t, GESTURE_DRAG_END, end);
    if (flick) {
        // Instances under the release point join those from the start. The end event queued above
        // has its own copy of the list and doesn't gain them.
        Collect(t, GESTURE_FLICK, float(t.x), float(t.y), true);
        MakeEvent(t, GESTURE_FLICK, OneFingerMap(t, t.x, t.y, t.px, t.py));
    }
    t.state = kFinished;
}

// ---- touch histories ----

TouchHistory* FindHistory(int32_t id) {
    for (auto& h : s_gestures.histories)
        if (h->id == id) return h.get();
    return nullptr;
}

void AddSample(TouchHistory& h, int32_t x, int32_t y) {
    Sample s;
    s.time = s_gestures.now;
    s.x = x;
    s.y = y;
    s.ix = float(x) / DpiX();
    s.iy = float(y) / DpiY();
    if (h.count > 0) {
        const Sample& previous = h.Latest();
        if (s.time != previous.time) {
            const float seconds = float(s.time - previous.time) / 1000000.0f;
            s.vx = (s.ix - previous.ix) / seconds;
            s.vy = (s.iy - previous.iy) / seconds;
        }
    }
    // A full ring drops its oldest sample first, which frees the slot that the line below writes
    // to.
    if (h.count == kTouchHistorySamples) {
        h.oldest = (h.oldest + 1) % kTouchHistorySamples;
        --h.count;
    }
    h.ring[(h.oldest + h.count) % kTouchHistorySamples] = s;
    ++h.count;
}

void UpdateHistories() {
    auto& list = s_gestures.histories;
    // A history that ends in one step is erased only in the next. Until then the trackers can
    // still read its last position for their end events.
    list.erase(std::remove_if(list.begin(), list.end(), [](const auto& h) { return h->ended; }), list.end());
    for (auto& h : list) {
        if (Down(h->device)) {
            AddSample(*h, IO_GetDeviceWindowX(h->device), IO_GetDeviceWindowY(h->device));
        } else {
            h->ended = true;
            h->endTime = s_gestures.now;
        }
    }
    for (int32_t d = 0; d < kInputDevices; ++d) {
        if (!Down(d)) continue;
        // A device pressed again after its history ended gets a new history with a new id, so a
        // tracker of the old press doesn't pick it up.
        const bool has = std::any_of(list.begin(), list.end(), [d](const auto& h) { return h->device == d && !h->ended; });
        if (has) continue;
        auto h = std::make_unique<TouchHistory>();
        h->device = d;
        h->id = s_gestures.nextHistoryId++;
        AddSample(*h, IO_GetDeviceWindowX(d), IO_GetDeviceWindowY(d));
        // Taken after AddSample, so the first sample also has its position in inches, which
        // PinchStarts subtracts.
        h->first = h->Latest();
        list.push_back(std::move(h));
    }
}

// ---- pinch and rotate ----

// The angle of the line a -> b, from straight down (+y) turning towards +x,
// 0 to 2 pi; false for a line of no length.
bool LineAngle(float ax, float ay, float bx, float by, float* angle) {
    const float dx = bx - ax, dy = by - ay;
    const float len = std::sqrt(dx * dx + dy * dy);
    if (!(len > 0)) return false;
    // Rounding can push the ratio just past 1, where acos gives NaN, hence the clamp. acos covers
    // half a turn only; for a line from (0,0) to (-1,0) it gives pi/2, and the next line makes
    // that 3 pi/2.
    float a = std::acos(std::clamp(dy / len, -1.0f, 1.0f));
    if (dx < 0) a = 2 * kPi - a;
    *angle = a;
    return true;
}
float Wrap(float a) {
    while (a > kPi) a -= 2 * kPi;
    while (a < -kPi) a += 2 * kPi;
    // Gives the shorter way round. From 350 to 10 degrees the plain difference is -340, which
    // becomes +20.
    return a;
}

struct TwoPositions {
    const TouchHistory* a = nullptr;
    const TouchHistory* b = nullptr;
    bool ended = true;
};
TwoPositions Touches(const Tracker& t) {
    TwoPositions p;
    p.a = FindHistory(t.touchA);
    p.b = FindHistory(t.touchB);
    // A history that is gone counts as ended too. When this is false, both pointers can be used.
    p.ended = !p.a || !p.b || p.a->ended || p.b->ended;
    return p;
}
bool MovedSinceLastSample(const TouchHistory& h) {
    if (h.count < 2) return false;
    // Compared in whole window pixels, between the two newest samples.
    return h.Back(0).x != h.Back(1).x || h.Back(0).y != h.Back(1).y;
}

// The 23 entries of a two-finger event: both touches, the fixed centre
// under the given names, and two values.
EventMap TwoFingerMap(const Tracker& t, const TwoPositions& p, const char* const centre[6], const char* valueA,
                      double a, const char* valueB, double b) {
    EventMap m;
    m.Add("gesture", t.id);
    // A touch whose history is gone is reported as device -1 at window position 0,0. This lets an
    // end event be made after the fingers have left.
    m.Add("touch1", p.a ? p.a->device : -1);
    m.Add("touch2", p.b ? p.b->device : -1);
    static const char* const kNames[2][6] = {{"posX1", "posY1", "rawposX1", "rawposY1", "guiposX1", "guiposY1"},
                                             {"posX2", "posY2", "rawposX2", "rawposY2", "guiposX2", "guiposY2"}};
    const TouchHistory* touch[2] = {p.a, p.b};
    for (int32_t k = 0; k < 2; ++k) {
        const int32_t x = touch[k] ? touch[k]->Latest().x : 0, y = touch[k] ? touch[k]->Latest().y : 0;
        float rx, ry, gx, gy;
        ToRoom(t.view, x, y, &rx, &ry);
        ToGui(float(x), float(y), &gx, &gy);
        m.AddPoint(kNames[k][0], kNames[k][1], rx, ry);
        m.AddPoint(kNames[k][2], kNames[k][3], float(x), float(y));
        m.AddPoint(kNames[k][4], kNames[k][5], gx, gy);
    }
    float rx, ry, gx, gy;
    ToRoom(t.view, int32_t(t.centreX), int32_t(t.centreY), &rx, &ry);
    ToGui(t.centreX, t.centreY, &gx, &gy);
    m.AddPoint(centre[0], centre[1], rx, ry);
    m.AddPoint(centre[2], centre[3], t.centreX, t.centreY);
    m.AddPoint(centre[4], centre[5], gx, gy);
    m.Add(valueA, a);
    m.Add(valueB, b);
    return m;
}

const char* const kMidpoint[6] = {"midpointX", "midpointY", "rawmidpointX", "rawmidpointY", "guimidpointX", "guimidpointY"};
const char* const kPivot[6] = {"pivotX", "pivotY", "rawpivotX", "rawpivotY", "guipivotX", "guipivotY"};

void MakePinch(Tracker& t, const TwoPositions& p, int32_t subtype, float relative, float absolute) {
    MakeEvent(t, subtype, TwoFingerMap(t, p, kMidpoint, "relativescale", relative, "absolutescale", absolute));
}
void MakeRotate(Tracker& t, const TwoPositions& p, int32_t subtype, float relative, float absolute) {
    MakeEvent(t, subtype, TwoFingerMap(t, p, kPivot, "relativeangle", relative, "absoluteangle", absolute));
}

float Distance(const Sample& a, const Sample& b) { return std::hypot(b.ix - a.ix, b.iy - a.iy); }

// The first update fixes the midpoint and the instances and sends the start event. Later ones
// compare distances until a finger lifts, which sends the end event.
void UpdatePinch(Tracker& t) {
    const TwoPositions p = Touches(t);
    if (!p.a || !p.b) {
        // Both histories went before the pinch ever started: nothing to end.
        if (t.state == 0) {
            t.state = kFinished;
            return;
        }
    }
    if (t.state == 0) {
        // Both pointers are set here, because a missing history in state 0 has already returned
        // above.
        const Sample &s1 = p.a->Latest(), &s2 = p.b->Latest();
        t.centreX = float(s1.x + s2.x) / 2;
        t.centreY = float(s1.y + s2.y) / 2;
        Collect(t, GESTURE_PINCH_IN, t.centreX, t.centreY, false);
        // As with a drag, one list serves all four pinch events, and it is not collected again as
        // the fingers move.
        for (int32_t s : {GESTURE_PINCH_OUT, GESTURE_PINCH_START, GESTURE_PINCH_END})
            Collect(t, s, t.centreX, t.centreY, true);
        t.startDistance = t.lastDistance = Distance(s1, s2);
        t.view = ViewAt(int32_t(t.centreX), int32_t(t.centreY));
        MakePinch(t, p, GESTURE_PINCH_START, 1, 1);
        t.state = 1;
        return;
    }
    // Tested only after the start has been sent, so a pinch whose finger lifts before its first
    // update still gives a start and, one step later, an end.
    if (p.ended) {
        MakePinch(t, p, GESTURE_PINCH_END, 1, 1);
        t.state = kFinished;
        return;
    }
    if (!MovedSinceLastSample(*p.a) && !MovedSinceLastSample(*p.b)) return;
    const float d = Distance(p.a->Latest(), p.b->Latest());
    if (!(t.lastDistance > 0)) return;
    const float relative = d / t.lastDistance;
    t.lastDistance = d;
    const float absolute = t.startDistance > 0 ? d / t.startDistance : 1.0f;
    // For a start distance of 2, a last one of 2.5 and now 3, relative is 1.2 and absolute 1.5, so
    // a pinch out is sent. A ratio of exactly 1 sends nothing.
    if (relative > 1) MakePinch(t, p, GESTURE_PINCH_OUT, relative, absolute);
    else if (relative < 1) MakePinch(t, p, GESTURE_PINCH_IN, relative, absolute);
}

void UpdateRotate(Tracker& t) {
    const TwoPositions p = Touches(t);
    if ((!p.a || !p.b) && t.state == 0) {
        t.state = kFinished;
        return;
    }
    if (t.state == 0) {
        const Sample &s1 = p.a->Latest(), &s2 = p.b->Latest();
        t.centreX = float(s1.x + s2.x) / 2;
        t.centreY = float(s1.y + s2.y) / 2;
        Collect(t, GESTURE_ROTATING, t.centreX, t.centreY, false);
        for (int32_t s : {GESTURE_ROTATE_START, GESTURE_ROTATE_END}) Collect(t, s, t.centreX, t.centreY, true);
        float angle = 0;
        // Two fingers at the same spot have no angle, and both fields then stay 0.
        if (LineAngle(s1.ix, s1.iy, s2.ix, s2.iy, &angle)) t.startAngle = t.lastAngle = angle;
        t.view = ViewAt(int32_t(t.centreX), int32_t(t.centreY));
        MakeRotate(t, p, GESTURE_ROTATE_START, 0, 0);
        t.state = 1;
        return;
    }
    if (p.ended) {
        // The end event carries no further turn, only the total.
        MakeRotate(t, p, GESTURE_ROTATE_END, 0, t.accumulated * kDegreesPerRadian);
        t.state = kFinished;
        return;
    }
    const Sample &s1 = p.a->Latest(), &s2 = p.b->Latest();
    float angle = 0;
    if (!LineAngle(s1.ix, s1.iy, s2.ix, s2.iy, &angle) || angle == t.lastAngle) return;
    // The angle jumps at a full turn, so the raw difference can't be used: from 350 to 10 degrees
    // must count as +20.
    const float delta = Wrap(angle - t.lastAngle);
    // The total is not wrapped, so two full turns add up to 720 degrees.
    t.accumulated += delta;
    t.lastAngle = angle;
    MakeRotate(t, p, GESTURE_ROTATING, delta * kDegreesPerRadian, t.accumulated * kDegreesPerRadian);
}

// Whether a pair of touches is taken for a gesture of `kind`: a tracker of
// that kind has both, or any two-touch tracker has exactly one.
bool PairTaken(const TouchHistory& a, const TouchHistory& b, TrackerKind kind) {
    for (const auto& t : s_gestures.trackers) {
        if (!t->TwoTouch() || t->state == kFinished) continue;
        const bool ownsA = t->OwnsTouch(a.id), ownsB = t->OwnsTouch(b.id);
        // A finger already in a pair can't be shared with a third one. The same two fingers may
        // run a pinch and a rotation side by side, which is why the next test looks at the kind.
        if (ownsA != ownsB) return true;
        if (ownsA && ownsB && t->kind == kind) return true;
    }
    return false;
}

void StartTwoTouch(TrackerKind kind, const TouchHistory& a, const TouchHistory& b) {
    // Made after this step's updates, so its first update, which sends the start event, comes with
    // the next Gesture_Process.
    Tracker& t = AddTracker(kind, a.id, 0, 0, 0, 0);
    t.touchA = a.id;
    t.touchB = b.id;
    t.view = -1;
}

bool PinchStarts(const TouchHistory& a, const TouchHistory& b) {
    const GestureSettings& g = s_gestures.settings;
    // Travel in inches from the press to the newest sample, not from the previous sample.
    const float gax = a.Latest().ix - a.first.ix, gay = a.Latest().iy - a.first.iy;
    const float gbx = b.Latest().ix - b.first.ix, gby = b.Latest().iy - b.first.iy;
    const float la = std::hypot(gax, gay), lb = std::hypot(gbx, gby);
    // At least one finger must have travelled further than pinchDistance before the directions are
    // looked at.
    if (!(la > g.pinchDistance) && !(lb > g.pinchDistance)) return false;
    float dirX = b.Latest().ix - a.Latest().ix, dirY = b.Latest().iy - a.Latest().iy;
    const float dl = std::hypot(dirX, dirY);
    dirX = dl > 0 ? dirX / dl : 0;
    dirY = dl > 0 ? dirY / dl : 0;
    const float uax = la > 0 ? gax / la : 0, uay = la > 0 ? gay / la : 0;
    const float ubx = lb > 0 ? gbx / lb : 0, uby = lb > 0 ? gby / lb : 0;
    // The dot product with the unit line from a to b: 1 when a moves straight at b, -1 when
    // straight away. The sign is turned for b, whose way towards a is the opposite.
    const float towardsA = uax * dirX + uay * dirY;
    const float towardsB = -(ubx * dirX + uby * dirY);
    const float radians = kPi / 180.0f;
    const float cT = std::cos(g.pinchAngleTowards * radians), cA = std::cos(g.pinchAngleAway * radians);
    const float cO = std::cos(g.pinchOppositionAngle * radians);
    // Compares cosines instead of angles. With a limit of 45 degrees cT is about 0.71, so a value
    // of 0.8 counts as towards the other finger and 0.6 is too far to the side.
    auto qualifies = [&](float towards) { return towards > cT || towards < -cA; };
    if (lb < kStillInches) return qualifies(towardsA);
    if (la < kStillInches) return qualifies(towardsB);
    // When both fingers move, their directions must also be nearly opposite. Two fingers sliding
    // the same way have a dot product near 1 and are refused.
    return uax * ubx + uay * uby < -cO && (qualifies(towardsA) || qualifies(towardsB));
}

// Walks both histories back from their newest samples, summing the turn of
// the line between them.
bool RotationStarts(const TouchHistory& a, const TouchHistory& b) {
    const GestureSettings& g = s_gestures.settings;
    const int64_t limit = s_gestures.now - g.rotateTime;
    const float threshold = g.rotateAngle * kPi / 180.0f;
    int32_t ka = 0, kb = 0;
    float sum = 0, previous = 0;
    bool havePrevious = false;
    // True when the walk has reached back over the whole rotateTime for both fingers. Without it a
    // fast turn by fingers that have only just touched would count at once.
    auto covered = [&] { return std::max(a.Back(ka).time, b.Back(kb).time) <= limit; };
    while (true) {
        const Sample &sa = a.Back(ka), &sb = b.Back(kb);
        if (sa.time < limit && sb.time < limit) break;
        float angle = 0;
        if (LineAngle(sa.ix, sa.iy, sb.ix, sb.iy, &angle)) {
            if (havePrevious) {
                const float next = sum + Wrap(angle - previous);
                // The turn changed direction at this point, so only the part since then is judged,
                // with the sum before this step.
                if ((sum > 0 && next < 0) || (sum < 0 && next > 0)) return std::fabs(sum) > threshold && covered();
                // The walk goes back in time, so the sum has the opposite sign to the real turn.
                // With angles of 40, 30 and 20 degrees from newest to oldest it reaches -20, and
                // only its size is compared.
                sum = next;
            }
            previous = angle;
            havePrevious = true;
        }
        // Step back the history whose current sample is newer; the walk ends
        // when that one has no older sample.
        if (sa.time >= sb.time) {
            if (ka + 1 >= a.count) break;
            ++ka;
        } else {
            if (kb + 1 >= b.count) break;
            ++kb;
        }
    }
    return std::fabs(sum) > threshold && covered();
}

void DetectTwoTouch() {
    auto& list = s_gestures.histories;
    for (TrackerKind kind : {KIND_PINCH, KIND_ROTATE}) {
        for (size_t i = 0; i < list.size(); ++i) {
            for (size_t j = i + 1; j < list.size(); ++j) {
                const TouchHistory &a = *list[i], &b = *list[j];
                if (a.ended || b.ended || PairTaken(a, b, kind)) continue;
                // Starting a tracker adds to the tracker list and leaves the histories alone, so a
                // and b stay valid and PairTaken sees the new tracker for the pairs that follow.
                if (kind == KIND_PINCH ? PinchStarts(a, b) : RotationStarts(a, b)) StartTwoTouch(kind, a, b);
            }
        }
    }
}

// ---- the pass ----

void Update(Tracker& t) {
    switch (t.kind) {
    case KIND_TOUCH: UpdateTouch(t); break;
    case KIND_TAP: UpdateTap(t); break;
    case KIND_DOUBLE_TAP: UpdateDoubleTap(t); break;
    case KIND_DRAG: UpdateDrag(t); break;
    case KIND_PINCH: UpdatePinch(t); break;
    case KIND_ROTATE: UpdateRotate(t); break;
    }
}

bool OwnsDevice(const Tracker& t, int32_t device) {
    // A two-touch tracker is matched through its histories, because they hold the real device
    // numbers.
    if (!t.TwoTouch()) return t.device == device;
    for (int32_t id : {t.touchA, t.touchB})
        if (const TouchHistory* h = FindHistory(id); h && h->device == device) return true;
    return false;
}

void DestroyPending() {
    if (s_gestures.pending.empty()) return;
    DsLockGuard lock;
    for (const PendingEvent& e : s_gestures.pending)
        if (Ds_IdentityAt(DS_MARK_MAP, e.map) == e.identity) DsMap_DestroyByIndex(e.map);
    s_gestures.pending.clear();
}

bool InUse() {
    // Counted on the first call and kept until Gesture_Release, so later steps skip the search
    // through the event lists.
    if (s_gestures.inUse == 0)
        s_gestures.inUse = s_gestures.world.anyGestureEvents && s_gestures.world.anyGestureEvents() ? 1 : -1;
    return s_gestures.inUse > 0;
}

}  // namespace

GestureSettings& Gesture_Settings() { return s_gestures.settings; }

// The count of gesture events isn't reset here. A world installed after the first step is asked
// for it only after Gesture_Release.
void Gesture_SetWorld(const GestureWorld& world) { s_gestures.world = world; }

void Gesture_Process() {
    if (!InUse()) return;
    // The last step's maps are freed here rather than straight after delivery, so each one lasts
    // until the next step.
    DestroyPending();
    s_gestures.now = Clock();
    s_gestures.pass = s_gestures.world.beginPass ? s_gestures.world.beginPass() : 0;
    // Has to come before the trackers, because pinch and rotate read their positions from the
    // newest samples.
    UpdateHistories();
    // Updates may append trackers, which run in this same step.
    for (size_t i = 0; i < s_gestures.trackers.size(); ++i) {
        Tracker& t = *s_gestures.trackers[i];
        Update(t);
        // Set after the update, which needs the time of the previous one to work out speeds.
        t.lastUpdateTime = s_gestures.now;
    }
    for (const PendingEvent& e : s_gestures.pending) {
        // The map of the event being delivered; it goes back to -1 once all have run.
        g_EngineDisplay.eventDataMap = e.map;
        if (s_gestures.world.deliver) s_gestures.world.deliver(e.subtype, e.instances);
    }
    g_EngineDisplay.eventDataMap = -1;
    auto& trackers = s_gestures.trackers;
    // Erased before the search below, so a device whose tracker has just finished counts as free
    // while it is still pressed.
    trackers.erase(std::remove_if(trackers.begin(), trackers.end(), [](const auto& t) { return t->state == kFinished; }),
                   trackers.end());
    for (int32_t d = 0; d < kInputDevices; ++d) {
        if (!Down(d)) continue;
        // A pressed device with no tracker gets a touch tracker. While a drag, tap or pinch holds
        // it, none is added.
        if (std::any_of(trackers.begin(), trackers.end(), [d](const auto& t) { return OwnsDevice(*t, d); })) continue;
        const int32_t x = IO_GetDeviceWindowX(d), y = IO_GetDeviceWindowY(d);
        AddTracker(KIND_TOUCH, d, x, y, x, y);
    }
    DetectTwoTouch();
}

void Gesture_Release() {
    DestroyPending();
    s_gestures.trackers.clear();
    s_gestures.histories.clear();
    // Makes the next Gesture_Process count the gesture events again. The settings and the
    // installed world are kept.
    s_gestures.inUse = 0;
    s_gestures.nextTrackerId = 0;
    s_gestures.nextHistoryId = 0;
    g_EngineDisplay.eventDataMap = -1;
}

int32_t Gesture_TrackerCount() { return int32_t(s_gestures.trackers.size()); }
int32_t Gesture_HistoryCount() { return int32_t(s_gestures.histories.size()); }
int32_t Gesture_HistorySamples(int32_t device) {
    for (const auto& h : s_gestures.histories)
        if (h->device == device && !h->ended) return h->count;
    // Tells a device with no current press from a history with samples.
    return -1;
}
bool Gesture_InUse() { return s_gestures.inUse > 0; }
