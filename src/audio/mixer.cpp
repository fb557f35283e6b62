/*
 * Mixes sound sources in software behind an OpenAL-style interface. The al* calls change sources,
 * buffers and the listener under the context's mutex; Mixer_MixPass resamples each playing source,
 * adds it to its bus with gain ramps and lets the bus graph make the device block. A pass does not
 * move the sources: Mixer_UpdateSourcePositions does that afterwards with the same frame count,
 * and reports the sources that ended. Mixer_InitPanning has to fill the device's tables before a
 * pass reads them. Locks are taken in the order pass, context, bus graph.
 */
#include "audio/mixer.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "audio/audio_bus.h"
#include "audio/audio_clock.h"
#include "audio/audio_debug_info.h"
#include "audio/source_events.h"
#include "core/owning_list.h"

// Sample data with its layout. The size is in bytes, while length, loopStart and loopEnd count
// frames, and loopEnd is the first frame past the loop. The bytes are borrowed from the caller
// unless ownsData is set.
struct ALbuffer {
    const uint8_t* data = nullptr;
    uint32_t size = 0;
    int32_t format = 0;
    uint32_t frequency = 0;
    uint32_t frameSize = 0;
    uint32_t channels = 0;
    uint32_t bytes = 0;
    uint32_t loopStart = 0;
    uint32_t loopEnd = 0;
    uint32_t length = 0;
    uint32_t inUse = 0;
    bool ownsData = false;
    uint32_t id = 0;
    std::string name;
};

struct Vec3 {
    float x = 0, y = 0, z = 0;
};

// One playing position over either a single attached buffer or a queue. The first `processed`
// entries of the queue are finished and may be taken back; `current` is the buffer being read and
// may be null.
struct ALsource {
    std::vector<ALbuffer*> queue;
    uint32_t queued = 0;
    uint32_t processed = 0;
    uint32_t listenerMask = 1;
    uint32_t id = 0;
    int32_t state = AL_INITIAL;
    bool firstPass = false;
    bool direct = false;
    // Gains reached by the last pass, one per speaker slot; the next pass ramps from here to its
    // new targets so that a change makes no step.
    float currentGains[kSpeakerSlots] = {};
    float currentPitch = 0;
    int64_t playTime = 0;
    // Frames the last pass gave a source that started part way into the block; 0 stands for the
    // whole block.
    uint32_t blockFrames = 0;
    float pitch = 1.0f, gainMixed = 1.0f, gain = 1.0f, coneOuterGain = 0.0f, minGain = 0.0f, maxGain = 1.0f;
    float coneInner = 360.0f, coneOuter = 360.0f, refDistance = 1.0f, maxDistance = FLT_MAX, rolloff = 1.0f;
    Vec3 position, velocity, direction;
    bool relative = false, looping = false;
    int32_t distanceModel = AL_INVERSE_DISTANCE_CLAMPED;
    // The position: whole frames into the current buffer here, and the rest in 1/16384 frames in
    // `fraction`.
    uint32_t offset = 0;
    uint32_t fraction = 0;
    float dopplerFactor = 1.0f;
    ALbuffer* current = nullptr;
    int32_t sourceType = AL_UNDETERMINED;
    // Doppler ratio of the last pass; 0 until the source has been mixed. Convert and
    // Mixer_UpdateSourcePositions both take their step from it.
    float pitchRatio = 0.0f;
    AudioBus* bus = nullptr;
    // A stream still decoding: running out of queued data is an underrun,
    // not the end (see alSourceHoldEnd).
    bool holdEnd = false;
    // Records that a held source ran out of data, so that lifting the hold can report the end that
    // was kept back.
    bool ranDry = false;
};

// Owns its sources and buffers. Everything but the atomic error is guarded by the mutex, since the
// game and the device thread both use it.
struct ALCcontext {
    std::atomic<int32_t> lastError{0};
    int32_t distanceModel = AL_INVERSE_DISTANCE_CLAMPED;
    Vec3 listenerPosition, listenerVelocity;
    Vec3 listenerUp{0, 1, 0};
    Vec3 listenerAt{0, 0, -1};
    float listenerGain = 1.0f;
    float dopplerFactor = 1.0f, dopplerVelocity = 1.0f, speedOfSound = 343.3f;
    uint32_t playListenerMask = 1;
    std::mutex mutex;
    std::vector<ALsource*> sources;  // creation order
    uint32_t nextSourceId = 1;
    uint32_t nextBufferId = 1;
    std::vector<ALsource*> freeSources;  // the last deleted on top
    std::vector<ALbuffer*> buffers;
    // Maps live ids to objects. A deleted source leaves this map but keeps its object and id in
    // the free list.
    std::unordered_map<uint32_t, ALsource*> sourceById;
    std::unordered_map<uint32_t, ALbuffer*> bufferById;
    ALCdevice_struct* device = nullptr;
};

