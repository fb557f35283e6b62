// Sequence instances and track evaluation without a running room: the head
// wrap of each loop mode, the head step, track paths, the instance table,
// evaluation nodes and their matrices (against tools/sequence_eval_model.py),
// particle tracks against a recording fake of the particle record, and audio
// tracks heard on the pull device.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "audio/audio_clock.h"
#include "audio/mixer.h"
#include "audio/output_device.h"
#include "audio/sound_manager.h"
#include "draw/sprite_table.h"
#include "graphics/matrix_set.h"
#include "layers/layer_draw.h"
#include "runner/run_globals.h"
#include "sequence/sequence.h"
#include "sequence/sequence_eval.h"
#include "sequence/keyframe_data.h"
#include "sequence/sequence_draw.h"
#include "sequence/sequence_instance.h"
#include "sequence/sequence_particle_services.h"
#include "sequence/sprite_sequence.h"
#include "sequence/track_path.h"
#include "sequence_fixture.h"
#include "support/graphics_device.h"
#include "support/test_env.h"
#include "support/wav_image.h"
#include "value/instance.h"
#include "value/instance_map.h"
#include "world/room.h"
#include "world/room_layers.h"
#include "world/sequence_elements.h"

namespace {

std::map<std::string, std::vector<float>> Model() {
    std::map<std::string, std::vector<float>> cases;
    std::ifstream file(Test_DataPath("sequence/eval_model.txt"));
    std::string line;
    while (std::getline(file, line)) {
        std::istringstream in(line);
        std::string name;
        in >> name;
        float v;
        while (in >> v) cases[name].push_back(v);
    }
    return cases;
}

void ExpectMatrix(const float* m, const std::vector<float>& want, const char* what) {
    ASSERT_EQ(want.size(), 16u) << what;
    for (int k = 0; k < 16; ++k) EXPECT_NEAR(m[k], want[k], 1e-4) << what << " element " << k;
}

class SequenceEval : public SequenceTest {
protected:
    void TearDown() override {
        EXPECT_EQ(TrackPath_Depth(), 0);
        SequenceTest::TearDown();
    }
    Sequence* NewSequence(float length, int32_t loop = 1) {
        Sequence* s = SequenceManager().NewSequence();
        s->m_Length = length;
        s->m_LoopMode = loop;
        return s;
    }
    static SequenceTrack* Add(Sequence* s, int32_t type) {
        SequenceTrack* t = SequenceTrack_Create(type);
        s->AddTrack(t);
        return t;
    }
    static SequenceTrack* Param(SequenceTrack* owner, const char* name, int32_t type) {
        SequenceTrack* child = SequenceTrack_Create(type);
        child->SetName(name);
        child->m_SubType = SequenceTrack_ParameterIdFromName(name);
        owner->AddChild(child);
        return child;
    }
    static void Values(SequenceTrack* track, float time, std::initializer_list<float> values) {
        std::vector<SequenceKeyframeData*> data;
        KeyframeChannelMap* map = KeyframeChannelMap_Create();
        int32_t c = 0;
        for (float v : values) {
            auto* d = static_cast<SequenceRealKeyframeData*>(SequenceKeyframeData_Create(kKeyframeReal));
            d->m_Value = v;
            d->m_Channel = c;
            map->Insert(c++, d);
        }
        track->GetKeyframeStore()->AddKeyframe(true, false, map, time, 1);
    }
    static void ColourKey(SequenceTrack* track, uint32_t colour) {
        KeyframeChannelMap* map = KeyframeChannelMap_Create();
        auto* d = static_cast<SequenceColourKeyframeData*>(SequenceKeyframeData_Create(kKeyframeColour));
        d->m_Colour = colour;
        d->m_Channel = 0;
        map->Insert(0, d);
        track->GetKeyframeStore()->AddKeyframe(true, false, map, 0, 1);
    }
    // One evaluation of the sequence at the head into `nodes`, as an update
    // that advanced the head (from `previous`).
    static void Evaluate(Sequence* s, SequenceInstance* instance, float head, bool force = false,
                         float previous = -1) {
        Matrix44 m;
        Matrix_Identity(&m);
        SequenceEvalContext context{nullptr, nullptr, instance, 60, true};
        TrackPathScope scope(s);
        Sequence_EvaluateTracks(context, s, &instance->evalNodes, instance, &m, nullptr, head,
                                previous < 0 ? head : previous, 1, s->m_pFirstTrack, force);
    }
};

TEST_F(SequenceEval, EachLoopModeWrapsTheHead) {
    struct Case {
        int32_t loop;
        float head, direction;
        float wantHead, wantDirection;
        bool finished, wrapped;
    } cases[] = {
        {1, 10.5f, 1, 0.5f, 1, false, true},     // loop: 9.5 + 1
        {1, 10, 1, 0, 1, false, true},           // exactly the length
        {1, 5, 1, 5, 1, false, false},           // inside: untouched
        {2, 10.5f, 1, 9.5f, -1, false, true},    // ping-pong bounces at the end
        {2, -0.5f, -1, 0.5f, 1, false, true},    // and at the start
        {2, 10, 1, 10, -1, false, true},         // exactly the length stays, turned back
        {0, 10.2f, 1, 10, 1, true, true},        // play once ends at the length
        {0, 0, -1, 0, -1, true, true},           // backwards at 0: at once
        {0, 10.2f, -1, 10, -1, false, false},    // at the end but moving back
        {7, 30, 1, 30, 1, false, false},         // an unknown mode leaves it
    };
    for (const Case& c : cases) {
        Sequence* s = NewSequence(10, c.loop);
        float head = c.head, direction = c.direction;
        bool finished = true, wrapped = false;
        Sequence_WrapHeadPosition(s, &head, &direction, &finished, &wrapped);
        EXPECT_FLOAT_EQ(head, c.wantHead) << "mode " << c.loop << " head " << c.head;
        EXPECT_EQ(direction, c.wantDirection) << "mode " << c.loop << " head " << c.head;
        EXPECT_EQ(finished, c.finished) << "mode " << c.loop << " head " << c.head;
        EXPECT_EQ(wrapped, c.wrapped) << "mode " << c.loop << " head " << c.head;
    }
}

// A looping or ping-pong sequence of length 0 has no loop to pass: its head
// stays at 0, keeps its direction and never counts as wrapped (so a burst
// emitter of its particle tracks does not fire again every frame).
TEST_F(SequenceEval, ASequenceOfLengthZeroHoldsItsHeadAtZero) {
    struct Case {
        int32_t loop;
        float head, direction;
    } cases[] = {{1, 3.5f, 1}, {1, -2, -1}, {2, 3.5f, 1}, {2, -2, -1}, {2, 0, 1}, {1, 0, 1}};
    for (const Case& c : cases) {
        Sequence* s = NewSequence(0, c.loop);
        float head = c.head, direction = c.direction;
        bool finished = true, wrapped = false;
        Sequence_WrapHeadPosition(s, &head, &direction, &finished, &wrapped);
        EXPECT_EQ(head, 0.0f) << "mode " << c.loop << " head " << c.head;
        EXPECT_EQ(direction, c.direction) << "mode " << c.loop << " head " << c.head;
        EXPECT_FALSE(finished) << "mode " << c.loop << " head " << c.head;
        EXPECT_FALSE(wrapped) << "mode " << c.loop << " head " << c.head;
    }
    // Updates of a looping one: the head stays, the instance is never wrapped.
    Sequence* looping = NewSequence(0, 1);
    looping->m_PlaybackSpeed = 1;
    looping->m_PlaybackSpeedType = 1;
    SequenceInstance* instance = SequenceManager().NewInstance();
    instance->sequence = looping->m_Index;
    LayerElement element;
    element.type = kLayerElementSequence;
    element.sequenceInstance = instance->slotIndex;
    for (int frame = 0; frame < 3; ++frame) {
        SequenceManager().UpdateInstance(&element, nullptr, 0);
        EXPECT_EQ(instance->headPosition, 0.0f) << frame;
        EXPECT_EQ(instance->wrapped, 0) << frame;
    }
}

TEST_F(SequenceEval, TheHeadStepsBySpeedAndSpeedType) {
    g_GameTimer.SetFPS(60);
    for (auto [type, speed, want] : {std::tuple{0, 30.0f, 0.5f}, std::tuple{1, 1.0f, 1.0f}}) {
        Sequence* s = NewSequence(100);
        s->m_PlaybackSpeedType = type;
        s->m_PlaybackSpeed = speed;
        SequenceInstance* instance = SequenceManager().NewInstance();
        instance->sequence = s->m_Index;
        LayerElement element;
        element.type = kLayerElementSequence;
        element.sequenceInstance = instance->slotIndex;
        SequenceManager().UpdateInstance(&element, nullptr, 0);
        EXPECT_FLOAT_EQ(instance->headPosition, want) << "type " << type;
        EXPECT_EQ(instance->initialised, 1);
        // A refresh before drawing with no change does nothing; a change forces one without moving.
        SequenceManager().UpdateInstance(&element, nullptr, 1);
        EXPECT_FLOAT_EQ(instance->headPosition, want);
        instance->Pause();
        element.changeMask = uint64_t{1} << 14;
        SequenceManager().UpdateInstance(&element, nullptr, 0);
        EXPECT_FLOAT_EQ(instance->headPosition, want);
        EXPECT_EQ(element.changeMask, 0u);
    }
    g_GameTimer.Reset();
}

TEST_F(SequenceEval, TrackPathMapsKeyByTheWholeStack) {
    TrackPathMap<int32_t> map;
    int a, b, c;
    {
        TrackPathScope one(&a), two(&b);
        map.InsertCurrent(1);
        map.InsertCurrent(2);  // the same key: replaced
        EXPECT_EQ(*map.FindCurrent(), 2);
        EXPECT_EQ(map.count, 1);
    }
    {
        TrackPathScope one(&b), two(&a);  // the same references in another order
        EXPECT_EQ(map.FindCurrent(), nullptr);
        for (int k = 0; k < 20; ++k) {
            TrackPathScope three(reinterpret_cast<char*>(&c) + k);
            map.InsertCurrent(k);
        }
        EXPECT_EQ(map.count, 21);
        TrackPathScope three(reinterpret_cast<char*>(&c) + 7);
        EXPECT_EQ(*map.FindCurrent(), 7);
        EXPECT_TRUE(map.RemoveCurrent());
        EXPECT_EQ(map.FindCurrent(), nullptr);
    }
    // A walker that throws still pops what it pushed.
    try {
        TrackPathScope one(&a);
        throw std::runtime_error("unwinding");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(TrackPath_Depth(), 0);
    const uint64_t zero[2] = {0, 0};
    EXPECT_NE(TrackPath_Hash(zero, 2), 0);
}

TEST_F(SequenceEval, ADestroyedSlotIsTakenAgain) {
    std::vector<SequenceInstance*> made;
    for (int k = 0; k < 5; ++k) made.push_back(SequenceManager().NewInstance());
    const int32_t capacity = SequenceManager().InstanceCapacity();
    SequenceManager().DestroyInstance(made[3]);
    SequenceManager().DestroyInstance(nullptr);
    EXPECT_EQ(SequenceManager().GetInstance(3), nullptr);
    EXPECT_EQ(SequenceManager().InstanceCount(), 4);
    SequenceInstance* again = SequenceManager().NewInstance();
    EXPECT_EQ(again->slotIndex, 3);
    EXPECT_EQ(SequenceManager().InstanceCapacity(), capacity);
    EXPECT_EQ(SequenceManager().GetInstance(-1), nullptr);
    EXPECT_EQ(SequenceManager().GetInstance(capacity), nullptr);
}

TEST_F(SequenceEval, MatricesMatchTheModel) {
    const auto model = Model();
    ASSERT_FALSE(model.empty()) << "run tools/sequence_eval_model.py";
    Sequence* s = NewSequence(10);
    s->m_XOrigin = 8;
    s->m_YOrigin = 4;
    LayerElement element;
    element.xscale = 2;
    element.yscale = 3;
    element.angle = 30;
    element.x = 100;
    element.y = 50;
    Matrix44 root;
    SequenceEval_BuildRootMatrix(*s, element, 10, 5, &root);
    ExpectMatrix(root.m, model.at("root"), "root");

    SequenceEvalParams p;
    p.posx = 5, p.posy = 6, p.rotation = 45, p.scalex = 2, p.scaley = 1, p.xorigin = 16, p.yorigin = 16;
    Matrix44 local;
    SequenceEval_BuildLocalMatrix(p, &local);
    ExpectMatrix(local.m, model.at("local"), "local");

    for (auto [name, rotation, m00] : {std::tuple{"mirror0", 0.0f, -1.0f}, std::tuple{"mirror180", -180.0f, -1.0f}}) {
        Matrix44 mirror;
        Matrix_Identity(&mirror);
        mirror.m[0] = m00;
        float angle, sx, sy;
        SequenceEval_Decompose(mirror, rotation, &angle, &sx, &sy);
        const std::vector<float>& want = model.at(name);
        EXPECT_NEAR(angle, want[0], 1e-4) << name;
        EXPECT_NEAR(sx, want[1], 1e-4) << name;
        EXPECT_NEAR(sy, want[2], 1e-4) << name;
    }
    SequenceEvalParams turned;
    turned.rotation = 30, turned.scalex = 2, turned.scaley = 3;
    SequenceEval_BuildLocalMatrix(turned, &local);
    float angle, sx, sy;
    SequenceEval_Decompose(local, 30, &angle, &sx, &sy);
    EXPECT_NEAR(angle, model.at("turned")[0], 1e-4);
    EXPECT_NEAR(sx, model.at("turned")[1], 1e-4);
    EXPECT_NEAR(sy, model.at("turned")[2], 1e-4);
}

TEST_F(SequenceEval, NodesFollowTheEnabledTracksInOrder) {
    Sequence* s = NewSequence(10);
    // Added to the front: the list reads first, disabled, second.
    SequenceTrack* second = Add(s, kTrackGraphic);
    SequenceTrack* disabled = Add(s, kTrackGraphic);
    disabled->AddTrait(kTraitDisabled);
    SequenceTrack* first = Add(s, kTrackGraphic);
    Add(s, kTrackReal);  // a parameter track at the top takes no node
    SequenceInstance* instance = SequenceManager().NewInstance();
    Evaluate(s, instance, 1);
    ASSERT_NE(instance->evalNodes, nullptr);
    EXPECT_EQ(instance->evalNodes->track, first);
    ASSERT_NE(instance->evalNodes->next, nullptr);
    EXPECT_EQ(instance->evalNodes->next->track, second);
    EXPECT_EQ(instance->evalNodes->next->next, nullptr);
    SequenceEvalNode* secondNode = instance->evalNodes->next;
    // Enabled again, it takes the second node and the third track a new one.
    TrackTrait* trait = nullptr;
    disabled->m_pTraitMap->Remove(kTraitDisabled, &trait);
    delete trait;
    Evaluate(s, instance, 2);
    EXPECT_EQ(secondNode->track, disabled);
    ASSERT_NE(secondNode->next, nullptr);
    EXPECT_EQ(secondNode->next->track, second);
    EXPECT_EQ(instance->evalNodes->params.spriteIndex, -1);  // no keyframe: no sprite
}

TEST_F(SequenceEval, ChildrenSitOnTheParentsPivotAndCombineItsParameters) {
    const auto model = Model();
    Sequence* s = NewSequence(10);
    SequenceTrack* parent = Add(s, kTrackGroup);
    Values(Param(parent, "origin", kTrackReal), 0, {16, 16});
    ColourKey(Param(parent, "blend_multiply", kTrackColour), 0xFF7F7FFF);
    SequenceTrack* child = SequenceTrack_Create(kTrackGroup);
    parent->AddChild(child);
    SequenceTrack* plain = SequenceTrack_Create(kTrackGroup);
    parent->AddChild(plain);
    Values(Param(child, "position", kTrackReal), 0, {3, 4});
    ColourKey(Param(child, "blend_multiply", kTrackColour), 0xFFFFFF7F);
    SequenceInstance* instance = SequenceManager().NewInstance();
    Evaluate(s, instance, 1);
    SequenceEvalNode* parentNode = instance->evalNodes;
    ASSERT_NE(parentNode, nullptr);
    SequenceEvalNode* plainNode = parentNode->firstChild;  // added last: first in the list
    ASSERT_NE(plainNode, nullptr);
    SequenceEvalNode* childNode = plainNode->next;
    ASSERT_NE(childNode, nullptr);
    EXPECT_EQ(childNode->parent, parentNode);
    EXPECT_EQ(parentNode->parent, nullptr);
    ExpectMatrix(childNode->params.matrix, model.at("pivot"), "pivot");
    // Without a colour track of its own the child takes the parent's; with one, the product.
    EXPECT_NEAR(plainNode->params.colourMultiply[1], 0.5f, 0.01f);
    const std::vector<float>& colour = model.at("colour");
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(childNode->params.colourMultiply[k], colour[k], 0.01f) << k;

    // The same head again: nothing is applied again (an edited key is not read).
    auto* x = static_cast<SequenceRealKeyframeData*>(
        child->m_pFirstChild->m_pNext->GetKeyframeStore()->GetKeyframe(0)->FirstData());
    x->m_Value = 0;
    x->Touch();
    const float before = childNode->params.matrix[12];
    Evaluate(s, instance, 1);
    EXPECT_FLOAT_EQ(childNode->params.matrix[12], before);
    Evaluate(s, instance, 1, true);  // forced: applied again
    EXPECT_NE(childNode->params.matrix[12], before);
}

// A sequence track of the outer sequence whose one keyframe, from 0 and of
// that length, nests `inner`.
SequenceTrack* NestingTrack(Sequence* outer, const Sequence* inner, float length) {
    SequenceTrack* track = SequenceTrack_Create(kTrackSequence);
    outer->AddTrack(track);
    KeyframeChannelMap* map = KeyframeChannelMap_Create();
    auto* data = static_cast<SequenceSequenceKeyframeData*>(SequenceKeyframeData_Create(kKeyframeSequence));
    data->m_SequenceIndex = inner->m_Index;
    data->m_Channel = 0;
    map->Insert(0, data);
    track->GetKeyframeStore()->AddKeyframe(false, false, map, 0, length);
    return track;
}

// The nested keyframe is active when the head swept it and holds its frame:
// on the frame where the outer loop wraps from 9.8 to 0.5 the keyframe
// [0, 0.3) was passed (in [0, 0.5)), so its sequence is evaluated.
TEST_F(SequenceEval, ANestedKeyframeEndingAtAFractionStaysAcrossTheOuterLoop) {
    Sequence* inner = NewSequence(5);
    Sequence* outer = NewSequence(10, 1);
    outer->m_PlaybackSpeed = 0.7f;
    outer->m_PlaybackSpeedType = 1;
    NestingTrack(outer, inner, 0.3f);
    SequenceInstance* instance = SequenceManager().NewInstance();
    const struct {
        float previous, head;
        bool active;
    } cases[] = {
        {0, 0.2f, true},      // inside it
        {9.8f, 0.5f, true},   // the wrap: [9.8, 10) then [0, 0.5)
        {0.4f, 0.9f, false},  // swept after its end
        {9.1f, 9.8f, false},  // before the wrap
        {0.2f, 0.2f, true},   // a head that did not move, inside it
    };
    for (const auto& c : cases) {
        Evaluate(outer, instance, c.head, false, c.previous);
        ASSERT_NE(instance->evalNodes, nullptr);
        EXPECT_EQ(instance->evalNodes->nestedSequence == inner, c.active) << c.previous << " to " << c.head;
    }
}

// A nested ping-pong (or looping) sequence of length 0 evaluates at a local
// head of 0 (the sanitizers see no conversion of an infinite position).
TEST_F(SequenceEval, ANestedSequenceOfLengthZeroEvaluatesAtZero) {
    for (int32_t loop : {2, 1}) {
        Sequence* inner = NewSequence(0, loop);
        inner->m_PlaybackSpeed = 1;
        Sequence* outer = NewSequence(10, 1);
        outer->m_PlaybackSpeed = 1;
        NestingTrack(outer, inner, 10);
        SequenceInstance* instance = SequenceManager().NewInstance();
        for (float head : {0.5f, 3.0f, 7.25f}) {
            Evaluate(outer, instance, head, false, head - 0.5f);
            ASSERT_NE(instance->evalNodes, nullptr);
            EXPECT_EQ(instance->evalNodes->nestedSequence, inner) << "mode " << loop << " head " << head;
        }
    }
}

struct ParticleLog {
    std::vector<std::string> calls;
    int32_t emitters = 2;
} s_log;

TEST_F(SequenceEval, ParticleTracksStepOncePerEvaluationAndReburstOnAWrap) {
    const SequenceParticleServices saved = Sequence_GetParticleServices();
    s_log = {};
    Sequence_SetParticleServices({
        [](int32_t system, const float*) { s_log.calls.push_back("matrix " + std::to_string(system)); },
        [](int32_t) { return s_log.emitters; },
        [](int32_t, int32_t emitter) {
            s_log.calls.push_back("rearm " + std::to_string(emitter));
            return emitter == 1;  // emitter 1: a burst emitter whose delay is 0
        },
        [](int32_t, int32_t emitter) { s_log.calls.push_back("burst " + std::to_string(emitter)); },
        [](int32_t system) { s_log.calls.push_back("update " + std::to_string(system)); },
        [](int32_t system) { s_log.calls.push_back("destroy " + std::to_string(system)); },
        nullptr,
        nullptr,
    });
    Sequence* s = NewSequence(10);
    SequenceTrack* track = Add(s, kTrackParticle);
    KeyframeChannelMap* map = KeyframeChannelMap_Create();
    SequenceKeyframeData* data = SequenceKeyframeData_Create(kKeyframeParticle);
    data->m_Channel = 0;
    map->Insert(0, data);
    track->GetKeyframeStore()->AddKeyframe(false, false, map, 0, 10);
    SequenceInstance* instance = SequenceManager().NewInstance();
    Evaluate(s, instance, 1);
    EXPECT_TRUE(s_log.calls.empty());  // no system made for the track yet
    instance->particleSystems[track->m_Id] = 7;
    Evaluate(s, instance, 2);
    EXPECT_EQ(s_log.calls, (std::vector<std::string>{"matrix 7", "update 7"}));
    s_log.calls.clear();
    instance->wrapped = 1;
    Evaluate(s, instance, 0.5f);
    EXPECT_EQ(s_log.calls, (std::vector<std::string>{"matrix 7", "rearm 0", "rearm 1", "burst 1", "update 7"}));
    s_log.calls.clear();
    SequenceManager().DestroyInstance(instance);
    EXPECT_EQ(s_log.calls, (std::vector<std::string>{"destroy 7"}));
    Sequence_SetParticleServices(saved);
}

}  // namespace

namespace {

// A room's own list {5, 99} with sequences 0-5 present: one "Sequence" layer
// at depth 0 holding one unbuilt element of sequence 5; building gives it an
// instance and puts its id in the room's list; emptying the room destroys it.
TEST_F(SequenceEval, ARoomsOwnListMakesOneLayerWhoseElementsBuildAndGo) {
    for (int k = 0; k < 6; ++k) NewSequence(10);
    Layers_ResetIds();
    CRoom room;
    SequenceManager().AddRoomSequences(&room, {5, 99});
    SequenceManager().AddRoomSequences(&room, {});
    ASSERT_EQ(room.layers.layers.size(), 1u);
    RoomLayer& layer = room.layers.layers.front();
    EXPECT_EQ(layer.name, "Sequence");
    EXPECT_EQ(layer.depth, 0);
    ASSERT_EQ(layer.elements.size(), 1u);
    LayerElement& element = layer.elements.front();
    EXPECT_EQ(element.type, kLayerElementSequence);
    EXPECT_EQ(element.index, 5);
    EXPECT_EQ(element.sequenceInstance, -1);
    EXPECT_TRUE(room.sequenceElements.empty());

    Layers_BuildSequenceElements(&room);
    ASSERT_GE(element.sequenceInstance, 0);
    SequenceInstance* instance = SequenceManager().GetInstance(element.sequenceInstance);
    ASSERT_NE(instance, nullptr);
    EXPECT_EQ(instance->sequence, 5);
    EXPECT_EQ(room.sequenceElements, std::vector<int32_t>{element.id});
    const int32_t slot = element.sequenceInstance;
    Layers_BuildSequenceElements(&room);  // built once only
    EXPECT_EQ(room.sequenceElements.size(), 1u);

    room.Clear();
    EXPECT_EQ(SequenceManager().GetInstance(slot), nullptr);
    EXPECT_TRUE(room.sequenceElements.empty());
}

}  // namespace

namespace {

// An instance given by id: driven while playing, let go (not destroyed) on
// Pause and on release; Pause twice then Play once plays again.
TEST_F(SequenceEval, PauseAndReleaseLetAnInstanceGivenByIdGo) {
    Instance driven(100500, 0, false, 0, 0);
    InstanceMap_Insert(&driven);
    SequenceInstance* instance = SequenceManager().NewInstance();
    int key;
    {
        TrackPathScope scope(&key);
        instance->trackInstances.InsertCurrent({nullptr, -1, driven.m_ID, 0});
    }
    instance->SetTrackInstancesControlled(true);
    EXPECT_TRUE(driven.m_Instflags & kInstFlagInSequence);
    EXPECT_EQ(driven.m_pAttached, instance);
    instance->Pause();
    instance->Pause();
    EXPECT_EQ(instance->paused, 1);
    EXPECT_FALSE(driven.m_Instflags & kInstFlagInSequence);
    EXPECT_EQ(driven.m_pAttached, nullptr);
    instance->Play();
    EXPECT_EQ(instance->paused, 0);
    instance->SetTrackInstancesControlled(true);
    driven.m_Instflags |= kInstFlagBelongsToSequence;
    SequenceManager().DestroyInstance(instance);
    EXPECT_FALSE(driven.m_Instflags & (kInstFlagInSequence | kInstFlagBelongsToSequence));
    EXPECT_FALSE(driven.m_Instflags & INSTFLAG_DESTROY_STARTED);
    EXPECT_EQ(driven.m_pAttached, nullptr);
    EXPECT_EQ(InstanceMap_Find(100500), &driven);
    InstanceMap_Remove(100500);
}

}  // namespace

namespace {

// Audio tracks on the pull device: a mono float output at 30 kHz with the
// listener at the origin, so a voice at gain 1 reaches the output unchanged.
// The one sound is a 30 kHz ramp whose sample n holds the value n, so every
// output sample names the sample of the sound being played: positions are
// read in samples from what is heard. The sequence runs at 30 frames per
// second in a 30-fps game (one frame per update) and holds one audio
// keyframe over frames 10-40; a frame of the sequence is 1000 samples.
constexpr uint32_t kAudioRate = 30000;

int64_t g_audioNow = 1;
ALCdevice_pull* g_audioPull = nullptr;
ALCdevice_struct* OpenMonoPull() {
    g_audioPull = new ALCdevice_pull();
    g_audioPull->format = static_cast<uint32_t>(AL_FORMAT_MONO_FLOAT32);
    g_audioPull->frequency = kAudioRate;
    Mixer_InitPanning(g_audioPull);
    return g_audioPull;
}
void CloseMonoPull(ALCdevice_struct* device) {
    delete device;
    g_audioPull = nullptr;
}

class SequenceAudio : public SequenceEval {
protected:
    void SetUp() override {
        SequenceEval::SetUp();
        g_audioNow = 1;
        AudioClock_Set([] { return g_audioNow; });
        Audio_SetDeviceOpener(OpenMonoPull, CloseMonoPull);
        GameBuilder game;
        game.audioGroups = {"audiogroup_default"};
        GameBuilder::Sound sound;
        sound.file = "ramp.wav";
        game.sounds = {sound};
        // Sample n of the ramp holds n.
        auto ramp = [](uint32_t n) { return static_cast<int16_t>(n); };
        game.audioImages = {{0, true, Test_MonoWav(32000, kAudioRate, ramp)}};
        m_audioFile = game.Build();
        for (const char* tag : {"AGRP", "SOND", "AUDO"}) {
            const uint32_t at = game.layout.chunkOffsets.at(tag);
            const uint8_t* body = m_audioFile.data() + at + 8;
            const uint32_t size = GameBytes_U32(m_audioFile, at + 4);
            const uint64_t total = m_audioFile.size();
            const bool ok = !strcmp(tag, "AGRP")   ? Audio_LoadGroups(body, size, m_audioFile.data(), total)
                            : !strcmp(tag, "SOND") ? Audio_LoadSounds(body, size, m_audioFile.data(), total)
                                                   : Audio_LoadWaves(body, size, m_audioFile.data(), total, 0);
            ASSERT_TRUE(ok) << tag;
        }
        Audio_Init();
        ASSERT_TRUE(Audio_IsRunning());
        g_GameTimer.SetFPS(30);

        m_sequence = NewSequence(60);
        m_sequence->m_PlaybackSpeed = 30;
        m_sequence->m_PlaybackSpeedType = 0;
        SequenceTrack* track = Add(m_sequence, kTrackAudio);
        KeyframeChannelMap* map = KeyframeChannelMap_Create();
        auto* data = static_cast<SequenceAudioKeyframeData*>(SequenceKeyframeData_Create(kKeyframeAudio));
        data->m_SoundIndex = 0;
        data->m_PlaybackMode = 1;  // once
        data->m_Channel = 0;
        map->Insert(0, data);
        track->GetKeyframeStore()->AddKeyframe(false, false, map, 10, 30);
        m_instance = SequenceManager().NewInstance();
        m_instance->sequence = m_sequence->m_Index;
        m_element.type = kLayerElementSequence;
        m_element.sequenceInstance = m_instance->slotIndex;
    }
    void TearDown() override {
        SequenceManager().DestroyInstance(m_instance);
        Audio_Shutdown();
        Audio_SetDeviceOpener(nullptr, nullptr);
        AudioClock_Set(nullptr);
        g_GameTimer.Reset();
        SequenceEval::TearDown();
    }

