// The arithmetic and logic instructions in their native forms: DoAdd, DoSub,
// DoMul, DoDiv, DoRem (integer division), DoMod (remainder), DoAnd, DoOr,
// DoXor, DoShl, DoShr, DoNeg and DoNot.
//
// Each input is resolved to double, int32, int64, bool or string (a variable
// by its kind); the resolved pair selects the computation, the instruction's
// pair of types selects where the result goes: a variable when either input
// is one, else a raw word of the result type. Integer arithmetic wraps.
// Every error is raised before the stack is touched, so that an error that
// leaves the interpreter finds the stack as the verifier described it.
#include <array>
#include <cmath>
#include <iterator>
#include <limits>
#include <type_traits>
#include <utility>

#include "value/runtime_error.h"
#include "vm/bytecode.h"
#include "vm/handler_support.h"
#include "vm/threaded_number_forms.h"
#include "vm/variable_cells.h"
#include "vm/vm_handlers.h"

using namespace vm_number;

namespace {

// The result also serves as an index into the per-operation tables further down, so a caller must
// rule out -1 before using it.
int32_t SlotOp(uint32_t slot) {
    switch (slot) {
        case VMS_ADD: return OP_ADD;
        case VMS_SUB: return OP_SUB;
        case VMS_MUL: return OP_MUL;
        case VMS_DIV: return OP_DIV;
        case VMS_REM: return OP_REM;
        case VMS_MOD: return OP_MOD;
        case VMS_AND: return OP_AND;
        case VMS_OR: return OP_OR;
        case VMS_XOR: return OP_XOR;
        case VMS_SHL: return OP_SHL;
        case VMS_SHR: return OP_SHR;
        default: return -1;
    }
}

// Whether the instruction asks for the native form (the other modes are the
// ECMAScript forms).
bool IsNativeMode(int32_t op, uint32_t mode) {
    // Addition has two modes that belong to the other form, 1 and 2, so mode 3 would still be
    // native there. Integer division has no other form. The logic and shift operations are the
    // strict ones: anything but 0 leaves the native path. Subtraction, multiplication, division
    // and remainder fall to the default.
    switch (op) {
        case OP_ADD: return mode != 1 && mode != 2;
        case OP_REM: return true;
        case OP_AND: case OP_OR: case OP_XOR: case OP_SHL: case OP_SHR: return mode == 0;
        default: return mode != 1;
    }
}

// Strings stay strings for DoAdd and DoMul; the others read them as numbers.
constexpr bool KeepsStrings(Op op) { return op == OP_ADD || op == OP_MUL; }

// Raised for a pair of input classes the operation has no computation for. Subtraction is worded
// without the space before the colons. The call may return, so callers still have to produce a
// result.
void ExecutionError(Op op, VMExecContext* ctx) {
    if (op == OP_SUB) VM_FatalError(ctx, "DoSub:: Execution Error");
    else VM_FatalError(ctx, "%s :: Execution Error", kOpNames[op]);
}

template <typename T>
constexpr int32_t TypeOf() {
    // Whatever is neither real nor int32 is taken for int64, so a further result type in Numeric
    // would be reported as int64 until it is added here.
    return kIsReal<T> ? VMT_DOUBLE : std::is_same_v<T, int32_t> ? VMT_INT32 : VMT_INT64;
}

template <Op op, typename L, typename R>
constexpr int32_t NumericResultType() {
    // decltype does not evaluate the call, so the zero operands and the null context are never
    // used. Taking the type from Numeric itself keeps the result tables in step with what the
    // computation really returns.
    return TypeOf<decltype(Numeric<op, L, R>(L{}, R{}, 0, static_cast<VMExecContext*>(nullptr)))>();
}

// Raw numeric types in the order double, int32, int64 (index 0-2).
template <Op op>
constexpr int32_t kNumericResult[3][3] = {
    {NumericResultType<op, double, double>(), NumericResultType<op, double, int32_t>(), NumericResultType<op, double, int64_t>()},
    {NumericResultType<op, int32_t, double>(), NumericResultType<op, int32_t, int32_t>(), NumericResultType<op, int32_t, int64_t>()},
    {NumericResultType<op, int64_t, double>(), NumericResultType<op, int64_t, int32_t>(), NumericResultType<op, int64_t, int64_t>()},
};

// 0, 1, 2 for double, int32, int64; -1 for other types.
int NumericIndex(uint32_t t) { return t == VMT_DOUBLE ? 0 : t == VMT_INT32 ? 1 : t == VMT_INT64 ? 2 : -1; }

// ---- resolving inputs ------------------------------------------------------------------------

enum RCls : uint8_t { RC_DOUBLE, RC_INT32, RC_INT64, RC_BOOL, RC_STRING, RC_NONE };

// A resolved input or a result. A string input is borrowed: the stack entry keeps the reference
// until ReleaseInput. A string result is a new one, and its reference passes to the place it is
// stored in. RC_BOOL uses the i member.
struct Value {
    RCls cls;
    union {
        double d;
        int32_t i;
        int64_t l;
        SharedString* s;
    };
};

Value MakeDouble(double d) { Value v; v.cls = RC_DOUBLE; v.d = d; return v; }
Value MakeInt32(int32_t i) { Value v; v.cls = RC_INT32; v.i = i; return v; }
Value MakeInt64(int64_t l) { Value v; v.cls = RC_INT64; v.l = l; return v; }
// Bools made here are exactly 0 or 1; one resolved from a raw stack word keeps whatever integer it
// held.
Value MakeBool(bool b) { Value v; v.cls = RC_BOOL; v.i = b ? 1 : 0; return v; }
Value MakeString(SharedString* s) { Value v; v.cls = RC_STRING; v.s = s; return v; }
// Stands for "an error was raised and control came back". Compute passes it through, and the store
// functions turn it into an undefined variable or a zero or empty raw value.
Value MakeNone() { Value v; v.cls = RC_NONE; v.l = 0; return v; }

template <typename T>
Value FromNumeric(T v) {
    if constexpr (kIsReal<T>) return MakeDouble(v);
    else if constexpr (std::is_same_v<T, int32_t>) return MakeInt32(v);
    else return MakeInt64(v);
}

// A string input read as a number; on failure the instruction's message.
double StringInputToReal(const SharedString* s, Op op, bool rightVariable, VMExecContext* ctx) {
    bool failed = false;
    double d = VM_StringToReal(VM_StringText(s), &failed, true);
    if (failed) {
        // Division and integer division put ":1:" in the message when the string came from a
        // variable on the right. A raw string or a left variable gets the plain "::".
        bool own = rightVariable && (op == OP_DIV || op == OP_REM);
        VM_FatalError(ctx, "%s %s Execution Engine - Cannot operate on string type", kOpNames[op], own ? ":1:" : "::");
    }
    return d;
}

// Raises the error for a variable whose kind cannot take part in arithmetic. The wording depends
// on the operation and on the side, so a change to one branch does not carry over to the others.
void VariableError(Op op, int side, uint32_t kind, VMExecContext* ctx) {
    const char* what = kind == RVK_ARRAY ? "illegal array use"
                       : kind == RVK_PTR ? "illegal pointer use"
                       : kind == RVK_UNDEFINED ? "undefined value"
                                               : nullptr;
    if (op == OP_MUL) {
        // Multiplication prints no operation name or side, and an array on the left is reported as
        // malformed while one on the right gets the array message.
        if (!what || (kind == RVK_ARRAY && side == 2)) what = "Variable is malformed";
        VM_FatalError(ctx, "%s", what);
    } else if (op == OP_SHL && side == 1) {
        VM_FatalError(ctx, "DoShl :: %s", what ? what : "Malformed variable");
    } else {
        VM_FatalError(ctx, "%s :%d: %s", kOpNames[op], side, what ? what : "Malformed variable");
    }
}

// Side 1 is the right input, 2 the left.
template <Op op>
Value Resolve(uint32_t type, const uint8_t* p, int side, VMExecContext* ctx) {
    // The operation is a template parameter because it decides what a string becomes: it stays a
    // string for addition and multiplication and is parsed to a double for the rest. Nothing is
    // released here, so an error raised from this function leaves both stack entries as they were.
    switch (type) {
        case VMT_DOUBLE: return MakeDouble(VM_Load<double>(p));
        case VMT_INT32: return MakeInt32(VM_Load<int32_t>(p));
        case VMT_INT64: return MakeInt64(VM_Load<int64_t>(p));
        // The integer is kept as it is, not reduced to 0 or 1, because Compute tells a bool of
        // exactly 1 from other nonzero values when it combines one with a real.
        case VMT_BOOL: { Value v = MakeInt32(VM_Load<int32_t>(p)); v.cls = RC_BOOL; return v; }
        case VMT_STRING: {
            auto* s = VM_Load<SharedString*>(p);
            if constexpr (KeepsStrings(op)) return MakeString(s);
            else return MakeDouble(StringInputToReal(s, op, false, ctx));
        }
        case VMT_VAR: {
            // This is a copy of the entry's bytes. The entry on the stack still owns what it
            // refers to, so the copy must not be freed.
            RValue v = VM_Load<RValue>(p);
            switch (RValue_Kind(&v)) {
                case RVK_NUMBER:
                // A bool variable carries its value as a real and joins the computation as a
                // double. RC_BOOL therefore comes from raw bool entries alone.
                case RVK_BOOL: return MakeDouble(v.real);
                case RVK_INT32: return MakeInt32(v.i32);
                case RVK_INT64: return MakeInt64(v.i64);
                case RVK_STRING:
                    if constexpr (KeepsStrings(op)) return MakeString(v.str);
                    else return MakeDouble(StringInputToReal(v.str, op, side == 1, ctx));
                // If the error call returns, the empty value makes Compute skip the operation
                // without raising a second error.
                default: VariableError(op, side, RValue_Kind(&v), ctx); return MakeNone();
            }
        }
        default: return MakeNone();  // refused when the block was prepared
    }
}

// Drops what an input entry holds once the instruction is done with it.
void ReleaseInput(uint32_t type, uint8_t* p) {
    // Raw numbers and bools hold no reference, so they need nothing here.
    if (type == VMT_STRING) VM_ReleaseString(VM_Load<SharedString*>(p));
    else if (type == VMT_VAR) VM_FreeStackValue(p);
}

// ---- computing from resolved values ---------------------------------------------------------

template <Op op>
Value NumericPair(const Value& l, const Value& r, uint32_t word, VMExecContext* ctx) {
    // The first three classes are numbered 0 to 2, which makes the pair a base-three index: an
    // int32 on the left with a double on the right is 1 * 3 + 0 = 3. Both classes must be numeric;
    // anything higher would land in a wrong case or in the default, which reads both as int64.
    switch (l.cls * 3 + r.cls) {
        case 0: return FromNumeric(Numeric<op>(l.d, r.d, word, ctx));
        case 1: return FromNumeric(Numeric<op>(l.d, r.i, word, ctx));
        case 2: return FromNumeric(Numeric<op>(l.d, r.l, word, ctx));
        case 3: return FromNumeric(Numeric<op>(l.i, r.d, word, ctx));
        case 4: return FromNumeric(Numeric<op>(l.i, r.i, word, ctx));
        case 5: return FromNumeric(Numeric<op>(l.i, r.l, word, ctx));
        case 6: return FromNumeric(Numeric<op>(l.l, r.d, word, ctx));
        case 7: return FromNumeric(Numeric<op>(l.l, r.i, word, ctx));
        default: return FromNumeric(Numeric<op>(l.l, r.l, word, ctx));
    }
}

// Strings longer than this are refused before anything is allocated.
constexpr int64_t kMaxStringBytes = SHARED_STRING_MAX_BYTES;

// Builds a new string and leaves both inputs alone; Arith releases them after the result exists.
// This also holds when both inputs are the same string.
Value Concatenate(const SharedString* a, const SharedString* b) {
    const char* x = VM_StringText(a);
    const char* y = VM_StringText(b);
    // Lengths run to the first zero byte, so the size check, the allocation and the two copies
    // work from the same numbers.
    size_t nx = strlen(x), ny = strlen(y);
    if (static_cast<int64_t>(nx + ny) > kMaxStringBytes) {
        VM_Error("DoAdd :: Execution Error - a string of %lld bytes is too long", static_cast<long long>(nx + ny));
        return MakeNone();
    }
    SharedString* s = SharedString_NewInline(nx + ny);
    char* text = SharedString_InlineText(s);
    memcpy(text, x, nx);
    memcpy(text + nx, y, ny);
    return MakeString(s);
}

// Multiplication of a string by a number: "ab" with a count of 3 gives n = 2 and a new string of 6
// bytes. A count of zero or less, or an empty unit, gives a new empty string.
Value Repeat(const SharedString* unit, int64_t count, VMExecContext* ctx) {
    const char* x = VM_StringText(unit);
    int64_t n = static_cast<int64_t>(strlen(x));
    if (count < 1 || n == 0) return MakeString(VM_NewString(""));
    // Dividing the limit avoids multiplying before the size is known to be acceptable. The n == 0
    // exit above must stay ahead of this line, or it would divide by zero.
    if (count > kMaxStringBytes / n) {
        VM_FatalError(ctx, "DoMul :: Execution Error - a string of %lld bytes is too long", static_cast<long long>(count * n));
        // If the error call returns, the result is still a string, so the stores below have a
        // valid pointer to place.
        return MakeString(VM_NewString(""));
    }
    SharedString* s = SharedString_NewInline(static_cast<size_t>(count * n));
    Text_FillRepeated(SharedString_InlineText(s), x, static_cast<size_t>(n), static_cast<size_t>(count));
    return MakeString(s);
}

// Picks the computation from the classes of the resolved pair. Two numbers go to NumericPair; the
// remaining branches cover the mixed pairs each operation accepts, and a pair that matches none
// ends in ExecutionError.
template <Op op>
Value Compute(const Value& l, const Value& r, uint32_t word, VMExecContext* ctx) {
    if (l.cls == RC_NONE || r.cls == RC_NONE) return MakeNone();  // an error already raised
    // The comparison relies on the enum listing double, int32 and int64 before the other classes.
    if (l.cls <= RC_INT64 && r.cls <= RC_INT64) return NumericPair<op>(l, r, word, ctx);
    if constexpr (op == OP_ADD) {
        // A string on the right takes the type of the left input. A string on the left is accepted
        // only with another string, so a string plus a number falls through to the error.
        if (r.cls == RC_STRING) {
            bool failed = false;
            switch (l.cls) {
                // The string's number is cut to an int32 before it is added, even though the sum
                // is a double: 1.5 plus "2.7" adds 2 and gives 3.5.
                case RC_DOUBLE: return MakeDouble(l.d + VM_Trunc32(VM_StringToReal(VM_StringText(r.s), &failed, true)));
                case RC_INT32: return MakeInt32(VM_Add32(l.i, static_cast<int32_t>(VM_StringToInt64(VM_StringText(r.s), &failed, true))));
                case RC_INT64: return MakeInt64(VM_Add64(l.l, VM_StringToInt64(VM_StringText(r.s), &failed, true)));
                case RC_STRING: return Concatenate(l.s, r.s);
                default: break;
            }
        }
    } else if constexpr (op == OP_MUL) {
        // The count is the left input and the string the right one. The reverse order, and an
        // int64 count, end in the error below.
        if (r.cls == RC_STRING && l.cls == RC_DOUBLE) return Repeat(r.s, VM_Trunc32(l.d), ctx);
        if (r.cls == RC_STRING && l.cls == RC_INT32) return Repeat(r.s, l.i, ctx);
    } else if constexpr (op == OP_AND || op == OP_OR || op == OP_XOR) {
        if (l.cls == RC_BOOL && r.cls == RC_BOOL) {
            bool a = l.i != 0, b = r.i != 0;
            return MakeBool(op == OP_AND ? (a && b) : op == OP_OR ? (a || b) : (a != b));
        }
        // Exclusive or has no rule for a bool beside a real, so that pair reaches the error too.
        // The same goes for a bool beside an int32 or int64 in all three operations.
        if constexpr (op != OP_XOR) {
            // A bool beside a real: "and" takes its integer, "or" 1 only for exactly 1.
            auto boolBits = [](int32_t b) -> int64_t { return op == OP_AND ? b : (b == 1 ? 1 : 0); };
            if (l.cls == RC_DOUBLE && r.cls == RC_BOOL) {
                // With a raw bool of 2 and a real of 3.0, "and" computes 3 & 2 = 2, while "or"
                // reads the bool as 0 and gives 3. With a bool of 1 and a real of 4.0, "or" gives
                // 5.
                int64_t a = VM_Trunc64(l.d), b = boolBits(r.i);
                return MakeDouble(static_cast<double>(op == OP_AND ? (a & b) : (a | b)));
            }
            if (l.cls == RC_BOOL && r.cls == RC_DOUBLE) {
                int64_t a = boolBits(l.i), b = VM_Trunc64(r.d);
                return MakeDouble(static_cast<double>(op == OP_AND ? (a & b) : (a | b)));
            }
        }
    }
    ExecutionError(op, ctx);
    return MakeNone();
}

// Writes a result into a variable place.
void StoreVariable(uint8_t* p, const Value& v) {
    // The variable takes over the reference of a string result, so the caller must not release it
    // afterwards.
    switch (v.cls) {
        case RC_DOUBLE: VM_StoreValue(p, RVK_NUMBER, VM_RealBits(v.d)); break;
        // The cast to unsigned fills the upper half of the payload with zeros instead of the sign:
        // -1 is passed as 0xFFFFFFFF.
        case RC_INT32: VM_StoreValue(p, RVK_INT32, static_cast<uint32_t>(v.i)); break;
        case RC_INT64: VM_StoreValue(p, RVK_INT64, v.l); break;
        // Stored as a real, which is how Resolve and Unary read a variable of this kind.
        case RC_BOOL: VM_StoreValue(p, RVK_BOOL, VM_RealBits(v.i ? 1.0 : 0.0)); break;
        case RC_STRING: VM_StoreValue(p, RVK_STRING, reinterpret_cast<intptr_t>(v.s)); break;
        case RC_NONE: VM_StoreValue(p, RVK_UNDEFINED, 0); break;
    }
}

// Writes a result into a raw place of the given type (the result's own type
// unless an error returned without one).
void StoreRaw(uint8_t* p, int32_t type, const Value& v) {
    // The place was fixed by the instruction's types, so a value of another class cannot change
    // its width; a zero or an empty string is written instead. The default serves both int32 and
    // bool places.
    switch (type) {
        case VMT_DOUBLE: VM_Store(p, v.cls == RC_DOUBLE ? v.d : 0.0); break;
        case VMT_INT64: VM_Store(p, v.cls == RC_INT64 ? v.l : int64_t{0}); break;
        case VMT_STRING: VM_Store(p, v.cls == RC_STRING ? v.s : VM_NewString("")); break;
        default: VM_Store(p, (v.cls == RC_INT32 || v.cls == RC_BOOL) ? v.i : int32_t{0}); break;
    }
}

// The general two-input handler.
template <Op op>
uint8_t* Arith(uint32_t word, uint8_t* sp, const uint32_t*, VMExecContext* ctx) {
    // Runs one instruction in a fixed order: resolve, compute, release the inputs, store. Strings
    // are borrowed from the entries while computing, so release cannot come earlier, and the
    // result overlaps the entries, so it cannot come later.
    if (!IsNativeMode(op, VMInsn_Mode(word))) return VM_ScriptArith(word, sp);
    uint32_t tA = VMInsn_TypeA(word), tB = VMInsn_TypeB(word);
    // The right input, described by type A, is on top of the stack at the lowest address, and the
    // left one lies above it. A raw string of 8 bytes over a variable of 16 puts the left input at
    // sp + 8 and the end at sp + 24, so a variable result goes to sp + 8.
    uint8_t* right = sp;
    uint8_t* left = sp + VM_StackWidth(tA);
    uint8_t* end = left + VM_StackWidth(tB);
    // The right input is resolved first, so when both are unusable its error is the one raised
    // first.
    Value r = Resolve<op>(tA, right, 1, ctx);
    Value l = Resolve<op>(tB, left, 2, ctx);
    Value result = Compute<op>(l, r, word, ctx);
    ReleaseInput(tA, right);
    ReleaseInput(tB, left);
    // The function takes the left type before the right one, which is the reverse of the order on
    // the stack.
    int32_t place = VM_ArithResultType(VMInsn_Slot(word), tB, tA);
    if (place == VMT_VAR) {
        StoreVariable(end - 16, result);
        return end - 16;
    }
    if (place < 0) {  // never prepared; leave nothing dangling
        if (result.cls == RC_STRING) VM_ReleaseString(result.s);
        return end;
    }
    // StoreRaw would write a zero here and drop the pointer, so the reference has to be given up
    // first.
    if (result.cls == RC_STRING && place != VMT_STRING) VM_ReleaseString(result.s);
    // The result ends where the left input ended, which pops both inputs and pushes the result in
    // one move.
    uint8_t* top = end - VM_StackWidth(static_cast<uint32_t>(place));
    StoreRaw(top, place, result);
    return top;
}

// The division or remainder by a small immediate (ImmediateArithBy): a row
// of handlers per operation and left type, by divisor.
constexpr int32_t kFirstConstDivisor = 2, kLastConstDivisor = 16;
// Expands the sequence 0 to 14 into handlers for the divisors 2 to 16, so the index of a divisor
// is the divisor minus kFirstConstDivisor.
template <Op op, typename L, int32_t... k>
constexpr std::array<VMHandler, sizeof...(k)> ImmediateByRow(std::integer_sequence<int32_t, k...>) {
    return {ImmediateArithBy<op, L, k + kFirstConstDivisor>...};
}
template <Op op, typename L>
constexpr auto kImmediateBy =
    ImmediateByRow<op, L>(std::make_integer_sequence<int32_t, kLastConstDivisor - kFirstConstDivisor + 1>{});

// Indexed by the left type in NumericIndex order. The flag tells whether the constant comes from
// the push instruction's operand or from its own word.
template <Op op, bool fromOperand>
constexpr VMHandler kImmediate[3] = {ImmediateArith<op, double, fromOperand>, ImmediateArith<op, int32_t, fromOperand>,
                                     ImmediateArith<op, int64_t, fromOperand>};
// The position is the source number VM_ImmediateSource returns: 0 for a constant in the word, 1
// for one in the operand.
template <Op op>
constexpr const VMHandler* kImmediateBySource[2] = {kImmediate<op, false>, kImmediate<op, true>};
// This table and kTypedByOp and kResultByOp are indexed by the operation's number, so their rows
// must follow the order of the OP_ constants from addition to right shift.
constexpr const VMHandler* const* kImmediateByOp[] = {
    kImmediateBySource<OP_ADD>, kImmediateBySource<OP_SUB>, kImmediateBySource<OP_MUL>, kImmediateBySource<OP_DIV>,
    kImmediateBySource<OP_REM>, kImmediateBySource<OP_MOD>, kImmediateBySource<OP_AND>, kImmediateBySource<OP_OR>,
    kImmediateBySource<OP_XOR>, kImmediateBySource<OP_SHL>, kImmediateBySource<OP_SHR>};

// Indexed by left type, then right type, both in NumericIndex order.
template <Op op>
constexpr VMHandler kTyped[3][3] = {
    {TypedArith<op, double, double>, TypedArith<op, double, int32_t>, TypedArith<op, double, int64_t>},
    {TypedArith<op, int32_t, double>, TypedArith<op, int32_t, int32_t>, TypedArith<op, int32_t, int64_t>},
    {TypedArith<op, int64_t, double>, TypedArith<op, int64_t, int32_t>, TypedArith<op, int64_t, int64_t>},
};

constexpr const VMHandler (*kTypedByOp[])[3] = {kTyped<OP_ADD>, kTyped<OP_SUB>, kTyped<OP_MUL>, kTyped<OP_DIV>,
                                               kTyped<OP_REM>, kTyped<OP_MOD>, kTyped<OP_AND>, kTyped<OP_OR>,
                                               kTyped<OP_XOR>, kTyped<OP_SHL>, kTyped<OP_SHR>};

constexpr const int32_t (*kResultByOp[])[3] = {
    kNumericResult<OP_ADD>, kNumericResult<OP_SUB>, kNumericResult<OP_MUL>, kNumericResult<OP_DIV>,
    kNumericResult<OP_REM>, kNumericResult<OP_MOD>, kNumericResult<OP_AND>, kNumericResult<OP_OR>,
    kNumericResult<OP_XOR>, kNumericResult<OP_SHL>, kNumericResult<OP_SHR>};

// By shape of (left, right): (var, var), (var, double), (double, var),
// (var, int32), (int32, var).
template <Op op>
constexpr VMHandler kNumberVar[5] = {NumberVarArith<op, VMT_VAR, VMT_VAR>, NumberVarArith<op, VMT_VAR, VMT_DOUBLE>,
                                     NumberVarArith<op, VMT_DOUBLE, VMT_VAR>, NumberVarArith<op, VMT_VAR, VMT_INT32>,
                                     NumberVarArith<op, VMT_INT32, VMT_VAR>};
// Stops at the remainder and has a null for integer division. A lookup must first check that the
// operation is not beyond OP_MOD and then test the entry.
constexpr const VMHandler* kNumberVarByOp[] = {kNumberVar<OP_ADD>, kNumberVar<OP_SUB>, kNumberVar<OP_MUL>,
                                               kNumberVar<OP_DIV>, nullptr, kNumberVar<OP_MOD>};

template <int32_t... k>
constexpr std::array<VMHandler, sizeof...(k)> RealModByRow(std::integer_sequence<int32_t, k...>) {
    return {NumberVarRealArith<OP_MOD, k + kFirstConstDivisor>...};
}
// Remainder of a variable by a pushed double that is a whole number from 2 to 16; entry 0 is for
// the divisor 2.
constexpr auto kNumberVarRealModBy =
    RealModByRow(std::make_integer_sequence<int32_t, kLastConstDivisor - kFirstConstDivisor + 1>{});

// Has the same positions as kNumberVarByOp, because VM_SelectRealImmediateArithHandler uses one
// index for both.
constexpr VMHandler kNumberVarReal[] = {NumberVarRealArith<OP_ADD>, NumberVarRealArith<OP_SUB>, NumberVarRealArith<OP_MUL>,
                                        NumberVarRealArith<OP_DIV>, nullptr, NumberVarRealArith<OP_MOD>};

template <int32_t... k>
constexpr std::array<VMHandler, sizeof...(k)> ImmediateModByRow(std::integer_sequence<int32_t, k...>) {
    return {NumberVarImmediateArith<OP_MOD, false, k + kFirstConstDivisor>...};
}
// The counterpart of kNumberVarRealModBy for a divisor held in the push word itself.
constexpr auto kNumberVarImmediateModBy =
    ImmediateModByRow(std::make_integer_sequence<int32_t, kLastConstDivisor - kFirstConstDivisor + 1>{});
template <bool fromOperand>
constexpr VMHandler kNumberVarImmediate[] = {
    NumberVarImmediateArith<OP_ADD, fromOperand>, NumberVarImmediateArith<OP_SUB, fromOperand>,
    NumberVarImmediateArith<OP_MUL, fromOperand>, NumberVarImmediateArith<OP_DIV, fromOperand>, nullptr,
    NumberVarImmediateArith<OP_MOD, fromOperand>};

// ---- runs over a local or an argument ----------------------------------------------------
//
// `push.v x; push.d K; op.d.v` and `push.v x; push.v y; op.v.v` as one entry
// when x (and y) are direct locals or arguments holding numbers: the
// number NumberVarArith computes is pushed, or with kStore stored into x's
// local slot by the `pop.v.v` of that slot that follows. Only addition,
// subtraction and multiplication, which raise nothing. Anything else runs
// x's push alone and the loop goes on with the entries after it.

// [constant][source of x][store]; [source of x][source of y]. A local
// with a whole-number constant (`pushi K` or `push.i K`, `op.i.v`) is a run
// too: the counter a compiler writes for a loop.
template <Op op>
constexpr VMHandler kCellReal[3][2][2] = {
    {{CellRealArith<op, VM_CELL_LOCAL, false>, CellRealArith<op, VM_CELL_LOCAL, true>},
     {CellRealArith<op, VM_CELL_ARGUMENT, false>, nullptr}},
    {{CellRealArith<op, VM_CELL_LOCAL, false, VM_CONST_IMMEDIATE>, CellRealArith<op, VM_CELL_LOCAL, true, VM_CONST_IMMEDIATE>},
     {nullptr, nullptr}},
    {{CellRealArith<op, VM_CELL_LOCAL, false, VM_CONST_INT32>, CellRealArith<op, VM_CELL_LOCAL, true, VM_CONST_INT32>},
     {nullptr, nullptr}}};
// Indexed by the source of x, then of y, with 0 for a local and 1 for an argument. There is no
// storing form, which is why VM_SelectCellArithRun refuses that combination.
template <Op op>
constexpr VMHandler kCellCell[2][2] = {
    {CellCellArith<op, VM_CELL_LOCAL, VM_CELL_LOCAL>, CellCellArith<op, VM_CELL_LOCAL, VM_CELL_ARGUMENT>},
    {CellCellArith<op, VM_CELL_ARGUMENT, VM_CELL_LOCAL>, CellCellArith<op, VM_CELL_ARGUMENT, VM_CELL_ARGUMENT>}};

// ---- negate and not -------------------------------------------------------------------------

template <bool isNot>
uint8_t* Unary(uint32_t word, uint8_t* sp, VMExecContext* ctx) {
    // One body serves both instructions, and most results overwrite the input in place. The
    // exception is a raw string, whose result is a variable and takes more room.
    if (uint32_t mode = VMInsn_Mode(word); mode == 1 || mode == 2) return VM_ScriptUnary(word, sp);
    const char* name = isNot ? "DoNot" : "DoNeg";
    // Negation flips the sign bit, so 0.0 becomes -0.0, which subtracting from zero would not
    // give. "Not" works on the truncated integer: 2.7 becomes ~2, that is -3.0.
    auto negReal = [](double d) { return isNot ? static_cast<double>(~VM_Trunc64(d)) : VM_BitsReal(VM_RealBits(d) ^ INT64_MIN); };
    auto stringToReal = [&](const SharedString* s) {
        bool failed = false;
        double d = VM_StringToReal(VM_StringText(s), &failed, true);
        if (failed) VM_FatalError(ctx, "%s :: Execution Engine - Cannot operate on string type", name);
        return d;
    };
    switch (VMInsn_TypeA(word)) {
        case VMT_DOUBLE: VM_Store(sp, negReal(VM_Load<double>(sp))); return sp;
        case VMT_INT32: {
            int32_t v = VM_Load<int32_t>(sp);
            // Subtracting through the wrapping helper leaves the smallest int32 as itself, where a
            // plain minus would overflow. The int64 case below does the same.
            VM_Store(sp, isNot ? ~v : VM_Sub32(0, v));
            return sp;
        }
        case VMT_BOOL: {
            int32_t v = VM_Load<int32_t>(sp);
            // For a bool, "not" is logical and gives 0 or 1: a raw 5 becomes 0, where inverting
            // the bits would give -6.
            VM_Store(sp, isNot ? int32_t{v == 0} : VM_Sub32(0, v));
            return sp;
        }
        case VMT_INT64: {
            int64_t v = VM_Load<int64_t>(sp);
            VM_Store(sp, isNot ? ~v : VM_Sub64(0, v));
            return sp;
        }
        case VMT_STRING: {
            auto* s = VM_Load<SharedString*>(sp);
            // The text is read before the release, and a failed parse raises its error while the
            // entry is still intact.
            double d = stringToReal(s);
            VM_ReleaseString(s);
            // An 8-byte string entry is replaced by a 16-byte variable, so the top of the stack
            // moves down by 8.
            VM_StoreValue(sp - 8, RVK_NUMBER, VM_RealBits(negReal(d)));
            return sp - 8;
        }
        case VMT_VAR: {
            RValue v = VM_Load<RValue>(sp);
            switch (RValue_Kind(&v)) {
                case RVK_NUMBER:
                case RVK_BOOL: v.real = negReal(v.real); break;
                case RVK_INT32: v.i32 = isNot ? ~v.i32 : VM_Sub32(0, v.i32); break;
                case RVK_INT64: v.i64 = isNot ? ~v.i64 : VM_Sub64(0, v.i64); break;
                case RVK_STRING: {
                    double d = stringToReal(v.str);
                    // The work is done on a copy. The number is taken from the string before it is
                    // freed, and payload and kind are then both replaced, so that the write-back
                    // below leaves no pointer to the freed string.
                    RValue_Free(&v);
                    v.real = negReal(d);
                    v.kind = RVK_NUMBER;
                    break;
                }
                default: {
                    uint32_t k = RValue_Kind(&v);
                    if (isNot) VM_FatalError(ctx, "DoNot :: %s", k == RVK_ARRAY ? "illegal array use" : "Malformed variable");
                    else
                        VM_FatalError(ctx, "DoNeg :1: %s",
                                      k == RVK_ARRAY       ? "illegal array use"
                                      : k == RVK_PTR       ? "illegal pointer use"
                                      : k == RVK_UNDEFINED ? "undefined value"
                                      : k == RVK_REF       ? "illegal reference use"
                                                           : "Malformed variable");
                    // If the error call returns, the entry stays as it was.
                    return sp;
                }
            }
            VM_Store(sp, v);
            return sp;
        }
        default: return sp;
    }
}

}  // namespace

