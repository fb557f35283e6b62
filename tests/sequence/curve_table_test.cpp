// The curve table: slots taken and reused, the ACRV chunk read into an empty
// table and into one already holding registered curves (ACRV curve i always
// at slot and index i), refusals of a second chunk and of records that do
// not fit the file, the embedded-curve reader, and the asset-kind lookups.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "runner/game_data_reader.h"
#include "runner/game_file.h"
#include "sequence/curve_table.h"
#include "sequence/sequence_data_cursor.h"
#include "sequence_fixture.h"
#include "support/capture_console.h"
#include "support/game_builder.h"

namespace {

// Tests the shared curve table through its three ways in: curves made directly, curves loaded from
// an ACRV chunk and curves read from embedded data. Chunk tests build a game in memory, adopt it
// as the current game file and pass the chunk body to AnimCurve_Load, with offsets counted from
// g_GameFileBase. The loader accepts one chunk per load, so a test that loads again must first
// call ResetForLoad.
class CurveTable : public SequenceTest {
protected:
    // Gives the raw body and its size, for tests that load it repeatedly, shorten it or overwrite
    // fields first.
    uint8_t* Adopt(GameBuilder& game, uint32_t* bodySize) { return AdoptGame(game, "ACRV", bodySize); }
    bool Load(GameBuilder& game) { return LoadChunk(game, "ACRV", AnimCurve_Load); }

