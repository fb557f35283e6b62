// Sequence instances (object kind 9, class "SequenceInstance"): the playing
// state of one sequence placed in a room as a sequence element. It holds the
// head and its motion, the evaluation nodes of the last evaluation
// (sequence_eval.h), and the resources its tracks own while it lives: an
// audio emitter and voice per audio channel, the object instances of
// instance channels, the particle systems of particle tracks. The sequence
// manager keeps every instance in its instance table (sequence_manager.h).
//
// Per-channel state is keyed by the track path (track_path.h) of the
// channel: the played sequence, the enclosing tracks, and for nested
// sequences their keyframe, channel data and sequence, then the keyframe and
// channel data of the state's own track.
//
// Object instances the sequence drives carry the flags 0x20000 (in_sequence)
// and 0x800000 and name this instance as their sequence_instance; those it
// made also carry 0x10000 and are destroyed with it (an instance given by
// id is only let go). Destruction during the instance-track pass (a Create
// event destroying what made it) waits until the pass ends. Main thread.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "sequence/sequence_object.h"
#include "sequence/track_path.h"
#include "vm/builtin_variables.h"

class SequenceEvalNode;
class SequenceTrack;
class SequenceInstanceKeyframeData;
class SequenceParticleKeyframeData;

// Instance flags this subsystem sets on object instances.
constexpr uint32_t kInstFlagCreatedBySequence = 0x10000;
constexpr uint32_t kInstFlagInSequence = 0x20000;
constexpr uint32_t kInstFlagBelongsToSequence = 0x800000;

struct AudioTrackState {
    int32_t voice = -1;     // the playing voice, -1 none
    int32_t direction = 1;  // the head direction when the voice started
    int32_t emitter = -1;
};

struct InstanceTrackState {
    SequenceInstanceKeyframeData* keyframeData = nullptr;
    int32_t overrideObject = -1;  // the object made instead of the keyframe's, -1 none
    int32_t instanceId = -1;      // the instance driven, -1 none
    uint8_t owned = 0;            // made by the sequence, destroyed with it
};

// Overrides from kFirstInstanceId up name instances; below, objects.

class SequenceInstance : public SequenceObject {
public:
    SequenceInstance();
    ~SequenceInstance() override;

    bool Mark(uint32_t* bitmap, int32_t bitCount) override;
    void Free(bool keep) override;
    void ClearWeakRefs() override;

    void Pause();
    void Play();
    void SetTrackInstancesControlled(bool controlled);
    // The instance-track pass over a sibling list; the caller has pushed the
    // played sequence. objectFilter -3 (all) or an object index replaces the
    // matching channels' states with the override (an object index below
    // kFirstInstanceId, else an instance id); layerId -1 makes instances at
    // depth 0.
    void CreateTrackInstances(SequenceTrack* firstTrack, int32_t objectFilter, int32_t override, int32_t layerId);
    void ReleaseTrackInstances();
    // The audio-track pass: an emitter per audio channel that has none.
    void CreateAudioEmitters(SequenceTrack* firstTrack);
    void FreeAudioEmitters();
    void StopAudio();
    void FreeParticleSystems();

    int32_t slotIndex = -1;
    SequenceEvalNode* evalNodes = nullptr;
    int32_t sequence = -1;
    float headPosition = 0;
    float previousHead = 0;
    float headDirection = 1;
    float speedScale = 1;
    float volume = 1;
    uint8_t paused = 0;
    uint8_t finished = 0;
    uint8_t initialised = 0;
    uint8_t wrapped = 0;
    int32_t elementID = -1;
    TrackPathMap<AudioTrackState> audioStates;
    TrackPathMap<InstanceTrackState> trackInstances;
    std::unordered_map<int32_t, int32_t> particleSystems;  // track id -> particle system (-1 destroyed)
    std::unordered_map<int32_t, SequenceParticleKeyframeData*> particleKeyframes;

private:
    void TrackInstancePass(SequenceTrack* firstTrack, int32_t objectFilter, int32_t override, int32_t layerId);
    void AudioPass(SequenceTrack* firstTrack);
    // An instance of the object at (0, 0) made by this sequence; its id or -1.
    int32_t MakeInstance(int32_t objectIndex, int32_t layerId);

    friend class CSequenceManager;
    friend class SequencePassGuard;
    int32_t m_PassDepth = 0;        // inside a pass that runs Create events
    bool m_DestroyPending = false;  // destroyed during such a pass: done when it ends
    bool m_Destroyed = false;       // left the instance table
};

// Marks an instance as inside a pass that runs events; when the outermost
// guard ends and the instance was destroyed meanwhile, the destruction is
// carried out then. Destroyed() tells the caller to touch nothing more.
class SequencePassGuard {
public:
    explicit SequencePassGuard(SequenceInstance* instance);
    ~SequencePassGuard();
    SequencePassGuard(const SequencePassGuard&) = delete;
    SequencePassGuard& operator=(const SequencePassGuard&) = delete;
    bool Destroyed() const { return m_pInstance->m_DestroyPending || m_pInstance->m_Destroyed; }

private:
    SequenceInstance* m_pInstance;
};
