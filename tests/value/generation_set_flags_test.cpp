// The flags that name the generation sets an object may be in: every entry
// of generation k's set has its flag of k, whichever way it got there (the
// write barrier's stored object or holder, a merge of a younger set after a
// deep collection, an explicit entry), so that freeing an object probes only
// the sets its flags name and still leaves every set that held it.
#include <string>
#include <vector>

#include "value/garbage_collector.h"
#include "value/object_fixture.h"
#include "value/object_set.h"

namespace {

class GenerationSetFlags : public ObjectTest {
protected:
    void SetUp() override {
        ObjectTest::SetUp();
        GC_SetGeneration(4);
        g_GlobalObject = NewStruct();
        GC_AddToGenerationSet(4, g_GlobalObject);
        GC_SetGeneration(0);
    }
    void TearDown() override {
        GC_SetGeneration(0);
        ObjectTest::TearDown();
    }

    // The entries of every set that lack the flag of their set's generation.
    static int32_t Unflagged() {
        int32_t missing = 0;
        for (int32_t k = 0; k < kGCGenerations; ++k)
            ObjectSet_ForEach(g_GCGenerations[k].objectSet, [&](ScriptObject* obj) {
                if (!(obj->m_Flags & ObjectSet_GenerationFlag(k))) ++missing;
            });
        return missing;
    }
    static bool InAnySet(const ScriptObject* obj) {
        for (int32_t k = 0; k < kGCGenerations; ++k)
            if (ObjectSet_Contains(g_GCGenerations[k].objectSet, reinterpret_cast<uint64_t>(obj))) return true;
        return false;
    }
};

TEST_F(GenerationSetFlags, EverySetEntryCarriesItsGenerationsFlagThroughStoresAndCollections) {
    constexpr int32_t kHolders = 40;
    // Old holders of one member each (they stand in the sets for what they
    // store) and of many (what they store enters the sets itself).
    GC_SetGeneration(3);
    std::vector<ScriptObject*> holders;
    for (int32_t i = 0; i < kHolders; ++i) {
        holders.push_back(NewStruct());
        ScriptObject_AddMemberObject(g_GlobalObject, ("h" + std::to_string(i)).c_str(), holders.back(), 0);
    }
    ScriptObject* wide = NewStruct();
    ScriptObject_AddMemberObject(g_GlobalObject, "wide", wide, 0);
    GC_SetGeneration(0);
    std::vector<ScriptObject*> dropped;
    for (int32_t frame = 0; frame < 24; ++frame) {
        for (int32_t i = 0; i < kHolders; ++i) {
            ScriptObject* kept = NewStruct();
            ScriptObject_AddMemberObject(kept, "child", NewStruct(), 0);
            ScriptObject_AddMemberObject(holders[static_cast<size_t>(i)], "kept", kept, 0);
            ScriptObject_AddMemberObject(wide, ("w" + std::to_string(i)).c_str(), NewStruct(), 0);
        }
        ASSERT_EQ(Unflagged(), 0) << "after the stores of frame " << frame;
        // Young and deep collections in turn: the deep ones merge the younger
        // sets into the next generation's.
        GC_Collect(frame % 4);
        ASSERT_EQ(Unflagged(), 0) << "after the collection of frame " << frame;
    }
    // Freed: out of every set (checked by address only).
    for (int32_t i = 0; i < kHolders; ++i) {
        const std::string name = "h" + std::to_string(i);
        ScriptObject_AddMemberReal(g_GlobalObject, name.c_str(), 0, 0);
    }
    for (ScriptObject* holder : holders) EXPECT_TRUE(holder->m_Flags & OBJFLAG_IN_SET);
    const std::vector<ScriptObject*> gone = holders;
    GC_Collect(kGCGenerations - 1);
    for (ScriptObject* holder : gone) EXPECT_FALSE(InAnySet(holder));
    EXPECT_EQ(Unflagged(), 0);
}

}  // namespace
