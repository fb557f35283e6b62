// Sequence elements drawn on the headless device: plain sprite frames carry
// the element's and their tracks' transforms in their vertices, so a layer
// of elements is submitted in a batch or two instead of one per element, and
// the world matrix is left as it was found; particle tracks make, replace and
// draw their systems through the particle record.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "draw/sprite_table.h"
#include "graphics/batch_hooks.h"
#include "graphics/matrix_set.h"
#include "graphics/texture_object.h"
#include "graphics/texture_table.h"
#include "graphics/vertex_batch.h"
#include "layers/layer_draw.h"
#include "sequence/keyframe_data.h"
#include "sequence/sequence.h"
#include "sequence/sequence_draw.h"
#include "sequence/sequence_instance.h"
#include "sequence/sequence_particle_services.h"
#include "sequence/track_path.h"
#include "sequence_fixture.h"
#include "support/graphics_device.h"
#include "world/room_layers.h"

namespace {

class SequenceDraw : public SequenceTest {
protected:
    void SetUp() override {
        SequenceTest::SetUp();
        ASSERT_TRUE(TestGraphics_Start(128, 128)) << "no OpenGL ES device";
        GR_Texture_ResetTable();
        GR_Batch_Reset();
        GR_D3D_SetView2D(0, 0, 128, 128, 0);
        GR_D3D_SetViewAreaFromRect(0, 0, 128, 128, 0);
        std::vector<uint8_t> pixels(16 * 16 * 4, 0xFF);
        const int32_t slot = GR_Texture_CreateFromPixels(16, 16, pixels.data(), int32_t(pixels.size()),
                                                         kFormatRGBA8, 0);
        ASSERT_GE(slot, 0);
        m_entry = {0, 0, 16, 16, 0, 0, 16, 16, 16, 16, static_cast<int16_t>(slot)};
        m_sprite = Sprite_TableGrow();
        CSprite* sprite = Sprite_TableEnsure(m_sprite);
        sprite->width = sprite->height = 16;
        sprite->frameCount = 1;
        sprite->pageEntries = {&m_entry};
        sprite->ComputeBoundingRadius();
    }
    void TearDown() override {
        GR_Batch_Reset();
        Sprite_Free();
        GR_Texture_FreeAll();
        TestGraphics_Stop();
        SequenceTest::TearDown();
    }

    // A sequence of one graphic track showing the sprite, with a second
    // graphic track as its child when `nested`.
    Sequence* GraphicSequence(bool nested) {
        Sequence* sequence = SequenceManager().NewSequence();
        sequence->m_Length = 60;
        sequence->m_XOrigin = 8;
        sequence->m_YOrigin = 8;
        SequenceTrack* track = SequenceTrack_Create(kTrackGraphic);
        sequence->AddTrack(track);
        AddGraphicKeyframe(track);
        if (nested) {
            SequenceTrack* child = SequenceTrack_Create(kTrackGraphic);
            track->AddChild(child);
            AddGraphicKeyframe(child);
        }
        return sequence;
    }
    void AddGraphicKeyframe(SequenceTrack* track) {
        auto* data = static_cast<SequenceGraphicKeyframeData*>(SequenceKeyframeData_Create(kKeyframeGraphic));
        data->m_SpriteIndex = m_sprite;
        AddKeyframe(track, 0, 60, false, {data});
    }
    void AddParticleKeyframe(SequenceTrack* track, float time, int32_t asset) {
        auto* data = static_cast<SequenceParticleKeyframeData*>(SequenceKeyframeData_Create(kKeyframeParticle));
        data->m_ParticleSystemIndex = asset;
        AddKeyframe(track, time, 10, false, {data});
    }
    // A paused element of the sequence, evaluated at its first draw.
    LayerElement Element(const Sequence& sequence, float x, float y, float angle, float scale) {
        LayerElement e{};
        e.type = kLayerElementSequence;
        e.index = sequence.m_Index;
        e.x = x;
        e.y = y;
        e.angle = angle;
        e.xscale = e.yscale = scale;
        e.alpha = 1;
        e.blend = 0xFFFFFF;
        SequenceInstance* instance = SequenceManager().NewInstance();
        instance->sequence = sequence.m_Index;
        instance->paused = 1;
        e.sequenceInstance = instance->slotIndex;
        e.changeMask = 1;
        return e;
    }

