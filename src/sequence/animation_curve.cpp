/*
 * Turns a channel's control points into a polyline of samples and reads curve values from it. An
 * evaluation first brings the samples up to date, then finds the pair around x by binary search
 * and interpolates between them. A sample count of 0 means "to be built", so code that invalidates
 * samples only resets the count and the buffer keeps its capacity. Change stamps tell whether a
 * point is newer than the last build. Curves and channels free their own arrays and names but not
 * the objects listed in them, which is why each append is followed by a write barrier.
 */
#include "sequence/animation_curve.h"

#include <cmath>
#include <cstring>

#include "core/console.h"
#include "sequence/curve_table.h"
#include "sequence/sequence_classes.h"
#include "value/gc_barrier.h"

namespace {

struct Point2 {
    float x, y;
};

// The Catmull-Rom padding scratch: one shared buffer that only grows (main
// thread only, so no two builds overlap).
int64_t s_buildCount = 0;

Point2* s_scratch = nullptr;
// Counted in points, not bytes.
int32_t s_scratchCapacity = 0;

// The contents are left over from the last build, and a later call that grows the buffer may move
// it, so no pointer from here may be kept across calls.
Point2* Scratch(int32_t n) {
    if (n > s_scratchCapacity) {
        s_scratch = static_cast<Point2*>(MEM_REALLOC(s_scratch, sizeof(Point2) * static_cast<uint64_t>(n)));
        s_scratchCapacity = n;
    }
    return s_scratch;
}

// dx² added to dy² in one fused multiply-add; an exact 0 counts as 0.0001.
float SquaredDistance(Point2 a, Point2 b) {
    const float dx = b.x - a.x, dy = b.y - a.y;
    const float d = std::fma(dx, dx, dy * dy);
    // The floor keeps the knot intervals above zero. The padded ends repeat a point, so their
    // distance is exactly 0, and the spline divides by the interval; 0.0001 gives an interval of
    // 0.1.
    return d == 0.0f ? 0.0001f : d;
}

// A point of the Barry-Goldman pyramid: double weights, the sum taken to float.
Point2 Blend(Point2 a, double wa, Point2 b, double wb) {
    return {static_cast<float>(wa * a.x + wb * b.x), static_cast<float>(wa * a.y + wb * b.y)};
}

// The square root of a distance that is given squared, which is the centripetal knot spacing:
// points 4 apart arrive as 16 and give 2.
double FourthRoot(float d) { return std::sqrt(std::sqrt(static_cast<double>(d))); }

}  // namespace

// ---- points -------------------------------------------------------------------------------

CurvePoint::CurvePoint() : SequenceObject(kObjectKindCurvePoint) { SequenceClass_Setup(this, kClassCurvePoint); }

// ---- channels -----------------------------------------------------------------------------

AnimationCurveChannel::AnimationCurveChannel() : SequenceObject(kObjectKindAnimCurveChannel) {
    SequenceClass_Setup(this, kClassAnimCurveChannel);
}

// Frees the array of point pointers, not the points, which other channels or scripts may still
// hold.
AnimationCurveChannel::~AnimationCurveChannel() {
    MEM_FREE(m_pName);
    MEM_FREE(m_ppPoints);
    MEM_FREE(m_pSamples);
}

// A false answer from the base ends the work here, and the point list is then not passed on.
bool AnimationCurveChannel::Mark(uint32_t* bitmap, int32_t bitCount) {
    if (!ScriptObject::Mark(bitmap, bitCount)) return false;
    SequenceList_Remember(m_ppPoints, m_PointCount);
    return true;
}

// The first changed point is enough, since a rebuild reads all points and raises the stamp over
// all of them.
void AnimationCurveChannel::Refresh() {
    for (int32_t i = 0; i < m_PointCount; ++i) {
        if (m_ppPoints[i]->IsChangedSince(m_ChangeStamp)) {
            RebuildSamples();
            return;
        }
    }
}

void AnimationCurveChannel::SetName(const char* name) { Sequence_ReplaceText(&m_pName, name); }

// Slots are refilled from 0 within the existing capacity. Null entries are skipped by AppendPoint,
// so the final count can be lower than the one given.
void AnimationCurveChannel::SetPoints(CurvePoint* const* points, int32_t count) {
    m_PointCount = 0;
    for (int32_t i = 0; i < count; ++i) AppendPoint(points[i]);
    // Needed for an empty list, where AppendPoint never runs to drop the old samples.
    m_SampleCount = 0;
}

