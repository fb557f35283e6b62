// The event window of a head movement (which keyframes it passes, in which
// order) against the cases of tools/make_sequence_window_fixture.py, a model
// of the same rules written apart; and the gathered lists that sprite
// sequences fill.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "sequence/keyframe_data.h"
#include "sequence/sequence.h"
#include "sequence/sequence_events.h"
#include "sequence/sequence_instance.h"
#include "sequence/sequence_manager.h"
#include "sequence_fixture.h"
#include "support/test_env.h"
#include "value/language_builtins.h"
#include "value/value_semantics.h"
#include "vm/builtin_variables_services.h"
#include "world/event_dispatch.h"
#include "world/room.h"
#include "world/room_layers.h"
#include "world/sequence_elements.h"

namespace {

class SequenceEventWindow : public SequenceTest {};

std::vector<std::string> Split(const std::string& text, char by) {
    std::vector<std::string> parts;
    std::stringstream in(text);
    for (std::string part; std::getline(in, part, by);) parts.push_back(part);
    return parts;
}

TEST_F(SequenceEventWindow, PassesTheKeyframesOfTheModel) {
    std::ifstream in(Test_DataPath("sequence/event_windows.txt"));
    ASSERT_TRUE(in) << "missing fixture";
    int cases = 0;
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        const std::vector<std::string> fields = Split(line, '|');
        ASSERT_EQ(fields.size(), 3u) << line;
        std::istringstream head(fields[0]);
        int loop = 0, wrapped = 0;
        float rate = 0, length = 0, from = 0, to = 0, direction = 0;
        head >> loop >> wrapped >> rate >> length >> from >> to >> direction;
        auto* store = Keep(new SequenceKeyframeStore(kKeyframeMessageEvent));
        std::istringstream keys(fields[1]);
        for (std::string key; keys >> key;) {
            const std::vector<std::string> k = Split(key, ':');
            store->AddKeyframe(k[2] == "1", false, KeyframeChannelMap_Create(), std::stof(k[0]), std::stof(k[1]));
        }
        KeyframeRange ranges[2];
        const bool any = KeyframeStore_FindInRange(*store, loop, ranges, true, wrapped != 0,
                                                   rate != 0 ? 1 / rate : 0, length, from, to, direction);
        std::string passed;
        for (const KeyframeRange& r : ranges) {
            if (r.first < 0) continue;
            for (int32_t i = r.first;; i += r.first > r.last ? -1 : 1) {
                std::ostringstream t;
                t << store->GetKeyframe(i)->m_Time;
                passed += (passed.empty() ? "" : " ") + t.str();
                if (i == r.last) break;
            }
        }
        std::string expected = fields[2];
        expected.erase(0, expected.find_first_not_of(' '));
        expected.erase(expected.find_last_not_of(' ') + 1);
        EXPECT_EQ(passed, expected) << line;
        EXPECT_EQ(any, !expected.empty()) << line;
        ++cases;
    }
    EXPECT_GT(cases, 80);
}

// A sprite's sequence: its message events go to the sprite list in passing
// order, under the owner given, until the list is reset; an empty store or
// no sequence gathers nothing.
TEST_F(SequenceEventWindow, SpriteSequencesGatherIntoTheSpriteList) {
    auto* sequence = Keep(new Sequence());
    sequence->m_LoopMode = 1;
    sequence->m_Length = 10;
    sequence->m_PlaybackSpeedType = 1;
    sequence->m_PlaybackSpeed = 1;
    Sequence_ResetMessageEvents();
    Sequence_GatherMessageEvents(sequence, 7, 60, 1, 1, 0, 5);
    Sequence_GatherMessageEvents(nullptr, 7, 60, 1, 1, 0, 5);
    EXPECT_EQ(SequenceEvents_SpriteMessageCount(), 0);
    for (float t : {1.0f, 4.0f, 8.0f})
        sequence->m_pMessageEventKeyframes->AddKeyframe(false, false, KeyframeChannelMap_Create(), t, 0);
    // A negative speed scale turns the direction round: 5 -> 0 backwards.
    Sequence_GatherMessageEvents(sequence, 7, 60, -1, 1, 5, 0);
    ASSERT_EQ(SequenceEvents_SpriteMessageCount(), 2);
    EXPECT_EQ(SequenceEvents_EntryTime(0, 0), 4);
    EXPECT_EQ(SequenceEvents_EntryTime(0, 1), 1);
    Sequence_GatherMessageEvents(sequence, 7, 60, 1, 1, 4, 9);
    EXPECT_EQ(SequenceEvents_SpriteMessageCount(), 4);
    Sequence_ResetMessageEvents();
    EXPECT_EQ(SequenceEvents_SpriteMessageCount(), 0);
}

