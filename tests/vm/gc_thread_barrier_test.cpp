// The collector thread frees the batches of finished sweeps while the game
// thread goes on storing young objects into old holders through every path
// that has a write barrier: struct members (the object API and the
// interpreter's member store), array elements, ds containers, instance
// variables and globals. Incremental frame steps mark, dispose and sweep
// between the stores, so stores land in every phase of a cycle. Whatever a
// holder keeps must survive every cycle (under ThreadSanitizer the thread's
// frees must not race with the stores; in the verification build every
// sweep is also checked against a full mark).
#include <cstdlib>
#include <vector>

#include "core/timing.h"
#include "data/ds_list.h"
#include "data/ds_map.h"
#include "gc_fixture.h"
#include "value/instance.h"
#include "value/variable_names.h"
#include "value/variable_slots.h"
#include "vm/builtin_variables.h"

namespace {

#if defined(__SANITIZE_THREAD__)
constexpr int32_t kBarrierStores = 60000;
#else
constexpr int32_t kBarrierStores = 240000;
#endif
constexpr int32_t kPlaces = 16;          // slots of each path's holder
constexpr int32_t kStoresPerFrame = 200;

// The ways a reference reaches an old holder.
enum BarrierPath {
    kStructMemberApi,   // ScriptObject_AddMemberObject
    kStructMemberVar,   // the interpreter's store into a struct's member
    kArrayElement,      // Array_SetElement
    kIndexedMember,     // an element of an array held by an instance variable
    kDsMap,
    kDsList,
    kInstanceVariable,
    kGlobalVariable,
    kPathCount
};

class GCThreadBarriers : public GCTest {
protected:
    void TearDown() override {
        delete m_map;
        delete m_list;
        GCTest::TearDown();
    }

    // A global object with slots (the global variables need them), in
    // generation 4 like the one the loader makes.
    void LoadSlottedGame() {
        GC_SetGeneration(4);
        g_GlobalObject = ScriptObject_Alloc(16, kDefaultKindUnset, OBJKIND_STRUCT, false);
        ObjectContainer_Create(g_GlobalObject, 0);
        GC_AddToGenerationSet(4, g_GlobalObject);
        GC_SetGeneration(0);
    }

    // The holders, made old: what is stored into them later is younger.
    void MakeOldHolders() {
        GC_SetGeneration(3);
        m_struct = NewStruct();
        Set(Global(), "struct", m_struct);
        m_array = NewArray(kPlaces);
        SetArray(Global(), "array", m_array);
        m_instance = new Instance(100001, -1, false, 0, 0);
        Set(Global(), "instance", m_instance);
        RValue element = ArrayValue(NewArray(kPlaces));
        Variable_SetValue(m_instance, m_indexedId, kArrayIndexNone, &element);
        RValue_Free(&element);
        // The containers' collector proxies are made by their first stored
        // reference: made now, they are old too.
        ScriptObject* first = NewStruct();
        RValue firstValue = StructValue(first);
        m_map = new CDS_Map();
        m_list = new CDS_List();
        RValue key = RValue_MakeReal(0);
        m_map->Set(&key, &firstValue, nullptr);
        m_list->Set(0, &firstValue, nullptr);
        GC_SetGeneration(0);
    }

    // A young struct stamped with n, or (every third) a young array holding one.
    static RValue Young(int32_t n) {
        ScriptObject* obj = NewStruct();
        ScriptObject_AddMemberReal(obj, "n", n, 0);
        if (n % 3 != 0) return StructValue(obj);
        SharedArray* a = NewArray(2);
        SetElement(a, 1, obj);
        return ArrayValue(a);
    }

    void Store(BarrierPath path, int32_t place, int32_t n) {
        RValue v = Young(n);
        const bool isArray = RValue_Kind(&v) == RVK_ARRAY;
        switch (path) {
            case kStructMemberApi:
                if (isArray) {
                    ScriptObject_AddMemberValue(m_struct, m_names[place].c_str(), &v, 0);
                } else {
                    ScriptObject_AddMemberObject(m_struct, m_names[place].c_str(), v.obj, 0);
                    return;  // the member took the struct as it was
                }
                break;
            case kStructMemberVar:
                Variable_SetValue(m_struct, m_ids[place], kArrayIndexNone, &v);
                break;
            case kArrayElement: {
                RValue array = ArrayValue(m_array);
                Array_SetElement(&array, &v, nullptr, place);
                break;
            }
            case kIndexedMember:
                Variable_SetValue(m_instance, m_indexedId, place, &v);
                break;
            case kDsMap: {
                RValue key = RValue_MakeReal(place);
                m_map->Set(&key, &v, nullptr);
                break;
            }
            case kDsList:
                m_list->Set(place, &v, nullptr);
                break;
            case kInstanceVariable:
                Variable_SetValue(m_instance, m_ids[place], kArrayIndexNone, &v);
                break;
            case kGlobalVariable:
                ASSERT_TRUE(Variable_SetGlobal(m_ids[place], kArrayIndexNone, &v));
                break;
            case kPathCount:
                break;
        }
        if (isArray) RValue_Free(&v);  // the holder keeps its own reference
    }

