/*
 * Builds, pauses and tears down what a playing sequence owns, and keeps the slot table that lists
 * the playing instances. The instance pass and the audio pass both walk siblings, children and
 * nested sequences recursively, pushing each step on the shared path stack, so FindCurrent and
 * InsertCurrent address the state of the channel being visited. Passes that make object instances
 * can run Create events, which may destroy the sequence itself; a depth counter then postpones
 * DestroyInstance until the outermost pass has unwound. Teardown releases object instances first,
 * then emitters and particle systems, and gives up the table slot last.
 */
#include "sequence/sequence_instance.h"

#include "audio/audio_bus_struct.h"
#include "audio/audio_emitters.h"
#include "audio/audio_interface.h"
#include "audio/sound_manager.h"
#include "sequence/keyframe_store.h"
#include "sequence/sequence.h"
#include "sequence/sequence_classes.h"
#include "sequence/sequence_eval.h"
#include "sequence/sequence_manager.h"
#include "sequence/sequence_particle_services.h"
#include "sequence/sequence_track.h"
#include "value/gc_barrier.h"
#include "value/instance.h"
#include "value/instance_map.h"
#include "value/object_container.h"
#include "world/instance_lifecycle.h"
#include "world/room.h"
#include "world/room_layers.h"

namespace {
// Value-initialised, so the destroy hook is empty until Sequence_SetParticleServices runs;
// FreeParticleSystems tests it before calling.
SequenceParticleServices s_particles{};

// The channel data of a keyframe in slot order.
template <typename Fn>
void ForEachChannel(SequenceKeyframe* keyframe, Fn&& fn) {
    if (!keyframe || !keyframe->m_pChannels) return;
    keyframe->m_pChannels->ForEach([&](int32_t, SequenceKeyframeData* data) {
        if (data) fn(data);
    });
}

// Under a sequence track: each keyframe's nested sequences, with the
// keyframe, data and sequence on the path stack.
template <typename Fn>
void ForEachNestedSequence(SequenceTrack* track, Fn&& fn) {
    // The keyframe, data and sequence scopes are pushed in this order because per-channel state is
    // keyed by the whole path; a changed order would make lookups miss states stored earlier.
    SequenceKeyframeStore* store = track->OwnKeyframeStore();
    if (!store) return;
    for (int32_t i = 0; i < store->GetKeyframeCount(); ++i) {
        SequenceKeyframe* keyframe = store->GetKeyframe(i);
        TrackPathScope keyframeScope(keyframe);
        ForEachChannel(keyframe, [&](SequenceKeyframeData* data) {
            auto* seqData = static_cast<SequenceSequenceKeyframeData*>(data);
            if (data->m_DataKind != kKeyframeSequence || seqData->m_SequenceIndex == -1) return;
            TrackPathScope dataScope(data);
            Sequence* nested = SequenceManager().GetSequence(seqData->m_SequenceIndex);
            // Stops endless recursion. If sequence A holds B and B holds A again, A is already on
            // the path when B's track is walked, so it is skipped. The same sequence used by two
            // sibling keyframes is still visited twice, since each scope pops before the next.
            if (nested && !TrackPath_Holds(nested)) {
                TrackPathScope sequenceScope(nested);
                fn(nested);
            }
        });
    }
}

// States store ids rather than pointers because an object instance can disappear on its own;
// looking the id up at each use gives null for a vanished one, and a negative id is not looked up
// at all.
Instance* LiveInstance(int32_t id) { return id >= 0 ? InstanceMap_Find(id) : nullptr; }

}  // namespace

void Sequence_SetParticleServices(const SequenceParticleServices& services) { s_particles = services; }
const SequenceParticleServices& Sequence_GetParticleServices() { return s_particles; }

// ---- the record -------------------------------------------------------------------------------

SequenceInstance::SequenceInstance() : SequenceObject(kObjectKindSequenceInstance) {
    SequenceClass_Setup(this, kClassSequenceInstance);
}

// Free and ClearWeakRefs leave the table too. Whichever runs first clears the slot; later calls
// find no match and change neither table nor count.
SequenceInstance::~SequenceInstance() { SequenceManager().LeaveInstanceTable(this); }

bool SequenceInstance::Mark(uint32_t* bitmap, int32_t bitCount) {
    // When the base class returns false, the references below are not visited.
    if (!ScriptObject::Mark(bitmap, bitCount)) return false;
    GC_Remember(SequenceManager().GetSequence(sequence), false);
    GC_Remember(evalNodes, false);
    // The driven instances are held only by id, so each is resolved here and remembered as a
    // reference of this object.
    trackInstances.ForEach([](InstanceTrackState& state) { GC_Remember(LiveInstance(state.instanceId), false); });
    return true;
}

