// Saved states of a loaded room: the fixed record sizes and flag word, save,
// load and save again giving the same bytes with paths, alarms, timelines,
// layers and deactivated instances about; which instances a load keeps,
// destroys, leaves awaiting or makes anew; the layer repair; a load without
// an id list entering the saved room; and the diff report's lines for the
// differences it names.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/random.h"
#include "rollback/rollback_game.h"
#include "rollback/rollback_input.h"
#include "value/instance.h"
#include "value/instance_map.h"
#include "value/rvalue.h"
#include "value/script_object.h"
#include "value/shared_array.h"
#include "value/shared_string.h"
#include "value/variable_slots.h"
#include "value/var_map.h"
#include "world/instance_activation.h"
#include "world/instance_lifecycle.h"
#include "world/room.h"
#include "world/room_layers.h"
#include "world/room_switch.h"
#include "world/world_game_fixture.h"

namespace {

using RollbackSnapshotBytes = std::vector<uint8_t>;

// Sizes are in bytes. A block is the header, one record per saved instance, any input bytes, then
// the random state, so four plain records give 16 + 4 * 194 + 72 = 864.
constexpr int32_t kHeader = 16;
constexpr int32_t kRandom = 72;
// The four-byte variable count that closes a record without variables is already included here;
// each variable then adds its own entry on top.
constexpr int32_t kRecord = 194;          // without path fields, no variables
constexpr int32_t kRecordWithPath = 246;  // with them

// Four managed instances (one of them to be deactivated or destroyed), one
// unmanaged, on the instance layer 7; layer 8 is empty; a second room.
const char* const kGame = R"(
header rooms=0,1 last_instance=100100
object obj_m managed=1
object obj_plain
path pth points=0,0,100,64,0,100
timeline tl
moment tl 5
room rm
room rm2
layer rm Instances 7 0 instances=100001,100002,100003,100004,100005
layer rm Other 8 10
instance rm obj_m 10 20 100001
instance rm obj_m 30 40 100002
instance rm obj_plain 50 60 100003
instance rm obj_m 70 80 100004
instance rm obj_m 90 100 100005
)";

// Copies of the two buffers a save hands out. The id list starts with its count, followed by the
// ids in record order, for example 4, 100001, 100002, 100004, 100005.
struct Saved {
    RollbackSnapshotBytes block;
    std::vector<int32_t> ids;
};

// Each test starts in room 0 at frame 41 with no previous inputs, and works through Save and Load,
// which wrap the two calls under test. The frame counter and the inputs are global state, so a
// test that changes them affects what the next save writes.
class RollbackSnapshot : public WorldGameTest {
protected:
    void SetUp() override {
        WorldGameTest::SetUp();
        // The frame is written into the block and is also the limit a load uses for instances
        // awaiting destruction: one due at 30 is left alone, one due at 45 is revived.
        Rollback_State().frameCounter = 41;
        // Previous inputs are part of the block, so their length must be zero for the exact size
        // checks to hold.
        RollbackInput_GetPrevious().Resize(0);
        StartRoomZero(kGame);
    }
    void TearDown() override {
        Rollback_State().frameCounter = 0;
        WorldGameTest::TearDown();
    }

    static Instance* Find(int32_t id) { return InstanceMap_Find(id); }

    // Both buffers are copied into vectors and then given back through the game's own FreeBuffer
    // callback, so a Saved can outlive them and be altered by a test.
    static Saved Save() {
        uint8_t *state = nullptr, *ids = nullptr;
        int32_t stateSize = 0, idsSize = 0;
        EXPECT_EQ(RollbackState_Save(&state, &stateSize, &ids, &idsSize), 1);
        Saved saved;
        saved.block.assign(state, state + stateSize);
        // The size comes back in bytes while the list holds four-byte values, so four ids and
        // their count arrive as 20 bytes and become five entries.
        saved.ids.resize(size_t(idsSize / 4));
        memcpy(saved.ids.data(), ids, size_t(idsSize));
        Rollback_GetCallbacks()->FreeBuffer(state);
        Rollback_GetCallbacks()->FreeBuffer(ids);
        return saved;
    }
    // With withIds false the list is passed as null with size 0. That selects the other way of
    // loading: the saved room is entered and no existing instance is matched to a record.
    static int32_t Load(const Saved& saved, bool withIds = true) {
        return RollbackState_Load(saved.block.data(), int32_t(saved.block.size()),
                                  withIds ? reinterpret_cast<const uint8_t*>(saved.ids.data()) : nullptr,
                                  withIds ? int32_t(saved.ids.size() * 4) : 0);
    }

