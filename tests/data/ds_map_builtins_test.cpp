// The ds_map built-ins through the registry, the secure save and load, and
// the map helpers of other subsystems.
#include <gtest/gtest.h>

#include <fstream>
#include <cmath>
#include <iterator>
#include <set>
#include <thread>

#include "core/hashes.h"
#include "data/buffer.h"
#include "data/buffer_table.h"
#include "data/ds_builtins.h"
#include "data/ds_map.h"
#include "data/ds_tables.h"
#include "ds_test_support.h"
#include "platform/device_id.h"
#include "platform/platform_paths.h"
#include "support/test_env.h"
#include "value/shared_array.h"

namespace {

// Runs the map built-ins by registry name through Call and compares results as Ds_Describe text or
// as the message CallError returns. Handles returned by the create calls are passed on to later
// calls, and many expected texts contain slot numbers, so the order in which a test creates
// containers matters. Secure-save tests also go through a temporary save directory and a fixed
// device id, both set before the test body runs. Call's optional third argument is the value the
// result slot holds beforehand, which shows whether a built-in overwrites it or leaves it alone.
class DsMapBuiltins : public DsTest {
protected:
    // The save area and the device id are settings outside the fixture object, so they are set
    // again for each test. The fixed id lets a file saved in a test be loaded later in the same
    // test.
    void SetUp() override {
        DsTest::SetUp();
        m_save = Test_MakeTempDir("ds_save");
        Platform_SetSaveArea(m_save);
        Platform_SetDeviceId("00112233445566778899aabbccddeeff");
    }
    // An empty id drops the cached one, so the fixed id does not carry over into a later test.
    void TearDown() override {
        Platform_SetDeviceId("");
        DsTest::TearDown();
    }
    // Binary mode keeps the bytes as written, which the size and offset checks on the result rely
    // on. A file that cannot be opened gives an empty string rather than an error.
    std::string SaveFile(const char* name) {
        std::ifstream in(m_save + "/" + name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::string m_save;
};

}  // namespace

TEST_F(DsMapBuiltins, AddSetReplace) {
    RValue map = Call("ds_map_create", {});
    EXPECT_EQ(Call("ds_map_add", {map, Str("k"), Real(1)}).real, 1);
    // Adding under a stored key returns 0 and keeps the old value, so the next line still finds 1.
    EXPECT_EQ(Call("ds_map_add", {map, Str("k"), Real(2)}).real, 0);
    EXPECT_EQ(Ds_Describe(Call("ds_map_find_value", {map, Str("k")})), "1");
    EXPECT_EQ(Call("ds_map_replace", {map, Str("k"), Real(3)}).real, 1);
    // A result of 0 here means the key was not stored before, not that nothing happened: the size
    // check below counts this entry.
    EXPECT_EQ(Call("ds_map_replace", {map, Str("new"), Real(4)}).real, 0);
    // Returns the value from before the store, 3, while 5 goes into the map.
    EXPECT_EQ(Ds_Describe(Call("ds_map_set_post", {map, Str("k"), Real(5)})), "3");
    // With no earlier value to return, the result slot is left untouched, so the text placed in it
    // beforehand comes back.
    EXPECT_EQ(Ds_Describe(Call("ds_map_set_post", {map, Str("other"), Real(6)}, Str("as it was"))), "\"as it was\"");
    // Returns the value just stored, in contrast to ds_map_set_post.
    EXPECT_EQ(Ds_Describe(Call("ds_map_set_pre", {map, Str("k"), Real(7)})), "7");
    // The entries are k, new and other. Reaching 3 proves that both the replace and the set_post
    // on missing keys inserted them.
    EXPECT_EQ(Call("ds_map_size", {map}).real, 3);
    Call("ds_map_delete", {map, Str("other")});
    EXPECT_EQ(Call("ds_map_exists", {map, Str("other")}).real, 0);
    EXPECT_EQ(Ds_Describe(Call("ds_map_find_value", {map, Str("missing")})), "undefined");
    EXPECT_EQ(CallError("ds_map_set", {map, Test_Value(RVK_ITERATOR), Real(0)}), "Illegal key type for ds_map");
}

TEST_F(DsMapBuiltins, NestedContainers) {
    RValue map = Call("ds_map_create", {});
    RValue inner = Call("ds_map_create", {});
    RValue list = Call("ds_list_create", {});
    EXPECT_EQ(Call("ds_map_add_map", {map, Str("m"), inner}).real, 1);
    EXPECT_EQ(Call("ds_map_add_list", {map, Str("l"), list}).real, 1);
    // The outer map took slot 0, so the inner one is map 1. Added as a ref, it is found as a ref.
    EXPECT_EQ(Ds_Describe(Call("ds_map_find_value", {map, Str("m")})), "ref:ds_map:1");
    EXPECT_EQ(Ds_Describe(Call("ds_map_is_map", {map, Str("m")})), "true");
    EXPECT_EQ(Ds_Describe(Call("ds_map_is_list", {map, Str("m")})), "false");
    // A missing key gives undefined, which keeps it apart from a stored value that is not a map,
    // where the answer is false.
    EXPECT_EQ(Ds_Describe(Call("ds_map_is_map", {map, Str("x")})), "undefined");
    // Storing a map inside itself is refused by the replace call before the entry changes hands.
    EXPECT_EQ(CallError("ds_map_replace_map", {map, Str("m"), map}), "Unable to use same map for replace");
    EXPECT_EQ(CallError("ds_map_replace_map", {map, Str("m"), Real(40)}), "Invalid map index for value");
    EXPECT_EQ(CallError("ds_map_replace_list", {map, Str("l"), Real(40)}), "Invalid list index for value");
    // The one list sits in slot 0, so the "max" in the message is the number of slots, 1, and not
    // the highest usable index.
    EXPECT_EQ(CallError("ds_map_add_list", {map, Str("x"), Real(40)}),
              "ds_map_add_list argument 3 invalid reference to (ds_list) - requested 40 max is 1");
    // Destroying the map destroys what it holds; destroying it again is silent.
    Call("ds_map_destroy", {map});
    // The second argument selects the container type: 1 asks about maps, and 2 on the next line
    // asks about lists.
    EXPECT_EQ(Call("ds_exists", {inner, Real(1)}).real, 0);
    EXPECT_EQ(Call("ds_exists", {list, Real(2)}).real, 0);
    // CallError returns this text when the call throws nothing.
    EXPECT_EQ(CallError("ds_map_destroy", {map}), "<no exception>");
}

TEST_F(DsMapBuiltins, KeysAndValuesToArrays) {
    RValue map = Call("ds_map_create", {Real(1)});  // one bucket: insertion order
    Call("ds_map_add", {map, Str("a"), Real(1)});
    Call("ds_map_add", {map, Str("b"), Real(2)});
    RValue keys = Call("ds_map_keys_to_array", {map});
    ASSERT_EQ(RValue_Kind(&keys), RVK_ARRAY);
    ASSERT_EQ(keys.array->length, 2);
    EXPECT_EQ(Ds_Describe(keys.array->elements[1]), "\"b\"");

    // The array already has three elements, so the two map values are appended at positions 3 and
    // 4 and the length becomes 5.
    RValue& existing = Hold(Test_Array(3));
    RValue values = Call("ds_map_values_to_array", {map, existing});
    // The same array object comes back; no copy is made when the caller supplies one.
    EXPECT_EQ(values.array, existing.array);
    ASSERT_EQ(existing.array->length, 5);
    EXPECT_EQ(Ds_Describe(existing.array->elements[3]), "1");

    EXPECT_EQ(CallError("ds_map_keys_to_array", {map, Real(3)}), "expected array got number\n");
    // Without an array argument, an empty map gives undefined rather than an array of length 0, so
    // callers must check before indexing.
    RValue empty = Call("ds_map_create", {});
    EXPECT_EQ(Ds_Describe(Call("ds_map_keys_to_array", {empty})), "undefined");
}

TEST_F(DsMapBuiltins, WalkAndText) {
    // One bucket keeps the walk in insertion order, which the first, last, next and previous
    // checks depend on.
    RValue map = Call("ds_map_create", {Real(1)});
    EXPECT_EQ(Ds_Describe(Call("ds_map_find_first", {map})), "undefined");
    Call("ds_map_add", {map, Str("x"), Real(1)});
    Call("ds_map_add", {map, Str("y"), Real(2)});
    EXPECT_EQ(Ds_Describe(Call("ds_map_find_first", {map})), "\"x\"");
    EXPECT_EQ(Ds_Describe(Call("ds_map_find_last", {map})), "\"y\"");
    EXPECT_EQ(Ds_Describe(Call("ds_map_find_next", {map, Str("x")})), "\"y\"");
    // Stepping past the last entry gives undefined, which is how a walking loop knows to stop.
    EXPECT_EQ(Ds_Describe(Call("ds_map_find_next", {map, Str("y")})), "undefined");
    EXPECT_EQ(Ds_Describe(Call("ds_map_find_previous", {map, Str("y")})), "\"x\"");

    RValue text = Call("ds_map_write", {map});
    RValue copy = Call("ds_map_create", {});
    Call("ds_map_read", {copy, text, Real(1)});
    EXPECT_EQ(Call("ds_map_size", {copy}).real, 2);
    RValue other = Call("ds_map_create", {});
    // The destination comes first: other receives the entries of copy. Clearing copy afterwards is
    // a separate step on the source.
    Call("ds_map_copy", {other, copy});
    EXPECT_EQ(Ds_Describe(Call("ds_map_find_value", {other, Str("y")})), "2");
    Call("ds_map_clear", {copy});
    EXPECT_EQ(Call("ds_map_empty", {copy}).real, 1);
}

TEST_F(DsMapBuiltins, CheckedHelpersOfOtherSubsystems) {
    // These helpers take the plain slot index instead of a script value, so no ref or mark is
    // involved.
    int32_t index = DsMap_CreateEmpty();
    DsMap_AddRealChecked(index, "code", 7);
    DsMap_AddStringChecked(index, "text", "hello");
    RValue arr = Hold(Test_Array(1));
    DsMap_AddValueChecked(index, "array", &arr);
    CDS_Map* map = DsMap_GetByIndex(index);
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map->Size(), 3);
    // The array stored just above is an object value, and the map has a proxy while holding it.
    EXPECT_NE(map->Proxy(), nullptr);
    // As with the built-in add, 0 reports that the key was already there and 1 on the next line
    // reports a new entry.
    EXPECT_EQ(DsMap_AddString(index, "text", "again"), 0);
    EXPECT_EQ(DsMap_AddReal(index, "more", 1), 1);
    // The index is beyond the maps made here, so the checked form throws. The test requires some
    // exception without fixing its wording.
    EXPECT_NE(ThrownMessage([&] { DsMap_AddRealChecked(index + 9, "code", 7); }), "<no exception>");
}

TEST_F(DsMapBuiltins, SecureSaveRoundTripsOnThisDeviceOnly) {
    RValue map = Call("ds_map_create", {});
    RValue inner = Call("ds_list_create", {});
    Call("ds_map_add", {map, Str("name"), Str("hero")});
    Call("ds_map_add", {map, Str("hp"), Real(12.5)});
    // This number needs 57 bits and a double holds 53. Passing through a double would round
    // 81985529216486895 up to 81985529216486896, so the exact match below proves the integer was
    // kept whole.
    Call("ds_map_add", {map, Str("big"), RValue_MakeInt64(0x123456789ABCDEFLL)});
    // NaN is not equal to itself, so the loaded value is tested with isnan further down instead of
    // by comparison.
    Call("ds_map_add", {map, Str("nan"), Real(NAN)});
    Call("ds_list_add", {inner, Real(1), Str("two")});
    Call("ds_map_add_list", {map, Str("items"), inner});
    EXPECT_EQ(Call("ds_map_secure_save", {map, Str("save.dat")}).real, 0);

    std::string file = SaveFile("save.dat");
    // Must stop here if the file is short, because the header check below needs its 80 characters.
    // They are lowercase hex digits, with the payload after them.
    ASSERT_GT(file.size(), 80u);
    for (char c : file.substr(0, 80)) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));

    RValue loaded = Call("ds_map_secure_load", {Str("save.dat")});
    // A refused load returns the number -1, so checking for a ref separates success from failure
    // before the handle is used.
    ASSERT_EQ(RValue_Kind(&loaded), RVK_REF);
    EXPECT_EQ(Ds_Describe(Call("ds_map_find_value", {loaded, Str("name")})), "\"hero\"");
    EXPECT_EQ(Ds_Describe(Call("ds_map_find_value", {loaded, Str("hp")})), "12.5");
    EXPECT_EQ(Ds_Describe(Call("ds_map_find_value", {loaded, Str("big")})), "i64:81985529216486895");
    EXPECT_TRUE(std::isnan(Call("ds_map_find_value", {loaded, Str("nan")}).real));
    // The list comes back as a new list still marked as nested, so destroying the loaded map would
    // take it along.
    EXPECT_EQ(Ds_Describe(Call("ds_map_is_list", {loaded, Str("items")})), "true");
    RValue items = Call("ds_map_find_value", {loaded, Str("items")});
    EXPECT_EQ(Ds_Describe(Call("ds_list_find_value", {items, Real(1)})), "\"two\"");

    // Another device refuses the file; so does a missing one.
    Platform_SetDeviceId("ffeeddccbbaa99887766554433221100");
    EXPECT_EQ(Ds_Describe(Call("ds_map_secure_load", {Str("save.dat")})), "-1");
    // The right id is put back first, so the refusal on the next line can come only from the
    // missing file.
    Platform_SetDeviceId("00112233445566778899aabbccddeeff");
    EXPECT_EQ(Ds_Describe(Call("ds_map_secure_load", {Str("none.dat")})), "-1");
}

