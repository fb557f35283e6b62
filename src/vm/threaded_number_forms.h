// The number forms of the arithmetic and comparison instructions: the
// handlers that preparation chooses for typed numeric pairs, for a variable
// beside a number, for an immediate fused with the instruction after it and
// for runs over direct locals and arguments. Each does the numeric case in
// place and hands any other value to the general handler of its slot, which
// holds the meaning of the instruction. They are defined here so that both
// handlers_arith.cpp / handlers_compare.cpp (which choose them) and the
// threaded loop (which runs their bodies in place) compile the one body.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "value/runtime_error.h"
#include "vm/bytecode.h"
#include "vm/comparison.h"
#include "vm/handler_support.h"
#include "vm/variable_cells.h"
#include "vm/vm_handlers.h"

namespace vm_number {

// ---- arithmetic ------------------------------------------------------------------------------

enum Op { OP_ADD, OP_SUB, OP_MUL, OP_DIV, OP_REM, OP_MOD, OP_AND, OP_OR, OP_XOR, OP_SHL, OP_SHR };

inline constexpr const char* kOpNames[] = {"DoAdd", "DoSub", "DoMul", "DoDiv", "DoRem", "DoMod",
                                    "DoAnd", "DoOr",  "DoXor", "DoShl", "DoShr"};

// The general handler of each operation, in the order of Op.
inline constexpr VMHandler kGeneralArith[] = {DoAdd, DoSub, DoMul, DoDiv, DoRem, DoMod,
                                              DoAnd, DoOr,  DoXor, DoShl, DoShr};

[[gnu::cold, gnu::noinline]] inline void DivideByZero(Op op, VMExecContext* ctx) {
    VM_FatalError(ctx, "%s :: Divide by zero", kOpNames[op]);
}
// The error at the running entry (which the loop's register may hold).
template <class P>
[[gnu::cold]] inline void DivideByZeroAt(Op op, P ctx) {
    DivideByZero(op, VM_Sync(ctx));
    VM_AfterCall(ctx);
}

// ---- the numeric computations, by the C++ types of the two inputs ----------------

template <typename T>
inline constexpr bool kIsReal = std::is_same_v<T, double>;

template <typename T>
inline int64_t ToInt64(T v) {
    if constexpr (kIsReal<T>) return VM_Trunc64(v);
    else return static_cast<int64_t>(v);
}

template <typename T>
inline T Shl(T v, int c) {
    using U = std::make_unsigned_t<T>;
    return static_cast<T>(static_cast<U>(v) << c);
}
template <typename T>
inline T Shr(T v, int c, uint32_t word) {
    T r = static_cast<T>(v >> c);
    return (word & 0x8000) ? static_cast<T>(r & std::numeric_limits<T>::max()) : r;
}

// The result of a numeric pair; a zero divisor raises and gives 0 when the
// error returns.
// fmod(l, r), r not zero: two whole numbers below 2^53 take the integer
// remainder, which is exact and has fmod's value and sign (that of l, also
// for a zero result).
inline double RealRemainder(double l, double r) {
    constexpr double kExact = 9007199254740992.0;  // 2^53
    if (std::fabs(l) < kExact && std::fabs(r) < kExact && l == std::trunc(l) && r == std::trunc(r))
        return std::copysign(static_cast<double>(static_cast<int64_t>(l) % static_cast<int64_t>(r)), l);
    return std::fmod(l, r);
}

template <Op op, typename L, typename R, class P>
inline auto Numeric(L l, R r, uint32_t word, P ctx) {
    constexpr bool anyReal = kIsReal<L> || kIsReal<R>;
    constexpr bool both32 = std::is_same_v<L, int32_t> && std::is_same_v<R, int32_t>;
    if constexpr (op == OP_ADD || op == OP_SUB || op == OP_MUL) {
        if constexpr (anyReal) {
            double a = static_cast<double>(l), b = static_cast<double>(r);
            return op == OP_ADD ? a + b : op == OP_SUB ? a - b : a * b;
        } else if constexpr (both32) {
            return op == OP_ADD ? VM_Add32(l, r) : op == OP_SUB ? VM_Sub32(l, r) : VM_Mul32(l, r);
        } else {
            int64_t a = l, b = r;
            return op == OP_ADD ? VM_Add64(a, b) : op == OP_SUB ? VM_Sub64(a, b) : VM_Mul64(a, b);
        }
    } else if constexpr ((op == OP_DIV || op == OP_REM) && !anyReal) {
        // Two whole numbers: both give the integer quotient.
        if constexpr (both32) {
            if (r == 0) return DivideByZeroAt(op, ctx), int32_t{0};
            return VM_IntDiv<int32_t>(l, r);
        } else {
            if (r == 0) return DivideByZeroAt(op, ctx), int64_t{0};
            return VM_IntDiv<int64_t>(l, r);
        }
    } else if constexpr (op == OP_DIV) {
        return static_cast<double>(l) / static_cast<double>(r);
    } else if constexpr (op == OP_REM) {
        if constexpr (kIsReal<L> && kIsReal<R>) {
            if (VM_Trunc32(std::fabs(r)) == 0) return DivideByZeroAt(op, ctx), 0.0;
            return static_cast<double>(VM_IntDiv<int64_t>(VM_Trunc64(l), VM_Trunc64(r)));
        } else if constexpr (kIsReal<L> && std::is_same_v<R, int32_t>) {
            if (r == 0) return DivideByZeroAt(op, ctx), 0.0;
            return static_cast<double>(VM_IntDiv<int64_t>(VM_Trunc64(l), r));
        } else if constexpr (kIsReal<L>) {
            if (r == 0) return DivideByZeroAt(op, ctx), int64_t{0};
            return VM_IntDiv<int64_t>(VM_Trunc64(l), r);
        } else if constexpr (std::is_same_v<L, int32_t> && kIsReal<R>) {
            if (VM_Trunc32(std::fabs(r)) == 0) return DivideByZeroAt(op, ctx), 0.0;
            return static_cast<double>(VM_IntDiv<int32_t>(l, VM_Trunc32(r)));
        } else {
            if (VM_Trunc32(std::fabs(r)) == 0) return DivideByZeroAt(op, ctx), 0.0;
            return static_cast<double>(VM_IntDiv<int64_t>(l, VM_Trunc64(r)));
        }
    } else if constexpr (op == OP_MOD) {
        if constexpr (kIsReal<R>) {
            if (std::fabs(r) < 1e-10) return DivideByZeroAt(op, ctx), 0.0;
            return RealRemainder(static_cast<double>(l), r);
        } else if constexpr (kIsReal<L>) {
            if (r == 0) return DivideByZeroAt(op, ctx), 0.0;
            return RealRemainder(l, static_cast<double>(r));
        } else if constexpr (both32) {
            if (r == 0) return DivideByZeroAt(op, ctx), int32_t{0};
            return VM_IntRem<int32_t>(l, r);
        } else {
            if (r == 0) return DivideByZeroAt(op, ctx), int64_t{0};
            return VM_IntRem<int64_t>(static_cast<int64_t>(l), static_cast<int64_t>(r));
        }
    } else if constexpr (op == OP_AND || op == OP_OR || op == OP_XOR) {
        if constexpr (both32) {
            return op == OP_AND ? (l & r) : op == OP_OR ? (l | r) : (l ^ r);
        } else {
            int64_t a = ToInt64(l), b = ToInt64(r);
            int64_t v = op == OP_AND ? (a & b) : op == OP_OR ? (a | b) : (a ^ b);
            if constexpr (anyReal) return static_cast<double>(v);
            else return v;
        }
    } else {
        static_assert(op == OP_SHL || op == OP_SHR);
        if constexpr (std::is_same_v<L, int32_t> && !std::is_same_v<R, int64_t>) {
            // Shifted in 32 bits; a real count is truncated first.
            int c = static_cast<int>(ToInt64(r) & 31);
            int32_t v = op == OP_SHL ? Shl<int32_t>(l, c) : Shr<int32_t>(l, c, word);
            if constexpr (kIsReal<R>) return static_cast<double>(v);
            else return v;
        } else {
            int c = static_cast<int>(ToInt64(r) & 63);
            int64_t a = ToInt64(l);
            int64_t v = op == OP_SHL ? Shl<int64_t>(a, c) : Shr<int64_t>(a, c, word);
            if constexpr (anyReal) return static_cast<double>(v);
            else return v;
        }
    }
}

// The specialised handler of a typed numeric pair: no resolution, no place lookup.
template <Op op, typename L, typename R, class P = VMExecContext*>
[[gnu::always_inline]] inline uint8_t* TypedArith(uint32_t word, uint8_t* sp, const uint32_t*, P ctx) {
    R r = VM_Load<R>(sp);
    L l = VM_Load<L>(sp + sizeof(R));
    auto v = Numeric<op>(l, r, word, ctx);
    uint8_t* top = sp + sizeof(R) + sizeof(L) - sizeof(v);
    VM_Store(top, v);
    return top;
}

// A push of an int32 immediate r fused with the arithmetic instruction after
// it that takes it as its right input (the two entries run as one; a jump
// to the second still runs it alone).
template <Op op, typename L, class P>
[[gnu::always_inline]] inline uint8_t* ApplyImmediate(uint8_t* sp, int32_t r, P ctx) {
    const VMResolved* next = VM_Next(ctx);
    VM_SetNext(ctx, next + 1);
    L l = VM_Load<L>(sp);
    auto v = Numeric<op>(l, r, next->word, ctx);
    uint8_t* top = sp + sizeof(L) - sizeof(v);
    VM_Store(top, v);
    return top;
}

// The immediate is the push's low half, or its operand word.
template <Op op, typename L, bool fromOperand, class P = VMExecContext*>
[[gnu::always_inline]] inline uint8_t* ImmediateArith(uint32_t word, uint8_t* sp, const uint32_t* operands, P ctx) {
    return ApplyImmediate<op, L>(sp, fromOperand ? static_cast<int32_t>(operands[0]) : VMInsn_Low16(word), ctx);
}

// The same for a division or remainder by a small immediate in the word,
// the divisor a constant of the handler: Numeric's integer path, compiled
// for that divisor, needs no division instruction.
template <Op op, typename L, int32_t kDivisor, class P = VMExecContext*>
[[gnu::always_inline]] inline uint8_t* ImmediateArithBy(uint32_t, uint8_t* sp, const uint32_t*, P ctx) {
    return ApplyImmediate<op, L>(sp, kDivisor, ctx);
}

// The handler of a native instruction with a variable input and a raw number
// (a real, or an int32 as `pushi` leaves it), or two variables: when every
// variable holds a number (or a bool) the result is the computation the
// general handler makes of a real and that raw type, stored as a number;
// any other kind goes to the general handler.
template <Op op, uint32_t tB, uint32_t tA, class P = VMExecContext*>
[[gnu::always_inline]] inline uint8_t* NumberVarArith(uint32_t word, uint8_t* sp, const uint32_t* operands, P ctx) {
    constexpr int32_t wA = kVMNumberInputWidth<tA>, wB = kVMNumberInputWidth<tB>;
    VMNumberInput<tB> l;
    VMNumberInput<tA> r;
    if (!VM_ReadNumberInput<tA>(sp, &r) || !VM_ReadNumberInput<tB>(sp + wA, &l))
        return VM_Call(ctx, kGeneralArith[op], word, sp, operands);
    double v = Numeric<op>(l, r, word, ctx);
    uint8_t* top = sp + wA + wB - 16;
    VM_StoreValue(top, RVK_NUMBER, VM_RealBits(v));
    return top;
}

// `push.d K` fused with the arithmetic instruction after it on a variable
// below it: when the variable holds a number (or a bool) the result takes
// its place as NumberVarArith leaves it; anything else runs the push alone.
// As for ImmediateArith, an error is raised at the arithmetic instruction,
// whose verified stack has the same entries below the real. kDivisor, when
// not 0, is the real K (a whole number of 2 to 16) built into the handler:
// the whole-number path of RealRemainder then needs no division.
template <Op op, int32_t kDivisor = 0, class P = VMExecContext*>
[[gnu::always_inline]] inline uint8_t* NumberVarRealArith(uint32_t word, uint8_t* sp, const uint32_t* operands, P ctx) {
    const VMResolved* next = VM_Next(ctx);
    RValue l = VM_Load<RValue>(sp);
    if (!VM_NumberKind(RValue_Kind(&l))) return VM_Call(ctx, Push, word, sp, operands);
    VM_SetNext(ctx, next + 1);
    double r = kDivisor ? static_cast<double>(kDivisor) : VM_Load<double>(reinterpret_cast<const uint8_t*>(operands));
    VM_StoreValue(sp, RVK_NUMBER, VM_RealBits(Numeric<op>(l.real, r, next->word, ctx)));
    return sp;
}

// `pushi K` (or `push.i K`) fused with the arithmetic instruction after it
// on a variable below it, the form a compiler gives every whole-number
// constant: when the variable holds a number (or a bool) the result takes
// its place as NumberVarArith leaves it; anything else runs the push alone.
// An error is raised at the arithmetic instruction. kDivisor, when not 0,
// is K (2 to 16) built into the handler, as for NumberVarRealArith.
template <Op op, bool fromOperand, int32_t kDivisor = 0, class P = VMExecContext*>
[[gnu::always_inline]] inline uint8_t* NumberVarImmediateArith(uint32_t word, uint8_t* sp, const uint32_t* operands, P ctx) {
    const VMResolved* next = VM_Next(ctx);
    RValue l = VM_Load<RValue>(sp);
    if (!VM_NumberKind(RValue_Kind(&l)))
        return VM_Call(ctx, g_VMSlotHandlers[VMInsn_Slot(word)], word, sp, operands);
    VM_SetNext(ctx, next + 1);
    int32_t r = kDivisor ? kDivisor : fromOperand ? static_cast<int32_t>(operands[0]) : VMInsn_Low16(word);
    VM_StoreValue(sp, RVK_NUMBER, VM_RealBits(Numeric<op>(l.real, r, next->word, ctx)));
    return sp;
}

// The constant of the push a run reads (VMCellConstant), with the type the
// fused form of its instruction reads it as.
template <int32_t constant>
inline auto VM_CellConstant(const VMResolved& push) {
    if constexpr (constant == VM_CONST_REAL) return VM_Load<double>(reinterpret_cast<const uint8_t*>(push.operands));
    else if constexpr (constant == VM_CONST_IMMEDIATE) return VMInsn_Low16(push.word);
    else return static_cast<int32_t>(push.operands[0]);
}

template <Op op, int32_t sourceX, bool kStore, int32_t constant = VM_CONST_REAL, class P = VMExecContext*>
[[gnu::always_inline]] inline uint8_t* CellRealArith(uint32_t word, uint8_t* sp, const uint32_t* operands, P ctx) {
    static_assert(op == OP_ADD || op == OP_SUB || op == OP_MUL, "a run raises nothing: it moves on after computing");
    const VMResolved* in = VM_Running(ctx);
    // The cell is found once: the store goes where the read came from.
    RValue* cell = VM_QuickCell<sourceX>(VM_Ctx(ctx), VM_EntryRef(in));
    if (!cell || !VM_NumberKind(RValue_Kind(cell)))
        return VM_Call(ctx, VM_CellPushHandler(sourceX), word, sp, operands);
    double v = Numeric<op>(cell->real, VM_CellConstant<constant>(in[1]), in[2].word, ctx);
    if constexpr (kStore) {
        cell->real = v;
        cell->flags = 0;
        cell->kind = RVK_NUMBER;
        VM_SetNext(ctx, in + 4);
        return sp;
    } else {
        VM_SetNext(ctx, in + 3);
        sp -= 16;
        VM_StoreValue(sp, RVK_NUMBER, VM_RealBits(v));
        return sp;
    }
}

template <Op op, int32_t sourceX, int32_t sourceY, class P = VMExecContext*>
[[gnu::always_inline]] inline uint8_t* CellCellArith(uint32_t word, uint8_t* sp, const uint32_t* operands, P ctx) {
    static_assert(op == OP_ADD || op == OP_SUB || op == OP_MUL, "a run raises nothing: it moves on after computing");
    const VMResolved* in = VM_Running(ctx);
    double l, r;
    if (!VM_QuickNumber<sourceX>(VM_Ctx(ctx), VM_EntryRef(in), &l) ||
        !VM_QuickNumber<sourceY>(VM_Ctx(ctx), VM_EntryRef(in + 1), &r))
        return VM_Call(ctx, VM_CellPushHandler(sourceX), word, sp, operands);
    VM_SetNext(ctx, in + 3);
    sp -= 16;
    VM_StoreValue(sp, RVK_NUMBER, VM_RealBits(Numeric<op>(l, r, in[2].word, ctx)));
    return sp;
}

// ---- comparison ----------------------------------------------------------------------------

// The comparison of two raw numbers. Two integers differ by a whole number,
// which lies within an epsilon below 1 only when it is 0: their (wrapping)
// difference is then compared with 0 directly.
template <uint32_t kind, typename L, typename R>
inline bool TestNumbers(L l, R r) {
    if constexpr (std::is_same_v<L, double> && std::is_same_v<R, double>) {
        return VM_TestDifference(kind, VM_RealDifference(l, r, g_MathEpsilon), g_MathEpsilon);
    } else if constexpr (std::is_same_v<L, double> || std::is_same_v<R, double>) {
        return VM_TestDifference(kind, static_cast<double>(l) - static_cast<double>(r), g_MathEpsilon);
    } else {
        int64_t d = VM_Sub64(l, r);
        if (__builtin_expect(g_MathEpsilon >= 1.0, 0)) return VM_TestDifference(kind, static_cast<double>(d), g_MathEpsilon);
        switch (kind) {
            case 1: return d < 0;
            case 2: return d <= 0;
            case 3: return d == 0;
            case 4: return d != 0;
            case 5: return d >= 0;
            default: return d > 0;
        }
    }
}

// The specialised comparison of two raw numbers.
template <uint32_t kind, typename L, typename R>
[[gnu::always_inline]] inline uint8_t* TypedCmp(uint32_t, uint8_t* sp, const uint32_t*, VMExecContext*) {
    R r = VM_Load<R>(sp);
    L l = VM_Load<L>(sp + sizeof(R));
    uint8_t* top = sp + sizeof(R) + sizeof(L) - 4;
    VM_Store(top, int32_t{TestNumbers<kind>(l, r)});
    return top;
}

// A typed comparison fused with the conditional branch after it.
template <uint32_t kind, typename L, typename R, bool onTrue, class P = VMExecContext*>
[[gnu::always_inline]] inline uint8_t* CmpBranch(uint32_t, uint8_t* sp, const uint32_t*, P ctx) {
    const VMResolved* branch = VM_Next(ctx);
    R r = VM_Load<R>(sp);
    L l = VM_Load<L>(sp + sizeof(R));
    if (TestNumbers<kind>(l, r) == onTrue) VM_TakeJump(ctx, branch);
    else VM_SetNext(ctx, branch + 1);
    return sp + sizeof(R) + sizeof(L);
}

// A push of an int32 immediate, the comparison with it and the branch.
template <uint32_t kind, typename L, bool fromOperand, bool onTrue, class P = VMExecContext*>
[[gnu::always_inline]] inline uint8_t* ImmediateCmpBranch(uint32_t word, uint8_t* sp, const uint32_t* operands, P ctx) {
    const VMResolved* branch = VM_Next(ctx) + 1;
    int32_t r = fromOperand ? static_cast<int32_t>(operands[0]) : VMInsn_Low16(word);
    L l = VM_Load<L>(sp);
    if (TestNumbers<kind>(l, r) == onTrue) VM_TakeJump(ctx, branch);
    else VM_SetNext(ctx, branch + 1);
    return sp + sizeof(L);
}

// Comparisons with a variable input and a raw number (a real, or an int32
// as `pushi` leaves it), or two variables: when every variable holds a
// number (or a bool) the inputs are compared as the general handler compares
// a real with that raw type; any other kind goes to the general handler.
template <uint32_t tB, uint32_t tA>
inline bool NumberInputs(const uint8_t* sp, VMNumberInput<tB>* l, VMNumberInput<tA>* r) {
    return VM_ReadNumberInput<tA>(sp, r) && VM_ReadNumberInput<tB>(sp + kVMNumberInputWidth<tA>, l);
}
template <uint32_t tB, uint32_t tA>
inline constexpr int32_t kInputBytes = kVMNumberInputWidth<tA> + kVMNumberInputWidth<tB>;

template <uint32_t kind, uint32_t tB, uint32_t tA>
[[gnu::always_inline]] inline uint8_t* NumberVarCmp(uint32_t word, uint8_t* sp, const uint32_t* operands, VMExecContext* ctx) {
    VMNumberInput<tB> l;
    VMNumberInput<tA> r;
    if (!NumberInputs<tB, tA>(sp, &l, &r)) return DoCmp(word, sp, operands, ctx);
    uint8_t* top = sp + kInputBytes<tB, tA> - 4;
    VM_Store(top, int32_t{TestNumbers<kind>(l, r)});
    return top;
}

// The same fused with the conditional branch after it; the general path
// leaves the branch to run on its own.
template <uint32_t kind, uint32_t tB, uint32_t tA, bool onTrue, class P = VMExecContext*>
[[gnu::always_inline]] inline uint8_t* NumberVarCmpBranch(uint32_t word, uint8_t* sp, const uint32_t* operands, P ctx) {
    VMNumberInput<tB> l;
    VMNumberInput<tA> r;
    if (!NumberInputs<tB, tA>(sp, &l, &r)) return VM_Call(ctx, DoCmp, word, sp, operands);
    const VMResolved* branch = VM_Next(ctx);
    if (TestNumbers<kind>(l, r) == onTrue) VM_TakeJump(ctx, branch);
    else VM_SetNext(ctx, branch + 1);
    return sp + kInputBytes<tB, tA>;
}

// sourceY < 0: the right input is the constant of the push (VMCellConstant).
template <uint32_t kind, bool onTrue, int32_t sourceX, int32_t sourceY, class P = VMExecContext*>
[[gnu::always_inline]] inline uint8_t* CellCmpBranch(uint32_t word, uint8_t* sp, const uint32_t* operands, P ctx) {
    const VMResolved* in = VM_Running(ctx);
    double l;
    bool taken;
    if constexpr (sourceY < 0) {
        if (!VM_QuickNumber<sourceX>(VM_Ctx(ctx), VM_EntryRef(in), &l))
            return VM_Call(ctx, VM_CellPushHandler(sourceX), word, sp, operands);
        taken = TestNumbers<kind>(l, VM_CellConstant<sourceY>(in[1])) == onTrue;
    } else {
        double r;
        if (!VM_QuickNumber<sourceX>(VM_Ctx(ctx), VM_EntryRef(in), &l) ||
            !VM_QuickNumber<sourceY>(VM_Ctx(ctx), VM_EntryRef(in + 1), &r))
            return VM_Call(ctx, VM_CellPushHandler(sourceX), word, sp, operands);
        taken = TestNumbers<kind>(l, r) == onTrue;
    }
    if (taken) VM_TakeJump(ctx, in + 3);
    else VM_SetNext(ctx, in + 4);
    return sp;
}

// ---- conversions -----------------------------------------------------------------------------

// conv.i.v and conv.d.v in native form: the raw number on top becomes a
// number value in its place (DoConv's meaning for these two, which cannot fail).
template <typename T, class P = VMExecContext*>
[[gnu::always_inline]] inline uint8_t* NumberToValue(uint32_t word, uint8_t* sp, const uint32_t* operands, P ctx) {
    (void)word, (void)operands, (void)ctx;
    const double d = VM_Load<T>(sp);
    sp -= 16 - static_cast<int32_t>(sizeof(T));
    VM_StoreValue(sp, RVK_NUMBER, VM_RealBits(d));
    return sp;
}

// DoConv of a value to an int32 (conv.v.i, an array index): a number or
// bool truncated, an int32 or the low half of an int64 as DoConv takes
// them; any other value goes to DoConv.
template <class P = VMExecContext*>
[[gnu::always_inline]] inline uint8_t* ConvVarToInt(uint32_t word, uint8_t* sp, const uint32_t* operands, P ctx) {
    RValue v = VM_Load<RValue>(sp);
    int32_t i;
    if (!VM_IndexOfValue(&v, &i)) return VM_Call(ctx, DoConv, word, sp, operands);
    VM_Store(sp + 12, i);
    return sp + 12;
}

}  // namespace vm_number