void SequenceInstance::Free(bool keep) {
    SequenceManager().LeaveInstanceTable(this);
    SequenceObject::Free(keep);
}

void SequenceInstance::ClearWeakRefs() {
    SequenceManager().LeaveInstanceTable(this);
    audioStates.ForEach([](AudioTrackState& state) {
        // The voice is stopped before the emitter is freed, and both before Release drops the ids
        // needed to reach them.
        if (state.voice != -1) Audio_StopSound(state.voice);
        if (Audio_EmitterExists(state.emitter)) Audio_EmitterFree(state.emitter);
    });
    audioStates.Release();
    ScriptObject::ClearWeakRefs();
}

// ---- pausing ----------------------------------------------------------------------------------

void SequenceInstance::Pause() {
    // A repeated Pause returns here, so it neither touches the voices nor releases the driven
    // instances a second time.
    if (paused) return;
    paused = 1;
    audioStates.ForEach([](AudioTrackState& state) {
        if (state.voice != -1 && !Audio_IsPaused(state.voice)) Audio_PauseSound(state.voice);
    });
    // The driven instances lose their in-sequence flag and their link to this object while paused.
    // Play resumes the voices but does not set that link again itself.
    SetTrackInstancesControlled(false);
}

void SequenceInstance::Play() {
    if (!paused) return;
    paused = 0;
    audioStates.ForEach([](AudioTrackState& state) {
        if (state.voice != -1 && Audio_IsPaused(state.voice)) Audio_ResumeSound(state.voice);
    });
}

void SequenceInstance::SetTrackInstancesControlled(bool controlled) {
    trackInstances.ForEach([&](InstanceTrackState& state) {
        Instance* inst = LiveInstance(state.instanceId);
        if (!inst) return;
        if (controlled) {
            inst->m_Instflags |= kInstFlagInSequence;
            inst->m_pAttached = this;
            // The instance now refers to this object, so the collector has to be told about the
            // new reference.
            GC_WriteBarrier(inst, this);
        } else {
            inst->m_Instflags &= ~kInstFlagInSequence;
            inst->m_pAttached = nullptr;
        }
    });
}

// ---- instance tracks --------------------------------------------------------------------------

int32_t SequenceInstance::MakeInstance(int32_t objectIndex, int32_t layerId) {
    Instance* inst = layerId == -1 ? Instance_Create(objectIndex, 0, this, nullptr, 0, 0)
                                   : Instance_CreateLayer(objectIndex, layerId, this, nullptr, 0, 0);
    if (!inst) return -1;
    GC_WriteBarrier(this, inst);
    return inst->m_ID;
}

void SequenceInstance::CreateTrackInstances(SequenceTrack* firstTrack, int32_t objectFilter, int32_t override,
                                            int32_t layerId) {
    // Keeps m_PassDepth above zero for the whole walk, so a DestroyInstance call from a Create
    // event only sets m_DestroyPending and the maps in use stay intact. The postponed destruction
    // runs when this guard ends.
    SequencePassGuard guard(this);
    TrackInstancePass(firstTrack, objectFilter, override, layerId);
}

// Each channel takes one of three routes. A matching filter replaces its state and only records
// the override; a non-matching one creates the recorded override if it has no instance yet; a
// channel without a state gets the keyframe's own object. Overrides are therefore recorded in one
// call and made in a later one whose filter does not match, such as -1, because channels with
// object -1 are skipped first.
void SequenceInstance::TrackInstancePass(SequenceTrack* firstTrack, int32_t objectFilter, int32_t override,
                                         int32_t layerId) {
    for (SequenceTrack* track = firstTrack; track && !m_DestroyPending; track = track->m_pNext) {
        TrackPathScope trackScope(track);
        if (track->m_Type == kTrackSequence) {
            ForEachNestedSequence(track, [&](Sequence* nested) {
                // The nested walk cannot be broken off from inside this callback, so the pending
                // flag is tested again for each nested sequence.
                if (!m_DestroyPending) TrackInstancePass(nested->m_pFirstTrack, objectFilter, override, layerId);
            });
        } else if (track->m_Type == kTrackInstance) {
            SequenceEval_ForEachOwnChannel(track, [&](int32_t, SequenceKeyframe*, SequenceKeyframeData* raw) {
                if (m_DestroyPending || raw->m_DataKind != kKeyframeInstance) return;
                auto* data = static_cast<SequenceInstanceKeyframeData*>(raw);
                if (data->m_ObjectIndex == -1) return;
                InstanceTrackState* state = trackInstances.FindCurrent();
                if (objectFilter == -3 || objectFilter == data->m_ObjectIndex) {
                    if (state) {
                        // Only an instance made by the sequence is destroyed when its state is
                        // replaced; one supplied by id is left alive.
                        if (state->owned && LiveInstance(state->instanceId))
                            Instance_Destroy(LiveInstance(state->instanceId));
                        trackInstances.RemoveCurrent();
                    }
                    InstanceTrackState fresh;
                    fresh.keyframeData = data;
                    // An override below kFirstInstanceId is an object still to be made, so the
                    // state is owned and its instanceId stays -1. From that value up it is an
                    // existing instance, which is driven but not owned.
                    if (override < kFirstInstanceId) {
                        fresh.overrideObject = override;
                        fresh.owned = 1;
                    } else {
                        fresh.instanceId = override;
                    }
                    trackInstances.InsertCurrent(fresh);
                } else if (state) {
                    if (state->overrideObject != -1 && state->instanceId == -1) {
                        const int32_t made = MakeInstance(state->overrideObject, layerId);
                        // The Create event may have changed the map: look again.
                        if (InstanceTrackState* again = trackInstances.FindCurrent()) again->instanceId = made;
                    }
                } else {
                    const int32_t made = MakeInstance(data->m_ObjectIndex, layerId);
                    // A failed creation stores no state, so the channel counts as new in the next
                    // pass and is tried again.
                    if (made >= 0) trackInstances.InsertCurrent({data, -1, made, 1});
                }
            });
        }
        if (!m_DestroyPending) TrackInstancePass(track->m_pFirstChild, objectFilter, override, layerId);
    }
}