TEST_F(DsMapBuiltins, SecureSaveOfAnEmptyMapAndThroughBuffers) {
    RValue map = Call("ds_map_create", {});
    Call("ds_map_secure_save", {map, Str("empty.dat")});
    std::string file = SaveFile("empty.dat");
    ASSERT_GE(file.size(), 80u);
    char encoded[16];
    // The length 4 counts the terminating zero after the three characters of "{ }". Four bytes
    // fill two base64 groups, giving 8 characters, which fit the 16-byte array with room for a
    // terminator.
    base64_encode("{ }", 4, encoded, sizeof encoded);
    // Position 80 is where the header ends, so this compares the whole payload of an empty map.
    EXPECT_EQ(file.substr(80), encoded);

    Call("ds_map_add", {map, Str("k"), Real(3)});
    int32_t buffer = Buffer_Create(64, BUFFER_GROW, 1);
    // The save below names the buffer by plain number and the load by this ref, so both forms of
    // handle are exercised.
    RValue handle = RValue_MakeRef(REFID_BUFFER, buffer);
    EXPECT_EQ(Call("ds_map_secure_save_buffer", {map, Real(buffer)}).real, 0);
    // Saving moves the buffer's position past the data, and loading starts from the current
    // position, so it must be rewound.
    Buffer_Get(buffer)->Seek(0, 0);
    RValue loaded = Call("ds_map_secure_load_buffer", {handle});
    ASSERT_EQ(RValue_Kind(&loaded), RVK_REF);
    EXPECT_EQ(Ds_Describe(Call("ds_map_find_value", {loaded, Str("k")})), "3");
    // A tampered header is refused.
    Buffer_Get(buffer)->m_pData[0] ^= 1;
    // The earlier load moved the position too. Without this rewind the load could fail for lack of
    // data and the changed byte would not be what is tested.
    Buffer_Get(buffer)->Seek(0, 0);
    EXPECT_EQ(Ds_Describe(Call("ds_map_secure_load_buffer", {handle})), "-1");
    Buffer_Free(buffer);
}

