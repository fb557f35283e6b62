// The skeleton runtime's plain records: typed-array growth, the skeleton
// data's lists and look-ups, creation defaults, colours, events, and the
// allocation hooks every record goes through.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <vector>

#include "core/memory_manager.h"
#include "skeleton/spine_alloc.h"
#include "skeleton/spine_animation.h"
#include "skeleton/spine_arrays.h"
#include "skeleton/spine_color.h"
#include "skeleton/spine_event.h"
#include "skeleton/spine_skeleton_data.h"
#include "skeleton/spine_skin.h"

namespace {

// The list starts at capacity 0, so the first add jumps to the minimum of 8, and later growth
// multiplies by 1.75 and drops the fraction: 8 gives 14, 14 gives 24 (from 24.5), 24 gives 42 and
// 42 gives 73 (from 73.5).
TEST(SpineArrays, AddGrowsByOneAndThreeQuartersFromEight) {
    SpineFloatArray* array = SpineFloatArray_Create(0);
    std::vector<int32_t> capacities;
    // 73 adds fill the last capacity exactly; one more would grow the array again and add a sixth
    // entry to the list.
    for (int32_t i = 0; i < 73; ++i) {
        SpineFloatArray_Add(array, static_cast<float>(i));
        // A capacity is recorded just when it differs from the last one seen, so the vector holds
        // one entry per growth step.
        if (capacities.empty() || capacities.back() != array->capacity) capacities.push_back(array->capacity);
    }
    EXPECT_EQ(capacities, (std::vector<int32_t>{8, 14, 24, 42, 73}));
    // Reading the values back shows that the items survive the moves to larger blocks.
    for (int32_t i = 0; i < 73; ++i) ASSERT_EQ(array->items[i], static_cast<float>(i));
    SpineFloatArray_Dispose(array);
}

TEST(SpineArrays, GrowthRuleTable) {
    // Small counts are lifted to the minimum: 4 x 1.75 is 7 and becomes 8, while 5 x 1.75 is 8.75
    // and reaches 8 by dropping the fraction.
    struct Case {
        int32_t n, capacity;
    } cases[] = {{0, 8}, {4, 8}, {5, 8}, {8, 14}, {10, 17}, {14, 24}, {24, 42}, {42, 73}, {1000, 1750}};
    for (const Case& c : cases) EXPECT_EQ(SpineArray_GrownCapacity(c.n), c.capacity) << c.n;
    // Past the int32 range the rule asks for the most the field holds.
    EXPECT_EQ(SpineArray_GrownCapacity(INT32_MAX), INT32_MAX);
}

TEST(SpineArrays, SetSizeEnsureCapacityAndRemoval) {
    SpineIntArray* ints = SpineIntArray_Create(8);
    // Growth is computed from the size asked for, not from the old capacity: 10 x 1.75 gives 17,
    // where 8 x 1.75 would have given 14.
    SpineIntArray_SetSize(ints, 10);
    EXPECT_EQ(ints->capacity, 17);
    EXPECT_EQ(ints->size, 10);
    // Shrinking changes the size and keeps the block, so the capacity stays at 17.
    SpineIntArray_SetSize(ints, 5);
    EXPECT_EQ(ints->capacity, 17);
    EXPECT_EQ(ints->size, 5);
    // The items are 0, 10, 20, 30, 40; taking out index 1 leaves 0, 20, 30, 40, which is why index
    // 3 then reads 40.
    for (int32_t i = 0; i < 5; ++i) ints->items[i] = i * 10;
    SpineIntArray_RemoveAt(ints, 1);  // moves the rest down
    EXPECT_EQ(ints->size, 4);
    EXPECT_EQ(ints->items[1], 20);
    EXPECT_EQ(ints->items[3], 40);
    SpineIntArray_RemoveAt(ints, 3);  // the last: only the size drops
    EXPECT_EQ(ints->size, 3);
    EXPECT_EQ(ints->items[2], 30);
    SpineIntArray_RemoveAt(ints, 7);  // outside: nothing
    EXPECT_EQ(ints->size, 3);
    SpineIntArray_Dispose(ints);

    SpineShortArray* shorts = SpineShortArray_Create(0);
    SpineShortArray_EnsureCapacity(shorts, 3);
    EXPECT_EQ(shorts->capacity, 3);  // exactly, no factor and no minimum
    EXPECT_EQ(shorts->size, 0);
    // A request below the present capacity leaves the array alone; it does not shrink.
    SpineShortArray_EnsureCapacity(shorts, 2);
    EXPECT_EQ(shorts->capacity, 3);
    // Three adds fill the exact capacity of 3, and the fourth needs room for 4, for which the
    // growth rule gives its minimum of 8.
    for (int16_t i = 0; i < 4; ++i) SpineShortArray_Add(shorts, i);
    EXPECT_EQ(shorts->capacity, 8);  // 3 x 1.75 is below 9
    SpineShortArray_Clear(shorts);
    EXPECT_EQ(shorts->size, 0);
    EXPECT_EQ(shorts->capacity, 8);
    SpineShortArray_Dispose(shorts);

    SpineFloatArray* floats = SpineFloatArray_Create(2);
    const float values[] = {1, 2, 3, 4, 5};
    // The arguments after the source are a start index and a count, so this takes 2, 3 and 4 and
    // has to grow past the capacity of 2.
    SpineFloatArray_AddAllValues(floats, values, 1, 3);
    ASSERT_EQ(floats->size, 3);
    EXPECT_EQ(floats->items[0], 2);
    EXPECT_EQ(floats->items[2], 4);
    SpineFloatArray_Dispose(floats);
}

TEST(SpineArrays, ArraysOfArraysPopAndDoNotOwn) {
    SpineFloatArray* a = SpineFloatArray_Create(1);
    SpineFloatArray* b = SpineFloatArray_Create(1);
    SpineFloatArrayArray* list = SpineFloatArrayArray_Create(0);
    SpineFloatArrayArray_Add(list, a);
    SpineFloatArrayArray_Add(list, b);
    // Pop hands back the latest added entry first, and an empty list gives null instead of reading
    // before its start.
    EXPECT_EQ(SpineFloatArrayArray_Pop(list), b);
    EXPECT_EQ(SpineFloatArrayArray_Pop(list), a);
    EXPECT_EQ(SpineFloatArrayArray_Pop(list), nullptr);
    // The list goes to Dispose with an entry still in it; if it freed its entries, the Dispose of
    // a below would free the same block twice.
    SpineFloatArrayArray_Add(list, a);
    SpineFloatArrayArray_Dispose(list);  // a stays ours
    SpineFloatArray_Dispose(a);
    SpineFloatArray_Dispose(b);
}

TEST(SpineArrays, SkinListGrowsToEightOnItsFifthAdd) {
    SpineSkin* skin = SpineSkin_Create("s");
    SpineBoneData* bones[5];
    for (int32_t i = 0; i < 5; ++i) {
        bones[i] = SpineBoneData_Create(i, "b", nullptr);
        // Checked before each add, so on the last pass the list holds four bones and is full. The
        // fifth add then needs room for 5, and 5 x 1.75 gives 8.
        EXPECT_EQ(skin->bones->capacity, 4);
        SpineBoneDataArray_Add(skin->bones, bones[i]);
    }
    EXPECT_EQ(skin->bones->capacity, 8);
    EXPECT_TRUE(SpineBoneDataArray_Contains(skin->bones, bones[4]));
    SpineBoneData* other = SpineBoneData_Create(9, "b", nullptr);
    EXPECT_FALSE(SpineBoneDataArray_Contains(skin->bones, other));  // identity, not name
    SpineSkin_Dispose(skin);
    // The skin's list holds bare pointers, so the bones outlive the skin and are freed here one by
    // one.
    for (SpineBoneData* bone : bones) SpineBoneData_Dispose(bone);
    SpineBoneData_Dispose(other);
}

// A skeleton data record filled by hand as the reader fills it.
template <typename T>
T** List(std::initializer_list<T*> items) {
    // The list comes from the runtime's own allocator because the skeleton data's Dispose releases
    // it; memory from new or the stack must not be put there.
    T** list = SPINE_CALLOC(T*, items.size());
    size_t i = 0;
    for (T* item : items) list[i++] = item;
    return list;
}

TEST(SpineSkeletonData, FindByNameIsExactAndTakesTheFirst) {
    SpineSkeletonData* data = SpineSkeletonData_Create();
    SpineBoneData* root = SpineBoneData_Create(0, "root", nullptr);
    SpineBoneData* arm = SpineBoneData_Create(1, "arm", root);
    SpineBoneData* arm2 = SpineBoneData_Create(2, "arm", root);
    // Two bones share the name "arm", so the order in this list decides which one the look-up
    // returns.
    data->bones = List({root, arm, arm2});
    data->boneListLength = 3;
    SpineSlotData* slot = SpineSlotData_Create(0, "body", arm);
    data->slots = List({slot});
    data->slotListCount = 1;
    SpineSkin* skin = SpineSkin_Create("default");
    data->skins = List({skin});
    data->skinCount = 1;
    // The main skin is a second pointer to the entry in skins, not another skin, so it must be
    // released once.
    data->mainSkin = skin;
    data->events = List({SpineEventData_Create("footstep")});
    data->eventCount = 1;
    SpineAnimation* walk = SPINE_NEW(SpineAnimation);
    // The names and texts set by hand here are copies, since the record frees them when it is
    // disposed; a bare literal could not be freed.
    walk->name = SPINE_COPY_TEXT("walk");
    data->animations = List({walk});
    data->animationCount = 1;
    data->ikList = List({SpineIkConstraintData_Create("ik")});
    data->ikCount = 1;
    data->transformList = List({SpineTransformConstraintData_Create("tc")});
    data->transformCount = 1;
    data->pathList = List({SpinePathConstraintData_Create("pc")});
    data->pathCount = 1;
    data->hash = SPINE_COPY_TEXT("hash");
    data->version = SPINE_COPY_TEXT("4.0");

    EXPECT_EQ(SpineSkeletonData_FindBone(data, "arm"), arm);
    // The comparison covers case and full length: "Arm" differs in case, and "ar" is a mere
    // prefix.
    EXPECT_EQ(SpineSkeletonData_FindBone(data, "Arm"), nullptr);
    EXPECT_EQ(SpineSkeletonData_FindBone(data, "ar"), nullptr);
    EXPECT_EQ(SpineSkeletonData_FindSlot(data, "body"), slot);
    EXPECT_EQ(SpineSkeletonData_FindSkin(data, "default"), skin);
    EXPECT_STREQ(SpineSkeletonData_FindEvent(data, "footstep")->name, "footstep");
    EXPECT_EQ(SpineSkeletonData_FindAnimation(data, "walk"), walk);
    EXPECT_STREQ(SpineSkeletonData_FindIkConstraint(data, "ik")->name, "ik");
    EXPECT_STREQ(SpineSkeletonData_FindTransformConstraint(data, "tc")->name, "tc");
    EXPECT_STREQ(SpineSkeletonData_FindPathConstraint(data, "pc")->name, "pc");
    // Each kind of constraint has its own list, so the name of an IK constraint is not found among
    // the path constraints.
    EXPECT_EQ(SpineSkeletonData_FindPathConstraint(data, "ik"), nullptr);
    // A null name is a valid argument and matches nothing.
    EXPECT_EQ(SpineSkeletonData_FindSkin(data, nullptr), nullptr);
    SpineSkeletonData_Dispose(data);  // everything above goes with it (LSan checks)
}

TEST(SpineSkeletonData, CreationDefaults) {
    SpineSkeletonData* data = SpineSkeletonData_Create();
    EXPECT_EQ(data->mainSkin, nullptr);
    EXPECT_EQ(data->skinCount, 0);
    EXPECT_EQ(data->fps, 30);
    SpineSkeletonData_Dispose(data);

    SpineBoneData* bone = SpineBoneData_Create(4, "b", nullptr);
    EXPECT_EQ(bone->index, 4);
    EXPECT_EQ(bone->scaleX, 1);
    EXPECT_EQ(bone->scaleY, 1);
    EXPECT_EQ(bone->rotation, 0);
    EXPECT_EQ(bone->inheritMode, SPINE_TRANSFORM_NORMAL);
    // A bone's colour starts with zero alpha, unlike a slot's, which starts with red and alpha at
    // 1.
    EXPECT_EQ(bone->color.a, 0);

    SpineSlotData* slot = SpineSlotData_Create(2, "s", bone);
    EXPECT_EQ(slot->boneData, bone);
    EXPECT_EQ(slot->color.r, 1);
    EXPECT_EQ(slot->color.a, 1);
    EXPECT_EQ(slot->dark, nullptr);
    EXPECT_EQ(slot->setupAttachment, nullptr);
    EXPECT_EQ(slot->blend, SPINE_BLEND_NORMAL);
    // Setting a name again replaces the one held, and setting null returns the slot to having no
    // setup attachment.
    SpineSlotData_SetAttachmentName(slot, "first");
    SpineSlotData_SetAttachmentName(slot, "second");
    EXPECT_STREQ(slot->setupAttachment, "second");
    SpineSlotData_SetAttachmentName(slot, nullptr);
    EXPECT_EQ(slot->setupAttachment, nullptr);
    // The dark colour is an optional separate block; once set it belongs to the slot and goes with
    // it, so the test does not free it itself.
    slot->dark = SpineColor_Create();
    SpineSlotData_Dispose(slot);
    SpineBoneData_Dispose(bone);

    SpineIkConstraintData* ik = SpineIkConstraintData_Create("ik");
    EXPECT_EQ(ik->bendSign, 1);
    EXPECT_EQ(ik->mix, 1);
    EXPECT_EQ(ik->softness, 0);
    // The constraint takes over the array of bone pointers, though not any bones; here both
    // entries are null.
    ik->bones = SPINE_CALLOC(SpineBoneData*, 2);
    SpineIkConstraintData_Dispose(ik);
    SpineTransformConstraintData* transform = SpineTransformConstraintData_Create("t");
    EXPECT_EQ(transform->mixRotate, 0);
    SpineTransformConstraintData_Dispose(transform);
    SpinePathConstraintData* path = SpinePathConstraintData_Create("p");
    EXPECT_EQ(path->positionMode, SPINE_POSITION_FIXED);
    EXPECT_EQ(path->spacingMode, SPINE_SPACING_LENGTH);
    SpinePathConstraintData_Dispose(path);
}

TEST(SpineColor, SettersClamp) {
    SpineColor* colour = SpineColor_Create();
    SpineColor_SetFromFloats(colour, 1.5f, -0.2f, 0.5f, 2.0f);
    EXPECT_EQ(colour->r, 1.0f);
    EXPECT_EQ(colour->g, 0.0f);
    EXPECT_EQ(colour->b, 0.5f);
    EXPECT_EQ(colour->a, 1.0f);
    // Writing the field directly bypasses the setters' clamping, which leaves an out-of-range
    // alpha for the next call to deal with.
    colour->a = 3.0f;
    SpineColor_SetRGB(colour, -1, 0.25f, 7);  // clamps the alpha already held too
    EXPECT_EQ(colour->r, 0.0f);
    EXPECT_EQ(colour->b, 1.0f);
    EXPECT_EQ(colour->a, 1.0f);
    // From (0, 0.25, 1, 1) the sums are 0.5, 0.75, -1 and 0.75, and just the blue has to be
    // clamped, to 0.
    SpineColor_AddFloats(colour, 0.5f, 0.5f, -2, -0.25f);
    EXPECT_EQ(colour->r, 0.5f);
    EXPECT_EQ(colour->g, 0.75f);
    EXPECT_EQ(colour->b, 0.0f);
    EXPECT_EQ(colour->a, 0.75f);
    SpineColor other = {-1, 2, std::nanf(""), 0.5f};
    SpineColor_SetFromColor(colour, &other);  // copies as it is
    EXPECT_EQ(colour->r, -1.0f);
    SpineColor_Clamp(colour);
    EXPECT_EQ(colour->r, 0.0f);
    EXPECT_EQ(colour->g, 1.0f);
    EXPECT_TRUE(std::isnan(colour->b));  // a NaN is left as it is
    Spine_Free(colour);
}

TEST(SpineEvents, CreateCopiesTheNameAndZeroesTheRest) {
    SpineEventData* data = SpineEventData_Create("hit");
    EXPECT_STREQ(data->name, "hit");
    EXPECT_EQ(data->intValue, 0);
    EXPECT_EQ(data->stringValue, nullptr);
    EXPECT_EQ(data->volume, 0);
    data->stringValue = SPINE_COPY_TEXT("s");
    data->audioPath = SPINE_COPY_TEXT("a.ogg");
    SpineEvent* event = SpineEvent_Create(data, 0.25f);
    EXPECT_EQ(event->data, data);
    EXPECT_EQ(event->time, 0.25f);
    // The event does not take over the text of its data record, which is "s" at this point; its
    // own starts as null.
    EXPECT_EQ(event->stringValue, nullptr);
    event->stringValue = SPINE_COPY_TEXT("fired");
    // The event refers to its data without owning it, so the data is still valid here and is
    // disposed separately afterwards.
    SpineEvent_Dispose(event);
    SpineEventData_Dispose(data);
}

// ---- allocation hooks ----------------------------------------------------------------

struct HookCounts {
    // allocations counts blocks that came into being, while reallocations counts calls, including
    // those that started from null.
    int64_t allocations = 0, frees = 0, reallocations = 0;
    // Just the pointer is kept, which works because the __FILE__ strings passed in live as long as
    // the program.
    const char* lastFile = nullptr;
};
// The hooks are plain functions without a context argument, so their counts have to live in a
// global.
HookCounts g_counts;

// Counts the blocks handed out (the memory manager gives null for size 0).
void* CountingAlloc(size_t size, const char* file, int line) {
    void* block = MemoryManager::Alloc(size, file, line, false);
    if (block) ++g_counts.allocations;
    g_counts.lastFile = file;
    return block;
}
void* CountingRealloc(void* block, size_t size) {
    void* result = MemoryManager::ReAlloc(block, size, __FILE__, __LINE__);
    // Reallocating null creates a new block and must be counted, or its later free would tip the
    // balance. Resizing an existing block leaves one block, so neither allocations nor frees
    // change.
    if (!block && result) ++g_counts.allocations;
    ++g_counts.reallocations;
    return result;
}
void CountingFree(void* block) {
    // Freeing null releases nothing and is left out, so that frees can be matched with
    // allocations.
    if (block) ++g_counts.frees;
    MemoryManager::Free(block);
}

TEST(SpineAlloc, HooksCarryEveryBlockAndItsSourceFile) {
    g_counts = {};
    // The three hooks are switched together while no block of this test is alive; a block must be
    // freed by the same allocator that handed it out.
    Spine_SetDebugMalloc(CountingAlloc);
    Spine_SetRealloc(CountingRealloc);
    Spine_SetFree(CountingFree);

    unsigned char* zeroed = static_cast<unsigned char*>(Spine_Calloc(16, 4, __FILE__, __LINE__));
    for (int32_t i = 0; i < 64; ++i) ASSERT_EQ(zeroed[i], 0);
    Spine_Free(zeroed);
    SpineSkeletonData* data = SpineSkeletonData_Create();
    // Must be checked right after the creation, since the next allocation through the hook
    // overwrites lastFile.
    EXPECT_NE(std::string(g_counts.lastFile).find("spine_skeleton_data.cpp"), std::string::npos);
    SpineFloatArray* array = SpineFloatArray_Create(0);
    // 100 adds go through the capacities 8, 14, 24, 42, 73 and 127, so the reallocation hook is
    // certain to be used.
    for (int32_t i = 0; i < 100; ++i) SpineFloatArray_Add(array, 1);
    SpineFloatArray_Dispose(array);
    SpineSkeletonData_Dispose(data);
    EXPECT_GT(g_counts.reallocations, 0);
    // The balance holds just because everything created under the hooks has been disposed by now.
    EXPECT_EQ(g_counts.allocations, g_counts.frees);

    // Null puts the default functions back. This has to wait until the last hooked block is freed,
    // and leaving it out would carry the hooks into later tests.
    Spine_SetDebugMalloc(nullptr);
    Spine_SetRealloc(nullptr);
    Spine_SetFree(nullptr);
    void* plain = Spine_Malloc(8, __FILE__, __LINE__);  // the plain allocator again
    Spine_Free(plain);
    EXPECT_EQ(g_counts.allocations, g_counts.frees);
}

}  // namespace
