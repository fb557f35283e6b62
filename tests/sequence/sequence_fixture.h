// The sequence tests' fixture: a fresh collector with a loaded game's roots
// (tests/vm/gc_fixture.h), the sequence manager emptied before and after
// each test, and helpers that build channels and keep objects alive.
#pragma once

#include <cstring>
#include <initializer_list>
#include <vector>

#include "core/memory_manager.h"
#include "runner/game_file.h"
#include "support/game_builder.h"

#include "sequence/animation_curve.h"
#include "sequence/keyframe_store.h"
#include "sequence/sequence_track.h"
#include "sequence/sequence_manager.h"
#include "vm/gc_fixture.h"

class SequenceTest : public GCTest {
protected:
    void SetUp() override {
        GCTest::SetUp();
        LoadGame();
        SequenceManager().ResetForLoad();
    }
    void TearDown() override {
        GameFile_Free();
        GCTest::TearDown();
        SequenceManager().ResetForLoad();
    }

    // Builds the game and makes it the game file, less its last `cut` bytes;
    // gives the body of the chunk and its size as written.
    uint8_t* AdoptGame(GameBuilder& game, const char* tag, uint32_t* bodySize, size_t cut = 0) {
        m_bytes = game.Build();
        const size_t size = m_bytes.size() - cut;
        auto* block = static_cast<uint8_t*>(MEM_ALLOC(size));
        memcpy(block, m_bytes.data(), size);
        GameFile_Adopt(block, static_cast<uint32_t>(size));
        const uint32_t at = game.layout.chunkOffsets.at(tag);
        *bodySize = GameBytes_U32(m_bytes, at + 4);
        return block + at + 8;
    }
    // The chunk's handler on its body in the adopted game.
    bool LoadChunk(GameBuilder& game, const char* tag, bool (*handler)(uint8_t*, uint32_t, uint8_t*), size_t cut = 0) {
        uint32_t size = 0;
        uint8_t* body = AdoptGame(game, tag, &size, cut);
        return handler(body, size, g_GameFileBase);
    }

    std::vector<uint8_t> m_bytes;

    // The object stays alive through collections until the test ends.
    template <typename T>
    static T* Keep(T* obj) {
        ObjectContainer_Add(obj);
        return obj;
    }
    // A full collection of every generation: an object the container let go
    // of stays remembered by the old container's generation until that is
    // collected too.
    static void Collect() { GC_Collect(kGCGenerations - 1); }

    static SequenceValueTrack* NewTrack(int32_t type) {
        return Keep(static_cast<SequenceValueTrack*>(SequenceTrack_Create(type)));
    }
    // A keyframe on the track's store with one datum per channel given,
    // channels numbered from 0.
    static SequenceKeyframe* AddKeyframe(SequenceTrack* track, float time, float length, bool stretch,
                                         std::initializer_list<SequenceKeyframeData*> data) {
        KeyframeChannelMap* map = KeyframeChannelMap_Create();
        int32_t channel = 0;
        for (SequenceKeyframeData* d : data) {
            d->m_Channel = channel;
            map->Insert(channel++, d);
        }
        return track->GetKeyframeStore()->AddKeyframe(stretch, false, map, time, length);
    }
    // Curve -1: none.
    static SequenceKeyframeData* Real(float value, int32_t curve = -1) {
        auto* d = new SequenceRealKeyframeData();
        d->m_Value = value;
        d->m_CurveIndex = curve;
        return d;
    }
    static SequenceKeyframeData* Colour(uint32_t colour) {
        auto* d = new SequenceColourKeyframeData();
        d->m_Colour = colour;
        return d;
    }

    static CurvePoint* Point(float x, float value) {
        auto* p = new CurvePoint();
        p->m_PosX = x;
        p->m_Value = value;
        return p;
    }
    static AnimationCurveChannel* Channel(int32_t type, int32_t iterations, std::initializer_list<CurvePoint*> points) {
        auto* channel = new AnimationCurveChannel();
        channel->m_Type = type;
        channel->m_Iterations = iterations;
        for (CurvePoint* p : points) channel->AppendPoint(p);
        return channel;
    }
};