// Maps nested far deeper than json-c's default nesting limit load back.
TEST_F(DsMapBuiltins, SecureSaveOfDeeplyNestedMaps) {
    constexpr int kLevels = 100;
    RValue outer = Call("ds_map_create", {});
    RValue map = outer;
    // Each pass hangs a new map under "next" and moves map down to it, so after the loop outer is
    // the top and map is the innermost.
    for (int i = 0; i < kLevels; ++i) {
        RValue inner = Call("ds_map_create", {});
        Call("ds_map_add_map", {map, Str("next"), inner});
        map = inner;
    }
    // Stored at the very bottom, so finding it after the load proves that the whole chain of 100
    // links survived.
    Call("ds_map_add", {map, Str("depth"), Real(kLevels)});
    Call("ds_map_secure_save", {outer, Str("deep.dat")});
    RValue loaded = Call("ds_map_secure_load", {Str("deep.dat")});
    ASSERT_EQ(RValue_Kind(&loaded), RVK_REF);
    for (int i = 0; i < kLevels; ++i) {
        // Stops at the first broken level, since the next lookup would otherwise use a value that
        // is not a map handle.
        ASSERT_EQ(Ds_Describe(Call("ds_map_is_map", {loaded, Str("next")})), "true") << "level " << i;
        loaded = Call("ds_map_find_value", {loaded, Str("next")});
    }
    EXPECT_EQ(Ds_Describe(Call("ds_map_find_value", {loaded, Str("depth")})), "100");
}

