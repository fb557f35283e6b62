// The sound manager's own steps on its sound tables and audio groups, shared
// by its two halves (sound_tables.cpp: tables, readers, groups;
// sound_manager.cpp: voices and the tick). Not for other modules.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "audio/sound_asset.h"

std::vector<SoundAsset*>& Audio_SoundTable();
// The asset names, parallel to the sound table.
std::vector<std::string>& Audio_SoundNames();
// Once per tick: group gains, finished loads, finished unloads.
void AudioGroups_Tick();
// The gain of a sound's group (1 without one).
float AudioGroups_Gain(int32_t groupId);
// Every sound of group 0 gets its mixer data (Audio_Init).
void Audio_PrepareGroupSounds(int32_t groupId);
// Shutdown: groups (their data onto the release queue, then freed), every
// sound of the four tables and the names; group ids count from 0 again.
void Audio_FreeSoundTables();
// Waits for every group loader still decoding (the process is ending).
void AudioGroups_JoinLoaders();
void SoundAsset_FreeBuffer(SoundAsset* sound);
void SoundAsset_Destroy(SoundAsset* sound);
