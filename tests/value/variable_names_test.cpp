/*
 * Checks how variable names turn into ids and back, and the small containers and value helpers
 * beside that table. The name tests work on process-wide tables: the fixture installs a two-name
 * built-in look-up, creates the tables, and tears both down again, so each of its tests starts
 * with no user names. Look-ups may be answered from remembered ids, so several tests change the
 * tables, the text or the built-in look-up between two identical calls and expect the new answer.
 * The rest covers the string hash map, the local-name loader with intact and damaged data,
 * growable arrays, the string builder and array values.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/growable_array.h"
#include "core/string_hash_map.h"
#include "value/array_values.h"
#include "value/rvalue.h"
#include "value/shared_array.h"
#include "value/shared_string.h"
#include "value/string_builder.h"
#include "value/variable_names.h"

namespace {

// Two built-in variables stand in for the registry.
int32_t FakeBuiltinFind(const char* name) {
    if (!strcmp(name, "x")) return 0;
    if (!strcmp(name, "y")) return 1;
    // A result of -1 means "not built in" and lets the caller go on to the user names.
    return -1;
}
const char* FakeBuiltinName(int32_t index) {
    static const char* names[] = {"x", "y"};
    // The range check matters because ids such as 2, 99999 and -5 reach this function through
    // Variable_GetName, and the tests expect this text back.
    return index >= 0 && index < 2 ? names[index] : "<unknown built-in variable>";
}

// Sets up and clears the global state the name tests share. The look-up goes in before the tables
// are made and comes out after they are freed, so names added by one test cannot change the
// numbering in the next.
class VariableNames : public ::testing::Test {
protected:
    void SetUp() override {
        Variable_SetBuiltinLookup(FakeBuiltinFind, FakeBuiltinName);
        Variable_SetOldFormat(false);
        // The 2 is the loader's count of names. Tests that add a third name or more therefore also
        // exercise growth of the list.
        Variable_InitTables(0, 2, 0);
    }
    void TearDown() override {
        Variable_FreeTables();
        Variable_SetBuiltinLookup(nullptr, nullptr);
        Variable_SetOldFormat(false);
    }
};

}  // namespace

// The threshold of 4 does not stop the fifth insert, which still leaves 8 slots. The sixth doubles
// them to 16 and moves the threshold to 9, and the names stored before must still be found
// afterwards.
TEST(StringHashMap, GrowsOnTheSixthInsertAndKeepsEveryName) {
    CHashMap_Str<int32_t> map;
    EXPECT_EQ(map.Capacity(), 8);
    EXPECT_EQ(map.GrowThreshold(), 4);
    std::vector<std::string> keys;
    // The keys are all built before the first insert, so their c_str() pointers stay put through
    // the inserts and look-ups below.
    for (int i = 0; i < 6; ++i) keys.push_back("name" + std::to_string(i));
    for (int i = 0; i < 5; ++i) map.Insert(keys[i].c_str(), i);
    EXPECT_EQ(map.Capacity(), 8);
    map.Insert(keys[5].c_str(), 5);
    EXPECT_EQ(map.Capacity(), 16);
    EXPECT_EQ(map.GrowThreshold(), 9);
    for (int i = 0; i < 6; ++i) {
        int32_t* v = map.Find(keys[i].c_str());
        // The assertion ends the test on a missing key, since the next line dereferences the
        // result.
        ASSERT_NE(v, nullptr) << keys[i];
        EXPECT_EQ(*v, i);
    }
    EXPECT_EQ(map.Find("absent"), nullptr);
}

TEST(StringHashMap, ManyKeysAndReplacementsSeeTheOldSlot) {
    // Static because the hook is a lambda without captures and can reach nothing local to the
    // test. It is cleared first since a static keeps its contents if the test is run again in one
    // process.
    static std::vector<int32_t> replaced;
    replaced.clear();
    CHashMap_Str<int32_t> map;
    map.SetReplaceHook([](CHashMap_Str<int32_t>::Slot* s) { replaced.push_back(s->value); });
    std::vector<std::string> keys;
    for (int i = 0; i < 2000; ++i) keys.push_back("k" + std::to_string(i * 7919));
    for (int i = 0; i < 2000; ++i) map.Insert(keys[i].c_str(), i);
    EXPECT_EQ(map.Count(), 2000);
    // The hook sees the slot before it is overwritten: the first replacement reports the original
    // 100, the second reports the 7 stored just before. Replacing leaves the count at 2000.
    map.Insert(keys[100].c_str(), 7);
    map.Insert(keys[100].c_str(), 8);
    EXPECT_EQ(replaced, (std::vector<int32_t>{100, 7}));
    EXPECT_EQ(map.Count(), 2000);
    EXPECT_EQ(*map.Find(keys[100].c_str()), 8);
    for (int i = 0; i < 2000; ++i)
        if (i != 100) { ASSERT_EQ(*map.Find(keys[i].c_str()), i); }
    // The top bit of a hash is clear, so it stays non-negative when held in an int32_t.
    EXPECT_EQ(CHashMap_Str<int32_t>::Hash("abc") >> 31, 0u);
}

// New names are numbered in order of arrival from kFirstUserVariableId, and asking again for a
// known name returns the id it already has.
TEST_F(VariableNames, FindOrAddNumbersNewNamesFromTheUserCount) {
    int32_t a = Variable_FindOrAdd(0, "speed_x");
    EXPECT_EQ(a, kFirstUserVariableId);
    EXPECT_EQ(Variable_FindOrAdd(0, "speed_x"), a);
    int32_t b = Variable_FindOrAdd(0, "hp");
    EXPECT_EQ(b, kFirstUserVariableId + 1);
    EXPECT_STREQ(Variable_GetName(0, a), "speed_x");
    EXPECT_STREQ(Variable_GetName(0, b), "hp");
    EXPECT_EQ(Variable_FindId("hp"), b);
    // FindSlot reports a missing name with -1 and does not add it.
    EXPECT_EQ(Variable_FindSlot(0, "nope"), -1);
    // Built-in names win and are not added.
    EXPECT_EQ(Variable_FindOrAdd(0, "y"), 1);
    // FindId searches the user names alone, so a built-in name that was just resolved to 1 is
    // still absent here.
    EXPECT_EQ(Variable_FindId("y"), -1);
    // Past the loader's size the list grows instead of overflowing.
    for (int i = 0; i < 50; ++i) Variable_FindOrAdd(0, ("v" + std::to_string(i)).c_str());
    // "speed_x" and "hp" hold offsets 0 and 1, so "v0" lands on 2 and "v49" on 51.
    EXPECT_STREQ(Variable_GetName(0, kFirstUserVariableId + 51), "v49");
}

// The id picks the fallback text: those below kFirstUserVariableId go to the built-in name
// function, those from it upwards to the user list. Neither kind may read outside its list.
TEST_F(VariableNames, GetNameOfIdsWithoutName) {
    EXPECT_STREQ(Variable_GetName(0, 1), "y");
    EXPECT_STREQ(Variable_GetName(0, 2), "<unknown built-in variable>");
    EXPECT_STREQ(Variable_GetName(0, 99999), "<unknown built-in variable>");
    EXPECT_STREQ(Variable_GetName(0, -5), "<unknown built-in variable>");
    EXPECT_STREQ(Variable_GetName(0, kFirstUserVariableId), "<unknown variable>");
    Variable_FindOrAdd(0, "only");
    // One name is stored, so this is the first id past the end of the list.
    EXPECT_STREQ(Variable_GetName(0, kFirstUserVariableId + 1), "<unknown variable>");
    EXPECT_STREQ(Variable_GetName(0, INT32_MAX), "<unknown variable>");
}

TEST_F(VariableNames, GlobalFindDefineAndScopes) {
    // GlobalFind adds a name it does not know, which is why the first call already returns a user
    // id.
    int32_t id = Variable_GlobalFind("score");
    EXPECT_EQ(id, kFirstUserVariableId);
    EXPECT_EQ(Variable_GlobalFind("score"), id);
    EXPECT_EQ(Variable_GlobalFind("x"), 0);
    // Runtime additions beyond the loader's two names grow the list.
    Variable_GlobalFind("a");
    // "score", "a" and "b" take offsets 0, 1 and 2, so "b" is the first name past the two the
    // tables were made for.
    EXPECT_EQ(Variable_GlobalFind("b"), kFirstUserVariableId + 2);
    EXPECT_STREQ(Variable_GetName(0, kFirstUserVariableId + 2), "b");

    // Define binds a name to an id chosen by the caller instead of the next one in the list;
    // defining it again replaces the id.
    Variable_Define("native_var", 123456);
    EXPECT_EQ(Variable_FindId("native_var"), 123456);
    Variable_Define("native_var", 123457);  // the replaced key is freed
    EXPECT_EQ(Variable_FindId("native_var"), 123457);

    // A built-in name is found even for scope 7, while a user name gives -1 in the scopes of the
    // second loop below.
    EXPECT_EQ(Variable_FindForScope("x", 7), 0);
    for (int scope : {0, 1, 2, 4}) EXPECT_EQ(Variable_FindForScope("score", scope), id);
    for (int scope : {3, 5, -1}) EXPECT_EQ(Variable_FindForScope("score", scope), -1);
}

TEST_F(VariableNames, LegacyListForOldBytecode) {
    // The old format must be chosen before the first AddName. TearDown switches it off again for
    // the tests that follow.
    Variable_SetOldFormat(true);
    int32_t a = Variable_AddName("alpha");
    int32_t b = Variable_AddName("beta");
    EXPECT_NE(a, b);
    EXPECT_EQ(Variable_AddName("alpha"), a);
    EXPECT_EQ(Variable_AddName("x"), 0);
    EXPECT_STREQ(Variable_GetName(0, b), "beta");
    // Adding "alpha" again and asking for "x" stored nothing new, so "beta" is the last name and
    // the next id has none.
    EXPECT_STREQ(Variable_GetName(0, b + 1), "<unknown variable>");
}

// A cached lookup follows the map: a missing name is found once it is added,
// and a new table numbers it anew.
TEST_F(VariableNames, CachedIdsFollowTheNameMap) {
    VariableIdCache cache{"cached_name"};
    EXPECT_EQ(Variable_CachedId(&cache), -1);
    // Asked twice so that the second answer can come from a remembered miss, which the add on the
    // next line must then invalidate.
    EXPECT_EQ(Variable_CachedId(&cache), -1);
    int32_t id = Variable_FindOrAdd(0, "cached_name");
    EXPECT_EQ(Variable_CachedId(&cache), id);
    Variable_FreeTables();
    EXPECT_EQ(Variable_CachedId(&cache), -1);
    Variable_InitTables(0, 2, 0);
    // Takes the first user id in the new table, so "cached_name" gets another number than before.
    // Without it the old and new ids would be equal and a stale cache would go unnoticed.
    Variable_FindOrAdd(0, "first");
    EXPECT_EQ(Variable_CachedId(&cache), -1);
    EXPECT_EQ(Variable_CachedId(&cache), Variable_FindId("cached_name"));
    int32_t again = Variable_FindOrAdd(0, "cached_name");
    EXPECT_NE(again, id);
    EXPECT_EQ(Variable_CachedId(&cache), again);
}

// Lookups remember the id last found for a text's address: a buffer that
// now holds another name, a name added since and a new table are all seen.
TEST_F(VariableNames, LookupsByTheSameAddressFollowTheTextAndTheMap) {
    char text[16] = "alpha";
    const int32_t alpha = Variable_FindOrAdd(0, "alpha");
    const int32_t beta = Variable_FindOrAdd(0, "beta");
    EXPECT_EQ(Variable_FindId(text), alpha);
    EXPECT_EQ(Variable_FindId(text), alpha);
    // The address is unchanged while the text differs, so an answer remembered by address alone
    // would still be the id of "alpha".
    strcpy(text, "beta");
    EXPECT_EQ(Variable_FindSlot(0, text), beta);
    strcpy(text, "gamma");
    EXPECT_EQ(Variable_FindId(text), -1);
    const int32_t gamma = Variable_FindOrAdd(0, text);
    EXPECT_EQ(Variable_FindId(text), gamma);
    // New tables are made here without freeing the old ones first, and the ids remembered from
    // them must not survive.
    Variable_InitTables(0, 0, 0);
    EXPECT_EQ(Variable_FindId(text), -1);
    Variable_FindOrAdd(0, "first");
    const int32_t again = Variable_FindOrAdd(0, text);
    EXPECT_NE(again, gamma);
    EXPECT_EQ(Variable_FindId(text), again);
}

// Ids found by a string record follow the name map, the built-in look-up and
// the record's own text; a kept record lives until the tables are freed, and
// a long name is not kept.
TEST_F(VariableNames, LookupsByRecordFollowTheMapAndKeepOnlyShortRecords) {
    RValue alpha, builtin, other;
    RValue_CreateString(&alpha, "alpha");
    RValue_CreateString(&builtin, "x");
    const int32_t id = Variable_FindOrAdd(0, "alpha");
    EXPECT_EQ(Variable_FindOrAddRecord(alpha.str), id);
    EXPECT_EQ(Variable_FindOrAddRecord(alpha.str), id);
    EXPECT_EQ(Variable_FindOrAddRecord(builtin.str), 0);
    EXPECT_EQ(Variable_FindOrAddRecord(nullptr), -1);
    // A record without text is treated like a null record: it gives -1 and adds nothing.
    SharedString empty{nullptr, 1, 0};
    EXPECT_EQ(Variable_FindOrAddRecord(&empty), -1);

    // Another numbering of the same name, and no built-in names any more.
    Variable_InitTables(0, 0, 0);
    Variable_FindOrAdd(0, "first");
    const int32_t again = Variable_FindOrAdd(0, "alpha");
    EXPECT_NE(again, id);
    EXPECT_EQ(Variable_FindOrAddRecord(alpha.str), again);
    // With the look-up gone, "x" is an ordinary name. The 0 remembered for this record has to be
    // dropped, and the name is added to the user list.
    Variable_SetBuiltinLookup(nullptr, nullptr);
    const int32_t userX = Variable_FindOrAddRecord(builtin.str);
    EXPECT_GE(userX, kFirstUserVariableId);
    EXPECT_STREQ(Variable_GetName(0, userX), "x");

    // The record outlives its value while kept, so its address names no
    // other text; freeing the tables lets it go. (Looked up once more first:
    // the records kept are few, by address, and the look-ups above may have
    // replaced it with one whose address falls in the same place.)
    EXPECT_EQ(Variable_FindOrAddRecord(alpha.str), again);
    SharedString* kept = alpha.str;
    // One reference belongs to the value and one to the look-up that keeps the record, so freeing
    // the value below leaves 1.
    EXPECT_EQ(kept->refCount, 2);
    RValue_Free(&alpha);
    EXPECT_EQ(kept->refCount, 1);
    RValue_CreateString(&other, "omega");
    // Either argument may be evaluated first: one adds "omega", the other finds it, and the ids
    // agree in both orders.
    EXPECT_EQ(Variable_FindOrAddRecord(other.str), Variable_FindOrAdd(0, "omega"));
    // Freeing the tables gives back the references on kept records, so both counts return to the
    // one held by the value. The pointer in kept must not be read from here on.
    Variable_FreeTables();
    EXPECT_EQ(other.str->refCount, 1);
    EXPECT_EQ(builtin.str->refCount, 1);

    Variable_InitTables(0, 0, 0);
    const std::string longName(100, 'n');
    RValue longText;
    RValue_CreateString(&longText, longName.c_str());
    const int32_t longId = Variable_FindOrAddRecord(longText.str);
    EXPECT_STREQ(Variable_GetName(0, longId), longName.c_str());
    EXPECT_EQ(Variable_FindOrAddRecord(longText.str), longId);
    // Two look-ups of the 100-character name left no extra reference behind.
    EXPECT_EQ(longText.str->refCount, 1);
    RValue_Free(&longText);
    RValue_Free(&other);
    RValue_Free(&builtin);
}

TEST(VariableTables, ExistOnlyAfterInit) {
    // Starts from no tables whatever ran earlier; freeing when there are none is allowed. A
    // look-up without tables gives -1.
    Variable_FreeTables();
    EXPECT_FALSE(Variable_TablesExist());
    EXPECT_EQ(Variable_FindId("anything"), -1);
    Variable_InitTables(4, 0, 0);
    EXPECT_TRUE(Variable_TablesExist());
    Variable_FreeTables();
    EXPECT_FALSE(Variable_TablesExist());
}

namespace {

// Builds a FUNC tail and the file it points into.
struct LocalsFixture {
    std::vector<uint8_t> file;
    size_t tail = 0;

    uint32_t AddText(const char* s) {
        uint32_t off = static_cast<uint32_t>(file.size());
        file.insert(file.end(), s, s + strlen(s) + 1);
        return off;
    }
    void U32(uint32_t v) {
        // Writes the low byte first, so 2 becomes the bytes 2, 0, 0, 0.
        for (int i = 0; i < 4; ++i) file.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
    // cut shortens the tail by that many bytes but leaves the file size as it is, so a refusal
    // comes from the tail's own bounds.
    bool Load(size_t cut = 0) {
        return Code_LoadLocalNames(file.data() + tail, file.size() - tail - cut, file.data(), file.size());
    }
};

}  // namespace

TEST(LocalNames, ReadsEntriesAndRefusesMalformedData) {
    LocalsFixture f;
    f.file.assign(4, 0);  // offset 0 means "no name"
    uint32_t code = f.AddText("wfl_Script_move");
    uint32_t dx = f.AddText("dx");
    uint32_t dy = f.AddText("dy");
    f.tail = f.file.size();
    // The tail holds the entry count, then for each entry its local count, the offset of its code
    // name, and one pair of words per local whose second word is a name offset.
    f.U32(2);
    f.U32(2); f.U32(code); f.U32(0); f.U32(dx); f.U32(1); f.U32(dy);
    f.U32(1); f.U32(0); f.U32(0); f.U32(0);
    ASSERT_TRUE(f.Load());
    ASSERT_EQ(Code_LocalNameEntryCount(), 2);
    const LocalNameEntry* e = Code_GetLocalNameEntry(0);
    EXPECT_STREQ(e->codeName, "wfl_Script_move");
    ASSERT_EQ(e->localCount, 2);
    EXPECT_STREQ(e->localNames[0], "dx");
    EXPECT_STREQ(e->localNames[1], "dy");
    EXPECT_EQ(Code_GetLocalNameEntry(1)->codeName, nullptr);
    EXPECT_EQ(Code_GetLocalNameEntry(1)->localNames[0], nullptr);
    EXPECT_EQ(Code_GetLocalNameEntry(2), nullptr);

    // Truncated tail: the last entry's pair is cut off.
    EXPECT_FALSE(f.Load(4));
    // A refused load also drops the entries read by the earlier successful one.
    EXPECT_EQ(Code_LocalNameEntryCount(), 0);

    // A name offset past the end of the file.
    size_t nameWord = f.tail + 8;
    uint32_t saved;
    memcpy(&saved, &f.file[nameWord], 4);
    uint32_t bad = static_cast<uint32_t>(f.file.size()) + 100;
    memcpy(&f.file[nameWord], &bad, 4);
    EXPECT_FALSE(f.Load());
    // Puts the good offset back so that the next refusal can come from the count alone.
    memcpy(&f.file[nameWord], &saved, 4);

    // A huge entry count or local count is refused before allocating.
    uint32_t huge = 0x7FFFFFFF;
    memcpy(&f.file[f.tail], &huge, 4);
    EXPECT_FALSE(f.Load());
    uint32_t two = 2;
    memcpy(&f.file[f.tail], &two, 4);
    memcpy(&f.file[f.tail + 4], &huge, 4);
    EXPECT_FALSE(f.Load());
    Code_FreeLocalNames();
}

TEST(LocalNames, TextWithoutTerminatorIsRefused) {
    LocalsFixture f;
    f.file.assign(4, 0);
    f.tail = f.file.size();
    f.U32(1);
    f.U32(0);
    // The size is 12 when this is evaluated, so the offset is 16, just past the word being written
    // and where the text will start. The tail length of 12 passed below covers the three words
    // without the text.
    f.U32(static_cast<uint32_t>(f.file.size()) + 4);  // points at the last four bytes
    f.file.push_back('a'); f.file.push_back('b'); f.file.push_back('c'); f.file.push_back('d');
    EXPECT_FALSE(Code_LoadLocalNames(f.file.data() + f.tail, 12, f.file.data(), f.file.size()));
}

TEST(GrowableArray, InsertAtAndSetLength) {
    cArray<int32_t> a;
    a.SetLength(3);
    EXPECT_EQ(a.items[2], 0);
    a.items[0] = 1; a.items[1] = 2; a.items[2] = 3;
    CArray_InsertAt(a, 1, 9);
    ASSERT_EQ(a.length, 4);
    EXPECT_EQ((std::vector<int32_t>(a.items, a.items + 4)), (std::vector<int32_t>{1, 9, 2, 3}));
    // An index equal to the length is allowed and appends.
    CArray_InsertAt(a, 4, 7);
    EXPECT_EQ(a.items[4], 7);
    a.Destroy();
    EXPECT_EQ(a.length, 0);
}

// Shrinking a pointer array frees the blocks that belong to the memory manager and must leave
// pointers to other memory alone.
TEST(GrowableArray, PtrArrayFreesOnlyManagerBlocks) {
    // Text inside a loaded game data file: not the manager's to free.
    static char gameData[128] = {};
    char* foreign = gameData + 64;
    strcpy(foreign, "game data text");
    cArray<char*> a;
    PtrArray_SetLength(a, 3);
    EXPECT_EQ(a.length, 3);
    EXPECT_EQ(a.items[1], nullptr);
    a.items[0] = MemoryManager::StrDup("owned");
    a.items[2] = foreign;
    // If the manager cannot recognise its own block, the array could not free it either. The text
    // is then freed by hand before the test is skipped.
    if (!MemoryManager::IsAllocated(a.items[0]) && MemoryManager::PooledBlockSize(a.items[0]) == 0) {
        MemoryManager::Free(a.items[0]);
        a.Destroy();
        GTEST_SKIP() << "this memory manager does not tell its own blocks";
    }
    PtrArray_SetLength(a, 0);  // frees "owned" (the leak checker would see it otherwise)
    EXPECT_EQ(a.length, 0);
    EXPECT_EQ(a.items, nullptr);
    EXPECT_STREQ(foreign, "game data text");
}

TEST(StringBuilder, IToARadix) {
    // The longest result is the smallest integer in base 2: a sign, 32 digits and the terminator,
    // 34 characters in all.
    char buf[40];
    struct Case { int32_t value; int32_t radix; const char* text; };
    // Bases outside 2 to 36 give an empty text. INT32_MIN is included because its magnitude does
    // not fit in an int32_t.
    for (const Case& c : {Case{255, 16, "ff"}, Case{-255, 16, "-ff"}, Case{0, 10, "0"}, Case{10, 1, ""},
                          Case{10, 37, ""}, Case{35, 36, "z"}, Case{-5, 2, "-101"},
                          Case{INT32_MIN, 10, "-2147483648"}, Case{INT32_MIN, 2, "-10000000000000000000000000000000"},
                          Case{INT32_MAX, 36, "zik0zj"}})
        EXPECT_STREQ(IToA_Radix(c.value, buf, c.radix), c.text) << c.value << " radix " << c.radix;
}

TEST(StringBuilder, AppendGrowsByHalfAgain) {
    StringBuilder b;
    b.Append("2.50");
    EXPECT_STREQ(b.text, "2.50");
    // Four characters and the terminator need 5, and 5 * 3 / 2 gives 7.
    EXPECT_EQ(b.capacity, 7);
    b.Append("xy");  // 7 - 1 - 4 = 2 free, 3 needed: 7 * 3 / 2 = 10
    EXPECT_STREQ(b.text, "2.50xy");
    EXPECT_EQ(b.capacity, 10);
    b.Append("a long piece of text");  // 15 is below 21 + 6: (21 + 6) * 3 / 2
    EXPECT_EQ(b.capacity, 40);
    EXPECT_EQ(b.length, 26);
    b.Free();
}

// A real is written with two decimals and an int32 with none, both appended behind the text
// already there.
TEST(StringBuilder, AppendValueOfANumber) {
    StringBuilder b;
    RValue v = RValue_MakeReal(2.5);
    b.AppendValue(v);
    EXPECT_STREQ(b.text, "2.50");
    EXPECT_EQ(b.capacity, 7);
    v = RValue_MakeInt32(-12);
    b.AppendValue(v);
    EXPECT_STREQ(b.text, "2.50-12");
    b.Free();
}

TEST(ArrayValues, MakeArrayAndPush) {
    RValue array;
    // Each of the three elements is given as a number and a text: a null text selects the number,
    // otherwise the text is stored and the number ignored.
    RValue_MakeArray(&array, 3, 1.5, static_cast<const char*>(nullptr), 0.0, "two", 7.0,
                     static_cast<const char*>(nullptr));
    ASSERT_EQ(RValue_Kind(&array), RVK_ARRAY);
    SharedArray* a = array.array;
    ASSERT_EQ(SharedArray_GetLength(a), 3);
    EXPECT_EQ(SharedArray_GetElement(a, 0)->real, 1.5);
    EXPECT_EQ(RValue_Kind(SharedArray_GetElement(a, 1)), RVK_STRING);
    EXPECT_STREQ(SharedString_Text(SharedArray_GetElement(a, 1)->str), "two");
    EXPECT_EQ(SharedArray_GetElement(a, 2)->real, 7.0);

    RValue text;
    RValue_CreateString(&text, "pushed");
    text.flags = 0;
    RValue_ArrayPush(&array, &text);
    ASSERT_EQ(SharedArray_GetLength(a), 4);
    EXPECT_EQ(SharedArray_GetElement(a, 3)->str, text.str);
    // The array shares the string record instead of copying the text, so the count is 2: one for
    // the local value, one for the element.
    EXPECT_EQ(text.str->refCount, 2);
    RValue number = RValue_MakeReal(9);
    RValue_ArrayPush(&number, &text);  // not an array: nothing
    EXPECT_EQ(text.str->refCount, 2);

    Array_SetLength(a, 0);  // releases the elements
    EXPECT_EQ(text.str->refCount, 1);
    RValue_Free(&text);
    RValue_Free(&array);
}