TEST_F(DsMapBuiltins, DeviceIdIsMadeOnceAndKeptInTheSaveArea) {
    // Drops the id set by the fixture, so the next call has to make one. The save directory is new
    // and has no id file yet.
    Platform_SetDeviceId("");
    const std::string id = Platform_DeviceId();
    ASSERT_EQ(id.size(), 32u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(SaveFile(".device_id"), id + "\n");
    Platform_SetDeviceId("");  // forget the cached one: read back from the file
    EXPECT_EQ(Platform_DeviceId(), id);

    // The unnamed stream closes at the end of this statement, so the text is on disk before the id
    // is asked for again.
    std::ofstream(m_save + "/.device_id") << "not an id\n";
    Platform_SetDeviceId("");
    // File content that does not have the form of an id is not accepted; a new 32-character id is
    // made in its place.
    EXPECT_NE(Platform_DeviceId(), id);
    EXPECT_EQ(Platform_DeviceId().size(), 32u);
}

// Event maps are made and filled on other threads while scripts use maps.
TEST_F(DsMapBuiltins, EventMapsFromOtherThreads) {
    constexpr int kThreads = 4, kMaps = 200;
    // Sized before the threads start, so the outer vector does not move. Each thread appends only
    // to its own made[t], which needs no lock.
    std::vector<std::vector<int32_t>> made(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t, &made] {
            for (int i = 0; i < kMaps; ++i) {
                // The count 2 is followed by a key, a number and a string for each entry. The
                // casts give the arguments the exact types double and const char*.
                int32_t index = DsMap_CreateWithEntries(2, "id", double(i), static_cast<const char*>(nullptr), "thread",
                                                        0.0, "worker");
                DsMap_AddReal(index, "thread_index", t);
                DsMap_AddString(index, "status", "done");
                made[t].push_back(index);
            }
        });
    // The main thread creates and destroys maps meanwhile, so slots are being freed and taken
    // again while the workers ask for theirs.
    for (int i = 0; i < kMaps; ++i) {
        RValue map = Call("ds_map_create", {});
        Call("ds_map_add", {map, Str("k"), Real(i)});
        Call("ds_map_destroy", {map});
    }
    // The joins must come before made is read, because the workers write to it without a lock.
    for (std::thread& th : threads) th.join();
    std::set<int32_t> unique;
    for (int t = 0; t < kThreads; ++t)
        for (int32_t index : made[t]) {
            unique.insert(index);
            CDS_Map* map = DsMap_GetByIndex(index);
            ASSERT_NE(map, nullptr);
            // Two entries come from the creation and two from the adds: id, thread, thread_index
            // and status.
            EXPECT_EQ(map->Size(), 4);
        }
    // 4 threads times 200 maps is 800 different indexes. A smaller set would mean that one slot
    // was given to two maps.
    EXPECT_EQ(unique.size(), size_t(kThreads * kMaps));
}

