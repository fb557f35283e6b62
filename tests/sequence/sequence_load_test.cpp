// The SEQN loader on builder-made chunks: slots and empty entries, the
// header fields, message events snapped to the end, the track tree in
// reverse record order with traits, owned curves and sub-tracks, keyframe
// entries of every kind with duplicates dropped, moments and event function
// entries; curve references resolved through the table in either chunk
// order; refusals of unknown type names, records cut short, nesting too deep
// and a second chunk.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sequence/curve_table.h"
#include "sequence/keyframe_store.h"
#include "sequence/sequence.h"
#include "sequence/sequence_loader.h"
#include "sequence/sequence_track.h"
#include "sequence_fixture.h"
#include "support/capture_console.h"

namespace {

// Each test describes a game as text, builds it to bytes, adopts those as the game file and runs
// the SEQN handler on the chunk's body; the results are then read back through the sequence
// manager. The manager, the curve table and the loader's own load state outlive a single load, so
// a test that loads anew within one body first resets the manager and the loader, and frees the
// game file at the end of the pass. Keyframes and tracks are checked by their place in the loaded
// lists, which differs from the order in which the text names them.
class SequenceLoad : public SequenceTest {
protected:
    // The base empties the manager but does not touch the loader's own state. Without the second
    // reset the loader would still count an earlier test's chunk and refuse this one as a second.
    void SetUp() override {
        SequenceTest::SetUp();
        Sequence_ResetLoad();
    }
    // A text that does not parse marks the test as failed but still returns the game, since the
    // ASSERT macros cannot be used in a function that returns a value.
    static GameBuilder Described(const std::string& text) {
        GameBuilder game;
        std::string error;
        EXPECT_TRUE(GameBuilder_ParseText(text, &game, &error)) << error;
        return game;
    }
    // The cut shortens the whole file, not the chunk: the handler still gets the size written in
    // the chunk's header, so with a cut the chunk claims more bytes than the file holds.
    bool Load(GameBuilder& game, size_t cut = 0) { return LoadChunk(game, "SEQN", Sequence_LoadChunk, cut); }
    static Sequence* At(int32_t i) { return SequenceManager().GetSequence(i); }
    // Follows the sibling links from the track given and does not go down into children. A track
    // without a name gives an empty string.
    static std::vector<std::string> Names(SequenceTrack* first) {
        std::vector<std::string> names;
        for (SequenceTrack* t = first; t; t = t->m_pNext) names.push_back(t->m_pName ? t->m_pName : "");
        return names;
    }
    // The cast is unchecked, so T must be the data type that the store holds. k counts keyframes
    // in time order, not in the order of the text, and both the keyframe and the channel must
    // exist if the result is to be used.
    template <typename T>
    static T* Data(SequenceKeyframeStore* store, int32_t k, int32_t channel) {
        return static_cast<T*>(store->GetKeyframe(k)->m_pChannels->Find(channel));
    }
};

TEST_F(SequenceLoad, OffsetsFillSlotsAndNamesAreFoundInTheLowerSlot) {
    // Slot 0 is the first dup, slot 1 the gap and slot 2 the second dup, which has the defaults
    // and shares its name with slot 0.
    GameBuilder game = Described(
        "sequence dup loop=1 speed=12.5 speed_type=1 length=90 xorigin=-3 yorigin=7 volume=0.5\n"
        "sequence_gap\n"
        "sequence dup\n");
    ASSERT_TRUE(Load(game));
    EXPECT_EQ(SequenceManager().SequenceCount(), 3);
    // The gap gets a sequence object like its neighbours, with its own index and the mark of
    // loaded data; what it lacks is a name.
    for (int32_t i = 0; i < 3; ++i) {
        ASSERT_NE(At(i), nullptr) << i;
        EXPECT_EQ(At(i)->m_Index, i);
        EXPECT_TRUE(At(i)->m_FromData);
    }
    EXPECT_TRUE(Sequence_Exists(1));
    EXPECT_EQ(Sequence_GetName(1), nullptr);
    EXPECT_FLOAT_EQ(At(1)->m_PlaybackSpeed, 30) << "the empty entry keeps the defaults";
    // Slots 0 and 2 both match, and the search must settle on the lower.
    EXPECT_EQ(Sequence_Find("dup"), 0);
    EXPECT_EQ(Sequence_Find("none"), -1);
    const Sequence* s = At(0);
    EXPECT_EQ(s->m_LoopMode, 1);
    EXPECT_FLOAT_EQ(s->m_PlaybackSpeed, 12.5f);
    EXPECT_EQ(s->m_PlaybackSpeedType, 1);
    EXPECT_FLOAT_EQ(s->m_Length, 90);
    EXPECT_FLOAT_EQ(s->m_XOrigin, -3);
    EXPECT_FLOAT_EQ(s->m_YOrigin, 7);
    EXPECT_FLOAT_EQ(s->m_Volume, 0.5f);

    // Removing slot 1 of three: the ids skip it and the next new sequence takes it.
    SequenceManager().RemoveSequence(At(1));
    std::vector<int32_t> ids;
    Sequence_GetIds(&ids);
    EXPECT_EQ(ids, (std::vector<int32_t>{0, 2}));
    EXPECT_FALSE(Sequence_Exists(1));
    // The freed slot is filled before the list grows; an appended sequence would have had index 3.
    EXPECT_EQ(SequenceManager().NewSequence()->m_Index, 1);
}

TEST_F(SequenceLoad, MessageEventsAndMomentsSnapToTheEndAndLoseTheirLength) {
    // With a length of 60, 59.9999 lies 0.0001 before the end and snaps, while 59.9997 lies 0.0003
    // before it and stays. The keyframes are written out of time order on purpose of the checks
    // below, which read them by sorted position.
    GameBuilder game = Described(
        "sequence s length=60\n"
        "keyframe 59.9999 length=4 to=message 0:i2,shello,s 1:i0\n"
        "keyframe 59.9997 to=message 0:i1,sbye\n"
        "keyframe 60.5 to=message 0:i0\n"
        "sequence_event 3 step_fn\n"
        "sequence_event -1 counted_fn\n"
        "sequence_event 2 s\n"
        "keyframe 59.99995 to=moment 0:i2,sfirst 1:i0\n"
        "keyframe 10 to=moment 0:i1,ssecond\n");
    ASSERT_TRUE(Load(game));
    SequenceKeyframeStore* messages = At(0)->m_pMessageEventKeyframes;
    ASSERT_EQ(messages->GetKeyframeCount(), 3);
    // Sorted by time, the second keyframe written comes first: 59.9997, then 60 (written as
    // 59.9999), then 60.5.
    EXPECT_FLOAT_EQ(messages->GetKeyframe(0)->m_Time, 59.9997f);
    EXPECT_EQ(messages->GetKeyframe(1)->m_Time, 60.0f) << "59.9999 is within 0.0002 of the end";
    EXPECT_FLOAT_EQ(messages->GetKeyframe(2)->m_Time, 60.5f) << "past the end stays";
    // The text gave this keyframe a length of 4.
    EXPECT_EQ(messages->GetKeyframe(1)->m_Length, 0.0f);
    auto* m = Data<SequenceMessageEventKeyframeData>(messages, 1, 0);
    ASSERT_EQ(m->m_MessageCount, 2);
    EXPECT_STREQ(m->m_ppMessages[0], "hello");
    // An empty string entry loads as a null pointer, not as an empty text, yet it still counts as
    // one of the two messages.
    EXPECT_EQ(m->m_ppMessages[1], nullptr);
    EXPECT_EQ(Data<SequenceMessageEventKeyframeData>(messages, 1, 1)->m_MessageCount, 0);

    // Entries with a name are counted; none binds without a known function.
    EXPECT_EQ(At(0)->m_EventFunctionCount, 3);
    EXPECT_EQ(At(0)->m_EventFunctions.Count(), 0);

    // A moment count of 2 reads one name, and the next entry follows it.
    SequenceKeyframeStore* moments = At(0)->m_pMomentKeyframes;
    ASSERT_EQ(moments->GetKeyframeCount(), 2);
    // Written first at 59.99995, this moment snaps to 60 and sorts after the one at time 10, so
    // "first" is found at position 1 and "second" at position 0.
    EXPECT_EQ(moments->GetKeyframe(1)->m_Time, 60.0f);
    EXPECT_STREQ(Data<SequenceMomentKeyframeData>(moments, 1, 0)->m_pFunctionName, "first");
    EXPECT_EQ(Data<SequenceMomentKeyframeData>(moments, 1, 1)->m_pFunctionName, nullptr);
    EXPECT_STREQ(Data<SequenceMomentKeyframeData>(moments, 0, 0)->m_pFunctionName, "second");

    // Preparation lets go of names it cannot bind; "event" stays -1.
    Sequence_Prepare(At(0));
    auto* first = Data<SequenceMomentKeyframeData>(moments, 1, 0);
    EXPECT_EQ(first->m_pFunctionName, nullptr);
    EXPECT_EQ(RValue_Kind(ScriptObject_FindMemberByName(first, "event")), RVK_NUMBER);
}

TEST_F(SequenceLoad, TracksReadInReverseWithTheirTraitsResourcesChildrenAndKeyframes) {
    GameBuilder game = Described(
        "curve embedded\n"
        "channel x\n"
        "point 0 1\n"
        "point 1 2\n"
        "sequence s\n"
        "track WFRealTrack A subtype=5 traits=3 hold=1 resource=WFOther curve=0 trait=1 trait=9\n"
        "keyframe 0 length=2 stretch=1 0:f3,i0,i-1 1:f5,i1,i0,c0\n"
        "keyframe 0 0:f99,i0,i-1\n"
        "keyframe 4 disabled=1 0:f1,i0,i-1\n"
        "track WFGroupTrack B\n"
        "track WFStringTrack B1 depth=1\n"
        "keyframe 1 0:stext\n"
        "track WFBoolTrack B2 depth=1 link=0\n"
        "track WFColourTrack C\n"
        "keyframe 0 0:u0xFF00FF00,i0,i-1\n"
        "track WFTextTrack D\n"
        "keyframe 0 0:shi,u1,u0x201,i4\n"
        "track WFAudioTrack E\n"
        "keyframe 0 0:i1,i2,i3\n"
        "track WFSpriteFramesTrack F\n"
        "keyframe 2 0:i7\n"
        "track WFInstanceTrack G\n"
        "keyframe 0 0:i9\n"
        "track WFBoolTrack H\n"
        "keyframe 0 0:u0x1FF\n");
    ASSERT_TRUE(Load(game));
    Sequence* s = At(0);
    // The last track written heads the list, so A, written first, is the last track, and going
    // back from it by m_pPrev meets B, C and D in the order of the text.
    EXPECT_EQ(Names(s->m_pFirstTrack), (std::vector<std::string>{"H", "G", "F", "E", "D", "C", "B", "A"}));
    SequenceTrack* a = s->m_pLastTrack;
    EXPECT_EQ(a->m_Type, kTrackReal);
    EXPECT_EQ(a->m_SubType, 5);
    EXPECT_EQ(a->m_Traits, 3);
    EXPECT_TRUE(a->m_ParamHold);
    EXPECT_FALSE(a->IsVisible()) << "trait kind 1; kind 9 is consumed and ignored";
    ASSERT_EQ(a->m_OwnedCurveCount, 1) << "the unknown resource is its name alone";
    // A curve owned by a track is registered in the table, unlike the curve embedded in a keyframe
    // further down.
    EXPECT_TRUE(AnimCurve_Table().Contains(a->m_ppOwnedCurves[0]));

    SequenceKeyframeStore* store = a->GetKeyframeStore();
    ASSERT_EQ(store->GetKeyframeCount(), 2) << "the second keyframe at time 0 is dropped";
    EXPECT_TRUE(store->GetKeyframe(0)->m_Stretch);
    EXPECT_FLOAT_EQ(store->GetKeyframe(0)->m_Length, 2);
    EXPECT_TRUE(store->GetKeyframe(1)->m_Disabled);
    auto* v0 = Data<SequenceRealKeyframeData>(store, 0, 0);
    EXPECT_FLOAT_EQ(v0->m_Value, 3) << "the first keyframe's data stays";
    EXPECT_EQ(v0->m_CurveIndex, -1);
    auto* v1 = Data<SequenceRealKeyframeData>(store, 0, 1);
    // This datum has both a curve index of 0 and a curve of its own; the index is not cleared or
    // rewritten because an embedded curve is present.
    EXPECT_EQ(v1->m_CurveIndex, 0) << "kept as read";
    ASSERT_NE(v1->m_pEmbeddedCurve, nullptr);
    EXPECT_EQ(v1->m_pEmbeddedCurve->m_Index, -1) << "embedded keyframe curves are in no table";

    SequenceTrack* b = a->m_pPrev;
    // Children are reversed in the same way as top-level tracks, so B2 is the first child and B1
    // the last.
    EXPECT_EQ(Names(b->m_pFirstChild), (std::vector<std::string>{"B2", "B1"}));
    EXPECT_EQ(b->m_pFirstChild->m_pParent, b);
    // A group track has children but no keyframe store, so callers must check for null before they
    // use one.
    EXPECT_EQ(b->GetKeyframeStore(), nullptr);
    SequenceTrack* b1 = b->m_pLastChild;
    EXPECT_STREQ(Data<SequenceStringKeyframeData>(b1->GetKeyframeStore(), 0, 0)->m_pValue, "text");
    EXPECT_EQ(b->m_pFirstChild->GetLinkedTrack(), SequenceManager().FindTrack(0)) << "link trait to track id 0";

    SequenceTrack* c = b->m_pPrev;
    EXPECT_EQ(Data<SequenceColourKeyframeData>(c->GetKeyframeStore(), 0, 0)->m_Colour, 0xFF00FF00u);
    auto* text = Data<SequenceTextKeyframeData>(c->m_pPrev->GetKeyframeStore(), 0, 0);
    EXPECT_STREQ(text->m_pText, "hi");
    EXPECT_EQ(text->m_Wrap, 1);
    EXPECT_EQ(text->m_Alignment, 0x201u);
    EXPECT_EQ(text->m_FontIndex, 4);
    // From H, the head of the list, three steps lead over G and F to E, the audio track; the
    // checks below take two steps to F, one to G and none to H.
    auto* audio = Data<SequenceAudioKeyframeData>(s->m_pFirstTrack->m_pNext->m_pNext->m_pNext->GetKeyframeStore(), 0, 0);
    EXPECT_EQ(audio->m_SoundIndex, 1);
    EXPECT_EQ(audio->m_EmitterIndex, 2);
    EXPECT_EQ(audio->m_PlaybackMode, 3);
    EXPECT_EQ(Data<SequenceSpriteFramesKeyframeData>(s->m_pFirstTrack->m_pNext->m_pNext->GetKeyframeStore(), 0, 0)
                  ->m_ImageIndex,
              7);
    EXPECT_EQ(Data<SequenceInstanceKeyframeData>(s->m_pFirstTrack->m_pNext->GetKeyframeStore(), 0, 0)->m_ObjectIndex, 9);
    EXPECT_EQ(Data<SequenceBoolKeyframeData>(s->m_pFirstTrack->GetKeyframeStore(), 0, 0)->m_Value, 0xFF)
        << "the low byte of the word";
}

// Curve i of ACRV names the same curve whichever chunk comes first, also
// when a track's owned curve was registered before the ACRV chunk.
TEST_F(SequenceLoad, KeyframeCurveIndicesNameTheCurveChunksCurveInEitherOrder) {
    // The track owns a copy of curve 0, while its keyframe refers to index 1. The owned curve
    // therefore competes for a table index with the two curves of the ACRV chunk.
    const char* const kText =
        "curve zero\n"
        "channel x\n"
        "point 0 0\n"
        "curve one\n"
        "channel x\n"
        "point 0 1\n"
        "sequence s\n"
        "track WFRealTrack A curve=0\n"
        "keyframe 0 0:f1,i0,i1\n";
    for (const char* order : {"ACRV SEQN", "SEQN ACRV"}) {
        SCOPED_TRACE(order);
        SequenceManager().ResetForLoad();
        Sequence_ResetLoad();
        GameBuilder game = Described(kText);
        // The chunks are laid out in the file in the same order in which the handlers are called
        // below.
        game.order = order[0] == 'A' ? std::vector<std::string>{"STRG", "ACRV", "SEQN"}
                                     : std::vector<std::string>{"STRG", "SEQN", "ACRV"};
        uint32_t size = 0;
        uint8_t* seqn = AdoptGame(game, "SEQN", &size);
        // AdoptGame locates the SEQN body only, so the ACRV body is found by hand: 8 bytes past
        // the chunk's start, with its size in the word at 4.
        uint8_t* acrv = g_GameFileBase + game.layout.chunkOffsets.at("ACRV") + 8;
        const uint32_t acrvSize = GameBytes_U32(m_bytes, game.layout.chunkOffsets.at("ACRV") + 4);
        if (order[0] == 'A') {
            ASSERT_TRUE(AnimCurve_Load(acrv, acrvSize, g_GameFileBase));
            ASSERT_TRUE(Sequence_LoadChunk(seqn, size, g_GameFileBase));
        } else {
            ASSERT_TRUE(Sequence_LoadChunk(seqn, size, g_GameFileBase));
            ASSERT_TRUE(AnimCurve_Load(acrv, acrvSize, g_GameFileBase));
        }
        SequenceTrack* a = At(0)->m_pFirstTrack;
        auto* data = Data<SequenceRealKeyframeData>(a->GetKeyframeStore(), 0, 0);
        ASSERT_NE(data->RegisteredCurve(), nullptr);
        EXPECT_STREQ(data->RegisteredCurve()->m_pName, "one");
        EXPECT_STREQ(AnimCurve_Table().GetCurve(0)->m_pName, "zero");
        // The chunk's curves hold indices 0 and 1 in both orders. When SEQN comes first, the owned
        // curve is registered before them and must still end up at 2, or the keyframe's index 1
        // would name the wrong curve.
        EXPECT_EQ(a->m_ppOwnedCurves[0]->m_Index, 2) << "the owned curve after the chunk's";
        GameFile_Free();
    }
}

TEST_F(SequenceLoad, RecordsThatCannotBeReadRefuseTheChunk) {
    // cut is the number of bytes taken off the end of the file, and line is a piece of text that
    // the console output must contain.
    struct Case {
        const char* what;
        std::string text;
        size_t cut;
        const char* line;
    };
    std::string deep = "sequence s\n";
    // Depths run from 0 up to and including the limit, one nested in the next, so the last track
    // is the first one too deep.
    for (int d = 0; d <= kSequenceMaxTrackDepth; ++d) deep += "track WFGroupTrack g" + std::to_string(d) + " depth=" + std::to_string(d) + "\n";
    const std::vector<Case> cases = {
        {"an unknown type name", "sequence s\ntrack WFNoSuchTrack A\n", 0, "SEQN sequence 0 cannot be read"},
        {"a type name of one character", "sequence s\ntrack W A\n", 0, "SEQN sequence 0 cannot be read"},
        {"a keyframe count past the file", "sequence s\ntrack WFRealTrack A\nkeyframe 0 0:f1,i0,i-1\n", 40,
         "a record does not fit the file"},
        {"a message count past the file", "sequence s\nkeyframe 0 to=message 0:i1000000\n", 0,
         "a record does not fit the file"},
        {"tracks nested too deep", deep, 0, "SEQN sequence 0 cannot be read"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SequenceManager().ResetForLoad();
        Sequence_ResetLoad();
        GameBuilder game = Described(c.text);
        // The SEQN chunk last, so that a cut takes its tail.
        game.order = {"STRG", "SEQN"};
        // Capturing starts before the load, because the refusal is reported on the console while
        // the handler runs.
        CaptureConsole console;
        EXPECT_FALSE(Load(game, c.cut));
        EXPECT_NE(console.Text().find(c.line), std::string::npos) << console.Text();
        GameFile_Free();
    }
}

TEST_F(SequenceLoad, ASecondChunkIsRefused) {
    GameBuilder game = Described("sequence s\n");
    ASSERT_TRUE(Load(game));
    CaptureConsole console;
    uint32_t size = 0;
    // The same game is built and adopted again without resetting the loader, so the body is as
    // readable as the first time and being second is the one reason to refuse it.
    uint8_t* body = AdoptGame(game, "SEQN", &size);
    EXPECT_FALSE(Sequence_LoadChunk(body, size, g_GameFileBase));
    EXPECT_NE(console.Text().find("a second SEQN chunk"), std::string::npos) << console.Text();
}

}  // namespace
