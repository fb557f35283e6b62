// Value-track evaluation: channel caches of sample points built from the
// keyframes by the plain rule (a point at the keyframe, a hold point at its
// end) or the curve rule (the curve's samples stretched over the keyframe),
// and read by halving with step or linear interpolation. Also the
// sprite-frames frame and the parameter ids of track names.
#include <strings.h>

#include <algorithm>
#include <cmath>

#include "core/console.h"
#include "sequence/animation_curve.h"
#include "sequence/curve_table.h"
#include "sequence/keyframe_store.h"
#include "sequence/parameter_tracks.h"
#include "sequence/sequence_track.h"

namespace {

// Colour channels 0 alpha, 1 red, 2 green, 3 blue of 0xAABBGGRR, as 0 to 1;
// any other channel gives 0.
float ColourChannel(uint32_t colour, int32_t channel) {
    // Index is the channel and the value its bit shift in 0xAABBGGRR, so alpha comes from the top
    // byte. For 0xFF000080, channel 1 shifts by 0 and gives 128 / 255, about 0.502.
    static constexpr int kShift[] = {24, 0, 8, 16};
    if (channel < 0 || channel > 3) return 0;
    return static_cast<float>((colour >> kShift[channel]) & 0xFF) / 255.0f;
}

// Turns 0 to 1 into a byte, cutting off the fraction: 0.5 scales to 127.5 and gives 127. Both ends
// are clamped before the cast, because casting a negative or too large float to an unsigned
// integer is undefined. The negated test also sends NaN to 0.
uint32_t PackChannel(float v) {
    const float scaled = v * 255.0f;
    if (!(scaled > 0)) return 0;
    return scaled >= 255.0f ? 255u : static_cast<uint32_t>(scaled);
}

}  // namespace

// Brings the curve channel's samples up to date, then maps them onto the keyframe's time. With
// start 10 and duration 20, a sample at x 0.5 lands at time 20. Points are appended and never
// cleared, so RebuildChannel can call this once for each curve keyframe.
void SequenceValueTrack::AppendCurveSamples(AnimationCurveChannel* channel, float start, float duration, float scale,
                                            std::vector<ValueTrackPoint>* points) {
    // The samples keep the stamp of the newest point they were built from
    // (RebuildSamples): stamping them with the counter's current value would
    // hide a point touched next, which takes that same value.
    const int32_t counter = SequenceStamp_Counter();
    if (channel->m_SampleCount == 0) {
        channel->RebuildSamples();
    } else if (channel->m_ValidatedStamp < counter) {
        // Reached only when the global counter has moved since the last check. The scan stops at
        // the first changed point, since one is enough to force a rebuild.
        bool changed = false;
        for (int32_t i = 0; i < channel->m_PointCount && !changed; ++i)
            changed = channel->m_ppPoints[i]->IsChangedSince(channel->m_ChangeStamp);
        // Recorded even when nothing changed, so further calls at the same counter value skip the
        // scan.
        channel->m_ValidatedStamp = counter;
        if (changed) channel->RebuildSamples();
    }
    for (int32_t i = 0; i < channel->m_SampleCount; ++i) {
        const CurveSample& s = channel->m_pSamples[i];
        points->push_back({start + s.x * duration, s.y * scale});
    }
}