// A nested mark whose list was destroyed, and whose slot an unrelated list
// took, is written as null rather than as that other list.
TEST_F(DsMapBuiltins, StaleNestedMarkIsNotFollowed) {
    RValue map = Call("ds_map_create", {});
    RValue list = Call("ds_list_create", {});
    Call("ds_map_add_list", {map, Str("items"), list});
    // The map's entry is not told of this: it keeps its mark and the old slot number.
    Call("ds_list_destroy", {list});
    RValue other = Call("ds_list_create", {});
    // The case depends on the new list taking the freed slot. If it took another one, the stale
    // mark would name an empty slot and prove less.
    ASSERT_EQ(Ds_Describe(other), Ds_Describe(list));
    Call("ds_list_add", {other, Str("unrelated")});
    Call("ds_map_secure_save", {map, Str("stale.dat")});
    RValue loaded = Call("ds_map_secure_load", {Str("stale.dat")});
    EXPECT_EQ(Ds_Describe(Call("ds_map_find_value", {loaded, Str("items")})), "undefined");
    Call("ds_map_destroy", {map});
    // Destroying the map must not follow the stale mark either, so the unrelated list still
    // exists.
    EXPECT_EQ(Call("ds_exists", {other, Real(2)}).real, 1);
}

TEST_F(DsMapBuiltins, EveryFormOfHandleIsReadAsTheOtherFamiliesReadTheirs) {
    // The maps take slots 0, 1 and 2, and the last is destroyed again. The indexes and the max of
    // 3 in the messages below come from this order.
    RValue first = Call("ds_map_create", {});
    RValue second = Call("ds_map_create", {});
    Call("ds_map_set", {second, Real(3), Str("three")});
    RValue list = Call("ds_list_create", {});
    RValue gone = Call("ds_map_create", {});
    Call("ds_map_destroy", {gone});
    // The map's ref and its index as a number name the same map.
    EXPECT_EQ(Ds_Describe(Call("ds_map_find_value", {second, Real(3)})), "\"three\"");
    EXPECT_EQ(Ds_Describe(Call("ds_map_find_value", {Real(1), Real(3)})), "\"three\"");
    EXPECT_EQ(Ds_Describe(Call("ds_map_find_value", {first, Real(3)})), "undefined");
    // A ref carries its container type, so a list handle is refused for its type before its index
    // matters. The plain number 40 below has no type and fails on its range.
    EXPECT_EQ(CallError("ds_map_find_value", {list, Real(3)}),
              "ds_map_find_value argument 1 incorrect type (ds_list) expecting a ds_map");
    EXPECT_EQ(CallError("ds_map_find_value", {Real(40), Real(3)}),
              "ds_map_find_value argument 1 invalid reference to (ds_map) - requested 40 max is 3");
    // Slot 2 lies within the 3 slots but is empty. It gets the same message as an index out of
    // range, and the freed slot still counts in the max.
    EXPECT_EQ(CallError("ds_map_find_value", {gone, Real(3)}),
              "ds_map_find_value argument 1 invalid reference to (ds_map) - requested 2 max is 3");
    EXPECT_EQ(CallError("ds_map_set", {gone, Real(3), Real(0)}),
              "ds_map_set argument 1 invalid reference to (ds_map) - requested 2 max is 3");
}