    // The chunk lists three entries: a curve with two channels, an absent one stored as a zero
    // offset, and a named curve without channels. The absent entry still takes up slot 1.
    static GameBuilder TwoCurves() {
        GameBuilder game;
        GameBuilder::CurveChannel x{"x", 0, 16, {{0, 0}, {1, 10}}};
        // Point values are x, value, in x, in y, out x, out y; only the middle point has a handle.
        // The empty name reads back as a null m_pName.
        GameBuilder::CurveChannel y{"", 1, 4, {{0, 1}, {0.5f, 2, 0, 0, 0.1f, 0.2f}, {1, 3}}};
        game.curves.push_back({true, "curve_a", {x, y}});
        game.curves.push_back({false, {}, {}});
        game.curves.push_back({true, "curve_c", {}});
        return game;
    }
};

TEST_F(CurveTable, NewCurvesTakeTheFirstEmptySlotAndFreedSlotsAreReused) {
    CAnimCurveManager& table = AnimCurve_Table();
    AnimationCurve* a = table.NewCurve();
    AnimationCurve* b = table.NewCurve();
    AnimationCurve* c = table.NewCurve();
    EXPECT_EQ(table.Capacity(), 4) << "doubled from 1";
    EXPECT_EQ(a->m_Index, 0);
    EXPECT_EQ(c->m_Index, 2);
    EXPECT_FALSE(a->m_FromData);
    table.RemoveCurve(b);
    EXPECT_EQ(table.LiveCount(), 2);
    EXPECT_EQ(table.GetCurve(1), nullptr);
    EXPECT_FALSE(AnimCurve_Exists(1));
    // The object still exists although it has left the table, because Collect has not run yet. The
    // repeated removal must not lower LiveCount again.
    table.RemoveCurve(b);  // not in the table any more: nothing
    table.RemoveCurve(nullptr);
    EXPECT_EQ(table.LiveCount(), 2);
    AnimationCurve* d = table.NewCurve();
    EXPECT_EQ(d->m_Index, 1) << "the freed slot";
    EXPECT_EQ(table.GetCurve(-1), nullptr);
    // Capacity is 4, so 4 is the first index past the end.
    EXPECT_EQ(table.GetCurve(4), nullptr);

    // The table holds its curves; one that left it is the collector's.
    WeakRef* left = Watch(b);
    // Weak references are taken before collecting, because b must not be touched once it may be
    // gone.
    WeakRef* held = Watch(c);
    Collect();
    EXPECT_FALSE(Alive(left));
    EXPECT_TRUE(Alive(held));
}

TEST_F(CurveTable, AcrvCurveIGoesToSlotAndIndexIInAnEmptyTable) {
    GameBuilder game = TwoCurves();
    ASSERT_TRUE(Load(game));
    CAnimCurveManager& table = AnimCurve_Table();
    EXPECT_EQ(table.LiveCount(), 3);
    AnimationCurve* a = table.GetCurve(0);
    ASSERT_NE(a, nullptr);
    EXPECT_STREQ(a->m_pName, "curve_a");
    EXPECT_TRUE(a->m_FromData);
    ASSERT_EQ(a->m_ChannelCount, 2);
    AnimationCurveChannel* y = a->GetChannel(1);
    EXPECT_EQ(y->m_pName, nullptr);
    EXPECT_EQ(y->m_Type, 1);
    EXPECT_EQ(y->m_Iterations, 4);
    ASSERT_EQ(y->m_PointCount, 3);
    EXPECT_EQ(y->m_ppPoints[1]->m_OutX, 0.1f);
    EXPECT_EQ(y->m_ppPoints[1]->m_OutY, 0.2f);
    EXPECT_EQ(a->GetChannel(0)->Evaluate(0.25f), 2.5f);
    EXPECT_EQ(a->FindChannel("x"), 0);
    EXPECT_EQ(a->FindChannel(""), -1) << "an unnamed channel never matches";

    AnimationCurve* gap = table.GetCurve(1);
    ASSERT_NE(gap, nullptr) << "a zero offset leaves an empty curve";
    EXPECT_EQ(gap->m_pName, nullptr);
    EXPECT_EQ(gap->m_ChannelCount, 0);
    EXPECT_TRUE(gap->m_FromData);
    EXPECT_EQ(table.GetCurve(2)->m_Index, 2);

    EXPECT_EQ(AnimCurve_Find("curve_c"), 2);
    EXPECT_EQ(AnimCurve_Find("nothing"), -1);
    EXPECT_STREQ(AnimCurve_GetName(0), "curve_a");
    EXPECT_EQ(AnimCurve_GetName(1), nullptr);
    std::vector<int32_t> ids;
    AnimCurve_GetIds(&ids);
    // The unnamed gap curve is listed too: ids follow occupied slots, not names.
    EXPECT_EQ(ids, (std::vector<int32_t>{0, 1, 2}));
}

TEST_F(CurveTable, CurvesRegisteredBeforeTheChunkMoveUpInOrder) {
    CAnimCurveManager& table = AnimCurve_Table();
    AnimationCurve* early[3];
    for (AnimationCurve*& c : early) c = table.NewCurve();
    // Freeing and refilling slot 1 makes the youngest curve sit in the middle, so the test can
    // tell slot order from order of creation.
    table.RemoveCurve(early[1]);
    AnimationCurve* refill = table.NewCurve();  // slot 1 again: order early0, refill, early2
    GameBuilder game = TwoCurves();
    ASSERT_TRUE(Load(game));
    EXPECT_EQ(table.LiveCount(), 6);
    for (int32_t i = 0; i < 3; ++i) EXPECT_TRUE(table.GetCurve(i)->m_FromData) << i;
    EXPECT_STREQ(table.GetCurve(0)->m_pName, "curve_a");
    // The chunk has three entries, so each earlier curve moves up by three: slots 0, 1, 2 become
    // 3, 4, 5, and m_Index must follow.
    EXPECT_EQ(table.GetCurve(3), early[0]);
    EXPECT_EQ(table.GetCurve(4), refill);
    EXPECT_EQ(table.GetCurve(5), early[2]);
    EXPECT_EQ(early[0]->m_Index, 3);
    EXPECT_EQ(refill->m_Index, 4);
    EXPECT_EQ(early[2]->m_Index, 5);
    AnimationCurve* late = table.NewCurve();
    EXPECT_EQ(late->m_Index, 6);
}

TEST_F(CurveTable, ABodyEndingBeforeTheCountListsNoCurves) {
    GameBuilder game = TwoCurves();
    uint32_t size = 0;
    uint8_t* body = Adopt(game, &size);
    // Four bytes cover only the word before the count, which sits at byte 4. This is accepted as
    // an empty list, not refused.
    EXPECT_TRUE(AnimCurve_Load(body, 4, g_GameFileBase));
    EXPECT_EQ(AnimCurve_Table().LiveCount(), 0);
    CaptureConsole console;
    EXPECT_FALSE(AnimCurve_Load(body, size, g_GameFileBase)) << "it still counts as the game's one ACRV chunk";
}

TEST_F(CurveTable, ASecondAcrvChunkIsRefused) {
    GameBuilder game = TwoCurves();
    uint32_t size = 0;
    uint8_t* body = Adopt(game, &size);
    CaptureConsole console;
    ASSERT_TRUE(AnimCurve_Load(body, size, g_GameFileBase));
    EXPECT_FALSE(AnimCurve_Load(body, size, g_GameFileBase));
    EXPECT_EQ(AnimCurve_Table().LiveCount(), 3) << "what the first chunk made stays";
    SequenceManager().ResetForLoad();
    EXPECT_TRUE(AnimCurve_Load(body, size, g_GameFileBase)) << "a new load reads one again";
}

TEST_F(CurveTable, RecordsThatDoNotFitTheFileAreRefused) {
    CaptureConsole console;
    // The channel count 0x10000000 times a 16-byte channel header is exactly 2^32, which becomes 0
    // in 32-bit arithmetic. A size check that wraps would let it pass.
    struct Case {
        const char* what;
        size_t field;  // byte offset from the first curve record
        uint32_t value;
    };
    // Record: name, unread word, channel count, then channel 0: name, type,
    // iterations, point count.
    const Case cases[] = {
        {"a name outside the file", 0, 0x7FFFFFF0u},
        {"a channel count past the file", 8, 0x10000000u},
        {"a channel name outside the file", 12, 0xFFFFFFF0u},
        {"a point count past the file", 24, 0x08000000u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Without the reset, later cases would be refused as a second chunk and pass for the wrong
        // reason.
        SequenceManager().ResetForLoad();
        // Each case writes into the adopted bytes, so it needs a newly built game.
        GameBuilder game = TwoCurves();
        uint32_t size = 0;
        uint8_t* body = Adopt(game, &size);
        // The body holds a word, the count and then the record offsets, so byte 8 is the offset of
        // curve 0 from the start of the file.
        const uint32_t record = LoadU32(body + 8);
        StoreU32(g_GameFileBase + record + c.field, c.value);
        EXPECT_FALSE(AnimCurve_Load(body, size, g_GameFileBase));
    }
    SequenceManager().ResetForLoad();
    GameBuilder game = TwoCurves();
    uint32_t size = 0;
    uint8_t* body = Adopt(game, &size);
    // Each offset takes four bytes, so a count equal to the body size needs a table about four
    // times as long as the chunk.
    StoreU32(body + 4, size);  // a count whose offset table runs past the chunk
    EXPECT_FALSE(AnimCurve_Load(body, size, g_GameFileBase));
    EXPECT_EQ(AnimCurve_Table().LiveCount(), 0);
    // Restores the true count, so that the next refusal can only come from the record offset.
    StoreU32(body + 4, 3);
    // Byte 12 is the offset of entry 1, which was zero for the absent curve.
    StoreU32(body + 12, size + 0x100000u);  // a record offset past the file
    SequenceManager().ResetForLoad();
    EXPECT_FALSE(AnimCurve_Load(body, size, g_GameFileBase));
}

TEST_F(CurveTable, EmbeddedCurvesAreReadAtTheCursorRegisteredOrNot) {
    // Two embedded records back to back: {word, 1 channel {name 0, type 0,
    // iterations 3, 2 points}}, then one with no channels.
    std::vector<uint8_t> data(4, 0);  // offset 0 stays unused
    // v is a by-value copy, so its bytes can be appended directly, in the byte order of the
    // machine.
    auto u32 = [&](uint32_t v) { data.insert(data.end(), reinterpret_cast<uint8_t*>(&v), reinterpret_cast<uint8_t*>(&v) + 4); };
    auto f32 = [&](float v) { data.insert(data.end(), reinterpret_cast<uint8_t*>(&v), reinterpret_cast<uint8_t*>(&v) + 4); };
    u32(0), u32(1), u32(0), u32(0), u32(3), u32(2);
    // Two points of six floats each: value 4 at x = 0 and value 8 at x = 1, so halfway gives 6.
    for (float v : {0.0f, 4.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 8.0f, 0.0f, 0.0f, 0.0f, 0.0f}) f32(v);
    u32(0), u32(0);
    DataReader reader(data.data(), data.size());
    // Starts past the four unused bytes. Both reads below share this cursor, and the second begins
    // where the first stopped.
    SequenceDataCursor in(reader, 4);
    AnimationCurve* registered = AnimationCurve_Read(in, true);
    ASSERT_NE(registered, nullptr);
    EXPECT_EQ(registered->m_Index, 0);
    EXPECT_EQ(AnimCurve_Table().GetCurve(0), registered);
    EXPECT_FALSE(registered->m_FromData);
    EXPECT_EQ(registered->GetChannel(0)->Evaluate(0.5f), 6.0f);
    AnimationCurve* loose = AnimationCurve_Read(in, false);
    ASSERT_NE(loose, nullptr);
    // An unregistered curve has index -1 and leaves LiveCount at 1.
    EXPECT_EQ(loose->m_Index, -1);
    EXPECT_EQ(AnimCurve_Table().LiveCount(), 1);
    // 4 unused bytes, 24 of header, 48 of points and 8 for the second record make 84, all
    // consumed.
    EXPECT_EQ(in.Position(), data.size());

    // Cut inside the points: refused, the cursor not Ok.
    DataReader cut(data.data(), 4 + 24 + 30);
    // The cut data keeps the header, the first 24-byte point and 6 bytes of the second, so the
    // read fails partway through the points.
    SequenceDataCursor short_in(cut, 4);
    EXPECT_EQ(AnimationCurve_Read(short_in, false), nullptr);
    EXPECT_FALSE(short_in.Ok());
}

}  // namespace