// Decides from the types alone where a result goes, or returns -1 when the operation does not take
// the pair. Arith uses the answer to place what Compute returns, so a pair given a raw type here
// must yield that type there.
int32_t VM_ArithResultType(uint32_t slot, uint32_t typeB, uint32_t typeA) {
    int32_t op = SlotOp(slot);
    if (op < 0 || op > OP_SHR) return -1;
    auto usable = [](uint32_t t) { return t == VMT_DOUBLE || t == VMT_INT32 || t == VMT_INT64 || t == VMT_BOOL || t == VMT_VAR || t == VMT_STRING; };
    if (!usable(typeA) || !usable(typeB)) return -1;
    if (typeA == VMT_VAR || typeB == VMT_VAR) {
        uint32_t other = typeA == VMT_VAR ? typeB : typeA;
        // With a variable present the result is a variable, whatever kind it holds when the
        // instruction runs. Raw strings are accepted beside one for three operations and raw bools
        // for two.
        if (NumericIndex(other) >= 0 || other == VMT_VAR) return VMT_VAR;
        if (other == VMT_STRING && (op == OP_ADD || op == OP_SUB || op == OP_MUL)) return VMT_VAR;
        if (other == VMT_BOOL && (op == OP_AND || op == OP_OR)) return VMT_VAR;
        return -1;
    }
    int l = NumericIndex(typeB), r = NumericIndex(typeA);
    if (l >= 0 && r >= 0) return kResultByOp[op][l][r];
    // Mirrors the string branch of Compute: the string must be on the right, and the left type
    // becomes the result type.
    if (op == OP_ADD && typeA == VMT_STRING) {
        if (typeB == VMT_DOUBLE) return VMT_DOUBLE;
        if (typeB == VMT_INT64) return VMT_INT64;
        if (typeB == VMT_INT32) return VMT_INT32;
        if (typeB == VMT_STRING) return VMT_STRING;
    }
    // The comparison takes in the logic operations and the shifts. Two bools under a shift get a
    // place here but no computation in Compute, which raises the execution error.
    if (typeA == VMT_BOOL && typeB == VMT_BOOL && op >= OP_AND) return VMT_BOOL;
    return -1;
}

