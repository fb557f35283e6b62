#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "core/memory_manager.h"
#include "value/rvalue.h"
#include "value/shared_array.h"
#include "value/shared_string.h"
#include "value_fixture.h"

TEST_F(ValueTest, CreateStringCopiesTheText) {
    char text[] = "copy me";
    RValue v;
    v.flags = RVF_WRITABLE;
    RValue_CreateString(&v, text);
    text[0] = 'X';
    EXPECT_EQ(v.kind, static_cast<uint32_t>(RVK_STRING));
    EXPECT_EQ(v.flags, RVF_WRITABLE);  // only the kind word is written
    EXPECT_STREQ(v.str->text, "copy me");
    EXPECT_EQ(v.str->length, 7);
    EXPECT_EQ(v.str->refCount, 1);
    RValue_Free(&v);

    RValue none;
    RValue_CreateString(&none, nullptr);
    EXPECT_EQ(none.str->text, nullptr);
    EXPECT_EQ(none.str->length, 0);
    RValue_Free(&none);
}

TEST_F(ValueTest, TwoCopiesFreeTheTextOnce) {
    RValue a = Str("shared");
    RValue b = g_undefinedRV;
    RValue_Assign(&b, &a);
    SharedString* record = a.str;
    RValue_Free(&a);
    EXPECT_EQ(record->refCount, 1);
    EXPECT_STREQ(record->text, "shared");  // still alive: b holds it
    RValue_Free(&b);                       // frees it (a second free would be caught by the sanitizer)
}

TEST_F(ValueTest, ConstantTextOutlivesItsRecord) {
    static const char kConstant[] = "constant";
    RValue v = g_undefinedRV;
    RefString_CreateConst(&v, kConstant);
    EXPECT_EQ(v.str->text, kConstant);
    EXPECT_FALSE(SharedString_OwnsText(v.str));
    EXPECT_EQ(SharedString_ByteLength(v.str), 8);
    RValue_Free(&v);  // frees the record only
    EXPECT_STREQ(kConstant, "constant");

    RValue none = g_undefinedRV;
    RefString_CreateConst(&none, nullptr);
    EXPECT_EQ(none.str->length, 0);
    RValue_Free(&none);
}

TEST_F(ValueTest, SetStringReleasesWhatTheValueHeld) {
    ScopedValue held(Str("held"));
    RValue v = g_undefinedRV;
    RValue_Assign(&v, &held.v);
    v.flags = RVF_WRITABLE;
    RValue_SetString(&v, "new");
    EXPECT_EQ(held.v.str->refCount, 1);
    EXPECT_EQ(v.flags, 0u);
    EXPECT_STREQ(v.str->text, "new");
    RValue_Free(&v);
}

TEST_F(ValueTest, SetStringRecordNeverSharesOwnedText) {
    // An owned text is copied: releasing the value leaves the given record intact.
    ScopedValue source(Str("owned"));
    RValue v = RValue_MakeReal(1);
    RValue_SetStringRecord(&v, source.v.str);
    EXPECT_NE(v.str, source.v.str);
    EXPECT_NE(v.str->text, source.v.str->text);
    EXPECT_STREQ(v.str->text, "owned");
    EXPECT_EQ(v.str->refCount, 1);
    RValue_Free(&v);
    EXPECT_STREQ(source.v.str->text, "owned");

    // Text that is not owned is shared, still not owned.
    ScopedValue constant(g_undefinedRV);
    RefString_CreateConst(&constant.v, "fixed");
    RValue c = g_undefinedRV;
    RValue_SetStringRecord(&c, constant.v.str);
    EXPECT_EQ(c.str->text, constant.v.str->text);
    EXPECT_FALSE(SharedString_OwnsText(c.str));
    RValue_Free(&c);

    // The value's own record may be given: the new record is made first.
    RValue self = Str("self");
    RValue_SetStringRecord(&self, self.str);
    EXPECT_STREQ(self.str->text, "self");
    EXPECT_EQ(self.str->refCount, 1);
    RValue_Free(&self);
}

TEST_F(ValueTest, ReleasesFromManyThreadsFreeOnce) {
    constexpr int kThreads = 8, kCopiesEach = 500;
    RValue original = Str("contended");
    std::vector<RValue> copies(kThreads * kCopiesEach, g_undefinedRV);
    for (RValue& c : copies) RValue_Assign(&c, &original);  // counts go up on one thread
    RValue_Free(&original);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&copies, t] {
            for (int i = 0; i < kCopiesEach; ++i) RValue_Free(&copies[t * kCopiesEach + i]);
        });
    for (auto& th : threads) th.join();
    for (RValue& c : copies) EXPECT_EQ(c.str, nullptr);
}

