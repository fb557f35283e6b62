// Skeleton instances on a driven game clock: image index turned into
// animation time (plain steps, forward and backward wraps, half-length
// jumps, a looping and a non-looping rewind past the start), a new animation
// with and without a mix, an animation of duration 0; skeleton events as
// Other 59 with their five-key map (and dropped without an instance being
// drawn); bounds from the pose, rotated about the position; and states
// released by the instance's own Animation Update and skeleton events while
// they are posed.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <string>

#include "data/ds_map.h"
#include "data/ds_tables.h"
#include "draw/sprite_draw.h"
#include "draw/sprite_table.h"
#include "runner/run_globals.h"
#include "skeleton/skeleton_instance.h"
#include "skeleton/spine_animation_state.h"
#include "skeleton_document.h"
#include "value/shared_string.h"
#include "vm/builtin_variables_services.h"
#include "world/world_fixture.h"

namespace {

// "walk" (the first animation): 1 s, the arm moving 30 to the right, event
// "step" at 0.5 s; "run": 2 s; "still": no keys, duration 0.
const char* kSkeletonInstanceDocument = R"({
  "bones": [ { "name": "root" }, { "name": "arm", "parent": "root" } ],
  "slots": [ { "name": "hit", "bone": "arm", "attachment": "box" } ],
  "skins": [ { "name": "default", "attachments": {
    "hit": { "box": { "type": "boundingbox", "vertexCount": 4, "vertices": [ 0, 0, 10, 0, 10, 10, 0, 10 ] } } } } ],
  "events": { "step": { "int": 3, "float": 1.5, "string": "left" }, "mark": { "string": "own" } },
  "animations": {
    "walk": { "bones": { "arm": { "translate": [ { "x": 0 }, { "time": 1, "x": 30 } ] } },
              "events": [ { "time": 0.5, "name": "step", "int": 7 } ] },
    "run": { "bones": { "arm": { "translate": [ { "x": 0 }, { "time": 2, "x": 60 } ] } },
             "events": [ { "time": 0.25, "name": "mark", "float": 2.5 } ] },
    "still": { }
  }
})";

class SkeletonStates : public WorldTest {
protected:
    SkeletonStates() : doc_(kSkeletonInstanceDocument, 1) {}
    void SetUp() override {
        WorldTest::SetUp();
        ASSERT_NE(doc_.data(), nullptr) << doc_.error();
        savedFps_ = g_GameTimer.GetFPS();
        g_GameTimer.SetFPS(30);
        sprite_.playbackSpeed = 30;
        sprite_.playbackSpeedType = 0;
    }
    void TearDown() override {
        g_GameTimer.SetFPS(savedFps_);
        g_DrawingInstance = nullptr;
        WorldTest::TearDown();
    }
    std::unique_ptr<SkeletonInstance> Make() { return std::make_unique<SkeletonInstance>(doc_.data()); }
    bool Pose(SkeletonInstance* s, float frame, float x = 0, float y = 0, float angle = 0) {
        return s->Update(nullptr, &sprite_, frame, x, y, 1, 1, angle);
    }
    static float TrackTime(const SkeletonInstance* s) { return s->State()->tracks[0]->playTime; }

    SkeletonDocument doc_;
    CSprite sprite_;
    double savedFps_ = 0;
};

TEST_F(SkeletonStates, ImageIndexStepsBecomeAnimationTime) {
    struct Case {
        const char* name;
        bool loop;
        std::vector<float> frames;
        float trackTime;
    } cases[] = {
        {"0 to 15 is half the second", true, {0, 15}, 0.5f},
        {"29 to 1 after a forward step wraps forward", true, {0, 15, 29, 1}, 31 / 30.0f},
        {"a jump of half the length is taken as it is", true, {0, 20, 5}, 5 / 30.0f},
        {"a step back right after a step forward is a forward wrap", true, {0, 3, 1}, 31 / 30.0f},
        // 20 is a jump, 18 a step back, 25 a backward wrap of 23 frames.
        {"stepping back past the start loops to the end", true, {0, 20, 18, 25}, 1 - 5 / 30.0f},
        {"without looping it stops at 0", false, {0, 20, 18, 25}, 0},
    };
    for (const Case& c : cases) {
        auto s = Make();
        s->SetAnimation("walk", c.loop, nullptr);
        for (float f : c.frames) Pose(s.get(), f);
        EXPECT_NEAR(TrackTime(s.get()), c.trackTime, 1e-4) << c.name;
        EXPECT_NEAR(s->Frame(), c.frames.back(), 1e-4) << c.name;
    }
    // The pose follows: at frame 15 the arm (and the box) moved 15.
    auto s = Make();
    Pose(s.get(), 0, 100, 50);
    Pose(s.get(), 15, 100, 50);
    float box[4];
    ASSERT_TRUE(s->GetMinMax(box));
    EXPECT_NEAR(box[0], 115, 1e-3);
    EXPECT_NEAR(box[2], 125, 1e-3);
    EXPECT_NEAR(box[1], 40, 1e-3);  // y points down
    EXPECT_NEAR(box[3], 50, 1e-3);
    // Nothing moved: the state is not applied again.
    EXPECT_FALSE(Pose(s.get(), 15, 100, 50));
    EXPECT_FALSE(s->PoseChanged(15));
    EXPECT_TRUE(s->PoseChanged(16));
}

