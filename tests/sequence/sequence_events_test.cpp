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
#include "sequence_fixture.h"
#include "support/test_env.h"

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

}  // namespace
