// The animation state: notice sequences as tables (changes, replacement
// before apply, clear, mix to empty, loop wraps with events, listeners that
// set animations), speeds and endTime, mixed poses worked from the mixing
// rules (the rotation path, holdOutgoing, the attachment and draw-order mix
// limits, layered and additive tracks), refused track numbers, and a seeded
// random mix of every operation with re-entrant listeners.
#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "animation_rig.h"
#include "skeleton/spine_animation_state.h"
#include "skeleton/spine_event.h"
#include "skeleton/spine_slot.h"

namespace {

// Drives an animation state against a small built skeleton and checks two results: the order of
// the notices it sends and the local bone and slot values it leaves. Most tests build a StateRig,
// whose listener appends each notice as text to the shared g_log, then set entries, step time and
// compare. Building a rig clears that log, so one rig at a time may be in use. The random test has
// its own rig and listener, compares no log, and instead checks that the notice queue is idle
// after each operation. The names below are indexed by SpineEventType, so their order must match
// that enum.
const char* const kTypeNames[] = {"start", "interrupt", "end", "complete", "dispose", "event"};

// Shared by the listeners, which are plain functions with no place for a test's own data. It holds
// text copies, so it can be read after the entries it describes are disposed.
std::vector<std::string> g_log;

std::string Describe(SpineEventType type, SpineTrackEntry* entry, SpineEvent* event) {
    std::ostringstream out;
    out << kTypeNames[type] << ":" << entry->animation->name;
    if (event) out << "@" << event->time;
    return out.str();
}

void StateListener(SpineAnimationState*, SpineEventType type, SpineTrackEntry* entry, SpineEvent* event) {
    g_log.push_back(Describe(type, entry, event));
}
// The "E:" prefix tells an entry's own listener apart from the state's in the one log, which makes
// their relative order visible.
void EntryListener(SpineAnimationState*, SpineEventType type, SpineTrackEntry* entry, SpineEvent* event) {
    g_log.push_back("E:" + Describe(type, entry, event));
}

// The rig with animations:
//   a, b, c: rotate the arm to 40 (offset from setup 10), duration 1;
//   ev: duration 2 with events at 0.5 and 1.9;
//   zero: duration 0.
struct StateRig {
    // Declared first and so destroyed last: the destructor body releases the state and the mix
    // data while the skeleton data they refer to still exists.
    AnimationRig rig;
    SpineAnimationStateData* data = nullptr;
    SpineAnimationState* state = nullptr;
    SpineSkeleton* sk = nullptr;

