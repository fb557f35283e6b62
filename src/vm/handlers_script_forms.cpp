// The script-style forms of the expression instructions: arithmetic, bitwise
// operations, negation and not, the comparisons of kinds 7 to 15 and the two
// conversions of DoConv. Every input becomes a script value and goes through
// the language's conversions, so a struct takes part through its "valueOf"
// and "toString" members, which may run scripts and throw.
//
// The inputs are read in place and stay on the stack (the entries keep
// their references) until the instruction is done: a runtime error that
// leaves the handler finds the stack as it was before the instruction. Once
// the handler returns, the inputs are released and the result takes their
// place; when no result was made (a conversion failed, or an exception is
// unwinding to a try) an undefined value or a false word stands in, so that
// the stack has the shape the verifier gave the next instruction.
#include <cmath>
#include <cstring>
#include <string>

#include "value/language_builtins.h"
#include "value/member_protocol.h"
#include "value/runtime_error.h"
#include "value/script_object.h"
#include "value/value_semantics.h"
#include "vm/bytecode.h"
#include "vm/handler_support.h"
#include "vm/vm_handlers.h"

namespace {

// The NaN the script-style forms store.
const double kStoredNaN = VM_BitsReal(INT64_C(0x7FFFFFFFFFFFFFFF));

bool IsUnset(const RValue& v) { return RValue_Kind(&v) == RVK_UNSET; }

// The value an input entry stands for, borrowing what the entry holds.
RValue ReadInput(uint32_t type, const uint8_t* p) {
    switch (type) {
        case VMT_DOUBLE: return RValue_MakeReal(VM_Load<double>(p));
        case VMT_INT32: return RValue_MakeReal(VM_Load<int32_t>(p));
        case VMT_INT64: return RValue_MakeReal(static_cast<double>(VM_Load<int64_t>(p)));
        case VMT_BOOL: return RValue_MakeBool(VM_Load<int32_t>(p) != 0);
        case VMT_VAR: return VM_Load<RValue>(p);
        case VMT_STRING: return VM_StringSlotValue(p);
        case VMT_UNSET: return g_undefinedRV;
        default: {
            RValue v;
            v.i64 = 0;
            v.flags = 0;
            v.kind = RVK_UNSET;
            return v;
        }
    }
}

void ReleaseEntry(uint32_t type, uint8_t* p) {
    if (type == VMT_STRING) VM_ReleaseString(VM_Load<SharedString*>(p));
    else if (type == VMT_VAR) VM_FreeStackValue(p);
}

// The inputs of one instruction: the right one on top (type A), the left one
// below it (type B; absent for the one-input instructions).
class Inputs {
public:
    Inputs(uint8_t* sp, uint32_t typeA, uint32_t typeB, bool twoInputs)
        : m_sp(sp), m_typeA(typeA), m_typeB(twoInputs ? typeB : VMT_UNSET) {
        right = ReadInput(m_typeA, sp);
        left = twoInputs ? ReadInput(m_typeB, sp + VM_StackWidth(m_typeA)) : g_undefinedRV;
    }

    // Releases the inputs and leaves the value (its reference moves to the
    // stack) in their place.
    uint8_t* PushValue(const RValue& v) {
        uint8_t* top = Release() - 16;
        VM_Store(top, v);
        return top;
    }
    uint8_t* PushNumber(double d) { return PushValue(RValue_MakeReal(d)); }
    uint8_t* PushBool(bool b) {
        uint8_t* top = Release() - 4;
        VM_Store(top, int32_t{b});
        return top;
    }

    RValue left, right;

private:
    uint8_t* Release() {
        uint8_t* leftEntry = m_sp + VM_StackWidth(m_typeA);
        ReleaseEntry(m_typeA, m_sp);
        ReleaseEntry(m_typeB, leftEntry);
        return leftEntry + VM_StackWidth(m_typeB);
    }

