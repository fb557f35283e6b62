// The sync-group part of the audio facade and its built-ins. Every facade
// operation answers its neutral value (-1, 0, false or nothing) while audio
// is disabled or not running, and otherwise forwards to the sync-group table
// (sync_group.h). The built-ins read their arguments and write the script
// result; audio_builtins.cpp enters them in the module's order.
#pragma once

#include <cstdint>

#include "value/rvalue.h"
#include "value/builtin_registry.h"

class ScriptObject;

int32_t Audio_Interface_CreateSyncGroup(bool looping);
void Audio_Interface_DestroySyncGroup(int32_t group);
int32_t Audio_Interface_PlayInSyncGroup(int32_t group, int32_t sound);
void Audio_Interface_StartSyncGroup(int32_t group);
void Audio_Interface_StopSyncGroup(int32_t group);
void Audio_Interface_PauseSyncGroup(int32_t group);
void Audio_Interface_ResumeSyncGroup(int32_t group);
double Audio_Interface_SyncGroupGetTrackPos(int32_t group);
bool Audio_Interface_SyncGroupIsPlaying(int32_t group);
bool Audio_Interface_SyncGroupIsPaused(int32_t group);

WF_BUILTIN(F_CreateSyncGroup);
WF_BUILTIN(F_DestroySyncGroup);
WF_BUILTIN(F_PlayInSyncGroup);
WF_BUILTIN(F_StartSyncGroup);
WF_BUILTIN(F_PauseSyncGroup);
WF_BUILTIN(F_ResumeSyncGroup);
WF_BUILTIN(F_StopSyncGroup);
WF_BUILTIN(F_SyncGroupGetTrackPos);
WF_BUILTIN(F_SyncGroupIsPlaying);
WF_BUILTIN(F_SyncGroupIsPaused);
