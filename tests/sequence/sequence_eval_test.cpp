// Sequence instances and track evaluation without a running room: the head
// wrap of each loop mode, the head step, track paths, the instance table,
// evaluation nodes and their matrices (against tools/sequence_eval_model.py),
// and particle tracks against a recording fake of the particle record.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "runner/run_globals.h"
#include "sequence/sequence.h"
#include "sequence/sequence_eval.h"
#include "sequence/sequence_instance.h"
#include "sequence/sequence_particle_services.h"
#include "sequence/sprite_sequence.h"
#include "sequence/track_path.h"
#include "sequence_fixture.h"
#include "support/test_env.h"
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
    // One evaluation of the sequence at the head into `nodes`.
    static void Evaluate(Sequence* s, SequenceInstance* instance, float head, bool force = false) {
        Matrix44 m;
        Matrix_Identity(&m);
        SequenceEvalContext context{nullptr, nullptr, instance, 60};
        TrackPathScope scope(s);
        Sequence_EvaluateTracks(context, s, &instance->evalNodes, instance, &m, nullptr, head, head, 1,
                                s->m_pFirstTrack, force);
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