// These wrappers only fix the operation at compile time; the work is done in Arith, or in Unary
// for the last two.
VM_HANDLER(DoAdd) { return Arith<OP_ADD>(word, sp, operands, ctx); }
VM_HANDLER(DoSub) { return Arith<OP_SUB>(word, sp, operands, ctx); }
VM_HANDLER(DoMul) { return Arith<OP_MUL>(word, sp, operands, ctx); }
VM_HANDLER(DoDiv) { return Arith<OP_DIV>(word, sp, operands, ctx); }
VM_HANDLER(DoRem) { return Arith<OP_REM>(word, sp, operands, ctx); }
VM_HANDLER(DoMod) { return Arith<OP_MOD>(word, sp, operands, ctx); }
VM_HANDLER(DoAnd) { return Arith<OP_AND>(word, sp, operands, ctx); }
VM_HANDLER(DoOr) { return Arith<OP_OR>(word, sp, operands, ctx); }
VM_HANDLER(DoXor) { return Arith<OP_XOR>(word, sp, operands, ctx); }
VM_HANDLER(DoShl) { return Arith<OP_SHL>(word, sp, operands, ctx); }
VM_HANDLER(DoShr) { return Arith<OP_SHR>(word, sp, operands, ctx); }
VM_HANDLER(DoNeg) { (void)operands; return Unary<false>(word, sp, ctx); }
VM_HANDLER(DoNot) { (void)operands; return Unary<true>(word, sp, ctx); }

