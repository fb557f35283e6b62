/*
 * Draws a sequence element of a room layer. The layer hook updates the element's sequence
 * instance, builds a matrix from the element's place and the sequence's origin, and walks the
 * track tree beside the tree of evaluation nodes, which hold each track's evaluated parameters.
 * Each drawable track is sent to a routine for its kind, and nested sequences re-enter the same
 * walk with a head position of their own. The routines share the world matrix, the render states,
 * the clip mask depth and the current track path, so each must put back what it changes before it
 * returns.
 */
#include "sequence/sequence_draw.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "draw/font.h"
#include "draw/sprite_draw.h"
#include "draw/sprite_table.h"
#include "draw/text_drawing.h"
#include "graphics/batch_hooks.h"
#include "graphics/matrix_set.h"
#include "graphics/primitives.h"
#include "graphics/render_states.h"
#include "graphics/vertex_batch.h"
#include "layers/layer_draw.h"
#include "layers/room_draw.h"
#include "sequence/eval_params.h"
#include "sequence/keyframe_data.h"
#include "sequence/keyframe_store.h"
#include "sequence/sequence.h"
#include "sequence/sequence_eval.h"
#include "sequence/sequence_instance.h"
#include "sequence/sequence_manager.h"
#include "sequence/sequence_particle_services.h"
#include "sequence/sequence_track.h"
#include "sequence/sprite_sequence.h"
#include "sequence/track_path.h"
#include "runner/run_globals.h"
#include "value/instance.h"
#include "value/instance_map.h"

namespace {

// Render-state values (Direct3D codes).
constexpr int32_t kCmpEqual = 3, kCmpLessEqual = 4, kCmpGreater = 5;
constexpr int32_t kStencilKeep = 1, kStencilZero = 2, kStencilReplace = 3, kStencilIncrement = 7,
                  kStencilDecrement = 8;
// Marks a slot that Apply must skip. As an int32_t it is a large negative number, so a state
// really holding that value would be skipped too.
constexpr int32_t kLeave = static_cast<int32_t>(0xCAFEBABE);
constexpr int kRS_AlphaFunc = 11;

// Text parameter bits of a node's applied parameters.
constexpr uint64_t kFrameSizeGiven = 0x100000, kCharSpacingGiven = 0x200000, kLineSpacingGiven = 0x400000,
                   kParagraphSpacingGiven = 0x800000;

// Instance flags: drawn by the sequence, visible, and not destroyed, deactivated or awaiting destruction.
constexpr uint32_t kSequenceDrawMask = 0x1100013, kSequenceDrawn = 0x1000010;

// These tracks feed values into their parent's evaluation and have no picture. DrawTracks passes
// over them without taking an evaluation node, so this list must agree with the tracks that
// evaluation makes no node for.
bool IsParameterTrack(int32_t type) {
    return type == kTrackReal || type == kTrackColour || type == kTrackBool || type == kTrackString ||
           type == kTrackAudioEffect;
}

// Nine render states, in the order the stencil passes save and apply them;
// kLeave leaves one alone.
struct StencilStateBlock {
    // The order is also that of the kSlot constants below: kSlotPass is 3, and entry 3 is
    // kRS_StencilPass. Change the two together.
    static constexpr int kIds[9] = {kRS_StencilRef, kRS_StencilEnable, kRS_StencilFunc,
                                    kRS_StencilPass, kRS_ColourWriteEnable, kRS_ZWriteEnable,
                                    kRS_AlphaTestEnable, kRS_AlphaRef, kRS_AlphaFunc};
    int32_t values[9] = {kLeave, kLeave, kLeave, kLeave, kLeave, kLeave, kLeave, kLeave, kLeave};