namespace {
std::atomic<ALCcontext*> g_context{nullptr};
// Held by a mix pass (and the position update after it) from the moment it
// takes the current context until it is done with it, and by the context's
// destruction: a device thread never reads a context that is being freed.
std::mutex g_mixPassMutex;
// The error alGetError returns; it lies outside the context, so it can be read with no context
// current.
std::atomic<int32_t> g_lastError{0};
// The tick time is stamped on a source when it starts. Its distance from the last mix time tells
// how far into the next block the sound belongs.
std::atomic<int64_t> g_tickTime{0};
std::atomic<int64_t> g_lastMixTime{0};
// The debug overlay's copy of the last mixed block (kept once asked for).
std::mutex g_debugBlockMutex;
std::atomic<bool> g_keepDebugBlock{false};
MixerBlockCopy g_debugBlock;

constexpr float kPi = 3.1415927f;
// Positions and steps are fixed point with 14 fraction bits: one frame is 16384. The mix and the
// position update use the same integers, so they cannot drift apart by rounding.
constexpr uint32_t kFracBits = 14;
constexpr uint32_t kFracOne = 1u << kFracBits;
constexpr uint32_t kFracMask = kFracOne - 1;

// The last error wins: an earlier one that has not been read is overwritten.
void SetError(ALCcontext* ctx, int32_t error) {
    ctx->lastError.store(error, std::memory_order_relaxed);
    g_lastError.store(error, std::memory_order_relaxed);
}

ALsource* FindSource(ALCcontext* ctx, uint32_t id) {
    auto it = ctx->sourceById.find(id);
    return it == ctx->sourceById.end() ? nullptr : it->second;
}

ALbuffer* FindBuffer(ALCcontext* ctx, uint32_t id) {
    auto it = ctx->bufferById.find(id);
    return it == ctx->bufferById.end() ? nullptr : it->second;
}

// The buffer after `buffer` in the source's queue; null when none.
const ALbuffer* NextQueued(const ALsource* src, const ALbuffer* buffer) {
    auto it = std::find(src->queue.begin(), src->queue.end(), buffer);
    if (it == src->queue.end() || ++it == src->queue.end()) return nullptr;
    return *it;
}

// 14-bit step of a source over a buffer at the device rate.
uint32_t StepOf(float pitchRatio, float pitch, const ALbuffer* buffer, uint32_t deviceFrequency) {
    // A 22050 Hz buffer at pitch 1 on a 44100 Hz device gives 0.5 * 16384 = 8192, half a frame per
    // output frame. Zero, negative and NaN products give 0, a source that stands still.
    const float step = pitchRatio * pitch * static_cast<float>(buffer->frequency) /
                       static_cast<float>(deviceFrequency) * static_cast<float>(kFracOne);
    return step > 0 ? static_cast<uint32_t>(step) : 0;
}

float Dot(const Vec3& a, const Vec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
float Length(const Vec3& v) { return std::sqrt(Dot(v, v)); }
Vec3 Normalised(const Vec3& v) {
    const float len = Length(v);
    // A zero vector comes back as it is, which avoids a division by zero; its dot products are
    // then 0.
    return len > 0 ? Vec3{v.x / len, v.y / len, v.z / len} : v;
}
Vec3 Cross(const Vec3& a, const Vec3& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

template <typename T>
float SampleValue(const uint8_t* p);
// Unsigned 8-bit samples are centred on 128: 0 becomes -1, 128 becomes 0 and 255 about 0.992.
template <>
float SampleValue<uint8_t>(const uint8_t* p) { return (static_cast<float>(*p) - 128.0f) / 128.0f; }
template <>
float SampleValue<int16_t>(const uint8_t* p) {
    int16_t v;
    // Copied rather than read through a cast pointer, because the bytes may lie at an odd address.
    memcpy(&v, p, sizeof v);
    return static_cast<float>(v) / 32768.0f;
}
// Float samples are taken as they are, so they may lie outside -1..1.
template <>
float SampleValue<float>(const uint8_t* p) {
    float v;
    memcpy(&v, p, sizeof v);
    return v;
}

// The frame after `pos` of `buffer`: across the loop end the loop start's,
// past the end the next queued buffer's, else the frame itself.
void NextFrame(const ALsource* src, const ALbuffer* buffer, uint32_t pos, const ALbuffer** nb, uint32_t* np) {
    // This frame is the second point of the interpolation. With a loop of 0..100, frame 99 blends
    // into frame 0, so the seam is as smooth as the rest; at the very end the last frame blends
    // with itself and holds its level.
    const uint32_t next = pos + 1;
    if (src->looping && pos < buffer->loopEnd && next >= buffer->loopEnd) {
        *nb = buffer;
        *np = buffer->loopStart;
    } else if (next < buffer->length) {
        *nb = buffer;
        *np = next;
    } else if (const ALbuffer* q = NextQueued(src, buffer); q && next - buffer->length < q->length) {
        *nb = q;
        *np = next - buffer->length;
    } else {
        *nb = buffer;
        *np = pos;
    }
}

// Moves (buffer, pos) on by `advance` frames with the loop and queue rules;
// false when the data ran out.
bool Advance(const ALsource* src, const ALbuffer** buffer, uint32_t* pos, uint32_t advance) {
    const uint64_t old = *pos;
    uint64_t p = old + advance;
    const ALbuffer* b = *buffer;
    for (;;) {
        // The loop applies to a position that began before its end; a source placed past the loop
        // plays on to the end of the buffer. With a loop of 100..200, position 205 becomes 105.
        // The last test keeps an empty loop from dividing by zero.
        if (src->looping && old < b->loopEnd && p >= b->loopEnd && b->loopEnd > b->loopStart) {
            p = b->loopStart + (p - b->loopEnd) % (b->loopEnd - b->loopStart);
        }
        if (p < b->length) break;
        const ALbuffer* q = NextQueued(src, b);
        // The caller's buffer and position are left untouched on this path.
        if (!q) return false;
        // The excess carries over: position 1003 of a 1000-frame buffer becomes frame 3 of the
        // next one, so queued buffers join without a gap.
        p -= b->length;
        b = q;
        if (p < b->length) break;
    }
    *buffer = b;
    *pos = static_cast<uint32_t>(p);
    return true;
}

// Resamples a source into `out` (channels floats a frame); the frames made.
// Runs of frames whose next frame and next position stay inside the buffer
// (before the loop end when the loop applies) take a plain loop; the frame
// whose step reaches a boundary takes the loop, queue and end rules.
template <typename T, int C>
uint32_t Convert(float* out, uint32_t frames, const ALsource* src, uint32_t deviceFrequency) {
    // Works on copies of the position. The source itself is moved later by
    // Mixer_UpdateSourcePositions, which repeats the same stepping.
    const ALbuffer* buffer = src->current;
    uint32_t pos = src->offset;
    uint32_t frac = src->fraction;
    // A seek to the end leaves the offset equal to the length; there is nothing to read then.
    if (pos >= buffer->length) return 0;
    const uint32_t step = StepOf(src->pitchRatio, src->pitch, buffer, deviceFrequency);
    constexpr float kFracScale = 1.0f / static_cast<float>(kFracOne);
    uint32_t i = 0;
    while (i < frames) {
        // The first frame a plain run may not touch. Past the loop end the loop no longer counts,
        // so the limit is the end of the buffer.
        const uint32_t limit = src->looping && pos < buffer->loopEnd ? buffer->loopEnd : buffer->length;
        if (pos + 1 < limit) {
            // Frame k's next frame is inside while frac + k x step < room.
            const uint64_t room = (static_cast<uint64_t>(limit - 1 - pos) << kFracBits) - frac;
            // A division rounded up. With pos 0, limit 10, frac 0 and step 8192 the room is 9 *
            // 16384 = 147456, so 18 frames have their next frame inside. A step of 0 stays inside
            // for good.
            const uint64_t inside = step ? (room + step - 1) / step : UINT64_MAX;
            // One frame fewer than fits: the last one's step may land on the limit, so it goes to
            // the code below. `inside` is at least 1 because the room is above zero, so the
            // subtraction cannot wrap.
            const uint64_t run = std::min<uint64_t>(inside - 1, frames - i);
            const uint8_t* data = buffer->data;
            const uint32_t frameSize = buffer->frameSize;
            // Inside a run no rule applies, so frame k's place is known
            // outright: the frames do not wait on each other.
            float* dest = out + static_cast<size_t>(i) * C;
            for (uint64_t k = 0; k < run; ++k) {
                // Held in 64 bits, since many frames times a large step can pass 32 bits.
                const uint64_t t = frac + k * step;
                const float f = static_cast<float>(static_cast<uint32_t>(t & kFracMask)) * kFracScale;
                const uint8_t* cur = data + (pos + (t >> kFracBits)) * frameSize;
                for (int c = 0; c < C; ++c) {
                    // Linear interpolation between a frame and the one after it, which the run
                    // length keeps inside the buffer.
                    const float a = SampleValue<T>(cur + c * sizeof(T));
                    const float b = SampleValue<T>(cur + frameSize + c * sizeof(T));
                    dest[k * C + c] = a * (1.0f - f) + b * f;
                }
            }
            // The place after the run, found in the same way as each frame's place within it.
            const uint64_t t = frac + run * step;
            pos += static_cast<uint32_t>(t >> kFracBits);
            frac = static_cast<uint32_t>(t & kFracMask);
            i += static_cast<uint32_t>(run);
            if (i >= frames) break;
        }
        const ALbuffer* nb;
        uint32_t np;
        // The frame at a boundary: its second point may lie at the loop start or in the next
        // queued buffer.
        NextFrame(src, buffer, pos, &nb, &np);
        const float f = static_cast<float>(frac) * kFracScale;
        // The two points may come from different buffers, so each address uses its own buffer's
        // frame size.
        const uint8_t* cur = buffer->data + static_cast<size_t>(pos) * buffer->frameSize;
        const uint8_t* nxt = nb->data + static_cast<size_t>(np) * nb->frameSize;
        for (int c = 0; c < C; ++c) {
            const float a = SampleValue<T>(cur + c * sizeof(T));
            const float b = SampleValue<T>(nxt + c * sizeof(T));
            out[i * C + c] = a * (1.0f - f) + b * f;
        }
        frac += step;
        const uint32_t advance = frac >> kFracBits;
        frac &= kFracMask;
        ++i;
        // The data ran out. The rest of `out` is not written, so the caller must mix no more than
        // the returned count.
        if (!Advance(src, &buffer, &pos, advance)) return i;
    }
    return frames;
}

using ConvertFn = uint32_t (*)(float*, uint32_t, const ALsource*, uint32_t);
// One converter for each mix of mono or stereo with 1, 2 or 4 bytes a sample; null for other
// layouts, which the pass then skips.
ConvertFn PickConverter(uint32_t channels, uint32_t bytes) {
    if (channels == 1 && bytes == 1) return Convert<uint8_t, 1>;
    if (channels == 1 && bytes == 2) return Convert<int16_t, 1>;
    if (channels == 1 && bytes == 4) return Convert<float, 1>;
    if (channels == 2 && bytes == 1) return Convert<uint8_t, 2>;
    if (channels == 2 && bytes == 2) return Convert<int16_t, 2>;
    if (channels == 2 && bytes == 4) return Convert<float, 2>;
    return nullptr;
}

// Distance gain in double precision. The clamped models work on dc, the distance held between the
// reference and the maximum. Settings that would divide by zero or make no sense give 1, which
// leaves the sound at full level.
double Attenuation(const ALsource* s, float d) {
    const double ref = s->refDistance, max = s->maxDistance, roll = s->rolloff;
    const double dc = std::min(max, std::max(static_cast<double>(d), ref));
    const double k = ref + roll * (dc - ref);
    // With reference 100, maximum 500 and rolloff 1, a distance of 300 gives 1 - 200 / 400 = 0.5.
    // A rolloff above 1 can take this below zero; the minimum gain in CalcSourceParams catches
    // that.
    auto linear = [&](double dist) { return max == ref ? 1.0 : 1.0 - roll * (std::min(max, dist) - ref) / (max - ref); };
    auto exponent = [&](double dist) { return dist > 0 && ref > 0 ? std::pow(dist / ref, -roll) : 1.0; };
    switch (s->distanceModel) {
        case AL_INVERSE_DISTANCE: {
            const double den = ref + roll * (d - ref);
            return ref > 0 && den > 0 ? ref / den : 1.0;
        }
        // Reference 100, rolloff 1 and distance 300 give k = 300 and a gain of 100 / 300, about
        // 0.33.
        case AL_INVERSE_DISTANCE_CLAMPED: return ref <= 0 || max < ref || k <= 0 ? 1.0 : ref / k;
        case AL_LINEAR_DISTANCE: return linear(d);
        case AL_LINEAR_DISTANCE_CLAMPED: return max < ref ? 1.0 : linear(dc);
        case AL_EXPONENT_DISTANCE: return exponent(d);
        case AL_EXPONENT_DISTANCE_CLAMPED: return max < ref ? 1.0 : exponent(dc);
        case AL_INVERSE_DISTANCE_FADED:
            // The second factor falls from 1 at the reference distance to 0 at the maximum, so a
            // sound is silent when it reaches its range instead of being cut there.
            if (ref >= max || ref <= 0 || k <= 0) return 1.0;
            return (ref / k) * std::pow((max - dc) / (max - ref), dc / max);
        case AL_EXPONENT_DISTANCE_FADED:
            if (ref <= 0 || ref >= max) return 1.0;
            return std::pow(dc / ref, -roll) * std::pow((max - dc) / (max - ref), dc / max);
        default: return 1.0;
    }
}

// One gain per output slot and the Doppler pitch ratio of a source.
void CalcSourceParams(const ALsource* s, const ALCcontext* ctx, const ALCdevice_struct* dev, float* targets,
                      float* pitchRatio) {
    // A relative source is already given in the listener's space, so it skips the transform and
    // the listener's velocity counts as zero.
    Vec3 pos = s->position, dir = s->direction, vel = s->velocity, lvel{};
    if (!s->relative) {
        // Builds the listener's axes. The default ahead (0, 0, -1) and up (0, 1, 0) give right =
        // (1, 0, 0). After the rotation x points right and z points back, so a source five units
        // ahead ends at z = -5.
        const Vec3 at = Normalised(ctx->listenerAt), up = Normalised(ctx->listenerUp);
        const Vec3 right = Normalised(Cross(at, up));
        const Vec3 p{pos.x - ctx->listenerPosition.x, pos.y - ctx->listenerPosition.y,
                     pos.z - ctx->listenerPosition.z};
        auto rotate = [&](const Vec3& v) { return Vec3{Dot(v, right), Dot(v, up), -Dot(v, at)}; };
        pos = rotate(p);
        // Directions and velocities are turned but not shifted by the listener's position.
        dir = rotate(dir);
        vel = rotate(vel);
        lvel = rotate(ctx->listenerVelocity);
    }
    const float distance = Length(pos);
    // With the source exactly at the listener there is no direction; the zero vector avoids the
    // division.
    const Vec3 toListener = distance > 0 ? Vec3{-pos.x / distance, -pos.y / distance, -pos.z / distance}
                                         : Vec3{-pos.x, -pos.y, -pos.z};
    const float a = static_cast<float>(Attenuation(s, distance));
    const Vec3 ndir = Normalised(dir);
    // The angle between the way the source faces and the way to the listener. The clamp keeps
    // rounding from pushing the value out of the range acos takes. A source without a direction
    // gives 90 degrees, inside the default cone of 360.
    const float angle = std::acos(std::clamp(Dot(ndir, toListener), -1.0f, 1.0f)) * 180.0f / kPi;
    float cone = 1.0f;
    // Between the two angles the gain is interpolated: inner 60, outer 120, outer gain 0.2 and
    // angle 90 give 1 - 0.8 * 30 / 60 = 0.6.
    if (s->coneInner <= angle && angle <= s->coneOuter) {
        if (s->coneOuter > s->coneInner)
            cone = 1.0f + (s->coneOuterGain - 1.0f) * (angle - s->coneInner) / (s->coneOuter - s->coneInner);
    } else if (angle > s->coneOuter) {
        cone = s->coneOuterGain;
    }
    // The source's limits apply before the listener's gain, so the master level still scales a
    // source held at its minimum or maximum.
    const float g = ctx->listenerGain * std::max(s->minGain, std::min(s->maxGain, a * s->gain * cone));
    const uint32_t n = std::min<uint32_t>(dev->pannedSpeakers, kSpeakerSlots);
    // Direct output gives every speaker the same gain and no Doppler shift; distance and cone
    // still count because they are already in g.
    if (s->direct) {
        *pitchRatio = 1.0f;
        for (uint32_t i = 0; i < kSpeakerSlots; ++i) targets[i] = i < n ? g : 0.0f;
        return;
    }
    const float f = ctx->dopplerFactor * s->dopplerFactor;
    if (f == 0.0f) {
        *pitchRatio = 1.0f;
    } else {
        // Speeds are held one unit short of the limit, so c - f * vs stays positive and the ratio
        // can neither divide by zero nor turn negative.
        const float limit = ctx->dopplerVelocity * ctx->speedOfSound / f;
        auto clampSpeed = [limit](float v) { return v >= limit ? limit - 1 : v <= -limit ? 1 - limit : v; };
        // Speeds along the line to the listener; positive means the source approaches. At 34.33
        // against a speed of sound of 343.3, with factors of 1 and a still listener, the ratio is
        // 343.3 / 308.97, about 1.11.
        const float vs = clampSpeed(Dot(vel, toListener)), vl = clampSpeed(Dot(lvel, toListener));
        const float c = ctx->speedOfSound * ctx->dopplerVelocity;
        *pitchRatio = (c - f * vl) / (c - f * vs);
    }
    // Inside the reference distance the offset is divided by that distance instead of its own
    // length. The direction then weakens as the source comes near, and a sound crossing the
    // listener does not jump from side to side.
    const float len = std::max(distance, s->refDistance);
    float x = pos.x, z = pos.z;
    if (len > 0) {
        x /= len;
        z /= len;
    }
    const float sum = std::fabs(x) + std::fabs(z);
    // Each quarter turn has 128 steps, measured by the share of |x| in |x| + |z|. Straight ahead
    // gives 0, right 128, behind 256 and left 384; ahead and right in equal parts gives 64.
    // Mixer_InitPanning turns these indices back into angles and must keep the same mapping.
    int32_t index = sum > 0 ? static_cast<int32_t>(128.0f * std::fabs(x) / sum + 0.5f) : 0;
    if (z > 0) index = 256 - index;
    if (x < 0) index = 512 - index;
    // A tiny negative x can give 512, which this folds back into the table.
    index = ((index % kPanningDirections) + kPanningDirections) % kPanningDirections;
    // The length of the horizontal part: 1 for a level source at or beyond the reference distance,
    // less for one above, below or close by.
    const float dirGain = std::sqrt(x * x + z * z);
    // What the direction leaves over is spread over all speakers. Directly overhead with four
    // speakers, each gets 1 / 2, which adds up to the same power as one speaker at full gain.
    const float ambient = n > 0 ? (1.0f - dirGain) / std::sqrt(static_cast<float>(n)) : 0.0f;
    for (uint32_t slot = 0; slot < kSpeakerSlots; ++slot) {
        if (slot >= n) {
            targets[slot] = 0.0f;
            continue;
        }
        const uint32_t c = dev->speakerOrder[slot];
        // The low-frequency channel has no direction, so it takes the plain gain; the others read
        // the table by channel id, not by slot.
        targets[slot] = c == kSpeakerLFE ? g : g * (dev->panning[index][c % kSpeakerSlots] * dirGain + ambient);
    }
}

// The stereo routing factor of source channel i into device slot j.
float StereoRoute(uint32_t deviceChannels, uint32_t channelId, int32_t i) {
    constexpr float k707 = 0.707f;
    // Clearing the bit of value 4 makes ids 0 and 4 alike, and 1 and 5 alike, so the left input
    // feeds both left speakers at full level.
    const uint32_t c = channelId, h = channelId & ~4u;
    const uint32_t side = static_cast<uint32_t>(i);  // 0 left, 1 right
    switch (deviceChannels) {
        case 1: return k707;
        case 2: return c == side ? 1.0f : 0.0f;
        case 4: return h == side ? 1.0f : 0.0f;
        // Id 2 takes both inputs at 0.707. Speakers that match no test stay silent, as do all of
        // them for a channel count not listed.
        case 6: return h == side ? 1.0f : c == 2 ? k707 : 0.0f;
        case 7: return h == side ? 1.0f : h == 2 ? k707 : 0.0f;
        case 8: return h == side ? 1.0f : c == 2 ? k707 : c == 7 + side ? 0.5f : 0.0f;
        default: return 0.0f;
    }
}

// A mono source (routing factor 1) into N device channels in one pass over
// the frames, with the same arithmetic as the general path: a channel whose
// increment is above 2^-23 ramps by it for the first min(ramp, frames)
// frames and ends at its target when the ramp completes; then every channel
// mixes at the gain reached, and only when that is above 0.001.
template <int N>
void MixMono(const float* __restrict in, float* __restrict out, int32_t channels, float* current,
             const float* target, uint32_t ramp, uint32_t frames) {
    // With N set the inner loops have a fixed count; N = 0 takes it from the argument.
    const int32_t n = N > 0 ? N : channels;
    float d[kSpeakerSlots], step[kSpeakerSlots];
    bool ramps[kSpeakerSlots];
    bool anyRamp = false;
    for (int32_t j = 0; j < n; ++j) {
        // The change per frame. From 0 to 1 over 4 frames, the frames get 0, 0.25, 0.5 and 0.75,
        // and the target follows. A ramp of 0 is used on a source's first pass, where current and
        // target are already equal.
        const float inc = ramp ? (target[j] - current[j]) / static_cast<float>(ramp) : 0.0f;
        ramps[j] = std::fabs(inc) > 1.1920929e-7f;
        anyRamp = anyRamp || ramps[j];
        step[j] = ramps[j] ? inc : 0.0f;
        // A channel without a ramp adds nothing in the ramp part unless its
        // constant gain is heard.
        d[j] = ramps[j] || std::fabs(current[j]) > 0.001f ? current[j] : 0.0f;
    }
    const uint32_t rampEnd = anyRamp ? std::min(ramp, frames) : 0;
    uint32_t f = 0;
    for (; f < rampEnd; ++f) {
        const float x = in[f];
        for (int32_t j = 0; j < n; ++j) {
            // Added, not stored, because other sources share the same bus buffer.
            out[f * static_cast<uint32_t>(n) + static_cast<uint32_t>(j)] += x * d[j];
            d[j] += step[j];
        }
    }
    for (int32_t j = 0; j < n; ++j) {
        if (ramps[j]) {
            // Set outright so that rounding gathered over the ramp does not stay in the gain. When
            // the data ended sooner, the gain reached is kept.
            if (ramp <= frames) d[j] = target[j];
            current[j] = d[j];
        }
        // Written as a negated test so that NaN counts as unheard as well.
        if (!(std::fabs(d[j]) > 0.001f)) d[j] = 0.0f;
    }
    for (; f < frames; ++f) {
        const float x = in[f];
        for (int32_t j = 0; j < n; ++j) out[f * static_cast<uint32_t>(n) + static_cast<uint32_t>(j)] += x * d[j];
    }
}

void MixSourceChannels(const ALCdevice_struct* dev, uint32_t srcChannels, const float* in, uint32_t devChannels,
                       float* out, float* current, const float* target, uint32_t ramp, uint32_t frames) {
    // Mono is handled in one pass over the frames; it needs the outputs to fit the per-speaker
    // arrays.
    if (srcChannels == 1 && devChannels <= static_cast<uint32_t>(kSpeakerSlots)) {
        const int32_t n = static_cast<int32_t>(devChannels);
        if (n == 2) MixMono<2>(in, out, n, current, target, ramp, frames);
        else if (n == 1) MixMono<1>(in, out, n, current, target, ramp, frames);
        else MixMono<0>(in, out, n, current, target, ramp, frames);
        return;
    }
    for (uint32_t i = 0; i < srcChannels; ++i) {
        // The general path treats each pair of input and output channel as its own ramp. Sources
        // with more than two channels have a factor of 0 and add nothing.
        for (uint32_t j = 0; j < devChannels && j < kSpeakerSlots; ++j) {
            const float r = srcChannels == 1   ? 1.0f
                            : srcChannels == 2 ? StereoRoute(devChannels, dev->speakerOrder[j], static_cast<int32_t>(i))
                                               : 0.0f;
            float d = current[j] * r;
            const float inc = ramp ? (target[j] * r - d) / static_cast<float>(ramp) : 0.0f;
            uint32_t f = 0;
            if (std::fabs(inc) > 1.1920929e-7f) {
                const uint32_t end = std::min(ramp, frames);
                for (; f < end; ++f) {
                    out[f * devChannels + j] += in[f * srcChannels + i] * d;
                    d += inc;
                }
                if (ramp <= frames) d = target[j];
                current[j] = d;
            }
            // A channel too quiet to hear skips its loop.
            if (std::fabs(d) > 0.001f)
                for (; f < frames; ++f) out[f * devChannels + j] += in[f * srcChannels + i] * d;
        }
    }
}

void ReleaseBuffer(ALbuffer* b) {
    // Owned bytes must come from the allocator that matches Audio_AlignedFree; borrowed ones stay
    // with the caller.
    if (b->ownsData) Audio_AlignedFree(const_cast<uint8_t*>(b->data));
    delete b;
}

bool BufferHeld(const ALCcontext* ctx, const ALbuffer* b) {
    for (const ALsource* s : ctx->sources) {
        if (s->current == b || std::find(s->queue.begin(), s->queue.end(), b) != s->queue.end()) return true;
    }
    // Deleted sources are searched too: they keep their queue and current pointer in the free list
    // and may be handed out again.
    for (const ALsource* s : ctx->freeSources) {
        if (s->current == b || std::find(s->queue.begin(), s->queue.end(), b) != s->queue.end()) return true;
    }
    return false;
}
}  // namespace

int32_t Mixer_ChannelsFromFormat(int32_t format) {
    switch (format) {
        case 0x1100: case 0x1101: case 0x10010: case 0x10012: return 1;
        case 0x1102: case 0x1103: case 0x10011: case 0x10013: return 2;
        case 0x1204: case 0x1205: case 0x1206: case 0x10004: case 0x10005: return 4;
        case 0x120A: case 0x120B: case 0x120C: return 6;
        case 0x120D: case 0x120E: case 0x120F: return 7;
        case 0x1210: case 0x1211: case 0x1212: return 8;
        // An unknown format gives 0 here and in Mixer_BytesFromFormat, so callers must check
        // before they divide by the product.
        default: return 0;
    }
}

int32_t Mixer_BytesFromFormat(int32_t format) {
    switch (format) {
        case 0x1100: case 0x1102: case 0x1204: case 0x120A: case 0x120D: case 0x1210: case 0x10004: return 1;
        case 0x1101: case 0x1103: case 0x1205: case 0x120B: case 0x120E: case 0x1211: case 0x10005: return 2;
        case 0x1206: case 0x120C: case 0x120F: case 0x1212: case 0x10010: case 0x10011: return 4;
        case 0x10012: case 0x10013: return 8;
        default: return 0;
    }
}

void Mixer_SetTickTime(int64_t ns) { g_tickTime.store(ns, std::memory_order_relaxed); }
int64_t Mixer_TickTime() { return g_tickTime.load(std::memory_order_relaxed); }
void Mixer_SetLastMixTime(int64_t ns) { g_lastMixTime.store(ns, std::memory_order_relaxed); }
int64_t Mixer_LastMixTime() { return g_lastMixTime.load(std::memory_order_relaxed); }

// ---- context ----

ALCcontext* alcCreateContext(ALCdevice_struct* device) {
    auto* ctx = new ALCcontext;
    ctx->device = device;
    return ctx;
}

bool alcMakeContextCurrent(ALCcontext* context) {
    // The release store pairs with the acquire load in alcGetCurrentContext: a thread that sees
    // the pointer also sees the context fully built.
    g_context.store(context, std::memory_order_release);
    return true;
}

void alcDestroyContext(ALCcontext* context) {
    if (!context) return;
    // Waits for a running pass to finish. The current pointer is cleared under the same lock, so
    // the next pass finds no context and returns.
    std::lock_guard<std::mutex> passes(g_mixPassMutex);
    if (g_context.load() == context) g_context.store(nullptr);
    for (ALsource* s : context->sources) delete s;
    for (ALsource* s : context->freeSources) delete s;
    for (ALbuffer* b : context->buffers) ReleaseBuffer(b);
    delete context;
}

ALCcontext* alcGetCurrentContext() { return g_context.load(std::memory_order_acquire); }
ALCdevice_struct* alcGetContextsDevice(ALCcontext* context) { return context ? context->device : nullptr; }
void alcSetContextsDevice(ALCcontext* context, ALCdevice_struct* device) {
    if (!context) return;
    // A pass reads its own device argument, while other callers may read this member, so it
    // changes under the lock.
    std::lock_guard<std::mutex> lock(context->mutex);
    context->device = device;
}

// Reads and clears in one step, so an error raised at the same moment is either returned now or
// kept for the next call.
int32_t alGetError() { return g_lastError.exchange(0, std::memory_order_relaxed); }

int32_t Audio_CheckALError(const char* label) {
    // Checking clears the error as well. Code that wants to know about one call has to clear older
    // errors first.
    const int32_t error = alGetError();
    if (error != 0) {
        if (label) printf("OpenAL error: %d (%s)\n", error, label);
        else printf("OpenAL error: %d\n", error);
    }
    return error;
}

// Returns from the enclosing function when no context is current, so it fits void functions alone.
// The lock it declares lasts to the end of the scope it is used in.
#define WITH_CONTEXT                                   \
    ALCcontext* ctx = alcGetCurrentContext();          \
    if (!ctx) return;                                  \
    std::lock_guard<std::mutex> lock(ctx->mutex)

void alDistanceModel(int32_t model) {
    WITH_CONTEXT;
    if (model == 0 || (model >= AL_INVERSE_DISTANCE && model <= AL_EXPONENT_DISTANCE_FADED)) ctx->distanceModel = model;
    else SetError(ctx, AL_INVALID_VALUE);
}

void alSetPlayListenerMask(uint32_t mask) {
    WITH_CONTEXT;
    // Takes effect on sources started later: alSourcePlay copies the mask into the source.
    ctx->playListenerMask = mask;
}

// ---- listener ----

void alListenerf(int32_t param, float value) {
    WITH_CONTEXT;
    if (param != AL_GAIN) return SetError(ctx, AL_INVALID_ENUM);
    // The negated test refuses NaN together with negative values.
    if (!(value >= 0)) return SetError(ctx, AL_INVALID_VALUE);
    ctx->listenerGain = value;
}

void alListener3f(int32_t param, float x, float y, float z) {
    WITH_CONTEXT;
    if (param == AL_POSITION) ctx->listenerPosition = {x, y, z};
    else if (param == AL_VELOCITY) ctx->listenerVelocity = {x, y, z};
    else SetError(ctx, AL_INVALID_ENUM);
}

void alListenerfv(int32_t param, const float* v) {
    WITH_CONTEXT;
    if (!v) return SetError(ctx, AL_INVALID_VALUE);
    switch (param) {
        case AL_POSITION: ctx->listenerPosition = {v[0], v[1], v[2]}; break;
        case AL_VELOCITY: ctx->listenerVelocity = {v[0], v[1], v[2]}; break;
        case AL_GAIN:
            if (!(v[0] >= 0)) return SetError(ctx, AL_INVALID_VALUE);
            ctx->listenerGain = v[0];
            break;
        case AL_ORIENTATION:
            // Six floats, ahead first and then up. Their length does not matter since they are
            // normalised when mixing.
            ctx->listenerAt = {v[0], v[1], v[2]};
            ctx->listenerUp = {v[3], v[4], v[5]};
            break;
        default: SetError(ctx, AL_INVALID_ENUM);
    }
}

// ---- buffers ----

void alGenBuffers(int32_t n, uint32_t* ids) {
    WITH_CONTEXT;
    for (int32_t i = 0; i < n; ++i) {
        ALbuffer* b = OwningList_Append(ctx->buffers);  // the list holds it before anything else can be refused
        // Ids start at 1, which leaves 0 free to mean "no buffer" in the source calls.
        b->id = ctx->nextBufferId++;
        ctx->bufferById[b->id] = b;
        ids[i] = b->id;
    }
}

void alDeleteBuffers(int32_t n, const uint32_t* ids) {
    WITH_CONTEXT;
    for (int32_t i = 0; i < n; ++i) {
        ALbuffer* b = FindBuffer(ctx, ids[i]);
        // A buffer a source still reads stays: deleting it would leave the
        // mixer reading freed memory.
        if (!b || b->inUse != 0 || BufferHeld(ctx, b)) continue;
        // Leaves the map and the list before it is freed, so no lookup can return a dead pointer.
        ctx->bufferById.erase(b->id);
        ctx->buffers.erase(std::find(ctx->buffers.begin(), ctx->buffers.end(), b));
        ReleaseBuffer(b);
    }
}

bool alIsBuffer(uint32_t id) {
    ALCcontext* ctx = alcGetCurrentContext();
    if (!ctx) return false;
    std::lock_guard<std::mutex> lock(ctx->mutex);
    return FindBuffer(ctx, id) != nullptr;
}

void alBufferData(uint32_t id, int32_t format, const void* data, int32_t size, int32_t frequency) {
    WITH_CONTEXT;
    // These formats have a non-zero channel count and sample size in both tables above, so the
    // frame size below cannot be 0.
    if (!((format >= 0x1100 && format <= 0x1103) || (format >= 0x10010 && format <= 0x10013)))
        return SetError(ctx, AL_INVALID_ENUM);
    ALbuffer* b = FindBuffer(ctx, id);
    const uint32_t frameSize = static_cast<uint32_t>(Mixer_ChannelsFromFormat(format) * Mixer_BytesFromFormat(format));
    // Refuses empty data and a partial frame: 16-bit stereo has 4-byte frames, so 10 bytes are
    // turned down.
    if (!b || size <= 0 || b->inUse != 0 || static_cast<uint32_t>(size) % frameSize != 0)
        return SetError(ctx, AL_INVALID_VALUE);
    // Keeps the pointer and copies nothing: the bytes must stay in place for as long as the buffer
    // is used.
    b->data = static_cast<const uint8_t*>(data);
    b->format = format;
    b->size = static_cast<uint32_t>(size);
    b->frequency = static_cast<uint32_t>(frequency);
    b->channels = static_cast<uint32_t>(Mixer_ChannelsFromFormat(format));
    b->bytes = static_cast<uint32_t>(Mixer_BytesFromFormat(format));
    b->frameSize = frameSize;
    b->length = b->size / frameSize;
    // New data resets the loop to the whole buffer, so loop points have to be set after this call.
    b->loopStart = 0;
    b->loopEnd = b->length;
}

void alBufferOwnData(uint32_t id) {
    WITH_CONTEXT;
    // From here on deleting the buffer, or the context, frees its bytes.
    if (ALbuffer* b = FindBuffer(ctx, id)) b->ownsData = true;
}

void alBufferName(uint32_t id, const char* name) {
    WITH_CONTEXT;
    if (ALbuffer* b = FindBuffer(ctx, id)) b->name = name ? name : "";
}

void alGetBufferi(uint32_t id, int32_t param, int32_t* out) {
    WITH_CONTEXT;
    ALbuffer* b = FindBuffer(ctx, id);
    if (!b) return SetError(ctx, AL_INVALID_NAME);
    if (!out) return SetError(ctx, AL_INVALID_VALUE);
    switch (param) {
        case AL_FREQUENCY: *out = static_cast<int32_t>(b->frequency); break;
        case AL_BITS: *out = static_cast<int32_t>(b->bytes * 8); break;
        case AL_CHANNELS: *out = static_cast<int32_t>(b->channels); break;
        case AL_SIZE: *out = static_cast<int32_t>(b->size); break;
        default: SetError(ctx, AL_INVALID_ENUM);
    }
}

const void* Mixer_BufferData(uint32_t id) {
    ALCcontext* ctx = alcGetCurrentContext();
    if (!ctx) return nullptr;
    std::lock_guard<std::mutex> lock(ctx->mutex);
    const ALbuffer* b = FindBuffer(ctx, id);
    return b ? b->data : nullptr;
}

// ---- sources ----

void alGenSources(int32_t n, uint32_t* ids) {
    WITH_CONTEXT;
    for (int32_t i = 0; i < n; ++i) {
        // The source joins the context's list before it leaves the free
        // list or its maker, so that a refused block always leaves it held.
        std::unique_ptr<ALsource> made;
        ALsource* s;
        // The source deleted last is used first. It keeps its id and its fields from before, so
        // what matters to the new sound has to be set by the caller.
        if (!ctx->freeSources.empty()) {
            s = ctx->freeSources.back();
        } else {
            made = std::make_unique<ALsource>();
            s = made.get();
            s->id = ctx->nextSourceId;
        }
        ctx->sources.push_back(s);
        if (made) {
            made.release();
            // The number is used up once the source is in the list; if an allocation throws before
            // that, the next call tries the same id.
            ++ctx->nextSourceId;
        } else {
            ctx->freeSources.pop_back();
        }
        ctx->sourceById[s->id] = s;
        ids[i] = s->id;
    }
}

void alDeleteSources(int32_t n, const uint32_t* ids) {
    WITH_CONTEXT;
    for (int32_t i = 0; i < n; ++i) {
        ALsource* s = FindSource(ctx, ids[i]);
        if (!s) continue;
        OwningList_MakeRoom(ctx->freeSources);  // its place in the free list before it leaves the others
        ctx->sourceById.erase(s->id);
        ctx->sources.erase(std::find(ctx->sources.begin(), ctx->sources.end(), s));
        // The object is kept for reuse until the context goes. It may still say it is playing, but
        // the passes walk `sources` alone, so it falls silent at once.
        ctx->freeSources.push_back(s);
    }
}

#define WITH_SOURCE(id)                  \
    WITH_CONTEXT;                        \
    ALsource* s = FindSource(ctx, id);   \
    if (!s) return

void alSourcePlay(uint32_t id) {
    WITH_SOURCE(id);
    s->state = AL_PLAYING;
    // Fixes who hears the sound at the moment it starts; a later change of the play mask leaves it
    // alone.
    s->listenerMask = ctx->playListenerMask;
    // Lets the next pass begin the sound at the right frame of the block instead of at its start.
    s->playTime = Mixer_TickTime();
    // Makes the next pass start at the target gains rather than ramp from those of an earlier
    // sound. The offset is not rewound, so a paused source resumes where it was.
    s->firstPass = true;
    s->blockFrames = 0;
    s->ranDry = false;
}

void alSourcePause(uint32_t id) {
    WITH_SOURCE(id);
    s->state = AL_PAUSED;
}

void alSourceStop(uint32_t id) {
    WITH_SOURCE(id);
    s->state = AL_STOPPED;
    // Every queued buffer counts as finished after a stop, so the caller can take back the whole
    // queue at once.
    s->processed = s->queued;
    s->ranDry = false;
}

void alSourceHoldEnd(uint32_t id, bool hold) {
    bool report = false;
    {
        WITH_SOURCE(id);
        s->holdEnd = hold;
        // A held end is reported late, when the hold is lifted. If the source was started again
        // meanwhile, ranDry is already cleared and nothing is sent.
        report = !hold && s->ranDry && s->state == AL_STOPPED;
        s->ranDry = false;
    }
    // Sent after the inner scope has released the context's mutex, so that whatever handles the
    // event can call the mixer without a deadlock.
    if (report) Audio_VoiceEvents().NotifyFinished(&id, 1);
}

void alSourceListenerMask(uint32_t id, uint32_t mask) {
    WITH_SOURCE(id);
    s->listenerMask = mask;
}

void alSourceBus(uint32_t id, AudioBus* bus) {
    WITH_SOURCE(id);
    // Null stands for the main bus, which the next pass fills in.
    s->bus = bus;
}

void alSourceQueueBuffers(uint32_t id, int32_t n, const uint32_t* ids) {
    WITH_SOURCE(id);
    for (int32_t i = 0; i < n; ++i) {
        ALbuffer* b = ids[i] ? FindBuffer(ctx, ids[i]) : nullptr;
        // Id 0 and unknown ids are passed over without an error; the others are still queued.
        if (!b) continue;
        s->queue.push_back(b);
        ++s->queued;
        // Without a current buffer the head of the queue plays next (a
        // stream requeueing after an underrun unqueues and queues one by one).
        if (!s->current) s->current = s->queue.front();
    }
}

void alSourceUnqueueBuffers(uint32_t id, int32_t n, uint32_t* ids) {
    WITH_SOURCE(id);
    // All or nothing: asking for more than the finished buffers removes none. With 2 processed of
    // 5 queued, n may be 0 to 2.
    if (n < 0 || static_cast<uint32_t>(n) > s->processed || static_cast<size_t>(n) > s->queue.size())
        return SetError(ctx, AL_INVALID_VALUE);
    for (int32_t i = 0; i < n; ++i) {
        ALbuffer* b = s->queue.front();
        s->queue.erase(s->queue.begin());
        if (ids) ids[i] = b->id;
        --s->queued;
        --s->processed;
        // The current buffer must not outlive its place in the queue: the caller may delete it
        // next, and the mixer would read freed memory.
        if (s->current == b) s->current = nullptr;
    }
}

void alSourcei(uint32_t id, int32_t param, int32_t value) {
    WITH_SOURCE(id);
    switch (param) {
        case AL_SOURCE_RELATIVE:
        case AL_LOOPING:
            if (value != 0 && value != 1) return SetError(ctx, AL_INVALID_VALUE);
            (param == AL_LOOPING ? s->looping : s->relative) = value == 1;
            break;
        case AL_BUFFER:
            // The buffer cannot be swapped while the source plays or is paused; stop it first.
            if (s->state != AL_STOPPED && s->state != AL_INITIAL) return SetError(ctx, AL_INVALID_VALUE);
            // An unknown id is handled like 0: it detaches the buffer and sets no error.
            if (ALbuffer* b = value ? FindBuffer(ctx, static_cast<uint32_t>(value)) : nullptr) {
                s->current = b;
                s->offset = 0;
            } else {
                s->current = nullptr;
                s->offset = 0;
                s->processed = 0;
            }
            break;
        case AL_DISTANCE_MODEL: s->distanceModel = value; break;
        case AL_DIRECT_OUTPUT: s->direct = value != 0; break;
        default: SetError(ctx, AL_INVALID_ENUM);
    }
}

void alSourcef(uint32_t id, int32_t param, float value) {
    WITH_SOURCE(id);
    auto inRange = [&](float lo, float hi) {
        // Both bounds are included. NaN fails both comparisons and is reported as a bad value.
        if (value >= lo && value <= hi) return true;
        SetError(ctx, AL_INVALID_VALUE);
        return false;
    };
    constexpr float kInf = INFINITY;
    switch (param) {
        case AL_CONE_INNER_ANGLE: if (inRange(0, 360)) s->coneInner = value; break;
        case AL_CONE_OUTER_ANGLE: if (inRange(0, 360)) s->coneOuter = value; break;
        // A pitch of 0 is accepted but stored as 0.001, so a source still creeps forward and can
        // reach its end.
        case AL_PITCH: if (inRange(0, kInf)) s->pitch = std::max(value, 0.001f); break;
        case AL_GAIN: if (inRange(0, kInf)) s->gain = value; break;
        case AL_MIN_GAIN: if (inRange(0, 1)) s->minGain = value; break;
        case AL_MAX_GAIN: if (inRange(0, 1)) s->maxGain = value; break;
        case AL_CONE_OUTER_GAIN: if (inRange(0, 1)) s->coneOuterGain = value; break;
        case AL_REFERENCE_DISTANCE: if (inRange(0, kInf)) s->refDistance = value; break;
        case AL_ROLLOFF_FACTOR: if (inRange(0, kInf)) s->rolloff = value; break;
        case AL_MAX_DISTANCE: if (inRange(0, kInf)) s->maxDistance = value; break;
        case AL_SEC_OFFSET:
            // Seconds become frames at the buffer's rate: 2.5 at 44100 Hz is frame 110250. Past
            // the end the offset stops at the length, and the next position update then moves to
            // the next buffer or ends the source.
            if (inRange(0, kInf) && s->current) {
                const double frames = static_cast<double>(value) * s->current->frequency;
                s->offset = frames >= s->current->length ? s->current->length : static_cast<uint32_t>(frames);
            }
            break;
        case AL_SAMPLE_OFFSET:
            if (inRange(0, kInf) && s->current)
                s->offset = value >= static_cast<float>(s->current->length) ? s->current->length
                                                                            : static_cast<uint32_t>(value);
            break;
        case AL_BYTE_OFFSET: inRange(0, kInf); break;
        case AL_DOPPLER_FACTOR: if (inRange(0, 1)) s->dopplerFactor = value; break;
        default: SetError(ctx, AL_INVALID_ENUM);
    }
}

void alSource3f(uint32_t id, int32_t param, float x, float y, float z) {
    WITH_SOURCE(id);
    if (param == AL_POSITION) s->position = {x, y, z};
    else if (param == AL_DIRECTION) s->direction = {x, y, z};
    else if (param == AL_VELOCITY) s->velocity = {x, y, z};
    else SetError(ctx, AL_INVALID_ENUM);
}

void alSourced(uint32_t id, int32_t param, double seconds) {
    WITH_CONTEXT;
    ALsource* s = FindSource(ctx, id);
    if (!s) return;
    if (param != AL_LOOP_START_SEC && param != AL_LOOP_END_SEC) return SetError(ctx, AL_INVALID_ENUM);
    // Loop points are stored in the buffer, so they hold for each source that plays it.
    ALbuffer* b = s->current;
    if (!b) return;
    // With 0.0 as the first argument std::max gives 0 for NaN too.
    const double v = std::max(0.0, b->frequency * seconds);
    // Converting a double that does not fit the integer is undefined in C++, so large values stop
    // at the highest one.
    const uint32_t frames = v >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<uint32_t>(v);
    // Each end is limited by the other's present value. To move a loop from 0..100 to 200..300 the
    // end must be set first; with the start first, it would be held at 99. Moving a loop back
    // needs the start first.
    if (param == AL_LOOP_START_SEC) {
        const uint32_t e = b->loopEnd ? b->loopEnd : b->length;
        b->loopStart = std::min(frames, e < 2 ? 0 : e - 1);
    } else {
        // An end of 0 means the whole buffer. The end stays at least one frame past the start, so
        // the loop is not empty while the buffer has room for it.
        const uint32_t wanted = frames ? frames : b->length;
        const uint32_t lower = std::min(b->length, b->loopStart + 1);
        b->loopEnd = std::min(b->length, std::max(wanted, lower));
    }
}

namespace {
// The source a getter reads, or null with the getter's error set; *positioned
// tells whether its offsets mean anything (playing or paused on a buffer).
ALsource* GetterSource(ALCcontext* ctx, uint32_t id, const void* out, bool* positioned) {
    if (!out) {
        SetError(ctx, AL_INVALID_VALUE);
        return nullptr;
    }
    ALsource* s = FindSource(ctx, id);
    if (!s) {
        SetError(ctx, AL_INVALID_NAME);
        return nullptr;
    }
    *positioned = (s->state == AL_PLAYING || s->state == AL_PAUSED) && s->current;
    return s;
}
}  // namespace

void alGetSourcei(uint32_t id, int32_t param, int32_t* out) {
    WITH_CONTEXT;
    bool positioned = false;
    ALsource* s = GetterSource(ctx, id, out, &positioned);
    if (!s) return;
    switch (param) {
        case AL_SOURCE_RELATIVE: *out = s->relative; break;
        case AL_CONE_INNER_ANGLE: *out = static_cast<int32_t>(s->coneInner); break;
        case AL_CONE_OUTER_ANGLE: *out = static_cast<int32_t>(s->coneOuter); break;
        case AL_LOOPING: *out = s->looping; break;
        // Tells whether a buffer is attached, not which one.
        case AL_BUFFER: *out = s->current ? 1 : 0; break;
        case AL_SOURCE_STATE: *out = s->state; break;
        case AL_BUFFERS_QUEUED: *out = static_cast<int32_t>(s->queued); break;
        case AL_BUFFERS_PROCESSED: *out = static_cast<int32_t>(s->processed); break;
        case AL_REFERENCE_DISTANCE: *out = static_cast<int32_t>(s->refDistance); break;
        // The default maximum is FLT_MAX, which does not fit an int; the cap is the largest float
        // below 2^31.
        case AL_MAX_DISTANCE: *out = static_cast<int32_t>(std::min(s->maxDistance, 2147483520.0f)); break;
        case AL_ROLLOFF_FACTOR: *out = static_cast<int32_t>(s->rolloff); break;
        case AL_SEC_OFFSET:
            *out = positioned && s->current->frequency ? static_cast<int32_t>(s->offset / s->current->frequency) : 0;
            break;
        case AL_SAMPLE_OFFSET: *out = positioned ? static_cast<int32_t>(s->offset) : 0; break;
        case AL_BYTE_OFFSET: *out = 0; break;
        case AL_SOURCE_TYPE: *out = s->sourceType; break;
        case AL_DOPPLER_FACTOR: *out = static_cast<int32_t>(s->dopplerFactor); break;
        case AL_DISTANCE_MODEL: *out = s->distanceModel; break;
        default: SetError(ctx, AL_INVALID_ENUM);
    }
}

void alGetSourcef(uint32_t id, int32_t param, float* out) {
    WITH_CONTEXT;
    bool positioned = false;
    ALsource* s = GetterSource(ctx, id, out, &positioned);
    if (!s) return;
    switch (param) {
        case AL_CONE_INNER_ANGLE: *out = s->coneInner; break;
        case AL_CONE_OUTER_ANGLE: *out = s->coneOuter; break;
        case AL_PITCH: *out = s->pitch; break;
        // Gives the gain of the last mixed block, so a value just set shows here after the next
        // pass.
        case AL_GAIN: *out = s->gainMixed; break;
        case AL_MIN_GAIN: *out = s->minGain; break;
        case AL_MAX_GAIN: *out = s->maxGain; break;
        case AL_CONE_OUTER_GAIN: *out = s->coneOuterGain; break;
        case AL_REFERENCE_DISTANCE: *out = s->refDistance; break;
        case AL_ROLLOFF_FACTOR: *out = s->rolloff; break;
        case AL_MAX_DISTANCE: *out = s->maxDistance; break;
        case AL_SEC_OFFSET:
            *out = positioned && s->current->frequency
                       ? static_cast<float>(s->offset) / static_cast<float>(s->current->frequency)
                       : 0.0f;
            break;
        case AL_SAMPLE_OFFSET: *out = positioned ? static_cast<float>(s->offset) : 0.0f; break;
        case AL_BYTE_OFFSET: *out = 0.0f; break;
        case AL_DOPPLER_FACTOR: *out = s->dopplerFactor; break;
        default: SetError(ctx, AL_INVALID_ENUM);
    }
}

// ---- mixing ----

void Mixer_MixPass(ALCdevice_struct* device, void* output, uint32_t frames) {
    // Held for the whole pass, so the context cannot be destroyed while it is in use.
    std::lock_guard<std::mutex> pass(g_mixPassMutex);
    ALCcontext* ctx = alcGetCurrentContext();
    AudioBusGraph* graph = Audio_BusGraph();
    if (!ctx || !graph || !graph->GetMainBus() || !device) return;
    std::unique_lock<std::mutex> contextLock(ctx->mutex);
    std::lock_guard<std::mutex> graphLock(AudioBus_GraphMutex());
    // Read again because the graph may have been replaced between the first look and the lock.
    graph = Audio_BusGraph();
    if (!graph) return;

    std::vector<ALsource*> gathered;
    // The scratch buffer has to hold the widest source as well as the device's own frames, so the
    // largest channel count is gathered first.
    uint32_t maxChannels = 1;
    for (ALsource* s : ctx->sources) {
        if (s->state != AL_PLAYING || !s->current || !(s->listenerMask & device->listenerMask)) continue;
        gathered.push_back(s);
        maxChannels = std::max(maxChannels, s->current->channels);
    }
    const int32_t devChannels = Mixer_ChannelsFromFormat(static_cast<int32_t>(device->format));
    const int32_t devBytes = Mixer_BytesFromFormat(static_cast<int32_t>(device->format));
    const int32_t nFrames = static_cast<int32_t>(frames);
    // The buffers are made ready before any pointer into them is taken below.
    graph->Prepare(static_cast<int32_t>(maxChannels), devChannels, nFrames);
    float* scratch = graph->GetMixBuffer().GetData();
    const int64_t lastMix = Mixer_LastMixTime();

    for (ALsource* s : gathered) {
        if (!s->bus) s->bus = graph->GetMainBus();
        float* target = s->bus->GetBuffer().GetData();
        uint32_t count = frames;
        s->blockFrames = 0;
        // Places a sound started between two blocks at its own moment instead of at the block's
        // edge, which keeps the spacing of quick repeats. A source already under way has a
        // non-zero offset and skips this.
        if (s->offset == 0 && lastMix >= 1) {
            const double late = static_cast<double>(s->playTime - lastMix) / 1e9 * device->frequency;
            if (late >= 1.0 && late < static_cast<double>(frames)) {
                // Started 5 ms after the last mix at 48000 Hz, the sound begins 240 frames into
                // the block; of 1024 frames it fills the last 784.
                const uint32_t a = static_cast<uint32_t>(late);
                target += static_cast<size_t>(a) * static_cast<size_t>(std::max(devChannels, 0));
                count = frames - a;
                // The position update must move by these frames alone, or the start of the sound
                // would be skipped.
                s->blockFrames = count;
            }
        }
        // On the first pass the starting gains are computed from the present state, so a new sound
        // begins at its level without a fade.
        const bool first = s->firstPass;
        if (first) {
            s->gainMixed = s->gain;
            CalcSourceParams(s, ctx, device, s->currentGains, &s->currentPitch);
            s->firstPass = false;
        }
        float targets[kSpeakerSlots];
        float pitchRatio;
        CalcSourceParams(s, ctx, device, targets, &pitchRatio);
        ConvertFn convert = PickConverter(s->current->channels, s->current->bytes);
        // The source adds nothing to the block. It still moves on in the position update, so it
        // comes to an end.
        if (!convert) {
            printf("no mixing function for %d source channels %d source bytes\n", s->current->channels,
                   s->current->bytes);
            continue;
        }
        // Has to be stored before the conversion, which reads it to find its step.
        s->pitchRatio = pitchRatio;
        // Fewer frames than asked for mean the data ended inside the block; the rest of the
        // scratch buffer is stale and must not be mixed.
        const uint32_t made = convert(scratch, count, s, device->frequency);
        if (devChannels > 0)
            MixSourceChannels(device, s->current->channels, scratch, static_cast<uint32_t>(devChannels), target,
                              s->currentGains, targets, first ? 0 : count, std::min(count, made));
        // The next block ramps from these targets, even when this one ended before the ramp did.
        std::copy(targets, targets + kSpeakerSlots, s->currentGains);
        s->currentPitch = pitchRatio;
        s->gainMixed = s->gain;
    }
    // The sources are done with, so game calls need not wait for the effects. The graph's own lock
    // stays held to the end of the pass.
    contextLock.unlock();

    AudioBuffer& mix = graph->GetMixBuffer();
    // The scratch buffer is used again, now to take the finished device block.
    mix.Resize(devChannels, nFrames);
    graph->Process(mix.GetData(), devChannels, nFrames);
    const float* result = mix.GetData();
    const size_t samples = static_cast<size_t>(std::max(devChannels, 0)) * frames;
    if (devBytes == 4) {
        memcpy(output, result, samples * sizeof(float));
    } else if (devBytes == 2) {
        auto* out = static_cast<int16_t*>(output);
        for (size_t i = 0; i < samples; ++i) {
            // 1.0 scales to 32768, one more than a 16-bit sample holds, so it is clamped to 32767;
            // louder sums are clipped instead of wrapping round.
            const float v = std::clamp(result[i] * 32768.0f, -32768.0f, 32767.0f);
            out[i] = static_cast<int16_t>(v);
        }
    }
    // Copied after the conversion, so the overlay sees the bytes the device gets.
    if (g_keepDebugBlock.load(std::memory_order_relaxed) && (devBytes == 2 || devBytes == 4)) {
        std::lock_guard<std::mutex> lock(g_debugBlockMutex);
        const auto* bytes = static_cast<const uint8_t*>(output);
        g_debugBlock.bytes.assign(bytes, bytes + samples * size_t(devBytes));
        g_debugBlock.sampleCount = int32_t(samples);
        g_debugBlock.channels = devChannels;
        g_debugBlock.bytesPerSample = devBytes;
    }
    // The reference from which the next pass measures late starts.
    Mixer_SetLastMixTime(AudioClock_Now());
}

std::vector<MixerBlockCopy> Mixer_DebugBlocks() {
    // The first call turns the copying on; the list stays empty until a block has been mixed after
    // that.
    g_keepDebugBlock.store(true);
    std::lock_guard<std::mutex> lock(g_debugBlockMutex);
    if (g_debugBlock.bytes.empty()) return {};
    return {g_debugBlock};
}

AudioSourceInfo* Audio_Interface_GetSourceInfo(int32_t* count) {
    *count = 0;
    ALCcontext* ctx = alcGetCurrentContext();
    if (!ctx) return nullptr;
    std::lock_guard<std::mutex> lock(ctx->mutex);
    // The caller owns the array and frees it with delete[]. At least one entry is made, so null
    // means "no context" and not "no sources".
    auto* out = new AudioSourceInfo[ctx->sources.size() ? ctx->sources.size() : 1];
    for (const ALsource* s : ctx->sources) {
        AudioSourceInfo& info = out[(*count)++];
        info.source = int32_t(s->id);
        if (const ALbuffer* b = s->current) {
            info.buffer = int32_t(b->id);
            snprintf(info.name, sizeof info.name, "%s", b->name.empty() ? "none" : b->name.c_str());
            info.fraction = b->length ? double(s->offset) / double(b->length) : 0.0;
        }
        info.processed = int32_t(s->processed);
        info.queued = int32_t(s->queued);
        // Scaled so that a gain of 1 reads 65535.
        info.gain = int32_t(s->gain * 65535.0f);
        info.position = s->offset;
        info.state = s->state == AL_PLAYING ? 1 : s->state == AL_PAUSED ? 2 : s->state == AL_STOPPED ? 3 : 0;
    }
    return out;
}

void Mixer_UpdateSourcePositions(ALCdevice_struct* device, uint32_t frames) {
    // Keeps the context alive through the call, as in Mixer_MixPass.
    std::lock_guard<std::mutex> pass(g_mixPassMutex);
    ALCcontext* ctx = alcGetCurrentContext();
    if (!ctx || !device) return;
    std::vector<uint32_t> ended;
    {
        std::lock_guard<std::mutex> lock(ctx->mutex);
        for (ALsource* s : ctx->sources) {
            if (s->state != AL_PLAYING || !s->current) continue;
            // The late-start count when there is one, else the full block.
            const uint32_t n = s->blockFrames ? s->blockFrames : frames;
            // A source never mixed (no converter for its data, or a listener
            // mask the device lacks) moves at its plain rate, so it still ends.
            const float ratio = s->pitchRatio > 0 ? s->pitchRatio : 1.0f;
            // The sum Convert works with: 784 frames at step 8192 from fraction 0 move 392 frames.
            // The product is taken in 64 bits so that it cannot wrap.
            const uint64_t t = s->fraction + static_cast<uint64_t>(n) * StepOf(ratio, s->pitch, s->current, device->frequency);
            uint64_t offset = s->offset + (t >> kFracBits);
            s->fraction = static_cast<uint32_t>(t & kFracMask);
            const uint64_t old = s->offset;
            for (;;) {
                ALbuffer* b = s->current;
                // The same loop rule as in Advance. The two must stay alike, or the next block
                // would start at another frame than the last one stopped at.
                if (s->looping && old < b->loopEnd && offset >= b->loopEnd && b->loopEnd > b->loopStart)
                    offset = b->loopStart + (offset - b->loopEnd) % (b->loopEnd - b->loopStart);
                if (offset < b->length) break;
                const ALbuffer* next = s->queue.empty() ? nullptr : NextQueued(s, b);
                // Counts the buffer as finished so that its owner can unqueue it; a buffer
                // attached without a queue is not counted.
                if (!s->queue.empty()) ++s->processed;
                if (next) {
                    // The rest of the step goes into the next buffer. The loop then runs again,
                    // since a short buffer may be passed as a whole.
                    offset -= b->length;
                    s->current = const_cast<ALbuffer*>(next);
                    continue;
                }
                // Stopped and rewound, so playing it again starts at the beginning.
                s->state = AL_STOPPED;
                offset = 0;
                if (s->holdEnd) s->ranDry = true;
                else ended.push_back(s->id);
                break;
            }
            s->offset = static_cast<uint32_t>(offset);
        }
    }
    // Sent once the context's mutex is free, so a handler may call the al* functions. The pass
    // mutex is still held: destroying the context from here would wait for itself.
    if (!ended.empty()) Audio_VoiceEvents().NotifyFinished(ended.data(), ended.size());
}

// ---- panning ----

namespace {
using Speaker = MixerSpeaker;
MixerConfigLookup g_configLookup = nullptr;
constexpr size_t kLayoutChars = 255;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The channel id a layout name stands for, or -1.
int32_t SpeakerByName(std::string_view name) {
    static constexpr struct {
        const char* shortName;
        const char* longName;
        uint32_t channel;
    } kNames[] = {
        {"fl", "front-left", kSpeakerFL}, {"fr", "front-right", kSpeakerFR}, {"fc", "front-center", kSpeakerFC},
        {"bl", "back-left", kSpeakerBL},  {"br", "back-right", kSpeakerBR},  {"bc", "back-center", kSpeakerBC},
        {"sl", "side-left", kSpeakerSL},  {"sr", "side-right", kSpeakerSR},
    };
    // The match is exact, in lower case as listed.
    for (const auto& n : kNames)
        if (name == n.shortName || name == n.longName) return static_cast<int32_t>(n.channel);
    return -1;
}
}  // namespace

void Mixer_SetConfigLookup(MixerConfigLookup lookup) { g_configLookup = lookup; }

const char* Mixer_ConfigString(const char* section, const char* key, const char* fallback) {
    const char* value = g_configLookup ? g_configLookup(section, key) : nullptr;
    // The fallback serves both when no lookup is set and when the key is absent.
    return value ? value : fallback;
}

bool Mixer_ConfigBool(const char* section, const char* key, bool fallback) {
    const char* value = g_configLookup ? g_configLookup(section, key) : nullptr;
    if (!value) return fallback;
    // A value that is present but not in the list below means false, not the fallback.
    std::string lower(value);
    // tolower is undefined for negative values, which a plain char can hold, hence the cast.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower == "1" || lower == "true" || lower == "yes" || lower == "on";
}

void Mixer_SetSpeakerLayout(MixerSpeaker* ring, size_t count) {
    // Changes the angles of speakers named in a setting such as "fl=-45, fr=45". Speakers left out
    // keep their standard angle, and one the ring does not contain is ignored.
    const char* value = Mixer_ConfigString("layout", "layout", "");
    // Reads at most 255 characters; a longer setting is cut there.
    const std::string layout(value, strnlen(value, kLayoutChars));
    size_t at = 0;
    while (at < layout.size()) {
        size_t end = layout.find(',', at);
        if (end == std::string::npos) end = layout.size();
        std::string_view item(layout.data() + at, end - at);
        // Moves past the comma before the item is looked at, so every `continue` below goes on to
        // the next item.
        at = end + 1;
        while (!item.empty() && IsBlank(item.front())) item.remove_prefix(1);
        if (item.empty()) continue;
        const size_t eq = item.find('=');
        // Without "=" the whole item is the name. It is still checked, so a misspelt name is
        // reported.
        std::string_view name = item.substr(0, eq);
        while (!name.empty() && IsBlank(name.back())) name.remove_suffix(1);
        const int32_t channel = SpeakerByName(name);
        if (channel < 0) {
            printf("Unknown speaker for %s: \"%.*s\"\n", "layout", static_cast<int>(name.size()), name.data());
            continue;
        }
        if (eq == std::string_view::npos) continue;
        // The item is a bounded copy: strtol must not read past its end.
        const std::string digits(item.substr(eq + 1));
        char* stop = nullptr;
        // Reads whole degrees and stops at the first other character, so "45.5" gives 45. No
        // digits at all leaves the angle as it was.
        const long angle = std::strtol(digits.c_str(), &stop, 10);
        if (stop == digits.c_str()) continue;
        if (angle < -180 || angle > 180) {
            printf("Invalid angle for speaker \"%.*s\": %ld\n", static_cast<int>(name.size()), name.data(), angle);
            continue;
        }
        for (size_t i = 0; i < count; ++i)
            if (ring[i].channel == static_cast<uint32_t>(channel)) ring[i].angle = static_cast<float>(angle);
    }
}

// Replaces the order by angle with the order of channels inside an output frame. Mono and stereo
// formats match none of the ranges and keep the order already there.
void ALCdevice_struct::setSpeakerOrder() {
    static constexpr uint32_t kQuad[] = {kSpeakerFL, kSpeakerFR, kSpeakerBL, kSpeakerBR};
    static constexpr uint32_t k51[] = {kSpeakerFL, kSpeakerFR, kSpeakerFC, kSpeakerLFE, kSpeakerBL, kSpeakerBR};
    static constexpr uint32_t k61[] = {kSpeakerFL, kSpeakerFR, kSpeakerFC, kSpeakerLFE, kSpeakerBC, kSpeakerSL, kSpeakerSR};
    static constexpr uint32_t k71[] = {kSpeakerFL, kSpeakerFR, kSpeakerFC, kSpeakerLFE,
                                       kSpeakerBL, kSpeakerBR, kSpeakerSL, kSpeakerSR};
    auto set = [this](const uint32_t* order, size_t n) { std::copy(order, order + n, speakerOrder); };
    if (format >= 0x1204 && format <= 0x1206) set(kQuad, 4);
    else if (format >= 0x120A && format <= 0x120C) set(k51, 6);
    else if (format >= 0x120D && format <= 0x120F) set(k61, 7);
    else if (format >= 0x1210 && format <= 0x1212) set(k71, 8);
}

void Mixer_InitPanning(ALCdevice_struct* device) {
    std::vector<Speaker> ring;
    bool lfe = false;
    const uint32_t f = device->format;
    uint32_t panned = 0;
    // Each ring lists speakers with their angles in degrees, 0 ahead and negative to the left.
    // `panned` counts the low-frequency channel as well: for six channels the ring holds five
    // speakers.
    if (f == 0x1100 || f == 0x1101 || f == 0x10010) {
        ring = {{kSpeakerFC, 0}};
        panned = 1;
    } else if (f == 0x1102 || f == 0x1103 || f == 0x10011) {
        ring = {{kSpeakerFL, -90}, {kSpeakerFR, 90}};
        panned = 2;
    } else if (f >= 0x1204 && f <= 0x1206) {
        ring = {{kSpeakerBL, -135}, {kSpeakerFL, -45}, {kSpeakerFR, 45}, {kSpeakerBR, 135}};
        panned = 4;
    } else if (f >= 0x120A && f <= 0x120C) {
        ring = {{kSpeakerBL, -110}, {kSpeakerFL, -30}, {kSpeakerFC, 0}, {kSpeakerFR, 30}, {kSpeakerBR, 110}};
        lfe = true;
        panned = 6;
    } else if (f >= 0x120D && f <= 0x120F) {
        ring = {{kSpeakerSL, -90}, {kSpeakerFL, -30}, {kSpeakerFC, 0}, {kSpeakerFR, 30}, {kSpeakerSR, 90},
                {kSpeakerBC, 180}};
        lfe = true;
        panned = 7;  // every one of the seven channels is fed
    } else if (f >= 0x1210 && f <= 0x1212) {
        ring = {{kSpeakerBL, -150}, {kSpeakerSL, -90}, {kSpeakerFL, -30}, {kSpeakerFC, 0},
                {kSpeakerFR, 30},   {kSpeakerSR, 90},  {kSpeakerBR, 150}};
        lfe = true;
        panned = 8;
    }
    // Cleared before the format is judged, because each direction below writes just the two
    // speakers it uses.
    for (auto& row : device->panning) std::fill(std::begin(row), std::end(row), 0.0f);
    if (ring.empty()) return;
    device->pannedSpeakers = panned;
    // Applied before the sort, since new angles can change the order.
    Mixer_SetSpeakerLayout(ring.data(), ring.size());
    // Selection sort by angle, the first smallest first; the LFE stays out of
    // the ring and takes the slot after it.
    for (size_t i = 0; i < ring.size(); ++i) {
        size_t least = i;
        for (size_t j = i + 1; j < ring.size(); ++j)
            if (ring[j].angle < ring[least].angle) least = j;
        std::swap(ring[i], ring[least]);
    }
    for (size_t i = 0; i < ring.size(); ++i) device->speakerOrder[i] = ring[i].channel;
    if (lfe) device->speakerOrder[ring.size()] = kSpeakerLFE;

    constexpr double kDeg = 180.0 / 3.14159265358979323846;
    for (int32_t pos = 0; pos < kPanningDirections; ++pos) {
        float* entry = device->panning[pos];
        if (ring.size() == 1) {
            // A lone speaker gets every direction at full gain; there is no pair to share it.
            entry[kSpeakerFC] = 1.0f;
            continue;
        }
        // Undoes the index made in CalcSourceParams: 0 is 0 degrees, 64 is 45, 128 is 90, 256 is
        // -180, 384 is -90 and 448 is -45.
        double th;
        if (pos < 128) th = std::atan(pos / double(128 - pos)) * kDeg;
        else if (pos < 256) th = 90.0 + std::atan((pos - 128) / double(256 - pos)) * kDeg;
        else if (pos < 384) th = std::atan((pos - 256) / double(384 - pos)) * kDeg - 180.0;
        else th = std::atan((pos - 384) / double(512 - pos)) * kDeg - 90.0;
        bool placed = false;
        for (size_t i = 0; i + 1 < ring.size(); ++i) {
            const Speaker& a = ring[i];
            const Speaker& b = ring[i + 1];
            // Finds the two neighbours the direction lies between. The upper angle is excluded, so
            // a direction exactly on a speaker belongs to one pair.
            if (a.angle <= th && th < b.angle) {
                // Spreads the gap between the pair over a quarter circle. The squares of cosine
                // and sine add up to 1, so the power stays level as a sound moves across. Stereo
                // speakers at -90 and 90 with a sound at 0 give 45 degrees, about 0.707 each.
                const double alpha = 90.0 * (th - a.angle) / (b.angle - a.angle) / kDeg;
                entry[a.channel] = static_cast<float>(std::cos(alpha));
                entry[b.channel] = static_cast<float>(std::sin(alpha));
                placed = true;
                break;
            }
        }
        // The direction lies behind, between the last speaker and the first, so a full turn is
        // added to compare them. With speakers at 110 and -110, -180 becomes 180, halfway from 110
        // to 250, and both get about 0.707.
        if (!placed) {
            const Speaker& last = ring.back();
            const Speaker& first = ring.front();
            const double t = th < first.angle ? th + 360.0 : th;
            const double alpha = 90.0 * (t - last.angle) / (first.angle + 360.0 - last.angle) / kDeg;
            entry[last.channel] = static_cast<float>(std::cos(alpha));
            entry[first.channel] = static_cast<float>(std::sin(alpha));
        }
    }
    // Comes last because it overwrites the order by angle. The gain table is indexed by channel
    // id, so the new order does not disturb it.
    device->setSpeakerOrder();
}