void AnimationCurveChannel::AppendPoint(CurvePoint* point) {
    if (!point) return;
    SequenceList_Reserve(m_ppPoints, m_PointCount, m_PointCapacity);
    m_ppPoints[m_PointCount++] = point;
    GC_WriteBarrier(this, point);
    m_SampleCount = 0;
}

// Capacity doubles from 1 (1, 2, 4, 8 and so on), so a long build reallocates only a few times; 65
// samples end with room for 128.
void AnimationCurveChannel::AppendSample(float x, float y) {
    if (m_SampleCount == m_SampleCapacity) {
        const int32_t grown = m_SampleCapacity ? m_SampleCapacity * 2 : 1;
        m_pSamples = static_cast<CurveSample*>(MEM_REALLOC(m_pSamples, sizeof(CurveSample) * static_cast<uint64_t>(grown)));
        m_SampleCapacity = grown;
    }
    m_pSamples[m_SampleCount++] = {x, y};
}

// Takes the count in 64 bits and is asked before the first append, so an oversized request
// allocates no samples.
bool AnimationCurveChannel::FitsSampleLimit(int64_t samples, const char* kind) {
    if (samples <= kCurveMaxSamples) return true;
    g_DebugConsole->Output("Cannot evaluate %s animation curve, %lld samples asked for (at most %lld)\n", kind,
                           static_cast<long long>(samples), static_cast<long long>(kCurveMaxSamples));
    return false;
}

int64_t AnimCurve_SampleBuildCount() { return s_buildCount; }

void AnimationCurveChannel::RebuildSamples() {
    ++s_buildCount;
    // Cleared before the builders run: one that gives up returns with no samples, and the next
    // evaluation tries again.
    m_SampleCount = 0;
    switch (m_Type) {
        case kCurveCatmullRom: BuildCatmullRom(); break;
        case kCurveBezier: BuildBezier(); break;
        default:
            // One sample per point without a minimum, so a single point makes a constant channel.
            for (int32_t i = 0; i < m_PointCount; ++i) AppendSample(m_ppPoints[i]->m_PosX, m_ppPoints[i]->m_Value);
            break;
    }
    // Runs even when a builder gave up. The stamp only rises, so a channel already newer than its
    // points keeps its own.
    for (int32_t i = 0; i < m_PointCount; ++i)
        if (m_ppPoints[i]->m_ChangeStamp > m_ChangeStamp) m_ChangeStamp = m_ppPoints[i]->m_ChangeStamp;
}