    void Apply() const {
        for (int k = 0; k < 9; ++k)
            if (values[k] != kLeave) g_RenderStates.SetRenderState(kIds[k], values[k]);
    }
    // Fills all nine slots, so applying the result later puts back the whole set, while a block
    // filled by hand changes just the slots it names.
    static StencilStateBlock Current() {
        StencilStateBlock b;
        for (int k = 0; k < 9; ++k) b.values[k] = g_RenderStates.GetRenderState(kIds[k]);
        return b;
    }
};
enum { kSlotRef, kSlotEnable, kSlotFunc, kSlotPass, kSlotColourWrite, kSlotDepthWrite, kSlotAlphaTest, kSlotAlphaRef,
       kSlotAlphaFunc };

// How many clip mask levels enclose what is being drawn. A clip mask takes it as the stencil value
// its own pixels must already have, so it must be back at its old value when each part is done.
int32_t g_ClipMaskDepth = 0;
std::vector<StencilStateBlock>* g_TextClipLevels = nullptr;  // made on first use
// The states found before the first text clip level. They are taken while the level list is empty
// and applied when it becomes empty again.
StencilStateBlock g_TextClipSavedStates;

// Puts the world matrix back when the scope ends, when it was changed.
class WorldScope {
public:
    // The matrix is read even if it is not changed later. Scopes nest: an inner one saves what the
    // outer one set, and they unwind in reverse order.
    WorldScope() { GR_D3D_GetMatrix(kMatrixWorld, &m_saved); }
    ~WorldScope() {
        if (!m_changed) return;
        GR_D3D_SetMatrix(kMatrixWorld, m_saved);
        GR_D3D_MarkViewChanged();
    }
    // A copy would put the matrix back a second time, possibly over one set in between.
    WorldScope(const WorldScope&) = delete;
    WorldScope& operator=(const WorldScope&) = delete;
    const Matrix44& Saved() const { return m_saved; }
    // world = local x saved world: local applies first.
    void Compose(const Matrix44& local) { Set(Matrix_MultiplyRet(local, m_saved)); }
    // Replaces the matrix outright. Compose builds on the saved matrix, not on the current one, so
    // composing twice does not add up.
    void Set(const Matrix44& world) {
        m_changed = true;
        GR_D3D_SetMatrix(kMatrixWorld, world);
        GR_D3D_MarkViewChanged();
    }

private:
    Matrix44 m_saved;
    bool m_changed = false;
};

// Copies the node's flat array into a Matrix44, element by element, so both must use the same
// layout: x and y scale and rotation in the first two rows, translation in elements 12 and 13.
Matrix44 NodeMatrix(const SequenceEvalNode& node) {
    Matrix44 m;
    std::copy(std::begin(node.params.matrix), std::end(node.params.matrix), m.m);
    return m;
}

const Matrix44& Identity() {
    static const Matrix44 identity = [] {
        Matrix44 m;
        Matrix_Identity(&m);
        return m;
    }();
    return identity;
}

// What stays the same through the whole recursion. It holds references, so it must not outlive the
// Layer_DrawSequence call that makes it.
struct Pass {
    const CullRect& rect;
    const RoomLayer& layer;
    LayerElement& element;
};

// The tracks are drawn under `local`, the transform of the element and the
// tracks above them, applied before the world matrix. Plain sprite frames
// carry it into their vertices (CSprite::DrawThrough), so a layer of
// elements joins one batch; a track that needs the world matrix (a clip
// mask's stencil passes, text, instances, particle systems, and sprites the
// vertex road refuses) sets it to local x world for its own subtree alone,
// which then draws under the identity. Instance tracks draw their instances
// under the identity world matrix.
void DrawTracks(const Pass& pass, SequenceEvalNode* node, SequenceTrack* track, Sequence* sequence, float h, float p,
                float d, const Matrix44& local);

// Finds the keyframe under h and, when asked, its index by a search through the store. The index
// is -1 when there is no keyframe. A null store gives a null keyframe, so the loop below is not
// reached without a store.
SequenceKeyframe* KeyframeAt(SequenceTrack* track, float h, const Sequence& sequence, int32_t* index = nullptr) {
    SequenceKeyframeStore* store = track->GetKeyframeStore();
    SequenceKeyframe* k = KeyframeStore_FindAt(store, h, sequence.m_Length);
    if (index) *index = -1;
    if (k && index)
        for (int32_t i = 0; i < store->GetKeyframeCount(); ++i)
            if (store->GetKeyframe(i) == k) *index = i;
    return k;
}

// The time after a keyframe's start at which the next keyframe (or the end) begins.
float KeyframeSpan(const SequenceKeyframeStore& store, int32_t i, float sequenceLength) {
    const SequenceKeyframe* k = store.GetKeyframe(i);
    // Without stretch the keyframe's own length counts, wherever the next one starts.
    if (!k->m_Stretch) return k->m_Length;
    const SequenceKeyframe* next = store.GetKeyframe(i + 1);
    // A stretched keyframe at 10 with the next at 25 spans 15. As the last one in a sequence of
    // length 60 it spans 50, which relies on GetKeyframe giving null just past the end.
    return (next ? next->m_Time : sequenceLength) - k->m_Time;
}

// The track's colour (0xBBGGRR) and alpha from its node and the element's blend and alpha.
void TrackColour(const SequenceEvalParams& params, const LayerElement& element, uint32_t* colour, float* alpha) {
    uint32_t packed = 0;
    for (int c = 0; c < 3; ++c) {
        const float blend = static_cast<float>((element.blend >> (8 * c)) & 0xFF);
        // Each channel is scaled by the blend byte, limited, then cut to a whole number: multiply
        // 0.5, add 0 and blend 255 give 127.5, stored as 127. The alpha below is capped at 1 but
        // not raised to 0, so callers that need that do it themselves.
        const float v = std::clamp((params.colourMultiply[c] + params.colourAdd[c]) * blend, 0.0f, 255.0f);
        packed |= static_cast<uint32_t>(v) << (8 * c);
    }
    *colour = packed;
    *alpha = std::min(1.0f, (params.colourMultiply[3] + params.colourAdd[3]) * element.alpha);
}

Sequence* SpriteSequenceOf(const CSprite* sprite) {
    return sprite ? dynamic_cast<Sequence*>(sprite->sequence) : nullptr;
}

// The frame of a sprite with a sequence of its own at position q of that sequence.
int32_t SpriteSequenceFrame(Sequence* inner, float q, float h, float p) {
    // The direction comes from the outer head's movement, and a head that stands still counts as
    // forward. The wrap takes it by address and may turn it.
    float direction = p <= h ? 1.0f : -1.0f;
    bool finished = false, wrapped = false;
    Sequence_WrapHeadPosition(inner, &q, &direction, &finished, &wrapped);
    SequenceTrack* frames = inner->m_pFirstTrack;
    // The frames track is expected to be the first track. Without a usable one the answer is frame
    // 0, while a position with no keyframe data under it answers -1.
    if (!frames || frames->m_Type != kTrackSpriteFrames || frames->GetNumKeyframes() <= 0) return 0;
    SequenceKeyframe* k = KeyframeStore_FindAt(frames->GetKeyframeStore(), q, inner->m_Length);
    const auto* data = k ? dynamic_cast<SequenceSpriteFramesKeyframeData*>(k->FirstData()) : nullptr;
    return data ? data->m_ImageIndex : -1;
}

void DrawGraphicTrack(const Pass& pass, SequenceEvalNode* node, SequenceTrack* track, Sequence* sequence, float h,
                      float p, const Matrix44& local) {
    int32_t ki = -1;
    SequenceKeyframe* k = KeyframeAt(track, h, *sequence, &ki);
    const auto* data = k ? dynamic_cast<SequenceGraphicKeyframeData*>(k->FirstData()) : nullptr;
    CSprite* sprite = data ? Sprite_Data(data->m_SpriteIndex) : nullptr;
    if (!sprite) return;
    const SequenceEvalParams& params = node->params;
    const int32_t frames = Layer_GetSpriteFrameCount(data->m_SpriteIndex);
    float image = 0;
    // A sprite with one frame stays at image 0, so the timing work is skipped.
    if (frames > 1) {
        // The last whole frame of a stretched keyframe: at 10 with the next at 20, n is 9, so t
        // runs from 0 to 9 and does not reach the next keyframe's start.
        const float n = k->m_Stretch ? KeyframeSpan(*track->GetKeyframeStore(), ki, sequence->m_Length) - 1
                                     : k->m_Length;
        const float t = std::min(std::max(h, k->m_Time), k->m_Time + n) - k->m_Time;
        const float r = SequenceDraw_SpriteRate(data->m_SpriteIndex, *sequence);
        // Sprite frames shown so far. With a rate of 0.25 and t at 8 the position is 2. An
        // evaluated image time that is not negative takes the place of t.
        float q = r * t;
        if ((params.valueGivenBits & kValueGivenImageSpeed) && params.imageTime >= 0) q = r * params.imageTime;
        Sequence* inner = SpriteSequenceOf(sprite);
        // An image index given by the evaluation wins over any timing. It is limited to the frames
        // there are, not wrapped.
        if (params.valueGivenBits & kValueGivenImageIndex) {
            image = std::clamp(std::trunc(params.imageIndex), 0.0f, static_cast<float>(frames - 1));
            // std::clamp lets NaN through, because its comparisons are all false, so NaN is
            // replaced afterwards.
            if (std::isnan(params.imageIndex)) image = 0;
        } else if (!inner) {
            // Truncated, then wrapped into [0, frames); a value beyond int range wraps as its remainder.
            const double whole = std::trunc(static_cast<double>(q));
            double wrappedFrame = std::isfinite(whole) ? std::fmod(whole, frames) : 0;
            // fmod keeps the sign of its first argument. With 4 frames, a q of -1.5 truncates to
            // -1 and becomes 3, the last frame.
            if (wrappedFrame < 0) wrappedFrame += frames;
            image = static_cast<float>(wrappedFrame);
        } else {
            image = static_cast<float>(SpriteSequenceFrame(inner, q, h, p));
        }
    }
    uint32_t colour;
    float alpha;
    TrackColour(params, pass.element, &colour, &alpha);
    // TrackColour leaves a negative alpha as it is.
    alpha = std::max(alpha, 0.0f);
    const float ox = static_cast<float>(sprite->originX), oy = static_cast<float>(sprite->originY);
    // True means the sprite was drawn with the transform in its vertices, and the world matrix was
    // not touched. Otherwise the same transform goes into the world matrix below.
    if (sprite->DrawThrough(local, colour, image, ox + pass.layer.x, oy + pass.layer.y, alpha)) return;
    WorldScope world;
    world.Compose(local);
    if (sprite->NineSliceEnabled()) {
        // The lengths of the matrix's first two rows are the node's x and y scale whatever its
        // rotation: a row of (0, 2) gives 2. They are not negative, so a mirrored axis stays
        // mirrored in the matrix.
        const float sx = std::hypot(params.matrix[0], params.matrix[1]);
        const float sy = std::hypot(params.matrix[4], params.matrix[5]);
        // Scales within a thousandth of 1 count as unscaled, so rounding in the matrix does not
        // send a sprite down the stretching path.
        if (sx < 0.999f || sx > 1.001f || sy < 0.999f || sy > 1.001f) {
            // Stretched by the slices: the scale leaves the world matrix and goes to the sprite.
            WorldScope scope;
            // The inner scope has read back the matrix composed just above, so this is local x
            // world, not the caller's world.
            Matrix44 world = scope.Saved();
            for (int c = 0; c < 4; ++c) {
                // The first row carries the x scale and the second the y scale, as local applies
                // first. A scale of 0 cannot be divided out and is left in.
                if (sx != 0) world.m[c] /= sx;
                if (sy != 0) world.m[4 + c] /= sy;
            }
            scope.Set(world);
            // The origin is multiplied by the scale because the matrix no longer does it: an
            // origin of 16 at scale 2 goes in as 32.
            sprite->Draw(colour, image, sx * ox + pass.layer.x, sy * oy + pass.layer.y, sx, sy, 0, alpha);
            return;
        }
    }
    sprite->Draw(colour, image, ox + pass.layer.x, oy + pass.layer.y, 1, 1, 0, alpha);
}

void DrawSequenceTrack(const Pass& pass, SequenceEvalNode* node, SequenceTrack* track, Sequence* sequence, float h,
                       float p, const Matrix44& local) {
    int32_t ki = -1;
    SequenceKeyframe* k = KeyframeAt(track, h, *sequence, &ki);
    SequenceKeyframeData* first = k ? k->FirstData() : nullptr;
    const auto* data = dynamic_cast<SequenceSequenceKeyframeData*>(first);
    Sequence* nested = data ? SequenceManager().GetSequence(data->m_SequenceIndex) : nullptr;
    if (!nested) return;
    // Keyframe, data and nested sequence all join the track path, so what lies inside is looked up
    // under a path of its own even when the same sequence is used in several places.
    TrackPathScope keyframeScope(k), dataScope(first), nestedScope(nested);
    const float n = KeyframeSpan(*track->GetKeyframeStore(), ki, sequence->m_Length);
    const float whole = std::trunc(h);
    // The range is half open and tested on the whole frame: for a start of 10 and a span of 5, a
    // head at 14.9 still draws and one at 15 does not.
    if (!(k->m_Time <= whole && whole < k->m_Time + n)) return;
    GR_D3D_MarkViewChanged();
    const float last = k->m_Time + n - 1;
    // Holds the head at the last whole frame, so 14.9 becomes 14 in that example. For a span below
    // 1 the last frame would fall before the start, and std::clamp needs its bounds in order,
    // hence the max.
    const float w = std::clamp(h, k->m_Time, std::max(k->m_Time, last));
    const float wp = std::clamp(p, k->m_Time, std::max(k->m_Time, last));
    // Nested frames per outer frame. For speed type 0, a nested speed of 30 inside an outer speed
    // of 60 gives 0.5; for other types the nested speed is used undivided. An outer speed of 0
    // leaves the rate at 1.
    float r = 1;
    if (sequence->m_PlaybackSpeed != 0) {
        r = nested->m_PlaybackSpeed;
        if (sequence->m_PlaybackSpeedType == 0) r /= sequence->m_PlaybackSpeed;
    }
    if (node->params.valueGivenBits & kValueGivenImageSpeed) r *= node->params.imageSpeed;
    // With the head at 14, the start at 10 and a rate of 0.5, the nested head is at 2. It is then
    // wrapped by the nested sequence's own rules.
    float q = (w - k->m_Time) * r;
    float direction = p > h ? -1.0f : 1.0f;
    bool finished = false, wrapped = false;
    Sequence_WrapHeadPosition(nested, &q, &direction, &finished, &wrapped);
    // The nested sequence's tracks pair with the child nodes of this track's node, and the
    // transform so far carries on into them.
    DrawTracks(pass, node->firstChild, nested->m_pFirstTrack, nested, q, (wp - k->m_Time) * r, direction, local);
}

void DrawChildren(const Pass& pass, SequenceTrack* track, SequenceEvalNode* node, Sequence* sequence, float h,
                  float p, float d) {
    TrackPathScope scope(track);
    // Starts from the identity because the world matrix already holds the clip mask's transform.
    // The mask or subject track's own node matrix is not applied.
    DrawTracks(pass, node->firstChild, track->m_pFirstChild, sequence, h, p, d, Identity());
}

// Under the world matrix: the caller has set it.
void DrawClipMaskTrack(const Pass& pass, SequenceEvalNode* node, SequenceTrack* track, Sequence* sequence, float h,
                       float p, float d) {
    SequenceTrack *mask = nullptr, *subject = nullptr;
    SequenceEvalNode *maskNode = nullptr, *subjectNode = nullptr;
    SequenceEvalNode* childNode = node->firstChild;
    // Tracks and nodes are paired by position, and the search ends once both parts are found. A
    // part that is absent is drawn as nothing.
    for (SequenceTrack* child = track->m_pFirstChild; child && childNode && !(mask && subject);
         child = child->m_pNext, childNode = childNode->next) {
        if (child->m_Type == kTrackClipMaskMask) {
            mask = child;
            maskNode = childNode;
        } else if (child->m_Type == kTrackClipMaskSubject) {
            subject = child;
            subjectNode = childNode;
        }
    }
    auto drawPart = [&](SequenceTrack* part, SequenceEvalNode* partNode) {
        if (part) DrawChildren(pass, part, partNode, sequence, h, p, d);
    };
    // Used for both mask passes. The alpha test keeps transparent pixels out of the stencil count,
    // and with colour and depth writes off the mask leaves a trace in the stencil alone.
    auto maskState = [] {
        g_RenderStates.SetRenderState(kRS_AlphaTestEnable, 1);
        g_RenderStates.SetRenderState(kRS_AlphaRef, 0);
        g_RenderStates.SetRenderState(kRS_AlphaFunc, kCmpGreater);
        g_RenderStates.SetRenderState(kRS_ColourWriteEnable, 0);
        g_RenderStates.SetRenderState(kRS_ZWriteEnable, 0);
    };
    // A clip mask inside another's subject counts from that subject's level,
    // so it clips to the intersection; each puts back the states it found.
    const int32_t depth = g_ClipMaskDepth;
    // The outermost mask saves the full states. Inner ones rely on the nine read next, which must
    // be taken before maskState changes them.
    if (depth == 0) g_RenderStates.SaveStates();
    const StencilStateBlock found = StencilStateBlock::Current();

    // Mask: count up where the mask draws pixels of alpha above 0.
    maskState();
    g_RenderStates.SetRenderState(kRS_StencilEnable, 1);
    g_RenderStates.SetRenderState(kRS_StencilFunc, kCmpEqual);
    g_RenderStates.SetRenderState(kRS_StencilRef, depth);
    // At depth 0, pixels still at 0 go to 1. At depth 1, only pixels the outer mask raised to 1 go
    // to 2, which yields the intersection. A pixel drawn twice by the mask no longer equals the
    // reference, so it counts once.
    g_RenderStates.SetRenderState(kRS_StencilPass, kStencilIncrement);
    g_ClipMaskDepth = depth + 1;
    drawPart(mask, maskNode);
    g_ClipMaskDepth = depth;
    // Just the colour, depth and alpha test slots return to what was found; the stencil slots stay
    // at kLeave, since the subject still needs the test.
    StencilStateBlock drawing;
    for (int slot : {kSlotColourWrite, kSlotDepthWrite, kSlotAlphaTest, kSlotAlphaRef, kSlotAlphaFunc})
        drawing.values[slot] = found.values[slot];
    drawing.Apply();

    // Subject: drawn where every enclosing mask and this one counted.
    g_RenderStates.SetRenderState(kRS_StencilRef, depth + 1);
    // Keeping the stencil lets the subject overlap itself without disturbing the counts that the
    // erase pass relies on.
    g_RenderStates.SetRenderState(kRS_StencilPass, kStencilKeep);
    g_ClipMaskDepth = depth + 1;
    drawPart(subject, subjectNode);
    g_ClipMaskDepth = depth;

    // Erase: the mask again, counting back down to the level found.
    g_RenderStates.SetRenderState(kRS_StencilRef, depth + 1);
    g_RenderStates.SetRenderState(kRS_StencilFunc, kCmpEqual);
    // Pixels at depth + 1 drop back to depth, so a later mask at the same level starts from the
    // values this one started from.
    g_RenderStates.SetRenderState(kRS_StencilPass, kStencilDecrement);
    maskState();
    g_ClipMaskDepth = depth + 1;
    drawPart(mask, maskNode);
    g_ClipMaskDepth = depth;
    if (depth == 0) g_RenderStates.RestoreStates(false);
    else found.Apply();
}

void DrawInstanceTrack(const Pass& pass, SequenceTrack* track, Sequence* sequence, float h) {
    SequenceKeyframe* k = KeyframeAt(track, h, *sequence);
    if (!k) return;
    TrackPathScope keyframeScope(k);
    SequenceInstance* instance = SequenceManager().GetInstance(pass.element.sequenceInstance);
    // Channels are needed because one keyframe can name several instances, each drawn in turn
    // below.
    if (!instance || !k->m_pChannels) return;
    // Instances draw at their own room place, angle and scale, which the
    // sequence's evaluation gave them: not under the element's transform.
    WorldScope world;
    world.Set(Identity());
    // The ids first: a Draw event may change the instance's states.
    std::vector<int32_t> ids;
    k->m_pChannels->ForEach([&](int32_t, SequenceKeyframeData* data) {
        if (!data) return;
        TrackPathScope dataScope(data);
        // The lookup uses the current path, so the sequence, track, keyframe and data scopes must
        // all be open at this point.
        const InstanceTrackState* state = instance->trackInstances.FindCurrent();
        if (state) ids.push_back(state->instanceId);
    });
    for (int32_t id : ids) {
        // Looked up again by id, because an instance drawn earlier in the loop may have removed
        // this one.
        Instance* inst = InstanceMap_Find(id);
        // Two bits must be set (0x1000000 and 0x10) and three must be clear (0x100000, 0x2 and
        // 0x1); other flags do not matter.
        if (inst && (inst->m_Instflags & kSequenceDrawMask) == kSequenceDrawn) Layer_DrawInstanceImage(inst);
    }
}

// The frame quad of a text track, at the current depth, untextured.
void DrawFrameQuad(float w, float h) {
    // Three floats and a packed colour make 16 bytes, which must match the vertex size passed to
    // the allocation.
    struct Vertex {
        float x, y, z;
        uint32_t colour;
    };
    auto* v = static_cast<Vertex*>(GR_Batch_AllocVertices(kPrimTriangleStrip, nullptr, 16, 4));
    if (!v) return;
    const float z = g_MatrixSet.depth;
    // Strip order: top left, bottom left, top right, bottom right. The added 1 makes a frame of
    // 100 by 40 reach to 101 and 41.
    v[0] = {0, 0, z, 0xFFFFFFFF};
    v[1] = {0, h + 1, z, 0xFFFFFFFF};
    v[2] = {w + 1, 0, z, 0xFFFFFFFF};
    v[3] = {w + 1, h + 1, z, 0xFFFFFFFF};
    // Flushed at once, so the quad is drawn under the stencil states its caller has just set and
    // not under those that follow.
    GR_Batch_Flush();
}

void DrawTextTrack(const Pass& pass, SequenceEvalNode* node, SequenceTrack* track, Sequence* sequence, float h) {
    SequenceKeyframe* k = KeyframeAt(track, h, *sequence);
    const auto* data = k ? dynamic_cast<SequenceTextKeyframeData*>(k->FirstData()) : nullptr;
    if (!data || !data->m_pText) return;
    const SequenceEvalParams& params = node->params;
    // The font, colour and alpha are shared with the rest of drawing, so they are kept here and
    // put back at the end. The returns above come before any of them is changed.
    const int32_t font = GR_Text_GetFont();
    const uint32_t drawColour = GR_Draw_GetColour();
    const float drawAlpha = GR_Draw_GetAlpha();
    GR_Text_SetFont(data->m_FontIndex);
    uint32_t colour;
    float alpha;
    TrackColour(params, pass.element, &colour, &alpha);
    GR_Draw_SetColour(colour);
    GR_Draw_SetAlpha(std::max(alpha, 0.0f));

    const uint64_t given = params.appliedParams;
    // The frame size falls back to -1 and the spacings to 0 when the evaluation gave no value for
    // them.
    const float frameW = (given & kFrameSizeGiven) ? params.frameSizeX : -1;
    const float frameH = (given & kFrameSizeGiven) ? params.frameSizeY : -1;
    const float charSpacing = (given & kCharSpacingGiven) ? params.characterSpacing : 0;
    const float lineSpacing = (given & kLineSpacingGiven) ? params.lineSpacing : 0;
    const float paragraphSpacing = (given & kParagraphSpacingGiven) ? params.paragraphSpacing : 0;
    TrackLines lines;
    float width = 0, height = 0;
    GR_Text_LayoutForTrack(data->m_pText, &lines, frameW, frameH, static_cast<int32_t>(data->m_Alignment),
                           data->m_Wrap != 0, &width, &height, charSpacing, lineSpacing, paragraphSpacing);

    // Two units of overrun are tolerated: in a frame 100 wide, wrapped text 102 wide is drawn
    // unclipped and text 103 wide is clipped.
    const bool clip = data->m_Wrap && (width > frameW + 2 || height > frameH + 2);
    bool alphaTestWasOff = false;
    if (clip) {
        if (!g_TextClipLevels) g_TextClipLevels = new std::vector<StencilStateBlock>();
        if (g_TextClipLevels->empty()) {
            g_TextClipSavedStates = StencilStateBlock::Current();
            g_RenderStates.SetRenderState(kRS_StencilEnable, 1);
        }
        StencilStateBlock level;
        // The first level uses reference 1. The test passes where the reference is greater than
        // the stored value, so frame pixels at 0 are replaced by 1, while colour and depth writes
        // are off.
        level.values[kSlotRef] = static_cast<int32_t>(g_TextClipLevels->size()) + 1;
        level.values[kSlotFunc] = kCmpGreater;
        level.values[kSlotPass] = kStencilReplace;
        level.values[kSlotColourWrite] = 0;
        level.values[kSlotDepthWrite] = 0;
        g_TextClipLevels->push_back(level);
        level.Apply();
        const StencilStateBlock& saved = g_TextClipSavedStates;
        alphaTestWasOff = saved.values[kSlotAlphaTest] == 0;
        // Alpha test is switched on just for the frame quad, then off again for the text, so the
        // glyphs are blended as they would be without clipping.
        if (alphaTestWasOff) {
            g_RenderStates.SetRenderState(kRS_AlphaTestEnable, 1);
            g_RenderStates.SetRenderState(kRS_AlphaRef, 0);
            g_RenderStates.SetRenderState(kRS_AlphaFunc, kCmpGreater);
        }
        DrawFrameQuad(frameW, frameH);
        const size_t count = g_TextClipLevels->size();
        g_RenderStates.SetRenderState(kRS_StencilPass, kStencilIncrement);
        // At the first level the text passes wherever the stencil is at least 1. Its own pixels
        // raise the count, and with an equal test a second glyph over the same pixel would then be
        // rejected.
        g_RenderStates.SetRenderState(kRS_StencilFunc, count < 2 ? kCmpLessEqual : kCmpEqual);
        // The first level gets back the colour and depth writes found before clipping, so a caller
        // that had them off, such as a clip mask's mask pass, keeps them off.
        g_RenderStates.SetRenderState(kRS_ColourWriteEnable, count <= 1 ? saved.values[kSlotColourWrite] : 0);
        g_RenderStates.SetRenderState(kRS_ZWriteEnable, count <= 1 ? saved.values[kSlotDepthWrite] : 0);
        if (alphaTestWasOff) {
            g_RenderStates.SetRenderState(kRS_AlphaTestEnable, 0);
            g_RenderStates.SetRenderState(kRS_AlphaRef, saved.values[kSlotAlphaRef]);
            g_RenderStates.SetRenderState(kRS_AlphaFunc, saved.values[kSlotAlphaFunc]);
        }
    }
    FontEffectSettings effects;
    const TextEffectSettings& e = params.textEffects;
    effects.enabled = e.effectsEnabled != 0;
    effects.thickness = e.thickness;
    effects.coreColour = e.coreColour;
    effects.coreAlpha = e.coreAlpha;
    effects.glowEnable = e.glowEnabled != 0;
    effects.glowStart = e.glowStart;
    effects.glowEnd = e.glowEnd;
    effects.glowColour = e.glowColour;
    effects.glowAlpha = e.glowAlpha;
    effects.outlineEnable = e.outlineEnabled != 0;
    effects.outlineDistance = e.outlineDist;
    effects.outlineColour = e.outlineColour;
    effects.outlineAlpha = e.outlineAlpha;
    effects.dropShadowEnable = e.dropShadowEnabled != 0;
    effects.dropShadowSoftness = e.shadowSoftness;
    effects.dropShadowOffsetX = e.shadowOffsetX;
    effects.dropShadowOffsetY = e.shadowOffsetY;
    effects.dropShadowColour = e.shadowColour;
    effects.dropShadowAlpha = e.shadowAlpha;
    // Drawn at 0, 0 because the world matrix already holds the track's place. The character
    // spacing must be the one given to the layout, or the measured lines would not fit.
    GR_Text_DrawLines(lines, &effects, 0, 0, charSpacing);
    if (clip) {
        // Clear this level's stencil with the frame quad again.
        if (alphaTestWasOff) {
            g_RenderStates.SetRenderState(kRS_AlphaTestEnable, 1);
            g_RenderStates.SetRenderState(kRS_AlphaRef, 0);
            g_RenderStates.SetRenderState(kRS_AlphaFunc, kCmpGreater);
        }
        g_RenderStates.SetRenderState(kRS_StencilPass, kStencilZero);
        g_RenderStates.SetRenderState(kRS_StencilFunc, kCmpEqual);
        g_RenderStates.SetRenderState(kRS_ColourWriteEnable, 0);
        g_RenderStates.SetRenderState(kRS_ZWriteEnable, 0);
        DrawFrameQuad(frameW, frameH);
        g_TextClipLevels->erase(g_TextClipLevels->begin());
        if (g_TextClipLevels->empty()) g_TextClipSavedStates.Apply();
    }
    GR_Text_SetFont(font);
    GR_Draw_SetColour(drawColour);
    GR_Draw_SetAlpha(drawAlpha);
}

void DrawParticleTrack(const Pass& pass, SequenceEvalNode* node, SequenceTrack* track, Sequence* sequence, float h) {
    SequenceKeyframe* k = KeyframeAt(track, h, *sequence);
    auto* data = k ? dynamic_cast<SequenceParticleKeyframeData*>(k->FirstData()) : nullptr;
    SequenceInstance* instance = SequenceManager().GetInstance(pass.element.sequenceInstance);
    if (!instance) return;
    const SequenceParticleServices& particles = Sequence_GetParticleServices();
    const int32_t id = track->m_Id;
    auto recorded = instance->particleKeyframes.find(id);
    // The system belongs to one keyframe's data. When the head moves to other data, or to none,
    // the old system is destroyed and its entry set to -1, which means no system.
    if (recorded != instance->particleKeyframes.end() && recorded->second != data) {
        auto system = instance->particleSystems.find(id);
        if (system != instance->particleSystems.end() && system->second != -1) {
            if (particles.destroy) particles.destroy(system->second);
            system->second = -1;
        }
    }
    auto system = instance->particleSystems.find(id);
    int32_t s = system != instance->particleSystems.end() ? system->second : -1;
    // Made on the first draw that needs it and kept for later draws. If creation answers -1, that
    // is stored and the next draw tries again.
    if (s == -1 && data && data->m_ParticleSystemIndex != -1 && particles.create) {
        s = particles.create(data->m_ParticleSystemIndex);
        instance->particleSystems[id] = s;
    }
    if (s != -1 && particles.draw) {
        uint32_t colour;
        float alpha;
        TrackColour(node->params, pass.element, &colour, &alpha);
        particles.draw(s, colour, alpha);
    }
    // Recorded even when null, so that leaving and re-entering a keyframe is seen as a change. The
    // pointer is only compared here, not followed.
    instance->particleKeyframes[id] = data;
}

void DrawByKind(const Pass& pass, SequenceEvalNode* node, SequenceTrack* track, Sequence* sequence, float h, float p,
                float d, const Matrix44& local) {
    // The first three kinds take the transform themselves. The next three need it in the world
    // matrix and go on below; any other kind has no picture, and its children are drawn by
    // DrawTracks.
    switch (track->m_Type) {
    case kTrackGraphic: DrawGraphicTrack(pass, node, track, sequence, h, p, local); return;
    case kTrackSequence: DrawSequenceTrack(pass, node, track, sequence, h, p, local); return;
    case kTrackInstance: DrawInstanceTrack(pass, track, sequence, h); return;
    case kTrackClipMask: case kTrackText: case kTrackParticle: break;
    default: return;
    }
    // Opened for this track's own drawing and closed before its children are walked, as they
    // receive the transform as an argument.
    WorldScope world;
    world.Compose(local);
    switch (track->m_Type) {
    case kTrackClipMask: DrawClipMaskTrack(pass, node, track, sequence, h, p, d); break;
    case kTrackText: DrawTextTrack(pass, node, track, sequence, h); break;
    case kTrackParticle: DrawParticleTrack(pass, node, track, sequence, h); break;
    default: break;
    }
}

void DrawTracks(const Pass& pass, SequenceEvalNode* node, SequenceTrack* track, Sequence* sequence, float h, float p,
                float d, const Matrix44& outer) {
    if (!sequence) return;
    for (; track; track = track->m_pNext) {
        // Parameter and disabled tracks are passed over before a node is taken, because the nodes
        // are paired with the remaining tracks in order.
        if (IsParameterTrack(track->m_Type) || !track->IsEnabled()) continue;
        SequenceEvalNode* current = node;
        // Advances before the visibility test, since a hidden track still has its node. With a
        // hidden graphic track before a text track, skipping this step would give the text the
        // graphic's node.
        node = node ? node->next : nullptr;
        // Hiding a track hides its whole subtree, as the walk into its children is not reached.
        if (!track->IsVisible()) continue;
        // The mask and subject of a clip mask are drawn by the clip mask alone.
        if (track->m_Type == kTrackClipMaskMask || track->m_Type == kTrackClipMaskSubject) continue;
        if (!current) continue;
        TrackPathScope scope(track);
        // The node's matrix applies first and the parents' after it, so children move, turn and
        // scale with their parent.
        const Matrix44 local = Matrix_MultiplyRet(NodeMatrix(*current), outer);
        DrawByKind(pass, current, track, sequence, h, p, d, local);
        if (track->m_pFirstChild)
            DrawTracks(pass, current->firstChild, track->m_pFirstChild, sequence, h, p, d, local);
    }
}

}  // namespace

