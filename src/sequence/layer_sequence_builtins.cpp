/*
 * Gives scripts their functions for placing sequences on room layers, steering their playback and
 * reading them back. A call first goes through Layer_Begin, which presets the result and checks
 * the argument count, then resolves argument 0 to a layer element, and for playback follows the
 * element's stored id to a sequence instance. A step that fails returns early and leaves the
 * preset as the answer. Placement is kept in the element and playback in the instance, so the
 * placement functions work before an instance exists. Changes that need the tracks evaluated again
 * are recorded in the element's change mask.
 */
#include "sequence/layer_sequence_builtins.h"

#include <cmath>

#include "core/console.h"
#include "layers/layer_builtin_support.h"
#include "sequence/sequence.h"
#include "sequence/sequence_builtins.h"
#include "sequence/sequence_eval.h"
#include "sequence/sequence_events.h"
#include "sequence/sequence_instance.h"
#include "sequence/sequence_manager.h"
#include "sequence/sequence_object.h"
#include "value/arg_readers.h"
#include "value/runtime_error.h"
#include "value/rvalue.h"
#include "world/event_dispatch.h"
#include "world/room.h"
#include "world/sequence_elements.h"

namespace {

constexpr int32_t kSequence = kLayerElementSequence;
// The bit positions equal the parameter ids of rotation (8), position (14) and scale (15) in
// parameter_tracks.cpp: 1 << 14 is 0x4000. The x and y setters share one bit, and so do the two
// scale setters.
constexpr uint64_t kChangedAngle = 0x100;
constexpr uint64_t kChangedPosition = 0x4000;
constexpr uint64_t kChangedScale = 0x8000;

// The sequence element of argument 0 after the preset and count check; null when none.
LayerElement* ElementFor(RValue* r, int32_t argc, int32_t want, const char* name, const RValue* a,
                         double preset = -1) {
    // Argument 0 is read only once the count has been accepted. Null therefore stands for a wrong
    // count as well as for an element that was not found, and callers that must tell these apart
    // call Layer_Begin themselves.
    return Layer_Begin(r, argc, want, name, preset) ? Layer_ElementArg(a, kSequence) : nullptr;
}

// The element holds an instance id, not a pointer, so the manager is asked on each call. A null
// element passes through as a null instance, which lets callers test once at the end of the chain.
SequenceInstance* InstanceOf(const LayerElement* e) {
    return e ? SequenceManager().GetInstance(e->sequenceInstance) : nullptr;
}

// For functions that need the instance alone. One that must also mark the element's change mask
// calls ElementFor and InstanceOf separately, as layer_sequence_headpos does.
SequenceInstance* InstanceFor(RValue* r, int32_t argc, int32_t want, const char* name, const RValue* a,
                              double preset = -1) {
    return InstanceOf(ElementFor(r, argc, want, name, a, preset));
}

// The member pointer selects which field is written, so all five placement setters share this
// body. The count is checked apart from the element lookup because only a missing element is
// reported on the console here.
void SetPlacement(RValue* r, int32_t argc, RValue* a, const char* name, float LayerElement::*field, uint64_t bit) {
    if (!Layer_Begin(r, argc, 2, name)) return;
    LayerElement* e = Layer_ElementArg(a, kSequence);
    if (!e) {
        g_DebugConsole->Output("%s() - invalid sequence element specified\n", name);
        return;
    }
    e->*field = Arg_ReadFloat(a, 1);
    // Bits are added, not replaced: setting x and then the angle before a draw leaves 0x4000 |
    // 0x100 = 0x4100.
    e->changeMask |= bit;
}

void GetPlacement(RValue* r, int32_t argc, RValue* a, const char* name, float LayerElement::*field) {
    if (const LayerElement* e = ElementFor(r, argc, 1, name, a)) *r = RValue_MakeReal(e->*field);
}

WF_BUILTIN(F_LayerSequenceCreate) {
    if (!Layer_Begin(result, argc, 4, "layer_sequence_create")) return;
    const LayerTarget target = Layer_Target();
    RoomLayer* layer = target.layers ? Layer_FindArg(target.layers, args) : nullptr;
    // Layer and sequence are both resolved before an element is added, so either error leaves the
    // room unchanged. A target without layers ends in this same error.
    if (!layer) return VM_Error("layer_sequence_create() - could not find specified layer in current room");
    const Sequence* sequence = Sequence_ResolveArgument(args, 3);
    if (!sequence) return VM_Error("layer_sequence_create() - couldn't find specified sequence\n");
    LayerElement e;
    e.type = kSequence;
    e.x = static_cast<float>(Arg_ReadReal(args, 1));
    e.y = static_cast<float>(Arg_ReadReal(args, 2));
    e.index = sequence->m_Index;
    // The local element is moved away here, so the build step below finds the stored one again by
    // its id.
    const int32_t id = Layers_AddElement(target.layers, layer, std::move(e));
    *result = RValue_MakeReal(id);
    // Built at once in the running room; another room's elements are built when it starts.
    if (target.current) Layers_BuildSequenceElement(target.room, Layers_FindElement(target.layers, id).element);
}

WF_BUILTIN(F_LayerSequenceDestroy) {
    if (!Layer_Begin(result, argc, 1, "layer_sequence_destroy")) return;
    const LayerTarget target = Layer_Target();
    if (!target.layers) return;
    // The id is taken before the event runs. Only this number is carried across the script code,
    // never a pointer to an element or layer.
    const int32_t id = Arg_ReadInt32(args, 0);
    // An element that was never built has no instance: its event is left out, but it is still
    // removed.
    if (SequenceInstance* instance = InstanceOf(Layer_ElementArg(args, kSequence)))
        SequenceEvents_PerformInstanceEvent(instance, EV_DESTROY, 0);
    // The Destroy method may have changed the room: the element is looked up again.
    Layers_RemoveElement(Layer_Target().layers, id, true, false);
}

// Searches the given layer alone, so an element on another layer answers 0, as does a layer that
// is not found.
WF_BUILTIN(F_LayerSequenceExists) {
    if (!Layer_Begin(result, argc, 2, "layer_sequence_exists", 0)) return;
    RoomLayers* layers = Layer_Target().layers;
    const RoomLayer* layer = layers ? Layer_FindArg(layers, args) : nullptr;
    if (!layer) return;
    const int32_t id = Arg_ReadInt32(args, 1);
    for (const LayerElement& e : layer->elements) {
        // The first element with the id settles the answer: if it is of another type the result is
        // 0 and the search ends.
        if (e.id != id) continue;
        *result = RValue_MakeReal(e.type == kSequence ? 1 : 0);
        return;
    }
}

WF_BUILTIN(F_LayerSequenceX) { SetPlacement(result, argc, args, "layer_sequence_x", &LayerElement::x, kChangedPosition); }
WF_BUILTIN(F_LayerSequenceY) { SetPlacement(result, argc, args, "layer_sequence_y", &LayerElement::y, kChangedPosition); }
WF_BUILTIN(F_LayerSequenceAngle) {
    SetPlacement(result, argc, args, "layer_sequence_angle", &LayerElement::angle, kChangedAngle);
}
WF_BUILTIN(F_LayerSequenceXscale) {
    SetPlacement(result, argc, args, "layer_sequence_xscale", &LayerElement::xscale, kChangedScale);
}
WF_BUILTIN(F_LayerSequenceYscale) {
    SetPlacement(result, argc, args, "layer_sequence_yscale", &LayerElement::yscale, kChangedScale);
}

// Needs both objects: the head is in the instance, the change mask in the element.
WF_BUILTIN(F_LayerSequenceHeadpos) {
    LayerElement* e = ElementFor(result, argc, 2, "layer_sequence_headpos", args);
    SequenceInstance* instance = InstanceOf(e);
    if (!instance) return;
    const float position = Arg_ReadFloat(args, 1);
    float v = position > 0 ? position : 0;  // a NaN gives 0
    // The head may stand on the length itself: with a length of 60, 75 becomes 60 and -5 becomes
    // 0. When the sequence is not found only the lower bound applies.
    if (const Sequence* sequence = SequenceManager().GetSequence(instance->sequence))
        v = std::fmin(v, sequence->m_Length);
    // Both heads must already match before the call is dropped; if only the previous head differs,
    // it still has to be brought into line.
    if (v == instance->headPosition && v == instance->previousHead) return;
    // Setting both positions together leaves no stretch between the previous and the current head.
    instance->headPosition = v;
    instance->previousHead = v;
    e->changeMask |= kSequenceChangedHead;
}

WF_BUILTIN(F_LayerSequenceHeaddir) {
    SequenceInstance* instance = InstanceFor(result, argc, 2, "layer_sequence_headdir", args);
    if (!instance) return;
    // Only the sign counts: 2.5 stores 1 and -0.1 stores -1. Zero and NaN pass neither test, so
    // the direction stays as it was.
    const float direction = Arg_ReadFloat(args, 1);
    if (direction > 0) instance->headDirection = 1;
    if (direction < 0) instance->headDirection = -1;
}

WF_BUILTIN(F_LayerSequencePause) {
    if (SequenceInstance* instance = InstanceFor(result, argc, 1, "layer_sequence_pause", args)) instance->Pause();
}

WF_BUILTIN(F_LayerSequencePlay) {
    SequenceInstance* instance = InstanceFor(result, argc, 1, "layer_sequence_play", args);
    if (!instance) return;
    instance->Play();
    // An unfinished instance goes on from where its head stands; only a finished one is rewound
    // below.
    if (!instance->finished) return;
    // The restart point follows the direction: with a length of 60 backward play starts at 59,
    // forward play at 0.
    if (instance->headDirection < 0) {
        if (const Sequence* sequence = SequenceManager().GetSequence(instance->sequence)) {
            instance->headPosition = sequence->m_Length - 1;
            instance->previousHead = sequence->m_Length - 1;
        }
    } else {
        instance->headPosition = 0;
        instance->previousHead = 0;
    }
    // Cleared on every path that gets here, even when the sequence was not found and the head has
    // not moved.
    instance->finished = 0;
}

WF_BUILTIN(F_LayerSequenceSpeedscale) {
    if (SequenceInstance* instance = InstanceFor(result, argc, 2, "layer_sequence_speedscale", args))
        instance->speedScale = Arg_ReadFloat(args, 1);
}

WF_BUILTIN(F_LayerSequenceGetX) { GetPlacement(result, argc, args, "layer_sequence_get_x", &LayerElement::x); }
WF_BUILTIN(F_LayerSequenceGetY) { GetPlacement(result, argc, args, "layer_sequence_get_y", &LayerElement::y); }
WF_BUILTIN(F_LayerSequenceGetAngle) {
    GetPlacement(result, argc, args, "layer_sequence_get_angle", &LayerElement::angle);
}
WF_BUILTIN(F_LayerSequenceGetXscale) {
    GetPlacement(result, argc, args, "layer_sequence_get_xscale", &LayerElement::xscale);
}
WF_BUILTIN(F_LayerSequenceGetYscale) {
    GetPlacement(result, argc, args, "layer_sequence_get_yscale", &LayerElement::yscale);
}

// A reader of the element's instance: its default until the instance is found.
#define INSTANCE_READER(fn, name, preset, expr)                                                   \
    WF_BUILTIN(fn) {                                                                               \
        if (const SequenceInstance* instance = InstanceFor(result, argc, 1, name, args, preset)) \
            *result = RValue_MakeReal(expr);                                                       \
    }

// The paused and finished readers have three answers: 1, 0, and -1 when there is no instance, so a
// script can tell "not paused" from "not built".
INSTANCE_READER(F_LayerSequenceGetHeadpos, "layer_sequence_get_headpos", -1, instance->headPosition)
INSTANCE_READER(F_LayerSequenceGetHeaddir, "layer_sequence_get_headdir", 1, instance->headDirection)
INSTANCE_READER(F_LayerSequenceGetSpeedscale, "layer_sequence_get_speedscale", -1, instance->speedScale)
INSTANCE_READER(F_LayerSequenceIsPaused, "layer_sequence_is_paused", -1, instance->paused ? 1 : 0)
INSTANCE_READER(F_LayerSequenceIsFinished, "layer_sequence_is_finished", -1, instance->finished ? 1 : 0)
#undef INSTANCE_READER

WF_BUILTIN(F_LayerSequenceGetLength) {
    const SequenceInstance* instance = InstanceFor(result, argc, 1, "layer_sequence_get_length", args);
    // Two lookups have to succeed, instance and then sequence; if either fails the result stays
    // -1.
    if (const Sequence* sequence = instance ? SequenceManager().GetSequence(instance->sequence) : nullptr)
        *result = RValue_MakeReal(sequence->m_Length);
}

WF_BUILTIN(F_LayerSequenceGetSequence) {
    const SequenceInstance* instance = InstanceFor(result, argc, 1, "layer_sequence_get_sequence", args);
    if (Sequence* sequence = instance ? SequenceManager().GetSequence(instance->sequence) : nullptr)
        *result = SequenceObject_Value(sequence);
}

WF_BUILTIN(F_LayerSequenceGetInstance) {
    if (SequenceInstance* instance = InstanceFor(result, argc, 1, "layer_sequence_get_instance", args))
        *result = SequenceObject_Value(instance);
}

WF_BUILTIN(F_SequenceInstanceExists) {
    if (!Layer_Begin(result, argc, 1, "sequence_instance_exists")) return;
    *result = RValue_MakeBool(false);
    const LayerTarget target = Layer_Target();
    if (!target.room) return;
    // The argument names a sequence, not a layer element, so it is compared with the index that
    // layer_sequence_create stored in the element.
    const int32_t index = static_cast<int32_t>(Arg_ReadRef(args, 0, REFID_SEQUENCE, 1));
    for (int32_t id : target.room->sequenceElements) {
        // The room's list holds ids only, and an id that no longer leads to an element is passed
        // over.
        const LayerElementRef ref = Layers_FindElement(target.layers, id);
        if (ref && ref.element && ref.element->index == index) {
            *result = RValue_MakeBool(true);
            return;
        }
    }
    // A room not running has built nothing yet: its elements answer for it.
    if (target.current) return;
    // These lists can hold other kinds of element too, so the type is tested along with the index.
    for (const RoomLayer& layer : target.layers->layers)
        for (const LayerElement& e : layer.elements)
            if (e.type == kSequence && e.index == index) {
                *result = RValue_MakeBool(true);
                return;
            }
}

// Each row's number must agree with the count its function passes to Layer_Begin; a change to one
// needs the same change in the other.
const BuiltinFunction kRows[] = {
    {"layer_sequence_create", F_LayerSequenceCreate, 4},
    {"layer_sequence_destroy", F_LayerSequenceDestroy, 1},
    {"layer_sequence_exists", F_LayerSequenceExists, 2},
    {"layer_sequence_x", F_LayerSequenceX, 2},
    {"layer_sequence_y", F_LayerSequenceY, 2},
    {"layer_sequence_angle", F_LayerSequenceAngle, 2},
    {"layer_sequence_xscale", F_LayerSequenceXscale, 2},
    {"layer_sequence_yscale", F_LayerSequenceYscale, 2},
    {"layer_sequence_headpos", F_LayerSequenceHeadpos, 2},
    {"layer_sequence_headdir", F_LayerSequenceHeaddir, 2},
    {"layer_sequence_pause", F_LayerSequencePause, 1},
    {"layer_sequence_play", F_LayerSequencePlay, 1},
    {"layer_sequence_speedscale", F_LayerSequenceSpeedscale, 2},
    {"layer_sequence_get_x", F_LayerSequenceGetX, 1},
    {"layer_sequence_get_y", F_LayerSequenceGetY, 1},
    {"layer_sequence_get_angle", F_LayerSequenceGetAngle, 1},
    {"layer_sequence_get_xscale", F_LayerSequenceGetXscale, 1},
    {"layer_sequence_get_yscale", F_LayerSequenceGetYscale, 1},
    {"layer_sequence_get_headpos", F_LayerSequenceGetHeadpos, 1},
    {"layer_sequence_get_headdir", F_LayerSequenceGetHeaddir, 1},
    {"layer_sequence_get_sequence", F_LayerSequenceGetSequence, 1},
    {"layer_sequence_get_instance", F_LayerSequenceGetInstance, 1},
    {"layer_sequence_is_paused", F_LayerSequenceIsPaused, 1},
    {"layer_sequence_is_finished", F_LayerSequenceIsFinished, 1},
    {"layer_sequence_get_speedscale", F_LayerSequenceGetSpeedscale, 1},
    {"layer_sequence_get_length", F_LayerSequenceGetLength, 1},
    {"sequence_instance_exists", F_SequenceInstanceExists, 1},
};

}  // namespace

// The span views a static array, so it stays valid for the whole run.
std::span<const BuiltinFunction> LayerSequence_Rows() { return kRows; }
