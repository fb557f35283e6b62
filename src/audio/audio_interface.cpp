#include "audio/audio_interface.h"

#include <limits>

#include "audio/audio_buffer.h"
#include "audio/audio_bus.h"
#include "audio/audio_bus_struct.h"
#include "audio/audio_output_choice.h"
#include "audio/sound_manager.h"
#include "audio/source_events.h"
#include "core/memory_manager.h"
#include "data/async_request.h"
#include "data/ds_tables.h"
#include "runner/command_line.h"

namespace {
constexpr int32_t kEventSaveLoad = 72;
constexpr int32_t kEventPlaybackEnded = 80;
}  // namespace

bool Audio_IsDisabled() { return g_RunnerSwitches.noAudio; }

void Audio_Interface_Init() {
    if (Audio_IsDisabled()) return;
    Audio_SetDeviceOpener(AudioOutput_Open, AudioOutput_Close);
    Audio_Init();
    AudioBusStruct::CreateMain();
}

void Audio_Interface_Shutdown() {
    if (Audio_IsDisabled()) return;
    // A game whose load failed read sounds but never started audio: they go too.
    if (Audio_IsRunning()) AudioBusStruct::ReleaseMain();
    Audio_Shutdown();
}

void Audio_Interface_Update() {
    if (Audio_IsDisabled() || !Audio_IsRunning()) return;
    Audio_Tick();
    SourceEvent e;
    while (Audio_PopVoiceEvent(&e) == 0) {
        const int32_t map = DsMap_CreateWithEntries(3, "sound_id", double(e.voiceId), nullptr, "asset_id",
                                                    double(e.soundId), nullptr, "was_stopped", double(e.stopped),
                                                    nullptr);
        LoadSave_QueueAsyncEvent(map, kEventPlaybackEnded);
    }
    for (int32_t id = Audio_PopLoadedGroup(); id != -1; id = Audio_PopLoadedGroup()) {
        const int32_t map =
            DsMap_CreateWithEntries(2, "type", 0.0, "audiogroup_load", "group_id", double(id), nullptr);
        LoadSave_QueueAsyncEvent(map, kEventSaveLoad);
    }
    while (uint8_t* block = Audio_PopReleasedGroupData()) MemoryManager::Free(block);
}

bool Audio_Interface_GroupLoad(int32_t id) { return !Audio_IsDisabled() && Audio_GroupLoadFile(id); }

double Audio_Interface_LinToDb(double x) {
    if (Audio_IsDisabled()) return -std::numeric_limits<double>::infinity();
    return Audio_LinToDb(x);
}

double Audio_Interface_DbToLin(double x) {
    if (Audio_IsDisabled()) return 0.0;
    return Audio_DbToLin(x);
}

double Audio_Interface_BusGetParam(int32_t busId, int32_t param) {
    if (Audio_IsDisabled()) return 0.0;
    double value = 0.0;
    return Audio_BusGetParam(busId, param, &value) == 0 ? value : 0.0;
}

void Audio_Interface_BusSetParam(int32_t busId, int32_t param, double value) {
    if (!Audio_IsDisabled()) Audio_BusSetParam(busId, param, value);
}

void Audio_Interface_BusFree(int32_t busId) {
    if (!Audio_IsDisabled()) Audio_BusDestroy(busId);
}
