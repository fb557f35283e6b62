/*
 * Evaluates the parameter children of a sequence track at time t and writes their values into the
 * track's SequenceEvalParams. Each child's m_SubType picks the field to write, while its value
 * comes from the track at the end of its link chain. Audio children write instead to a bus owned
 * by the parent audio track and to effects owned by the children, both made on first use. Two
 * masks in the parameters steer the pass: appliedParams lists what this pass has written, and
 * heldParams carries held values from one pass to the next. Effects fill the bus from the highest
 * slot down, whether pushed singly or reassigned in child order.
 */
#include "sequence/parameter_tracks.h"

#include <algorithm>
#include <iterator>
#include <vector>

#include "audio/audio_bus_struct.h"
#include "audio/audio_effect_struct.h"
#include "audio/audio_interface.h"
#include "sequence/eval_params.h"
#include "sequence/keyframe_store.h"
#include "sequence/sequence_track.h"
#include "value/runtime_error.h"

namespace {

// The values are matched against m_SubType and also serve as bit positions in 64-bit masks, so
// they must stay below 64. The audio effect ids have to remain one unbroken range, because they
// index kEffectTypes.
enum ParameterId : int32_t {
    kParamGain = 5,
    kParamPitch = 6,
    kParamFalloff = 7,
    kParamRotation = 8,
    kParamBlendAdd = 9,
    kParamBlendMultiply = 10,
    kParamPosition = 14,
    kParamScale = 15,
    kParamOrigin = 16,
    kParamImageSpeed = 17,
    kParamImageIndex = 18,
    kParamFrameSize = 20,
    kParamCharacterSpacing = 21,
    kParamLineSpacing = 22,
    kParamParagraphSpacing = 23,
    kParamThickness = 24,
    kParamCoreColour = 25,
    kParamGlowStart = 26,
    kParamGlowEnd = 27,
    kParamGlowColour = 28,
    kParamOutlineDist = 29,
    kParamOutlineColour = 30,
    kParamShadowSoftness = 31,
    kParamShadowOffset = 32,
    kParamShadowColour = 33,
    kParamAudioBus = 34,
    kParamFirstAudioEffect = 35,
    kParamLastAudioEffect = 45,
};

// Effect types of ids 35 (bitcrusher) to 45 (tremolo).
constexpr int32_t kEffectTypes[] = {0, 11, 1, 2, 8, 3, 9, 4, 7, 5, 6};
// The range 35 to 45 needs 11 entries. Widening it without extending the table stops the build
// instead of reading past the end.
static_assert(std::size(kEffectTypes) == kParamLastAudioEffect - kParamFirstAudioEffect + 1);

// Shifting by a negative count or by 64 and more is undefined, so such ids give an empty mask,
// which neither tests nor sets anything.
uint64_t Bit(int32_t id) { return id >= 0 && id < 64 ? uint64_t{1} << id : 0; }

bool IsParameterType(int32_t type) {
    // The range test relies on the order of the track type enumerators. Passing it only admits a
    // child; ApplyChild then decides whether its type can drive its id.
    return (type >= kTrackReal && type <= kTrackString) || type == kTrackAudioEffect;
}

// The value track at the end of the link chain, null when the chain ends
// on a track without values.
SequenceValueTrack* ValueEnd(SequenceTrack* track) {
    SequenceTrack* end = track->LinkedEnd();
    // The type tested is that of the chain's end, not of the track passed in, and it is what makes
    // the cast below valid.
    const int32_t type = end->m_Type;
    return type == kTrackReal || type == kTrackColour || type == kTrackAudioEffect
               ? static_cast<SequenceValueTrack*>(end)
               : nullptr;
}

// The track's value: a real or audio-effect track's channel, a colour
// track's packed colour (whatever the channel). False, and nothing
// written, when the track gives none.
bool Evaluate(SequenceTrack* track, int32_t channel, double* out, float t, float length) {
    // The result is a double because a packed colour can need all 32 bits: a float would turn
    // 0xFF0000FF into 0xFF000100.
    SequenceValueTrack* end = ValueEnd(track);
    if (!end) return false;
    if (end->m_Type == kTrackColour) {
        uint32_t packed = 0;
        if (!end->EvaluateColour(&packed, t, length)) return false;
        *out = packed;
        return true;
    }
    // Evaluated into a local first, so a failed evaluation cannot disturb the caller's value.
    float v = 0;
    if (!end->Evaluate(channel, &v, t, length)) return false;
    *out = v;
    return true;
}

// Into a number; the destination keeps its value when there is none.
void Number(SequenceTrack* track, int32_t channel, float* dst, float t, float length) {
    double v = 0;
    if (Evaluate(track, channel, &v, t, length)) *dst = static_cast<float>(v);
}

// Into a colour (0xAABBGGRR); a number is taken as the colour it names.
void Colour(SequenceTrack* track, uint32_t* dst, float t, float length) {
    double v = 0;
    // A value outside the range of uint32_t cannot be cast directly, so it is clamped: -3 and NaN
    // give 0, 5e9 gives 0xFFFFFFFF, and a fraction is cut off.
    if (!Evaluate(track, 0, &v, t, length)) return;
    *dst = v > 0 ? static_cast<uint32_t>(std::min(v, 4294967295.0)) : 0;
}

// Byte 0 is the lowest: for 0x80FF0000, byte 2 gives 1.0 and byte 3 gives 128/255, about 0.502.
float Byte(uint32_t colour, int32_t byte) { return static_cast<float>((colour >> (8 * byte)) & 0xFF) / 255.0f; }

void ColourBytes(uint32_t colour, float (&dst)[4]) {
    for (int32_t i = 0; i < 4; ++i) dst[i] = Byte(colour, i);
}

// An audio child works on its parent's bus, so one that is not directly under an audio track has
// nothing to act on and is ignored.
SequenceAudioTrack* AudioParent(SequenceTrack* track) {
    SequenceTrack* parent = track->m_pParent;
    return parent && parent->m_Type == kTrackAudio ? static_cast<SequenceAudioTrack*>(parent) : nullptr;
}

// The audio track's bus, made first when `make` is set; null while audio is
// disabled.
AudioBusStruct* BusOf(SequenceAudioTrack* track, bool make) {
    if (!track->m_pBus && make) {
        if (ScriptObject* bus = Audio_Interface_BusCreate()) track->SetBus(bus);
    }
    // Read back from the track, so that a new bus and an existing one pass the same kind check
    // before the cast.
    ScriptObject* bus = track->m_pBus;
    return bus && bus->m_Kind == kObjectKindAudioBus ? static_cast<AudioBusStruct*>(bus) : nullptr;
}

// Every parameter of a bus or effect from the track's channel of the same
// index; a channel without a value sets the current value again.
template <typename Target>
void ApplyChannels(SequenceTrack* track, Target* target, std::vector<double> values, float t, float length) {
    // The values are a copy, so SetParam cannot alter entries that are still to be read.
    for (size_t i = 0; i < values.size(); ++i) {
        float v = static_cast<float>(values[i]);
        Number(track, static_cast<int32_t>(i), &v, t, length);
        target->SetParam(static_cast<int32_t>(i), v);
    }
}

void ApplyBus(SequenceTrack* track, bool skip, float t, float length) {
    SequenceAudioTrack* parent = AudioParent(track);
    AudioBusStruct* bus = parent ? BusOf(parent, true) : nullptr;
    if (!bus || skip) return;
    // The number of values is taken from the descriptor table, so the two must describe the same
    // parameters in the same order.
    const double* current = bus->GetParamValues();
    int32_t count = 0;
    AudioBus_ParamDescs(&count);
    ApplyChannels(track, bus, std::vector<double>(current, current + count), t, length);
}

void ApplyEffect(SequenceTrack* track, int32_t id, bool skip, float t, float length) {
    SequenceAudioTrack* parent = AudioParent(track);
    if (!parent) return;
    // The cast is valid because ApplyChild passes only tracks of type kTrackAudioEffect to this
    // function.
    auto* owner = static_cast<SequenceAudioEffectTrack*>(track);
    if (!owner->m_pEffect) {
        ScriptObject* made = Audio_Interface_EffectCreate(SequenceAudioEffect_TypeForParameter(id), nullptr);
        if (!made) return;
        // The effect is stored on its track before it is pushed. Later passes then find it and
        // neither make nor push a second one, even if the bus had no free slot.
        owner->SetEffect(made);
        AudioTrack_PushEffect(parent, made);
    }
    AudioEffectStruct* effect = AudioEffectStruct_From(owner->m_pEffect);
    if (!effect || skip) return;
    ApplyChannels(track, effect, effect->GetParamValues(), t, length);
}

// Frames advanced at the animated image speed since the keyframe under the
// head began, for graphic and instance tracks; -1 otherwise.
void ImageTime(SequenceTrack* owner, SequenceTrack* speedTrack, SequenceEvalParams* r, float t, float length) {
    r->imageTime = -1;
    if (owner->m_Type != kTrackGraphic && owner->m_Type != kTrackInstance) return;
    SequenceKeyframeStore* store = owner->GetKeyframeStore();
    // In a gap between keyframes the search returns -1, GetKeyframe turns that into null, and the
    // image time stays -1.
    const SequenceKeyframe* key = store ? store->GetKeyframe(store->FindKeyframeAtEnd(t, length)) : nullptr;
    SequenceValueTrack* speed = ValueEnd(speedTrack);
    // At a constant speed of 0.5, a keyframe starting at 10 and a head at 30 give 0.5 * 20 = 10
    // frames.
    if (key && speed) speed->IntegrateChannel(0, &r->imageTime, key->m_Time, t);
}

// Applies one child by its id; false when the child's type does not drive
// that id (nothing applied). Audio ids never count as applied.
bool ApplyChild(SequenceTrack* owner, SequenceTrack* c, int32_t id, bool skip, SequenceEvalParams* r, float t,
                float length) {
    // This is the child's own type, even when its value is read from a linked track of another
    // type.
    const int32_t type = c->m_Type;
    const bool real = type == kTrackReal;
    const bool colour = type == kTrackColour;
    const bool anyValue = real || colour || type == kTrackAudioEffect;
    TextEffectSettings& text = r->textEffects;
    // Handled before the switch because these children write to bus and effect objects instead of
    // r. The false below keeps their ids out of appliedParams.
    if (id == kParamAudioBus || (id >= kParamFirstAudioEffect && id <= kParamLastAudioEffect)) {
        if (type != kTrackAudioEffect) return false;
        if (id == kParamAudioBus)
            ApplyBus(c, skip, t, length);
        else
            ApplyEffect(c, id, skip, t, length);
        return false;
    }
    // A skipped child has its applied bit set already by an earlier one, so returning false loses
    // nothing.
    if (skip) return false;
    // Cases differ in the types they accept: some take real tracks only, geometry and blends take
    // any value track, and text colours take colour tracks only. A child that passes its type test
    // counts as applied even when it has no value at t.
    switch (id) {
        case kParamGain: if (!real) return false; Number(c, 0, &r->gain, t, length); break;
        case kParamPitch: if (!real) return false; Number(c, 0, &r->pitch, t, length); break;
        case kParamFalloff: if (!real) return false; Number(c, 0, &r->falloff, t, length); break;
        case kParamRotation: if (!anyValue) return false; Number(c, 0, &r->rotation, t, length); break;
        case kParamBlendAdd:
        case kParamBlendMultiply: {
            if (!anyValue) return false;
            // Starts from the neutral colour: zero adds nothing, all ones multiplies by 1.0. A
            // child without a value therefore resets the blend, where the Number cases would keep
            // the former value.
            uint32_t temp = id == kParamBlendAdd ? 0u : 0xFFFFFFFFu;
            Colour(c, &temp, t, length);
            ColourBytes(temp, id == kParamBlendAdd ? r->colourAdd : r->colourMultiply);
            break;
        }
        case kParamPosition:
            if (!anyValue) return false;
            // Channel 0 is x and channel 1 is y, and each is evaluated separately: if one has no
            // value, only that coordinate stays as it was.
            Number(c, 0, &r->posx, t, length);
            Number(c, 1, &r->posy, t, length);
            break;
        case kParamScale:
            if (!anyValue) return false;
            Number(c, 0, &r->scalex, t, length);
            Number(c, 1, &r->scaley, t, length);
            break;
        case kParamOrigin:
            if (!anyValue) return false;
            Number(c, 0, &r->xorigin, t, length);
            Number(c, 1, &r->yorigin, t, length);
            break;
        case kParamImageSpeed:
            if (!real) return false;
            Number(c, 0, &r->imageSpeed, t, length);
            // Set whether or not the track had a value at t; without one, imageSpeed still holds
            // its earlier number.
            r->valueGivenBits |= kValueGivenImageSpeed;
            // The owner supplies the keyframe that marks the start, the child supplies the speed
            // to add up from there.
            ImageTime(owner, c, r, t, length);
            break;
        case kParamImageIndex:
            if (!real) return false;
            Number(c, 0, &r->imageIndex, t, length);
            r->valueGivenBits |= kValueGivenImageIndex;
            break;
        case kParamFrameSize:
            if (!real) return false;
            Number(c, 0, &r->frameSizeX, t, length);
            Number(c, 1, &r->frameSizeY, t, length);
            break;
        case kParamCharacterSpacing: if (!real) return false; Number(c, 0, &r->characterSpacing, t, length); break;
        case kParamLineSpacing: if (!real) return false; Number(c, 0, &r->lineSpacing, t, length); break;
        case kParamParagraphSpacing: if (!real) return false; Number(c, 0, &r->paragraphSpacing, t, length); break;
        case kParamThickness: if (!real) return false; Number(c, 0, &text.thickness, t, length); break;
        case kParamGlowStart: if (!real) return false; Number(c, 0, &text.glowStart, t, length); break;
        case kParamGlowEnd: if (!real) return false; Number(c, 0, &text.glowEnd, t, length); break;
        case kParamOutlineDist: if (!real) return false; Number(c, 0, &text.outlineDist, t, length); break;
        case kParamShadowSoftness: if (!real) return false; Number(c, 0, &text.shadowSoftness, t, length); break;
        case kParamShadowOffset:
            if (!real) return false;
            Number(c, 0, &text.shadowOffsetX, t, length);
            Number(c, 1, &text.shadowOffsetY, t, length);
            break;
        case kParamCoreColour:
        case kParamGlowColour:
        case kParamOutlineColour:
        case kParamShadowColour: {
            if (!colour) return false;
            uint32_t& dst = id == kParamCoreColour   ? text.coreColour
                            : id == kParamGlowColour ? text.glowColour
                            : id == kParamOutlineColour ? text.outlineColour
                                                        : text.shadowColour;
            // This choice must follow the same order as the one for dst, or a colour would be
            // paired with another effect's alpha.
            float& alpha = id == kParamCoreColour   ? text.coreAlpha
                           : id == kParamGlowColour ? text.glowAlpha
                           : id == kParamOutlineColour ? text.outlineAlpha
                                                       : text.shadowAlpha;
            // Alpha is taken from the stored colour after evaluation. If the child gives no value,
            // it is worked out again from the colour already there.
            Colour(c, &dst, t, length);
            alpha = Byte(dst, 3);
            break;
        }
        default: return false;
    }
    return true;
}

}  // namespace