// Refills the points of one channel from all keyframes. They are appended in store order and
// FindPoint halves over them, so the keyframes must come in rising time.
void SequenceValueTrack::RebuildChannel(int32_t c, float length) {
    if (c < 0) return;
    // A resize can create slots below c as well. They get -1, which keeps them apart from a
    // channel that was built and has no points (0).
    if (c >= ChannelCount()) {
        m_PointCounts.resize(static_cast<size_t>(c) + 1, -1);
        m_Points.resize(static_cast<size_t>(c) + 1);
    }
    // Taken after the resize, which may move the vectors and would leave an earlier reference
    // dangling.
    std::vector<ValueTrackPoint>& points = m_Points[c];
    points.clear();
    m_PointCounts[c] = 0;
    const bool colour = m_Type == kTrackColour;
    // A stretched last keyframe reaches one frame past the length: with length 60 its hold point
    // lies at 61.
    const float end = length + 1;
    // The store the keyframes are counted in is the one they are read from:
    // that of the last track of the link chain.
    SequenceKeyframeStore* store = GetKeyframeStore();
    const int32_t count = store ? store->GetKeyframeCount() : 0;
    for (int32_t i = 0; i < count; ++i) {
        SequenceKeyframe* key = store->GetKeyframe(i);
        SequenceKeyframe* next = store->GetKeyframe(i + 1);
        SequenceKeyframeData* found = key->m_pChannels->Find(c);
        // A colour keyframe holds all four channels in one packed value, and a curve can serve
        // several channels, so data stored under another channel will do for them. For a plain
        // number it will not, and the keyframe is then skipped below.
        SequenceKeyframeData* any = found ? found : key->FirstData();
        SequenceCurveKeyframeData* data = any ? any->AsCurveData() : nullptr;
        if (!data) continue;
        const bool curveNamed = data->m_CurveIndex != -1 || data->m_pEmbeddedCurve;
        if (!found && !colour && !curveNamed) continue;
        const float time = key->m_Time;

        if (!curveNamed) {
            const float v = colour ? ColourChannel(static_cast<SequenceColourKeyframeData*>(data)->m_Colour, c)
                                   : static_cast<SequenceRealKeyframeData*>(data)->m_Value;
            // A stretched keyframe holds up to the next one. With keyframes at 10 and 20, a number
            // gets points at 10 and 20, so the next keyframe's point shares time 20 and the value
            // jumps there. A colour gets 10 and 19, which leaves one frame to blend under linear
            // interpolation. A hold of one frame or less adds no second point.
            points.push_back({time, v});
            if (key->m_Stretch && !next) {
                if (end - time > 1) points.push_back({time + (end - time), v});
            } else if (key->m_Stretch) {
                if (next->m_Time > time + 1) points.push_back({colour ? next->m_Time - 1 : next->m_Time, v});
            } else if (key->m_Length > 1) {
                points.push_back({colour ? time + key->m_Length - 1 : time + key->m_Length, v});
            }
            continue;
        }

        // Curves are stretched over whole frames: a length of 7.5 gives a span of 7. This length
        // also stays in use for a stretched keyframe whose successor is not later than itself.
        float span = std::trunc(key->m_Length);
        if (key->m_Stretch && !next) {
            if (!(end > 0)) continue;
            span = std::trunc(end - time);
        } else if (key->m_Stretch && next->m_Time > time) {
            span = std::trunc(next->m_Time - time);
        }
        // The flag, not the pointer, decides between the embedded curve and the table. A null from
        // either source is reported, and the keyframe adds no points.
        AnimationCurve* curve =
            data->m_EmbeddedCurveFlag != 0 ? data->m_pEmbeddedCurve : AnimCurve_Table().GetCurve(data->m_CurveIndex);
        if (!curve) {
            g_DebugConsole->Output("Could not find anim curve.\n");
            continue;
        }
        if (curve->m_ChannelCount == 0) continue;
        // Channels past the curve's last one share that last one, so a curve with a single channel
        // drives all four colour channels. A curve without channels has to be skipped first, or
        // the index would become -1.
        AnimationCurveChannel* channel = curve->GetChannel(c < curve->m_ChannelCount ? c : curve->m_ChannelCount - 1);
        // Colour curves run from 0 to 255 and are brought to the 0 to 1 of ColourChannel; number
        // curves keep their values.
        AppendCurveSamples(channel, time, span, colour ? 1.0f / 255.0f : 1.0f, &points);
    }
    m_PointCounts[c] = static_cast<int32_t>(points.size());
}