    // Takes over the value: it is released here once the member has been added, so callers must
    // not free what they pass in.
    static void SetVar(Instance* inst, const char* name, RValue v) {
        ScriptObject_AddMemberValue(inst, name, &v, 0);
        RValue_Free(&v);
    }
    static RValue* Var(ScriptObject* obj, const char* name) { return ScriptObject_FindMemberByName(obj, name); }
    // Builds a struct with the single member n and returns the bare object. Its wrapper value is
    // not released here, which leaves the object alive for StructOf.
    static ScriptObject* NewStruct(double n) {
        RValue v = g_undefinedRV;
        ScriptObject* obj = RValue_NewStruct(&v);
        RValue number = RValue_MakeReal(n);
        ScriptObject_AddMemberValue(obj, "n", &number, RVF_MEMBER_DEFAULT);
        return obj;
    }
    // Wraps an existing struct without making a new one. Calling it twice with the same object
    // therefore gives two variables that share one struct, which the sharing tests depend on.
    static RValue StructOf(ScriptObject* obj) {
        RValue v = g_undefinedRV;
        v.kind = RVK_STRUCT;
        v.obj = obj;
        return v;
    }

    // The room's active managed instances, in list order.
    static std::vector<Instance*> Managed() {
        // The pointers are gathered before anything is done with them, so a caller can destroy
        // instances without changing the list it is walking.
        std::vector<Instance*> out;
        for (Instance* inst = g_RunRoom->active.head; inst; inst = Room_NextInList(inst))
            if (inst->m_Instflags & INSTFLAG_MANAGED) out.push_back(inst);
        return out;
    }
    // The flush completes the deferred part of the deactivation before the flag is checked. A
    // failing ASSERT here leaves only this helper, so the calling test would still go on.
    void Deactivate(int32_t id) {
        Find(id)->Deactivate();
        Instance_FlushDeferred();
        ASSERT_TRUE(Find(id)->m_Instflags & INSTFLAG_DEACTIVATED);
    }
};

TEST_F(RollbackSnapshot, RecordsHaveTheirFixedSizesAndTheFlagWordLeavesLayerAndTreeBits) {
    const Saved plain = Save();
    // The leading 4 is the count. Instance 100003 is missing because its object is not managed.
    EXPECT_EQ(plain.ids, (std::vector<int32_t>{4, 100001, 100002, 100004, 100005}));
    ASSERT_EQ(plain.block.size(), size_t(kHeader + 4 * kRecord + kRandom));
    for (int32_t i = 0; i < 4; ++i) {
        uint32_t flags = 0;
        // The flag word is the first four bytes of a record, so record i has it at 16 + i * 194.
        // This stride holds only while no record has path fields or variables.
        memcpy(&flags, plain.block.data() + kHeader + i * kRecord, 4);
        EXPECT_EQ(flags & (INSTFLAG_ON_LAYER | INSTFLAG_IN_COLLISION_TREE), 0u) << i;
        EXPECT_TRUE(flags & INSTFLAG_MANAGED) << i;
    }
    // The bits are cleared in the saved copy only; the live instance must still be marked as on
    // its layer.
    EXPECT_TRUE(Find(100001)->m_Instflags & INSTFLAG_ON_LAYER);

    // A path-and-timeline state adds its 52 bytes; one variable adds its entry.
    Find(100002)->PathState();
    SetVar(Find(100004), "hp", RValue_MakeReal(3));
    const Saved withPath = Save();
    // The entry is 15 bytes, so the block grows to 16 + 3 * 194 + 246 + 15 + 72 = 931.
    const size_t entry = 3 /* "hp\0" */ + 4 + 8;
    EXPECT_EQ(withPath.block.size(), size_t(kHeader + 3 * kRecord + kRecordWithPath + entry + kRandom));
    int32_t hasPath = 0, count = -1;
    // The record of 100002 starts at 16 + 194 = 210, because the record before it is still a plain
    // one. Its path marker is then at 390 and its variable count at 210 + 246 - 4 = 452.
    memcpy(&hasPath, withPath.block.data() + kHeader + kRecord + 180, 4);
    memcpy(&count, withPath.block.data() + kHeader + kRecord + kRecordWithPath - 4, 4);
    EXPECT_EQ(hasPath, 1);
    EXPECT_EQ(count, 0);
}