// A centripetal Catmull-Rom spline through the points, parametrised on the
// values normalised to their range; the x of the samples never falls within a
// segment nor passes its end. n points with k iterations give (n - 1) k + 1
// samples, the first of each segment its start point.
void AnimationCurveChannel::BuildCatmullRom() {
    const int32_t n = m_PointCount;
    if (n < 2) {
        g_DebugConsole->Output("Cannot evaluate catmull-rom animation curve, a minimum of 2 points is required\n");
        return;
    }
    const int32_t k = m_Iterations;
    // An iteration count below 1 is taken as 0, which leaves just the last point as a sample. Five
    // points with 16 iterations ask for 4 * 16 + 1 = 65.
    if (!FitsSampleLimit(int64_t{n - 1} * (k > 0 ? k : 0) + 1, "catmull-rom")) return;
    // The search for the greatest value starts at the least normal float, so
    // a channel of negative values keeps that as its maximum.
    float lo = 3.4028235e38f, hi = 1.17549435e-38f;
    for (int32_t i = 0; i < n; ++i) {
        const float v = m_ppPoints[i]->m_Value;
        if (v < lo) lo = v;
        if (v > hi) hi = v;
    }
    float range = hi - lo;
    // Keeps the division below away from zero on flat curves and leaves narrow ones unstretched:
    // values from 0.2 to 0.7 are only shifted down by 0.2.
    if (range < 1.0f) range = 1.0f;
    Point2* r = Scratch(n + 2);
    for (int32_t i = 0; i < n; ++i) r[i + 1] = {m_ppPoints[i]->m_PosX, (m_ppPoints[i]->m_Value - lo) / range};
    // Doubling the end points gives the first and last segments the four neighbours each needs.
    // The real points sit at 1 to n.
    r[0] = r[1];
    r[n + 1] = r[n];

    for (int32_t s = 0; s + 1 < n; ++s) {
        // The segment runs from p1 to p2; p0 and p3 only bend it. Knot 0 belongs to p0 and is left
        // out of the formulas.
        const Point2 p0 = r[s], p1 = r[s + 1], p2 = r[s + 2], p3 = r[s + 3];
        const double t1 = FourthRoot(SquaredDistance(p0, p1));
        const double t2 = t1 + FourthRoot(SquaredDistance(p1, p2));
        const double t3 = t2 + FourthRoot(SquaredDistance(p2, p3));
        if (k < 1) continue;
        const double step = (t2 - t1) / k;
        float runX = p1.x;
        for (int32_t j = 0; j < k; ++j) {
            // At j = 0, t equals t1 and the blends reduce to p1. t2 is not reached; the next
            // segment's start, or the last point after the loop, supplies it.
            const double t = t1 + j * step;
            const Point2 a1 = Blend(p0, (t1 - t) / t1, p1, t / t1);
            const Point2 a2 = Blend(p1, (t2 - t) / (t2 - t1), p2, (t - t1) / (t2 - t1));
            const Point2 a3 = Blend(p2, (t3 - t) / (t3 - t2), p3, (t - t2) / (t3 - t2));
            const Point2 b1 = Blend(a1, (t2 - t) / t2, a2, t / t2);
            const Point2 b2 = Blend(a2, (t3 - t) / (t3 - t1), a3, (t - t1) / (t3 - t1));
            const Point2 c = Blend(b1, (t2 - t) / (t2 - t1), b2, (t - t1) / (t2 - t1));
            // Overshoot in x is cut off on both sides because the binary search in Evaluate relies
            // on ascending x.
            float x = runX < c.x ? c.x : runX;
            if (p2.x < x) x = p2.x;
            runX = x;
            AppendSample(x, c.y * range + lo);
        }
    }
    // Taken from the point itself, so the end value is exact and not a result of scaling down and
    // back up.
    const CurvePoint* last = m_ppPoints[n - 1];
    AppendSample(last->m_PosX, last->m_Value);
}

// Cubic Bezier segments between consecutive points through their handles:
// 2k samples per segment (none with k < 1), then the last point; not clamped in x.
void AnimationCurveChannel::BuildBezier() {
    const int32_t n = m_PointCount;
    if (n < 2) {
        g_DebugConsole->Output("Cannot evaluate bezier animation curve, a minimum of 2 points is required\n");
        return;
    }
    // Doubled in 64 bits, so a large iteration count cannot overflow before the limit is checked.
    // Three points with 16 iterations give 2 * 32 + 1 = 65 samples.
    const int64_t m = m_Iterations >= 1 ? int64_t{2} * m_Iterations : 0;
    if (!FitsSampleLimit(int64_t{n - 1} * m + 1, "bezier")) return;
    if (m > 0) {
        const float dt = 1.0f / static_cast<float>(m);
        for (int32_t i = 0; i + 1 < n; ++i) {
            const CurvePoint& p = *m_ppPoints[i];
            const CurvePoint& q = *m_ppPoints[i + 1];
            const Point2 c1 = {p.m_PosX + p.m_OutX, p.m_Value + p.m_OutY};
            const Point2 c2 = {q.m_PosX + q.m_InX, q.m_Value + q.m_InY};
            for (int64_t j = 0; j < m; ++j) {
                // Computed from j rather than summed up, so rounding errors do not build up. With
                // m = 32 the last t is 31/32, and the segment's end comes from the next segment or
                // the final point.
                const float t = dt * static_cast<float>(j);
                const float u = 1.0f - t;
                // The cubic Bernstein weights, which sum to 1 apart from rounding: at t = 0.5 they
                // are 0.125, 0.375, 0.375 and 0.125.
                const float w0 = u * u * u, w1 = 3.0f * u * u * t, w2 = 3.0f * u * t * t, w3 = t * t * t;
                AppendSample(w0 * p.m_PosX + w1 * c1.x + w2 * c2.x + w3 * q.m_PosX,
                             w0 * p.m_Value + w1 * c1.y + w2 * c2.y + w3 * q.m_Value);
            }
        }
    }
    const CurvePoint* last = m_ppPoints[n - 1];
    AppendSample(last->m_PosX, last->m_Value);
}