// The typed handler of a native two-input instruction on two raw numbers,
// or null when the instruction is not one.
VMHandler VM_SelectArithHandler(uint32_t word) {
    int32_t op = SlotOp(VMInsn_Slot(word));
    if (op < 0 || !IsNativeMode(op, VMInsn_Mode(word))) return nullptr;
    uint32_t tB = VMInsn_TypeB(word), tA = VMInsn_TypeA(word);
    int l = NumericIndex(tB), r = NumericIndex(tA);
    if (l >= 0 && r >= 0) return kTypedByOp[op][l][r];
    // The range test has to come first, because the table has no entries past the remainder.
    if (op > OP_MOD || !kNumberVarByOp[op]) return nullptr;
    // The column numbers here are the shapes listed at kNumberVar; reordering that table would
    // pair handlers with the wrong inputs.
    if (tB == VMT_VAR && tA == VMT_VAR) return kNumberVarByOp[op][0];
    if (tB == VMT_VAR && tA == VMT_DOUBLE) return kNumberVarByOp[op][1];
    if (tB == VMT_DOUBLE && tA == VMT_VAR) return kNumberVarByOp[op][2];
    if (tB == VMT_VAR && tA == VMT_INT32) return kNumberVarByOp[op][3];
    if (tB == VMT_INT32 && tA == VMT_VAR) return kNumberVarByOp[op][4];
    return nullptr;
}