TEST_F(RollbackSnapshot, SaveLoadSaveGivesTheSameBytesWithPathsAlarmsTimelinesLayersAndDeactivated) {
    Instance* a = Find(100001);
    Instance* b = Find(100002);
    InstancePathState* path = a->PathState();
    path->i_pathindex = 0;
    path->i_pathspeed = 2;
    a->SetPathPosition(0.25f);
    a->SetAlarm(0, 5);
    a->SetAlarm(3, 7);
    b->PathState()->i_timelineindex = 0;
    b->PathState()->i_timelineposition = 3;
    b->m_Instflags |= INSTFLAG_TIMELINE_RUNNING;
    // One struct is held by two instances, so the saved form has to keep sharing across records
    // and not just within one.
    ScriptObject* shared = NewStruct(1);
    SetVar(a, "bag", StructOf(shared));
    SetVar(b, "bag", StructOf(shared));
    SetVar(b, "friend", RValue_MakeRef(REFID_INSTANCE, 100001));
    Deactivate(100005);

    const Saved first = Save();
    EXPECT_EQ(first.ids, (std::vector<int32_t>{3, 100001, 100002, 100004}));

    // Everything from here to the load must differ from the saved values, otherwise a load that
    // restored nothing could pass.
    a->SetPosition(500, 500);
    a->SetAlarm(0, 1);
    a->SetPathPosition(0.9f);
    b->PathState()->i_timelineposition = 9;
    SetVar(b, "bag", StructOf(NewStruct(2)));
    SetVar(b, "friend", RValue_MakeUndefined());
    // Moved to another layer after the save: a kept instance keeps its layer.
    RoomLayer* other = Layers_FindById(&g_RunRoom->layers, 8);
    ASSERT_NE(other, nullptr);
    // The move does not upset the byte comparison below, since the saved flag word leaves out the
    // layer bit and the load does not move the instance back.
    Layers_AddInstanceToLayer(&g_RunRoom->layers, other, b);

    ASSERT_EQ(Load(first), 1);
    EXPECT_EQ(Save().block, first.block);
    EXPECT_EQ(a->i_x, 10);
    EXPECT_EQ(a->GetAlarm(0), 5);
    EXPECT_FLOAT_EQ(a->pPath->i_pathposition, 0.25f);
    EXPECT_EQ(b->pPath->i_timelineposition, 3);
    // Comparing pointers shows that both variables hold one struct again; two equal copies would
    // fail.
    EXPECT_EQ(Var(a, "bag")->obj, Var(b, "bag")->obj);
    EXPECT_EQ(Var(b, "friend")->i64, Ref_MakePayload(REFID_INSTANCE, 100001));
    EXPECT_EQ(Layers_LayerIdOfInstance(g_RunRoom->layers, b->m_ID), 8);
    EXPECT_TRUE(b->m_Instflags & INSTFLAG_ON_LAYER);
    // The deactivated instance was neither saved nor touched.
    ASSERT_NE(Find(100005), nullptr);
    EXPECT_TRUE(Find(100005)->m_Instflags & INSTFLAG_DEACTIVATED);

    // Path positions read back clamped to 0..1.
    Saved forged = first;
    const float beyond[] = {1.5f, -2.0f};
    // Overwrites the two path position floats of the first record, at offsets 188 and 192 within
    // it. They exist there only because this instance has a path state. On load 1.5 becomes 1 and
    // -2 becomes 0.
    memcpy(forged.block.data() + kHeader + 188, beyond, 8);
    ASSERT_EQ(Load(forged), 1);
    EXPECT_EQ(a->pPath->i_pathposition, 1.0f);
    EXPECT_EQ(a->pPath->i_pathpositionprevious, 0.0f);
}

