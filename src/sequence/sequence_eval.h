// Track evaluation: a sequence instance evaluated at a head turns the
// sequence's track tree into a tree of evaluation nodes (object kind 18,
// class "SequenceEvalNode"), one per enabled track that is not a parameter
// track, in track order. Each node holds the track's local matrix and its
// parameter block (eval_params.h) combined with its parent's; the
// per-type evaluators fill the rest (the sprite, voice, instance or nested
// sequence in use) and do the track's work: nested sequences play, audio
// channels start, keep or stop a voice, instance channels drive their
// instances, particle tracks step their systems, text tracks switch their
// effects.
//
// Node lists are positional: the n-th node of a list belongs to the n-th
// such track; a hidden track still takes its node. Nodes are made when a
// list is first longer than before and kept while the instance lives.
// Parameters are applied again only when the head moved or the parent
// applied them again.
//
// Matrices are row-major with row vectors (graphics/matrix_math.h): a point
// takes the origin shift first and the translation last. Main thread.
#pragma once

#include <cstdint>

#include "graphics/matrix_math.h"
#include "sequence/eval_params.h"
#include "sequence/keyframe_store.h"
#include "sequence/sequence_classes.h"
#include "sequence/sequence_object.h"
#include "sequence/sequence_track.h"
#include "sequence/track_path.h"

class Sequence;
class SequenceInstance;
class SequenceTrack;
struct LayerElement;
struct RoomLayer;

class SequenceEvalNode : public SequenceObject {
public:
    SequenceEvalNode();
    bool Mark(uint32_t* bitmap, int32_t bitCount) override;

    SequenceTrack* track = nullptr;
    SequenceEvalParams params;
    SequenceEvalNode* next = nullptr;
    SequenceEvalNode* parent = nullptr;
    SequenceEvalNode* firstChild = nullptr;
    Sequence* nestedSequence = nullptr;  // sequence tracks: the nested sequence in use
    // Graphic tracks: the sprite sequence's position at the last evaluation, -1 none.
    float spritePosition = -1;
};

// The bit of a sequence element's change mask that layer_sequence_headpos
// sets: the head was put where it is rather than moved there.
constexpr uint64_t kSequenceChangedHead = uint64_t{1} << 48;

// What the whole walk shares: the element shown (null: none, as in tests),
// its layer, the instance and the frame rate measured over the last second.
struct SequenceEvalContext {
    const LayerElement* element = nullptr;
    const RoomLayer* layer = nullptr;
    SequenceInstance* instance = nullptr;
    float measuredFps = 0;
    // The head advanced in this update (not a refresh before drawing, nor a
    // forced pass of a paused or finished instance): the passed events are
    // gathered and particle systems step.
    bool advanced = false;
};

// Evaluates the sibling list from firstTrack into the node list at *slot.
// parentObject: the node of the enclosing track (anything else: top level).
// matrix: the enclosing transform, restored before return.
void Sequence_EvaluateTracks(const SequenceEvalContext& context, Sequence* sequence, SequenceEvalNode** slot,
                             ScriptObject* parentObject, Matrix44* matrix, SequenceTrack* parentTrack, float head,
                             float previousHead, float direction, SequenceTrack* firstTrack, bool force);

// The local matrix of a parameter block: T(-origin) x S(scale) x Rz(rotation)
// x T(position), T(-origin) left out for a zero origin.
void SequenceEval_BuildLocalMatrix(const SequenceEvalParams& params, Matrix44* out);
// An element's root matrix: T(-sequence origin) x S(element scale) x
// Rz(element angle) x T(element position + layer offset); the identity when
// every input is neutral.
void SequenceEval_BuildRootMatrix(const Sequence& sequence, const LayerElement& element, float layerX, float layerY,
                                  Matrix44* root);
// The instance evaluator's decomposition of a world matrix into an angle
// (degrees) and scale; nodeRotation decides a mirrored matrix's reading.
void SequenceEval_Decompose(const Matrix44& m, float nodeRotation, float* angle, float* sx, float* sy);

// The per-type evaluators (track_evaluators.cpp).
void SequenceEval_GraphicTrack(SequenceEvalParams* params, SequenceTrack* track, bool applied, float head,
                               float length);
// A graphic track whose sprite carries a sequence (first track sprite
// frames, more than one frame, no image index given): the sprite sequence's
// message events between its position at the last evaluation and its
// position now, in the head's direction, gathered for the sprite-message
// list under the instance's slot. The position is the time since the
// keyframe began (clamped to the keyframe, or imageTime when an image speed
// is given) scaled from the outer sequence's speed to the sprite sequence's,
// under the sprite sequence's loop mode.
void SequenceEval_SpriteSequenceEvents(const SequenceEvalContext& context, const Sequence& outer,
                                       SequenceEvalNode* node, SequenceTrack* track, float head, float direction);
// Origin mode (nested false): adds the active nested sequence's origin in a
// pass that applied. Nested mode: evaluates the nested sequence into the
// node's children at its local head. The active keyframes are those the head
// swept from the previous head in the direction (the outer loop mode's
// window, across a wrap too) that hold the head's frame.
void SequenceEval_SequenceTrack(const SequenceEvalContext& context, Sequence* outer, SequenceEvalNode* node,
                                Matrix44* world, SequenceTrack* track, float head, float previousHead,
                                float direction, bool nested, bool force);
void SequenceEval_AudioTrack(const SequenceEvalContext& context, Sequence* sequence, SequenceEvalNode* node,
                             const Matrix44& world, SequenceTrack* track, float head, float previousHead,
                             float direction);
void SequenceEval_InstanceTrack(const SequenceEvalContext& context, const Sequence& sequence, SequenceEvalNode* node,
                                const Matrix44& world, SequenceTrack* track, float head, float length);
void SequenceEval_ParticleTrack(const SequenceEvalContext& context, const Matrix44& world, SequenceTrack* track,
                                float head, float length);
void SequenceEval_TextTrack(SequenceEvalParams* params, SequenceTrack* track, float head, float length);

// The keyframe of the track's (link chain's) store active at the head: the
// point query, or the last keyframe when the head is at the sequence's end
// and the keyframe ends there; -1 when none.
int32_t SequenceEval_ActiveKeyframe(SequenceTrack* track, float head, float length);

// Every keyframe i of the track's own store and each of its channel data,
// both on the path stack: fn(i, keyframe, data).
template <typename Fn>
void SequenceEval_ForEachOwnChannel(SequenceTrack* track, Fn&& fn) {
    SequenceKeyframeStore* store = track->OwnKeyframeStore();
    if (!store) return;
    for (int32_t i = 0; i < store->GetKeyframeCount(); ++i) {
        SequenceKeyframe* keyframe = store->GetKeyframe(i);
        TrackPathScope keyframeScope(keyframe);
        if (!keyframe || !keyframe->m_pChannels) continue;
        keyframe->m_pChannels->ForEach([&](int32_t, SequenceKeyframeData* data) {
            if (!data) return;
            TrackPathScope dataScope(data);
            fn(i, keyframe, data);
        });
    }
}