void SequenceInstance::ReleaseTrackInstances() {
    trackInstances.ForEach([](InstanceTrackState& state) {
        Instance* inst = LiveInstance(state.instanceId);
        if (!inst) return;
        // The flags and the link are cleared before the destroy call, so an owned instance no
        // longer points at this sequence while it is being destroyed. The id is then reset, and a
        // second release finds nothing to do.
        inst->m_Instflags &= ~(kInstFlagInSequence | kInstFlagBelongsToSequence);
        inst->m_pAttached = nullptr;
        if (state.owned) Instance_Destroy(inst);
        state.instanceId = -1;
    });
}

// ---- audio tracks -----------------------------------------------------------------------------

void SequenceInstance::CreateAudioEmitters(SequenceTrack* firstTrack) { AudioPass(firstTrack); }

void SequenceInstance::AudioPass(SequenceTrack* firstTrack) {
    for (SequenceTrack* track = firstTrack; track; track = track->m_pNext) {
        TrackPathScope trackScope(track);
        if (track->m_Type == kTrackClipMask) {
            auto* clip = static_cast<SequenceClipMaskTrack*>(track);
            AudioPass(clip->Mask());
            AudioPass(clip->Subject());
        } else if (track->m_Type == kTrackSequence) {
            ForEachNestedSequence(track, [&](Sequence* nested) { AudioPass(nested->m_pFirstTrack); });
        } else if (track->m_Type == kTrackAudio) {
            SequenceEval_ForEachOwnChannel(track, [&](int32_t, SequenceKeyframe*, SequenceKeyframeData* raw) {
                if (raw->m_DataKind != kKeyframeAudio) return;
                if (static_cast<SequenceAudioKeyframeData*>(raw)->m_SoundIndex == -1) return;
                // A channel that already has a state keeps it, so running the pass again adds no
                // second emitter and does not disturb a playing voice.
                if (audioStates.FindCurrent()) return;
                const int32_t emitter = Audio_Interface_EmitterCreate();
                // The new state starts with no voice (-1), direction 1 and the emitter just made;
                // nothing is stored when the emitter could not be created.
                if (Audio_EmitterExists(emitter)) audioStates.InsertCurrent({-1, 1, emitter});
            });
        }
        AudioPass(track->m_pFirstChild);
    }
}

void SequenceInstance::FreeAudioEmitters() {
    audioStates.ForEach([](AudioTrackState& state) {
        if (!Audio_EmitterExists(state.emitter)) return;
        // The voice is stopped while its emitter still exists. The entries stay in the map with
        // both ids at -1, so ClearWeakRefs later has no voice to stop.
        if (state.voice != -1) Audio_StopSound(state.voice);
        Audio_EmitterFree(state.emitter);
        state.emitter = state.voice = -1;
    });
}

void SequenceInstance::StopAudio() {
    audioStates.ForEach([](AudioTrackState& state) {
        if (state.voice != -1) Audio_StopSound(state.voice);
        // Unlike FreeAudioEmitters this keeps the emitter ids and only detaches emitters from the
        // bus, where there is one, and forgets the voices.
        if (auto* bus = static_cast<AudioBusStruct*>(Audio_Interface_EmitterGetBus(state.emitter)))
            Audio_Interface_BusClearEmitters(bus);
        state.voice = -1;
    });
}