// Id 37 gives kEffectTypes[2], which is 1; an id outside the effect range gives -1.
int32_t SequenceAudioEffect_TypeForParameter(int32_t id) {
    return id >= kParamFirstAudioEffect && id <= kParamLastAudioEffect ? kEffectTypes[id - kParamFirstAudioEffect]
                                                                       : -1;
}

const AudioParamDesc* SequenceAudioEffect_ParamDesc(int32_t id, int32_t index) {
    // Starting at 0 makes every index fail the range test unless a descriptor table fills in the
    // count.
    int32_t count = 0;
    const AudioParamDesc* descs = id == kParamAudioBus ? AudioBus_ParamDescs(&count)
                                                       : AudioEffect_ParamDescs(SequenceAudioEffect_TypeForParameter(id), &count);
    return descs && index >= 0 && index < count ? &descs[index] : nullptr;
}

// Children are applied in list order, so of several children without hold that drive one
// parameter, the last wins. Fields that no child writes keep what the previous pass left, apart
// from the origin, which is reset.
void SequenceTrack_ApplyParameterTracks(SequenceTrack* track, SequenceEvalParams* r, uint64_t keep, float t,
                                        float length) {
    if (!track || !r) return;
    r->xorigin = r->yorigin = 0;
    r->appliedParams = 0;
    r->valueGivenBits = 0;
    // The origin has just been zeroed, so passing over a held origin child would lose its value.
    // Taking its bit out of keep has it evaluated on each pass.
    const uint64_t kept = keep & ~Bit(kParamOrigin);
    uint64_t held = r->heldParams & kept;
    for (SequenceTrack* c = track->m_pFirstChild; c; c = c->m_pNext) {
        if (!IsParameterType(c->m_Type) || c->HasTrait(kTraitDisabled)) continue;
        const int32_t id = c->m_SubType;
        const uint64_t bit = Bit(id);
        if (c->m_ParamHold) {
            // Take a held rotation child (bit 0x100) with that bit in keep. The first pass
            // evaluates it and saves the bit in heldParams; the next pass stops here and leaves
            // r->rotation alone. Once the caller drops the bit from keep, the child is evaluated
            // again.
            if (held & bit) continue;
            // A hold starts only if no earlier child of this pass has written the parameter;
            // otherwise that child's value stands.
            if (!(r->appliedParams & bit)) held |= bit;
        } else {
            // A child without hold ends the hold on its parameter, since it is about to write over
            // the held value.
            held &= ~bit;
        }
        // A held child gives way to an earlier child of this pass.
        const bool skip = c->m_ParamHold && (r->appliedParams & bit);
        if (ApplyChild(track, c, id, skip, r, t, length)) r->appliedParams |= bit;
    }
    // Masked again because the loop may have started holds on parameters outside keep; these are
    // not carried into the next pass.
    r->heldParams = held & kept;
}