TEST_F(DsMapBuiltins, FoundValuesAreCopiedOutWithoutMarksOverWhatTheResultHeld) {
    RValue map = Call("ds_map_create", {});
    RValue inner = Call("ds_map_create", {});
    // The keys 0 and 1 hold a number and a string, so the rows cover a value copied as it is and
    // one that has a string to manage.
    Call("ds_map_set", {map, Real(0), Real(2.5)});
    Call("ds_map_set", {map, Real(1), Str("text")});
    // A nested map named by its index: a number carrying the map mark.
    EXPECT_EQ(Call("ds_map_add_map", {map, Str("n"), Real(Ref_PayloadIndex(inner.i64))}).real, 1);
    struct Row {
        RValue key;
        const char* expected;
    } rows[] = {{Real(0), "2.5"}, {Real(1), "\"text\""}, {Str("n"), "1"}, {Real(7), "undefined"}};
    for (const Row& row : rows) {
        // Over an undefined result and over one holding a string, which is released.
        EXPECT_EQ(Ds_Describe(Call("ds_map_find_value", {map, row.key})), row.expected);
        // The missing key must also replace "held" with undefined, unlike ds_map_set_post, which
        // leaves the result alone when nothing was stored.
        EXPECT_EQ(Ds_Describe(Call("ds_map_find_value", {map, row.key}, Str("held"))), row.expected);
    }
    // The copy handed out was a bare 1, but the entry in the map keeps its mark after being read.
    EXPECT_EQ(Ds_Describe(Call("ds_map_is_map", {map, Str("n")})), "true");
}

