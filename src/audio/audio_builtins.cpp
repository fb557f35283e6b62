/*
 * Turns script calls into calls on the audio engine. A handler converts its script arguments,
 * passes them on and stores the outcome in the result value; the play built-ins first gather
 * theirs in an AudioPlayRequest that starts from engine defaults. Engine functions named Audio_
 * are called only behind the On() test, with arguments converted before it, so a stopped engine
 * changes the answer but not the argument checks. The kBuiltins table binds script names to
 * handlers and argument counts, and the plugin at the end registers that table when the runner
 * reaches the matching registration point.
 */
#include "audio/audio_builtins.h"

#include <cstring>
#include <iterator>
#include <vector>

#include "audio/audio_bus_struct.h"
#include "audio/audio_emitters.h"
#include "audio/audio_interface.h"
#include "audio/sound_manager.h"
#include "audio/sync_group_builtins.h"
#include "core/console.h"
#include "data/async_request.h"
#include "runner/command_line.h"
#include "value/arg_readers.h"
#include "value/array_values.h"
#include "value/builtin_registry.h"
#include "value/runtime_error.h"
#include "value/rvalue.h"
#include "value/shared_string.h"

namespace {

// Asked afresh on each call, so a handler follows the engine as it starts and stops. A new handler
// that calls an Audio_ function directly needs this test first; many Audio_Interface_ functions
// are called without it.
bool On() { return Audio_Interface_Running(); }

// The existence test is handed to the reader as a callback, so the sound is checked while the
// reference is being converted and callers need no check of their own.
int32_t ReadSound(const RValue* args, int32_t position) {
    return Arg_ReadRefValidated(args, position, REFID_SOUND, Audio_Interface_SoundExists, 0, 0);
}
int32_t Int(const RValue* args, int32_t i) { return Arg_ReadInt32(args, i); }
double Real(const RValue* args, int32_t i) { return Arg_ReadReal(args, i); }

// A bus argument: only a bus struct (object kind 26) is taken; anything else
// raises the struct reader's type error.
AudioBusStruct* ReadBus(const RValue* args, int32_t i) {
    // The static_cast does no checking itself: it relies on the reader having matched the object
    // kind. Callers still test the pointer for null before they use it.
    return static_cast<AudioBusStruct*>(
        Arg_ReadStructOfKind(args, i, kObjectKindAudioBus, "needs to be an AudioBus struct"));
}

// Writes the ids in their given order, and an empty list gives an empty array rather than
// undefined. The flag chooses the script number type: int32 for group assets, real for the
// emitters of a bus.
void WriteIds(RValue* result, const std::vector<int32_t>& ids, bool asInt) {
    RValue_MakeArray(result, 0);
    for (int32_t id : ids) {
        const RValue e = asInt ? RValue_MakeInt32(id) : RValue_MakeReal(id);
        RValue_ArrayPush(result, &e);
    }
}

// ---- playing ----
// Gain, offset, pitch and mask after the required arguments, read only when
// the call has 1 to 4 of them, each only when not undefined.
void ReadOptional(AudioPlayRequest* r, int32_t argc, const RValue* args, int32_t first) {
    // For audio_play_sound the required arguments end at 3, so a call with 5 arguments has extra =
    // 2 and sets gain and offset, leaving pitch and mask at their defaults.
    const int32_t extra = argc - first;
    // Too many arguments are treated like none: with extra = 5 not even the first four are read,
    // and the request keeps its defaults.
    if (extra < 1 || extra > 4) return;
    // The order of these pointers is the script's argument order. The mask, at index 3, has no
    // entry because it is not a float.
    float* reals[3] = {&r->gain, &r->offset, &r->pitch};
    for (int32_t k = 0; k < extra; ++k) {
        // Skipping undefined lets a script set a later option alone: passing undefined, undefined,
        // 1.5 changes the pitch and keeps the default gain and offset.
        if (args[first + k].kind == RVK_UNDEFINED) continue;
        // Must come before the indexing below, since reals has only the entries 0 to 2. The
        // unsigned reader is used because the value is a set of bits.
        if (k == 3) {
            r->listenerMask = Arg_ReadUInt32(args, first + k);
            continue;
        }
        // Negative values are raised to zero, so -0.5 is stored as 0. There is no upper limit
        // here.
        const float v = static_cast<float>(Real(args, first + k));
        *reals[k] = v < 0.0f ? 0.0f : v;
    }
}

// Shared last step of the play built-ins. What the engine returns for the request goes back to the
// script as a real.
void Play(RValue* result, const AudioPlayRequest& r) {
    *result = RValue_MakeReal(Audio_Interface_PlaySound(r));
}

WF_BUILTIN(F_PlaySound) {
    // The table registers this handler with a count of -1, so the number of arguments is checked
    // here, before args is indexed. The result is not written on this path.
    if (argc < 3) {
        VM_Error("audio_play_sound requires at least 3 arguments");
        return;
    }
    // Starting from the defaults matters: the kind, position, emitter and falloff fields are not
    // set by this handler and keep what the engine put there.
    AudioPlayRequest r = Audio_Interface_DefaultPlayParams();
    r.sound = ReadSound(args, 0);
    r.priority = static_cast<float>(Real(args, 1));
    r.loop = Arg_ReadBool(args, 2);
    // Index 3 is the first optional argument, so the longest call whose options are read has 7
    // arguments.
    ReadOptional(&r, argc, args, 3);
    Play(result, r);
}

WF_BUILTIN(F_PlaySoundOn) {
    // Also registered with -1, with the emitter as one more required argument than
    // audio_play_sound has.
    if (argc < 4) {
        VM_Error("audio_play_sound_on requires at least 4 arguments");
        return;
    }
    AudioPlayRequest r = Audio_Interface_DefaultPlayParams();
    // Kind 2 goes with a filled emitter field; audio_play_sound_at uses 1, and audio_play_sound
    // keeps the default.
    r.kind = 2;
    r.emitter = Int(args, 0);
    // This read does not pass the existence callback that ReadSound uses, so the sound is only
    // converted here.
    r.sound = static_cast<int32_t>(Arg_ReadRef(args, 1, REFID_SOUND, 0));
    // Loop comes before priority in this call, the reverse of audio_play_sound. Swapping the two
    // indices would compile and quietly exchange the values.
    r.loop = Arg_ReadBool(args, 2);
    r.priority = static_cast<float>(Real(args, 3));
    ReadOptional(&r, argc, args, 4);
    Play(result, r);
}

WF_BUILTIN(F_PlaySoundAt) {
    // The nine are the sound, three coordinates, three falloff values, loop and priority, which
    // are indices 0 to 8.
    if (argc < 9) {
        VM_Error("audio_play_sound_at requires at least 9 arguments");
        return;
    }
    AudioPlayRequest r = Audio_Interface_DefaultPlayParams();
    // Kind 1 goes with the position and falloff fields filled below.
    r.kind = 1;
    r.sound = ReadSound(args, 0);
    r.x = static_cast<float>(Real(args, 1));
    r.y = static_cast<float>(Real(args, 2));
    r.z = static_cast<float>(Real(args, 3));
    // Unlike the optional gain, offset and pitch, the coordinates and falloff values are stored as
    // given, without raising negatives to zero.
    r.falloffRef = static_cast<float>(Real(args, 4));
    r.falloffMax = static_cast<float>(Real(args, 5));
    r.falloffFactor = static_cast<float>(Real(args, 6));
    r.loop = Arg_ReadBool(args, 7);
    r.priority = static_cast<float>(Real(args, 8));
    // Options start at index 9, so a call with 11 arguments supplies gain and offset.
    ReadOptional(&r, argc, args, 9);
    Play(result, r);
}

// The only play built-in with a fixed count, so the argument count is not checked here.
WF_BUILTIN(F_PlaySoundExt) {
    (void)argc;
    // The kind is tested before obj is touched, because obj holds an object pointer only for a
    // value of a fitting kind.
    if (args[0].kind != RVK_STRUCT) {
        VM_Error("Error: audio_play_sound_ext -> argument must be a struct");
        return;
    }
    // The whole request comes from the struct's conversion, so neither ReadOptional nor its
    // raising of negatives to zero applies on this route.
    Play(result, Audio_Interface_PlayParamsFromStruct(args[0].obj));
}

// The initialiser of the if runs before its condition, so the id is converted even when the engine
// is stopped; only the stop itself is skipped. Pause and resume below work the same way.
WF_BUILTIN(F_StopSound) { if (const int32_t id = Int(args, 0); On()) Audio_StopSound(id); }
WF_BUILTIN(F_PauseSound) { if (const int32_t id = Int(args, 0); On()) Audio_PauseSound(id); }
WF_BUILTIN(F_ResumeSound) { if (const int32_t id = Int(args, 0); On()) Audio_ResumeSound(id); }
WF_BUILTIN(F_StopAll) { if (On()) Audio_StopAll(false); }
WF_BUILTIN(F_PauseAll) { if (On()) Audio_PauseAll(); }
WF_BUILTIN(F_ResumeAll) { if (On()) Audio_ResumeAll(); }

// ---- queries ----
WF_BUILTIN(F_Exists) {
    (void)argc;
    // Read without errors: a kind that names no index gives -1.
    const uint32_t kind = args[0].kind;
    // Kinds outside this list, such as strings, undefined and structs, skip the reader altogether,
    // so asking about them answers 0 instead of raising an error.
    const bool numeric = kind == RVK_NUMBER || kind == RVK_INT32 || kind == RVK_INT64 || kind == RVK_BOOL ||
                         kind == RVK_REF;
    // A value of kind RVK_UNDEFINED gives id = -1, the id >= 0 test fails and the lookup is not
    // made. This test does not depend on On().
    const int32_t id = numeric ? static_cast<int32_t>(Arg_ReadRef(args, 0, REFID_SOUND, 1)) : -1;
    *result = RValue_MakeReal(id >= 0 && Audio_Interface_SoundExists(id) ? 1.0 : 0.0);
}
// Uses the same lookup as audio_exists, but converts its argument with Int and has no filter on
// the value's kind.
WF_BUILTIN(F_IsPlayable) { (void)argc; *result = RValue_MakeReal(Audio_Interface_SoundExists(Int(args, 0)) ? 1 : 0); }
WF_BUILTIN(F_IsPlaying) {
    (void)argc;
    // Read into a local because && stops early: with the read inside the expression, a stopped
    // engine would skip the argument conversion.
    const int32_t id = Int(args, 0);
    *result = RValue_MakeReal(On() && Audio_IsPlaying(id) ? 1 : 0);
}
WF_BUILTIN(F_IsPaused) {
    (void)argc;
    // Converted ahead of the engine test, as in F_IsPlaying. A stopped engine answers 0, the same
    // as a sound that is not paused.
    const int32_t id = Int(args, 0);
    *result = RValue_MakeReal(On() && Audio_IsPaused(id) ? 1 : 0);
}
WF_BUILTIN(F_GetType) {
    (void)argc;
    // With the engine stopped the answer is -1, which a script can tell apart from a type of 0.
    const int32_t id = Int(args, 0);
    *result = RValue_MakeReal(On() ? Audio_GetType(id) : -1);
}
// Goes through the interface without asking On(), so the lookup is also made while the engine is
// stopped.
WF_BUILTIN(F_GetName) { (void)argc; RValue_CreateString(result, Audio_Interface_GetSoundName(Int(args, 0))); }
WF_BUILTIN(F_SoundLength) {
    (void)argc;
    // A stopped engine gives -1 rather than 0, so it does not look like a sound of zero length.
    const int32_t id = Int(args, 0);
    *result = RValue_MakeReal(On() ? Audio_SoundLength(id) : -1.0);
}
WF_BUILTIN(F_SoundGetAudioGroup) {
    (void)argc;
    // Gives -1 when the engine is stopped, and returns an int32 where the neighbouring queries
    // return reals.
    const int32_t id = Int(args, 0);
    *result = RValue_MakeInt32(On() ? Audio_SoundGetAudioGroup(id) : -1);
}

// ---- gain, pitch, position and loops ----
WF_BUILTIN(F_SoundGain) {
    (void)result, (void)argc;
    // All three arguments are converted before On() is asked. The setters in this section share
    // that order and leave the result untouched.
    const int32_t id = Int(args, 0);
    const float gain = Arg_ReadFloat(args, 1);
    const int32_t ms = Int(args, 2);
    if (On()) Audio_SoundSetGain(id, gain, ms);
}
// A stopped engine reports a gain of 0, the same as silence.
WF_BUILTIN(F_SoundGetGain) { (void)argc; const int32_t id = Int(args, 0); *result = RValue_MakeReal(On() ? Audio_SoundGetGain(id) : 0.0); }
WF_BUILTIN(F_SoundPitch) {
    (void)result, (void)argc;
    const int32_t id = Int(args, 0);
    const float pitch = Arg_ReadFloat(args, 1);
    if (On()) Audio_SoundSetPitch(id, pitch);
}
// The stopped value is 1 here, unlike the 0 used for gain and positions, so a script that
// multiplies by the pitch keeps its numbers.
WF_BUILTIN(F_SoundGetPitch) { (void)argc; const int32_t id = Int(args, 0); *result = RValue_MakeReal(On() ? Audio_SoundGetPitch(id) : 1.0); }
WF_BUILTIN(F_SetTrackPosition) {
    (void)result, (void)argc;
    const int32_t id = Int(args, 0);
    // The position is narrowed to a float, while the loop points further down stay doubles all the
    // way to the engine.
    const float seconds = Arg_ReadFloat(args, 1);
    if (On()) Audio_SoundSetTrackPosition(id, seconds);
}
WF_BUILTIN(F_GetTrackPosition) { (void)argc; const int32_t id = Int(args, 0); *result = RValue_MakeReal(On() ? Audio_SoundGetTrackPosition(id) : 0.0); }
WF_BUILTIN(F_SoundLoop) {
    (void)result, (void)argc;
    const int32_t id = Int(args, 0);
    const bool loop = Arg_ReadBool(args, 1);
    if (On()) Audio_SoundSetLoop(id, loop);
}
// Returns a real boolean, where audio_is_playing returns the number 1 or 0. Changing either would
// alter the type a script sees.
WF_BUILTIN(F_SoundGetLoop) { (void)argc; const int32_t id = Int(args, 0); *result = RValue_MakeBool(On() && Audio_SoundGetLoop(id)); }
WF_BUILTIN(F_SoundLoopStart) {
    (void)result, (void)argc;
    const int32_t id = Int(args, 0);
    // Kept as a double, so the loop point loses no precision on its way to the engine.
    const double s = Real(args, 1);
    if (On()) Audio_SoundSetLoopStart(id, s);
}
WF_BUILTIN(F_SoundGetLoopStart) { (void)argc; const int32_t id = Int(args, 0); *result = RValue_MakeReal(On() ? Audio_SoundGetLoopStart(id) : 0.0); }
WF_BUILTIN(F_SoundLoopEnd) {
    (void)result, (void)argc;
    const int32_t id = Int(args, 0);
    const double s = Real(args, 1);
    if (On()) Audio_SoundSetLoopEnd(id, s);
}
WF_BUILTIN(F_SoundGetLoopEnd) { (void)argc; const int32_t id = Int(args, 0); *result = RValue_MakeReal(On() ? Audio_SoundGetLoopEnd(id) : 0.0); }
WF_BUILTIN(F_SoundSetListenerMask) {
    (void)result, (void)argc;
    const int32_t id = Int(args, 0);
    // Read as unsigned so that the top bit can be used like any other bit of the mask.
    const uint32_t mask = Arg_ReadUInt32(args, 1);
    if (On()) Audio_SoundSetListenerMask(id, mask);
}
WF_BUILTIN(F_SoundGetListenerMask) {
    (void)argc;
    // The mask goes back as a signed int32 with the same bits: one with only the top bit set,
    // 0x80000000, reaches the script as -2147483648. A stopped engine gives 0.
    const int32_t id = Int(args, 0);
    *result = RValue_MakeInt32(On() ? static_cast<int32_t>(Audio_SoundGetListenerMask(id)) : 0);
}

// ---- system, master gain, channels, falloff, listener ----
WF_BUILTIN(F_System) { *result = RValue_MakeInt32(1); }
WF_BUILTIN(F_SystemIsAvailable) { *result = RValue_MakeBool(Audio_Interface_IsAvailable()); }
// A constant that does not depend on On(); audio_system_is_available is the one that asks the
// interface.
WF_BUILTIN(F_SystemIsInitialised) { *result = RValue_MakeBool(true); }
WF_BUILTIN(F_ChannelNum) { (void)result, (void)argc; const int32_t n = Int(args, 0); if (On()) Audio_SetChannelNum(n); }
WF_BUILTIN(F_FalloffSetModel) { (void)result, (void)argc; const int32_t m = Int(args, 0); if (On()) Audio_SetFalloffModel(static_cast<uint32_t>(m)); }
// Short form that fixes the first argument of Audio_SetMasterGain at 0; audio_set_master_gain
// takes it from the script instead.
WF_BUILTIN(F_MasterGain) { (void)result, (void)argc; const double g = Real(args, 0); if (On()) Audio_SetMasterGain(0, static_cast<float>(g)); }
WF_BUILTIN(F_SetMasterGain) {
    (void)result, (void)argc;
    const int32_t l = Int(args, 0);
    const double g = Real(args, 1);
    if (On()) Audio_SetMasterGain(l, static_cast<float>(g));
}
// Zero covers both a stopped engine and a gain really set to 0.
WF_BUILTIN(F_GetMasterGain) { (void)argc; const int32_t l = Int(args, 0); *result = RValue_MakeReal(On() ? Audio_GetMasterGain(l) : 0.0); }

// The parameter first is the index of x: 0 when the script gives only the vector, 1 when args[0]
// names the listener. All three parts are read before the engine test.
void ListenerVector(const RValue* args, int32_t listener, int32_t first, bool velocity) {
    const double x = Real(args, first), y = Real(args, first + 1), z = Real(args, first + 2);
    if (!On()) return;
    if (velocity) Audio_ListenerSetVelocity(listener, x, y, z);
    else Audio_ListenerSetPosition(listener, x, y, z);
}
// Reads six consecutive values from index f, so the table must list 6 arguments for the short form
// and 7 for the one that names a listener. Their order is passed on unchanged.
void ListenerOrientation(const RValue* args, int32_t listener, int32_t f) {
    double v[6];
    for (int32_t i = 0; i < 6; ++i) v[i] = Real(args, f + i);
    if (On()) Audio_ListenerSetOrientation(listener, v[0], v[1], v[2], v[3], v[4], v[5]);
}
// The three short forms act on listener 0 and start reading at index 0.
WF_BUILTIN(F_ListenerPosition) { (void)result, (void)argc; ListenerVector(args, 0, 0, false); }
WF_BUILTIN(F_ListenerVelocity) { (void)result, (void)argc; ListenerVector(args, 0, 0, true); }
WF_BUILTIN(F_ListenerOrientation) { (void)result, (void)argc; ListenerOrientation(args, 0, 0); }
// Here args[0] is the listener, so the vector starts at 1 and the table count is 4.
WF_BUILTIN(F_ListenerSetPosition) { (void)result, (void)argc; ListenerVector(args, Int(args, 0), 1, false); }
WF_BUILTIN(F_ListenerSetVelocity) { (void)result, (void)argc; ListenerVector(args, Int(args, 0), 1, true); }
WF_BUILTIN(F_ListenerSetOrientation) { (void)result, (void)argc; ListenerOrientation(args, Int(args, 0), 1); }
WF_BUILTIN(F_ListenerGetData) { (void)argc; *result = RValue_MakeInt32(Audio_Interface_ListenerGetData(Int(args, 0))); }
WF_BUILTIN(F_GetListenerCount) { *result = RValue_MakeReal(On() ? Audio_GetListenerCount() : 0); }
WF_BUILTIN(F_GetListenerInfo) { (void)argc; *result = RValue_MakeReal(Audio_Interface_GetListenerInfo(Int(args, 0))); }
// Returned as a signed int32 like the per-sound mask, so a mask using the top bit appears
// negative.
WF_BUILTIN(F_GetListenerMask) { *result = RValue_MakeInt32(On() ? static_cast<int32_t>(Audio_GetListenerMask()) : 0); }
WF_BUILTIN(F_SetListenerMask) { (void)result, (void)argc; const uint32_t m = Arg_ReadUInt32(args, 0); if (On()) Audio_SetListenerMask(m); }

// ---- emitters ----
WF_BUILTIN(F_EmitterCreate) { *result = RValue_MakeInt32(Audio_Interface_EmitterCreate()); }
WF_BUILTIN(F_EmitterFree) {
    (void)result, (void)argc;
    const int32_t e = Int(args, 0);
    // The free runs first, as an argument, and its status then goes to EmitterCheck together with
    // the id. The setters below ignore what the check returns, while the getters use it to choose
    // a fallback.
    if (On()) Audio_Interface_EmitterCheck(e, Audio_EmitterFree(e));
}
// Does not go through EmitterCheck: asking about an unknown emitter is a normal question and
// simply answers false.
WF_BUILTIN(F_EmitterExists) { (void)argc; const int32_t e = Int(args, 0); *result = RValue_MakeBool(On() && Audio_EmitterExists(e)); }

// The engine setter is a template argument, so one body serves position, velocity and falloff, and
// each instance still has the plain signature that the table requires.
template <int32_t (*Set)(int32_t, double, double, double)>
WF_BUILTIN(F_EmitterSet3) {
    (void)result, (void)argc;
    const int32_t e = Int(args, 0);
    const double a = Real(args, 1), b = Real(args, 2), c = Real(args, 3);
    // The setter's status is passed directly to the check, so Set has to return the same kind of
    // code as the other emitter calls.
    if (On()) Audio_Interface_EmitterCheck(e, Set(e, a, b, c));
}
// The one-value version of F_EmitterSet3, used for gain and pitch.
template <int32_t (*Set)(int32_t, double)>
WF_BUILTIN(F_EmitterSet1) {
    (void)result, (void)argc;
    const int32_t e = Int(args, 0);
    const double v = Real(args, 1);
    if (On()) Audio_Interface_EmitterCheck(e, Set(e, v));
}
// The fallback is an int because float template arguments are not accepted by older C++ standards.
// The table uses 0 for gain and 1 for pitch.
template <int32_t (*Get)(int32_t, float*), int fallback>
WF_BUILTIN(F_EmitterGet1) {
    (void)argc;
    const int32_t e = Int(args, 0);
    // Covers the stopped engine, in which case Get is not called and this value is returned.
    float v = static_cast<float>(fallback);
    // The fallback is assigned again after a failed check because Get received a pointer to v and
    // could have written to it.
    if (On() && !Audio_Interface_EmitterCheck(e, Get(e, &v))) v = static_cast<float>(fallback);
    *result = RValue_MakeReal(v);
}
// The getter fills all three coordinates and axis picks one, so x, y and z share a getter in the
// table. The axis must be 0 to 2, as it indexes xyz.
template <int32_t (*Get)(int32_t, float*), int axis>
WF_BUILTIN(F_EmitterGetAxis) {
    (void)argc;
    const int32_t e = Int(args, 0);
    float xyz[3] = {0, 0, 0};
    // Only the requested coordinate is reset on failure, since the other two are not returned.
    if (On() && !Audio_Interface_EmitterCheck(e, Get(e, xyz))) xyz[axis] = 0;
    *result = RValue_MakeReal(xyz[axis]);
}
WF_BUILTIN(F_EmitterSetListenerMask) {
    (void)result, (void)argc;
    const int32_t e = Int(args, 0);
    const uint32_t m = Arg_ReadUInt32(args, 1);
    if (On()) Audio_Interface_EmitterCheck(e, Audio_EmitterSetListenerMask(e, m));
}
WF_BUILTIN(F_EmitterGetListenerMask) {
    (void)argc;
    const int32_t e = Int(args, 0);
    // An emitter mask falls back to 1, while the sound and global masks answer 0 when the engine
    // is stopped.
    uint32_t m = 1;
    if (On() && !Audio_Interface_EmitterCheck(e, Audio_EmitterGetListenerMask(e, &m))) m = 1;
    *result = RValue_MakeInt32(static_cast<int32_t>(m));
}
WF_BUILTIN(F_EmitterBus) {
    (void)argc;
    const int32_t e = Int(args, 0);
    // The bus is read before On() is tested, so a wrong type raises its error even when the engine
    // is stopped.
    AudioBusStruct* bus = ReadBus(args, 1);
    *result = RValue_MakeUndefined();
    // The engine receives the bus id, not the struct. The result is already undefined by now, so a
    // failed check leaves a defined return value.
    if (bus && On()) Audio_Interface_EmitterCheck(e, Audio_EmitterSetBus(e, bus->GetBusId()));
}
WF_BUILTIN(F_EmitterGetBus) { (void)argc; AudioStruct_Write(result, Audio_Interface_EmitterGetBus(Int(args, 0))); }

// ---- buses and effects ----
WF_BUILTIN(F_BusCreate) { AudioStruct_Write(result, Audio_Interface_BusCreate()); }
WF_BUILTIN(F_BusGetEmitters) {
    (void)argc;
    AudioBusStruct* bus = ReadBus(args, 0);
    // A null bus gives an empty array, so the script still receives an array it can loop over.
    WriteIds(result, bus ? Audio_Interface_BusGetEmitters(bus) : std::vector<int32_t>{}, false);
}
WF_BUILTIN(F_BusClearEmitters) {
    (void)argc;
    AudioBusStruct* bus = ReadBus(args, 0);
    *result = RValue_MakeUndefined();
    // Goes through the interface with no On() test; only a null bus is skipped.
    if (bus) Audio_Interface_BusClearEmitters(bus);
}
WF_BUILTIN(F_EffectCreate) {
    // Registered with -1 because the second argument is optional, so the minimum is checked here.
    if (argc < 1) {
        VM_Error("audio_effect_create requires at least 1 argument");
        return;
    }
    const int32_t type = Int(args, 0);
    // With a single argument init stays null, and the interface creates the effect without a
    // struct of starting values.
    ScriptObject* init = argc >= 2 ? Arg_ReadStruct(args, 1) : nullptr;
    AudioStruct_Write(result, Audio_Interface_EffectCreate(type, init));
}
WF_BUILTIN(F_LinToDb) { (void)argc; *result = RValue_MakeReal(Audio_Interface_LinToDb(Real(args, 0))); }
WF_BUILTIN(F_DbToLin) { (void)argc; *result = RValue_MakeReal(Audio_Interface_DbToLin(Real(args, 0))); }

// ---- audio groups ----
WF_BUILTIN(F_GroupLoad) { (void)argc; *result = RValue_MakeBool(Audio_Interface_GroupLoad(Int(args, 0))); }
// Unload needs a running engine and answers false without one, while audio_group_load goes
// straight to the interface.
WF_BUILTIN(F_GroupUnload) { (void)argc; const int32_t g = Int(args, 0); *result = RValue_MakeBool(On() && Audio_GroupUnload(g)); }
WF_BUILTIN(F_GroupIsLoaded) { (void)argc; const int32_t g = Int(args, 0); *result = RValue_MakeBool(On() && Audio_GroupIsLoaded(g)); }
// A stopped engine reports 0 progress, the same as a load that has not begun.
WF_BUILTIN(F_GroupLoadProgress) { (void)argc; const int32_t g = Int(args, 0); *result = RValue_MakeReal(On() ? Audio_GroupLoadProgress(g) : 0.0); }
WF_BUILTIN(F_GroupName) {
    (void)argc;
    const int32_t g = Int(args, 0);
    // The name can be null in two ways, from a stopped engine or from the engine itself, and the
    // next line handles both.
    const char* name = On() ? Audio_GroupGetName(g) : nullptr;
    // An empty string replaces a null name, so the script always gets a string.
    RValue_CreateString(result, name ? name : "");
}
WF_BUILTIN(F_GroupStopAll) { (void)result, (void)argc; const int32_t g = Int(args, 0); if (On()) Audio_GroupStopAll(g); }
WF_BUILTIN(F_GroupSetGain) {
    (void)result, (void)argc;
    const int32_t g = Int(args, 0);
    const float gain = Arg_ReadFloat(args, 1);
    const int32_t ms = Int(args, 2);
    if (On()) Audio_GroupSetGain(g, gain, ms);
}
WF_BUILTIN(F_GroupGetGain) { (void)argc; const int32_t g = Int(args, 0); *result = RValue_MakeReal(On() ? Audio_GroupGetGain(g) : 0.0); }
// Passes true, so asset ids arrive as int32 values, where F_BusGetEmitters writes reals.
WF_BUILTIN(F_GroupGetAssets) { (void)argc; WriteIds(result, Audio_Interface_GroupGetAssets(Int(args, 0)), true); }

// ---- debug displays ----
WF_BUILTIN(F_SyncGroupDebug) { (void)result, (void)argc; Audio_Interface_SyncGroupDebug(Int(args, 0)); }
WF_BUILTIN(F_Debug) { (void)result, (void)argc; Audio_Interface_SetDebug(Arg_ReadBool(args, 0)); }

// ---- deprecated music built-ins ----
template <const char* text>
WF_BUILTIN(F_Deprecated) {
    // The text is printed through "%s", so a percent sign in it would be shown and not read as a
    // format. No result is written, and arguments are ignored.
    g_DebugConsole->Output("%s", text);
}
// Named arrays are needed because a string literal cannot be a template argument. Each one creates
// its own instance of F_Deprecated.
constexpr char kPlayMusic[] = "audio_play_music :: deprecated function\n";
constexpr char kStopMusic[] = "audio_stop_music :: deprecated function\n";
constexpr char kPauseMusic[] = "audio_pause_music :: deprecated function\n";
constexpr char kResumeMusic[] = "audio_resume_music :: deprecated function\n";
constexpr char kMusicGain[] = "audio_music_gain :: deprecated function\n";
// Separate from the template because a query has to return something: it prints its notice and
// then answers false.
WF_BUILTIN(F_MusicIsPlaying) {
    g_DebugConsole->Output("audio_music_is_playing :: deprecated function\n");
    *result = RValue_MakeBool(false);
}

// ---- buffer sounds and play queues ----
WF_BUILTIN(F_CreateBufferSound) {
    (void)argc;
    // C++ does not fix the order in which these six reads happen. Each names its own index, so the
    // values still land in the right parameters. The resulting id is returned as a sound
    // reference, not a bare number.
    const int32_t id = Audio_Interface_CreateBufferSound(Int(args, 0), Int(args, 1), Int(args, 2), Int(args, 3),
                                                         Int(args, 4), Int(args, 5));
    *result = RValue_MakeRef(REFID_SOUND, id);
}
WF_BUILTIN(F_FreeBufferSound) { (void)argc; *result = RValue_MakeBool(Audio_Interface_FreeBufferSound(Int(args, 0))); }
WF_BUILTIN(F_CreatePlayQueue) {
    (void)argc;
    *result = RValue_MakeInt32(Audio_Interface_CreatePlayQueue(Int(args, 0), Int(args, 1), Int(args, 2), true));
}
// The interface returns a number here, and any non-zero value counts as success for the script.
WF_BUILTIN(F_FreePlayQueue) { (void)argc; *result = RValue_MakeBool(Audio_Interface_FreePlayQueue(Int(args, 0)) != 0); }
WF_BUILTIN(F_QueueSound) {
    (void)argc;
    *result = RValue_MakeInt32(Audio_Interface_QueueSound(Int(args, 0), Int(args, 1), Int(args, 2), Int(args, 3)));
}

// ---- recording ----
WF_BUILTIN(F_StartRecording) { (void)argc; *result = RValue_MakeInt32(Audio_Interface_StartRecording(Int(args, 0))); }
WF_BUILTIN(F_StopRecording) { (void)argc; *result = RValue_MakeInt32(Audio_Interface_StopRecording(Int(args, 0))); }
// In live wallpaper mode the count is 0 and the interface is not asked at all.
WF_BUILTIN(F_GetRecorderCount) {
    *result = RValue_MakeInt32(g_RunnerSwitches.liveWallpaper ? 0 : Audio_Interface_GetRecorderCount());
}
// The interface's return value is wrapped as a ds_map reference, so the script can use it with the
// map functions.
WF_BUILTIN(F_GetRecorderInfo) {
    (void)argc;
    *result = RValue_MakeRef(REFID_DS_MAP, Audio_Interface_GetRecorderInfo(Int(args, 0)));
}

// ---- streams ----
WF_BUILTIN(F_CreateStream) {
    (void)argc;
    *result = RValue_MakeRef(REFID_SOUND, Audio_Interface_CreateStream(Arg_ReadString(args, 0)));
}
WF_BUILTIN(F_DestroyStream) { (void)argc; *result = RValue_MakeReal(Audio_Interface_DestroyStream(Int(args, 0))); }

// ORDER: the audio module's registration order.
constexpr BuiltinFunction kBuiltins[] = {
    {"audio_listener_position", F_ListenerPosition, 3},
    {"audio_listener_velocity", F_ListenerVelocity, 3},
    {"audio_listener_orientation", F_ListenerOrientation, 6},
    {"audio_emitter_create", F_EmitterCreate, 0},
    {"audio_emitter_free", F_EmitterFree, 1},
    {"audio_emitter_exists", F_EmitterExists, 1},
    {"audio_emitter_get_x", F_EmitterGetAxis<Audio_EmitterGetPosition, 0>, 1},
    {"audio_emitter_get_y", F_EmitterGetAxis<Audio_EmitterGetPosition, 1>, 1},
    {"audio_emitter_get_z", F_EmitterGetAxis<Audio_EmitterGetPosition, 2>, 1},
    {"audio_emitter_position", F_EmitterSet3<Audio_EmitterSetPosition>, 4},
    {"audio_emitter_get_vx", F_EmitterGetAxis<Audio_EmitterGetVelocity, 0>, 1},
    {"audio_emitter_get_vy", F_EmitterGetAxis<Audio_EmitterGetVelocity, 1>, 1},
    {"audio_emitter_get_vz", F_EmitterGetAxis<Audio_EmitterGetVelocity, 2>, 1},
    {"audio_emitter_velocity", F_EmitterSet3<Audio_EmitterSetVelocity>, 4},
    {"audio_emitter_falloff", F_EmitterSet3<Audio_EmitterSetFalloff>, 4},
    {"audio_emitter_get_gain", F_EmitterGet1<Audio_EmitterGetGain, 0>, 1},
    {"audio_emitter_gain", F_EmitterSet1<Audio_EmitterSetGain>, 2},
    {"audio_emitter_get_pitch", F_EmitterGet1<Audio_EmitterGetPitch, 1>, 1},
    {"audio_emitter_pitch", F_EmitterSet1<Audio_EmitterSetPitch>, 2},
    {"audio_emitter_get_listener_mask", F_EmitterGetListenerMask, 1},
    {"audio_emitter_set_listener_mask", F_EmitterSetListenerMask, 2},
    {"audio_emitter_get_bus", F_EmitterGetBus, 1},
    {"audio_emitter_bus", F_EmitterBus, 2},
    {"audio_system", F_System, 0},
    {"audio_play_sound", F_PlaySound, -1},
    {"audio_play_sound_on", F_PlaySoundOn, -1},
    {"audio_play_sound_at", F_PlaySoundAt, -1},
    {"audio_play_sound_ext", F_PlaySoundExt, 1},
    {"audio_falloff_set_model", F_FalloffSetModel, 1},
    {"audio_stop_sound", F_StopSound, 1},
    {"audio_pause_sound", F_PauseSound, 1},
    {"audio_resume_sound", F_ResumeSound, 1},
    {"audio_pause_all", F_PauseAll, 0},
    {"audio_resume_all", F_ResumeAll, 0},
    {"audio_is_playing", F_IsPlaying, 1},
    {"audio_is_paused", F_IsPaused, 1},
    {"audio_exists", F_Exists, 1},
    {"audio_system_is_available", F_SystemIsAvailable, 0},
    {"audio_system_is_initialised", F_SystemIsInitialised, 0},
    {"audio_sound_is_playable", F_IsPlayable, 1},
    {"audio_master_gain", F_MasterGain, 1},
    {"audio_get_type", F_GetType, 1},
    {"audio_channel_num", F_ChannelNum, 1},
    {"audio_play_music", F_Deprecated<kPlayMusic>, 2},
    {"audio_stop_music", F_Deprecated<kStopMusic>, 0},
    {"audio_pause_music", F_Deprecated<kPauseMusic>, 0},
    {"audio_resume_music", F_Deprecated<kResumeMusic>, 0},
    {"audio_music_is_playing", F_MusicIsPlaying, 0},
    {"audio_music_gain", F_Deprecated<kMusicGain>, 2},
    {"audio_sound_gain", F_SoundGain, 3},
    {"audio_sound_pitch", F_SoundPitch, 2},
    {"audio_stop_all", F_StopAll, 0},
    {"audio_sound_length", F_SoundLength, 1},
    {"audio_listener_set_position", F_ListenerSetPosition, 4},
    {"audio_listener_set_velocity", F_ListenerSetVelocity, 4},
    {"audio_listener_set_orientation", F_ListenerSetOrientation, 7},
    {"audio_listener_get_data", F_ListenerGetData, 1},
    {"audio_set_master_gain", F_SetMasterGain, 2},
    {"audio_get_master_gain", F_GetMasterGain, 1},
    {"audio_sound_get_gain", F_SoundGetGain, 1},
    {"audio_sound_get_pitch", F_SoundGetPitch, 1},
    {"audio_get_name", F_GetName, 1},
    {"audio_sound_set_track_position", F_SetTrackPosition, 2},
    {"audio_sound_get_track_position", F_GetTrackPosition, 1},
    {"audio_sound_loop", F_SoundLoop, 2},
    {"audio_sound_get_loop", F_SoundGetLoop, 1},
    {"audio_sound_loop_start", F_SoundLoopStart, 2},
    {"audio_sound_get_loop_start", F_SoundGetLoopStart, 1},
    {"audio_sound_loop_end", F_SoundLoopEnd, 2},
    {"audio_sound_get_loop_end", F_SoundGetLoopEnd, 1},
    {"audio_group_load", F_GroupLoad, 1},
    {"audio_group_unload", F_GroupUnload, 1},
    {"audio_group_is_loaded", F_GroupIsLoaded, 1},
    {"audio_group_load_progress", F_GroupLoadProgress, 1},
    {"audio_group_name", F_GroupName, 1},
    {"audio_group_stop_all", F_GroupStopAll, 1},
    {"audio_group_set_gain", F_GroupSetGain, 3},
    {"audio_group_get_gain", F_GroupGetGain, 1},
    {"audio_group_get_assets", F_GroupGetAssets, 1},
    {"audio_sound_get_audio_group", F_SoundGetAudioGroup, 1},
    {"audio_create_buffer_sound", F_CreateBufferSound, 6},
    {"audio_free_buffer_sound", F_FreeBufferSound, 1},
    {"audio_create_play_queue", F_CreatePlayQueue, 3},
    {"audio_free_play_queue", F_FreePlayQueue, 1},
    {"audio_queue_sound", F_QueueSound, 4},
    {"audio_start_recording", F_StartRecording, 1},
    {"audio_stop_recording", F_StopRecording, 1},
    {"audio_get_recorder_count", F_GetRecorderCount, 0},
    {"audio_get_recorder_info", F_GetRecorderInfo, 1},
    {"audio_sound_get_listener_mask", F_SoundGetListenerMask, 1},
    {"audio_sound_set_listener_mask", F_SoundSetListenerMask, 2},
    {"audio_get_listener_mask", F_GetListenerMask, 0},
    {"audio_set_listener_mask", F_SetListenerMask, 1},
    {"audio_get_listener_info", F_GetListenerInfo, 1},
    {"audio_get_listener_count", F_GetListenerCount, 0},
    {"audio_create_sync_group", F_CreateSyncGroup, 1},
    {"audio_destroy_sync_group", F_DestroySyncGroup, 1},
    {"audio_play_in_sync_group", F_PlayInSyncGroup, 2},
    {"audio_start_sync_group", F_StartSyncGroup, 1},
    {"audio_pause_sync_group", F_PauseSyncGroup, 1},
    {"audio_resume_sync_group", F_ResumeSyncGroup, 1},
    {"audio_stop_sync_group", F_StopSyncGroup, 1},
    {"audio_sync_group_get_track_pos", F_SyncGroupGetTrackPos, 1},
    {"audio_sync_group_debug", F_SyncGroupDebug, 1},
    {"audio_sync_group_is_playing", F_SyncGroupIsPlaying, 1},
    {"audio_sync_group_is_paused", F_SyncGroupIsPaused, 1},
    {"audio_create_stream", F_CreateStream, 1},
    {"audio_destroy_stream", F_DestroyStream, 1},
    {"audio_bus_create", F_BusCreate, 0},
    {"audio_effect_create", F_EffectCreate, -1},
    {"audio_bus_get_emitters", F_BusGetEmitters, 1},
    {"audio_bus_clear_emitters", F_BusClearEmitters, 1},
    {"audio_debug", F_Debug, 1},
    {"lin_to_db", F_LinToDb, 1},
    {"db_to_lin", F_DbToLin, 1},
};
}  // namespace

// The count is taken from the array itself, so adding a row needs no other change.
const BuiltinFunction* AudioBuiltins_Table(int32_t* count) {
    *count = static_cast<int32_t>(std::size(kBuiltins));
    // Points into static storage: it stays valid for the whole run, and the caller must not free
    // it.
    return kBuiltins;
}

void AudioBuiltins_Register() {
    // Registers in table order, so moving a row changes the order in which the built-ins are
    // entered.
    for (const BuiltinFunction& f : kBuiltins) Function_Register(f.name, f.function, f.argCount);
}

namespace {
void RegisterAudioBuiltins(const char* point) {
    // The callback receives the name of a registration point and ignores every one but this, so
    // calls for other points register nothing here.
    if (strcmp(point, "audio.sound") == 0) AudioBuiltins_Register();
}
}  // namespace

RunnerPlugin Audio_RunnerPlugin() {
    // The empty braces value-initialise the struct, so hooks not assigned below do not hold random
    // values.
    RunnerPlugin plugin{};
    plugin.name = "audio";
    plugin.registerBuiltins = RegisterAudioBuiltins;
    plugin.installChunkHandlers = Audio_InstallChunkHandlers;
    return plugin;
}
