// The native properties of evaluation nodes: the evaluated state of a track
// in an instance, which scripts may read and override. Each write that
// stands for a parameter adds that parameter's bit to the node's applied
// set; the transform writes rebuild the node's matrix.
#include <cstring>
#include <vector>

#include "sequence/eval_params.h"
#include "sequence/property_support.h"
#include "sequence/sequence.h"
#include "sequence/sequence_eval.h"
#include "sequence/sequence_properties.h"
#include "sequence/sequence_track.h"
#include "value/runtime_error.h"
#include "value/script_object.h"
#include "value/shared_array.h"
#include "value/value_semantics.h"

namespace {

// The kind is checked before the cast, so a null or foreign object gives null. Each getter and
// setter below starts here and does nothing in that case.
SequenceEvalNode* AsNode(ScriptObject* self) {
    return self && self->m_Kind == kObjectKindSequenceEvalNode ? static_cast<SequenceEvalNode*>(self) : nullptr;
}
// A node without a track reports -1 instead of following a null pointer.
int32_t TypeOf(const SequenceEvalNode* n) { return n->track ? n->track->m_Type : -1; }
// The shift is done in 64 bits because parameter ids here go up to 33, past the width of a 32-bit
// integer.
constexpr uint64_t Bit(int id) { return uint64_t{1} << id; }

// Replaces all 16 elements, so values a script wrote straight into the matrix last only until the
// next position, rotation, scale or origin write.
void Rebuild(SequenceEvalParams& p) {
    Matrix44 m;
    SequenceEval_BuildLocalMatrix(p, &m);
    memcpy(p.matrix, m.m, sizeof p.matrix);
}

// A plain f32 field: read; write, with the applied bit, the value-given bits
// and (for transforms) the matrix.
template <float SequenceEvalParams::*Field, int Param, uint8_t Given = 0, bool Transform = false>
struct Real {
    static SEQUENCE_PROPERTY(Get) {
        (void)other;
        SequenceEvalNode* n = AsNode(self);
        if (n && Prop_Unindexed(Prop_GetIndex(argc, args))) Prop_Real(result, n->params.*Field);
    }
    static SEQUENCE_PROPERTY(Set) {
        (void)other, (void)result;
        SequenceEvalNode* n = AsNode(self);
        const RValue* v = Prop_Value(argc, args);
        // An indexed write to a plain number is dropped before anything changes, so neither the
        // field nor its bits are touched.
        if (!n || !v || !Prop_Unindexed(Prop_SetIndex(argc, args))) return;
        n->params.*Field = static_cast<float>(Prop_ToReal(v));
        n->params.valueGivenBits |= Given;
        // Fields can share a parameter id: posx and posy both set bit 14, so writing one marks the
        // pair as applied. The origin pair shares bit 16 too, but its value-given bits tell x from
        // y.
        n->params.appliedParams |= Bit(Param);
        // Has to follow the store, since the matrix is built from the fields in the block.
        if (Transform) Rebuild(n->params);
    }
};

SEQUENCE_PROPERTY(GetMatrix) {
    (void)other;
    SequenceEvalNode* n = AsNode(self);
    if (n) Prop_List(result, Prop_GetIndex(argc, args), 16, [&](int32_t i) { return RValue_MakeReal(n->params.matrix[i]); });
}

// Writes the elements as given and leaves posx, rotation, scalex and the other fields alone, so
// reading those afterwards still gives their earlier values.
SEQUENCE_PROPERTY(SetMatrix) {
    (void)other, (void)result;
    SequenceEvalNode* n = AsNode(self);
    const RValue* v = Prop_Value(argc, args);
    if (!n || !v) return;
    const int32_t index = Prop_SetIndex(argc, args);
    if (index != kArrayIndexNone) {
        if (index < 0 || index > 15) return VM_Error("Trying to access index %d from an array with 16 elements", index);
        n->params.matrix[index] = static_cast<float>(Prop_ToReal(v));
    } else {
        SharedArray* a = RValue_Kind(v) == RVK_ARRAY ? v->array : nullptr;
        // The whole array is checked before the first store; one of the wrong length leaves the
        // matrix and the applied set as they were.
        if (!a || SharedArray_GetLength(a) != 16 || !a->elements) return VM_ErrorText("Invalid array passed to matrix property");
        for (int32_t i = 0; i < 16; ++i) n->params.matrix[i] = static_cast<float>(RValue_ToReal(SharedArray_GetElement(a, i)));
    }
    // The ids of rotation (8), position (14) and scale (15), the same bits their own properties
    // set. One element is enough to mark all three, while the origin's bit 16 is left out.
    n->params.appliedParams |= Bit(8) | Bit(14) | Bit(15);
}

// Colour multiply and add: stored red, green, blue, alpha; read and written
// as [alpha, red, green, blue].
constexpr int kArgb[4] = {3, 0, 1, 2};

// Both directions go through kArgb, so script index 0 reaches stored element 3 (alpha) and script
// index 1 reaches element 0 (red).
template <float (SequenceEvalParams::*Field)[4], int Param>
struct Colour {
    static SEQUENCE_PROPERTY(Get) {
        (void)other;
        SequenceEvalNode* n = AsNode(self);
        if (n)
            Prop_List(result, Prop_GetIndex(argc, args), 4,
                      [&](int32_t i) { return RValue_MakeReal((n->params.*Field)[kArgb[i]]); });
    }
    // Takes three forms: one indexed component, an array of exactly four, or a packed colour word.
    // A bad index or array returns early with the applied bit unset.
    static SEQUENCE_PROPERTY(Set) {
        (void)other, (void)result;
        SequenceEvalNode* n = AsNode(self);
        const RValue* v = Prop_Value(argc, args);
        if (!n || !v) return;
        float* c = n->params.*Field;
        const int32_t index = Prop_SetIndex(argc, args);
        if (index != kArrayIndexNone) {
            if (index < 0 || index > 3) return VM_Error("Trying to access index %d from an array with 4 elements", index);
            c[kArgb[index]] = static_cast<float>(Prop_ToReal(v));
        } else if (RValue_Kind(v) == RVK_ARRAY) {
            SharedArray* a = v->array;
            if (!a || SharedArray_GetLength(a) != 4 || !a->elements)
                return VM_ErrorText(Param == 10 ? "Invalid array passed to colorMultiply property"
                                                : "Invalid array passed to colorAdd property");
            for (int32_t i = 0; i < 4; ++i) c[kArgb[i]] = static_cast<float>(RValue_ToReal(SharedArray_GetElement(a, i)));
        } else {
            const uint32_t word = Prop_ToWord(v);
            // The word is read from its top byte down as alpha, red, green, blue. For 0x80FF0000,
            // i = 0 shifts by 24 and stores 128 / 255, about 0.5, as alpha; i = 1 shifts by 16 and
            // stores 1.0 as red; green and blue become 0.
            for (int32_t i = 0; i < 4; ++i) c[kArgb[i]] = static_cast<float>((word >> (24 - 8 * i)) & 0xFF) / 255.0f;
        }
        n->params.appliedParams |= Bit(Param);
    }
};

// The per-type reads.
template <int32_t SequenceEvalParams::*Field, int32_t Type, int32_t Default>
SEQUENCE_PROPERTY(GetTyped) {
    (void)other;
    SequenceEvalNode* n = AsNode(self);
    // On a node of another track type the default is returned instead of the field. These fields
    // start at 0, so the stored value alone could not tell "does not apply" from index 0.
    if (n && Prop_Unindexed(Prop_GetIndex(argc, args)))
        Prop_Real(result, TypeOf(n) == Type ? n->params.*Field : Default);
}

SEQUENCE_PROPERTY(GetNestedSequence) {
    (void)other;
    SequenceEvalNode* n = AsNode(self);
    if (n && Prop_Unindexed(Prop_GetIndex(argc, args)))
        Prop_Object(result, TypeOf(n) == kTrackSequence ? n->nestedSequence : nullptr);
}

// ---- text -----------------------------------------------------------------------------------------

bool IsText(const SequenceEvalNode* n) { return TypeOf(n) == kTrackText; }

template <float SequenceEvalParams::*Field, int Param, int Default>
struct TextReal {
    static SEQUENCE_PROPERTY(Get) {
        (void)other;
        SequenceEvalNode* n = AsNode(self);
        // The default stands in only for nodes that are not text; a text node gives its stored
        // value, which starts at 0.
        if (n && Prop_Unindexed(Prop_GetIndex(argc, args))) Prop_Real(result, IsText(n) ? n->params.*Field : Default);
    }
    static SEQUENCE_PROPERTY(Set) {
        (void)other, (void)result;
        SequenceEvalNode* n = AsNode(self);
        const RValue* v = Prop_Value(argc, args);
        // The null test on the node comes first, because IsText follows the pointer. Leaving here
        // also keeps text parameter bits off nodes that hold no text.
        if (!n || !v || !Prop_Unindexed(Prop_SetIndex(argc, args)) || !IsText(n)) return;
        n->params.*Field = static_cast<float>(Prop_ToReal(v));
        n->params.appliedParams |= Bit(Param);
    }
};

// Same rules as TextReal, but the field lives in the nested effects block and a node that is not
// text reads 0. The two shadow offsets share id 32, so writing either marks both.
template <float TextEffectSettings::*Field, int Param>
struct EffectReal {
    static SEQUENCE_PROPERTY(Get) {
        (void)other;
        SequenceEvalNode* n = AsNode(self);
        if (n && Prop_Unindexed(Prop_GetIndex(argc, args)))
            Prop_Real(result, IsText(n) ? n->params.textEffects.*Field : 0);
    }
    static SEQUENCE_PROPERTY(Set) {
        (void)other, (void)result;
        SequenceEvalNode* n = AsNode(self);
        const RValue* v = Prop_Value(argc, args);
        if (!n || !v || !Prop_Unindexed(Prop_SetIndex(argc, args)) || !IsText(n)) return;
        n->params.textEffects.*Field = static_cast<float>(Prop_ToReal(v));
        n->params.appliedParams |= Bit(Param);
    }
};

template <uint8_t TextEffectSettings::*Field>
struct EffectFlag {
    static SEQUENCE_PROPERTY(Get) {
        (void)other;
        SequenceEvalNode* n = AsNode(self);
        if (n && Prop_Unindexed(Prop_GetIndex(argc, args)))
            Prop_Real(result, IsText(n) && n->params.textEffects.*Field ? 1 : 0);
    }
    static SEQUENCE_PROPERTY(Set) {
        (void)other, (void)result;
        SequenceEvalNode* n = AsNode(self);
        const RValue* v = Prop_Value(argc, args);
        if (!n || !v || !Prop_Unindexed(Prop_SetIndex(argc, args)) || !IsText(n)) return;
        // Stored as exactly 1 or 0. No applied bit is set here, unlike in the other text setters,
        // since the flags carry no parameter id in this table.
        n->params.textEffects.*Field = RValue_ToBool(v) ? 1 : 0;
    }
};

// A text colour: alpha apart, the colour 0xAABBGGRR; read [alpha, red, green, blue].
template <uint32_t TextEffectSettings::*ColourField, float TextEffectSettings::*AlphaField, int Param>
struct TextColour {
    // Red is the lowest byte, so component i sits 8 * (i - 1) bits up: in 0x00FF8040 red is 0x40,
    // green 0x80 and blue 0xFF. Alpha comes from its own float, and the colour's top byte is not
    // consulted.
    static double Component(const TextEffectSettings& e, int32_t i) {
        if (i == 0) return e.*AlphaField;
        return static_cast<double>((e.*ColourField >> (8 * (i - 1))) & 0xFF) / 255.0;
    }
    static SEQUENCE_PROPERTY(Get) {
        (void)other;
        SequenceEvalNode* n = AsNode(self);
        if (!n) return;
        const bool text = IsText(n);
        // A node that is not text still gives a list of four, all zeros, so scripts see the same
        // shape on every node.
        Prop_List(result, Prop_GetIndex(argc, args), 4,
                  [&](int32_t i) { return RValue_MakeReal(text ? Component(n->params.textEffects, i) : 0); });
    }
    static SEQUENCE_PROPERTY(Set) {
        (void)other, (void)result;
        SequenceEvalNode* n = AsNode(self);
        const RValue* v = Prop_Value(argc, args);
        if (!n || !v || !IsText(n)) return;
        TextEffectSettings& e = n->params.textEffects;
        // Scales 0 to 1 onto 0 to 255 and drops the fraction, so 0.5 gives 127. The mask keeps a
        // larger value from spilling into the neighbouring component.
        const auto byte = [](double x) { return static_cast<uint32_t>(x * 255) & 0xFF; };
        const int32_t index = Prop_SetIndex(argc, args);
        if (index != kArrayIndexNone) {
            if (index < 0 || index > 3) return VM_Error("Trying to access index %d from an array with 4 elements", index);
            const double x = Prop_ToReal(v);
            if (index == 0) {
                e.*AlphaField = static_cast<float>(x);
            } else {
                const int shift = 8 * (index - 1);
                // Clears one byte and puts the new one in, keeping the rest. Writing 1 to index 2
                // (green) shifts by 8 and turns 0xFF000000 into 0xFF00FF00.
                e.*ColourField = (e.*ColourField & ~(0xFFu << shift)) | byte(x) << shift;
            }
        } else if (RValue_Kind(v) == RVK_ARRAY) {
            SharedArray* a = v->array;
            if (!a || SharedArray_GetLength(a) != 4 || !a->elements)
                return VM_ErrorText("Invalid array passed to text colour property");
            const auto at = [&](int32_t i) { return RValue_ToReal(SharedArray_GetElement(a, i)); };
            e.*AlphaField = static_cast<float>(at(0));
            // Builds the colour afresh, with a top byte of 0. The array [1, 1, 0.5, 0] gives alpha
            // 1 and colour 0x00007FFF.
            e.*ColourField = byte(at(1)) | byte(at(2)) << 8 | byte(at(3)) << 16;
        } else {
            const uint32_t word = Prop_ToWord(v);
            e.*AlphaField = static_cast<float>((word >> 24) & 0xFF) / 255.0f;
            // The packed word has red above blue while the stored colour has blue above red, so
            // the outer two bytes swap and green stays put. The word 0x80112233 gives alpha 128 /
            // 255 and colour 0x00332211.
            e.*ColourField = ((word >> 16) & 0xFF) | (word & 0xFF00) | (word & 0xFF) << 16;
        }
        n->params.appliedParams |= Bit(Param);
    }
};

// ---- structure ------------------------------------------------------------------------------------

SEQUENCE_PROPERTY(GetTrack) {
    (void)other;
    SequenceEvalNode* n = AsNode(self);
    if (n && Prop_Unindexed(Prop_GetIndex(argc, args))) Prop_Object(result, n->track);
}

SEQUENCE_PROPERTY(GetParent) {
    (void)other;
    SequenceEvalNode* n = AsNode(self);
    if (n && Prop_Unindexed(Prop_GetIndex(argc, args))) Prop_Object(result, n->parent);
}

SEQUENCE_PROPERTY(GetChildren) {
    (void)other;
    SequenceEvalNode* n = AsNode(self);
    if (!n) return;
    std::vector<SequenceEvalNode*> children;
    // Children form a linked list, while Prop_List needs a count and access by index, so the
    // pointers are gathered first, in link order.
    for (SequenceEvalNode* c = n->firstChild; c; c = c->next) children.push_back(c);
    Prop_List(result, Prop_GetIndex(argc, args), static_cast<int32_t>(children.size()),
              [&](int32_t i) { return JS_StructValue(children[static_cast<size_t>(i)]); });
}

using P = SequenceEvalParams;
using E = TextEffectSettings;
// Variadic because a type such as Real<&P::gain, 5> has a comma, which the preprocessor takes as
// an argument break; __VA_ARGS__ joins the pieces again.
#define ROW(name, ...) {name, __VA_ARGS__::Get, __VA_ARGS__::Set}

using PosX = Real<&P::posx, 14, 0, true>;
using PosY = Real<&P::posy, 14, 0, true>;
using Rotation = Real<&P::rotation, 8, 0, true>;
using ScaleX = Real<&P::scalex, 15, 0, true>;
using ScaleY = Real<&P::scaley, 15, 0, true>;
using XOrigin = Real<&P::xorigin, 16, kValueGivenXOrigin, true>;
using YOrigin = Real<&P::yorigin, 16, kValueGivenYOrigin, true>;
using Multiply = Colour<&P::colourMultiply, 10>;
using Add = Colour<&P::colourAdd, 9>;
using Core = TextColour<&E::coreColour, &E::coreAlpha, 25>;
using Glow = TextColour<&E::glowColour, &E::glowAlpha, 28>;
using Outline = TextColour<&E::outlineColour, &E::outlineAlpha, 30>;
using Shadow = TextColour<&E::shadowColour, &E::shadowAlpha, 33>;

// Each row is a name, a getter and a setter, and a null setter marks a property with no write.
// Both spellings of a colour name use the same accessors and so the same field. The number in a
// row is the parameter id whose applied bit its setter adds, so a wrong one would mark some other
// parameter.
constexpr NativeClassProperty kNodeRows[] = {
    ROW("posx", PosX), ROW("posy", PosY), ROW("rotation", Rotation), ROW("scalex", ScaleX), ROW("scaley", ScaleY),
    ROW("xorigin", XOrigin), ROW("yorigin", YOrigin),
    ROW("gain", Real<&P::gain, 5>), ROW("pitch", Real<&P::pitch, 6>), ROW("falloff", Real<&P::falloff, 7>),
    ROW("imageindex", Real<&P::imageIndex, 18, kValueGivenImageIndex>),
    ROW("imagespeed", Real<&P::imageSpeed, 17, kValueGivenImageSpeed>),
    {"matrix", GetMatrix, SetMatrix},
    ROW("colormultiply", Multiply), ROW("colourmultiply", Multiply), ROW("coloradd", Add), ROW("colouradd", Add),
    {"spriteIndex", GetTyped<&P::spriteIndex, kTrackGraphic, -1>, nullptr},
    {"emitterIndex", GetTyped<&P::emitterIndex, kTrackAudio, -1>, nullptr},
    {"soundIndex", GetTyped<&P::soundIndex, kTrackAudio, -1>, nullptr},
    {"instanceID", GetTyped<&P::instanceID, kTrackInstance, -4>, nullptr},
    {"sequenceID", GetTyped<&P::sequenceID, kTrackSequence, -1>, nullptr},
    {"sequence", GetNestedSequence, nullptr},
    ROW("frameSizeX", TextReal<&P::frameSizeX, 20, -1>), ROW("frameSizeY", TextReal<&P::frameSizeY, 20, -1>),
    ROW("characterSpacing", TextReal<&P::characterSpacing, 21, -1>),
    ROW("lineSpacing", TextReal<&P::lineSpacing, 22, -1>),
    ROW("paragraphSpacing", TextReal<&P::paragraphSpacing, 23, -1>),
    ROW("thickness", EffectReal<&E::thickness, 24>),
    ROW("coreColor", Core), ROW("coreColour", Core),
    ROW("glowStart", EffectReal<&E::glowStart, 26>), ROW("glowEnd", EffectReal<&E::glowEnd, 27>),
    ROW("glowColor", Glow), ROW("glowColour", Glow),
    ROW("outlineDist", EffectReal<&E::outlineDist, 29>),
    ROW("outlineColor", Outline), ROW("outlineColour", Outline),
    ROW("shadowSoftness", EffectReal<&E::shadowSoftness, 31>),
    ROW("shadowOffsetX", EffectReal<&E::shadowOffsetX, 32>), ROW("shadowOffsetY", EffectReal<&E::shadowOffsetY, 32>),
    ROW("shadowColor", Shadow), ROW("shadowColour", Shadow),
    ROW("effectsEnabled", EffectFlag<&E::effectsEnabled>), ROW("glowEnabled", EffectFlag<&E::glowEnabled>),
    ROW("outlineEnabled", EffectFlag<&E::outlineEnabled>), ROW("dropShadowEnabled", EffectFlag<&E::dropShadowEnabled>),
    {"track", GetTrack, nullptr}, {"parent", GetParent, nullptr}, {"activeTracks", GetChildren, nullptr},
};

}  // namespace

// Hands out a pointer to the static rows, valid for the whole run. The count comes from the
// array's size, so a new row needs no change here.
PropertyTable SequenceProperties_EvalNode() {
    return {kNodeRows, static_cast<int32_t>(sizeof kNodeRows / sizeof kNodeRows[0])};
}