    // The extra animations from more are added before the skeleton and the state are made, so
    // everything created afterwards sees the complete data.
    explicit StateRig(const std::function<void(SkeletonDataBuilder&)>& more = nullptr) {
        SkeletonDataBuilder& b = rig.builder;
        for (const char* name : {"a", "b", "c"})
            b.Animation(name, 1, {BoneKeys(SPINE_TIMELINE_ROTATE, 1, {{0, 0}, {1, 40}})});
        SpineEventData* eventData = SpineEventData_Create("e");
        b.data()->events = SPINE_CALLOC(SpineEventData*, 1);
        b.data()->events[0] = eventData;
        b.data()->eventCount = 1;
        // Two keys in a 2-second animation, one early and one close to the end, let a single step
        // cross the end of one pass and the early key of the next.
        SpineEventTimeline* events = SpineEventTimeline_Create(2);
        SpineEventTimeline_SetFrame(events, 0, SpineEvent_Create(eventData, 0.5f));
        SpineEventTimeline_SetFrame(events, 1, SpineEvent_Create(eventData, 1.9f));
        b.Animation("ev", 2, {events});
        b.Animation("zero", 0, {});
        if (more) more(b);
        sk = rig.Make();
        data = SpineAnimationStateData_Create(b.data());
        state = SpineAnimationState_Create(data);
        state->listener = StateListener;
        // Cleared last, so a test's log starts with its own first notice and carries nothing over
        // from an earlier rig.
        g_log.clear();
    }
    ~StateRig() {
        // The state goes first because it points at the mix data (state->data).
        SpineAnimationState_Dispose(state);
        SpineAnimationStateData_Dispose(data);
    }
    SpineAnimation* Anim(const char* name) { return SpineSkeletonData_FindAnimation(rig.builder.data(), name); }
    SpineTrackEntry* Set(int track, const char* name, bool loop = false) {
        return SpineAnimationState_SetAnimation(state, track, Anim(name), loop);
    }
    // Update moves the times on, then Apply poses the skeleton at them. World transforms are not
    // computed here, so tests read local values such as rotation and x. Step(0) still applies,
    // which marks an entry as applied without moving its time.
    void Step(float delta) {
        SpineAnimationState_Update(state, delta);
        SpineAnimationState_Apply(state, sk);
    }
    void Steps(int count, float delta) {
        for (int i = 0; i < count; ++i) Step(delta);
    }
};

using Log = std::vector<std::string>;

// Each row runs its operations on a new rig and lists the full log expected, so an extra or
// missing notice fails as well as a wrong order.
TEST(SpineAnimationState, NoticeSequences) {
    struct Row {
        const char* what;
        std::function<void(StateRig&)> run;
        Log expected;
    };
    const Row rows[] = {
        {"a plain change",
         [](StateRig& r) {
             // The mix lasts 0.2 s and the four steps after the change cover 0.4 s, so a is fully
             // mixed out and its end and dispose arrive. Neither animation reaches its 1-second
             // length, hence no complete.
             SpineAnimationStateData_SetMixDuration(r.data, "a", "b", 0.2f);
             r.Set(0, "a");
             r.Step(0.1f);
             r.Set(0, "b");
             r.Steps(4, 0.1f);
         },
         {"start:a", "interrupt:a", "start:b", "end:a", "dispose:a"}},
        {"an entry replaced before it was applied",
         [](StateRig& r) {
             r.Set(0, "a");
             r.Step(0.1f);
             r.Set(0, "b");
             // b was set but not applied, so it has no pose to mix from. It ends at once, and c
             // mixes from a, the last entry that was applied.
             r.Set(0, "c");
             EXPECT_EQ(SpineAnimationState_GetTrackEntry(r.state, 0)->mixFrom->animation, r.Anim("a"));
         },
         {"start:a", "interrupt:a", "start:b", "interrupt:b", "end:b", "dispose:b", "start:c"}},
        {"set twice before any update",
         [](StateRig& r) {
             r.Set(0, "a");
             // No step came before this, so a has nothing to mix out either: it is disposed before
             // b starts and b has no mixFrom.
             r.Set(0, "b");
             EXPECT_EQ(SpineAnimationState_GetTrackEntry(r.state, 0)->mixFrom, nullptr);
         },
         {"start:a", "interrupt:a", "end:a", "dispose:a", "start:b"}},
        {"clear track",
         [](StateRig& r) {
             r.Set(0, "a");
             r.Step(0.1f);
             r.Set(0, "b");
             // Ends the current entry b first and then a, which b was mixing from. The two calls
             // after it, on the now empty track and on a track not used so far, add no notices.
             SpineAnimationState_ClearTrack(r.state, 0);
             SpineAnimationState_ClearTrack(r.state, 0);
             SpineAnimationState_ClearTrack(r.state, 7);
             EXPECT_EQ(SpineAnimationState_GetTrackEntry(r.state, 0), nullptr);
         },
         {"start:a", "interrupt:a", "start:b", "end:b", "dispose:b", "end:a", "dispose:a"}},
        {"mix to empty",
         [](StateRig& r) {
             r.Set(0, "a");
             r.Step(0.1f);
             SpineAnimationState_MixToEmpty(r.state, 0, 0.5f);
             // 1.5 s in all, well past the 0.5 s mix, so the empty entry is removed too and the
             // track reads null. The empty entry completes while a is still mixing out, which is
             // why its complete comes before end:a.
             r.Steps(6, 0.25f);
             EXPECT_EQ(SpineAnimationState_GetTrackEntry(r.state, 0), nullptr);
         },
         {"start:a", "interrupt:a", "start:<empty>", "complete:<empty>", "end:a", "dispose:a", "end:<empty>",
          "dispose:<empty>"}},
        {"a loop wrap: the old pass's events, complete, the new pass's",
         [](StateRig& r) {
             r.Set(0, "ev", true);
             // The times reached are 0, 1.8 and 2.6. The second step passes the key at 0.5; the
             // third passes 1.9, the end at 2, and 0.5 again, as 2.6 is 0.6 into the second pass.
             r.Step(0);
             r.Step(1.8f);
             r.Step(0.8f);
         },
         {"start:ev", "event:ev@0.5", "event:ev@1.9", "complete:ev", "event:ev@0.5"}},
        {"a non-looping animation completes once and keeps playing",
         [](StateRig& r) {
             r.Set(0, "a");
             // 2.5 s on a 1-second animation. The entry stays on its track and holds the last key,
             // 10 from setup plus 40, giving 50.
             r.Steps(5, 0.5f);
             EXPECT_FLOAT_EQ(r.sk->bones[1]->rotation, 50);
             EXPECT_NE(SpineAnimationState_GetTrackEntry(r.state, 0), nullptr);
         },
         {"start:a", "complete:a"}},
        {"a looping animation of duration 0 completes at every apply",
         [](StateRig& r) {
             r.Set(0, "zero", true);
             r.Steps(3, 0.1f);
         },
         {"start:zero", "complete:zero", "complete:zero", "complete:zero"}},
        {"the entry's listener hears before the state's",
         [](StateRig& r) {
             // The listener is attached after the set has returned, so the start notice reached
             // the state's listener alone.
             r.Set(0, "a")->listener = EntryListener;
             SpineAnimationState_ClearTrack(r.state, 0);
         },
         {"start:a", "E:end:a", "end:a", "E:dispose:a", "dispose:a"}},
    };
    // The log is compared while the rig is still alive, so nothing its destructor might cause can
    // enter the comparison.
    for (const Row& row : rows) {
        StateRig r;
        row.run(r);
        EXPECT_EQ(g_log, row.expected) << row.what;
    }
}

// Sets b on track 0 from a's complete notice.
void SetBOnComplete(SpineAnimationState* state, SpineEventType type, SpineTrackEntry* entry, SpineEvent* event) {
    StateListener(state, type, entry, event);
    // The track and name tests keep the completion of c on track 1, or of b later, from setting b
    // again.
    if (type == SPINE_EVENT_COMPLETE && entry->trackNumber == 0 && std::string(entry->animation->name) == "a")
        SpineAnimationState_SetAnimation(state, 0, SpineSkeletonData_FindAnimation(state->data->skeletonData, "b"),
                                         false);
}

TEST(SpineAnimationState, AListenerSettingAnAnimationJoinsTheRunningDrain) {
    StateRig r;
    r.state->listener = SetBOnComplete;
    r.Set(0, "a");
    r.Set(1, "c");
    r.Step(0.6f);
    // Both tracks go from 0.6 to 1.2 and complete in this one step. The two completes are already
    // queued when the listener sets b, so interrupt:a and start:b follow complete:c instead of
    // cutting in before it.
    r.Step(0.6f);
    EXPECT_EQ(g_log, (Log{"start:a", "start:c", "complete:a", "complete:c", "interrupt:a", "start:b"}));
    EXPECT_EQ(SpineAnimationState_GetTrackEntry(r.state, 0)->animation, r.Anim("b"));
}

// Clears the track from a start notice: the entry set is gone when the set
// returns.
void ClearOnStart(SpineAnimationState* state, SpineEventType type, SpineTrackEntry* entry, SpineEvent* event) {
    // Logs before clearing, because the clear ends the very entry this notice is about.
    StateListener(state, type, entry, event);
    if (type == SPINE_EVENT_START) SpineAnimationState_ClearTrack(state, entry->trackNumber);
}

TEST(SpineAnimationState, AnEntryEndedByAListenerIsNotHandedBack) {
    StateRig r;
    r.state->listener = ClearOnStart;
    // The start notice is delivered before the set returns, and by then the listener has ended the
    // entry. Null spares the caller a pointer to a disposed entry, so callers must check the
    // result before writing to it.
    EXPECT_EQ(r.Set(0, "a"), nullptr);
    EXPECT_EQ(SpineAnimationState_MixToEmpty(r.state, 1, 0.5f), nullptr);
    EXPECT_EQ(g_log, (Log{"start:a", "end:a", "dispose:a", "start:<empty>", "end:<empty>", "dispose:<empty>"}));
}

TEST(SpineAnimationState, SpeedsAndTrackNumbers) {
    StateRig r;
    SpineTrackEntry* still = r.Set(0, "a");
    still->speed = 0;
    SpineTrackEntry* fast = r.Set(1, "b");
    // The state's speed multiplies with the entry's: 0.5 x 2 x 1 gives 1 for fast, and 0.5 x 2 x 0
    // gives 0 for still.
    r.state->speed = 2;
    r.Step(0.5f);
    EXPECT_FLOAT_EQ(still->playTime, 0);
    EXPECT_FLOAT_EQ(fast->playTime, 1);
    // Negative and too-high track numbers are refused.
    EXPECT_EQ(r.Set(-1, "a"), nullptr);
    // Valid numbers run from 0 to the limit minus 1, so the limit itself is refused. The count of
    // 2 checked below shows that refused numbers do not enlarge the track table.
    EXPECT_EQ(r.Set(kSpineDefaultTrackLimit, "a"), nullptr);
    EXPECT_EQ(SpineAnimationState_MixToEmpty(r.state, -3, 1), nullptr);
    SpineAnimationState_ClearTrack(r.state, -1);
    EXPECT_EQ(SpineAnimationState_GetTrackEntry(r.state, -1), nullptr);
    EXPECT_EQ(r.state->trackCount, 2);
    // The highest allowed number stretches the table to the full limit, although the tracks
    // between hold no entry.
    EXPECT_NE(r.Set(kSpineDefaultTrackLimit - 1, "a"), nullptr);
    EXPECT_EQ(r.state->trackCount, kSpineDefaultTrackLimit);
    // The limit is read at each set, so lowering it refuses track 5 even though the table already
    // reaches that far.
    r.state->trackLimit = 5;
    EXPECT_EQ(r.Set(5, "a"), nullptr);
    // The mix table: unknown names change nothing; the last write wins.
    SpineAnimationStateData_SetMixDuration(r.data, "a", "nope", 3);
    SpineAnimationStateData_SetMixDuration(r.data, "a", "b", 3);
    SpineAnimationStateData_SetMixDuration(r.data, "a", "b", 4);
    // The table is directional: a to b was given 4, while b to a has no value of its own and takes
    // this fallback.
    r.data->fallbackMix = 0.5f;
    EXPECT_FLOAT_EQ(SpineAnimationStateData_GetMixDuration(r.data, r.Anim("a"), r.Anim("b")), 4);
    EXPECT_FLOAT_EQ(SpineAnimationStateData_GetMixDuration(r.data, r.Anim("b"), r.Anim("a")), 0.5f);
}

TEST(SpineAnimationState, AnEntryPastEndTimeRestoresSetupThenEmptiesItsTrack) {
    StateRig r;
    SpineTrackEntry* entry = r.Set(0, "a");
    entry->endTime = 0.5f;
    r.Step(0.25f);
    EXPECT_FLOAT_EQ(r.sk->bones[1]->rotation, 20);  // 10 + 40 x 0.25
    // Time reaches 0.6, past endTime 0.5. The entry stays for this one apply at weight 0, so the
    // bone returns to setup; removing it at once would leave the arm in its last pose. The next
    // step empties the track.
    r.Step(0.35f);
    EXPECT_FLOAT_EQ(r.sk->bones[1]->rotation, 10);  // applied at weight 0: setup
    EXPECT_NE(SpineAnimationState_GetTrackEntry(r.state, 0), nullptr);
    r.Step(0.1f);
    EXPECT_EQ(SpineAnimationState_GetTrackEntry(r.state, 0), nullptr);
    EXPECT_EQ(g_log, (Log{"start:a", "end:a", "dispose:a"}));
}

// ---- mixing -------------------------------------------------------------------------------

TEST(SpineAnimationState, RotationMixTakesTheShortWayAndKeepsItsDirection) {
    StateRig r([](SkeletonDataBuilder& b) {
        b.Animation("at170", 1, {BoneKeys(SPINE_TIMELINE_ROTATE, 1, {{0, 170}})});
        b.Animation("at-170", 1, {BoneKeys(SPINE_TIMELINE_ROTATE, 1, {{0, -170}})});
    });
    // With setup rotation 0 the keys are the bone's angles themselves, 170 and -170.
    r.sk->bones[1]->data->rotation = 0;
    SpineAnimationStateData_SetMixDuration(r.data, "at170", "at-170", 1);
    r.Set(0, "at170", true);
    // Applies at170 once. An entry replaced before its first apply would be dropped, and there
    // would be no mix to observe.
    r.Step(0);
    EXPECT_FLOAT_EQ(r.sk->bones[1]->rotation, 170);
    r.Set(0, "at-170", true);
    std::vector<float> rotations;
    for (int i = 0; i < 4; ++i) {
        // The short way from 170 to -170 is +20 degrees, so quarter steps give 175, 180 and 185.
        // The direction must hold past 180, where the raw angles would suggest turning back. The
        // last value, -170, is the same angle as 190.
        r.Step(0.25f);
        rotations.push_back(r.sk->bones[1]->rotation);
    }
    // Through 180, not back through 0; at the end of the mix the key itself.
    EXPECT_EQ(rotations, (std::vector<float>{175, 180, 185, -170}));
}

struct HoldCase {
    bool holdOutgoing;
    float expectedX;
};

TEST(SpineAnimationState, HoldOutgoingKeepsWhatTheIncomingEntryDoesNotKey) {
    for (HoldCase c : {HoldCase{false, 15}, HoldCase{true, 30}}) {
        StateRig r([](SkeletonDataBuilder& b) {
            b.Animation("move", 1, {BoneKeys(SPINE_TIMELINE_ROTATE, 1, {{0, 40}}),
                                    BoneKeys(SPINE_TIMELINE_TRANSLATEX, 1, {{0, 30}})});
            b.Animation("turn", 1, {BoneKeys(SPINE_TIMELINE_ROTATE, 1, {{0, 0}})});
        });
        SpineAnimationStateData_SetMixDuration(r.data, "move", "turn", 1);
        r.Set(0, "move", true);
        r.Step(0);
        EXPECT_FLOAT_EQ(r.sk->bones[1]->x, 30);
        // Set after the entry exists but before it is first applied. Turn has no x key: without
        // the hold, x mixes from 30 towards setup 0 and is 15 halfway; with it, the outgoing 30
        // stays in full.
        r.Set(0, "turn", true)->holdOutgoing = c.holdOutgoing;
        r.Step(0.5f);
        EXPECT_FLOAT_EQ(r.sk->bones[1]->x, c.expectedX) << "holdOutgoing " << c.holdOutgoing;
        EXPECT_FLOAT_EQ(r.sk->bones[1]->rotation, 30);  // 50 mixed halfway to 10
    }
}

TEST(SpineAnimationState, AttachmentAndDrawOrderMixLimits) {
    struct Row {
        float limit;
        float fraction;
        const char* attachment;
        int32_t firstDrawn;
    };
    // The outgoing attachment and draw order last while the mix fraction is below the limit. Limit
    // 0.5 keeps p2 and the reversed order at 0.25 and gives them up at 0.75; limit 0 gives them up
    // at 0.25 already.
    const Row rows[] = {{0, 0.25f, "p1", 0}, {0.5f, 0.25f, "p2", 2}, {0.5f, 0.75f, "p1", 0}};
    for (const Row& row : rows) {
        StateRig r([](SkeletonDataBuilder& b) {
            SpineDrawOrderTimeline* order = SpineDrawOrderTimeline_Create(1, 3);
            // Slot 2 is drawn first, so a first index of 2 means the animation's order is in force
            // and 0 means setup order.
            const int32_t reversed[] = {2, 1, 0};
            SpineDrawOrderTimeline_SetFrame(order, 0, 0, reversed);
            b.Animation("show", 1, {AttachmentKeys(0, {{0, "p2"}}), order});
        });
        SpineAnimationStateData_SetMixDuration(r.data, "show", "a", 1);
        SpineTrackEntry* show = r.Set(0, "show", true);
        // The limits belong to the entry being mixed out, not to the one coming in. Animation a
        // keys rotation alone, so what show gives up falls back to setup.
        show->attachmentMixLimit = row.limit;
        show->drawOrderMixLimit = row.limit;
        r.Step(0);
        EXPECT_STREQ(r.sk->slots[0]->attachment->name, "p2");
        EXPECT_EQ(r.sk->drawOrder[0]->data->index, 2);
        r.Set(0, "a", true);
        r.Step(0);
        r.Step(row.fraction);
        ASSERT_NE(r.sk->slots[0]->attachment, nullptr);
        EXPECT_STREQ(r.sk->slots[0]->attachment->name, row.attachment) << row.limit << " at " << row.fraction;
        EXPECT_EQ(r.sk->drawOrder[0]->data->index, row.firstDrawn) << row.limit << " at " << row.fraction;
    }
}

TEST(SpineAnimationState, LayeredAndAdditiveTracks) {
    StateRig r([](SkeletonDataBuilder& b) {
        b.Animation("base", 1, {BoneKeys(SPINE_TIMELINE_ROTATE, 1, {{0, 40}}),
                                BoneKeys(SPINE_TIMELINE_TRANSLATEX, 1, {{0, 30}})});
        b.Animation("over", 1, {BoneKeys(SPINE_TIMELINE_ROTATE, 1, {{0, 80}})});
        b.Animation("nudge", 1, {BoneKeys(SPINE_TIMELINE_TRANSLATEX, 1, {{0, 5}})});
    });
    r.Set(0, "base", true);
    SpineTrackEntry* over = r.Set(1, "over", true);
    // Track 1 mixes over the pose track 0 has just left, so half weight lands midway between 50
    // and 90.
    over->alpha = 0.5f;
    SpineTrackEntry* nudge = r.Set(2, "nudge", true);
    nudge->blend = SPINE_MIX_ADD;
    r.Step(0);
    EXPECT_FLOAT_EQ(r.sk->bones[1]->rotation, 70);  // 50 + (90 - 50) x 0.5
    EXPECT_FLOAT_EQ(r.sk->bones[1]->x, 35);         // 30 + 5
    // A second apply would give 40 if the additive 5 were put on top of the previous frame's x.
    r.Step(0.1f);
    EXPECT_FLOAT_EQ(r.sk->bones[1]->x, 35);         // additive from track 0's pose each frame
}

// ---- random operations ----------------------------------------------------------------

std::mt19937* g_random = nullptr;
// Operations made from a listener raise further notices, which may start more operations; the
// budget bounds that chain.
int g_reentryBudget = 0;

// Sets, clears or mixes to empty from any notice, within a budget per outer
// operation, and never touches an entry after its dispose notice.
void ReentrantListener(SpineAnimationState* state, SpineEventType type, SpineTrackEntry* entry, SpineEvent* event) {
    (void)event;
    // Checked for dispose notices too, so the entry must still be readable while its dispose is
    // delivered. A failure leaves this listener, not the whole test.
    ASSERT_NE(entry->animation, nullptr);
    if (g_reentryBudget <= 0 || type == SPINE_EVENT_DISPOSE) return;
    const uint32_t roll = (*g_random)() % 10;
    if (roll > 2) return;
    // Spent before the operation, so any notice handled during it already sees the smaller budget.
    --g_reentryBudget;
    const SpineSkeletonData* data = state->data->skeletonData;
    const int32_t track = static_cast<int32_t>((*g_random)() % 4);
    if (roll == 0)
        SpineAnimationState_SetAnimation(state, track, data->animations[(*g_random)() % data->animationCount],
                                         (*g_random)() % 2);
    else if (roll == 1)
        SpineAnimationState_ClearTrack(state, track);
    else
        SpineAnimationState_MixToEmpty(state, track, 0.1f);
}

// Returns one of eight kinds with 1 to 3 frames at 0, 0.3 and 0.6 s. Kinds with their own frame
// setters are filled and returned inside the switch; the others leave it and share the loop at the
// end.
SpineTimeline* RandomTimeline(std::mt19937& rng, SpineMeshAttachment* mesh, SpineEventData* eventData) {
    const auto index = [&] { return static_cast<int32_t>(rng() % 6) - 1; };  // -1 .. 4: some out of range
    const int32_t frames = 1 + static_cast<int32_t>(rng() % 3);
    std::uniform_real_distribution<float> value(-2, 2);
    SpineTimeline* timeline = nullptr;
    switch (rng() % 8) {
        case 0: {
            static const SpineTimelineType bones[] = {SPINE_TIMELINE_ROTATE, SPINE_TIMELINE_TRANSLATE,
                                                      SPINE_TIMELINE_SCALE, SPINE_TIMELINE_SHEARY};
            timeline = SpineBoneTimeline_Create(bones[rng() % 4], frames, 0, index());
            break;
        }
        case 1: {
            static const SpineTimelineType slots[] = {SPINE_TIMELINE_RGBA, SPINE_TIMELINE_RGB, SPINE_TIMELINE_ALPHA,
                                                      SPINE_TIMELINE_RGBA2};
            timeline = SpineSlotCurveTimeline_Create(slots[rng() % 4], frames, 0, index());
            break;
        }
        case 2: {
            static const SpineTimelineType kinds[] = {SPINE_TIMELINE_IK, SPINE_TIMELINE_TRANSFORM,
                                                      SPINE_TIMELINE_PATH_POSITION, SPINE_TIMELINE_PATH_MIX};
            timeline = SpineConstraintTimeline_Create(kinds[rng() % 4], frames, 0, index());
            break;
        }
        case 3: {
            auto* t = SpineAttachmentTimeline_Create(frames, index());
            // A null name is a key too, so about half of the frames carry no attachment.
            for (int32_t f = 0; f < frames; ++f) SpineAttachmentTimeline_SetFrame(t, f, 0.3f * f, rng() % 2 ? "p2" : nullptr);
            return t;
        }
        case 4: {
            auto* t = SpineDeformTimeline_Create(frames, 4, 0, index(), mesh);
            const float v[] = {value(rng), value(rng), value(rng), value(rng)};
            for (int32_t f = 0; f < frames; ++f) SpineDeformTimeline_SetFrame(t, f, 0.3f * f, v);
            return t;
        }
        case 5: {
            auto* t = SpineEventTimeline_Create(frames);
            for (int32_t f = 0; f < frames; ++f) SpineEventTimeline_SetFrame(t, f, SpineEvent_Create(eventData, 0.3f * f));
            return t;
        }
        case 6: {
            auto* t = SpineDrawOrderTimeline_Create(frames, 3);
            // The rig has three slots, yet these numbers may be out of range or repeated, so the
            // order need not be a permutation. About a third of the frames pass no order at all.
            const int32_t order[] = {index(), index(), index()};
            for (int32_t f = 0; f < frames; ++f) SpineDrawOrderTimeline_SetFrame(t, f, 0.3f * f, rng() % 3 ? order : nullptr);
            return t;
        }
        default:
            // A rotation of bone 1, the arm, gives a share of timelines whose target is sure to
            // exist.
            timeline = SpineBoneTimeline_Create(SPINE_TIMELINE_ROTATE, frames, 0, 1);
            break;
    }
    for (int32_t f = 0; f < frames; ++f) {
        // Eight values are drawn whatever the timeline kind, so one loop can fill kinds that need
        // different numbers of them.
        float values[8];
        for (float& v : values) v = value(rng);
        SpineTimeline_SetFrameValues(timeline, f, 0.3f * f, values);
    }
    return timeline;
}

TEST(SpineAnimationState, SeededRandomOperationsWithReentrantListeners) {
    std::mt19937 rng(84);
    // The listener draws from the same generator as the test, so the fixed seed covers its choices
    // too and a failing run can be repeated.
    g_random = &rng;
    AnimationRig rig;
    SpineEventData* eventData = SpineEventData_Create("e");
    rig.builder.data()->events = SPINE_CALLOC(SpineEventData*, 1);
    rig.builder.data()->events[0] = eventData;
    rig.builder.data()->eventCount = 1;
    for (int i = 0; i < 200; ++i) {
        const std::string name = "anim" + std::to_string(i);
        std::vector<SpineTimeline*> timelines;
        const int count = static_cast<int>(rng() % 5);
        for (int t = 0; t < count; ++t) timelines.push_back(RandomTimeline(rng, rig.mesh, eventData));
        SpineTimelineArray* array = SpineTimelineArray_Create(1);
        for (SpineTimeline* t : timelines) SpineTimelineArray_Add(array, t);
        // Lengths are 0, 0.25, 0.5 or 0.75 s. With keys as late as 0.6 s, some keys lie past the
        // end of their animation, and zero-length animations occur as well.
        SpineAnimation* animation = SpineAnimation_Create(name.c_str(), array, static_cast<float>(rng() % 4) * 0.25f);
        SpineSkeletonData* data = rig.builder.data();
        data->animations = SPINE_REALLOC(SpineAnimation*, data->animations, data->animationCount + 1);
        data->animations[data->animationCount++] = animation;
    }
    SpineSkeleton* sk = rig.Make();
    SpineAnimationStateData* mixes = SpineAnimationStateData_Create(rig.builder.data());
    // Pairs without a duration of their own still mix for 0.2 s, so entries often overlap and
    // chains of outgoing entries build up.
    mixes->fallbackMix = 0.2f;
    SpineAnimationState* state = SpineAnimationState_Create(mixes);
    state->listener = ReentrantListener;
    // The 200 must not exceed the number of animations built by the loop above.
    const auto randomAnimation = [&] { return rig.builder.data()->animations[rng() % 200]; };
    for (int step = 0; step < 3000; ++step) {
        g_reentryBudget = 3;
        // Normally 0 to 4; about one time in twenty 6 is taken off, giving -6 to -2, which the
        // state must refuse.
        const int32_t track = static_cast<int32_t>(rng() % 5) - (rng() % 20 == 0 ? 6 : 0);
        switch (rng() % 8) {
            case 0:
            case 1: {
                SpineTrackEntry* entry = SpineAnimationState_SetAnimation(state, track, randomAnimation(), rng() % 2);
                // Null comes back for a refused track number, and also when the listener has
                // already ended the new entry.
                if (entry) {
                    entry->holdOutgoing = rng() % 4 == 0;
                    entry->reversed = rng() % 6 == 0;
                    entry->alpha = rng() % 3 ? 1.0f : 0.5f;
                    if (track > 0 && rng() % 3 == 0) entry->blend = SPINE_MIX_ADD;
                    entry->attachmentMixLimit = entry->drawOrderMixLimit = entry->eventMixLimit = 0.5f;
                }
                break;
            }
            case 2:
                SpineAnimationStateData_SetMixDuration(mixes, randomAnimation()->name, randomAnimation()->name,
                                                       static_cast<float>(rng() % 3) * 0.1f);
                break;
            case 3: SpineAnimationState_ClearTrack(state, track); break;
            case 4: SpineAnimationState_MixToEmpty(state, track, static_cast<float>(rng() % 3) * 0.1f); break;
            // Three of the eight rolls advance and apply, by 0 to 0.2 s, so several changes can
            // pile up on a track between two applies.
            default:
                SpineAnimationState_Update(state, static_cast<float>(rng() % 5) * 0.05f);
                SpineAnimationState_Apply(state, sk);
                SpineSkeleton_UpdateWorldTransform(sk);
                break;
        }
        // By the time an operation returns, the queue must be empty and no longer draining,
        // whatever the listener did meanwhile. A notice left behind could refer to an entry
        // disposed later.
        ASSERT_FALSE(state->queue->draining);
        ASSERT_EQ(state->queue->count, 0);
    }
    SpineAnimationState_Dispose(state);
    SpineAnimationStateData_Dispose(mixes);
    // Cleared after the dispose because the listener, which reads it, stays installed until then.
    // The generator is local to this test, so the pointer must not outlive it.
    g_random = nullptr;
}

}  // namespace
