/*
 * Lets scripts look up, create, evaluate and remove animation curves and make loose channels and
 * points. Most curve arguments go through one helper that tries a struct first and a table
 * reference second; the channel getter and the existence test read theirs differently because they
 * answer bad input in their own way. No state is kept here: curves come from the shared curve
 * table, channels from their curve, and evaluation happens in the channel. An error call may
 * return, so the fallback result is stored before any check.
 */
#include "sequence/curve_builtins.h"

#include "sequence/animation_curve.h"
#include "sequence/curve_table.h"
#include "sequence/sequence_manager.h"
#include "value/arg_readers.h"
#include "value/builtin_registry.h"
#include "value/runtime_error.h"
#include "value/rvalue.h"
#include "value/shared_string.h"

namespace {

// The cast relies on the kind passed to the lookup; callers take null as "not a curve struct".
AnimationCurve* CurveStruct(const RValue* v) {
    return static_cast<AnimationCurve*>(SequenceObject_FromValue(v, kObjectKindAnimCurve));
}

// A curve struct, else a curve reference bounded by the table's capacity
// (the reader's own errors apply); null when it names no curve.
AnimationCurve* CurveArg(const RValue* args, int32_t position) {
    // The struct test comes first so that a curve struct never reaches the reference reader, which
    // would treat it as an index.
    if (AnimationCurve* curve = CurveStruct(&args[position])) return curve;
    CAnimCurveManager& table = AnimCurve_Table();
    // The bound is the table's capacity, not its number of curves, so a reference within it can
    // still name nothing and callers must test for null.
    return table.GetCurve(Arg_ReadRefBounded(args, position, REFID_ANIMCURVE, table.Capacity(), nullptr, 0, 0));
}

bool IsString(const RValue* v) { return RValue_Kind(v) == RVK_STRING; }

}  // namespace

WF_BUILTIN(F_AnimcurveGet) {
    *result = RValue_MakeReal(-1.0);
    if (argc != 1) {
        VM_Error("animcurve_get() - requires a curve ID");
        return;
    }
    AnimationCurve* curve = CurveArg(args, 0);
    if (!curve) {
        VM_Error("animcurve_get() - specified curve not valid");
        return;
    }
    *result = SequenceObject_Value(curve);
}

WF_BUILTIN(F_AnimcurveGetChannel) {
    *result = RValue_MakeReal(-1.0);
    if (argc != 2) {
        VM_Error("animcurve_get_channel() - wrong number of arguments");
        return;
    }
    AnimationCurve* curve;
    // A struct that is not a curve raises an error, while an index that names no curve falls
    // through to the silent -1 below.
    if (RValue_Kind(&args[0]) == RVK_STRUCT) {
        curve = CurveStruct(&args[0]);
        if (!curve) {
            VM_Error("animcurve_get_channel() - invalid object specified as curve object (either null or wrong type)");
            return;
        }
    } else {
        curve = AnimCurve_Table().GetCurve(Arg_ReadInt32(args, 0));
    }
    if (!curve) return;
    if (IsString(&args[1])) {
        const int32_t found = curve->FindChannel(SharedString_Text(args[1].str));
        // An unknown name leaves the result at -1 without an error, unlike an index out of range.
        if (found >= 0) *result = SequenceObject_Value(curve->GetChannel(found));
        return;
    }
    const int32_t index = Arg_ReadInt32(args, 1);
    // Checked here so that a bad index is reported: a curve with 3 channels accepts 0 to 2.
    // GetChannel alone would only return null.
    if (index < 0 || index >= curve->m_ChannelCount) {
        VM_Error("animcurve_get_channel() - specified channel index out of range");
        return;
    }
    AnimationCurveChannel* channel = curve->GetChannel(index);
    if (!channel) {
        VM_Error("animcurve_get_channel() - specified channel is invalid");
        return;
    }
    *result = SequenceObject_Value(channel);
}