TEST_F(RollbackSnapshot, LoadKeepsDestroysLeavesAwaitingAndMakesAnewAsTheListSays) {
    Instance* a = Find(100001);
    Instance* b = Find(100002);
    // Both records are saved as invisible to tell the two outcomes apart: the kept instance takes
    // the bit from its record, while the one made anew takes it from its object.
    a->m_Instflags &= ~INSTFLAG_VISIBLE;
    Find(100004)->m_Instflags &= ~INSTFLAG_VISIBLE;
    const Saved saved = Save();

    // After the save: a variable the record does not name, a visible bit set
    // again, a deferred destruction, an immediate one, a deactivation, and
    // two new managed instances (one already awaiting its pass at frame 30).
    SetVar(a, "extra", RValue_MakeReal(7));
    a->m_Instflags |= INSTFLAG_VISIBLE;
    // Frame 45 lies after the saved frame 41, so at the moment being restored this instance was
    // not yet due and has to come back to life.
    Room_ScheduleDestruction(b, 45, false);
    Instance_DestroyOne(Find(100004), false, true);
    // The destroyed instance leaves the id map only in this pass, so the null check depends on it.
    Room_ProcessDestroyed(g_RunRoom, false);
    ASSERT_EQ(Find(100004), nullptr);
    Deactivate(100005);
    Instance* made = Room_CreateInstance(g_RunRoom, 0, 1, 1);
    Instance* awaiting = Room_CreateInstance(g_RunRoom, 0, 2, 2);
    // The ids are noted now because the load may free these instances, after which the pointers
    // could no longer be read.
    const int32_t madeId = made->m_ID, awaitingId = awaiting->m_ID;
    Room_ScheduleDestruction(awaiting, 30, false);

    ASSERT_EQ(Load(saved), 1);
    // Kept: same id and object, its variable still there, visible from the record.
    EXPECT_EQ(Find(100001), a);
    EXPECT_EQ(a->i_objectindex, 0);
    // A load writes the variables its record names and leaves others in place, so a kept instance
    // can carry values that were added after the save.
    ASSERT_NE(Var(a, "extra"), nullptr);
    EXPECT_EQ(Var(a, "extra")->real, 7);
    EXPECT_FALSE(a->m_Instflags & INSTFLAG_VISIBLE);
    // Kept while awaiting its deferred destruction: alive again.
    EXPECT_FALSE(b->m_Instflags & INSTFLAG_AWAITING_DESTROY);
    // INT64_MAX means that no destruction frame is scheduled.
    EXPECT_EQ(Room_DestructionFrame(b), INT64_MAX);
    // Made after the save: destroyed; already awaiting at or before the frame: left alone.
    Instance* stillMade = Find(madeId);
    // Both outcomes count as destroyed, whether the instance is already out of the map or still
    // there with its flag set.
    EXPECT_TRUE(!stillMade || (stillMade->m_Instflags & INSTFLAG_DESTROYED));
    ASSERT_NE(Find(awaitingId), nullptr);
    EXPECT_TRUE(Find(awaitingId)->m_Instflags & INSTFLAG_AWAITING_DESTROY);
    // Gone (destroyed, or deactivated and so not found): made anew with new
    // ids, the visible bit from the object definition.
    std::vector<Instance*> anew;
    // Ids above 100100, the last id in the game's header, were handed out at run time. Leaving out
    // the two made by this test leaves those the load made.
    for (Instance* inst : Managed())
        if (inst->m_ID > 100100 && inst->m_ID != madeId && inst->m_ID != awaitingId) anew.push_back(inst);
    // The records of 100004 and 100005 are the two without a usable instance. They are made in
    // record order, which gives x 70 and then 90.
    ASSERT_EQ(anew.size(), 2u);
    EXPECT_EQ(anew[0]->i_x, 70);
    EXPECT_EQ(anew[0]->i_objectindex, 0);
    EXPECT_TRUE(anew[0]->m_Instflags & INSTFLAG_VISIBLE);
    EXPECT_EQ(anew[1]->i_x, 90);
    // The deactivated original stays under its old id beside the new instance made from its
    // record.
    EXPECT_TRUE(Find(100005)->m_Instflags & INSTFLAG_DEACTIVATED);
}

