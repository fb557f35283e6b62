/*
 * Carries script calls to the sync-group table in two steps: a built-in reads its arguments and
 * calls one facade function, which asks Audio_Interface_Running before it touches the table. No
 * state is kept here, and a group is known only by the index that creation returned. The running
 * check is repeated on every call, so an index kept from earlier is not looked up while audio is
 * down.
 */
#include "audio/sync_group_builtins.h"

#include "audio/audio_interface.h"
#include "audio/sync_group.h"
#include "value/arg_readers.h"
#include "value/builtin_registry.h"

// ---- the facade ----

int32_t Audio_Interface_CreateSyncGroup(bool looping) {
    // The built-in passes its argument as a test above 0, so 1 makes a looping group while 0 and
    // -1 do not. A -1 result can also come from the table when kSyncGroupLimit groups are alive.
    return Audio_Interface_Running() ? Audio_CreateSyncGroup(looping) : -1;
}

void Audio_Interface_DestroySyncGroup(int32_t group) {
    if (Audio_Interface_Running()) Audio_DestroySyncGroup(group);
}

int32_t Audio_Interface_PlayInSyncGroup(int32_t group, int32_t sound) {
    return Audio_Interface_Running() ? Audio_PlayInSyncGroup(group, sound) : -1;
}

void Audio_Interface_StartSyncGroup(int32_t group) {
    if (Audio_Interface_Running()) Audio_StartSyncGroup(group);
}

void Audio_Interface_StopSyncGroup(int32_t group) {
    if (Audio_Interface_Running()) Audio_StopSyncGroup(group);
}

void Audio_Interface_PauseSyncGroup(int32_t group) {
    if (Audio_Interface_Running()) Audio_PauseSyncGroup(group);
}

void Audio_Interface_ResumeSyncGroup(int32_t group) {
    if (Audio_Interface_Running()) Audio_ResumeSyncGroup(group);
}

double Audio_Interface_SyncGroupGetTrackPos(int32_t group) {
    // 0.0 is also a valid position at the very start, so it does not by itself show that audio is
    // down.
    return Audio_Interface_Running() ? Audio_SyncGroupGetTrackPos(group) : 0.0;
}

bool Audio_Interface_SyncGroupIsPlaying(int32_t group) {
    return Audio_Interface_Running() && Audio_SyncGroupIsPlaying(group);
}

bool Audio_Interface_SyncGroupIsPaused(int32_t group) {
    return Audio_Interface_Running() && Audio_SyncGroupIsPaused(group);
}

// ---- the built-ins ----

WF_BUILTIN(F_CreateSyncGroup) {
    (void)argc;
    *result = RValue_MakeInt32(Audio_Interface_CreateSyncGroup(Arg_ReadInt32(args, 0) > 0));
}
// Leaves *result as the caller set it, as do the start, pause, resume and stop built-ins.
WF_BUILTIN(F_DestroySyncGroup) {
    (void)result, (void)argc;
    Audio_Interface_DestroySyncGroup(Arg_ReadInt32(args, 0));
}
WF_BUILTIN(F_PlayInSyncGroup) {
    (void)argc;
    // Separate locals fix the reading order, group then sound; C++ leaves the order open for
    // arguments within one call.
    const int32_t group = Arg_ReadInt32(args, 0);
    const int32_t sound = Arg_ReadInt32(args, 1);
    *result = RValue_MakeInt32(Audio_Interface_PlayInSyncGroup(group, sound));
}
WF_BUILTIN(F_StartSyncGroup) {
    (void)result, (void)argc;
    Audio_Interface_StartSyncGroup(Arg_ReadInt32(args, 0));
}
WF_BUILTIN(F_PauseSyncGroup) {
    (void)result, (void)argc;
    Audio_Interface_PauseSyncGroup(Arg_ReadInt32(args, 0));
}
WF_BUILTIN(F_ResumeSyncGroup) {
    (void)result, (void)argc;
    Audio_Interface_ResumeSyncGroup(Arg_ReadInt32(args, 0));
}
WF_BUILTIN(F_StopSyncGroup) {
    (void)result, (void)argc;
    Audio_Interface_StopSyncGroup(Arg_ReadInt32(args, 0));
}
WF_BUILTIN(F_SyncGroupGetTrackPos) {
    (void)argc;
    *result = RValue_MakeReal(Audio_Interface_SyncGroupGetTrackPos(Arg_ReadInt32(args, 0)));
}
WF_BUILTIN(F_SyncGroupIsPlaying) {
    (void)argc;
    *result = RValue_MakeBool(Audio_Interface_SyncGroupIsPlaying(Arg_ReadInt32(args, 0)));
}
WF_BUILTIN(F_SyncGroupIsPaused) {
    (void)argc;
    *result = RValue_MakeBool(Audio_Interface_SyncGroupIsPaused(Arg_ReadInt32(args, 0)));
}
