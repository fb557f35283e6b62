// The SEQN loader and the preparation of the loaded sequences.
//
// SEQN body: {version word (not read), sequence count n, n file offsets of
// sequence records}. Sequence i goes to slot i of the sequence table, marked
// as from the data; an offset of 0 leaves an empty unnamed sequence there.
// The records (header, message-event keyframes, the track tree, the event
// function entries, moment keyframes) are read through a bounded cursor:
// every count is checked against what is left of the file before anything is
// made for it, track nesting is limited to kSequenceMaxTrackDepth levels,
// and a record that does not fit, a track type name that is none of the
// sixteen, or a second SEQN chunk refuses the file.
//
// Curve references are kept as read: a real, colour or audio-effect
// keyframe's curve index names a slot of the curve table, and the ACRV
// chunk's curve i sits in slot i whatever the chunk order, so a keyframe
// data's registered curve (which the data marks) is resolved by index when
// it is used.
//
// Sequence_PrepareAll runs at start-up once the scripts are prepared: it
// binds each sequence's event function entries to its "event_*" members and
// each moment's function name to its data's "event" member, as methods.
#pragma once

#include <cstdint>

class Sequence;
class SequenceDataCursor;
class SequenceTrack;

constexpr int32_t kSequenceMaxTrackDepth = 64;

// The SEQN chunk handler; false refuses the file (with a console line).
bool Sequence_LoadChunk(uint8_t* body, uint32_t size, uint8_t* base);
// Forgets that a SEQN chunk was read (a new load).
void Sequence_ResetLoad();

// Fills a sequence from its record at the cursor (the sprite loader reads a
// sprite's own sequence with it too). False when the record does not fit or
// names an unknown track type; what was read so far stays in the sequence.
bool Sequence_Load(Sequence* sequence, SequenceDataCursor& in);
// One track record, `depth` levels down, with everything under it; null when
// it cannot be read: the cursor is then not Ok(), or (still Ok()) a type name
// is unknown or the nesting too deep.
SequenceTrack* SequenceTrackFactory_Create(SequenceDataCursor& in, int32_t depth);

// Binds event functions and moments of every sequence in the table and of
// every sequence a sprite carries.
bool Sequence_PrepareAll();
// The same for one sequence (a sprite's own sequence).
void Sequence_Prepare(Sequence* sequence);