// Chooses one handler for an integer push and the arithmetic instruction after it, or null when
// the two cannot be joined. The pushed constant is the right input, so type A must be int32.
VMHandler VM_SelectImmediateArithHandler(uint32_t pushWord, uint32_t word) {
    int32_t source = VM_ImmediateSource(pushWord);
    // Asking for a typed handler also settles that the slot is arithmetic, the mode native and the
    // left type a raw number or a variable, which the lookups below depend on.
    if (source < 0 || VMInsn_TypeA(word) != VMT_INT32 || !VM_SelectArithHandler(word)) return nullptr;
    int32_t op = SlotOp(VMInsn_Slot(word)), left = NumericIndex(VMInsn_TypeB(word));
    if (left < 0) {
        // A variable on the left: the number forms (add, subtract, multiply, divide, remainder).
        if (VMInsn_TypeB(word) != VMT_VAR || op > OP_MOD || !kNumberVarImmediate<false>[op]) return nullptr;
        // A constant kept in the operand is not looked at here. The 0 lies outside the range of
        // special divisors, so the general form is chosen.
        int32_t k = source == 0 ? VMInsn_Low16(pushWord) : 0;
        if (op == OP_MOD && k >= kFirstConstDivisor && k <= kLastConstDivisor)
            return kNumberVarImmediateModBy[static_cast<size_t>(k - kFirstConstDivisor)];
        return source == 0 ? kNumberVarImmediate<false>[op] : kNumberVarImmediate<true>[op];
    }
    int32_t divisor = source == 0 ? VMInsn_Low16(pushWord) : 0;
    // The special divisors cover int32 and int64 on the left; a double has index 0 and goes on to
    // the general table, as does integer division. For an int32 divided by 10, k is 8, and entry 8
    // was built for 8 + 2 = 10.
    if ((op == OP_DIV || op == OP_MOD) && left > 0 && divisor >= kFirstConstDivisor && divisor <= kLastConstDivisor) {
        size_t k = static_cast<size_t>(divisor - kFirstConstDivisor);
        if (op == OP_DIV) return left == 1 ? kImmediateBy<OP_DIV, int32_t>[k] : kImmediateBy<OP_DIV, int64_t>[k];
        return left == 1 ? kImmediateBy<OP_MOD, int32_t>[k] : kImmediateBy<OP_MOD, int64_t>[k];
    }
    return kImmediateByOp[SlotOp(VMInsn_Slot(word))][source][NumericIndex(VMInsn_TypeB(word))];
}