void AudioTrack_PushEffect(SequenceAudioTrack* track, ScriptObject* effect) {
    AudioBusStruct* bus = track && effect ? BusOf(track, true) : nullptr;
    if (!bus) return;
    // The first effect pushed takes the highest free slot, which is the order
    // AudioTrack_AssignEffects produces from the child list.
    for (int32_t slot = kAudioTrackEffectSlots - 1; slot >= 0; --slot) {
        if (!bus->GetEffect(slot)) {
            bus->SetEffect(slot, effect);
            return;
        }
    }
    VM_Error("Failed to push effect to bus. Audio tracks cannot hold more than %d audio effect tracks\n",
             kAudioTrackEffectSlots);
}

void AudioTrack_AssignEffects(SequenceAudioTrack* track) {
    if (!track) return;
    // Slots are dealt out afresh in child order: the first child with an effect gets the top slot,
    // the next one the slot below it.
    int32_t slot = kAudioTrackEffectSlots - 1;
    for (SequenceTrack* c = track->m_pFirstChild; c; c = c->m_pNext) {
        if (c->m_Type != kTrackAudioEffect) continue;
        ScriptObject* effect = static_cast<SequenceAudioEffectTrack*>(c)->m_pEffect;
        // A child whose effect has not been made yet uses up no slot, so the children after it
        // move up.
        if (!effect) continue;
        AudioBusStruct* bus = BusOf(track, true);
        if (!bus) return;
        // Here every slot has been assigned already, so returning leaves no old effect behind to
        // clear.
        if (slot < 0) {
            VM_Error("Failed to assign effect to bus. Audio tracks cannot hold more than %d audio effect tracks\n",
                     kAudioTrackEffectSlots);
            return;
        }
        // A slot that already holds the right effect is not set again.
        if (bus->GetEffect(slot) != effect) bus->SetEffect(slot, effect);
        --slot;
    }
    // Clears the slots below the last one assigned, which may hold effects of removed children.
    // The bus is not created for this, since without one there is nothing to clear.
    if (AudioBusStruct* bus = BusOf(track, false))
        for (; slot >= 0; --slot)
            if (bus->GetEffect(slot)) bus->SetEffect(slot, nullptr);
}