    uint8_t* m_sp;
    uint32_t m_typeA, m_typeB;
};

// Raises the ReferenceError of an unset input, the left side's first; true
// when one was raised.
bool ReferenceError(const RValue& left, const RValue& right, const char* leftMessage, const char* rightMessage) {
    const char* message = IsUnset(left) ? leftMessage : IsUnset(right) ? rightMessage : nullptr;
    if (message) JS_ThrowReferenceError(message);
    return message != nullptr;
}

// Hands on a conversion's status: true when it succeeded; a failure raises
// the message as a runtime error.
bool Converted(int status, const char* failure) {
    if (status == kConvertFailed) VM_ErrorText(failure);
    return status == kConvertDone;
}

// The number a conversion gave (an int64 for long hexadecimal text).
double NumberOf(const RValue& v) {
    return RValue_Kind(&v) == RVK_INT64 ? static_cast<double>(v.i64) : v.real;
}

// The numbers of both sides, left first; false when a conversion did not succeed.
bool ToNumbers(const Inputs& in, double* l, double* r, const char* leftFailure, const char* rightFailure) {
    HeldValue a, b;
    if (!Converted(JS_ToNumber(&a.v, &in.left, false), leftFailure)) return false;
    if (!Converted(JS_ToNumber(&b.v, &in.right, false), rightFailure)) return false;
    *l = NumberOf(a.v);
    *r = NumberOf(b.v);
    return true;
}

// The 32-bit integers of both sides (JS_ToInt32, or JS_ToUint32 where asked), left first.
bool ToIntegers(const Inputs& in, bool leftUnsigned, bool rightUnsigned, int64_t* l, int64_t* r,
                const char* leftFailure, const char* rightFailure) {
    HeldValue a, b;
    int status = leftUnsigned ? JS_ToUint32(&a.v, &in.left) : JS_ToInt32(&a.v, &in.left);
    if (!Converted(status, leftFailure)) return false;
    status = rightUnsigned ? JS_ToUint32(&b.v, &in.right) : JS_ToInt32(&b.v, &in.right);
    if (!Converted(status, rightFailure)) return false;
    *l = static_cast<int64_t>(a.v.real);
    *r = static_cast<int64_t>(b.v.real);
    return true;
}

// The remainder of the language's %: NaN for a NaN side, an infinite
// dividend or a zero divisor; the dividend for an infinite divisor or a
// zero dividend.
double ScriptRemainder(double l, double r) {
    if (std::isnan(l) || std::isnan(r) || std::isinf(l) || r == 0) return kStoredNaN;
    if (std::isinf(r) || l == 0) return l;
    return std::fmod(l, r);
}

// "+" with concatenation: both primitives first (left first); a string
// among them makes text of those same primitives, else numbers are added.
uint8_t* AddOrConcatenate(Inputs& in) {
    HeldValue l, r;
    if (!Converted(F_JS_ToPrimitive(&l.v, &in.left, kHintNumber),
                   "Could not convert left-hand-side of add operator to a primitive") ||
        !Converted(F_JS_ToPrimitive(&r.v, &in.right, kHintNumber),
                   "Could not convert right-hand-side of add operator to a primitive"))
        return in.PushValue(g_undefinedRV);
    if (RValue_Kind(&l.v) != RVK_STRING && RValue_Kind(&r.v) != RVK_STRING) {
        HeldValue a, b;
        if (!Converted(JS_ToNumber(&a.v, &l.v, false), "Could not convert left-hand-side of add operator to a number") ||
            !Converted(JS_ToNumber(&b.v, &r.v, false), "Could not convert right-hand-side of add operator to a number"))
            return in.PushValue(g_undefinedRV);
        return in.PushNumber(NumberOf(a.v) + NumberOf(b.v));
    }
    HeldValue a, b;
    if (JS_ToString(&a.v, &l.v) != kConvertDone || JS_ToString(&b.v, &r.v) != kConvertDone)
        return in.PushValue(g_undefinedRV);
    std::string text = VM_StringText(a.v.str);
    text += VM_StringText(b.v.str);
    RValue result;
    RValue_CreateString(&result, text.c_str());
    return in.PushValue(result);
}

struct BinaryMessages {
    const char *leftUnset, *rightUnset, *leftFailure, *rightFailure;
};

BinaryMessages MessagesOf(uint32_t slot, uint32_t mode) {
    switch (slot) {
        case VMS_ADD:
            if (mode == 1) return {"could not find variable before '+' operator", "could not find variable after '+' operator", "", ""};
            return {"could not find variable before '+'", "could not find variable after '+'",
                    "Could not convert left-hand-side of add operator to a number # 2",
                    "Could not convert right-hand-side of add operator to a number # 2"};
        case VMS_SUB:
            return {"could not find variable before '-'", "could not find variable after '-'",
                    "Could not convert left-hand-side of subtraction operator to a number",
                    "Could not convert right-hand-side of subtraction operator to a number"};
        case VMS_MUL:
            return {"could not find lhs variable on multiply", "could not find lhs variable on multiply",
                    "Could not convert left-hand-side of '*' operator to a number",
                    "Could not convert right-hand-side of '*' operator to a number"};
        case VMS_DIV:
            return {"could not find lhs variable on div", "could not find lhs variable on div",
                    "Could not convert left-hand-side of '/' operator to a number",
                    "Could not convert right-hand-side of '/' operator to a number"};
        case VMS_MOD:
            return {"could not find lhs variable on mod", "could not find lhs variable on mod",
                    "Could not convert left-hand-side of '%' operator to a number",
                    "Could not convert right-hand-side of '%' operator to a number"};
        case VMS_AND:
            return {"could not find variable before '&'", "could not find variable after '&'",
                    "DoAnd - could not convert lhs expr to a number", "DoAnd - could not convert rhs expr to a number"};
        case VMS_OR:
            return {"could not find variable before '|'", "could not find variable after '|'",
                    "DoOr - could not convert lhs expr to a number", "DoOr - could not convert rhs expr to a number"};
        case VMS_XOR:
            return {"could not find variable before '^'", "could not find variable after '^'",
                    "DoXor - could not convert lhs expr to a number", "DoXor - could not convert rhs expr to a number"};
        case VMS_SHL:
            return {"could not find variable before '<<'", "could not find variable after '<<'",
                    "DoShl - could not convert lhs expr to a number", "DoShl - could not convert rhs expr to a number"};
        default:
            return {"could not find variable before '>>'", "could not find variable after '>>'",
                    "DoShr - could not convert lhs expr to a number", "DoShr - could not convert rhs expr to a number"};
    }
}

bool IsBitwise(uint32_t slot) {
    return slot == VMS_AND || slot == VMS_OR || slot == VMS_XOR || slot == VMS_SHL || slot == VMS_SHR;
}

// The comparison kinds of the script-style DoCmp.
enum ScriptKind : uint32_t { K_LT = 7, K_GT, K_LE, K_GE, K_IN, K_EQ, K_NE, K_SEQ, K_SNE };

// "left in right": the struct on the right has a member named by the left value.
uint8_t* MemberTest(Inputs& in) {
    if (ReferenceError(in.left, in.right, "could not find variable before 'in'", "could not find variable after 'in'"))
        return in.PushBool(false);
    if (RValue_Kind(&in.right) != RVK_STRUCT || !in.right.obj) {
        VM_ErrorText("right-hand side of in operator must be an object");
        return in.PushBool(false);
    }
    HeldValue name;
    if (!Converted(JS_ToString(&name.v, &in.left), "could not convert left-hand side of in operator to a string"))
        return in.PushBool(false);
    HeldValue member;
    JS_GetProperty(in.right.obj, &member.v, VM_StringText(name.v.str));
    return in.PushBool(!IsUnset(member.v));
}

}  // namespace