// Relies on GetKeyframe giving null for the index that FindKeyframeAtEnd answers when no keyframe
// covers t.
SequenceKeyframe* KeyframeStore_FindAt(const SequenceKeyframeStore* store, float t, float length) {
    if (!store) return nullptr;
    return store->GetKeyframe(store->FindKeyframeAtEnd(t, length));
}

// Sprite frames to advance per frame of the outer sequence. A sprite with its own sequence takes
// that sequence's speed in place of the sprite's. A missing sprite gives 1.
float SequenceDraw_SpriteRate(int32_t spriteIndex, const Sequence& outer) {
    const CSprite* sprite = Sprite_Data(spriteIndex);
    if (!sprite) return 1;
    // An outer speed of 0 would make the position infinite: one frame per frame then.
    const float outerSpeed = outer.m_PlaybackSpeed;
    if (const Sequence* inner = SpriteSequenceOf(sprite)) {
        if (outerSpeed == 0) return 1;
        // Type 0 is a speed in frames per second: 30 inside an outer 60 gives 0.5.
        if (inner->m_PlaybackSpeedType == 0) return inner->m_PlaybackSpeed / outerSpeed;
        // Other types count per game frame, so the game's rate turns them into a speed per second
        // first: 1 per game frame at 60 in an outer sequence of 30 gives 2.
        return inner->m_PlaybackSpeed * (static_cast<float>(g_GameTimer.GetFPS()) / outerSpeed);
    }
    float r = sprite->playbackSpeed;
    if (r == 0) return 1;
    // A sprite speed of 15 under an outer speed of 60 gives 0.25. For other types the sprite's
    // speed is already the answer.
    if (sprite->playbackSpeedType == 0) r = outerSpeed != 0 ? r / outerSpeed : 1;
    return r;
}