// ds_map_find_value has a short way for a plain handle and a whole-number key
// held in the dense part; every other handle, key and map state is looked up
// again the general way, and must give what the general way gives.
TEST_F(DsMapBuiltins, FindValueGivesTheGeneralResultForEveryHandleKeyAndPrecision) {
    RValue map = Call("ds_map_create", {});
    // Forty whole-number keys from 0 fill the dense part, and key i holds i times 10, so a wrong
    // slot shows up as a wrong value.
    for (int i = 0; i < 40; ++i) Call("ds_map_set", {map, Real(i), Real(i * 10)});
    // 50 lies beyond the keys 0 to 39 and is stored as an int32. A row below looks it up with a
    // real 50 and must find the same entry.
    RValue i32Key = RValue_MakeInt32(50);
    Call("ds_map_set", {map, i32Key, Real(500)});
    Call("ds_map_set", {map, Real(-3), Real(-30)});
    Call("ds_map_set", {map, Real(INFINITY), Real(1)});
    Call("ds_map_set", {map, Real(NAN), Real(2)});
    // The extra mark bit changes the kind word but not the map it names, so a plain comparison of
    // the whole word would miss this handle.
    RValue markedHandle = map;
    markedHandle.kind |= DS_MARK_MAP;
    RValue otherType = map;
    // Same kind and same index, but the payload now says list. The call must be refused although a
    // map does exist at that index.
    otherType.i64 = Ref_MakePayload(REFID_DS_LIST, Ref_PayloadIndex(map.i64));
    struct Row {
        const char* name;
        RValue handle;
        RValue key;
        const char* expected;
    } rows[] = {
        {"a dense whole number", map, Real(7), "70"},
        // A map with a look-up index finds number keys by their bytes.
        {"within the precision of one", map, Real(7.000000001), "undefined"},
        {"a fraction", map, Real(7.5), "undefined"},
        {"minus zero", map, Real(-0.0), "undefined"},
        {"a negative key", map, Real(-3), "-30"},
        {"the int32 form of a negative key", map, RValue_MakeInt32(-3), "-30"},
        {"past the dense part", map, Real(1e300), "undefined"},
        {"infinity stored past it", map, Real(INFINITY), "1"},
        {"NaN", map, Real(NAN), "undefined"},
        {"the int32 form of a stored number", map, RValue_MakeInt32(7), "70"},
        {"a number naming an int32 key", map, Real(50), "500"},
        {"the map's index as a number", Real(Ref_PayloadIndex(map.i64)), Real(7), "70"},
        {"a handle with a mark in its kind word", markedHandle, Real(7), "70"},
    };
    // For example, 7.000000001 is 1e-09 away from 7, inside the precision of 1e-08, yet is not
    // found, because this map compares number keys by bytes. Minus zero differs from the stored 0
    // in the same way.
    for (const Row& row : rows) EXPECT_EQ(Ds_Describe(Call("ds_map_find_value", {row.handle, row.key})), row.expected) << row.name;
    EXPECT_EQ(CallError("ds_map_find_value", {otherType, Real(7)}),
              "ds_map_find_value argument 1 incorrect type (ds_list) expecting a ds_map");
    // With a NaN precision nothing is equal: the short way finds nothing either.
    DS_SetPrecision(NAN);
    EXPECT_EQ(Ds_Describe(Call("ds_map_find_value", {map, Real(7)})), "undefined");
    // The precision is shared by later calls, so it is put back at once; the same lookup then
    // finds 70 again, showing that the map itself did not change.
    DS_SetPrecision(1e-08);
    EXPECT_EQ(Ds_Describe(Call("ds_map_find_value", {map, Real(7)})), "70");
    // At a precision of 0 a NaN key is equal to itself.
    DS_SetPrecision(0);
    EXPECT_EQ(Ds_Describe(Call("ds_map_find_value", {map, Real(NAN)})), "2");
    EXPECT_EQ(Ds_Describe(Call("ds_map_find_value", {map, Real(-3)})), "-30");
    // Left at 0, the precision would affect the tests that run afterwards.
    DS_SetPrecision(1e-08);
}