    // The value a path's place holds now.
    const RValue* Held(BarrierPath path, int32_t place) {
        switch (path) {
            case kStructMemberApi: return ScriptObject_FindMemberByName(m_struct, m_names[place].c_str());
            case kStructMemberVar: return ScriptObject_SlotCell(m_struct, m_ids[place]);
            case kArrayElement: return SharedArray_GetElement(m_array, place);
            case kIndexedMember:
                return SharedArray_GetElement(ScriptObject_SlotCell(m_instance, m_indexedId)->array, place);
            case kDsMap: {
                RValue key = RValue_MakeReal(place);
                DsMapEntry* e = m_map->Find(&key);
                return e ? &e->value : nullptr;
            }
            case kDsList: return m_list->GetItem(place);
            case kInstanceVariable: return ScriptObject_SlotCell(m_instance, m_ids[place]);
            case kGlobalVariable: return ScriptObject_SlotCell(g_GlobalObject, m_ids[place]);
            case kPathCount: break;
        }
        return nullptr;
    }

    // The stamp of the struct a held value names (directly or as an array's
    // element 1), or -1 when it holds none.
    static double Stamp(const RValue* held) {
        if (!held) return -1;
        const ScriptObject* obj = nullptr;
        if (RValue_Kind(held) == RVK_STRUCT) obj = held->obj;
        if (RValue_Kind(held) == RVK_ARRAY && held->array && held->array->length > 1) {
            const RValue* element = SharedArray_GetElement(held->array, 1);
            if (RValue_Kind(element) == RVK_STRUCT) obj = element->obj;
        }
        if (!obj || GC_ObjectAt(obj->m_TableSlot) != obj) return -1;
        const RValue* n = ScriptObject_FindMemberByName(const_cast<ScriptObject*>(obj), "n");
        return n && RValue_Kind(n) == RVK_NUMBER ? n->real : -1;
    }

    void NamePlaces() {
        // The object API's members and the variables' ids name different cells.
        for (int32_t p = 0; p < kPlaces; ++p) {
            m_names.push_back("member" + std::to_string(p));
            m_ids.push_back(Variable_FindOrAdd(0, ("place" + std::to_string(p)).c_str()));
        }
        m_indexedId = Variable_FindOrAdd(0, "indexed");
    }

    std::vector<std::string> m_names;
    std::vector<int32_t> m_ids;
    int32_t m_indexedId = -1;
    ScriptObject* m_struct = nullptr;
    SharedArray* m_array = nullptr;
    Instance* m_instance = nullptr;
    CDS_Map* m_map = nullptr;
    CDS_List* m_list = nullptr;
};

TEST_F(GCThreadBarriers, StoresIntoOldHoldersThroughEveryPathSurviveWhileTheThreadFrees) {
    NamePlaces();
    LoadSlottedGame();
    FrameTimer timer;
    timer.SetFPS(2000);
    GC_SetFrameTimer(&timer);
    GC_StartThread();
    g_GC.threadMode = g_GC.requestedThreadMode = true;
    ASSERT_TRUE(GC_ThreadRunning());
    MakeOldHolders();
#if WF_GC_VERIFY
    const int64_t verifiedBefore = GC_VerifiedSweeps();
#endif
    const int64_t sweptBefore = g_GC.totalSwept;

    // expected[path][place]: the stamp last stored there.
    std::vector<std::vector<double>> expected(kPathCount, std::vector<double>(kPlaces, -1));
    int32_t cycles = 0, phasesSeen = 0;
    for (int32_t n = 0; n < kBarrierStores; ++n) {
        auto path = static_cast<BarrierPath>(n % kPathCount);
        const int32_t place = (n / kPathCount) % kPlaces;
        Store(path, place, n);
        expected[path][place] = n;
        if (n % 97 == 0) {  // garbage that never reaches a holder
            RValue dropped = Young(n);
            RValue_Free(&dropped);
        }
        if (n % kStoresPerFrame != kStoresPerFrame - 1) continue;
        if (g_GC.state == GC_STATE_MARKING) phasesSeen |= 1 << g_GC.phase;
        GC_Collect(-1);
        if (g_GC.stepCompleted) ++cycles;
        // Every few frames, everything stored is still there.
        if (n % (kStoresPerFrame * 16) != kStoresPerFrame * 16 - 1) continue;
        for (int32_t p = 0; p < kPathCount; ++p)
            for (int32_t q = 0; q < kPlaces; ++q)
                ASSERT_EQ(Stamp(Held(static_cast<BarrierPath>(p), q)), expected[p][q]) << "path " << p << " place " << q;
    }
    // A full collection, the thread's last batch freed and its releases done.
    GC_FinalCollect();
    for (int32_t p = 0; p < kPathCount; ++p)
        for (int32_t q = 0; q < kPlaces; ++q)
            EXPECT_EQ(Stamp(Held(static_cast<BarrierPath>(p), q)), expected[p][q]) << "path " << p << " place " << q;

    EXPECT_GT(cycles, 10);
    // The frames met the marking and the sweep in progress (the stress mode's
    // forced collections end the cycles wherever a frame would meet them).
    if (!GC_StressOn()) {
        EXPECT_EQ(phasesSeen & (1 << GC_PHASE_MARK | 1 << GC_PHASE_SWEEP), 1 << GC_PHASE_MARK | 1 << GC_PHASE_SWEEP);
    }
    EXPECT_GT(g_GC.totalSwept - sweptBefore, kBarrierStores / 2);  // the replaced occupants went
#if WF_GC_VERIFY
    EXPECT_GE(GC_VerifiedSweeps() - verifiedBefore, cycles);
#endif
    GC_SetFrameTimer(nullptr);
}

}  // namespace
