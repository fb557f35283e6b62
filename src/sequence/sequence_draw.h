// Drawing sequence elements: the layer draw's hook for element type 8.
//
// A sequence element shows its sequence instance: the instance's tracks are
// evaluated again at its head when the element's change mask is set (no
// advance), then the sequence's track tree is walked together with the
// instance's evaluation nodes (the n-th node of a list belongs to the n-th
// enabled track that is not a parameter track; a hidden track keeps its node
// and draws nothing). Each drawable track composes its node's local matrix
// onto the world matrix, draws by its kind and then its children, and puts
// the world matrix back:
//   graphic       a sprite frame at the track's origin (nine-slice sprites
//                 stretched by their slices rather than scaled);
//   sequence      the nested sequence, recursively, at its own head;
//   clip mask     the subject only where the mask drew alpha above 0, with
//                 three stencil passes (mask, subject, erase) that leave the
//                 stencil and the render states as they found them;
//   instance      the instances the sequence drives and draws, at their own
//                 room positions;
//   text          the laid-out text, clipped to its frame through a stencil
//                 level when it wraps and overflows it;
//   particle      the particle system made from the keyframe's asset.
// Missing instances, sequences, sprites, fonts, assets or keyframes draw
// nothing, silently. Every push on the track path stack is popped on the way
// out (a scope), so the stack is empty between passes; the clip-mask depth
// and the text clip levels are back at 0 after each outermost track.
//
// A point of the sequence is moved by -origin, then by the element's scale,
// angle and position, then by the enclosing world matrix. Main thread only.
#pragma once

#include <cstdint>

struct CullRect;
struct LayerElement;
struct RoomLayer;
class Sequence;
class SequenceKeyframeStore;
class SequenceKeyframe;

void Layer_DrawSequence(const CullRect& rect, const RoomLayer& layer, LayerElement& element);

// The keyframe containing time t of a store (a stretched keyframe reaching to
// the next one, the last without end), or the last one when t is the
// sequence's length and that keyframe ends there; null when none.
SequenceKeyframe* KeyframeStore_FindAt(const SequenceKeyframeStore* store, float t, float length);

// The graphic track's frame for a sprite, its keyframe span and the head:
// exposed for tests. rate: the sprite's speed turned into frames per frame
// of the outer sequence (1 when the outer speed is 0).
float SequenceDraw_SpriteRate(int32_t sprite, const Sequence& outer);

// The depth of nested clip masks being drawn and the text clip levels held
// (0 between passes; for tests).
int32_t SequenceDraw_ClipMaskDepth();
int32_t SequenceDraw_TextClipLevels();

void SequenceDraw_Install();