// The same joining for a pushed double. The operation is recognised by comparing the handler
// already chosen with the variable-and-double column, so it works only if that handler came from
// VM_SelectArithHandler.
VMHandler VM_SelectRealImmediateArithHandler(uint32_t pushWord, const uint32_t* pushOperands, VMHandler arith) {
    if (VMInsn_IsExtended(pushWord) || VMInsn_Slot(pushWord) != VMS_PUSH || VMInsn_TypeA(pushWord) != VMT_DOUBLE)
        return nullptr;
    if (arith == kNumberVarByOp[OP_MOD][1]) {
        double divisor = VM_Load<double>(reinterpret_cast<const uint8_t*>(pushOperands));
        // The match is exact: 4.0 picks entry 2, while 2.5 or 17.0 matches nothing and gets the
        // general remainder form from the loop below.
        for (int32_t k = kFirstConstDivisor; k <= kLastConstDivisor; ++k)
            if (divisor == static_cast<double>(k)) return kNumberVarRealModBy[static_cast<size_t>(k - kFirstConstDivisor)];
    }
    for (size_t op = 0; op < std::size(kNumberVarByOp); ++op)
        if (kNumberVarByOp[op] && arith == kNumberVarByOp[op][1]) return kNumberVarReal[op];
    return nullptr;
}

