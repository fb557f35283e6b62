/*
 * Turns a track tree into a matching tree of nodes and does each track's work on the way.
 * Sequence_EvaluateTracks walks one sibling list: it finds or makes the node, applies the
 * parameter tracks when the head moved or the caller forces it, caches the local matrix, calls the
 * evaluator for the track's type and recurses into the children. The enclosing transform travels
 * in one shared matrix, multiplied before the children and put back after them. A parent's
 * parameters must be complete before its children run, because each child folds them into its own
 * block.
 */
#include "sequence/sequence_eval.h"

#include <cmath>

#include "sequence/keyframe_store.h"
#include "sequence/parameter_tracks.h"
#include "sequence/sequence.h"
#include "sequence/sequence_classes.h"
#include "sequence/sequence_instance.h"
#include "sequence/sequence_track.h"
#include "sequence/track_path.h"
#include "value/gc_barrier.h"

namespace {

constexpr double kDegToRad = 3.14159265358979323846 / 180.0;

// These types take no node and leave the slot where it is in Sequence_EvaluateTracks. The draw
// pairs nodes with tracks by position, so it has to skip the same types.
bool IsParameterTrack(int32_t type) {
    return type == kTrackReal || type == kTrackColour || type == kTrackBool || type == kTrackString ||
           type == kTrackAudioEffect;
}

void Translation(Matrix44* out, float x, float y) {
    Matrix_Identity(out);
    out->m[12] = x;
    out->m[13] = y;
}

void Scaling(Matrix44* out, float x, float y) {
    Matrix_Identity(out);
    out->m[0] = x;
    out->m[5] = y;
}

// id must be 0 to 63; a wider shift is undefined.
constexpr uint64_t Bit(int32_t id) { return uint64_t{1} << id; }

// A child's parameters after its parent's: values the parent alone applied
// are taken; values both applied combine (colour products and sums, audio
// and image-speed products, image-index sums).
void CombineWithParent(SequenceEvalParams* own, const SequenceEvalParams& parent) {
    // Worked out before the masks merge, after which the parent's bits can't be told from the
    // child's. The merged mask carries the values on to grandchildren.
    const uint64_t parentOnly = parent.appliedParams & ~own->appliedParams;
    own->appliedParams |= parent.appliedParams;
    const uint64_t set = own->appliedParams;
    // A bit the child alone applied also goes to combine, so the parent's unapplied value takes
    // part. Gains of 0.5 on both give 0.25; image indices 2 and 3 give 5.
    auto each = [&](int32_t id, auto&& take, auto&& combine) {
        if (!(set & Bit(id))) return;
        if (parentOnly & Bit(id)) take();
        else combine();
    };
    each(10, [&] { for (int k = 0; k < 4; ++k) own->colourMultiply[k] = parent.colourMultiply[k]; },
         [&] { for (int k = 0; k < 4; ++k) own->colourMultiply[k] *= parent.colourMultiply[k]; });
    each(9, [&] { for (int k = 0; k < 4; ++k) own->colourAdd[k] = parent.colourAdd[k]; },
         [&] { for (int k = 0; k < 4; ++k) own->colourAdd[k] += parent.colourAdd[k]; });
    each(5, [&] { own->gain = parent.gain; }, [&] { own->gain *= parent.gain; });
    each(6, [&] { own->pitch = parent.pitch; }, [&] { own->pitch *= parent.pitch; });
    each(7, [&] { own->falloff = parent.falloff; }, [&] { own->falloff *= parent.falloff; });
    each(17, [&] { own->imageSpeed = parent.imageSpeed; }, [&] { own->imageSpeed *= parent.imageSpeed; });
    each(18, [&] { own->imageIndex = parent.imageIndex; }, [&] { own->imageIndex += parent.imageIndex; });
}

}  // namespace

SequenceEvalNode::SequenceEvalNode() : SequenceObject(kObjectKindSequenceEvalNode) {
    SequenceClass_Setup(this, kClassEvalNode);
}

bool SequenceEvalNode::Mark(uint32_t* bitmap, int32_t bitCount) {
    if (!ScriptObject::Mark(bitmap, bitCount)) return false;
    GC_Remember(track, false);
    GC_Remember(nestedSequence, false);
    GC_Remember(next, false);
    GC_Remember(parent, false);
    GC_Remember(firstChild, false);
    return true;
}

// With origin (10, 0), scale 2, no rotation and position (100, 50), the point (15, 0) goes to (5,
// 0), then (10, 0), then (110, 50).
void SequenceEval_BuildLocalMatrix(const SequenceEvalParams& p, Matrix44* out) {
    Matrix44 step;
    Matrix_Identity(out);
    if (p.xorigin != 0 || p.yorigin != 0) {
        Translation(&step, -p.xorigin, -p.yorigin);
        Matrix_Multiply(out, *out, step);
    }
    Scaling(&step, p.scalex, p.scaley);
    Matrix_Multiply(out, *out, step);
    Matrix_BuildRotationZ(&step, p.rotation);
    Matrix_Multiply(out, *out, step);
    Translation(&step, p.posx, p.posy);
    Matrix_Multiply(out, *out, step);
}

