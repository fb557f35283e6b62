// Effect structs on engine buses: each slot a struct fills gets its own
// engine instance, emptying a slot frees only that slot's instance, and the
// struct's end frees what it still holds.
#include <gtest/gtest.h>

#include "audio/audio_bus.h"
#include "audio/audio_bus_struct.h"
#include "audio/audio_effect_struct.h"
#include "value/object_fixture.h"

namespace {

// Checks that effect structs and the engine's bus graph stay in step: a struct placed in bus slots
// lists the ids of its engine instances, and the graph is asked whether those ids still exist. The
// fixture opens a fresh graph for each test, and Audio_BusCreate relies on that graph being open.
class AudioEffectStructTest : public ObjectTest {
protected:
    void SetUp() override {
        ObjectTest::SetUp();
        Audio_BusGraphOpen();
    }
    void TearDown() override {
        // The base teardown runs first, so the graph is still open for anything it ends that holds
        // engine instances.
        ObjectTest::TearDown();
        Audio_BusGraphClose();
    }
};

TEST_F(AudioEffectStructTest, OneStructInTwoSlotsDrivesTwoInstances) {
    auto* bus = new AudioBusStruct(Audio_BusCreate());
    AudioEffectStruct* delay = AudioEffectStruct::CreateAndTrack(1, nullptr);
    ASSERT_NE(delay, nullptr);
    bus->SetEffect(0, delay);
    bus->SetEffect(3, delay);
    ASSERT_EQ(delay->GetInstanceIds().size(), 2u);
    // The ids are copied because emptying a slot shortens the list: the second id moves from index
    // 1 to index 0.
    const int32_t first = delay->GetInstanceIds()[0], second = delay->GetInstanceIds()[1];
    EXPECT_NE(first, second);
    EXPECT_NE(Audio_BusGraph()->FindEffect(first), nullptr);
    EXPECT_NE(Audio_BusGraph()->FindEffect(second), nullptr);
    delay->SetParam(3, 0.9f);
    EXPECT_FLOAT_EQ(delay->GetParamValues()[3], 0.9f);

    bus->SetEffect(0, nullptr);
    ASSERT_EQ(delay->GetInstanceIds().size(), 1u);
    EXPECT_EQ(delay->GetInstanceIds()[0], second);
    EXPECT_EQ(Audio_BusGraph()->FindEffect(first), nullptr);
    EXPECT_NE(Audio_BusGraph()->FindEffect(second), nullptr) << "the other slot's effect plays on";
    EXPECT_EQ(bus->GetEffect(3), delay);
}

TEST_F(AudioEffectStructTest, AnEqualiserAttachesItsEightBandsWithItself) {
    auto* bus = new AudioBusStruct(Audio_BusCreate());
    AudioEffectStruct* eq = AudioEffectStruct::CreateAndTrack(10, nullptr);
    bus->SetEffect(0, eq);
    ASSERT_EQ(eq->GetInstanceIds().size(), 1u);
    for (int32_t b = 0; b < 8; ++b) {
        ASSERT_NE(eq->GetBand(b), nullptr);
        // Only the equaliser was put in a slot, so a band's single instance must come from its
        // parent being attached.
        EXPECT_EQ(eq->GetBand(b)->GetInstanceIds().size(), 1u) << b;
    }
    EXPECT_EQ(eq->GetBand(0)->GetType(), 3);
    EXPECT_EQ(eq->GetBand(7)->GetType(), 4);
    // Types outside the accepted range, above it or negative, give null instead of a struct.
    EXPECT_EQ(AudioEffectStruct::Create(12, nullptr), nullptr);
    EXPECT_EQ(AudioEffectStruct::Create(-1, nullptr), nullptr);
}

}  // namespace
