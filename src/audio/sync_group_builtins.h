// The sync-group part of the audio facade and its built-ins. Every facade
// operation answers its neutral value (-1, 0, false or nothing) while audio
// is disabled or not running, and otherwise forwards to the sync-group table
// (sync_group.h). The built-ins read their arguments and write the script
// result; audio_builtins.cpp enters them in the module's order.
#pragma once

#include <cstdint>

#include "value/rvalue.h"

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

#define SYNC_GROUP_BUILTIN(name) void name(RValue* result, ScriptObject*, ScriptObject*, int32_t argc, RValue* args)
SYNC_GROUP_BUILTIN(F_CreateSyncGroup);
SYNC_GROUP_BUILTIN(F_DestroySyncGroup);
SYNC_GROUP_BUILTIN(F_PlayInSyncGroup);
SYNC_GROUP_BUILTIN(F_StartSyncGroup);
SYNC_GROUP_BUILTIN(F_PauseSyncGroup);
SYNC_GROUP_BUILTIN(F_ResumeSyncGroup);
SYNC_GROUP_BUILTIN(F_StopSyncGroup);
SYNC_GROUP_BUILTIN(F_SyncGroupGetTrackPos);
SYNC_GROUP_BUILTIN(F_SyncGroupIsPlaying);
SYNC_GROUP_BUILTIN(F_SyncGroupIsPaused);
#undef SYNC_GROUP_BUILTIN