void SequenceEval_Decompose(const Matrix44& m, float nodeRotation, float* angle, float* sx, float* sy) {
    const float* M = m.m;
    *angle = static_cast<float>(-std::atan2(M[1], M[0]) / kDegToRad);
    *sx = std::sqrt(M[0] * M[0] + M[1] * M[1]);
    *sy = std::sqrt(M[4] * M[4] + M[5] * M[5]);
    // A negative determinant means one axis is mirrored, which the row lengths above can't show.
    // If the angle agrees with the node's rotation, y takes the sign; otherwise x does and the
    // angle turns by 180. For M[0] = -2, M[1] = 0, M[5] = 3 and rotation 0, the angle goes from
    // -180 to -360 and the x scale becomes -2.
    if (M[0] * M[5] - M[4] * M[1] < 0) {
        if (std::fabs(*angle - nodeRotation) <= 1e-4f) {
            *sy = -*sy;
        } else {
            *angle -= 180;
            *sx = -*sx;
        }
    }
}

int32_t SequenceEval_ActiveKeyframe(SequenceTrack* track, float head, float length) {
    SequenceKeyframeStore* store = track ? track->GetKeyframeStore() : nullptr;
    return store ? store->FindKeyframeAtEnd(head, length) : -1;
}

void Sequence_EvaluateTracks(const SequenceEvalContext& context, Sequence* sequence, SequenceEvalNode** slot,
                             ScriptObject* parentObject, Matrix44* matrix, SequenceTrack* parentTrack, float head,
                             float previousHead, float direction, SequenceTrack* firstTrack, bool force) {
    if (!sequence) return;
    auto* parentNode = dynamic_cast<SequenceEvalNode*>(parentObject);
    for (SequenceTrack* track = firstTrack; track; track = track->m_pNext) {
        if (IsParameterTrack(track->m_Type) || !track->IsEnabled()) continue;
        TrackPathScope scope(track);
        SequenceEvalNode* node = *slot;
        if (!node) {
            node = new SequenceEvalNode();
            node->parent = parentNode;
            if (parentObject) GC_WriteBarrier(parentObject, node);
            *slot = node;
        }
        node->track = track;
        GC_WriteBarrier(node, track);
        SequenceEvalParams& params = node->params;

        const bool applied = force || params.lastHead != head;
        if (applied) {
            // Clears the bits the parent applied without holding them; without a parent, all bits
            // stay set.
            const uint64_t keep =
                node->parent ? (node->parent->params.heldParams | ~node->parent->params.appliedParams) : ~uint64_t{0};
            SequenceTrack_ApplyParameterTracks(track, &params, keep, head, sequence->m_Length);
            params.lastHead = head;
        }
        // This first call, with nested false, must precede the matrix build below, which reads the
        // origin it adjusts.
        if (track->m_Type == kTrackSequence)
            SequenceEval_SequenceTrack(context, sequence, node, matrix, track, head, previousHead, direction, false,
                                       applied);
        if (track->m_Type == kTrackGraphic) {
            SequenceEval_GraphicTrack(&params, track, applied, head, sequence->m_Length);
            SequenceEval_SpriteSequenceEvents(context, *sequence, node, track, head, direction);
        }

        if (applied) {
            Matrix44 local;
            SequenceEval_BuildLocalMatrix(params, &local);
            if (node->parent) {
                // Cancels the origin shift that starts the parent's matrix, so the child's
                // position counts from the parent's origin point. With parent origin 10 and scale
                // 2, a child at x 5 becomes 15 here, then 5, then 10.
                if (!(parentTrack && (parentTrack->m_Traits & 1))) {
                    Matrix44 pivot;
                    Translation(&pivot, node->parent->params.xorigin, node->parent->params.yorigin);
                    Matrix_Multiply(&local, local, pivot);
                }
                // Kept to passes that applied: the block already holds the combined values
                // otherwise, and the parent's factors would go in twice.
                CombineWithParent(&params, node->parent->params);
            }
            for (int k = 0; k < 16; ++k) params.matrix[k] = local.m[k];
        }

        const Matrix44 incoming = *matrix;
        Matrix44 own;
        for (int k = 0; k < 16; ++k) own.m[k] = params.matrix[k];
        Matrix_Multiply(matrix, own, incoming);

        switch (track->m_Type) {
        case kTrackAudio:
            SequenceEval_AudioTrack(context, sequence, node, *matrix, track, head, previousHead, direction);
            break;
        case kTrackSequence:
            SequenceEval_SequenceTrack(context, sequence, node, matrix, track, head, previousHead, direction, true,
                                       applied);
            break;
        case kTrackInstance:
            SequenceEval_InstanceTrack(context, *sequence, node, *matrix, track, head, sequence->m_Length);
            break;
        case kTrackText:
            SequenceEval_TextTrack(&params, track, head, sequence->m_Length);
            break;
        case kTrackParticle:
            SequenceEval_ParticleTrack(context, *matrix, track, head, sequence->m_Length);
            break;
        default:
            break;
        }
        // Passing applied as force makes the children reapply whenever this node did, even at an
        // unchanged head.
        if (track->m_pFirstChild)
            Sequence_EvaluateTracks(context, sequence, &node->firstChild, node, matrix, track, head, previousHead,
                                    direction, track->m_pFirstChild, applied);
        *matrix = incoming;
        slot = &node->next;
    }
}