// Returns the channel's point count and rebuilds the cache when it is stale. The cheap test comes
// first: if the global counter has not moved since the last check, nothing can have changed. Only
// then is the store asked. A channel with a count of 0 passes neither test and is built again on
// every call.
int32_t SequenceValueTrack::Validate(int32_t c, float length) {
    SequenceKeyframeStore* store = GetKeyframeStore();
    if (c < ChannelCount() && m_PointCounts[c] != 0) {
        const int32_t counter = SequenceStamp_Counter();
        if (m_ValidatedStamp >= counter) return m_PointCounts[c];
        const bool changed = store && store->IsChangedSince(m_ChangeStamp);
        m_ValidatedStamp = counter;
        if (!changed) return m_PointCounts[c];
    }
    const int32_t n = c + 1 > ChannelCount() ? c + 1 : ChannelCount();
    // One pair of stamps covers all channels, so those already built are rebuilt too; otherwise
    // they would pass as current with old points. Going up from 0 grows the vectors one by one, so
    // asking an empty cache for channel 3 also builds 0, 1 and 2.
    for (int32_t i = 0; i < n; ++i)
        if (i >= ChannelCount() || m_PointCounts[i] != -1) RebuildChannel(i, length);
    // The stamp the cache was built at: the store's, brought up to date.
    if (store) {
        store->IsChangedSince(m_ChangeStamp);
        if (store->m_ChangeStamp > m_ChangeStamp) m_ChangeStamp = store->m_ChangeStamp;
    }
    m_ValidatedStamp = SequenceStamp_Counter();
    return m_PointCounts[c];
}

// Gives the index of the last point at or before t, or 0 when t lies before the first point or
// there are no points, so callers test for both. With times 0, 10, 20, 30 and t 20, mid goes 2, 3,
// 2 and the result is 2. Of points with equal times the later one wins, which makes a hold end
// exactly at the next keyframe.
int32_t SequenceValueTrack::FindPoint(const std::vector<ValueTrackPoint>& points, float t) const {
    int32_t lo = 0, hi = static_cast<int32_t>(points.size()), mid = hi / 2;
    while (mid != lo) {
        if (points[mid].time > t)
            hi = mid;
        else
            lo = mid;
        mid = (lo + hi) / 2;
    }
    return lo;
}

// Outside the points the first or last value holds. On false, out is left untouched.
bool SequenceValueTrack::EvaluateChannel(int32_t c, float* out, float t, float length) {
    if (!out || c < 0) return false;
    const int32_t k = Validate(c, length);
    if (k == 0) return false;
    const std::vector<ValueTrackPoint>& points = m_Points[c];
    float value;
    if (t < points.front().time) {
        value = points.front().value;
    } else if (t > points.back().time) {
        value = points.back().value;
    } else {
        const int32_t lo = FindPoint(points, t);
        // Interpolation 0 is the step rule. The last point has no successor, so the second test
        // also keeps the read of lo + 1 in range.
        if (m_Interpolation == 0 || lo == k - 1) {
            value = points[lo].value;
        } else {
            const ValueTrackPoint& p = points[lo];
            const ValueTrackPoint& q = points[lo + 1];
            // Between (10, 2) and (20, 6), t 15 gives f 0.5 and the value 4.
            const float f = q.time - p.time > 0 ? (t - p.time) / (q.time - p.time) : 0;
            value = q.value * f + (1 - f) * p.value;
        }
    }
    *out = value;
    return true;
}

bool SequenceValueTrack::Evaluate(int32_t c, float* out, float t, float length) {
    if (HasTrait(kTraitDisabled)) return false;
    SequenceKeyframeStore* store = GetKeyframeStore();
    if (!store || store->GetKeyframeCount() == 0) return false;
    return EvaluateChannel(c, out, t, length);
}

// Needs all four channels: if one has no points the result is false and out stays as it was. Alpha
// 1, red 1, green 0.5 and blue 0 pack to 0xFF007FFF.
bool SequenceValueTrack::EvaluateColour(uint32_t* out, float t, float length) {
    if (HasTrait(kTraitDisabled)) return false;
    SequenceKeyframeStore* store = GetKeyframeStore();
    if (!store || store->GetKeyframeCount() == 0) return false;
    float channels[4] = {1, 1, 1, 1};
    for (int32_t c = 0; c < 4; ++c)
        if (!EvaluateChannel(c, &channels[c], t, length)) return false;
    *out = PackChannel(channels[0]) << 24 | PackChannel(channels[3]) << 16 | PackChannel(channels[2]) << 8 |
           PackChannel(channels[1]);
    return true;
}