int32_t VM_ScriptFormResult(uint32_t word) {
    constexpr int32_t kValue = VMT_VAR, kTruth = VMT_BOOL, kNative = -1;
    if (VMInsn_IsExtended(word)) return kNative;
    uint32_t mode = VMInsn_Mode(word);
    switch (VMInsn_Slot(word)) {
        case VMS_ADD: case VMS_SUB: case VMS_MUL: case VMS_DIV: case VMS_REM: case VMS_MOD:
        case VMS_AND: case VMS_OR: case VMS_XOR: case VMS_SHL: case VMS_SHR:
            return VM_ArithIsNative(word) ? kNative : kValue;
        case VMS_NEG: return mode == 1 || mode == 2 ? kValue : kNative;
        case VMS_NOT: return mode == 1 ? kTruth : mode == 2 ? kValue : kNative;
        case VMS_CMP: return mode >= K_LT ? kTruth : kNative;
        case VMS_CONV: return word & 0x100 ? kTruth : word & 0x200 ? kValue : kNative;
        default: return kNative;
    }
}

uint8_t* VM_ScriptArith(uint32_t word, uint8_t* sp) {
    uint32_t slot = VMInsn_Slot(word), mode = VMInsn_Mode(word);
    Inputs in(sp, VMInsn_TypeA(word), VMInsn_TypeB(word), true);
    BinaryMessages m = MessagesOf(slot, mode);
    if (ReferenceError(in.left, in.right, m.leftUnset, m.rightUnset)) return in.PushValue(g_undefinedRV);
    if (slot == VMS_ADD && mode == 1) return AddOrConcatenate(in);

    if (IsBitwise(slot)) {
        bool logical = slot == VMS_SHR && (word & 0x8000);
        int64_t l = 0, r = 0;
        if (!ToIntegers(in, logical, slot == VMS_SHR, &l, &r, m.leftFailure, m.rightFailure))
            return in.PushValue(g_undefinedRV);
        auto l32 = static_cast<int32_t>(l);
        int count = static_cast<int>(r & 31);
        switch (slot) {
            case VMS_AND: return in.PushNumber(l32 & static_cast<int32_t>(r));
            case VMS_OR: return in.PushNumber(l32 | static_cast<int32_t>(r));
            case VMS_XOR: return in.PushNumber(l32 ^ static_cast<int32_t>(r));
            case VMS_SHL: return in.PushNumber(static_cast<int32_t>(static_cast<uint32_t>(l32) << count));
            default:
                if (logical) return in.PushNumber(static_cast<uint32_t>(l) >> count);
                return in.PushNumber(l32 >> count);
        }
    }

    double l = 0, r = 0;
    if (!ToNumbers(in, &l, &r, m.leftFailure, m.rightFailure)) return in.PushValue(g_undefinedRV);
    switch (slot) {
        case VMS_ADD: return in.PushNumber(l + r);
        case VMS_SUB: return in.PushNumber(l - r);
        case VMS_MUL: return in.PushNumber(l * r);
        case VMS_DIV: return in.PushNumber(l / r);
        default: return in.PushNumber(ScriptRemainder(l, r));
    }
}

