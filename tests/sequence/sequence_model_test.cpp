// The sequence object model: change stamps (what a touch reaches and what it
// does not), track ids, child lists, traits and link chains, keyframe stores
// (order, refusal, the point query), keyframe data defaults, and what the
// collector keeps and frees through the objects' marks.
#include <gtest/gtest.h>

#include <cfloat>
#include <string>
#include <vector>

#include "sequence/keyframe_store.h"
#include "sequence/sequence_draw.h"
#include "sequence/sequence.h"
#include "sequence/sequence_track.h"
#include "sequence_fixture.h"
#include "value/language_builtins.h"

namespace {

// These tests build sequence objects by hand and check how stamps, ids, links, stores and the
// garbage collector treat them. The fixture's helpers wrap a datum in a channel map, insert it as
// a keyframe and read times or script members back. An object a test needs across a collection
// goes through Keep or hangs from something kept, while one expected to die is followed through a
// weak reference from Watch. Stamp tests record a stamp once the objects are assembled, edit and
// touch one object, then ask the objects above it whether they changed. Track ids, the track count
// and the curve table are shared through the sequence manager, so exact ids depend on what was
// created earlier in the same test.
class SequenceModel : public SequenceTest {
protected:
    // A keyframe map of one data object on channel 0.
    static KeyframeChannelMap* MapOf(SequenceKeyframeData* data) {
        KeyframeChannelMap* map = KeyframeChannelMap_Create();
        // The datum's own channel is set to the key it is stored under, because a fresh datum can
        // start at channel -1, as the colour defaults below show.
        data->m_Channel = 0;
        map->Insert(0, data);
        return map;
    }
    // Stretch comes after time and length here but first in AddKeyframe, and disabled is fixed to
    // false. Without a datum the keyframe gets an empty map, which is enough for tests of times
    // alone. The result is null when the store already has a keyframe at that time.
    static SequenceKeyframe* Add(SequenceKeyframeStore* store, float time, float length = 1, bool stretch = false,
                                 SequenceKeyframeData* data = nullptr) {
        return store->AddKeyframe(stretch, false, data ? MapOf(data) : KeyframeChannelMap_Create(), time, length);
    }
    static std::vector<float> Times(const SequenceKeyframeStore* store) {
        std::vector<float> times;
        // Times are read in index order and left unsorted, so comparing the result with a list
        // checks the store's own order.
        for (int32_t i = 0; i < store->GetKeyframeCount(); ++i) times.push_back(store->GetKeyframe(i)->m_Time);
        return times;
    }
    static double Member(ScriptObject* obj, const char* name) {
        const RValue* cell = ScriptObject_FindMemberByName(obj, name);
        // A missing member gives -999, which differs from the -1 expected of an unset event, so a
        // member that was not registered fails the check instead of passing as unset.
        return cell ? cell->real : -999;
    }
};

// ---- change stamps -------------------------------------------------------------------------------

TEST_F(SequenceModel, ANewObjectIsUnchangedUntilTouched) {
    std::vector<SequenceObject*> objects = {
        new CurvePoint(), new AnimationCurveChannel(), new AnimationCurve(), new SequenceKeyframe(kKeyframeReal),
        new SequenceKeyframeStore(kKeyframeBool), SequenceKeyframeData_Create(kKeyframeText),
        SequenceTrack_Create(kTrackReal), new Sequence()};
    for (SequenceObject* obj : objects) {
        SCOPED_TRACE(obj->m_pClassName);
        Keep(obj);
        // Equal stamps mean that a new object starts out validated, with no refresh pending.
        EXPECT_EQ(obj->m_ChangeStamp, obj->m_ValidatedStamp);
        const int32_t stamp = obj->m_ChangeStamp;
        // The counter has to be past the object's stamp already. If it were not, a following touch
        // could hand out the same value and the change would go unseen.
        EXPECT_LT(stamp, SequenceStamp_Counter());
        EXPECT_FALSE(obj->IsChangedSince(stamp));
        obj->Touch();
        EXPECT_TRUE(obj->IsChangedSince(stamp));
        // The comparison is strict: an object does not count as changed since its own current
        // stamp, so a reader can store that stamp and ask again later.
        EXPECT_FALSE(obj->IsChangedSince(obj->m_ChangeStamp));
    }
}

TEST_F(SequenceModel, TouchingADatumChangesItsKeyframeAndStoreButNotTheTrack) {
    auto* track = static_cast<SequenceKeyframedTrack*>(Keep(SequenceTrack_Create(kTrackBool)));
    SequenceKeyframeStore* store = track->GetKeyframeStore();
    auto* data = static_cast<SequenceBoolKeyframeData*>(SequenceKeyframeData_Create(kKeyframeBool));
    SequenceKeyframe* keyframe = Add(store, 0, 1, false, data);
    ASSERT_NE(keyframe, nullptr);
    // The stamps are read after the insertion because adding a keyframe touches the store. Read
    // earlier, they would make the checks for no change below fail.
    const int32_t keyframeStamp = keyframe->m_ChangeStamp, storeStamp = store->m_ChangeStamp;
    const int32_t trackStamp = track->m_ChangeStamp;
    // Asking once before the edit gives keyframe and store the chance to validate themselves at
    // the present counter. The later answers then also show that a new touch ends that validity.
    EXPECT_FALSE(keyframe->IsChangedSince(keyframeStamp));
    EXPECT_FALSE(store->IsChangedSince(storeStamp));

    data->m_Value = 1;
    // Assigning the field does not announce anything by itself; the touch gives the datum a new
    // stamp, which the keyframe and store pick up when they are asked.
    data->Touch();
    EXPECT_TRUE(keyframe->IsChangedSince(keyframeStamp));
    EXPECT_TRUE(store->IsChangedSince(storeStamp));
    EXPECT_EQ(store->m_ChangeStamp, data->m_ChangeStamp) << "raised to the datum's stamp";
    EXPECT_FALSE(track->IsChangedSince(trackStamp)) << "tracks collect nothing";
    // Refreshed once per counter value: asking again changes nothing.
    const int32_t validated = store->m_ValidatedStamp;
    EXPECT_TRUE(store->IsChangedSince(storeStamp));
    EXPECT_EQ(store->m_ValidatedStamp, validated);
}

// Real, colour and audio-effect keyframes see edits of the registered curve
// their data names and of their data's embedded curve.
TEST_F(SequenceModel, CurveEditsReachTheKeyframesThatUseThem) {
    // Three data kinds times two ways of holding a curve make six cases, each with its own curve,
    // datum and store so that no stamp carries over.
    for (int32_t kind : {kKeyframeReal, kKeyframeColour, kKeyframeAudioEffect}) {
        for (bool embedded : {false, true}) {
            SCOPED_TRACE(std::to_string(kind) + (embedded ? " embedded" : " registered"));
            CurvePoint* point = Point(1, 5);
            // A registered curve comes from the table and has an index to be named by, while an
            // embedded one is a plain object that the datum holds directly.
            AnimationCurve* curve = embedded ? new AnimationCurve() : AnimCurve_Table().NewCurve();
            curve->AppendChannel(Channel(kCurveLinear, 16, {Point(0, 0), point}));
            auto* data = static_cast<SequenceCurveKeyframeData*>(SequenceKeyframeData_Create(kind));
            if (embedded) {
                // The embedded case sets the flag as well as the curve, whereas the registered
                // case stores just an index that has to be resolved through the table.
                data->m_EmbeddedCurveFlag = 1;
                data->SetEmbeddedCurve(curve);
            } else {
                data->m_CurveIndex = curve->m_Index;
            }
            auto* store = Keep(new SequenceKeyframeStore(kind));
            SequenceKeyframe* keyframe = Add(store, 0, 1, false, data);
            const int32_t keyframeStamp = keyframe->m_ChangeStamp, storeStamp = store->m_ChangeStamp;
            EXPECT_FALSE(keyframe->IsChangedSince(keyframeStamp));
            point->m_Value = 9;
            // The touched point is the deepest object, so the change has to climb through channel,
            // curve and datum before it reaches the keyframe and store.
            point->Touch();
            EXPECT_TRUE(keyframe->IsChangedSince(keyframeStamp));
            EXPECT_TRUE(store->IsChangedSince(storeStamp));
            // Equality is stricter than being newer: the point's stamp arrives at the keyframe
            // unaltered, and no level in between takes a fresh value from the counter.
            EXPECT_EQ(keyframe->m_ChangeStamp, point->m_ChangeStamp);
        }
    }
}

// ---- tracks ---------------------------------------------------------------------------------------

TEST_F(SequenceModel, TrackIdsStartAtZeroAndAreNeverReused) {
    SequenceTrack* first = SequenceTrack_Create(kTrackGroup);
    SequenceTrack* second = SequenceTrack_Create(kTrackReal);
    // The exact ids 0 and 1 hold only if each test starts with a reset manager. Creating another
    // track above these two would shift them.
    EXPECT_EQ(first->m_Id, 0);
    EXPECT_EQ(second->m_Id, 1);
    EXPECT_EQ(SequenceManager().FindTrack(1), second);
    WeakRef* watchFirst = Watch(first);
    WeakRef* watchSecond = Watch(second);
    // Neither track was passed to Keep, and the manager's id map does not hold them alive, so one
    // collection frees both.
    Collect();
    ASSERT_FALSE(Alive(watchFirst));
    ASSERT_FALSE(Alive(watchSecond));
    EXPECT_EQ(SequenceManager().FindTrack(0), nullptr) << "a freed track leaves the map";
    EXPECT_EQ(SequenceManager().TrackCount(), 0);
    SequenceTrack* third = Keep(SequenceTrack_Create(kTrackText));
    // Ids 0 and 1 are free again by now, yet the next track gets 2. A link trait stores an id, so
    // reuse would let an old link find an unrelated track.
    EXPECT_EQ(third->m_Id, 2);
    EXPECT_EQ(SequenceManager().FindTrack(2), third);
}

TEST_F(SequenceModel, ChildrenAndTopLevelTracksGoToTheFront) {
    SequenceTrack* parent = Keep(SequenceTrack_Create(kTrackGroup));
    SequenceTrack* a = SequenceTrack_Create(kTrackReal);
    SequenceTrack* b = SequenceTrack_Create(kTrackColour);
    SequenceTrack* c = SequenceTrack_Create(kTrackText);
    // Each child is pushed on the front, so adding a, b, c gives the list c, b, a. The previous
    // links run from older to newer, and a stays the tail because it was added to an empty list.
    for (SequenceTrack* child : {a, b, c}) parent->AddChild(child);
    EXPECT_EQ(parent->m_pFirstChild, c);
    EXPECT_EQ(c->m_pNext, b);
    EXPECT_EQ(b->m_pNext, a);
    EXPECT_EQ(a->m_pNext, nullptr);
    EXPECT_EQ(a->m_pPrev, b);
    EXPECT_EQ(c->m_pPrev, nullptr);
    EXPECT_EQ(parent->m_pLastChild, a) << "set only when the list was empty";
    EXPECT_EQ(b->m_pParent, parent);

    auto* sequence = Keep(new Sequence());
    SequenceTrack* x = SequenceTrack_Create(kTrackGraphic);
    SequenceTrack* y = SequenceTrack_Create(kTrackAudio);
    sequence->AddTrack(x);
    sequence->AddTrack(y);
    // The sequence's top-level list follows the same rule: x is added first and ends last, y is
    // added second and comes first.
    EXPECT_EQ(sequence->m_pFirstTrack, y);
    EXPECT_EQ(sequence->m_pLastTrack, x);
}

TEST_F(SequenceModel, TraitsHideAndDisable) {
    struct Case {
        std::vector<int32_t> traits;
        bool visible, enabled;
    };
    // Trait 1 hides and trait 2 disables, each without affecting the other. Kind 7 changes neither
    // answer.
    const Case cases[] = {{{}, true, true}, {{1}, false, true}, {{2}, true, false}, {{1, 2}, false, false}, {{7}, true, true}};
    for (const Case& c : cases) {
        SequenceTrack* track = Keep(SequenceTrack_Create(kTrackBool));
        for (int32_t t : c.traits) track->AddTrait(t);
        EXPECT_EQ(track->IsVisible(), c.visible) << c.traits.size();
        EXPECT_EQ(track->IsEnabled(), c.enabled) << c.traits.size();
    }
    SequenceTrack* other = Keep(SequenceTrack_Create(kTrackBool));
    other->AddTrait(7);
    EXPECT_EQ(other->m_pTraitMap, nullptr) << "an unknown kind makes no record";
}

TEST_F(SequenceModel, LinkChainsEndAtTheirLastTrackAndLoopsStop) {
    SequenceTrack* a = Keep(SequenceTrack_Create(kTrackReal));
    SequenceTrack* b = Keep(SequenceTrack_Create(kTrackReal));
    SequenceTrack* c = Keep(SequenceTrack_Create(kTrackReal));
    // A link holds the target's id, not a pointer, so it is resolved through the manager's map.
    // Here a leads to b and b to c.
    a->AddTrait(kTraitLink, b->m_Id);
    b->AddTrait(kTraitLink, c->m_Id);
    Add(c->OwnKeyframeStore(), 0);
    Add(c->OwnKeyframeStore(), 5);
    EXPECT_EQ(a->GetLinkedTrack(), b);
    EXPECT_EQ(a->GetKeyframeStore(), c->OwnKeyframeStore()) << "two steps";
    EXPECT_EQ(a->GetNumKeyframes(), 2);
    // The count of 2 comes from c's store by following the links. Nothing is copied, so a's own
    // store stays empty.
    EXPECT_EQ(a->OwnKeyframeStore()->GetKeyframeCount(), 0);

    SequenceTrack* p = Keep(SequenceTrack_Create(kTrackBool));
    SequenceTrack* q = Keep(SequenceTrack_Create(kTrackBool));
    p->AddTrait(kTraitLink, q->m_Id);
    q->AddTrait(kTraitLink, p->m_Id);
    // From p the walk goes to q, whose link leads back to p. As p was already visited, the walk
    // ends at q and yields q's store; starting from q gives p's store by the same rule.
    EXPECT_EQ(p->GetKeyframeStore(), q->OwnKeyframeStore()) << "stops before the first track seen twice";
    EXPECT_EQ(q->GetKeyframeStore(), p->OwnKeyframeStore());
    SequenceTrack* self = Keep(SequenceTrack_Create(kTrackBool));
    self->AddTrait(kTraitLink, self->m_Id);
    EXPECT_EQ(self->GetKeyframeStore(), self->OwnKeyframeStore());
    SequenceTrack* dangling = Keep(SequenceTrack_Create(kTrackBool));
    // No track has id 9999 in this test, so the link resolves to null and the walk ends where it
    // began, with the track's own store.
    dangling->AddTrait(kTraitLink, 9999);
    EXPECT_EQ(dangling->GetLinkedTrack(), nullptr);
    EXPECT_EQ(dangling->GetKeyframeStore(), dangling->OwnKeyframeStore());
    SequenceTrack* group = Keep(SequenceTrack_Create(kTrackGroup));
    EXPECT_EQ(group->GetKeyframeStore(), nullptr);
    // A group has no store, so the keyframe count must cope with a null store and report 0.
    EXPECT_EQ(group->GetNumKeyframes(), 0);
}

TEST_F(SequenceModel, TypesMakeTheirClassesAndStores) {
    struct Case {
        int32_t type;
        const char* className;
        int32_t keyframeKind;
    };
    // A keyframe kind of 0 in a row means that the type has no store. For the others, the store's
    // data kind must match the row, since that kind is passed on to the keyframes it makes.
    const Case cases[] = {
        {1, "SequenceTrack", kKeyframeGraphic},       {2, "SequenceTrack", kKeyframeAudio},
        {3, "SequenceRealTrack", kKeyframeReal},      {4, "SequenceColourTrack", kKeyframeColour},
        {5, "SequenceTrack", kKeyframeBool},          {6, "SequenceTrack", kKeyframeString},
        {7, "SequenceTrack", kKeyframeSequence},      {8, "SequenceClipMaskTrack", 0},
        {9, "SequenceTrack", 0},                      {10, "SequenceTrack", 0},
        {11, "SequenceTrack", 0},                     {13, "SequenceTrack", kKeyframeSpriteFrames},
        {14, "SequenceTrack", kKeyframeInstance},     {17, "SequenceTrack", kKeyframeText},
        {18, "SequenceTrack", kKeyframeParticle},     {19, "SequenceAudioEffectTrack", kKeyframeAudioEffect},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        SequenceTrack* track = Keep(SequenceTrack_Create(c.type));
        ASSERT_NE(track, nullptr);
        EXPECT_EQ(track->m_Kind, kObjectKindSequenceTrack);
        EXPECT_EQ(track->m_Type, c.type);
        EXPECT_STREQ(track->m_pClassName, c.className);
        SequenceKeyframeStore* store = track->OwnKeyframeStore();
        EXPECT_EQ(store != nullptr, c.keyframeKind != 0);
        EXPECT_EQ(track->KeyframeStoreField() != nullptr, c.keyframeKind != 0);
        if (store) {
            EXPECT_EQ(store->m_DataKind, c.keyframeKind);
            EXPECT_STREQ(store->m_pClassName, "SequenceKeyframeStore");
        }
        // The round trip requires every listed type to have a data name of its own; two types
        // sharing a name would make one of them come back wrong.
        EXPECT_EQ(SequenceTrack_TypeFromDataName(SequenceTrack_DataName(c.type)), c.type);
    }
    // 12, 15 and 16 are gaps inside the range of valid types, and 20 and -1 lie outside it.
    // Creation answers null for them, so callers have to check the result.
    for (int32_t type : {0, 12, 15, 16, 20, -1}) EXPECT_EQ(SequenceTrack_Create(type), nullptr) << type;
    auto* clip = static_cast<SequenceClipMaskTrack*>(Keep(SequenceTrack_Create(kTrackClipMask)));
    SequenceTrack* subject = SequenceTrack_Create(kTrackClipMaskSubject);
    SequenceTrack* mask = SequenceTrack_Create(kTrackClipMaskMask);
    clip->AddChild(subject);
    clip->AddChild(mask);
    // Children go to the front, so the list is now mask, then subject, the reverse of the order in
    // which they were added.
    EXPECT_EQ(clip->Mask(), mask);
    EXPECT_EQ(clip->Subject(), subject);
}

TEST_F(SequenceModel, AFreedTrackLetsItsOwnedCurvesOutOfTheTable) {
    SequenceTrack* track = SequenceTrack_Create(kTrackReal);
    AnimationCurve* owned = AnimCurve_Table().NewCurve();
    AnimationCurve* other = AnimCurve_Table().NewCurve();
    track->AddOwnedCurve(owned);
    EXPECT_EQ(track->FindOwnedCurve(owned->m_Index), owned);
    EXPECT_EQ(track->FindOwnedCurve(other->m_Index), nullptr);
    WeakRef* watchTrack = Watch(track);
    WeakRef* watchCurve = Watch(owned);
    Collect();
    EXPECT_FALSE(Alive(watchTrack));
    EXPECT_FALSE(SequenceManager().HasAnimCurve(owned)) << "the track let its curve go";
    // Neither curve was passed to Keep. The one without an owning track stays because the table
    // itself holds curves, which is why a track has to release its own explicitly.
    EXPECT_TRUE(SequenceManager().HasAnimCurve(other));
    // A second pass is needed for the curve. It leaves the table when the first pass frees the
    // track, and a later pass can then find it unheld.
    Collect();
    EXPECT_FALSE(Alive(watchCurve));
}

// ---- keyframes and stores ---------------------------------------------------------------------------

TEST_F(SequenceModel, StoresKeepKeyframesInTimeOrderAndRefuseEqualTimes) {
    auto* store = Keep(new SequenceKeyframeStore(kKeyframeBool));
    const int32_t stamp = store->m_ChangeStamp;
    // The times arrive out of order, so the sorted result must come from the insertion and not
    // from the order of the calls.
    for (float t : {10.0f, 0.0f, 5.0f}) ASSERT_NE(Add(store, t), nullptr);
    EXPECT_EQ(Times(store), (std::vector<float>{0, 5, 10}));
    EXPECT_GT(store->m_ChangeStamp, stamp) << "insertion touches the store";
    KeyframeChannelMap* refused = MapOf(SequenceKeyframeData_Create(kKeyframeBool));
    EXPECT_EQ(store->AddKeyframe(false, false, refused, 5, 1), nullptr);
    delete refused;  // the maker drops a refused map
    EXPECT_EQ(store->GetKeyframeCount(), 3);
    // The first flag is stretch and the second disabled. The map is empty, so the keyframe's data
    // kind can come only from the store.
    SequenceKeyframe* disabled = store->AddKeyframe(true, true, KeyframeChannelMap_Create(), 7, 2);
    ASSERT_NE(disabled, nullptr);
    EXPECT_TRUE(disabled->m_Disabled);
    EXPECT_TRUE(disabled->m_Stretch);
    EXPECT_EQ(disabled->m_Length, 2.0f);
    EXPECT_EQ(disabled->m_DataKind, kKeyframeBool);
    EXPECT_EQ(Times(store), (std::vector<float>{0, 5, 7, 10}));
}

TEST_F(SequenceModel, ThePointQueryHonoursLengthAndStretch) {
    auto* empty = Keep(new SequenceKeyframeStore(kKeyframeReal));
    EXPECT_EQ(empty->FindKeyframeAt(0), -1);

    auto* one = Keep(new SequenceKeyframeStore(kKeyframeReal));
    Add(one, 10, 5);
    EXPECT_EQ(one->FindKeyframeAt(10), 0);
    EXPECT_EQ(one->FindKeyframeAt(14.9f), 0);
    // A keyframe covers its start but not its end: time 10 with length 5 holds 10 and 14.9, but
    // not 15.
    EXPECT_EQ(one->FindKeyframeAt(15), -1);
    EXPECT_EQ(one->FindKeyframeAt(9.9f), -1);

    auto* stretched = Keep(new SequenceKeyframeStore(kKeyframeReal));
    Add(stretched, 0, 1);
    Add(stretched, 10, 5, true);
    Add(stretched, 30, 2, true);
    struct Case {
        float t;
        int32_t expected;
    };
    // A stretched keyframe ignores its length and runs up to the next one, so the keyframe at 10
    // with length 5 still answers at 20 and 29.9, and 30 belongs to its successor. The last one
    // has no successor and holds even 3e37. The first is not stretched, which leaves a gap from 1
    // up to 10.
    const Case cases[] = {{0.5f, 0}, {1, -1}, {10, 1}, {20, 1}, {29.9f, 1}, {30, 2}, {1000, 2}, {3e37f, 2}, {-1, -1}};
    for (const Case& c : cases) EXPECT_EQ(stretched->FindKeyframeAt(c.t), c.expected) << c.t;

    // The drawers' query (with the sequence's length): stretched keyframes at
    // 10 and 20, a last ordinary keyframe ending at the length, an empty store.
    auto* two = Keep(new SequenceKeyframeStore(kKeyframeReal));
    Add(two, 10, 1, true);
    Add(two, 20, 1, true);
    auto* ending = Keep(new SequenceKeyframeStore(kKeyframeReal));
    Add(ending, 0, 10);
    Add(ending, 10, 10);
    struct AtCase {
        const SequenceKeyframeStore* store;
        float t, length;
        SequenceKeyframe* expected;
    };
    // This query returns the keyframe itself, or null, and takes a null store. In the ending store
    // the last keyframe runs from 10 to 20. Time 20 is normally outside it, but counts when the
    // sequence length is 20 too, so the final moment still shows it; with length 25 the same time
    // finds nothing.
    const AtCase at[] = {
        {two, 15, 40, two->GetKeyframe(0)},       {two, 25, 40, two->GetKeyframe(1)},
        {two, 5, 40, nullptr},                    {ending, 20, 20, ending->GetKeyframe(1)},
        {ending, 19.5f, 20, ending->GetKeyframe(1)}, {ending, 20, 25, nullptr},
        {empty, 0, 0, nullptr},                   {nullptr, 0, 0, nullptr},
    };
    for (const AtCase& c : at) EXPECT_EQ(KeyframeStore_FindAt(c.store, c.t, c.length), c.expected) << c.t;

    auto* many = Keep(new SequenceKeyframeStore(kKeyframeReal));
    for (int32_t i = 0; i < 37; ++i) Add(many, static_cast<float>(i * 10), 4);
    for (int32_t i = 0; i < 37; ++i) {
        // With starts 10 apart and length 4, each index gets one hit and one miss. For i = 12,
        // time 123.5 gives 12 and 124.5 falls in the gap before 130. Probing every index covers
        // both ends of the search as well as its middle.
        EXPECT_EQ(many->FindKeyframeAt(i * 10 + 3.5f), i);
        EXPECT_EQ(many->FindKeyframeAt(i * 10 + 4.5f), -1);
    }
}

TEST_F(SequenceModel, FirstDataAndDefaults) {
    auto* keyframe = Keep(new SequenceKeyframe(kKeyframeText));
    EXPECT_EQ(keyframe->FirstData(), nullptr);
    SequenceKeyframeData* data = SequenceKeyframeData_Create(kKeyframeText);
    // The datum sits on channel 3 with nothing on channel 0, so FirstData has to look for the
    // first entry present and not for a fixed channel.
    keyframe->SetChannel(3, data);
    EXPECT_EQ(keyframe->FirstData(), data);

    auto* colour = static_cast<SequenceColourKeyframeData*>(Keep(SequenceKeyframeData_Create(kKeyframeColour)));
    EXPECT_EQ(colour->m_Colour, 0xFFFFFFFFu);
    // -1 stands for no registered curve and, on the next line, for no channel yet. Zero would not
    // do, because both curve indices and channels can be 0.
    EXPECT_EQ(colour->m_CurveIndex, -1);
    EXPECT_EQ(colour->m_Channel, -1);
    EXPECT_STREQ(colour->m_pClassName, "SequenceColourKeyframeData");
    auto* frames = static_cast<SequenceSpriteFramesKeyframeData*>(Keep(SequenceKeyframeData_Create(kKeyframeSpriteFrames)));
    EXPECT_EQ(frames->m_ImageIndex, 0);
    auto* moment = Keep(SequenceKeyframeData_Create(kKeyframeMoment));
    EXPECT_STREQ(moment->m_pClassName, "SequenceKeyframeData");
    EXPECT_EQ(Member(moment, "event"), -1);
    // Kinds without a data class give null, so the result has to be checked before it is cast or
    // put in a map.
    for (int32_t kind : {0, 8, 12, 20}) EXPECT_EQ(SequenceKeyframeData_Create(kind), nullptr) << kind;
    for (int32_t kind = -1; kind <= 20; ++kind)
        EXPECT_EQ(KeyframeDataKind_IsScriptKind(kind), (kind >= 1 && kind <= 7) || (kind >= 13 && kind <= 18)) << kind;

    auto* sequence = Keep(new Sequence());
    EXPECT_EQ(sequence->m_PlaybackSpeed, 30.0f);
    EXPECT_EQ(sequence->m_Volume, 1.0f);
    // A new sequence already has its message and moment stores, each with its own data kind, so
    // keyframes can be added to them straight away.
    EXPECT_EQ(sequence->m_pMessageEventKeyframes->m_DataKind, kKeyframeMessageEvent);
    EXPECT_EQ(sequence->m_pMomentKeyframes->m_DataKind, kKeyframeMoment);
    for (const char* name : {"event_create", "event_step", "event_broadcast_message"}) EXPECT_EQ(Member(sequence, name), -1) << name;
}

// ---- collection ---------------------------------------------------------------------------------------

// A sequence kept by the container keeps its whole tree; let go, all of it goes.
TEST_F(SequenceModel, TheTreeLivesAndDiesWithWhatHoldsIt) {
    auto* sequence = new Sequence();
    // The container is used in place of Keep so that the test can release the sequence itself
    // halfway through.
    ObjectContainer_Add(sequence);
    SequenceTrack* group = SequenceTrack_Create(kTrackGroup);
    SequenceTrack* real = SequenceTrack_Create(kTrackReal);
    SequenceTrack* linked = SequenceTrack_Create(kTrackReal);
    SequenceTrack* target = SequenceTrack_Create(kTrackReal);
    sequence->AddTrack(group);
    group->AddChild(real);
    group->AddChild(linked);
    linked->AddTrait(kTraitLink, target->m_Id);  // reached only through the link
    auto* data = static_cast<SequenceCurveKeyframeData*>(SequenceKeyframeData_Create(kKeyframeReal));
    AnimationCurve* embedded = new AnimationCurve();
    CurvePoint* point = Point(0, 1);
    embedded->AppendChannel(Channel(kCurveLinear, 16, {point}));
    data->SetEmbeddedCurve(embedded);
    SequenceKeyframe* keyframe = Add(real->OwnKeyframeStore(), 0, 1, false, data);
    auto* message = new SequenceMessageEventKeyframeData();
    // The null entry checks that a message list may contain a missing text.
    const char* texts[] = {"go", nullptr};
    message->SetMessages(texts, 2);
    Add(sequence->m_pMessageEventKeyframes, 3, 0, false, message);

    std::vector<ScriptObject*> tree = {group, real, linked, target, real->OwnKeyframeStore(),
                                       linked->OwnKeyframeStore(), keyframe, data, embedded, point, message};
    std::vector<WeakRef*> watches;
    // The weak references are made while everything is alive. After the second collection the raw
    // pointers in the tree are stale, so the loops consult the watches and use the tree only for
    // its size.
    for (ScriptObject* obj : tree) watches.push_back(Watch(obj));
    Collect();
    for (size_t i = 0; i < tree.size(); ++i) EXPECT_TRUE(Alive(watches[i])) << "object " << i;

    // Removing the sequence cuts the one hold on the tree. Parent, child, link and store
    // references among the objects themselves must not keep any of them alive.
    ObjectContainer_Remove(sequence);
    Collect();
    for (size_t i = 0; i < tree.size(); ++i) EXPECT_FALSE(Alive(watches[i])) << "object " << i;
    // The count of 0 also covers the link target, which was never added to the sequence but is
    // registered with the manager like any other track.
    EXPECT_EQ(SequenceManager().TrackCount(), 0);
}

}  // namespace