    // As layer_sequence_headpos: the head (and the window's start) jump
    // there and the next update is forced.
    void Seek(float head) {
        m_instance->headPosition = head;
        m_instance->previousHead = head;
        m_element.changeMask |= uint64_t{1} << 48;
    }
    // One game frame: the update, the sound manager's tick, then that
    // frame's output (1000 samples).
    std::vector<float> Frame() {
        SequenceManager().UpdateInstance(&m_element, nullptr, 0);
        g_audioNow += 33333333;
        Audio_Tick();
        std::vector<float> out(kAudioRate / 30);
        g_audioPull->Pull(out.data(), static_cast<uint32_t>(out.size()));
        return out;
    }
    int32_t Voice() const { return m_instance->evalNodes ? m_instance->evalNodes->params.soundIndex : -1; }

    // Output sample k of a block is sample first + k of the ramp, or silence.
    // A voice stopped in an update fades out over that frame's block, so
    // these hold from the frame after a stop. The offset reaches the voice
    // in seconds (a float), so its sample may be one short.
    static void ExpectPlaying(const std::vector<float>& out, double first, const char* what) {
        for (size_t k = 0; k < out.size(); k += 111)
            ASSERT_NEAR(out[k] * 32768.0, first + static_cast<double>(k), 1.0) << what << " at output sample " << k;
    }
    static void ExpectSilent(const std::vector<float>& out, const char* what) {
        for (size_t k = 0; k < out.size(); k += 111) ASSERT_EQ(out[k], 0.0f) << what << " at output sample " << k;
    }