uint8_t* VM_ScriptUnary(uint32_t word, uint8_t* sp) {
    bool isNot = VMInsn_Slot(word) == VMS_NOT;
    uint32_t mode = VMInsn_Mode(word);
    Inputs in(sp, VMInsn_TypeA(word), VMT_UNSET, false);
    if (IsUnset(in.right)) {
        JS_ThrowReferenceError(isNot ? (mode == 1 ? "could not find lhs variable in logical not"
                                                  : "could not find lhs variable in binary not")
                                     : (mode == 1 ? "could not find lhs variable in unary-"
                                                  : "could not find lhs variable in unary - #2"));
        return isNot && mode == 1 ? in.PushBool(false) : in.PushValue(g_undefinedRV);
    }
    if (isNot && mode == 1) return in.PushBool(!JS_ToBoolean(&in.right));
    HeldValue v;
    if (isNot) {
        if (!Converted(JS_ToInt32(&v.v, &in.right), "Unary ~ could not convert expr to a number"))
            return in.PushValue(g_undefinedRV);
        return in.PushNumber(~static_cast<int32_t>(v.v.real));
    }
    if (!Converted(JS_ToNumber(&v.v, &in.right, false), "Unary - could not convert expr to a number"))
        return in.PushValue(g_undefinedRV);
    double d = NumberOf(v.v);
    if (mode == 2) return in.PushNumber(d);
    return in.PushNumber(std::isnan(d) ? kStoredNaN : -d);
}

uint8_t* VM_ScriptCmp(uint32_t word, uint8_t* sp) {
    uint32_t kind = VMInsn_Mode(word);
    Inputs in(sp, VMInsn_TypeA(word), VMInsn_TypeB(word), true);
    if (kind == K_IN) return MemberTest(in);
    if (kind >= K_SEQ) {
        if (ReferenceError(in.left, in.right, "could not find variable before '==='/'!=='",
                           "could not find variable after '==='/'!=='"))
            return in.PushBool(false);
        return in.PushBool(JS_StrictEquals(&in.left, &in.right) == (kind == K_SEQ));
    }
    HeldValue result;
    if (kind >= K_EQ) {
        if (ReferenceError(in.left, in.right, "could not find variable before comparison",
                           "could not find variable after comparison"))
            return in.PushBool(false);
        if (JS_Equals(&result.v, &in.left, &in.right) != kConvertDone) return in.PushBool(false);
        return in.PushBool((result.v.real != 0) == (kind == K_EQ));
    }
    if (ReferenceError(in.left, in.right, "could not find lhs variable on assignment",
                       "could not find lhs variable on assignment"))
        return in.PushBool(false);
    // < and >= ask whether left < right, > and <= whether right < left; the
    // left value is converted first either way.
    bool leftFirst = kind == K_LT || kind == K_GE;
    int status = leftFirst ? JS_Compare(&result.v, &in.left, &in.right, true)
                           : JS_Compare(&result.v, &in.right, &in.left, false);
    if (status != kConvertDone || RValue_Kind(&result.v) == RVK_UNDEFINED) return in.PushBool(false);
    bool below = result.v.real != 0;
    return in.PushBool(kind == K_LT || kind == K_GT ? below : !below);
}

uint8_t* VM_ScriptConv(uint32_t word, uint8_t* sp) {
    Inputs in(sp, VMInsn_TypeA(word), VMT_UNSET, false);
    bool truth = (word & 0x100) != 0;
    if (IsUnset(in.right)) {
        JS_ThrowReferenceError("could not find lhs variable on conv");
        return truth ? in.PushBool(false) : in.PushValue(g_undefinedRV);
    }
    if (truth) return in.PushBool(JS_ToBoolean(&in.right));
    HeldValue v;
    if (!Converted(JS_ToNumber(&v.v, &in.right, false), "DoConv - could not convert expr to a number"))
        return in.PushValue(g_undefinedRV);
    return in.PushNumber(NumberOf(v.v));
}
