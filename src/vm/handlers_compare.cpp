// The comparison and conversion instructions in their native forms: DoCmp
// (numbers equal within the comparison epsilon), DoConv (its number-to-
// variable forms are vm_number::NumberToValue) and DoConv_VarToInt.
#include <cinttypes>
#include <cstdarg>
#include <cmath>
#include <cstdio>
#include <type_traits>
#include <utility>

#include "vm/bytecode.h"
#include "vm/comparison.h"
#include "vm/handler_support.h"
#include "vm/threaded_number_forms.h"
#include "vm/variable_cells.h"
#include "vm/vm_handlers.h"

// Carries out comparisons and conversions directly on the VM stack, and picks specialised handlers
// for instruction words whose operand types allow one. A comparison reads both entries into tagged
// values, decides by their pair of classes, releases the inputs and leaves a 32-bit truth value
// where the left entry ended; a conversion treats its single source much the same way. The
// selectors turn a word into table indexes (kind, left type, right type) over template
// instantiations and return null where no form exists. The epsilon is shared, mutable state: it is
// read when a comparison runs, so a change affects the comparisons after it.
double g_MathEpsilon = 1e-05;

using namespace vm_number;

namespace {

// ---- comparison ---------------------------------------------------------------------------

enum CCls : uint8_t { C_DOUBLE, C_INT32, C_INT64, C_BOOL, C_STRING, C_REF, C_UNDEFINED, C_NONE };

// One comparison input, borrowed from the stack. cls tells which union member may be read: d for
// C_DOUBLE, i for C_INT32 and C_BOOL, s for C_STRING, l for C_INT64, C_REF and C_UNDEFINED. C_NONE
// carries no value, and array is set only for a C_REF that came from an array.
struct CmpValue {
    CCls cls;
    bool array;
    union {
        double d;
        int32_t i;
        int64_t l;
        SharedString* s;
    };
};

// Takes no reference, so the stack entry must stay alive until the comparison is decided. A
// variable is classified by the kind it holds at run time, which makes a bool inside a variable a
// C_DOUBLE, while a bool typed by the instruction stays C_BOOL and follows other rules in Decide.
// The side number only goes into the error text: 1 is the entry on top, 2 the one below.
CmpValue ResolveCmp(uint32_t type, const uint8_t* p, int side, VMExecContext* ctx) {
    CmpValue v;
    v.array = false;
    v.l = 0;
    switch (type) {
        case VMT_DOUBLE: v.cls = C_DOUBLE; v.d = VM_Load<double>(p); return v;
        case VMT_INT32: v.cls = C_INT32; v.i = VM_Load<int32_t>(p); return v;
        case VMT_INT64: v.cls = C_INT64; v.l = VM_Load<int64_t>(p); return v;
        case VMT_BOOL: v.cls = C_BOOL; v.i = VM_Load<int32_t>(p); return v;
        case VMT_STRING: v.cls = C_STRING; v.s = VM_Load<SharedString*>(p); return v;
        case VMT_VAR: break;
        default: v.cls = C_NONE; return v;
    }
    RValue r = VM_Load<RValue>(p);
    switch (RValue_Kind(&r)) {
        case RVK_NUMBER:
        case RVK_BOOL: v.cls = C_DOUBLE; v.d = r.real; break;
        case RVK_STRING: v.cls = C_STRING; v.s = r.str; break;
        case RVK_ARRAY: v.cls = C_REF; v.array = true; v.l = r.i64; break;
        case RVK_PTR:
        case RVK_STRUCT: v.cls = C_REF; v.l = r.i64; break;
        case RVK_UNDEFINED: v.cls = C_UNDEFINED; v.l = r.i64; break;
        case RVK_INT32:
        case RVK_REF: v.cls = C_INT32; v.i = r.i32; break;
        case RVK_INT64: v.cls = C_INT64; v.l = r.i64; break;
        default:
            VM_FatalError(ctx, "DoSet :%d: Malformed variable", side);
            v.cls = C_NONE;
            break;
    }
    return v;
}

// Kinds 1 to 6 stand for <, <=, ==, !=, >= and >, so 3 and 4 are the two that do not order.
bool IsOrdering(uint32_t kind) { return kind == 1 || kind == 2 || kind == 5 || kind == 6; }

// Applies a kind to a three-way result that is already exact, so no epsilon takes part. For c =
// -1, kinds 1, 2 and 4 hold.
bool TestSign(uint32_t kind, int c) {
    switch (kind) {
        case 1: return c < 0;
        case 2: return c <= 0;
        case 3: return c == 0;
        case 4: return c != 0;
        case 5: return c >= 0;
        default: return c > 0;
    }
}

// The result for a string on one side and a number on the other. `parse`
// converts the text (asking for the parser's error only for the ordering
// kinds); for == and != a text that does not convert decides at once.
template <typename Parse, typename Diff>
bool CompareWithString(uint32_t kind, const SharedString* s, Parse parse, Diff diff) {
    bool failed = false;
    auto n = parse(VM_StringText(s), &failed, IsOrdering(kind));
    // Only == and != end here: unconvertible text is unequal to the number, so kind 4 gives true
    // and kind 3 false. An ordering kind has asked the parser to raise its error instead.
    if (failed && !IsOrdering(kind)) return kind == 4;
    return VM_TestDifference(kind, diff(n), g_MathEpsilon);
}

int CompareTexts(const SharedString* a, const SharedString* b) {
    const char* x = SharedString_Text(a);
    const char* y = SharedString_Text(b);
    // A missing text equals another missing text or an empty one; against text with content the
    // result is 1. This also keeps null away from strcmp.
    if (!x || !y) {
        const char* present = x ? x : y;
        return (!present || !*present) ? 0 : 1;
    }
    int c = strcmp(x, y);
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

// Meant for numeric classes only: whatever is neither C_DOUBLE nor C_INT64 is read through i,
// which holds a number just for C_INT32 and C_BOOL.
double AsReal(const CmpValue& v) { return v.cls == C_DOUBLE ? v.d : v.cls == C_INT64 ? static_cast<double>(v.l) : v.i; }
int64_t AsInt(const CmpValue& v) { return v.cls == C_INT64 ? v.l : v.i; }
bool IsInteger(CCls c) { return c == C_INT32 || c == C_INT64 || c == C_BOOL; }

// Tests pairs of classes from the most specific to the general, and each branch relies on the
// earlier ones having taken their pairs. Most branches reduce the pair to left minus right and let
// VM_TestDifference apply the kind with the epsilon; texts and references are compared exactly.
bool Decide(uint32_t kind, const CmpValue& l, const CmpValue& r, VMExecContext* ctx) {
    const double e = g_MathEpsilon;
    // An array cannot be ordered against something that is not an array, unless that side is
    // undefined. Equality kinds pass on, so array == 3 reaches the last line and gives false.
    if (IsOrdering(kind) && (l.array != r.array) && l.cls != C_UNDEFINED && r.cls != C_UNDEFINED) {
        VM_FatalError(ctx, "illegal array use");
        return false;
    }
    CCls a = l.cls, b = r.cls;
    if (a == C_DOUBLE && b == C_DOUBLE) return VM_TestDifference(kind, VM_RealDifference(l.d, r.d, e), e);
    if ((a == C_DOUBLE && (b == C_INT32 || b == C_INT64)) || (b == C_DOUBLE && (a == C_INT32 || a == C_INT64)))
        return VM_TestDifference(kind, AsReal(l) - AsReal(r), e);
    // A NaN difference is replaced by twice the epsilon, which lies outside the tolerance and is
    // positive, so the left side counts as greater whichever side held the NaN.
    if ((a == C_DOUBLE && b == C_BOOL) || (a == C_BOOL && b == C_DOUBLE)) {
        double f = AsReal(l) - AsReal(r);
        return VM_TestDifference(kind, std::isnan(f) ? 2 * e : f, e);
    }
    // Subtracting as 64-bit integers before converting keeps large neighbours apart:
    // 9007199254740993 - 9007199254740992 gives 1, whereas both would round to the same double if
    // converted first.
    if (IsInteger(a) && IsInteger(b)) return VM_TestDifference(kind, static_cast<double>(VM_Sub64(AsInt(l), AsInt(r))), e);
    if (a == C_STRING && b == C_STRING) return TestSign(kind, CompareTexts(l.s, r.s));
    if (a == C_STRING || b == C_STRING) {
        bool stringLeft = a == C_STRING;
        const CmpValue& n = stringLeft ? r : l;
        const SharedString* s = stringLeft ? l.s : r.s;
        // Puts the number and the parsed text back into left, right order, since n and s no longer
        // tell the sides. For "5" < 7 the string is on the left, so x = 5, y = 7 and the
        // difference is -2, which satisfies kind 1. Both arguments must have the same type, or the
        // two pairs of the conditional would differ in type.
        auto ordered = [stringLeft](auto number, auto text) { return stringLeft ? std::pair(text, number) : std::pair(number, text); };
        switch (n.cls) {
            case C_DOUBLE:
                return CompareWithString(kind, s, VM_StringToReal, [&](double t) {
                    auto [x, y] = ordered(n.d, t);
                    double f = x - y;
                    // Infinities of the same sign subtract to NaN; they are made equal here. A NaN
                    // that comes from a NaN operand is passed on unchanged.
                    return (std::isnan(f) && std::isinf(x) && std::isinf(y)) ? 0.0 : f;
                });
            case C_INT32:
            case C_INT64:
                return CompareWithString(kind, s, VM_StringToInt64, [&](int64_t t) {
                    auto [x, y] = ordered(AsInt(n), t);
                    return static_cast<double>(VM_Sub64(x, y));
                });
            case C_BOOL:
                return CompareWithString(kind, s, VM_StringToBool, [&](bool t) {
                    // The parsed bool is widened to match n.i, as the pair built by ordered needs
                    // one common type.
                    auto [x, y] = ordered(n.i, static_cast<int32_t>(t));
                    return static_cast<double>(VM_Sub32(x, y));
                });
            default: break;
        }
    }
    // References compare by their raw 64-bit value, so equality means identity and contents are
    // not looked at. The ordering kinds use the sign of the difference, where d < 1 is the integer
    // form of d <= 0.
    if (a == C_REF && b == C_REF) {
        int64_t d = VM_Sub64(l.l, r.l);
        switch (kind) {
            case 1: return d < 0;
            case 2: return d < 1;
            case 3: return l.l == r.l;
            case 4: return l.l != r.l;
            case 5: return d >= 0;
            default: return d > 0;
        }
    }
    // Only the low 32 bits of each payload count. Widening them to 64 bits before the subtraction
    // keeps it from overflowing.
    if (a == C_UNDEFINED && b == C_UNDEFINED)
        return VM_TestDifference(kind, static_cast<double>(int64_t{static_cast<int32_t>(l.l)} - static_cast<int32_t>(r.l)), e);
    // Pairs with no common ground, such as a struct and a number or undefined and a string, are
    // simply unequal: only != holds.
    return kind == 4;
}

// Strings and variables are the only inputs that may hold a reference; the raw numbers and bools
// need nothing.
void ReleaseCmpInput(uint32_t type, uint8_t* p) {
    if (type == VMT_STRING) VM_ReleaseString(VM_Load<SharedString*>(p));
    else if (type == VMT_VAR) VM_FreeStackValue(p);
}

// Indexed [left][right] in the order of NumericIndex: double, int32, int64. A new numeric type
// needs a row and a column here, in kTypedCmp and in the immediate tables together.
template <uint32_t kind, bool onTrue>
constexpr VMHandler kCmpBranch[3][3] = {
    {CmpBranch<kind, double, double, onTrue>, CmpBranch<kind, double, int32_t, onTrue>, CmpBranch<kind, double, int64_t, onTrue>},
    {CmpBranch<kind, int32_t, double, onTrue>, CmpBranch<kind, int32_t, int32_t, onTrue>, CmpBranch<kind, int32_t, int64_t, onTrue>},
    {CmpBranch<kind, int64_t, double, onTrue>, CmpBranch<kind, int64_t, int32_t, onTrue>, CmpBranch<kind, int64_t, int64_t, onTrue>},
};
// Kinds start at 1 and the array at 0, so callers index with kind - 1 after checking that the kind
// lies in 1 to 6.
template <bool onTrue>
constexpr const VMHandler (*kCmpBranchByKind[])[3] = {kCmpBranch<1, onTrue>, kCmpBranch<2, onTrue>, kCmpBranch<3, onTrue>,
                                                     kCmpBranch<4, onTrue>, kCmpBranch<5, onTrue>, kCmpBranch<6, onTrue>};

// Indexed [source of the constant][left type]. There is no index for the right side because the
// constant is an int32.
template <uint32_t kind, bool onTrue>
constexpr VMHandler kImmediateCmp[2][3] = {
    {ImmediateCmpBranch<kind, double, false, onTrue>, ImmediateCmpBranch<kind, int32_t, false, onTrue>, ImmediateCmpBranch<kind, int64_t, false, onTrue>},
    {ImmediateCmpBranch<kind, double, true, onTrue>, ImmediateCmpBranch<kind, int32_t, true, onTrue>, ImmediateCmpBranch<kind, int64_t, true, onTrue>},
};
template <bool onTrue>
constexpr const VMHandler (*kImmediateCmpByKind[])[3] = {kImmediateCmp<1, onTrue>, kImmediateCmp<2, onTrue>, kImmediateCmp<3, onTrue>,
                                                        kImmediateCmp<4, onTrue>, kImmediateCmp<5, onTrue>, kImmediateCmp<6, onTrue>};

// [kind - 1][shape]: shapes (var, var), (var, double), (double, var),
// (var, int32), (int32, var) as (left, right).
template <uint32_t kind>
constexpr VMHandler kNumberVarCmpRow[5] = {NumberVarCmp<kind, VMT_VAR, VMT_VAR>, NumberVarCmp<kind, VMT_VAR, VMT_DOUBLE>,
                                           NumberVarCmp<kind, VMT_DOUBLE, VMT_VAR>, NumberVarCmp<kind, VMT_VAR, VMT_INT32>,
                                           NumberVarCmp<kind, VMT_INT32, VMT_VAR>};
constexpr const VMHandler* kNumberVarCmp[] = {kNumberVarCmpRow<1>, kNumberVarCmpRow<2>, kNumberVarCmpRow<3>,
                                              kNumberVarCmpRow<4>, kNumberVarCmpRow<5>, kNumberVarCmpRow<6>};
// Keeps the shape order of kNumberVarCmpRow, since NumberVarShape supplies the index for both.
template <uint32_t kind, bool onTrue>
constexpr VMHandler kNumberVarBranchRow[5] = {NumberVarCmpBranch<kind, VMT_VAR, VMT_VAR, onTrue>,
                                              NumberVarCmpBranch<kind, VMT_VAR, VMT_DOUBLE, onTrue>,
                                              NumberVarCmpBranch<kind, VMT_DOUBLE, VMT_VAR, onTrue>,
                                              NumberVarCmpBranch<kind, VMT_VAR, VMT_INT32, onTrue>,
                                              NumberVarCmpBranch<kind, VMT_INT32, VMT_VAR, onTrue>};
template <bool onTrue>
constexpr const VMHandler* kNumberVarBranch[] = {kNumberVarBranchRow<1, onTrue>, kNumberVarBranchRow<2, onTrue>,
                                                 kNumberVarBranchRow<3, onTrue>, kNumberVarBranchRow<4, onTrue>,
                                                 kNumberVarBranchRow<5, onTrue>, kNumberVarBranchRow<6, onTrue>};

// ---- runs over a local or an argument ----------------------------------------------------
//
// `push.v x; push.d K; cmp.d.v; bt/bf` and `push.v x; push.v y; cmp.v.v;
// bt/bf` as one entry when x (and y) are direct locals or arguments holding
// numbers: the test of NumberVarCmpBranch, then the branch or the entry
// after it. A local against a whole-number constant (`pushi K` or `push.i
// K`, `cmp.i.v`) is one entry too, the loop test a compiler writes. Anything
// else runs x's push alone and the loop goes on with the entries after it.

// [source of x][source of y + 3] (y: a constant of VMCellConstant or a source).
template <uint32_t kind, bool onTrue>
constexpr VMHandler kCellCmpBranch[2][5] = {
    {CellCmpBranch<kind, onTrue, VM_CELL_LOCAL, VM_CONST_INT32>, CellCmpBranch<kind, onTrue, VM_CELL_LOCAL, VM_CONST_IMMEDIATE>,
     CellCmpBranch<kind, onTrue, VM_CELL_LOCAL, VM_CONST_REAL>, CellCmpBranch<kind, onTrue, VM_CELL_LOCAL, VM_CELL_LOCAL>,
     CellCmpBranch<kind, onTrue, VM_CELL_LOCAL, VM_CELL_ARGUMENT>},
    {nullptr, nullptr, CellCmpBranch<kind, onTrue, VM_CELL_ARGUMENT, VM_CONST_REAL>,
     CellCmpBranch<kind, onTrue, VM_CELL_ARGUMENT, VM_CELL_LOCAL>, CellCmpBranch<kind, onTrue, VM_CELL_ARGUMENT, VM_CELL_ARGUMENT>}};

// Works backwards from a handler to its kind and branch sense: the pointer is compared with the
// one this kind would have for y's shape. The match therefore relies on each instantiation having
// its own address. An argument against a whole-number constant matches too but finds null in the
// table.
template <uint32_t kind, bool onTrue>
VMHandler SelectCellCmpBranch(VMHandler fused, int32_t sourceX, int32_t sourceY) {
    return fused == kNumberVarBranchRow<kind, onTrue>[VM_CellRunShape(sourceY)]
               ? kCellCmpBranch<kind, onTrue>[sourceX][sourceY + 3]
               : nullptr;
}

// The sequence runs from 0 to 5 and kinds from 1 to 6, hence the + 1. The fold goes left to right,
// and once h is set the remaining kinds are no longer looked up.
template <bool onTrue, uint32_t... kinds>
VMHandler SelectCellCmpBranchAny(VMHandler fused, int32_t sourceX, int32_t sourceY, std::integer_sequence<uint32_t, kinds...>) {
    VMHandler h = nullptr;
    ((h = h ? h : SelectCellCmpBranch<kinds + 1, onTrue>(fused, sourceX, sourceY)), ...);
    return h;
}

// The shape index of a comparison with a variable input and a raw number, or -1.
int NumberVarShape(uint32_t word) {
    if (VMInsn_IsExtended(word) || VMInsn_Slot(word) != VMS_CMP) return -1;
    // Type B describes the left input and type A the right one, which was pushed last.
    uint32_t kind = VMInsn_Mode(word), tB = VMInsn_TypeB(word), tA = VMInsn_TypeA(word);
    // Callers use kind - 1 as an index as soon as the shape is not negative, so the range has to
    // be settled here.
    if (kind < 1 || kind > 6) return -1;
    if (tB == VMT_VAR && tA == VMT_VAR) return 0;
    if (tB == VMT_VAR && tA == VMT_DOUBLE) return 1;
    if (tB == VMT_DOUBLE && tA == VMT_VAR) return 2;
    if (tB == VMT_VAR && tA == VMT_INT32) return 3;
    if (tB == VMT_INT32 && tA == VMT_VAR) return 4;
    return -1;
}

// 1 for DoBT, 0 for DoBF, -1 for anything else.
int BranchSense(uint32_t word) {
    if (VMInsn_IsExtended(word)) return -1;
    return VMInsn_Slot(word) == VMS_BT ? 1 : VMInsn_Slot(word) == VMS_BF ? 0 : -1;
}

template <uint32_t kind>
constexpr VMHandler kTypedCmp[3][3] = {
    {TypedCmp<kind, double, double>, TypedCmp<kind, double, int32_t>, TypedCmp<kind, double, int64_t>},
    {TypedCmp<kind, int32_t, double>, TypedCmp<kind, int32_t, int32_t>, TypedCmp<kind, int32_t, int64_t>},
    {TypedCmp<kind, int64_t, double>, TypedCmp<kind, int64_t, int32_t>, TypedCmp<kind, int64_t, int64_t>},
};
constexpr const VMHandler (*kTypedCmpByKind[])[3] = {kTypedCmp<1>, kTypedCmp<2>, kTypedCmp<3>,
                                                    kTypedCmp<4>, kTypedCmp<5>, kTypedCmp<6>};

// The result indexes the typed tables, so this order and theirs must agree; -1 means that no typed
// form fits.
int NumericIndex(uint32_t t) { return t == VMT_DOUBLE ? 0 : t == VMT_INT32 ? 1 : t == VMT_INT64 ? 2 : -1; }

// ---- conversion ---------------------------------------------------------------------------

enum SCls : uint8_t { S_DOUBLE, S_INT32, S_INT64, S_BOOL, S_STRING, S_NONE };

// The value being converted, copied out of the stack so that the result may overwrite the entry.
// S_NONE marks a source without a usable value; ownsString is set only together with S_STRING.
struct Source {
    SCls cls;
    bool ownsString;  // a string that the conversion must release
    union {
        double d;
        int32_t i;
        int64_t l;
        SharedString* s;
    };
};

SharedString* FormatString(const char* format, ...) __attribute__((format(printf, 1, 2)));
SharedString* FormatString(const char* format, ...) {
    // Long enough for the formats used below: the longest int64 text, -9223372036854775808, has 20
    // characters, and %g output is shorter.
    char buffer[64];
    va_list args;
    va_start(args, format);
    vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    return VM_NewString(buffer);
}

}  // namespace


VM_HANDLER(DoCmp) {
    (void)operands;
    if (VMInsn_Mode(word) > 6) return VM_ScriptCmp(word, sp);
    uint32_t tA = VMInsn_TypeA(word), tB = VMInsn_TypeB(word);
    uint8_t* right = sp;
    uint8_t* left = sp + VM_StackWidth(tA);
    CmpValue r = ResolveCmp(tA, right, 1, ctx);
    CmpValue l = ResolveCmp(tB, left, 2, ctx);
    // An input that could not be classified makes the result false for every kind, != included.
    // The decision comes before the releases because it may still read the strings.
    bool result = (l.cls != C_NONE && r.cls != C_NONE) && Decide(VMInsn_Mode(word), l, r, ctx);
    ReleaseCmpInput(tA, right);
    ReleaseCmpInput(tB, left);
    // The result takes the last four bytes of the space both inputs occupied, so the stack shrinks
    // to exactly one 32-bit entry. With two 8-byte inputs at sp, that is sp + 12. These bytes
    // belong to the left entry, which is why it is released before the store.
    uint8_t* top = left + VM_StackWidth(tB) - 4;
    VM_Store(top, int32_t{result});
    return top;
}

VMHandler VM_SelectCmpHandler(uint32_t word) {
    if (VMInsn_IsExtended(word) || VMInsn_Slot(word) != VMS_CMP) return nullptr;
    uint32_t kind = VMInsn_Mode(word);
    int l = NumericIndex(VMInsn_TypeB(word)), r = NumericIndex(VMInsn_TypeA(word));
    // Variable shapes come first because NumericIndex gives -1 for a variable and the next test
    // would reject them.
    if (int shape = NumberVarShape(word); shape >= 0) return kNumberVarCmp[kind - 1][shape];
    if (kind < 1 || kind > 6 || l < 0 || r < 0) return nullptr;
    return kTypedCmpByKind[kind - 1][l][r];
}

VMHandler VM_SelectCmpBranchHandler(uint32_t cmpWord, uint32_t branchWord) {
    int sense = BranchSense(branchWord);
    if (int shape = NumberVarShape(cmpWord); shape >= 0 && sense >= 0)
        return (sense ? kNumberVarBranch<true> : kNumberVarBranch<false>)[VMInsn_Mode(cmpWord) - 1][shape];
    // Past this point the plain selector has accepted a word without a variable shape, which
    // proves that the kind is in 1 to 6 and both type indexes are valid for the table below.
    if (sense < 0 || !VM_SelectCmpHandler(cmpWord)) return nullptr;
    uint32_t kind = VMInsn_Mode(cmpWord);
    int l = NumericIndex(VMInsn_TypeB(cmpWord)), r = NumericIndex(VMInsn_TypeA(cmpWord));
    return (sense ? kCmpBranchByKind<true> : kCmpBranchByKind<false>)[kind - 1][l][r];
}

VMHandler VM_SelectCellCmpBranchRun(VMHandler cmpBranch, int32_t sourceX, int32_t sourceY) {
    // The bounds protect the table lookup in SelectCellCmpBranch, which adds 3 to sourceY: an
    // argument against a local (1, 0) reads row 1, column 3.
    if (sourceX < 0 || sourceX > 1 || sourceY < VM_CONST_INT32 || sourceY > 1) return nullptr;
    auto kinds = std::make_integer_sequence<uint32_t, 6>{};
    if (VMHandler h = SelectCellCmpBranchAny<true>(cmpBranch, sourceX, sourceY, kinds)) return h;
    return SelectCellCmpBranchAny<false>(cmpBranch, sourceX, sourceY, kinds);
}

VMHandler VM_SelectImmediateCmpBranchHandler(uint32_t pushWord, uint32_t cmpWord, uint32_t branchWord) {
    int32_t source = VM_ImmediateSource(pushWord);
    // The constant is pushed last, so it is the right input and type A must be int32. The left
    // type needs its own test: the branch selector also accepts a variable against an int32, for
    // which NumericIndex would give -1 as a table index.
    if (source < 0 || VMInsn_TypeA(cmpWord) != VMT_INT32 || NumericIndex(VMInsn_TypeB(cmpWord)) < 0 ||
        !VM_SelectCmpBranchHandler(cmpWord, branchWord))
        return nullptr;
    int sense = BranchSense(branchWord);
    return (sense ? kImmediateCmpByKind<true> : kImmediateCmpByKind<false>)[VMInsn_Mode(cmpWord) - 1][source]
                                                                              [NumericIndex(VMInsn_TypeB(cmpWord))];
}

// Works in three steps: classify the source, read its text if it is a string, then build the
// target. The source is read into src first because source and result share stack space.
VM_HANDLER(DoConv) {
    (void)operands;
    if (word & 0x300) return VM_ScriptConv(word, sp);
    uint32_t from = VMInsn_TypeA(word), to = VMInsn_TypeB(word);
    Source src;
    src.ownsString = false;
    src.l = 0;
    bool undefinedTruth = false, undefinedSource = false;
    switch (from) {
        case VMT_DOUBLE: src.cls = S_DOUBLE; src.d = VM_Load<double>(sp); break;
        case VMT_INT32: src.cls = S_INT32; src.i = VM_Load<int32_t>(sp); break;
        case VMT_INT64: src.cls = S_INT64; src.l = VM_Load<int64_t>(sp); break;
        case VMT_BOOL: src.cls = S_BOOL; src.i = VM_Load<int32_t>(sp); break;
        case VMT_STRING: src.cls = S_STRING; src.s = VM_Load<SharedString*>(sp); src.ownsString = true; break;
        case VMT_VAR: {
            RValue v = VM_Load<RValue>(sp);
            switch (RValue_Kind(&v)) {
                case RVK_NUMBER:
                case RVK_BOOL: src.cls = S_DOUBLE; src.d = v.real; break;
                case RVK_STRING: src.cls = S_STRING; src.s = v.str; src.ownsString = true; break;
                case RVK_INT32:
                case RVK_REF: src.cls = S_INT32; src.i = v.i32; break;
                case RVK_INT64:
                case RVK_PTR:
                case RVK_STRUCT: src.cls = S_INT64; src.l = v.i64; break;
                case RVK_UNDEFINED:
                case RVK_NULL:
                    undefinedSource = true;
                    // The low 32 bits of the payload decide the truth of an undefined or null
                    // value. Bool is the one target that accepts such a source; the others raise
                    // the error.
                    undefinedTruth = static_cast<uint32_t>(v.i64) != 0;
                    if (to != VMT_BOOL) VM_FatalError(ctx, "DoConv :1: illegal undefined/null use");
                    src.cls = S_NONE;
                    break;
                case RVK_ARRAY: src.cls = S_NONE; VM_FatalError(ctx, "DoConv :1: illegal array use"); break;
                case RVK_UNSET: src.cls = S_NONE; VM_FatalError(ctx, "DoConv :1: Could not find variable"); break;
                default: src.cls = S_NONE; VM_FatalError(ctx, "DoConv :1: Malformed variable"); break;
            }
            break;
        }
        default: src.cls = S_NONE; break;
    }

    // Parsing a string source may raise its error; do it before the stack changes.
    const char* text = src.cls == S_STRING ? VM_StringText(src.s) : nullptr;
    bool failed = false;
    // Both entries end at the same address, so only the start moves: a 4-byte int32 turned into an
    // 8-byte double starts at sp - 4, and a 16-byte variable turned into a double at sp + 8.
    uint8_t* top = sp + VM_StackWidth(from) - VM_StackWidth(to);
    switch (to) {
        case VMT_DOUBLE: {
            double d = src.cls == S_DOUBLE ? src.d
                       : src.cls == S_INT32 ? src.i
                       : src.cls == S_INT64 ? static_cast<double>(src.l)
                       : src.cls == S_BOOL  ? (src.i ? 1.0 : 0.0)
                       : src.cls == S_STRING ? VM_StringToReal(text, &failed, true)
                                             : 0.0;
            // Released only after parsing, since text points into the string.
            if (src.ownsString) VM_ReleaseString(src.s);
            if (from == VMT_VAR && src.cls == S_NONE) VM_FreeStackValue(sp);
            VM_Store(top, d);
            return top;
        }
        case VMT_INT32:
        case VMT_INT64: {
            int64_t n = src.cls == S_DOUBLE ? (to == VMT_INT32 ? VM_Trunc32(src.d) : VM_Trunc64(src.d))
                        : src.cls == S_INT32 ? src.i
                        : src.cls == S_INT64 ? src.l
                        : src.cls == S_BOOL  ? (src.i != 0)
                        : src.cls == S_STRING ? VM_StringToInt64(text, &failed, true)
                                              : 0;
            if (src.ownsString) VM_ReleaseString(src.s);
            if (from == VMT_VAR && src.cls == S_NONE) VM_FreeStackValue(sp);
            // An int32 target keeps the low 32 bits of an integer or parsed source: 4294967301,
            // which is 2^32 + 5, becomes 5. A double was already cut to 32 bits by VM_Trunc32.
            if (to == VMT_INT32) VM_Store(top, static_cast<int32_t>(static_cast<uint32_t>(n)));
            else VM_Store(top, n);
            return top;
        }
        case VMT_BOOL: {
            // The threshold depends on the source: a double must exceed 0.5, so 0.5 is false, an
            // integer must be positive, so -3 is false, and a raw bool is true for any nonzero
            // word.
            bool b = src.cls == S_DOUBLE ? src.d > 0.5
                     : src.cls == S_INT32 ? src.i > 0
                     : src.cls == S_INT64 ? src.l > 0
                     : src.cls == S_BOOL  ? src.i != 0
                     : src.cls == S_STRING ? VM_StringToBool(text, &failed, true)
                                           : (undefinedSource && undefinedTruth);
            if (src.ownsString) VM_ReleaseString(src.s);
            if (from == VMT_VAR && src.cls == S_NONE) VM_FreeStackValue(sp);
            VM_Store(top, int32_t{b});
            return top;
        }
        case VMT_VAR: {
            RValue v;
            v.flags = 0;
            switch (src.cls) {
                case S_DOUBLE: v.real = src.d; v.kind = RVK_NUMBER; break;
                // An int32 fits a double exactly and becomes an ordinary number; an int64 keeps
                // its own kind, as a double cannot hold all its values.
                case S_INT32: v.real = src.i; v.kind = RVK_NUMBER; break;
                case S_INT64: v.i64 = src.l; v.kind = RVK_INT64; break;
                case S_BOOL: v.real = src.i ? 1.0 : 0.0; v.kind = RVK_BOOL; break;
                case S_STRING: v.str = src.s; v.kind = RVK_STRING; break;  // the reference moves
                case S_NONE: v = g_undefinedRV; break;
            }
            VM_Store(top, v);
            return top;
        }
        case VMT_STRING: {
            SharedString* s = nullptr;
            switch (src.cls) {
                // %g keeps six significant digits, so 1234567.0 becomes 1.23457e+06.
                case S_DOUBLE: s = FormatString("%g", src.d); break;
                case S_INT32: s = FormatString("%d", src.i); break;
                case S_INT64: s = FormatString("%" PRId64, src.l); break;
                case S_BOOL: s = VM_NewString(src.i ? "true" : "false"); break;
                case S_STRING: s = src.s; break;  // the same reference
                case S_NONE:
                    // A variable without a usable value is still freed before the new string
                    // overwrites its place.
                    if (from == VMT_VAR) VM_FreeStackValue(sp);
                    s = VM_NewString("");
                    break;
            }
            VM_Store(top, s);
            return top;
        }
        default: return sp;  // refused when the block was prepared
    }
}

// Forwards to the shared implementation, keeping a handler of this name with the common signature.
VM_HANDLER(DoConv_VarToInt) { return vm_number::ConvVarToInt(word, sp, operands, ctx); }