TEST_F(RollbackSnapshot, TheLayerRepairPutsAKeptInstanceBackOnTheLayerItNames) {
    const Saved saved = Save();
    struct Case {
        int32_t layerId;    // the instance's layer id when loaded (it is on no layer)
        int32_t expectOn;   // the layer holding it afterwards
        int32_t expectId;   // its layer id afterwards
    };
    // Layer 8 shows that the repair follows the instance's own layer id and not the layer the room
    // first put it on. Layer 99 does not exist, so the instance stays on no layer, its id is left
    // as it was and its flag stays clear.
    for (const Case& c : {Case{7, 7, 7}, Case{8, 8, 8}, Case{99, -1, 99}}) {
        SCOPED_TRACE(c.layerId);
        Instance* a = Find(100001);
        Layers_RemoveInstance(&g_RunRoom->layers, a);
        // The id is set after the removal so that the value under test is the one the load sees.
        a->m_LayerID = c.layerId;
        ASSERT_EQ(Load(saved), 1);
        EXPECT_EQ(Layers_LayerIdOfInstance(g_RunRoom->layers, a->m_ID), c.expectOn);
        EXPECT_EQ(a->m_LayerID, c.expectId);
        EXPECT_EQ((a->m_Instflags & INSTFLAG_ON_LAYER) != 0, c.expectOn != -1);
    }
}

TEST_F(RollbackSnapshot, LoadWithoutAnIdListEntersTheSavedRoomAndMakesEveryInstanceAnew) {
    const Saved saved = Save();
    // Another room and another frame count are put in place first, so room 0 and frame 41 can only
    // have come from the block.
    Run_GotoRoomNow(1);
    ASSERT_EQ(g_RunRoom->fields.index, 1);
    Rollback_State().frameCounter = 3;
    ASSERT_EQ(Load(saved, false), 1);
    ASSERT_EQ(g_RunRoom->fields.index, 0);
    EXPECT_EQ(Rollback_State().frameCounter, 41);
    const std::vector<Instance*> managed = Managed();
    ASSERT_EQ(managed.size(), 4u);
    const float xs[] = {10, 30, 70, 90};
    for (size_t i = 0; i < managed.size(); ++i) {
        // Entering the room does not bring back the managed instances under their listed ids; each
        // of the four has a fresh id above 100100.
        EXPECT_GT(managed[i]->m_ID, 100100) << i;
        EXPECT_EQ(managed[i]->i_x, xs[i]) << i;
        EXPECT_EQ(managed[i]->i_objectindex, 0) << i;
    }
    // The unmanaged instance of the room's creation list is there as made.
    EXPECT_NE(Find(100003), nullptr);
}

