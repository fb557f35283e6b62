// Sequence events: the keyframes a moving head passes, the three lists they
// are gathered into, their delivery, and the methods a sequence may define
// for the frame's moments ("event_step" and the rest).
//
// The window: a head moving from P to H (direction D, loop mode, length L,
// wrapped flag W) passes up to two spans of the keyframe store, each found by
// KeyframeStore_FindInWindow. Forwards, a point keyframe at t is passed when
// P <= t < H, and at the very end (H = L) of a play-once or looping sequence
// also t = L; backwards when H < t <= P, and t = 0 when the head reaches 0. A
// keyframe with a length is passed while its span overlaps the window. A loop
// that wrapped passes P..L, then 0..H; a ping-pong bounce passes the span up
// to the end it bounced off and back. tools/sequence_window_model.py models
// the same rules for the tests.
//
// The lists hold {keyframe, owner} entries and keep their storage for the run:
//   sprite messages  (owner: an element or layer element id): filled by
//                    Sequence_GatherMessageEvents, delivered after the Step
//                    event and then emptied;
//   sequence messages (owner: the sequence element id) and moments (owner:
//                    the sequence instance): emptied when the sequence update
//                    starts and delivered when it ends.
// A message broadcast makes a ds_map {"event_type", "element_id", "message"}
// named by event_data, calls "event_broadcast_message" of every playing
// sequence instance of the room and runs the Broadcast Message event (Other
// 76) on the instances in play that existed before it; the map is deleted
// under "DsMutex" and event_data is -1 again before the next message. The
// entries' keyframes are kept alive while they wait in a list.
//
// Method hooks: a room hook calls the method on every sequence instance of the
// room's sequence elements that is neither paused nor finished; an instance
// hook calls it on one instance. Main thread only.
#pragma once

#include <cstdint>

class CRoom;
class Sequence;
class SequenceInstance;
class SequenceKeyframeStore;

// One span of indices, in the order the head passes them (first > last when
// it moved backwards); -1, -1 when absent.
struct KeyframeRange {
    int32_t first = -1;
    int32_t last = -1;
};

// The keyframes between a and b moving in direction d; `end` is the value at
// which the upper bound is inclusive when `inclusive` is set (moving
// backwards, 0 is the inclusive lower bound). False when there are none.
bool KeyframeStore_FindInWindow(const SequenceKeyframeStore& store, float a, float b, float d, bool inclusive,
                                float end, KeyframeRange* out);
// The window of one head movement under a loop mode: up to two spans into
// out[0] and out[1]; invRate is 1 / |frames per game frame|. False when none.
bool KeyframeStore_FindInRange(const SequenceKeyframeStore& store, int32_t loopMode, KeyframeRange out[2],
                               bool inclusive, bool wrapped, float invRate, float length, float from, float to,
                               float direction);

// Appends the message-event keyframes of the sequence that a head moving from
// `previous` to `position` passed to the sprite-message list (not wrapped).
void Sequence_GatherMessageEvents(const Sequence* sequence, int32_t owner, double fps, float speedScale,
                                  float direction, float previous, float position);
// Empties the sprite-message list.
void Sequence_ResetMessageEvents();

// The sequence update's lists: emptied at its start, delivered at its end.
// Empties every gathered list without delivering it: the sequences, and so
// the keyframes the lists name, are being released.
void SequenceEvents_Clear();
void SequenceEvents_BeginUpdate();
void SequenceEvents_EndUpdate(CRoom* room);
// The instance's passed message events (owner elementId) and moments.
void SequenceEvents_GatherInstance(SequenceInstance* instance, const Sequence* sequence, int32_t elementId,
                                   double fps);
// Broadcasts the sprite-message list in the room (it is not emptied).
void SequenceEvents_DispatchSpriteMessages(CRoom* room);

// The method hooks; other combinations of event type and subtype do nothing.
void SequenceEvents_PerformRoomEvent(CRoom* room, int32_t type, int32_t subtype);
void SequenceEvents_PerformInstanceEvent(SequenceInstance* instance, int32_t type, int32_t subtype);

// Entry counts, for tests.
int32_t SequenceEvents_SpriteMessageCount();
int32_t SequenceEvents_SequenceMessageCount();
int32_t SequenceEvents_MomentCount();
// The keyframe time of an entry of a list (0 sprite, 1 sequence messages, 2 moments).
float SequenceEvents_EntryTime(int32_t list, int32_t i);
