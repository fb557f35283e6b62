// The sequence tests' fixture: a fresh collector with a loaded game's roots
// (tests/vm/gc_fixture.h), the sequence manager emptied before and after
// each test, and helpers that build channels and keep objects alive.
#pragma once

#include <initializer_list>

#include "sequence/animation_curve.h"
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
        GCTest::TearDown();
        SequenceManager().ResetForLoad();
    }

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