// tools/rollback_state.py reads a saved block on its own: the header, each
// record's fields, the variables with their sharing across instances and the
// instance reference by position, the inputs and the random state.
TEST_F(RollbackSnapshot, TheScriptDecodesASavedBlock) {
    Instance* a = Find(100001);
    a->PathState()->i_pathindex = 0;
    a->SetPathPosition(0.5f);
    a->SetAlarm(1, 12);
    ScriptObject* shared = NewStruct(1);
    SetVar(a, "bag", StructOf(shared));
    SetVar(Find(100002), "bag", StructOf(shared));
    SetVar(Find(100002), "friend", RValue_MakeRef(REFID_INSTANCE, 100001));
    RollbackInput_GetPrevious().Resize(3);
    for (int i = 0; i < 3; ++i) RollbackInput_GetPrevious().Data()[i] = uint8_t(i + 1);
    const Saved saved = Save();
    // The block already holds its three input bytes, and the global inputs are emptied again so
    // that they do not stay behind after the test.
    RollbackInput_GetPrevious().Resize(0);

    // The process id keeps test processes running side by side from writing the same file.
    const std::string path = testing::TempDir() + "rollback_block_" + std::to_string(getpid()) + ".bin";
    FILE* file = fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    fwrite(saved.block.data(), 1, saved.block.size(), file);
    fclose(file);
    // The script is told the number of input bytes on the command line. Only its standard output
    // goes into the pipe and is compared.
    const std::string command = "/usr/bin/python3 " WF_SOURCE_DIR "/tools/rollback_state.py decode " + path + " --inputs 3";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string text;
    char chunk[4096];
    while (size_t n = fread(chunk, 1, sizeof chunk, pipe)) text.append(chunk, n);
    // pclose waits for the script to end and returns its status, so the file may be removed only
    // after this.
    EXPECT_EQ(pclose(pipe), 0) << text;
    remove(path.c_str());

    // Builds the line the script should print, using the live instance with the same two flag bits
    // masked out as in a save. Nine significant digits are enough to tell any two floats apart.
    auto record = [](int i, Instance* inst, const char* pathText) {
        std::string timers;
        for (int t = 0; t < 12; ++t) timers += (t ? "," : "") + std::to_string(inst->GetAlarm(t));
        char line[512];
        snprintf(line, sizeof line, "record %d flags 0x%x object 0 x %.9g y %.9g persistent 0 timers %s path %s\n", i,
                 inst->m_Instflags & ~(INSTFLAG_ON_LAYER | INSTFLAG_IN_COLLISION_TREE), double(inst->i_x),
                 double(inst->i_y), timers.c_str(), pathText);
        return std::string(line);
    };
    RandomState random;
    // Read after the save, so it matches the block only as long as nothing in between draws a
    // random number.
    Random_SaveState(&random);
    // A struct is written out and numbered where it is first met, as o#0, and later uses refer
    // back to it as @0, even from another record. The instance reference reads r:0 because 100001
    // is the first record.
    const std::string expected = "frame 41 room 0 instances 4\n" + record(0, a, "0:0.5:-1") + "  bag = o#0{n=n:1;}\n" +
                                 record(1, Find(100002), "-") + "  bag = @0\n  friend = r:0\n" +
                                 record(2, Find(100004), "-") + record(3, Find(100005), "-") + "inputs 010203\n" +
                                 "random seed " + std::to_string(random.seed) + " index " +
                                 std::to_string(random.index) + "\n";
    EXPECT_EQ(text, expected);
}