// The method hooks and broadcasts on a room with a playing and a paused
// sequence element: the paused one gets neither the room hooks nor the
// broadcast, but its own Clean Up; each message has its own map in
// event_data, -1 again afterwards.
struct HookCall {
    ScriptObject* self;
    int32_t eventData;
};
std::vector<HookCall> s_calls;
void SequenceEventsRecord(RValue* result, ScriptObject* self, ScriptObject*, int32_t, RValue*) {
    s_calls.push_back({self, g_EngineDisplay.eventDataMap});
    *result = g_undefinedRV;
}

TEST_F(SequenceEventWindow, HooksAndBroadcastsPassOverPausedInstances) {
    CSequenceManager& manager = SequenceManager();
    for (int k = 0; k < 2; ++k) {
        Sequence* s = manager.NewSequence();
        s->m_Length = 10;
        s->m_LoopMode = 1;
        s->m_PlaybackSpeedType = 1;
        s->m_PlaybackSpeed = 1;
        RValue method = JS_StructValue(JS_NewNativeFunction(SequenceEventsRecord, 0, false));
        for (const char* name : {"event_step", "event_clean_up", "event_broadcast_message", "event_async_system"})
            ScriptObject_AddMemberValue(s, name, &method, 0);
        auto* data = static_cast<SequenceMessageEventKeyframeData*>(SequenceKeyframeData_Create(kKeyframeMessageEvent));
        const char* texts[] = {"a", "b"};
        data->SetMessages(texts, 2);
        KeyframeChannelMap* map = KeyframeChannelMap_Create();
        map->Insert(0, data);
        s->m_pMessageEventKeyframes->AddKeyframe(false, false, map, 0, 0);
    }
    Layers_ResetIds();
    CRoom room;
    manager.AddRoomSequences(&room, {0, 1});
    Layers_BuildSequenceElements(&room);
    ASSERT_EQ(room.sequenceElements.size(), 2u);
    std::vector<SequenceInstance*> instances;
    for (LayerElement& e : room.layers.layers.front().elements) instances.push_back(manager.GetInstance(e.sequenceInstance));
    SequenceInstance* playing = instances[0]->sequence == 0 ? instances[0] : instances[1];
    SequenceInstance* paused = playing == instances[0] ? instances[1] : instances[0];
    paused->paused = 1;

    s_calls.clear();
    SequenceEvents_PerformRoomEvent(&room, EV_STEP, 0);
    SequenceEvents_PerformRoomEvent(&room, EV_STEP, 7);        // no such hook
    SequenceEvents_PerformRoomEvent(&room, EV_CLEANUP, 0);     // an instance hook only
    SequenceEvents_PerformRoomEvent(&room, EV_OTHER, 72);      // not the system event
    SequenceEvents_PerformRoomEvent(&room, EV_OTHER, 75);
    ASSERT_EQ(s_calls.size(), 2u);
    EXPECT_EQ(s_calls[0].self, playing);
    EXPECT_EQ(s_calls[1].self, playing);

    s_calls.clear();
    SequenceEvents_BeginUpdate();
    // (The update gathers for playing instances only.)
    playing->previousHead = 0;
    playing->headPosition = 1;
    SequenceEvents_GatherInstance(playing, manager.GetSequence(playing->sequence), 40, 60);
    EXPECT_EQ(SequenceEvents_SequenceMessageCount(), 1);
    SequenceEvents_EndUpdate(&room);
    ASSERT_EQ(s_calls.size(), 2u) << "one call per message, the playing instance only";
    EXPECT_EQ(s_calls[0].self, playing);
    EXPECT_GE(s_calls[0].eventData, 0);
    EXPECT_GE(s_calls[1].eventData, 0);
    EXPECT_EQ(g_EngineDisplay.eventDataMap, -1);

    s_calls.clear();
    SequenceEvents_PerformInstanceEvent(paused, EV_CLEANUP, 0);
    SequenceEvents_PerformInstanceEvent(paused, EV_OTHER, 75);  // a room hook only
    ASSERT_EQ(s_calls.size(), 1u);
    EXPECT_EQ(s_calls[0].self, paused);
    s_calls.clear();
    room.Clear();
    EXPECT_EQ(s_calls.size(), 2u) << "Clean Up of both when the room ends";
}

}  // namespace