void Layer_DrawSequence(const CullRect& rect, const RoomLayer& layer, LayerElement& element) {
    CSequenceManager& manager = SequenceManager();
    // Runs before the lookup, so the instance id and the evaluation nodes used below are those
    // that the update leaves behind.
    manager.UpdateInstance(&element, &layer, 1);
    SequenceInstance* instance = manager.GetInstance(element.sequenceInstance);
    Sequence* sequence = instance && instance->evalNodes ? manager.GetSequence(instance->sequence) : nullptr;
    if (!sequence) return;
    // The sequence's origin is moved to the element's place, scaled and turned there.
    Matrix44 local = Identity();
    // An element at the origin, unturned and unscaled, keeps the identity and skips the matrix
    // work.
    if (element.x != 0 || element.y != 0 || element.angle != 0 || element.xscale != 1 || element.yscale != 1) {
        Matrix44 rotation;
        local.m[0] = element.xscale;
        local.m[5] = element.yscale;
        Matrix_BuildRotationZ(&rotation, element.angle);
        Matrix_Multiply(&local, local, rotation);
        // Written after the rotation is multiplied in, so the element's place is itself neither
        // scaled nor turned.
        local.m[12] = element.x;
        local.m[13] = element.y;
    }
    if (sequence->m_XOrigin != 0 || sequence->m_YOrigin != 0) {
        Matrix44 shift = Identity();
        shift.m[12] = -sequence->m_XOrigin;
        shift.m[13] = -sequence->m_YOrigin;
        // The shift applies before the rest. With origin (50, 20) and an element at (200, 100)
        // scaled by 2, the point (50, 20) lands on (200, 100) and (60, 20) on (220, 100).
        Matrix_Multiply(&local, shift, local);
    }
    // The root of the track path. The scopes opened further down add to it, so it must stay open
    // for the whole walk.
    TrackPathScope sequenceScope(sequence);
    const Pass pass{rect, layer, element};
    DrawTracks(pass, instance->evalNodes, sequence->m_pFirstTrack, sequence, instance->headPosition,
               instance->previousHead, instance->headDirection, local);
}

// 0 whenever no clip mask is being drawn.
int32_t SequenceDraw_ClipMaskDepth() { return g_ClipMaskDepth; }
int32_t SequenceDraw_TextClipLevels() { return g_TextClipLevels ? static_cast<int32_t>(g_TextClipLevels->size()) : 0; }

void SequenceDraw_Install() {
    // Reads the present hooks and changes one, so hooks set for other element kinds stay in place.
    LayerDrawHooks hooks = Layer_GetDrawHooks();
    hooks.drawSequence = Layer_DrawSequence;
    Layer_SetDrawHooks(hooks);
}