// A record the code's constant table holds: releases never free it, its text
// and length read as before, and once the table lets it go it is freed by its
// last holder (the table's own count, or a value that outlived the table).
TEST_F(ValueTest, CodeHeldRecordGoesOnlyWithTheTableAndItsLastHolder) {
    for (bool heldPastTheTable : {false, true}) {
        SCOPED_TRACE(heldPastTheTable ? "a value outlives the table" : "the table goes last");
        RValue table = Str("left");
        SharedString* record = table.str;
        SharedString_HoldByCode(record);
        EXPECT_EQ(SharedString_ByteLength(record), 4);
        EXPECT_TRUE(SharedString_OwnsText(record));
        std::vector<RValue> copies(3, g_undefinedRV);
        for (RValue& c : copies) RValue_Assign(&c, &table);
        EXPECT_EQ(record->refCount, 4);
        RValue_Free(&copies[0]);
        RValue_Free(&copies[1]);
        EXPECT_EQ(record->refCount, 2);
        // A copy of the record made for another value carries no mark.
        RValue own = g_undefinedRV;
        RValue_SetStringRecord(&own, record);
        EXPECT_EQ(own.str->length, 4);
        RValue_Free(&own);
        if (!heldPastTheTable) RValue_Free(&copies[2]);
        SharedString_ReleaseFromCode(record);  // the table's count
        if (heldPastTheTable) {
            EXPECT_EQ(record->refCount, 1);
            EXPECT_STREQ(record->text, "left");
            RValue_Free(&copies[2]);  // freed here (a leak or a second free is the sanitizer's to catch)
        }
    }
}

// Releases of a code-held record on other threads are noted and applied by
// the thread that holds it for the code, while that thread releases its own
// copies: no count is lost, so the table's reset frees the record.
TEST_F(ValueTest, CodeHeldRecordCountsReleasesFromOtherThreads) {
    constexpr int kThreads = 4, kCopiesEach = 400;
    RValue table = Str("right");
    SharedString* record = table.str;
    SharedString_HoldByCode(record);
    std::vector<RValue> remote(kThreads * kCopiesEach, g_undefinedRV), local(kCopiesEach, g_undefinedRV);
    for (RValue& c : remote) RValue_Assign(&c, &table);
    for (RValue& c : local) RValue_Assign(&c, &table);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&remote, t] {
            for (int i = 0; i < kCopiesEach; ++i) RValue_Free(&remote[t * kCopiesEach + i]);
        });
    for (RValue& c : local) RValue_Free(&c);
    for (auto& th : threads) th.join();
    EXPECT_STREQ(record->text, "right");
    SharedString_ReleaseFromCode(record);  // applies what is still noted, then frees
}

// The table's reset while other threads release copies: the mark comes off
// under way, releases noted before it are applied, those after it count down
// the ordinary way, and the last holder frees the record once.
TEST_F(ValueTest, CodeHeldRecordLetGoWhileOtherThreadsRelease) {
    constexpr int kThreads = 4, kCopiesEach = 400;
    RValue table = Str("left");
    SharedString* record = table.str;
    SharedString_HoldByCode(record);
    std::vector<RValue> remote(kThreads * kCopiesEach, g_undefinedRV);
    for (RValue& c : remote) RValue_Assign(&c, &table);
    std::atomic<int> started{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&remote, &started, t] {
            started.fetch_add(1);
            for (int i = 0; i < kCopiesEach; ++i) RValue_Free(&remote[t * kCopiesEach + i]);
        });
    while (started.load() < kThreads) std::this_thread::yield();
    SharedString_ReleaseFromCode(record);  // the table's count, while the threads release theirs
    for (auto& th : threads) th.join();
}

TEST(Nursery, GrowsByHalfAndSettlesIntoOneChunk) {
    Nursery_Reset();
    // The arena only ever grows: the sizes below hold for a process whose
    // arena is still empty (as under ctest, one process per test).
    if (Nursery_Alloc(0) != nullptr) GTEST_SKIP() << "the arena was used earlier in this process";
    uint8_t* first = Nursery_Alloc(10);  // chunk of 15 on an empty arena
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(Nursery_Alloc(5), first + 10);
    uint8_t* overflow = Nursery_Alloc(1);  // the 15 bytes are used up
    EXPECT_NE(overflow, first + 15);
    memset(overflow, 0xAB, 1);

    Nursery_Reset();  // one main chunk of the grown size (22)
    uint8_t* again = Nursery_Alloc(10);
    EXPECT_EQ(Nursery_Alloc(12), again + 10);

    Nursery_ReleaseLast(again);  // not the last allocation: nothing changes
    uint8_t* next = Nursery_Alloc(0);
    EXPECT_EQ(next, again + 22);
    Nursery_ReleaseLast(next);
    uint8_t* last = Nursery_Alloc(0);
    EXPECT_EQ(last, again + 22);

    Nursery_Reset();
    uint8_t* p = Nursery_Alloc(4);
    Nursery_ReleaseLast(p);
    EXPECT_EQ(Nursery_Alloc(4), p);  // given back and handed out again
    Nursery_Reset();
}

TEST(Nursery, UsableFromManyThreads) {
    Nursery_Reset();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 200; ++i) {
                uint8_t* p = Nursery_Alloc(16);
                memset(p, t, 16);
            }
        });
    for (auto& th : threads) th.join();
    Nursery_Reset();
}

TEST(CodeFree, FreesThroughTheMemoryManager) {
    void* p = MEM_ALLOC(32);
    Code_Free(p);
    Code_Free(nullptr);
}