// ds_map_set stores a number over a number key's number found at once (in
// the dense part or the look-up index) in place; every other key, value and
// stored value goes the general way. Both must leave the map as the general
// way does (the leak checker finds a replaced string that was not released).
TEST_F(DsMapBuiltins, SetOverAStoredKeyGivesTheGeneralResult) {
    struct Row {
        const char* name;
        RValue key, value;
        const char* found;  // ds_map_find_value of the key afterwards
        int added;          // entries added
    } rows[] = {
        {"a number over a number", Real(7), Real(2.5), "2.5", 0},
        {"a number over a string", Real(9), Real(3), "3", 0},
        {"a string over a number", Real(7), Str("s"), "\"s\"", 0},
        {"a number over an int64", Real(10), Real(4), "4", 0},
        {"an int32 key over a number key", RValue_MakeInt32(7), Real(5), "5", 0},
        {"minus zero beside zero", Real(-0.0), Real(6), "6", 1},
        {"a fraction", Real(7.5), Real(6), "6", 1},
        {"a key past the dense part", Real(1000), Real(6), "6", 1},
        // Keys of the look-up index.
        {"a number over a negative key's number", Real(-4), Real(2), "2", 0},
        {"a number over a negative key's string", Real(-5), Real(3), "3", 0},
        {"a string over a negative key's number", Real(-4), Str("t"), "\"t\"", 0},
        {"an int32 key over a negative number key", RValue_MakeInt32(-4), Real(5), "5", 0},
        {"a number over an int64 key's number", Real(5000), Real(6), "6", 0},
        {"a negative key not stored", Real(-6), Real(6), "6", 1},
    };
    // A new map for each row keeps one row's store from changing the starting point of the next.
    for (const Row& row : rows) {
        RValue map = Call("ds_map_create", {});
        for (int i = 0; i < 40; ++i) Call("ds_map_set", {map, Real(i), Real(i * 10)});
        // Keys 9 and 10 are already stored, so these two calls change the kind of the value and
        // add no entry.
        Call("ds_map_set", {map, Real(9), Str("text")});
        Call("ds_map_set", {map, Real(10), RValue_MakeInt64(100)});
        Call("ds_map_set", {map, Real(-4), Real(-40)});
        Call("ds_map_set", {map, Real(-5), Str("neg")});
        Call("ds_map_set", {map, RValue_MakeInt64(5000), Real(50)});
        Call("ds_map_set", {map, row.key, row.value});
        EXPECT_EQ(Ds_Describe(Call("ds_map_find_value", {map, row.key})), row.found) << row.name;
        // The start is 40 whole-number keys plus -4, -5 and 5000, which makes 43. A row that adds
        // its key beside a similar one, such as -0.0 beside 0, gives 44.
        EXPECT_EQ(Call("ds_map_size", {map}).real, 43 + row.added) << row.name;
        // A neighbour that no row touches must keep its 80, which catches a store into the wrong
        // slot.
        EXPECT_EQ(Ds_Describe(Call("ds_map_find_value", {map, Real(8)})), "80") << row.name;
        Call("ds_map_destroy", {map});
    }
    // With a NaN precision no key is equal to another: the set adds an entry.
    RValue map = Call("ds_map_create", {});
    for (int i = 0; i < 40; ++i) Call("ds_map_set", {map, Real(i), Real(i)});
    // Only the set below runs with this precision. The 40 entries are stored before it, and the
    // checks after it use the usual one.
    DS_SetPrecision(NAN);
    Call("ds_map_set", {map, Real(7), Real(70)});
    DS_SetPrecision(1e-08);
    // 40 entries plus the second 7 make 41, so the existing entry was not overwritten.
    EXPECT_EQ(Call("ds_map_size", {map}).real, 41);
    // Two entries now have the key 7. The lookup gives the earlier one with its value 7, not the
    // 70 added later.
    EXPECT_EQ(Ds_Describe(Call("ds_map_find_value", {map, Real(7)})), "7");
}