// The diff report between a state and the state after a change, without its
// opening byte-position line (the block tests pin that one).
class RollbackDiffLines : public RollbackSnapshot {
protected:
    // Saves before and after the change, runs the report on the two blocks and returns only the
    // lines between its opening and closing text. The opening is worked out here independently, so
    // a wrong byte position or length line also fails the test.
    std::string Diff(const std::function<void()>& change) {
        const Saved base = Save();
        change();
        const Saved rollback = Save();
        // The debug log keeps earlier output, so its length is noted to cut out just this report.
        const size_t from = DebugLog().size();
        RollbackState_Diff(base.block.data(), int32_t(base.block.size()), rollback.block.data(),
                           int32_t(rollback.block.size()));
        const std::string text = DebugLog().substr(from);
        const size_t shorter = std::min(base.block.size(), rollback.block.size());
        // The comparison stops at the end of the shorter block. If one block is the start of the
        // other, the position is the shorter length.
        const size_t at = size_t(std::mismatch(base.block.begin(), base.block.begin() + long(shorter),
                                               rollback.block.begin())
                                     .first -
                                 base.block.begin());
        std::string open = "============= Diff =============\nDiff at byte position " + std::to_string(at) + "\n";
        if (base.block.size() != rollback.block.size())
            open += "Diff in state len: base: " + std::to_string(base.block.size()) +
                    " rollback: " + std::to_string(rollback.block.size()) + "\n";
        const std::string close = "=========== End Diff ===========\n";
        // The frame around the lines is checked before cutting; if it is not as expected, the
        // whole text is returned so that the failure shows it.
        if (text.rfind(open, 0) != 0 || text.size() < open.size() + close.size() ||
            text.compare(text.size() - close.size(), close.size(), close) != 0) {
            ADD_FAILURE() << text;
            return text;
        }
        return text.substr(open.size(), text.size() - open.size() - close.size());
    }
    static RValue ArrayOf(int32_t length) {
        RValue v = g_undefinedRV;
        v.kind = RVK_ARRAY;
        v.array = Array_Create();
        Array_SetLength(v.array, length);
        for (int32_t i = 0; i < length; ++i) v.array->elements[i] = RValue_MakeReal(0);
        return v;
    }
    // Three variable names whose ids land in map slots 0, 1 and 2 of a fresh
    // map (the slot of an id is (id + 1) & 7 while the map holds eight), so
    // the slot order of the maps read back is known.
    void SetUpNames() {
        int32_t id = Variable_FindOrAdd(0, "pad0");
        // Padding names are added until the next id falls in slot 0. If the last one is 6, then (6
        // + 1) & 7 is 7 and the loop stops; the three names get ids 7, 8 and 9, and so slots 0, 1
        // and 2.
        for (int k = 1; ((id + 1) & 7) != 7; ++k) id = Variable_FindOrAdd(0, ("pad" + std::to_string(k)).c_str());
        for (int i = 0; i < 3; ++i) {
            names[i] = "v" + std::to_string(i);
            ids[i] = Variable_FindOrAdd(0, names[i].c_str());
            // The slots are right only if the ids are consecutive, which fails if one of the names
            // was registered earlier.
            ASSERT_EQ(ids[i], id + 1 + i);
        }
        // Only one managed instance, so each line names instance 0.
        for (int32_t gone : {100002, 100004, 100005}) Instance_DestroyOne(Find(gone), false, true);
        Room_ProcessDestroyed(g_RunRoom, false);
    }
    std::string names[3];
    int32_t ids[3] = {};
};