// Area under the channel from a to b, summed as a head before the first point, the segments and a
// tail after the last point. It reads the cached points and builds none, so a channel must have
// been evaluated before. With linear points (10, 2) and (20, 4), the range 0 to 30 gives 20 + 30 +
// 40 = 90.
bool SequenceValueTrack::IntegrateChannel(int32_t c, float* out, float a, float b) const {
    if (!out || c < 0 || HasTrait(kTraitDisabled)) return false;
    SequenceKeyframeStore* store = const_cast<SequenceValueTrack*>(this)->GetKeyframeStore();
    if (!store || store->GetKeyframeCount() == 0) return false;
    if (c >= ChannelCount() || m_Points[c].empty()) return false;
    const std::vector<ValueTrackPoint>& p = m_Points[c];
    double sum = 0;
    if (b - a > 0) {
        const size_t n = p.size();
        // Before the first point the first value holds.
        if (std::min(p[0].time, b) - a > 0) sum += (std::min(p[0].time, b) - a) * p[0].value;
        size_t k = 1;
        for (; k < n && p[k - 1].time < b; ++k) {
            const ValueTrackPoint& from = p[k - 1];
            const ValueTrackPoint& to = p[k];
            // Skips segments that end before a and those of no width. The latter arise where a
            // hold meets the next keyframe, and would divide by zero in the slope.
            if (!(to.time > a) || !(std::min(to.time, b) - from.time > 0)) continue;
            const float lo = std::max(a, from.time), hi = std::min(to.time, b);
            if (m_Interpolation == 1) {
                const float slope = (to.value - from.value) / (to.time - from.time);
                const float v0 = from.value + slope * (lo - from.time), v1 = from.value + slope * (hi - from.time);
                sum += 0.5 * (v0 + v1) * (hi - lo);
            } else {
                sum += from.value * (hi - lo);
            }
        }
        // The loop stops at the first point at or after b, or at the end of the points. In the
        // first case the tail's width is not positive and nothing is added.
        const ValueTrackPoint& last = p[k - 1];
        if (b - std::max(a, last.time) > 0) sum += (b - std::max(a, last.time)) * last.value;
    }
    *out = sum > 0 ? static_cast<float>(sum) : 0;
    return true;
}

// Differs from the plain rule for described parameters: before the first point the default counts
// instead of the first value, and integer parameters get whole numbers.
bool SequenceAudioEffectTrack::EvaluateChannel(int32_t c, float* out, float t, float length) {
    const AudioParamDesc* desc = SequenceAudioEffect_ParamDesc(m_SubType, c);
    if (!desc) return SequenceValueTrack::EvaluateChannel(c, out, t, length);
    if (!out) return false;
    const int32_t k = Validate(c, length);
    if (k == 0) return false;
    const std::vector<ValueTrackPoint>& points = m_Points[c];
    if (t > points.back().time) {
        *out = points.back().value;
        return true;
    }
    const int32_t lo = FindPoint(points, t);
    // FindPoint answers 0 both before and on the first point, so the two cases are told apart
    // here. Under the step rule, or with a single point, the default simply holds until that
    // point.
    const bool before = t < points.front().time;
    const float fallback = desc->defaultValue;
    if (m_Interpolation == 0 || lo == k - 1) {
        *out = before ? fallback : points[lo].value;
        return true;
    }
    // Before the first point the parameter ramps from its default at time 0.
    const ValueTrackPoint a = before ? ValueTrackPoint{0, fallback} : points[lo];
    const ValueTrackPoint b = before ? points[0] : points[lo + 1];
    if (c == 0) {
        *out = a.value;  // bypass: on or off, never between
        return true;
    }
    if (!(b.time - a.time > 0)) return a.value != 0;
    // With a default of 0.5 and a first point (20, 1), t 5 gives f 0.25 and the value 0.625. An
    // integer parameter is floored, so going from 2 to 3 it stays 2 until the later point is
    // reached.
    const float f = (t - a.time) / (b.time - a.time);
    const float v = b.value * f + (1 - f) * a.value;
    *out = desc->integer ? std::floor(v) : v;
    return true;
}