void SequenceInstance::FreeParticleSystems() {
    for (const auto& [track, system] : particleSystems)
        if (system != -1 && s_particles.destroy) s_particles.destroy(system);
    particleSystems.clear();
    particleKeyframes.clear();
}

// ---- the pass guard ---------------------------------------------------------------------------

SequencePassGuard::SequencePassGuard(SequenceInstance* instance) : m_pInstance(instance) { ++instance->m_PassDepth; }

SequencePassGuard::~SequencePassGuard() {
    // Guards may nest: with two open, the first to end takes the depth from 2 to 1 and does
    // nothing, the second takes it to 0 and destroys. The depth must reach 0 before the call, or
    // DestroyInstance would postpone itself again.
    if (--m_pInstance->m_PassDepth == 0 && m_pInstance->m_DestroyPending)
        SequenceManager().DestroyInstance(m_pInstance);
}

// ---- the instance table -----------------------------------------------------------------------

SequenceInstance* CSequenceManager::NewInstance() {
    // At the instance limit nothing is allocated, and callers must expect null.
    if (m_InstanceCount >= m_InstanceLimit) return nullptr;
    auto* instance = new SequenceInstance();
    SequenceList_Reserve(m_ppInstances, m_InstanceCount, m_InstanceCapacity);
    // The lowest empty slot is reused: with slots 0 and 2 taken, the new instance gets slot 1.
    // Slots are not compacted, so an instance keeps its slotIndex while it is listed.
    for (int32_t i = 0; i < m_InstanceCapacity; ++i) {
        if (m_ppInstances[i]) continue;
        m_ppInstances[i] = instance;
        instance->slotIndex = i;
        ++m_InstanceCount;
        ObjectContainer_Add(instance);
        return instance;
    }
    delete instance;
    return nullptr;
}

SequenceInstance* CSequenceManager::GetInstance(int32_t index) const {
    return index >= 0 && index < m_InstanceCapacity ? m_ppInstances[index] : nullptr;
}

// Searches by pointer and lowers the count only on a match, which is what makes repeated calls
// harmless.
void CSequenceManager::LeaveInstanceTable(const SequenceInstance* instance) {
    for (int32_t i = 0; i < m_InstanceCapacity; ++i) {
        if (m_ppInstances[i] != instance) continue;
        m_ppInstances[i] = nullptr;
        --m_InstanceCount;
        return;
    }
}

void CSequenceManager::DestroyInstance(SequenceInstance* instance) {
    if (!instance || instance->m_Destroyed) return;
    if (instance->m_PassDepth > 0) {
        instance->m_DestroyPending = true;
        return;
    }
    // Set before anything is released, so a further DestroyInstance call for the same instance,
    // for example from an event run by the releases below, returns at once.
    instance->m_Destroyed = true;
    instance->ReleaseTrackInstances();
    instance->FreeAudioEmitters();
    instance->FreeParticleSystems();
    for (int32_t i = 0; i < m_InstanceCapacity; ++i) {
        if (m_ppInstances[i] != instance) continue;
        m_ppInstances[i] = nullptr;
        --m_InstanceCount;
        // Done after the releases, and only if the instance was still in the table, so it is not
        // removed from the container twice.
        ObjectContainer_Remove(instance);
        break;
    }
}

void CSequenceManager::DestroyAll() {
    ClearSequences();
    for (int32_t i = 0; i < m_InstanceCapacity; ++i) {
        if (SequenceInstance* instance = m_ppInstances[i]) {
            // The slot is emptied before the removal, so should that free the instance, its
            // destructor finds no entry. The count is reset once for the whole table below.
            m_ppInstances[i] = nullptr;
            ObjectContainer_Remove(instance);
        }
    }
    MEM_FREE(m_ppInstances);
    m_ppInstances = nullptr;
    m_InstanceCapacity = m_InstanceCount = 0;
}

void CSequenceManager::Free() {
    DestroyAll();
    m_Curves.Clear();
}

void CSequenceManager::AddRoomSequences(CRoom* room, const std::vector<int32_t>& list) {
    // An empty list returns before the layer is created, so the room gains no unused "Sequence"
    // layer.
    if (!room || list.empty()) return;
    RoomLayer* layer = Layers_Create(&room->layers, 0, "Sequence", false);
    if (!layer) return;
    Layers_RaiseLayerIdFloor(layer->id);
    for (int32_t index : list) {
        // Indices outside the sequence table or naming an absent sequence are passed over, and the
        // rest of the list is still added.
        if (index < 0 || index >= m_SequenceCount || !GetSequence(index)) continue;
        LayerElement element;
        element.type = kLayerElementSequence;
        element.index = index;
        // The element starts with no playing instance; only the sequence to play is recorded here.
        element.sequenceInstance = -1;
        Layers_AddElement(&room->layers, layer, std::move(element));
    }
}