void AnimationCurveChannel::UpdateSamples() {
    // Samples are rebuilt only when a point changed after the channel's
    // stamp, which a rebuild raises to the newest point's: a later point edit
    // is always newer, and repeated evaluations rebuild nothing.
    if (m_SampleCount == 0) {
        RebuildSamples();
    } else if (m_ValidatedStamp < SequenceStamp_Counter()) {
        // While the global stamp counter stands where it was at the last check, nothing was edited
        // anywhere and the points are not walked. The build branch above leaves the validated
        // stamp alone, so the call after it may walk them once.
        bool changed = false;
        for (int32_t i = 0; i < m_PointCount && !changed; ++i) changed = m_ppPoints[i]->IsChangedSince(m_ChangeStamp);
        m_ValidatedStamp = SequenceStamp_Counter();
        if (changed) RebuildSamples();
    }
}

float AnimationCurveChannel::Evaluate(float x) {
    UpdateSamples();
    // Written so that a NaN fails the comparison and becomes 0.
    x = x > 0.0f ? x : 0.0f;
    x = x < 1.0f ? x : 1.0f;
    const int32_t s = m_SampleCount;
    if (s == 0) return 0.0f;
    if (s == 1) return m_pSamples[0].y;
    // The last sample is never tested, so lo stays below s - 1.
    int32_t lo = 0;
    // With two samples lo = 0 is already the answer. Otherwise the search narrows to neighbours:
    // for x = 0.6 over 0, 0.25, 0.5, 0.75, 1, mid 2 raises lo to 2, mid 3 lowers hi to 3, and mid
    // falls back to 2, which ends it.
    if (s - 1 > 1) {
        int32_t hi = s - 1, mid = (s - 1) / 2;
        for (;;) {
            if (m_pSamples[mid].x > x)
                hi = mid;
            else
                lo = mid;
            mid = (lo + hi) / 2;
            if (mid == lo) break;
        }
    }
    const CurveSample r = m_pSamples[lo], q = m_pSamples[lo + 1];
    // Two samples at the same x form a vertical step; returning here avoids dividing by zero.
    if (r.x == q.x) return r.y;
    // Not clamped: before the first sample or after the last the end segments extrapolate.
    const float f = (x - r.x) / (q.x - r.x);
    return std::fma(q.y - r.y, f, r.y);
}

// ---- curves -------------------------------------------------------------------------------

AnimationCurve::AnimationCurve() : SequenceObject(kObjectKindAnimCurve) { SequenceClass_Setup(this, kClassAnimCurve); }

// As with points, only the pointer array goes; the channels stay.
AnimationCurve::~AnimationCurve() {
    MEM_FREE(m_pName);
    MEM_FREE(m_ppChannels);
}

bool AnimationCurve::Mark(uint32_t* bitmap, int32_t bitCount) {
    if (!ScriptObject::Mark(bitmap, bitCount)) return false;
    SequenceList_Remember(m_ppChannels, m_ChannelCount);
    return true;
}

void AnimationCurve::Free(bool keep) {
    AnimCurve_Table().RemoveCurve(this);
    SequenceObject::Free(keep);
}

void AnimationCurve::ClearWeakRefs() {
    AnimCurve_Table().RemoveCurve(this);
    ScriptObject::ClearWeakRefs();
}

// Each channel is compared with the old stamp, which is replaced only after the loop, so one
// channel's newer stamp cannot hide another's.
void AnimationCurve::Refresh() {
    int32_t highest = m_ChangeStamp;
    for (int32_t i = 0; i < m_ChannelCount; ++i) CollectStamp(m_ppChannels[i], m_ChangeStamp, &highest);
    m_ChangeStamp = highest;
}

void AnimationCurve::SetName(const char* name) { Sequence_ReplaceText(&m_pName, name); }

// Null entries are skipped, so later channels move down and their positions can differ from those
// in the given array.
void AnimationCurve::SetChannels(AnimationCurveChannel* const* channels, int32_t count) {
    m_ChannelCount = 0;
    for (int32_t i = 0; i < count; ++i) AppendChannel(channels[i]);
}

void AnimationCurve::AppendChannel(AnimationCurveChannel* channel) {
    if (!channel) return;
    SequenceList_Reserve(m_ppChannels, m_ChannelCount, m_ChannelCapacity);
    m_ppChannels[m_ChannelCount++] = channel;
    GC_WriteBarrier(this, channel);
}

int32_t AnimationCurve::FindChannel(const char* name) const {
    if (!name) return -1;
    for (int32_t i = 0; i < m_ChannelCount; ++i)
        if (m_ppChannels[i]->m_pName && strcmp(m_ppChannels[i]->m_pName, name) == 0) return i;
    return -1;
}