// Gives a fractional image index at t, or -1 when there is no keyframe or no frame data. It reads
// the keyframes directly and keeps no cache.
float SpriteFramesTrack_EvaluateFrame(SequenceTrack* track, float t) {
    SequenceKeyframeStore* store = track ? track->OwnKeyframeStore() : nullptr;
    if (!store || store->GetKeyframeCount() == 0) return -1;
    const int32_t i = store->FindKeyframeAt(t);
    if (i < 0) return -1;
    SequenceKeyframe* key = store->GetKeyframe(i);
    SequenceKeyframe* next = store->GetKeyframe(i + 1);
    // Checks the kind before the cast; a missing keyframe or data of another kind counts as no
    // frame.
    auto frameOf = [](SequenceKeyframe* k) -> SequenceSpriteFramesKeyframeData* {
        SequenceKeyframeData* d = k ? k->FirstData() : nullptr;
        return d && d->m_DataKind == kKeyframeSpriteFrames ? static_cast<SequenceSpriteFramesKeyframeData*>(d)
                                                           : nullptr;
    };
    SequenceSpriteFramesKeyframeData* a = frameOf(key);
    SequenceSpriteFramesKeyframeData* b = frameOf(next);
    if (!a && !b) return -1;
    if (!a) return static_cast<float>(b->m_ImageIndex);
    if (!b) {
        // Without a following frame the index advances by one over the keyframe's length: image 3
        // at time 10 with length 4 gives 3.5 at t 12. A length of 0 counts as 1 to avoid dividing
        // by zero.
        const float span = key->m_Length == 0 ? 1 : key->m_Length;
        return static_cast<float>(a->m_ImageIndex) + (t - key->m_Time) / span;
    }
    // From image 2 at time 0 to image 6 at time 8, t 2 gives 2 + 0.25 * 4 = 3.
    return static_cast<float>(a->m_ImageIndex) +
           (t - key->m_Time) / (next->m_Time - key->m_Time) * static_cast<float>(b->m_ImageIndex - a->m_ImageIndex);
}

// Compares without regard to case and gives 0, which no row uses, for null or an unknown name.
// Several names share an id, such as rotation and image_angle, so an id cannot be turned back into
// one name.
int32_t SequenceTrack_ParameterIdFromName(const char* name) {
    static constexpr struct {
        const char* name;
        int32_t id;
    } kNames[] = {
        {"position", 14}, {"scale", 15}, {"gain", 5}, {"pitch", 6}, {"falloff", 7}, {"rotation", 8},
        {"blend_add", 9}, {"blend_multiply", 10}, {"mask", 12}, {"subject", 13}, {"origin", 16},
        {"image_speed", 17}, {"image_index", 18}, {"image_angle", 8}, {"image_blend", 10}, {"frameSize", 20},
        {"characterSpacing", 21}, {"lineSpacing", 22}, {"paragraphSpacing", 23}, {"frame_size", 20},
        {"character_spacing", 21}, {"line_spacing", 22}, {"paragraph_spacing", 23}, {"texteffect_thickness", 24},
        {"texteffect_coreColour", 25}, {"texteffect_glowStart", 26}, {"texteffect_glowEnd", 27},
        {"texteffect_glowColour", 28}, {"texteffect_outlineDist", 29}, {"texteffect_outlineColour", 30},
        {"textEffect_shadowSoftness", 31}, {"textEffect_shadowOffset", 32}, {"textEffect_shadowColour", 33},
        {"audioEffect_bus", 34}, {"audioEffect_bitcrusher", 35}, {"audioEffect_compressor", 36},
        {"audioEffect_delay", 37}, {"audioEffect_gain", 38}, {"audioEffect_hishelf", 39},
        {"audioEffect_hpf2", 40}, {"audioEffect_loshelf", 41}, {"audioEffect_lpf2", 42},
        {"audioEffect_peakeq", 43}, {"audioEffect_reverb1", 44}, {"audioEffect_tremolo", 45},
    };
    if (!name) return 0;
    for (const auto& entry : kNames)
        if (strcasecmp(entry.name, name) == 0) return entry.id;
    return 0;
}
