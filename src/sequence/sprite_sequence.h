// Sprites that carry a sequence: the sequence is read with the sprite (from
// the record at the sprite's sequence offset, kept outside the sequence
// table), gives the sprite its origin, length and speed, and drives the
// frames of the instances that show the sprite: each frame the head moves by
// the image speed times the sequence's step, the loop mode wraps it (an
// Animation End event on a wrap or the end), and the image index follows the
// first track when that is a sprite-frames track. A script write of
// image_index is noticed and moves the head to that frame.
//
// Main thread only.
#pragma once

#include <cstdint>

class Instance;
class Sequence;

// Applies the loop mode (0 play once, 1 loop, 2 ping-pong) to a head in a
// sequence of the sequence's length. *finished is always written; *wrapped
// is only ever set to true. A null sequence changes nothing.
void Sequence_WrapHeadPosition(const Sequence* sequence, float* head, float* direction, bool* finished,
                               bool* wrapped);

// One frame of animation of an instance whose sprite has a sequence; false
// (nothing done) for any other instance.
bool SpriteSequence_Animate(Instance* inst);

// Sets the draw layer's sprite services and the update phase's animation.
void SpriteSequence_Install();