TEST_F(SkeletonStates, NewAnimationsResetTheFrameUnlessTheyMix) {
    auto s = Make();
    Pose(s.get(), 0);
    Pose(s.get(), 10);
    EXPECT_FALSE(s->SetAnimation("run", true, nullptr));
    EXPECT_EQ(s->Frame(), 0);
    EXPECT_TRUE(s->Dirty());
    EXPECT_STREQ(s->GetTrackAnimationName(0), "run");
    EXPECT_FLOAT_EQ(s->GetTrackFrame(&sprite_, 0), 60);

    auto mixed = Make();
    mixed->SetMix("walk", "run", 0.25f);
    Pose(mixed.get(), 0);
    Pose(mixed.get(), 10);
    EXPECT_TRUE(mixed->SetAnimation("run", true, nullptr));
    EXPECT_EQ(mixed->Frame(), 10);
    EXPECT_FALSE(mixed->Dirty());

    EXPECT_FALSE(s->SetAnimation("nothing", true, nullptr));
    EXPECT_STREQ(s->GetTrackAnimationName(0), "run");
    EXPECT_FALSE(s->SetAnimationOnTrack("walk", 1, true, nullptr));  // other tracks never report a mix
    EXPECT_STREQ(s->GetTrackAnimationName(1), "walk");
}

TEST_F(SkeletonStates, AnAnimationWithoutLengthAdvancesOneSecondWhenDirty) {
    auto s = Make();
    s->SetAnimation("still", true, nullptr);
    EXPECT_FLOAT_EQ(s->GetTrackFrame(&sprite_, 0), 0);
    Pose(s.get(), 0);
    EXPECT_FLOAT_EQ(TrackTime(s.get()), 1);
    EXPECT_FALSE(s->Dirty());
}

TEST_F(SkeletonStates, FrameQueriesUseTheGameRate) {
    g_GameTimer.SetFPS(60);
    auto s = Make();
    sprite_.playbackSpeedType = 1;  // per game frame: the game's rate
    EXPECT_FLOAT_EQ(s->GetTrackFrame(&sprite_, 0), 60);
    EXPECT_FLOAT_EQ(s->GetTrackFrame(&sprite_, 3), 0);
    EXPECT_EQ(s->GetAnimationFrames("run"), 120);
    EXPECT_FLOAT_EQ(s->GetAnimationDuration("run"), 2);
    EXPECT_EQ(s->GetAnimationFrames("nothing"), 0);
    s->SetFrame(0, 75);  // wraps into the 60 frames
    EXPECT_NEAR(s->GetFrame(0), 15, 1e-4);
    EXPECT_TRUE(s->Dirty());
    EXPECT_EQ(s->GetEventFrames("walk", "step"), std::vector<float>{30});
    EXPECT_TRUE(s->GetEventFrames("walk", "mark").empty());
    EXPECT_TRUE(s->GetEventFrames("still", "step").empty());
    EXPECT_TRUE(s->IsLooping(0));
    EXPECT_FALSE(s->IsFinished(0));
    EXPECT_FALSE(s->IsLooping(5));

    SkeletonInstance empty(nullptr);  // no skeleton data: every answer is empty
    EXPECT_FALSE(empty.Update(nullptr, &sprite_, 3, 0, 0, 1, 1, 0));
    EXPECT_FALSE(empty.SetAnimation(nullptr, true, nullptr));
    EXPECT_FLOAT_EQ(empty.GetTrackFrame(&sprite_, 0), 0);
    EXPECT_STREQ(empty.GetSkinName(), "");
    float box[4];
    EXPECT_FALSE(empty.GetBoundingBox(box, 0, 0, 0, 1, 1, 0));
}

