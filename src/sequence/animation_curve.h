// Animation curves: a named set of channels, each a function of x in [0, 1]
// given by control points and an interpolation type (0 linear, 1 centripetal
// Catmull-Rom, 2 Bezier; any other type samples as linear).
//
// A channel is evaluated through a cache of samples: the control points are
// turned once into a polyline (RebuildSamples), which is rebuilt only after a
// point changed, and a value is read from it by binary search and linear
// interpolation (Evaluate). Value tracks read the same samples to shape their
// keyframes. The sample arithmetic is exact as written here (float and double
// steps, one fused multiply-add where noted); tools/curve_reference.py is its
// independent numpy model.
//
// Curves come from the ACRV chunk, arrive embedded in tracks and keyframes of
// sequences, or are made by scripts; the curve table (curve_table.h) holds
// the registered ones. All three classes carry the change stamps of
// sequence_object.h: a curve collects from its channels, a channel from its
// points (rebuilding its samples when one changed).
#pragma once

#include <cstdint>

#include "sequence/sequence_object.h"

class AnimationCurveChannel;

enum AnimCurveType : int32_t {
    kCurveLinear = 0,
    kCurveCatmullRom = 1,
    kCurveBezier = 2,
};

// A control point (object kind 13): position, value, and the Bezier handles as
// offsets from the point (the in-handle shapes the segment that ends here,
// the out-handle the one that starts here).
class CurvePoint : public SequenceObject {
public:
    CurvePoint();
    float m_PosX = 0, m_Value = 0;
    float m_InX = 0, m_InY = 0, m_OutX = 0, m_OutY = 0;
};

struct CurveSample {
    float x, y;
};

// A channel (object kind 12).
class AnimationCurveChannel : public SequenceObject {
public:
    AnimationCurveChannel();
    ~AnimationCurveChannel() override;

    bool Mark(uint32_t* bitmap, int32_t bitCount) override;
    // When a point changed since the channel's stamp: RebuildSamples.
    void Refresh() override;

    void SetName(const char* name);  // a private copy
    // Replaces the point list by a copy of `points` (each non-null), with the
    // write barriers; the samples are dropped. The points are not touched.
    void SetPoints(CurvePoint* const* points, int32_t count);
    void AppendPoint(CurvePoint* point);

    // Drops the samples and builds them again by type; the change stamp
    // becomes the newest of its own and its points'.
    void RebuildSamples();
    // Samples again when there are none or a point changed since the last build.
    void UpdateSamples();
    // The value at x (clamped to [0, 1]) after bringing the samples up to
    // date. Without samples 0; with one, that sample's value.
    float Evaluate(float x);

    char* m_pName = nullptr;
    int32_t m_Type = kCurveLinear;
    int32_t m_Iterations = 16;  // samples per segment (Catmull-Rom), half of them (Bezier)
    int32_t m_PointCount = 0;
    int32_t m_PointCapacity = 0;
    CurvePoint** m_ppPoints = nullptr;  // in the order given (normally ascending posx)
    int32_t m_SampleCount = 0;          // 0: to be built
    int32_t m_SampleCapacity = 0;
    CurveSample* m_pSamples = nullptr;

private:
    void BuildCatmullRom();
    void BuildBezier();
    void AppendSample(float x, float y);
    bool FitsSampleLimit(int64_t samples, const char* kind);
};

// A curve (object kind 11).
class AnimationCurve : public SequenceObject {
public:
    AnimationCurve();
    ~AnimationCurve() override;

    bool Mark(uint32_t* bitmap, int32_t bitCount) override;
    // Both leave the curve table first when the curve is in it.
    void Free(bool keep) override;
    void ClearWeakRefs() override;
    void Refresh() override;

    void SetName(const char* name);  // a private copy
    void SetChannels(AnimationCurveChannel* const* channels, int32_t count);
    void AppendChannel(AnimationCurveChannel* channel);
    AnimationCurveChannel* GetChannel(int32_t i) const {
        return i >= 0 && i < m_ChannelCount ? m_ppChannels[i] : nullptr;
    }
    // The position of the first channel with that name (byte comparison;
    // unnamed channels never match), or -1.
    int32_t FindChannel(const char* name) const;

    int32_t m_Index = -1;  // slot in the curve table; -1 when not in it
    char* m_pName = nullptr;
    int32_t m_ChannelCount = 0;
    int32_t m_ChannelCapacity = 0;
    AnimationCurveChannel** m_ppChannels = nullptr;
    bool m_FromData = false;  // read from the ACRV chunk: scripts cannot destroy it
};

// How many times any channel has built its samples since the process began
// (the tests count rebuilds with it).
int64_t AnimCurve_SampleBuildCount();

// The most samples a channel builds; a channel whose points and iterations
// ask for more builds none (and says so on the debug console), so that a
// hostile iteration count cannot exhaust memory.
constexpr int64_t kCurveMaxSamples = int64_t{1} << 22;