TEST_F(RollbackDiffLines, EachDifferenceHasItsLine) {
    // An ASSERT inside the helper returns from the helper alone; this wrapper stops the test too,
    // before cases run with the wrong slots.
    ASSERT_NO_FATAL_FAILURE(SetUpNames());
    Instance* a = Find(100001);
    const char* v0 = names[0].c_str();
    const char* v1 = names[1].c_str();
    const char* v2 = names[2].c_str();
    // base sets up the first state, change turns it into the second, and lines is the exact text
    // expected between them, empty when no difference is to be named.
    struct Case {
        const char* what;
        std::function<void()> base, change;
        std::string lines;
    };
    // The table is built after the names are set up because one expected text contains their ids.
    // In the first case the two numbers differ as doubles but round to the same float, so no line
    // is expected.
    const Case cases[] = {
        {"numbers equal in single precision", [&] { SetVar(a, v0, RValue_MakeReal(1.0)); },
         [&] { SetVar(a, v0, RValue_MakeReal(1.0 + 1e-12)); }, ""},
        {"a number became a string", [&] { SetVar(a, v0, RValue_MakeReal(1)); },
         [&] {
             RValue text = g_undefinedRV;
             RValue_CreateString(&text, "1");
             SetVar(a, v0, text);
         },
         "Instance 0 (obj_m) diff in kind of rvalues of varMap.v0: 0 1\n"},
        {"a built-in field and a number",
         [&] { SetVar(a, v0, RValue_MakeReal(1)); },
         [&] {
             // The report names built-in fields before variables, so the alarm line comes first.
             a->SetAlarm(2, 9);
             SetVar(a, v0, RValue_MakeReal(2.5));
         },
         "Instance 0 (obj_m) diff in timer[]: -1 9\n"
         "Instance 0 (obj_m) diff in varMap.v0: 1.000000 2.500000\n"},
        {"a struct held twice is compared once",
         [&] {
             // The change is visible through both variables, but the struct has been visited by
             // the time v1 is reached, so only the path through v0 is reported.
             ScriptObject* s = NewStruct(1);
             SetVar(a, v0, StructOf(s));
             SetVar(a, v1, StructOf(s));
         },
         [&] { Var(Var(a, v0)->obj, "n")->real = 2; },
         "Instance 0 (obj_m) diff in varMap.v0.varMap.n: 1.000000 2.000000\n"},
        {"a shared struct became two copies",
         [&] {
             // The contents stay equal and only the sharing changes: at v1 the base struct has
             // been seen before (1) while the other state's has not (0).
             ScriptObject* s = NewStruct(1);
             SetVar(a, v0, StructOf(s));
             SetVar(a, v1, StructOf(s));
         },
         [&] { SetVar(a, v1, StructOf(NewStruct(1))); },
         "Instance 0 (obj_m) diff in graph structure: orig instance seen: 1 rollback instance seens: 0\n"},
        {"an array element and an array length",
         [&] {
             SetVar(a, v0, ArrayOf(2));
             SetVar(a, v1, ArrayOf(1));
         },
         [&] {
             // An equal length leads to a comparison by element, while lengths 1 and 3 give a
             // single length line and none for the elements.
             Var(a, v0)->array->elements[1] = RValue_MakeReal(4);
             SetVar(a, v1, ArrayOf(3));
         },
         "Instance 0 (obj_m) diff in varMap.v0[1]: 0.000000 4.000000\n"
         "Instance 0 (obj_m) diff in varMap.v1 array lengths: 1 3\n"},
        {"one variable more, last in slot order", [&] { SetVar(a, v0, RValue_MakeReal(1)); },
         [&] { SetVar(a, v1, RValue_MakeReal(1)); },
         "Diff in number of hashmap elements [0]: orig iter state: 0 rollback iter state: 1\n"},
        {"one variable more, earlier in slot order",
         [&] {
             // The maps are walked in step by slot. After v0 the base has v2 while the other state
             // has v1, so their ids differ; then the base has run out and the other state still
             // has v2 left.
             SetVar(a, v0, RValue_MakeReal(1));
             SetVar(a, v2, RValue_MakeReal(1));
         },
         [&] { SetVar(a, v1, RValue_MakeReal(1)); },
         "Instance 0 (obj_m) diff in variable ids varMap.v2: " + std::to_string(ids[2]) + " " +
             std::to_string(ids[1]) +
             "\nDiff in number of hashmap elements [0]: orig iter state: 0 rollback iter state: 1\n"},
        {"one instance more", [] {}, [] { Room_CreateInstance(g_RunRoom, 0, 0, 0); },
         "Diff in number of instances: 1 != 2\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from an instance without variables.
        for (const std::string& name : names)
            if (RValue* cell = Var(a, name.c_str())) {
                // The cell stays in the map but is marked unset, and an unset cell is not saved.
                // Otherwise the cases that add a variable would report a change of kind instead of
                // an extra element.
                RValue_Free(cell);
                *cell = Value_MakeUnset();
            }
        // An earlier case sets this alarm to 9, and -1 is its value when not running.
        a->SetAlarm(2, -1);
        c.base();
        EXPECT_EQ(Diff(c.change), c.lines);
        // Removes what a change created, so the next case again has a single managed instance and
        // its lines name instance 0.
        for (Instance* inst : Managed())
            if (inst != a) Instance_DestroyOne(inst, false, true);
        Room_ProcessDestroyed(g_RunRoom, false);
    }
}

}  // namespace