WF_BUILTIN(F_AnimcurveGetChannelIndex) {
    *result = RValue_MakeReal(-1.0);
    if (argc != 2) {
        VM_Error("animcurve_get_channel_index() - wrong number of arguments");
        return;
    }
    AnimationCurve* curve = CurveArg(args, 0);
    if (!curve) {
        VM_Error("animcurve_get_channel_index() - specified curve not valid");
        return;
    }
    // The string member may be read only after this check, since another kind of value does not
    // hold a string there.
    if (!IsString(&args[1])) {
        VM_Error("animcurve_get_channel_index() - second parameter must be a channel name");
        return;
    }
    *result = RValue_MakeReal(curve->FindChannel(SharedString_Text(args[1].str)));
}

// Can rebuild the channel's samples on the way, so the cost of a call depends on whether a point
// changed since the last one.
WF_BUILTIN(F_AnimcurveChannelEvaluate) {
    *result = RValue_MakeReal(0.0);
    if (argc != 2) {
        VM_Error("animcurvechannel_evaluate() - wrong number of arguments");
        return;
    }
    auto* channel = static_cast<AnimationCurveChannel*>(SequenceObject_FromValue(&args[0], kObjectKindAnimCurveChannel));
    if (!channel) {
        VM_Error("animcurvechannel_evaluate() - first parameter is not valid animation curve channel");
        return;
    }
    *result = RValue_MakeReal(channel->Evaluate(Arg_ReadFloat(args, 1)));
}

WF_BUILTIN(F_AnimcurveCreate) {
    (void)argc, (void)args;
    *result = RValue_MakeReal(-1.0);
    AnimationCurve* curve = AnimCurve_Table().NewCurve();
    if (!curve) {
        VM_Error("animcurve_create() - could not create new curve");
        return;
    }
    *result = SequenceObject_Value(curve);
}

// Only takes the curve out of the table. The object is not deleted here, so a struct a script
// still holds stays usable, and the result is -1 on success too.
WF_BUILTIN(F_AnimcurveDestroy) {
    *result = RValue_MakeReal(-1.0);
    if (argc != 1) {
        VM_Error("animcurve_destroy() - requires a curve ID or object");
        return;
    }
    AnimationCurve* curve = CurveArg(args, 0);
    if (!curve) {
        VM_Error("animcurve_destroy() - specified curve not valid");
        return;
    }
    // Must stand before the removal: curves loaded with the game data stay in the table.
    if (curve->m_FromData) {
        VM_Error("animcurve_destroy() - can't delete a curve created in the IDE");
        return;
    }
    AnimCurve_Table().RemoveCurve(curve);
}

WF_BUILTIN(F_AnimcurveExists) {
    *result = RValue_MakeReal(-1.0);
    if (argc != 1) {
        VM_Error("animcurve_exists() - requires an animcurve ID or struct");
        return;
    }
    bool exists;
    // A struct has to be a curve and also be known to the sequence manager; one of another kind
    // answers 0 without an error. The -1 is left only for a wrong argument count.
    if (RValue_Kind(&args[0]) == RVK_STRUCT)
        exists = CurveStruct(&args[0]) && SequenceManager().HasAnimCurve(args[0].obj);
    else
        exists = AnimCurve_Table().GetCurve(SequenceRef_ReadQuiet(args, 0, REFID_ANIMCURVE, AnimCurve_Table().Capacity())) != nullptr;
    *result = RValue_MakeReal(exists ? 1.0 : 0.0);
}

// The channel starts unnamed, linear, with 16 iterations and no points, so evaluating it gives 0
// until points are set.
WF_BUILTIN(F_AnimcurveChannelNew) {
    (void)argc, (void)args;
    *result = SequenceObject_Value(new AnimationCurveChannel());
}

// Position, value and handles all start at 0.
WF_BUILTIN(F_AnimcurvePointNew) {
    (void)argc, (void)args;
    *result = SequenceObject_Value(new CurvePoint());
}