// A sourceX of 0 is a local and 1 an argument, and sourceY means the same when it is not negative.
// A negative sourceY names the kind of constant. The limits checked first keep the table lookups
// in range.
VMHandler VM_SelectCellArithRun(VMHandler arith, int32_t sourceX, int32_t sourceY, bool store) {
    if (sourceX < 0 || sourceX > 1 || sourceY < VM_CONST_INT32 || sourceY > 1 || (store && sourceY >= 0)) return nullptr;
    auto pick = [&](const VMHandler* row, const VMHandler (&real)[3][2][2], const VMHandler (&cells)[2][2]) -> VMHandler {
        // The handler has to match both the operation and the shape that goes with sourceY, so a
        // constant of another type does not select a run.
        if (arith != row[VM_CellRunShape(sourceY)]) return nullptr;
        // Sources -1, -2 and -3 become rows 0, 1 and 2. The entry may itself be null, as for an
        // argument with a store, and then no run is formed.
        return sourceY < 0 ? real[-1 - sourceY][sourceX][store ? 1 : 0] : cells[sourceX][sourceY];
    };
    if (VMHandler h = pick(kNumberVar<OP_ADD>, kCellReal<OP_ADD>, kCellCell<OP_ADD>)) return h;
    if (VMHandler h = pick(kNumberVar<OP_SUB>, kCellReal<OP_SUB>, kCellCell<OP_SUB>)) return h;
    return pick(kNumberVar<OP_MUL>, kCellReal<OP_MUL>, kCellCell<OP_MUL>);
}

// Whether the instruction asks for its native form.
bool VM_ArithIsNative(uint32_t word) {
    // Looks at the slot and mode but not at the input types, so it also holds for strings and
    // bools, where VM_SelectArithHandler returns null.
    int32_t op = SlotOp(VMInsn_Slot(word));
    return op >= 0 && IsNativeMode(op, VMInsn_Mode(word));
}
