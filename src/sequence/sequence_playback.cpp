// Sequence playback per frame: every sequence element of the room advances
// its instance's head by the sequence's speed, applies the loop mode and
// evaluates the tracks (sequence_eval.h).
#include <cmath>

#include "draw/sprite_table.h"
#include "runner/frame_loop.h"
#include "runner/run_globals.h"
#include "sequence/sequence.h"
#include "sequence/sequence_eval.h"
#include "sequence/sequence_events.h"
#include "sequence/sequence_instance.h"
#include "sequence/sequence_manager.h"
#include "sequence/sprite_sequence.h"
#include "sequence/track_path.h"
#include "world/room.h"
#include "world/room_layers.h"

// Builds the matrix in the order origin, scale, rotation, position; with row vectors each later
// step multiplies on the right. With origin (16, 16), scale 2, angle 0 and the element at (100,
// 50) on a layer at (0, 0), the point (20, 16) goes to (4, 0), then (8, 0), then (108, 50).
// Swapping steps would scale or turn the element about the wrong point.
void SequenceEval_BuildRootMatrix(const Sequence& sequence, const LayerElement& element, float layerX, float layerY,
                                  Matrix44* root) {
    Matrix_Identity(root);
    if (sequence.m_XOrigin == 0 && sequence.m_YOrigin == 0 && element.x == 0 && element.y == 0 && element.angle == 0 &&
        element.xscale == 1 && element.yscale == 1 && layerX == 0 && layerY == 0)
        return;
    Matrix44 step;
    root->m[12] = -sequence.m_XOrigin;
    root->m[13] = -sequence.m_YOrigin;
    Matrix_Identity(&step);
    step.m[0] = element.xscale;
    step.m[5] = element.yscale;
    Matrix_Multiply(root, *root, step);
    Matrix_BuildRotationZ(&step, element.angle);
    Matrix_Multiply(root, *root, step);
    Matrix_Identity(&step);
    step.m[12] = element.x + layerX;
    step.m[13] = element.y + layerY;
    Matrix_Multiply(root, *root, step);
}

void CSequenceManager::UpdateAll(CRoom* room) {
    SequenceEvents_BeginUpdate();
    if (!room) return;
    // A copy: an update may add or remove elements (Create events).
    const std::vector<int32_t> ids = room->sequenceElements;
    for (int32_t id : ids) {
        // Looked up afresh by id, since an earlier element's update may have removed this one.
        // Elements added during the loop are not in the copy and wait for the next call.
        const LayerElementRef ref = Layers_FindElement(&room->layers, id);
        if (ref && ref.element) UpdateInstance(ref.element, ref.layer, 0);
    }
    SequenceEvents_EndUpdate(room);
}

// Bit 0 of `flags` asks for a refresh: the tracks are evaluated again where the head stands,
// without moving it or gathering events.
void CSequenceManager::UpdateInstance(LayerElement* element, const RoomLayer* layer, int32_t flags) {
    if (!element) return;
    SequenceInstance* instance = GetInstance(element->sequenceInstance);
    if (!instance) return;
    const bool refresh = (flags & 1) != 0;
    // A non-zero changeMask forces a pass even when paused or finished. Without one, a paused
    // instance still gets through until it is initialised, so its objects exist while it waits.
    if (element->changeMask == 0 && (refresh || (instance->paused && instance->initialised) || instance->finished))
        return;
    const float fps = static_cast<float>(g_GameTimer.GetFPS());
    instance->wrapped = 0;
    instance->elementID = element->id;
    Sequence* sequence = GetSequence(instance->sequence);
    if (!instance->initialised) {
        // Set before the Create events run, so that an update re-entered from one of them cannot
        // create the objects twice.
        instance->initialised = 1;
        if (sequence) {
            SequencePassGuard guard(instance);
            {
                TrackPathScope scope(sequence);
                instance->CreateTrackInstances(sequence->m_pFirstTrack, -1, -1, layer ? layer->id : -1);
                if (!guard.Destroyed()) instance->CreateAudioEmitters(sequence->m_pFirstTrack);
            }
            // A Create event that removed the element or destroyed the
            // instance: neither may be touched again.
            if (guard.Destroyed()) return;
        }
    }
    if (!sequence) return;
    TrackPathScope scope(sequence);
    instance->previousHead = instance->headPosition;
    const bool moving = !refresh && !instance->paused && !instance->finished;
    if (moving) {
        const double speed = sequence->m_PlaybackSpeed;
        // Speed type 0 counts per second, other types per update: speed 30 at 60 fps moves the
        // head 0.5, and with direction -1 and speedScale 2 it moves -1. An fps of 0 gives no
        // movement instead of a division by zero.
        const auto step = static_cast<float>(sequence->m_PlaybackSpeedType != 0 ? speed : (fps != 0 ? speed / fps : 0));
        instance->headPosition =
            std::fma(instance->headDirection * instance->speedScale, step, instance->headPosition);
    }
    bool finished = false, wrapped = false;
    Sequence_WrapHeadPosition(sequence, &instance->headPosition, &instance->headDirection, &finished, &wrapped);
    instance->wrapped = wrapped;

    Matrix44 root;
    SequenceEval_BuildRootMatrix(*sequence, *element, layer ? layer->x : 0, layer ? layer->y : 0, &root);
    SequenceEvalContext context{element, layer, instance, static_cast<float>(Run_FramesLastSecond()), moving};
    Sequence_EvaluateTracks(context, sequence, &instance->evalNodes, instance, &root, nullptr, instance->headPosition,
                            instance->previousHead, instance->headDirection, sequence->m_pFirstTrack, false);
    if (moving) SequenceEvents_GatherInstance(instance, sequence, element->id, fps);
    if (finished) {
        instance->SetTrackInstancesControlled(false);
        instance->StopAudio();
    }
    // Recomputed on each full pass, so a change to the element can take an instance out of the
    // finished state; the head moves again from the pass after.
    instance->finished = finished;
    element->changeMask = 0;
}