    std::vector<uint8_t> m_audioFile;
    Sequence* m_sequence = nullptr;
    SequenceInstance* m_instance = nullptr;
    LayerElement m_element;
};

// Entering the keyframe (10-40) forwards at 25 starts the voice 15 frames in,
// 0.5 s = sample 15000; backwards at 35, (10 + 30 - 1 - 35) / 30 s = sample
// 4000. The same at one frame per game frame in the 30-fps game, and at half
// the speed with a speed scale of 2.
TEST_F(SequenceAudio, AVoiceStartsAtTheHeadsOffsetIntoItsKeyframe) {
    struct Case {
        int32_t speedType;
        float speed, speedScale, from, direction;
        double sample;
    } cases[] = {
        {0, 30, 1, 24, 1, 15000}, {0, 30, 1, 36, -1, 4000}, {1, 1, 1, 24, 1, 15000},
        {1, 1, 1, 36, -1, 4000},  {0, 15, 2, 24, 1, 15000},
    };
    for (const Case& c : cases) {
        m_sequence->m_PlaybackSpeedType = c.speedType;
        m_sequence->m_PlaybackSpeed = c.speed;
        m_instance->speedScale = c.speedScale;
        Seek(c.from);
        m_instance->headDirection = c.direction;
        const std::vector<float> out = Frame();
        EXPECT_FLOAT_EQ(m_instance->headPosition, c.from + c.direction);
        ASSERT_NE(Voice(), -1) << "from " << c.from;
        ExpectPlaying(out, c.sample, (std::string(c.direction > 0 ? "forwards" : "backwards") + " speed type " +
                                      std::to_string(c.speedType) + " scale " + std::to_string(c.speedScale))
                                         .c_str());
        Seek(0);  // out of the keyframe: the voice stops
        m_instance->headDirection = 1;
        Frame();
        EXPECT_EQ(Voice(), -1);
        ExpectSilent(Frame(), "before the keyframe");
    }
}

// A voice started forwards at 21 (sample 11000) keeps playing while the head
// goes on; reversed at 23 the head goes back to 22 and a new voice starts at
// the mirrored offset, (10 + 30 - 1 - 22) / 30 s = sample 17000 (heard alone
// from the next frame, at 18000, once the old one has faded), and plays on as
// the head goes on backwards.
TEST_F(SequenceAudio, ReversingTheHeadRestartsTheVoiceAtTheMirroredOffset) {
    Seek(20);
    ExpectPlaying(Frame(), 11000, "entered at 21");
    const int32_t first = Voice();
    ExpectPlaying(Frame(), 12000, "kept at 22");
    ExpectPlaying(Frame(), 13000, "kept at 23");
    EXPECT_EQ(Voice(), first);
    m_instance->headDirection = -1;
    Frame();
    const int32_t second = Voice();
    EXPECT_NE(second, first);
    EXPECT_FALSE(Audio_IsPlaying(first));
    ExpectPlaying(Frame(), 18000, "reversed at 22, then at 21");
    ExpectPlaying(Frame(), 19000, "at 20");
    EXPECT_EQ(Voice(), second);
}

// Evaluations that leave the head where it is keep the voice playing on: a
// refresh before drawing after the element moved, and updates at a speed
// scale of 0. A refresh after a seek starts it again at the new offset.
TEST_F(SequenceAudio, AHeadThatStaysKeepsTheVoiceUnlessItWasPutThere) {
    Seek(14);
    ExpectPlaying(Frame(), 5000, "entered at 15");
    const int32_t voice = Voice();
    m_element.x = 40;
    m_element.changeMask |= uint64_t{1} << 14;
    SequenceManager().UpdateInstance(&m_element, nullptr, 1);
    EXPECT_EQ(Voice(), voice) << "moved";
    ExpectPlaying(Frame(), 6000, "at 16");
    m_instance->speedScale = 0;
    ExpectPlaying(Frame(), 7000, "standing at 16");
    EXPECT_FLOAT_EQ(m_instance->headPosition, 16);
    EXPECT_EQ(Voice(), voice) << "standing";
    Seek(30);
    SequenceManager().UpdateInstance(&m_element, nullptr, 1);
    EXPECT_NE(Voice(), voice) << "put at 30";
    Frame();  // the old voice fades out
    ExpectPlaying(Frame(), 21000, "standing at 30, a block on");
}

// Pause twice, then Play once: the voice is held where it was while paused
// (nothing heard, the head stays) and goes on from that sample after Play.
TEST_F(SequenceAudio, PauseTwiceThenPlayOnceResumesTheVoiceWhereItWas) {
    Seek(14);
    ExpectPlaying(Frame(), 5000, "entered at 15");
    const int32_t voice = Voice();
    m_instance->Pause();
    m_instance->Pause();
    EXPECT_TRUE(Audio_IsPaused(voice));
    for (int i = 0; i < 2; ++i) ExpectSilent(Frame(), "paused");
    EXPECT_FLOAT_EQ(m_instance->headPosition, 15);
    m_instance->Play();
    EXPECT_EQ(m_instance->paused, 0);
    EXPECT_FALSE(Audio_IsPaused(voice));
    ExpectPlaying(Frame(), 6000, "resumed at 16");
    EXPECT_EQ(Voice(), voice);
}

}  // namespace

namespace {

// Particle tracks drawn by the layer draw against a recording fake of the
// particle record: the system is made at the first draw of a keyframe's data
// (the evaluation before it steps nothing), stepped once per update with the
// track's world matrix, drawn at that matrix in the track's colour and alpha,
// and made again when the keyframe under the head holds other data.
std::string At(const float* m) {
    std::ostringstream text;
    text << " at " << m[12] << "," << m[13];
    return text.str();
}

TEST_F(SequenceEval, ParticleTracksAreMadeAtTheirFirstDrawAndDrawnWhereTheTrackIs) {
    if (!TestGraphics_Start(64, 64)) GTEST_SKIP() << "no graphics device";
    const SequenceParticleServices saved = Sequence_GetParticleServices();
    s_log = {};
    Sequence_SetParticleServices({
        [](int32_t system, const float* m) { s_log.calls.push_back("matrix " + std::to_string(system) + At(m)); },
        [](int32_t) { return 0; },
        [](int32_t, int32_t) { return false; },
        [](int32_t, int32_t) {},
        [](int32_t system) { s_log.calls.push_back("update " + std::to_string(system)); },
        [](int32_t system) { s_log.calls.push_back("destroy " + std::to_string(system)); },
        [](int32_t asset) {
            s_log.calls.push_back("create " + std::to_string(asset));
            return 40 + asset;
        },
        [](int32_t system, uint32_t colour, float alpha) {
            Matrix44 world;
            GR_D3D_GetMatrix(kMatrixWorld, &world);
            std::ostringstream text;
            text << "draw " << system << " " << std::hex << colour << std::dec << " " << alpha << At(world.m);
            s_log.calls.push_back(text.str());
        },
    });
    // One frame per game frame; keyframes 0-10 of asset 3 and 10-20 of asset 5,
    // the track placed at (30, 40) in an element at (100, 50).
    Sequence* s = NewSequence(20);
    s->m_PlaybackSpeed = 1;
    s->m_PlaybackSpeedType = 1;
    SequenceTrack* track = Add(s, kTrackParticle);
    Values(Param(track, "position", kTrackReal), 0, {30, 40});
    for (int32_t asset : {3, 5}) {
        KeyframeChannelMap* map = KeyframeChannelMap_Create();
        auto* data = static_cast<SequenceParticleKeyframeData*>(SequenceKeyframeData_Create(kKeyframeParticle));
        data->m_ParticleSystemIndex = asset;
        data->m_Channel = 0;
        map->Insert(0, data);
        track->GetKeyframeStore()->AddKeyframe(false, false, map, asset == 3 ? 0.0f : 10.0f, 10);
    }
    SequenceInstance* instance = SequenceManager().NewInstance();
    instance->sequence = s->m_Index;
    instance->headPosition = 8;
    RoomLayer layer;
    LayerElement element;
    element.type = kLayerElementSequence;
    element.sequenceInstance = instance->slotIndex;
    element.x = 100;
    element.y = 50;
    element.blend = 0x4080FF;
    element.alpha = 0.5f;
    const CullRect rect{0, 0, 64, 64};
    auto frame = [&] {
        s_log.calls.clear();
        SequenceManager().UpdateInstance(&element, &layer, 0);
        Layer_DrawSequence(rect, layer, element);
        return s_log.calls;
    };
    using Calls = std::vector<std::string>;
    EXPECT_EQ(frame(), (Calls{"create 3", "draw 43 4080ff 0.5 at 130,90"})) << "head 9";
    EXPECT_EQ(frame(), (Calls{"matrix 43 at 130,90", "update 43", "destroy 43", "create 5",
                              "draw 45 4080ff 0.5 at 130,90"}))
        << "head 10: the second keyframe";
    EXPECT_EQ(frame(), (Calls{"matrix 45 at 130,90", "update 45", "draw 45 4080ff 0.5 at 130,90"})) << "head 11";
    // Moved by a script after the update: the refresh before drawing puts
    // the system where the element now is, without a second step that frame.
    s_log.calls.clear();
    element.x = 0;
    element.changeMask |= uint64_t{1} << 14;
    Layer_DrawSequence(rect, layer, element);
    EXPECT_EQ(s_log.calls, (Calls{"matrix 45 at 30,90", "draw 45 4080ff 0.5 at 30,90"}));
    // Paused, it is drawn and not stepped.
    instance->Pause();
    EXPECT_EQ(frame(), (Calls{"draw 45 4080ff 0.5 at 30,90"})) << "paused";
    s_log.calls.clear();
    SequenceManager().DestroyInstance(instance);
    EXPECT_EQ(s_log.calls, (Calls{"destroy 45"}));
    Sequence_SetParticleServices(saved);
    TestGraphics_Stop();
}

}  // namespace

namespace {

// A sprite element whose sprite carries a sequence of four frame keyframes
// (image indices 3, 2, 1, 0) at head 1: a per-second speed moves the head by
// speed / fps, and by nothing at a frame rate of 0 (which the frame timer
// never reports to a running game, but the element's step must not divide
// by it); a per-game-frame speed moves it by the speed whatever the rate.
TEST_F(SequenceEval, ASequenceSpriteElementsHeadAtAFrameRateOfZero) {
    const LayerAssetServices& assets = Layers_GetAssetServices();
    ASSERT_NE(assets.animateSequenceSprite, nullptr);
    Sequence* s = NewSequence(4);
    SequenceTrack* frames = Add(s, kTrackSpriteFrames);
    for (int32_t k = 0; k < 4; ++k) {
        KeyframeChannelMap* map = KeyframeChannelMap_Create();
        auto* data =
            static_cast<SequenceSpriteFramesKeyframeData*>(SequenceKeyframeData_Create(kKeyframeSpriteFrames));
        data->m_ImageIndex = 3 - k;
        data->m_Channel = 0;
        map->Insert(0, data);
        frames->GetKeyframeStore()->AddKeyframe(false, false, map, static_cast<float>(k), 1);
    }
    const int32_t index = Sprite_TableGrow();
    CSprite* sprite = Sprite_TableEnsure(index);
    ASSERT_NE(sprite, nullptr);
    sprite->frameCount = 4;
    sprite->sequence = s;
    struct Case {
        int32_t speedType;
        float speed, fps, wantHead, wantIndex;
    } cases[] = {
        {0, 30, 30, 2, 1},  // per second at 30 fps: one frame
        {0, 30, 0, 1, 2},   // per second at 0 fps: the head stays
        {1, 1, 0, 2, 1},    // per game frame: one frame at any rate
    };
    for (const Case& c : cases) {
        s->m_PlaybackSpeedType = c.speedType;
        s->m_PlaybackSpeed = c.speed;
        LayerElement element;
        element.type = kLayerElementSprite;
        element.index = index;
        element.sequencePosition = 1;
        ASSERT_TRUE(assets.animateSequenceSprite(&element, c.fps));
        EXPECT_FLOAT_EQ(element.sequencePosition, c.wantHead) << "type " << c.speedType << " fps " << c.fps;
        EXPECT_FLOAT_EQ(element.imageIndex, c.wantIndex) << "type " << c.speedType << " fps " << c.fps;
    }
    sprite->sequence = nullptr;
    Sprite_TableDelete(index);
    Sprite_TableShrink();
}

}  // namespace
