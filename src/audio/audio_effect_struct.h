// The script side of an audio effect: a struct of object kind 27 holding the
// parameter values of one effect type ("BitcrusherEffect" ... "CompressorEffect").
// It makes no sound by itself: each placement in a bus slot makes a new
// engine effect from its current values (AttachInstance), and every later
// parameter change goes to all the engine effects it made. Values are
// clamped to the type's table (audio_param_tables.h), floored where the
// table says so; the filters' frequency is limited to half the device rate.
// The equaliser holds eight band structs and attaches them with itself.
// Game thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "audio/audio_param_tables.h"
#include "value/script_object.h"

class AudioEffectStruct : public ScriptObject {
public:
    ~AudioEffectStruct() override;

    bool Mark(uint32_t* bitmap, int32_t bitCount) override;
    void Free(bool keep) override;
    void FreeDeferred(bool keep, GCDecrefList* list) override;

    // A new struct of the type seeded from the initialiser (null: the
    // defaults); null for a type outside 0..11.
    static AudioEffectStruct* Create(int32_t type, ScriptObject* initialiser);
    // Create, then entered in the registry of live effect structs.
    static AudioEffectStruct* CreateAndTrack(int32_t type, ScriptObject* initialiser);
    static int32_t TrackedCount();

    // A new engine effect from the current values; its id is kept and returned.
    virtual int32_t AttachInstance();
    // Frees the engine effect when this struct made it; nothing otherwise.
    void DetachInstance(int32_t id);
    // Clamped (floored where integer), stored and sent to every engine effect.
    virtual void SetParam(int32_t index, float value);

    int32_t GetType() const { return m_type; }
    const std::vector<double>& GetParamValues() const { return m_values; }
    const std::vector<int32_t>& GetInstanceIds() const { return m_instances; }
    const AudioParamDesc* GetParamDescs() const;
    // The equaliser's band (0 locut .. 7 hicut); null for other types.
    AudioEffectStruct* GetBand(int32_t band) const;

protected:
    explicit AudioEffectStruct(int32_t type);
    void StoreAndForward(int32_t index, double value);

    int32_t m_type;
    std::vector<double> m_values;
    std::vector<int32_t> m_instances;
    AudioEffectStruct* m_bands[8] = {};
};

// The effect struct an argument holds, or null for any other value.
AudioEffectStruct* AudioEffectStruct_From(ScriptObject* obj);
