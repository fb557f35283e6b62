// The gesture recogniser on a test clock: touches go through the view's
// calls and the frame's input update as the runner does them, the clock
// moves one 60 Hz frame at a time, and a recording world stands in for the
// objects (one instance, id 7, covers the window square 0..200).
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <map>
#include <string>
#include <vector>

#include "data/ds_map.h"
#include "data/ds_tables.h"
#include "input/gestures.h"
#include "input_fixture.h"
#include "support/test_env.h"
#include "value/rvalue.h"
#include "value/shared_string.h"
#include "vm/builtin_variables_services.h"

namespace {

// Microseconds, rounded up from 16666.67. The rounding matters at the limits: six frames make
// 100002, just over 0.1 s, where 16666 would give 99996 and stay under it.
constexpr int64_t kFrame = 16667;

// A copy taken while the delivery runs. The values have to be copied then, because the map behind
// them is destroyed in the next pass.
struct Delivered {
    int32_t subtype;
    int32_t map;
    // Counts every entry of the map, also ones whose key is not in kKeys, so a size check notices
    // an extra key that values would miss. It is -1 when there was no map.
    int32_t size;
    std::map<std::string, double> values;
    std::vector<int32_t> ids;
    bool eventDataSet;
};

struct World {
    bool hasEvents = true;
    // The next number to hand out. beginPass returns it and then adds one, so the first pass is
    // 100 and every number already given is less than this field.
    int64_t pass = 100;
    std::vector<Delivered> delivered;
    // Ids collected per (subtype, pass): checks that collection uses this pass's number.
    std::vector<int64_t> collectPasses;
    // The event's code destroys event_data and makes a map of its own.
    bool replaceMap = false;
    // Index of the map made in place of event_data, -1 until a delivery makes one. With several
    // deliveries the last one's index stays.
    int32_t replacement = -1;
} s_world;

// The first 20 names are those of a one-finger event: with tapcount or isflick they make the size
// 21 that the tests expect, without either 20. A pinch has gesture, two touches, twelve positions,
// six midpoint values and two scales, 23 in all; a rotation has 23 too, with pivot and angles
// instead.
const char* const kKeys[] = {
    "gesture",      "touch",        "posX",          "posY",          "rawposX",       "rawposY",      "guiposX",
    "guiposY",      "diffX",        "diffY",         "rawdiffX",      "rawdiffY",      "guidiffX",     "guidiffY",
    "rawstartposX", "rawstartposY", "guistartposX",  "guistartposY",  "viewstartposX", "viewstartposY", "tapcount",
    "isflick",      "touch1",       "touch2",        "posX1",         "posY1",         "rawposX1",     "rawposY1",
    "guiposX1",     "guiposY1",     "posX2",         "posY2",         "rawposX2",      "rawposY2",     "guiposX2",
    "guiposY2",     "midpointX",    "midpointY",     "rawmidpointX",  "rawmidpointY",  "guimidpointX", "guimidpointY",
    "relativescale", "absolutescale", "pivotX",      "pivotY",        "rawpivotX",     "rawpivotY",    "guipivotX",
    "guipivotY",    "relativeangle", "absoluteangle"};

// Returns whether the key is there and leaves *out as it was when the map or the key is missing,
// so that a missing key can be told from a stored 0.
bool MapValue(int32_t index, const char* key, double* out) {
    CDS_Map* map = DsMap_GetByIndex(index);
    if (!map) return false;
    RValue k;
    k.flags = 0;
    RValue_CreateString(&k, key);
    DsMapEntry* e = map->Find(&k);
    // The key value was needed for the lookup alone. The entry found belongs to the map, so it can
    // still be read after this.
    RValue_Free(&k);
    if (e) *out = RValue_ToReal(&e->value);
    return e != nullptr;
}

// The callbacks capture nothing and keep all they record in s_world, which is why SetUp must reset
// that global before each test.
GestureWorld RecordingWorld() {
    GestureWorld w{};
    w.anyGestureEvents = [] { return s_world.hasEvents; };
    w.beginPass = [] { return s_world.pass++; };
    w.collect = [](int32_t, float x, float y, int64_t pass, std::vector<int32_t>* ids) {
        s_world.collectPasses.push_back(pass);
        // The square is half open: 0 is inside and 200 is not. The search keeps id 7 from being
        // listed twice when one list goes through more than one collection.
        if (x >= 0 && x < 200 && y >= 0 && y < 200 && std::find(ids->begin(), ids->end(), 7) == ids->end())
            ids->push_back(7);
    };
    w.deliver = [](int32_t subtype, const std::vector<int32_t>& ids) {
        // eventDataMap is read here, inside the callback, since it is back at -1 once delivery is
        // over.
        Delivered d{subtype, g_EngineDisplay.eventDataMap, 0, {}, ids, g_EngineDisplay.eventDataMap >= 0};
        CDS_Map* map = DsMap_GetByIndex(d.map);
        d.size = map ? map->Size() : -1;
        for (const char* key : kKeys) {
            double v = 0;
            if (MapValue(d.map, key, &v)) d.values[key] = v;
        }
        s_world.delivered.push_back(d);
        // Done after the values are recorded, so the test still sees the event's own data. The new
        // map can then take the index just freed.
        if (s_world.replaceMap) {
            DsMap_DestroyByIndex(d.map);
            s_world.replacement = DsMap_CreateWithEntries(0);
        }
    };
    return w;
}

class Gestures : public InputTest {
protected:
    // The recogniser's trackers, settings and world outlive a test, so each test starts by
    // dropping them and installing the recording world. The base class goes first because it sets
    // the clock and the input state.
    void SetUp() override {
        InputTest::SetUp();
        IO_SetDoubleClickEnabled(false);
        s_world = World{};
        Gesture_Release();
        Gesture_Settings() = GestureSettings{};
        Gesture_SetWorld(RecordingWorld());
    }
    // The base class is torn down last, after the recogniser has dropped its state and has its
    // default world back.
    void TearDown() override {
        Gesture_Release();
        Gesture_SetWorld(Gesture_DefaultWorld());
        Gesture_Settings() = GestureSettings{};
        InputTest::TearDown();
    }
    // One frame: the clock moves on, the input is read, gestures run.
    static void Step(int32_t frames = 1) {
        // The order counts: view calls made before a Step are read by Frame at the new time, and
        // Gesture_Process then sees them in that same frame. A touch therefore begins at the clock
        // value of the first Step after it.
        for (int32_t i = 0; i < frames; ++i) {
            TestClock() += kFrame;
            Frame();
            Gesture_Process();
        }
    }
    static std::vector<int32_t> Subtypes() {
        std::vector<int32_t> s;
        for (const Delivered& d : s_world.delivered) s.push_back(d.subtype);
        return s;
    }
    // Returns copies in delivery order, which stay valid after s_world.delivered is cleared.
    static std::vector<Delivered> Of(int32_t subtype) {
        std::vector<Delivered> out;
        for (const Delivered& d : s_world.delivered)
            if (d.subtype == subtype) out.push_back(d);
        return out;
    }
    // Press and release fall in different frames, and the release is handled in the last one.
    // Times counted after a Tap therefore run from the release.
    static void Tap(int64_t touch, double x, double y) {
        View_TouchBegan(touch, x, y);
        Step();
        View_TouchEnded(touch);
        Step();
    }
};

TEST_F(Gestures, AQuickTapCountsAtOnceWithCountingAndAfterTheDoubleTapTimeWithout) {
    Tap(1, 50, 60);
    ASSERT_EQ(Subtypes(), std::vector<int32_t>{GESTURE_TAP});
    // The reference is used only up to the clear below, which would leave it dangling.
    const Delivered& tap = s_world.delivered[0];
    EXPECT_EQ(tap.values.at("tapcount"), 1);
    EXPECT_EQ(tap.size, 21);
    EXPECT_EQ(tap.ids, std::vector<int32_t>{7});
    EXPECT_EQ(tap.values.at("rawposX"), 50);
    EXPECT_EQ(tap.values.at("rawposY"), 60);
    // 166670 us, longer than the double-tap time, so no tracker is left waiting for a second tap.
    Step(10);
    EXPECT_EQ(Gesture_TrackerCount(), 0);

    s_world.delivered.clear();
    Gesture_Settings().tapCount = false;
    Tap(1, 250, 60);  // outside the instance: global delivery only
    EXPECT_TRUE(s_world.delivered.empty());
    Step(5);  // 83335 us after the release
    EXPECT_TRUE(s_world.delivered.empty());
    Step();  // 100002 us: just past 0.1 s
    ASSERT_EQ(Subtypes(), std::vector<int32_t>{GESTURE_TAP});
    EXPECT_EQ(s_world.delivered[0].values.at("tapcount"), 1);
    EXPECT_TRUE(s_world.delivered[0].ids.empty());
}

// Each release comes two frames, 33334 us, after the one before. The second tap gives its own tap
// event first and the double tap after it; the third counts on to 3 without another double tap.
TEST_F(Gestures, TapsWithinTheDoubleTapTimeAndDistanceCountOnWithOneDoubleTap) {
    Tap(1, 50, 50);
    Tap(1, 55, 52);   // 5.4 pixels: within 0.1 inch (16.3 pixels)
    Tap(1, 52, 50);
    // 133336 us with no touch, so that an event raised late, when the double-tap time runs out,
    // would show up in the list.
    Step(8);
    ASSERT_EQ(Subtypes(), (std::vector<int32_t>{GESTURE_TAP, GESTURE_TAP, GESTURE_DOUBLE_TAP, GESTURE_TAP}));
    EXPECT_EQ(s_world.delivered[0].values.at("tapcount"), 1);
    EXPECT_EQ(s_world.delivered[1].values.at("tapcount"), 2);
    EXPECT_EQ(s_world.delivered[2].size, 20);
    EXPECT_EQ(s_world.delivered[2].values.count("tapcount"), 0u);
    EXPECT_EQ(s_world.delivered[3].values.at("tapcount"), 3);
    // One gesture id across the counted taps.
    EXPECT_EQ(s_world.delivered[0].values.at("gesture"), s_world.delivered[3].values.at("gesture"));

    // Too far away: a new tap of count 1, no double tap.
    s_world.delivered.clear();
    Tap(1, 50, 50);
    // 40 pixels from the first tap, well over the 16.3 allowed, though it is in time.
    Tap(1, 90, 50);
    Step(8);
    ASSERT_EQ(Subtypes(), (std::vector<int32_t>{GESTURE_TAP, GESTURE_TAP}));
    EXPECT_EQ(s_world.delivered[1].values.at("tapcount"), 1);
}

// The first tap is held back while a second may follow, and the second turns it into the double
// tap. The eight idle frames show that the held tap is not delivered afterwards.
TEST_F(Gestures, WithoutCountingASecondTapIsADoubleTapAlone) {
    Gesture_Settings().tapCount = false;
    Tap(1, 50, 50);
    Tap(1, 52, 50);
    Step(8);
    ASSERT_EQ(Subtypes(), std::vector<int32_t>{GESTURE_DOUBLE_TAP});
}

TEST_F(Gestures, HoldingStartsADragAtTheFirstPositionThatMovesOnlyWhenTheFingerDoes) {
    View_TouchBegan(1, 40, 40);
    Step(10);  // the touch began in the first: 150003 us later, still within the drag time
    EXPECT_TRUE(s_world.delivered.empty());
    View_TouchMoved(1, 45, 41);  // less than 0.1 inch
    // 166670 us after the touch began. The finger has gone only 5.1 pixels, so it is the time and
    // not the distance that starts the drag.
    Step();
    ASSERT_EQ(Subtypes(), std::vector<int32_t>{GESTURE_DRAG_START});
    EXPECT_EQ(s_world.delivered[0].values.at("rawposX"), 40);
    EXPECT_EQ(s_world.delivered[0].values.at("rawstartposX"), 40);
    // A held finger that stays still gives no dragging events.
    Step(3);
    EXPECT_EQ(Subtypes().size(), 1u);
    View_TouchMoved(1, 50, 41);
    Step();
    View_TouchMoved(1, 51, 41);  // 1 pixel in a frame: 60 px/s, no flick
    Step();
    // A still frame before the release, which adds no dragging event either: the two in the list
    // belong to the moves to 50 and 51.
    Step();
    View_TouchEnded(1);
    Step();
    ASSERT_EQ(Subtypes(), (std::vector<int32_t>{GESTURE_DRAG_START, GESTURE_DRAGGING, GESTURE_DRAGGING,
                                                GESTURE_DRAG_END}));
    // Measured from the previous position, 50 - 45; from the start of the drag it would be 10.
    EXPECT_EQ(s_world.delivered[1].values.at("rawdiffX"), 5);
    const Delivered& end = s_world.delivered[3];
    EXPECT_EQ(end.size, 21);
    EXPECT_EQ(end.values.at("isflick"), 0);
    EXPECT_EQ(s_world.delivered[0].ids, std::vector<int32_t>{7});
}

// 40 pixels a frame is about 2400 pixels a second. The drag end comes before the flick and already
// carries isflick 1, while the drag start still reports the first position, 40, and not the 80
// that set it off.
TEST_F(Gestures, AFastReleaseIsAFlick) {
    View_TouchBegan(1, 40, 40);
    Step();
    View_TouchMoved(1, 80, 40);  // 40 pixels: a drag at once
    Step();
    View_TouchMoved(1, 120, 40);
    Step();
    View_TouchEnded(1);
    Step();
    ASSERT_EQ(Subtypes(), (std::vector<int32_t>{GESTURE_DRAG_START, GESTURE_DRAGGING, GESTURE_DRAG_END,
                                                GESTURE_FLICK}));
    EXPECT_EQ(s_world.delivered[2].values.at("isflick"), 1);
    EXPECT_EQ(s_world.delivered[0].values.at("rawposX"), 40);
}

TEST_F(Gestures, AGameWithoutGestureEventsBuildsNothing) {
    s_world.hasEvents = false;
    View_TouchBegan(1, 40, 40);
    View_TouchBegan(2, 140, 40);
    // Long enough for a drag by time, so the empty counts mean that the touches were not followed
    // at all.
    Step(20);
    EXPECT_FALSE(Gesture_InUse());
    EXPECT_EQ(Gesture_TrackerCount(), 0);
    EXPECT_EQ(Gesture_HistoryCount(), 0);
    EXPECT_TRUE(s_world.collectPasses.empty());
}

TEST_F(Gestures, EventDataNamesTheMapOnlyDuringDeliveryAndTheMapLivesUntilTheNextPass) {
    Tap(1, 50, 50);
    ASSERT_EQ(s_world.delivered.size(), 1u);
    EXPECT_TRUE(s_world.delivered[0].eventDataSet);
    EXPECT_EQ(g_EngineDisplay.eventDataMap, -1);
    const int32_t map = s_world.delivered[0].map;
    EXPECT_NE(DsMap_GetByIndex(map), nullptr);
    // One more pass is enough to destroy the map of the pass before.
    Step();
    EXPECT_EQ(DsMap_GetByIndex(map), nullptr);
    // A map the game made in the slot of a destroyed event_data is its own.
    Step(8);
    s_world.delivered.clear();
    // The eight frames before this let the first tap's double-tap time run out; otherwise the next
    // tap would count as its second and give two deliveries.
    s_world.replaceMap = true;
    Tap(1, 50, 50);
    s_world.replaceMap = false;
    const int32_t own = s_world.replacement;
    ASSERT_EQ(s_world.delivered.size(), 1u);
    EXPECT_EQ(own, s_world.delivered.back().map);  // the slot was reused
    Step();
    // The index is the same as the old event_data's, so a clean-up that went by index alone would
    // destroy the game's map here.
    EXPECT_NE(DsMap_GetByIndex(own), nullptr);
    DsMap_DestroyByIndex(own);
    // Every collection of a pass carries that pass's number.
    for (int64_t pass : s_world.collectPasses) EXPECT_LT(pass, s_world.pass);
}

// ---- two fingers ----

TEST_F(Gestures, FingersMovingApartPinchOutAndLiftingOneEndsThePinch) {
    // The fingers begin 100 pixels apart and each round adds 20: 120, 140, 160, 180. They move
    // evenly, so the midpoint stays at 450.
    View_TouchBegan(1, 400, 300);
    View_TouchBegan(2, 500, 300);
    Step();
    for (int32_t k = 1; k <= 4; ++k) {
        View_TouchMoved(1, 400 - 10 * k, 300);
        View_TouchMoved(2, 500 + 10 * k, 300);
        Step();
    }
    View_TouchEnded(2);
    Step();
    const std::vector<Delivered> start = Of(GESTURE_PINCH_START), out = Of(GESTURE_PINCH_OUT),
                                 end = Of(GESTURE_PINCH_END);
    ASSERT_EQ(start.size(), 1u);
    ASSERT_EQ(out.size(), 1u);
    ASSERT_EQ(end.size(), 1u);
    EXPECT_EQ(start[0].size, 23);
    EXPECT_EQ(start[0].values.at("rawmidpointX"), 450);
    EXPECT_EQ(start[0].values.at("relativescale"), 1);
    // Started at 160 pixels apart (frame 3), out to 180.
    EXPECT_NEAR(out[0].values.at("relativescale"), 180.0 / 160.0, 1e-5);
    EXPECT_NEAR(out[0].values.at("absolutescale"), 180.0 / 160.0, 1e-5);
    EXPECT_EQ(end[0].values.at("relativescale"), 1);
    EXPECT_EQ(end[0].values.at("absolutescale"), 1);
    // The event names the touches by device slot, counted from 0, and not by the ids 1 and 2 given
    // to the view.
    EXPECT_EQ(end[0].values.at("touch1"), 0);
    EXPECT_EQ(end[0].values.at("touch2"), 1);
}

TEST_F(Gestures, ATwoFingerDragStartsNoPinchButOneStillFingerApproachedDoes) {
    View_TouchBegan(1, 400, 300);
    View_TouchBegan(2, 500, 300);
    Step();
    // Both fingers go down together and stay 100 pixels apart, so 60 pixels of travel each must
    // not count as a pinch.
    for (int32_t k = 1; k <= 6; ++k) {
        View_TouchMoved(1, 400, 300 + 10 * k);
        View_TouchMoved(2, 500, 300 + 10 * k);
        Step();
    }
    EXPECT_TRUE(Of(GESTURE_PINCH_START).empty());
    View_TouchEnded(1);
    View_TouchEnded(2);
    // 200004 us, so that the first pair's gestures are over before the list is cleared and the
    // second pair touches down.
    Step(12);
    s_world.delivered.clear();

    View_TouchBegan(1, 400, 300);
    View_TouchBegan(2, 500, 300);
    Step();
    // Only the second finger moves, closing the gap from 100 to 60 pixels.
    for (int32_t k = 1; k <= 4; ++k) {
        View_TouchMoved(2, 500 - 10 * k, 300);
        Step();
    }
    EXPECT_EQ(Of(GESTURE_PINCH_START).size(), 1u);
    EXPECT_FALSE(Of(GESTURE_PINCH_IN).empty());
    EXPECT_TRUE(Of(GESTURE_PINCH_OUT).empty());
}

// Two fingers on a line through (500, 400) at angle phi degrees from +x, r pixels from the centre.
void PlaceFingers(double phi, double r, bool began) {
    // The fingers sit opposite each other, 2r apart, with the midpoint fixed. For 60 degrees and r
    // 150 they are at about (425, 270) and (575, 530); at 90 degrees both have x 500.
    const double a = phi * M_PI / 180.0;
    const double x1 = 500 - r * std::cos(a), y1 = 400 - r * std::sin(a);
    const double x2 = 500 + r * std::cos(a), y2 = 400 + r * std::sin(a);
    if (began) {
        View_TouchBegan(1, x1, y1);
        View_TouchBegan(2, x2, y2);
    } else {
        View_TouchMoved(1, x1, y1);
        View_TouchMoved(2, x2, y2);
    }
}

TEST_F(Gestures, TurningFingersRotateWithAnAngleThatGrowsAcrossTheVertical) {
    PlaceFingers(60, 150, true);
    Step();
    // From 60 to 120 degrees, reaching 90 at k = 10. The distance stays at 300, which is why no
    // pinch may start.
    for (int32_t k = 1; k <= 20; ++k) {  // 3 degrees a frame, through 90 (the line vertical)
        PlaceFingers(60 + 3 * k, 150, false);
        Step();
    }
    View_TouchEnded(1);
    Step();
    ASSERT_EQ(Of(GESTURE_ROTATE_START).size(), 1u);
    EXPECT_EQ(Of(GESTURE_ROTATE_START)[0].size, 23);
    EXPECT_EQ(Of(GESTURE_ROTATE_START)[0].values.at("absoluteangle"), 0);
    const std::vector<Delivered> turning = Of(GESTURE_ROTATING);
    ASSERT_GE(turning.size(), 8u);
    double last = 0;
    // Each event should turn by about -3 degrees and push the total further below zero. An angle
    // that wrapped as the line passed the vertical would show as a jump in rel or a rise in abs.
    for (const Delivered& d : turning) {
        const double rel = d.values.at("relativeangle"), abs = d.values.at("absoluteangle");
        EXPECT_NEAR(std::fabs(rel), 3.0, 0.6);
        EXPECT_LT(rel, 0);  // one direction throughout
        EXPECT_LT(abs, last);
        last = abs;
    }
    const std::vector<Delivered> end = Of(GESTURE_ROTATE_END);
    ASSERT_EQ(end.size(), 1u);
    // The end keeps the total angle reached, unlike a pinch end, whose absolutescale goes back to
    // 1.
    EXPECT_NEAR(end[0].values.at("absoluteangle"), last, 1e-4);
    EXPECT_EQ(end[0].values.at("relativeangle"), 0);
    EXPECT_TRUE(Of(GESTURE_PINCH_START).empty());
}

TEST_F(Gestures, APinchAndARotationRunOnTheSameFingers) {
    PlaceFingers(0, 100, true);
    Step();
    // Each frame turns the line by 3 degrees and widens it by 20 pixels, from 200 to 480 in all,
    // so both recognisers have enough to start on.
    for (int32_t k = 1; k <= 14; ++k) {
        PlaceFingers(3 * k, 100 + 10 * k, false);
        Step();
    }
    EXPECT_EQ(Of(GESTURE_PINCH_START).size(), 1u);
    EXPECT_EQ(Of(GESTURE_ROTATE_START).size(), 1u);
    EXPECT_FALSE(Of(GESTURE_PINCH_OUT).empty());
    EXPECT_FALSE(Of(GESTURE_ROTATING).empty());
}

TEST_F(Gestures, AHistoryKeepsAtMost64Samples) {
    View_TouchBegan(1, 10, 10);
    Step(3);
    EXPECT_EQ(Gesture_HistorySamples(0), 3);
    // One sample is added per frame even for a still finger: 103 frames by now, with only the
    // limit kept.
    Step(100);
    EXPECT_EQ(Gesture_HistorySamples(0), kTouchHistorySamples);
    View_TouchEnded(1);
    Step();
    EXPECT_EQ(Gesture_HistorySamples(0), -1);  // ended
    Step();
    EXPECT_EQ(Gesture_HistoryCount(), 0);      // gone a frame after
}

}  // namespace