    TexturePageEntry m_entry{};
    int32_t m_sprite = -1;
};

TEST_F(SequenceDraw, AThousandElementsDrawInAHandfulOfBatches) {
    const RoomLayer layer{};
    const CullRect rect{0, 0, 128, 128};
    for (bool nested : {false, true}) {
        SCOPED_TRACE(nested ? "a child graphic track under each" : "one graphic track each");
        Sequence* sequence = GraphicSequence(nested);
        std::vector<LayerElement> elements;
        for (int32_t i = 0; i < 1000; ++i)
            elements.push_back(Element(*sequence, float(i % 100), float(i / 10), float(i % 7) * 15,
                                       i % 3 ? 1.0f : 0.5f));
        // A first frame evaluates the instances and grows the batch array
        // (each growth submits what it holds); the second is counted.
        for (LayerElement& e : elements) Layer_DrawSequence(rect, layer, e);
        Matrix44 worldBefore;
        GR_D3D_GetMatrix(kMatrixWorld, &worldBefore);
        GR_Batch_Flush();
        const int32_t batches = g_Batch.batchCounter, primitives = g_Batch.primitiveCounter;
        for (LayerElement& e : elements) Layer_DrawSequence(rect, layer, e);
        GR_Batch_Flush();
        EXPECT_LE(g_Batch.batchCounter - batches, 2);
        // Six vertices a frame: nothing culled or lost.
        EXPECT_EQ(g_Batch.primitiveCounter - primitives, (nested ? 2 : 1) * 1000 * 6);
        Matrix44 world;
        GR_D3D_GetMatrix(kMatrixWorld, &world);
        EXPECT_EQ(memcmp(&world, &worldBefore, sizeof world), 0);
        EXPECT_EQ(TrackPath_Depth(), 0);
    }
}

// What the particle record was asked, one line a call.
std::vector<std::string>* s_particleCalls = nullptr;
void Record(const char* format, int32_t a, uint32_t b = 0, float c = 0) {
    char line[80];
    snprintf(line, sizeof line, format, a, b, c);
    s_particleCalls->push_back(line);
}

TEST_F(SequenceDraw, AParticleTrackMakesOneSystemPerKeyframeAndDrawsItTinted) {
    std::vector<std::string> calls;
    s_particleCalls = &calls;
    const SequenceParticleServices saved = Sequence_GetParticleServices();
    SequenceParticleServices fake{};
    fake.create = [](int32_t asset) {
        Record("create %d", asset);
        return asset == 9 ? -1 : 100 + asset;
    };
    fake.destroy = [](int32_t system) { Record("destroy %d", system); };
    fake.draw = [](int32_t system, uint32_t colour, float alpha) { Record("draw %d %06x %.2f", system, colour, alpha); };
    Sequence_SetParticleServices(fake);

    // Asset 3 over 0-10, asset 4 over 10-20, asset 9 (none made) over 20-30.
    Sequence* sequence = SequenceManager().NewSequence();
    sequence->m_Length = 30;
    SequenceTrack* track = SequenceTrack_Create(kTrackParticle);
    sequence->AddTrack(track);
    AddParticleKeyframe(track, 0, 3);
    AddParticleKeyframe(track, 10, 4);
    AddParticleKeyframe(track, 20, 9);
    LayerElement element = Element(*sequence, 0, 0, 0, 1);
    element.blend = 0x00FF80;
    element.alpha = 0.5f;
    SequenceInstance* instance = SequenceManager().GetInstance(element.sequenceInstance);
    const RoomLayer layer{};
    const CullRect rect{0, 0, 128, 128};
    auto drawAt = [&](float head) {
        instance->headPosition = instance->previousHead = head;
        element.changeMask |= uint64_t{1} << 48;  // the head moved
        Layer_DrawSequence(rect, layer, element);
    };
    drawAt(2);
    drawAt(5);  // the same keyframe: the same system
    EXPECT_EQ(calls, (std::vector<std::string>{"create 3", "draw 103 00ff80 0.50", "draw 103 00ff80 0.50"}));
    calls.clear();
    drawAt(12);
    EXPECT_EQ(calls, (std::vector<std::string>{"destroy 103", "create 4", "draw 104 00ff80 0.50"}));
    calls.clear();
    drawAt(22);  // nothing made: nothing drawn, asked again next time
    drawAt(24);
    EXPECT_EQ(calls, (std::vector<std::string>{"destroy 104", "create 9", "create 9"}));
    Sequence_SetParticleServices(saved);
    s_particleCalls = nullptr;
}

}  // namespace