TEST_F(SkeletonStates, BoundsAreRotatedAboutThePosition) {
    auto s = Make();
    float box[4];
    ASSERT_TRUE(s->GetBoundingBox(box, 0, 100, 50, 2, 1, 90));
    // Unrotated the box is (100, 40) .. (120, 50); turned by -90 degrees
    // about (100, 50).
    EXPECT_NEAR(box[0], 90, 1e-3);
    EXPECT_NEAR(box[1], 30, 1e-3);
    EXPECT_NEAR(box[2], 100, 1e-3);
    EXPECT_NEAR(box[3], 50, 1e-3);
    EXPECT_EQ(s->GetNumBounds(), 1);
    const char* name = nullptr;
    int32_t count = 0;
    const float* vertices = nullptr;
    ASSERT_TRUE(s->GetBounds(0, &name, &count, &vertices));
    EXPECT_STREQ(name, "box");
    EXPECT_EQ(count, 4);
    EXPECT_FALSE(s->GetBounds(1, &name, &count, &vertices));
}

// The event map's entries as text.
std::map<std::string, std::string> MapText(int32_t index) {
    std::map<std::string, std::string> out;
    CDS_Map* map = DsMap_GetByIndex(index);
    if (!map) return out;
    for (const char* key : {"name", "track", "integer", "float", "string"}) {
        RValue k;
        RValue_CreateString(&k, key);
        if (DsMapEntry* e = map->Find(&k))
            out[key] = (e->value.kind & 0xFFFFFF) == 1 ? SharedString_Text(e->value.str) : std::to_string(e->value.real);
        RValue_Free(&k);
    }
    return out;
}

TEST_F(SkeletonStates, EventsReachTheInstanceBeingDrawnWithTheirMap) {
    std::vector<std::map<std::string, std::string>> seen;
    std::vector<int32_t> maps;
    AddEvent(AddObject(0), EV_OTHER, 59, "event", [&](ScriptObject*, ScriptObject*) {
        maps.push_back(g_EngineDisplay.eventDataMap);
        seen.push_back(MapText(g_EngineDisplay.eventDataMap));
    });
    Link();
    Instance* inst = Spawn(0);

    int32_t lastUsed = 0, used = 0;
    const int32_t before = DsMap_DebugCount(&lastUsed, &used);
    auto s = Make();
    Pose(s.get(), 0);
    Pose(s.get(), 14);
    g_DrawingInstance = nullptr;
    Pose(s.get(), 16);  // passes "step" with no instance being drawn: dropped
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(DsMap_DebugCount(&lastUsed, &used), before);

    g_DrawingInstance = inst;
    s->SetAnimationOnTrack("run", 2, true, nullptr);
    Pose(s.get(), 29);  // track 2 passes "mark" at 0.25 s
    Pose(s.get(), 1);   // a forward wrap
    Pose(s.get(), 16);  // track 0 passes "step" again
    std::map<std::string, std::string> mark = {
        {"name", "mark"}, {"track", "2.000000"}, {"integer", "0.000000"}, {"float", "2.500000"}, {"string", "own"}};
    std::map<std::string, std::string> step = {
        {"name", "step"}, {"track", "0.000000"}, {"integer", "7.000000"}, {"float", "1.500000"}, {"string", "left"}};
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], mark);
    EXPECT_EQ(seen[1], step);
    EXPECT_EQ(g_EngineDisplay.eventDataMap, -1);
    for (int32_t map : maps) EXPECT_EQ(DsMap_GetByIndex(map), nullptr);
    EXPECT_EQ(DsMap_DebugCount(&lastUsed, &used), before);
}

TEST_F(SkeletonStates, StatesReleasedByTheirOwnEventsLiveUntilThePoseReturns) {
    // Other 58 and Other 59 release the state being posed (as changing the
    // sprite or destroying the instance does); the address checker sees any
    // later use.
    SkeletonInstance* releasing = nullptr;
    auto release = [&](ScriptObject*, ScriptObject*) { SkeletonInstance_Release(releasing); };
    AddEvent(AddObject(0), EV_OTHER, 58, "update", release);
    AddEvent(AddObject(1), EV_OTHER, 59, "event", release);
    Link();

    releasing = new SkeletonInstance(doc_.data());
    EXPECT_TRUE(releasing->Update(Spawn(0), &sprite_, 0, 0, 0, 1, 1, 0));

    releasing = new SkeletonInstance(doc_.data());
    g_DrawingInstance = Spawn(1);
    float box[4];
    EXPECT_TRUE(releasing->GetBoundingBox(box, 0, 0, 0, 1, 1, 0));
    EXPECT_TRUE(releasing->GetBoundingBox(box, 20, 0, 0, 1, 1, 0));  // passes "step"
    EXPECT_NEAR(box[0], 20, 1e-3);
    EXPECT_EQ(m_log.size(), 2u);
}

}  // namespace