namespace {

// Seeded random two-finger traces with the frames in which the model of
// tools/make_gesture_fixture.py raises pinch start and rotate start.
TEST_F(Gestures, PinchAndRotateStartWhereTheModelStartsThem) {
    // After any leading lines, each trace is a header with the seed, the number of frames and the
    // two expected start frames, then one row per frame with both fingers' positions.
    std::ifstream in(Test_DataPath("gestures/two_finger_traces.txt"));
    ASSERT_TRUE(in) << "missing fixture";
    std::string line;
    int32_t traces = 0;
    std::getline(in, line);
    while (in && line.rfind("trace", 0) != 0) std::getline(in, line);
    while (in && line.rfind("trace", 0) == 0) {
        std::istringstream head(line);
        std::string word, pinchWord, rotateWord;
        int32_t seed = 0, frames = 0, pinch = 0, rotate = 0;
        head >> word >> seed >> frames >> pinchWord >> pinch >> rotateWord >> rotate;
        // Each trace starts from the same time as a fresh test, whatever the traces before it used
        // up.
        TestClock() = 1000000;
        // -1 stands for no start. It is compared directly with the file's number, so a trace
        // without a start has to give -1 there.
        int32_t gotPinch = -1, gotRotate = -1;
        // The count is tested before the read. The other way round, the check that ends the loop
        // would swallow the next trace's header.
        for (int32_t f = 1; f <= frames && std::getline(in, line); ++f) {
            std::istringstream row(line);
            int32_t frame = 0, ax = 0, ay = 0, bx = 0, by = 0;
            row >> frame >> ax >> ay >> bx >> by;
            if (f == 1) {
                View_TouchBegan(1, ax, ay);
                View_TouchBegan(2, bx, by);
            } else {
                View_TouchMoved(1, ax, ay);
                View_TouchMoved(2, bx, by);
            }
            // Cleared every frame, so that a start found below belongs to frame f; only the first
            // one is kept.
            s_world.delivered.clear();
            Step();
            if (gotPinch < 0 && !Of(GESTURE_PINCH_START).empty()) gotPinch = f;
            if (gotRotate < 0 && !Of(GESTURE_ROTATE_START).empty()) gotRotate = f;
        }
        EXPECT_EQ(gotPinch, pinch) << "trace " << seed;
        EXPECT_EQ(gotRotate, rotate) << "trace " << seed;
        View_TouchEnded(1);
        View_TouchEnded(2);
        Step(2);
        // Drops whatever the lifted fingers left behind, so that no gesture carries over into the
        // next trace, which uses the same touch ids.
        Gesture_Release();
        ++traces;
        std::getline(in, line);
    }
    // Without this count an empty or cut-off fixture would pass with few or no traces compared.
    EXPECT_EQ(traces, 60);
}

}  // namespace
