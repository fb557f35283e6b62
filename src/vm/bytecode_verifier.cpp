// Decoding, checking and verifying blocks of bytecode; see bytecode_verifier.h.
#include "vm/bytecode_verifier.h"

#include <cstdarg>
#include <cstdio>

#include "core/memory_manager.h"
#include "vm/bytecode.h"
#include "vm/calls.h"
#include "vm/handler_support.h"
#include "vm/interpreter.h"
#include "vm/threaded_builtin_forms.h"
#include "vm/threaded_loop.h"
#include "vm/variable_access.h"
#include "vm/variable_access_internal.h"
#include "vm/vm_handlers.h"

namespace {

// The bytes of one prepared entry, the unit of a jump's distance.
constexpr int32_t kEntryBytes = static_cast<int32_t>(sizeof(VMResolved));

// More interned shapes than this in one block and it is refused.
constexpr int32_t kMaxShapes = 1 << 22;

// The attribute has the compiler check each call's arguments against its format. vsnprintf cuts a
// long message to fit size, terminator included.
void SetError(char* error, size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));
void SetError(char* error, size_t size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    vsnprintf(error, size, format, args);
    va_end(args);
}

// The types accepted as ordinary values. Float is left out, so checks that want to name it in the
// message must test for it before calling this.
bool IsValueType(uint32_t t) { return t == VMT_DOUBLE || t == VMT_INT32 || t == VMT_INT64 || t == VMT_BOOL || t == VMT_VAR || t == VMT_STRING; }

bool TakesOneInput(uint32_t slot) { return slot == VMS_NEG || slot == VMS_NOT || slot == VMS_CONV; }

// Folds types into the classes the abstract stack tracks, so int32 and bool are interchangeable
// there, as are double and int64. The default also catches types with no stack form, so callers
// must have ruled those out first.
VMClass ClassOf(uint32_t t) {
    switch (t) {
        case VMT_DOUBLE:
        case VMT_INT64: return VMC_RAW8;
        case VMT_VAR: return VMC_VAR;
        case VMT_STRING: return VMC_STRING;
        default: return VMC_RAW4;
    }
}

// Indexed by the class value, so the order must follow VMClass. The last two names repeat the
// first because the marked instance words are still plain words to whoever reads the message.
const char* ClassName(VMClass c) {
    static const char* const kNames[] = {"a 4-byte word", "an 8-byte word", "a string", "a value", "a with-block record",
                                         "a 4-byte word", "a 4-byte word"};
    return kNames[c];
}

// The local slots code keeps in its frame (see VMPrepared::frameSlots),
// given the slot each instruction names: -1 for none, or kObservesScope.
constexpr int32_t kObservesScope = -2;
// Only an access whose instance is in the word can be resolved here; one that takes its instance
// from the stack gives -1. The operand bit is tested first because operands[0] belongs to the next
// instruction without it.
int32_t NamedLocalSlot(uint32_t w, const uint32_t* operands) {
    if (VMInsn_IsExtended(w) || !VMInsn_HasOperand(w)) return -1;
    uint32_t slot = VMInsn_Slot(w);
    if (slot == VMS_PUSH_LOCAL) return VMVarRef_Id(operands[0]);
    if (slot == VMS_POP && VM_IsPopLocalWord(w)) return VMVarRef_Id(operands[0]);
    bool access = (slot == VMS_PUSH && VMInsn_TypeA(w) == VMT_VAR) ||
                  (slot == VMS_POP && (VMInsn_TypeA(w) == VMT_VAR || VMInsn_TypeA(w) == VMT_INT32));
    if (!access || !(operands[0] & VMREF_INSTANCE_IN_WORD)) return -1;
    int32_t instance = VMVarRef_Instance(operands[0], w), id = VMVarRef_Id(operands[0]);
    if (instance == VM_INSTANCE_LOCAL) return id;
    // An enclosing scope is reached through the locals object's links.
    if (instance == VM_INSTANCE_ARGUMENT_SCOPE && ((id >> 8) & 0xFF) != 0) return kObservesScope;
    return -1;
}

// Extended words are excluded first: their slot bits are all ones and say nothing about branching.
bool IsBranch(uint32_t w) {
    uint32_t slot = VMInsn_Slot(w);
    return !VMInsn_IsExtended(w) && (slot == VMS_B || slot == VMS_BT || slot == VMS_BF || VM_IsWithBranch(w));
}

// Why an instruction is not accepted as it stands, or null.
const char* CheckForm(uint32_t w, const uint32_t* operands) {
    uint32_t slot = VMInsn_Slot(w), a = VMInsn_TypeA(w), b = VMInsn_TypeB(w);
    if (VMInsn_IsExtended(w)) {
        int32_t sub = VMInsn_Low16(w);
        // Sub-operations -1 to -11 have their own form check. Apart from 0, which is refused, any
        // other number passes, and Step gives it no stack effect.
        if (sub < 0 && sub >= -11) return VM_CheckBreakForm(w);
        return sub == 0 ? "extended instruction not supported" : nullptr;
    }
    // This test comes before the switch because script-style forms allow type pairs that the
    // native rules below would refuse.
    if (VM_ScriptFormResult(w) >= 0) {
        // The inputs become script values; type 9 stands for undefined and
        // takes no stack space.
        bool unary = TakesOneInput(slot);
        auto input = [](uint32_t t) { return t == VMT_UNSET || IsValueType(t); };
        // For a one-input instruction type B is not an input, so it is neither tested for float
        // nor required to be valid.
        if (a == VMT_FLOAT || (!unary && b == VMT_FLOAT)) return "float values are not supported";
        return input(a) && (unary || input(b)) ? nullptr : "invalid type";
    }
    switch (slot) {
        case VMS_PUSH:
            if (a == VMT_FLOAT) return "float values are not supported";
            if (a == VMT_EXTENDED) return nullptr;
            // Variables branch off before the IsValueType test, which would accept them without
            // looking at their reference.
            if (a == VMT_VAR) return VM_CheckVariableForm(w, operands, VMInsn_HasOperand(w));
            if (a == VMT_DEBUG_STRING) return "instruction not supported";
            if (!IsValueType(a)) return "invalid operand type";
            if (!VMInsn_HasOperand(w)) return "missing operand";
            // The operand is an index into the string table. Comparing it unsigned also refuses
            // words that would be negative as an int32.
            if (a == VMT_STRING && operands[0] >= static_cast<uint32_t>(Code_StringCount())) return "string index out of range";
            return nullptr;
        case VMS_PUSH_I: return nullptr;
        case VMS_DUP: {
            // The type is read from eight bits here, not four, so a nonzero type B field makes the
            // value match no type and the word is refused.
            uint32_t t = (w >> 16) & 0xFF;
            if (t == VMT_FLOAT) return "float values are not supported";
            // Bit 15 turns the duplicate into a swap, whose counts are in units of one int32 or
            // one variable; no other type is a unit.
            if (w & 0x8000) return (t == VMT_INT32 || t == VMT_VAR) ? nullptr : "invalid type for a swap";
            return IsValueType(t) ? nullptr : "invalid type";
        }
        case VMS_CONV:
            if (a == VMT_FLOAT || b == VMT_FLOAT) return "float values are not supported";
            if (w & 0x300) return "instruction not supported";
            if (!IsValueType(a) || !IsValueType(b) || (a == VMT_VAR && b == VMT_VAR)) return "invalid conversion";
            return nullptr;
        case VMS_NEG:
        case VMS_NOT:
            if (a == VMT_FLOAT) return "float values are not supported";
            if (!VM_ArithIsNative(w) && VMInsn_Mode(w) != 0) return "instruction not supported";
            return IsValueType(a) ? nullptr : "invalid type";
        case VMS_MUL: case VMS_DIV: case VMS_REM: case VMS_MOD: case VMS_ADD: case VMS_SUB:
        case VMS_AND: case VMS_OR: case VMS_XOR: case VMS_SHL: case VMS_SHR:
            if (a == VMT_FLOAT || b == VMT_FLOAT) return "float values are not supported";
            if (!VM_ArithIsNative(w)) return "instruction not supported";
            // Type B goes first because it is the deeper, left-hand value, while type A is on top.
            // A negative result means the pair has no result type; refusing it here lets Step use
            // the result without testing it.
            return VM_ArithResultType(slot, b, a) < 0 ? "no result for these types" : nullptr;
        case VMS_CMP: {
            // The kind sits in bits 8-11. Only 1 to 6 pass, so 0 and 7 to 15 are refused.
            uint32_t kind = VMInsn_Mode(w);
            if (a == VMT_FLOAT || b == VMT_FLOAT) return "float values are not supported";
            if (kind == 0) return "comparison kind 0";
            if (kind > 6) return "instruction not supported";
            return IsValueType(a) && IsValueType(b) ? nullptr : "invalid type";
        }
        case VMS_B: case VMS_BT: case VMS_BF: case VMS_EXIT: return nullptr;
        case VMS_CALL:
            // With type A variable the callee is a value on the stack, so no operand is needed.
            // The int32 form names its callee in the operand and must have one.
            if (a == VMT_VAR) return nullptr;
            if (a != VMT_INT32) return "DoCall :: Execution Engine type error";
            return VMInsn_HasOperand(w) ? nullptr : "missing operand";
        case VMS_PUSH_LOCAL: case VMS_PUSH_GLOBAL: case VMS_PUSH_BUILTIN: case VMS_POP: case VMS_PUSH_ENV: case VMS_POP_ENV:
            return VM_CheckVariableForm(w, operands, VMInsn_HasOperand(w));
        case VMS_RET:
            if (a == VMT_FLOAT) return "float values are not supported";
            // The extended type is the return of undefined, which takes no value from the stack.
            return IsValueType(a) || a == VMT_EXTENDED ? nullptr : "invalid type";
        case VMS_POP_NULL:
        case VMS_POP_NULL_EXT:
            if (a == VMT_FLOAT) return "float values are not supported";
            return IsValueType(a) ? nullptr : "invalid type";
        default: return "instruction not supported";
    }
}

// The abstract value stack of one path.
class Shape {
public:
    Shape(VMLayouts& shapes, int32_t layout) : m_shapes(shapes), m_layout(layout) {}
    int32_t Layout() const { return m_layout; }
    int32_t Height() const { return m_shapes[m_layout].height; }
    bool Empty() const { return m_layout == 0; }
    VMClass Top() const { return m_shapes[m_layout].cls; }
    bool Push(VMClass c) {
        m_layout = m_shapes.Push(m_layout, c);
        return m_layout >= 0;
    }
    // Makes no check for an empty stack; the callers test Empty() or the top class first.
    void Pop() { m_layout = m_shapes[m_layout].parent; }

private:
    VMLayouts& m_shapes;
    int32_t m_layout;
};

// Walks the code from one entry point, simulating the classes on the value stack. Merge records
// the layout an entry is reached with and queues it the first time; Step takes a queued entry,
// applies its effect and merges the result into its successors. An entry is queued once per run,
// so loops end. Layouts from earlier successful runs stay in the record and are reused.
class Verifier {
public:
    Verifier(VMPrepared* p, char* error, size_t errorSize) : m_p(p), m_error(error), m_errorSize(errorSize) {}

    bool Run(int32_t start, int32_t layout = 0) {
        if (!Merge(start, layout)) return Fail();
        while (!m_work.empty()) {
            int32_t i = m_work.back();
            m_work.pop_back();
            // The end entry at index count can be reached and keeps a layout, but it holds no
            // instruction to step.
            if (i < m_p->count && !Step(i)) return Fail();
        }
        // An entry met before with the same stack (a try's handler, checked
        // each time its hook runs) changes no entry: nothing to select or thread.
        if (m_touched.empty()) return true;
        // Runs over direct locals and arguments, methods of a local struct
        // called, compound assignments to a local struct's member, locals as
        // array indices and arguments by a constant index, once every entry
        // reached has its own handler (the entries of a run fall through to
        // each other).
        for (int32_t i : m_touched) {
            // The end entry may be among those touched, and it has no instruction to choose a
            // handler for.
            if (i >= m_p->count) continue;
            const VMResolved* in = m_p->handlers + i;
            // The selectors are tried in order and the first match wins, so their order is their
            // priority. Each gets the number of entries left, end entry excluded, as its limit for
            // looking ahead.
            VMHandler h = VM_SelectCellRunHandler(in, m_p->count - i);
            if (!h) h = VM_SelectMethodCallHandler(in, m_p->count - i);
            if (!h) h = VM_SelectMemberUpdateHandler(in, m_p->count - i);
            if (!h) h = VM_SelectLocalIndexHandler(in, m_p->count - i);
            if (!h) h = VM_SelectArgumentAtHandler(in, m_p->count - i);
            if (h) m_p->handlers[i].handler = h;
        }
        // Step and the loop above may have replaced handlers since the entries were last threaded,
        // so the whole block is threaded again.
        VM_ThreadEntries(m_p->handlers, m_p->count);
        return true;
    }

private:
    // The handlers chosen on the way stay (each behaves as its slot's
    // handler), so the entries are threaded for them.
    bool Fail() {
        // Only layouts first recorded in this run are taken back to -1. Left in place, they would
        // make a later run stop at these entries as if already checked. Layouts from earlier runs
        // are not in the list and stay valid.
        for (int32_t i : m_touched) m_p->layouts[i] = -1;
        VM_ThreadEntries(m_p->handlers, m_p->count);
        return false;
    }

    // The byte offset of entry i in the bytecode. Entries are numbered by instruction and operands
    // take up words too, so i * 4 would be wrong after the first operand.
    int32_t Pc(int32_t i) const { return VM_EntryPc(m_p->handlers + i, m_p->handlers); }

    // Makes the instructions' caches (VMPrepared::memberCaches) once.
    void KeepInstructionCaches() {
        // Called for each instruction that needs a cache; the first call allocates for the whole
        // block, with one extra for the end entry, and later calls return at once.
        if (m_p->memberCaches) return;
        m_p->memberCaches = static_cast<VMMemberCache*>(
            MEM_ALLOC(sizeof(VMMemberCache) * (static_cast<uint64_t>(m_p->count) + 1)));
        // The bias is the byte distance from the handlers array to the caches, so it holds only
        // while neither array is moved or reallocated.
        m_p->memberCacheBias = reinterpret_cast<intptr_t>(m_p->memberCaches) - reinterpret_cast<intptr_t>(m_p->handlers);
    }

    bool Error(int32_t i, const char* what) {
        SetError(m_error, m_errorSize, "%s (offset %d)", what, Pc(i));
        return false;
    }

    // A layout of -1 means not reached yet. Because layouts are interned, comparing ids compares
    // whole stacks: one path bringing a plain word and another a marked instance word do not
    // match, although both are four bytes wide.
    bool Merge(int32_t i, int32_t layout) {
        int32_t& have = m_p->layouts[i];
        if (have == layout) return true;
        if (have >= 0) {
            SetError(m_error, m_errorSize, "the value stack differs where paths meet (offset %d)", Pc(i));
            return false;
        }
        have = layout;
        m_touched.push_back(i);
        m_work.push_back(i);
        return true;
    }

    // Compares what the entry reads as, so a marked instance word passes where a 4-byte word is
    // wanted. On failure the shape is left as it was and the message names both classes.
    bool Pop(int32_t i, Shape& s, VMClass want) {
        if (s.Empty()) return Error(i, "value stack underflow");
        if (VM_ReadClass(s.Top()) != want) {
            char what[96];
            snprintf(what, sizeof what, "%s where %s is read", ClassName(s.Top()), ClassName(want));
            return Error(i, what);
        }
        s.Pop();
        return true;
    }

    // An input of a script-style form: type 9 takes no stack space.
    bool PopInput(int32_t i, Shape& s, uint32_t t) { return t == VMT_UNSET || Pop(i, s, ClassOf(t)); }

    // Both limits are tested before maxStack is raised, so maxStack never passes
    // VM_MAX_BLOCK_STACK. It keeps the greatest height over all runs, failed ones included, so it
    // may be larger than needed but not too small for a verified path.
    bool Push(int32_t i, Shape& s, VMClass c) {
        if (!s.Push(c) || m_p->shapes.Count() > kMaxShapes) return Error(i, "too many stack shapes");
        if (s.Height() > VM_MAX_BLOCK_STACK) return Error(i, "value stack too deep");
        if (s.Height() > m_p->maxStack) m_p->maxStack = s.Height();
        return true;
    }

    // Takes whole entries worth exactly `bytes` off the top (top first).
    bool TakeBytes(int32_t i, Shape& s, int32_t bytes, std::vector<VMClass>& out) {
        while (bytes > 0) {
            if (s.Empty()) return Error(i, "value stack underflow");
            // The count may go below zero: asking for 4 bytes with an 8-byte entry on top leaves
            // -4, which the last line refuses. Exactly 0 means the bytes ended on an entry
            // boundary.
            bytes -= kVMClassWidth[s.Top()];
            out.push_back(s.Top());
            s.Pop();
        }
        return bytes == 0 || Error(i, "a swap splits a stack entry");
    }

    bool PushAll(int32_t i, Shape& s, const std::vector<VMClass>& topFirst) {
        // The list is top first, so pushing from its back rebuilds the original order. Testing
        // before the decrement makes an empty list push nothing despite the unsigned index.
        for (size_t k = topFirst.size(); k-- > 0;)
            if (!Push(i, s, topFirst[k])) return false;
        return true;
    }

    // Applies one instruction to its recorded layout and passes the result to each place control
    // may go next. Cases that break out of the switch fall through to next; jumps merge their own
    // targets, and returns and exits merge nothing. It also replaces the general handler where the
    // known stack allows a narrower one.
    bool Step(int32_t i) {
        uint32_t w = m_p->handlers[i].word;
        uint32_t slot = VMInsn_Slot(w), a = VMInsn_TypeA(w), b = VMInsn_TypeB(w);
        Shape s(m_p->shapes, m_p->layouts[i]);
        int32_t next = i + 1;
        if (VMInsn_IsExtended(w)) {
            int32_t sub = VMInsn_Low16(w);
            // A sub-operation changes the stack but not the flow, so the next entry gets the
            // resulting layout.
            if (sub < 0 && !StepBreak(i, sub, s)) return false;
            return Merge(next, s.Layout());  // sub-operation 0 raises, else does nothing
        }
        // Type A is the top entry, so it is popped before type B. An input of type 9 pops nothing,
        // so two such inputs still leave one result.
        if (int32_t result = VM_ScriptFormResult(w); result >= 0) {
            if (!PopInput(i, s, a) || (!TakesOneInput(slot) && !PopInput(i, s, b)) ||
                !Push(i, s, ClassOf(static_cast<uint32_t>(result))))
                return false;
            return Merge(next, s.Layout());
        }
        switch (slot) {
            case VMS_PUSH:
                if (a == VMT_VAR) {
                    // Has to be read before TakeReference pops the word it looks at.
                    bool stackValue = StackValueOnTop(s);
                    if (!TakeReference(i, s, m_p->handlers[i].operands[0])) return false;
                    if (!Push(i, s, VMC_VAR)) return false;
                    SelectVariable(i, stackValue);
                    break;
                }
                // Int32 values go through ImmediateClass so that -9 and -10 are marked for a later
                // access; ClassOf would lose that.
                if (!Push(i, s, a == VMT_EXTENDED || a == VMT_INT32 ? ImmediateClass(i) : ClassOf(a))) return false;
                break;
            case VMS_PUSH_I:
                if (!Push(i, s, ImmediateClass(i))) return false;
                break;
            case VMS_PUSH_LOCAL: case VMS_PUSH_GLOBAL: case VMS_PUSH_BUILTIN:
                if (!Push(i, s, VMC_VAR)) return false;
                break;
            case VMS_POP: {
                bool stackValue = StackValueOnTop(s);
                if (!StepPop(i, w, s)) return false;
                SelectVariable(i, stackValue);
                break;
            }
            case VMS_PUSH_ENV: {
                // A struct is itself a variable on the stack. Otherwise an instance word is
                // popped, and when it is marked -9 the variable under it goes as well. The mark is
                // read before the pop that removes it.
                if (w & VM_WITH_STRUCT_BIT) {
                    if (!Pop(i, s, VMC_VAR)) return false;
                } else {
                    bool value = !s.Empty() && s.Top() == VMC_INSTANCE_VALUE;
                    if (!Pop(i, s, VMC_RAW4) || (value && !Pop(i, s, VMC_VAR))) return false;
                }
                if (!Push(i, s, VMC_WITH)) return false;
                // Both ways on carry the record: the body runs with it on the stack, and a path
                // that skips the body must bring it to the instruction that ends the block.
                return Merge(BranchTarget(i, w), s.Layout()) && Merge(next, s.Layout());
            }
            case VMS_POP_ENV: {
                if (s.Empty() || s.Top() != VMC_WITH) return Error(i, "the end of a with-block without its record");
                // Going round again keeps the record, so the branch is merged before the pop; only
                // falling through drops it.
                if (VM_IsWithBranch(w) && !Merge(BranchTarget(i, w), s.Layout())) return false;
                s.Pop();
                break;
            }
            case VMS_DUP: {
                uint32_t t = (w >> 16) & 0xFF;
                if (w & 0x8000) {
                    // The low 11 bits count units on top and bits 11-14 units below. With a low
                    // half of 0x9001 and type int32, 1 * 4 bytes on top change places with 2 * 4
                    // bytes under them. Pushing top first and below second leaves the lower group
                    // on top.
                    int32_t unit = t == VMT_INT32 ? 4 : 16;
                    std::vector<VMClass> top, below;
                    if (!TakeBytes(i, s, static_cast<int32_t>(w & 0x7FF) * unit, top) ||
                        !TakeBytes(i, s, static_cast<int32_t>((w >> 11) & 0xF) * unit, below) ||
                        !PushAll(i, s, top) || !PushAll(i, s, below))
                        return false;
                    SelectSwap(i, top, below);
                } else {
                    VMClass c = ClassOf(t);
                    // The count is stored less one, so 0 duplicates a single entry.
                    int32_t n = static_cast<int32_t>(w & 0x7FFF) + 1;
                    // The copy is popped to prove that n entries of this class are there, while s
                    // keeps them and then gets n more.
                    Shape probe = s;
                    for (int32_t k = 0; k < n; ++k)
                        if (!Pop(i, probe, c)) return false;
                    for (int32_t k = 0; k < n; ++k)
                        if (!Push(i, s, c)) return false;
                }
                break;
            }
            case VMS_CONV:
                // The classes may differ in width: int32 to double takes 4 bytes off and puts 8
                // on.
                if (!Pop(i, s, ClassOf(a)) || !Push(i, s, ClassOf(b))) return false;
                break;
            case VMS_NEG:
            case VMS_NOT:
                // Negating a string gives a variable, since the result is no longer a string;
                // other types keep their class.
                if (!Pop(i, s, ClassOf(a)) || !Push(i, s, a == VMT_STRING ? VMC_VAR : ClassOf(a))) return false;
                break;
            case VMS_MUL: case VMS_DIV: case VMS_REM: case VMS_MOD: case VMS_ADD: case VMS_SUB:
            case VMS_AND: case VMS_OR: case VMS_XOR: case VMS_SHL: case VMS_SHR:
                // Top first, so A before B. CheckForm has already refused pairs without a result
                // type, which makes the cast to unsigned sound.
                if (!Pop(i, s, ClassOf(a)) || !Pop(i, s, ClassOf(b)) ||
                    !Push(i, s, ClassOf(static_cast<uint32_t>(VM_ArithResultType(slot, b, a)))))
                    return false;
                break;
            case VMS_CMP:
                if (!Pop(i, s, ClassOf(a)) || !Pop(i, s, ClassOf(b)) || !Push(i, s, VMC_RAW4)) return false;
                break;
            case VMS_B: return Merge(BranchTarget(i, w), s.Layout());
            case VMS_BT:
            case VMS_BF:
                // The condition is gone on both paths, so the target and the next entry get the
                // same layout.
                if (!Pop(i, s, VMC_RAW4)) return false;
                return Merge(BranchTarget(i, w), s.Layout()) && Merge(next, s.Layout());
            case VMS_RET:
                if (a == VMT_VAR) {
                    if (s.Empty()) return Error(i, "value stack underflow");
                    // Pop is called here for its message: the top is known not to be a variable,
                    // so this reports the mismatch.
                    if (s.Top() != VMC_VAR) return Pop(i, s, VMC_VAR);
                    // A parent of 0 means the returned variable is the only entry, with nothing
                    // under it to release, so the shorter handler can take over.
                    if (m_p->shapes[s.Layout()].parent == 0) m_p->handlers[i].handler = DoRetValue;
                    return true;
                }
                // A raw entry leaves as a whole variable (made in its place),
                // undefined is pushed and returned.
                if (a != VMT_EXTENDED && !Pop(i, s, ClassOf(a))) return false;
                // The push is there for its limits: a 4-byte value becomes a 16-byte variable in
                // its place, and maxStack must have room for it. No successor is merged, as the
                // path ends here.
                return Push(i, s, VMC_VAR);
            case VMS_EXIT:
                // Other paths cannot arrive with a different stack, since Merge would refuse them,
                // so one look at this layout is enough to choose the handler.
                if (s.Empty()) m_p->handlers[i].handler = DoExitEmpty;
                return true;
            case VMS_CALL: {
                // The arguments (under the callee and its self for a function
                // value) give way to one value.
                int32_t n = static_cast<int32_t>(w & 0xFFFF) + (a == VMT_VAR ? 2 : 0);
                for (int32_t k = 0; k < n; ++k)
                    if (!Pop(i, s, VMC_VAR)) return false;
                if (!Push(i, s, VMC_VAR)) return false;
                // The plain call handler is chosen first and handed over as the fallback for the
                // builtin forms.
                m_p->handlers[i].handler = VM_SelectBuiltinFormHandler(
                    w, m_p->handlers[i].operands, VM_SelectCallHandler(w, m_p->handlers[i].operands));
                // A script call's site, or a function value's (VMCallSite).
                if (m_p->handlers[i].handler == DoCallScript || a == VMT_VAR) KeepInstructionCaches();
                break;
            }
            case VMS_POP_NULL:
            case VMS_POP_NULL_EXT:
                if (!Pop(i, s, ClassOf(a))) return false;
                break;
            default: return Error(i, "instruction not supported");
        }
        return Merge(next, s.Layout());
    }

    // The class of an int32 pushed by instruction i: the instance operands
    // -9 and -10 are told apart from other words.
    VMClass ImmediateClass(int32_t i) const {
        const VMResolved& r = m_p->handlers[i];
        int32_t source = VM_ImmediateSource(r.word);
        int32_t v = source == 0 ? VMInsn_Low16(r.word) : source == 1 ? static_cast<int32_t>(r.operands[0]) : 0;
        return v == VM_INSTANCE_STACK_VALUE ? VMC_INSTANCE_VALUE : v == VM_INSTANCE_STACK_KEY ? VMC_INSTANCE_KEY : VMC_RAW4;
    }

    // The reference parts of a variable access (top first): the array index,
    // the instance word, the values an instance of -9 or -10 designates.
    bool TakeReference(int32_t i, Shape& s, uint32_t ref) {
        if (VMVarRef_PopsIndex(ref, VMInsn_Slot(m_p->handlers[i].word) == VMS_PUSH) && !Pop(i, s, VMC_RAW4)) return false;
        int32_t instance = 0;
        if (ref & VMREF_INSTANCE_IN_WORD) {
            instance = VMVarRef_Instance(ref, m_p->handlers[i].word);
        } else {
            // An empty stack is given a plain class only so that Top is not read; the Pop that
            // follows reports the underflow.
            VMClass c = s.Empty() ? VMC_RAW4 : s.Top();
            if (!Pop(i, s, VMC_RAW4)) return false;
            instance = c == VMC_INSTANCE_VALUE ? VM_INSTANCE_STACK_VALUE : c == VMC_INSTANCE_KEY ? VM_INSTANCE_STACK_KEY : 0;
        }
        int32_t values = instance == VM_INSTANCE_STACK_VALUE ? 1 : instance == VM_INSTANCE_STACK_KEY ? 2 : 0;
        for (int32_t k = 0; k < values; ++k)
            if (!Pop(i, s, VMC_VAR)) return false;
        return true;
    }

    // The two store forms differ in order. With type A int32 the value is on top and the reference
    // parts under it; with type A variable the reference parts come first and the value last.
    bool StepPop(int32_t i, uint32_t w, Shape& s) {
        uint32_t a = VMInsn_TypeA(w), b = VMInsn_TypeB(w);
        if (a == VMT_EXTENDED) {
            // Rotate: the top entry and the entries below it worth its width
            // change places, then whole entries are dropped.
            int32_t width = VM_RotateWidth(w), drop = VM_RotateDrop(w);
            std::vector<VMClass> top, below, dropped;
            if (width > 0) {
                // Only a single entry on top may be rotated, so its width must match exactly; the
                // entries below may be several as long as their widths add up to it.
                if (s.Empty() || kVMClassWidth[s.Top()] != width) return Error(i, "rotate of an entry of another width");
                if (!TakeBytes(i, s, width, top) || !TakeBytes(i, s, width, below) || !PushAll(i, s, top) ||
                    !PushAll(i, s, below))
                    return false;
            }
            return TakeBytes(i, s, drop, dropped);
        }
        VMClass value = b == VMT_UNSET || b == VMT_DELETE ? VMC_RAW4 : ClassOf(b);
        bool takesValue = b != VMT_UNSET && b != VMT_DELETE;
        if (a == VMT_INT32 && !Pop(i, s, value)) return false;
        if (!TakeReference(i, s, m_p->handlers[i].operands[0])) return false;
        if (a == VMT_VAR && takesValue && !Pop(i, s, value)) return false;
        // The delete form leaves one variable as its result, while the other forms leave nothing.
        return b != VMT_DELETE || Push(i, s, VMC_VAR);
    }

    bool StepBreak(int32_t i, int32_t sub, Shape& s) {
        switch (sub) {
            // Only looks at the top: the word stays on the stack. Pop is reached only when the
            // class is wrong, and then gives the error.
            case -1: return s.Empty() ? Error(i, "value stack underflow") : (VM_ReadClass(s.Top()) == VMC_RAW4 || Pop(i, s, VMC_RAW4));
            case -2:
            // An index and the variable under it give way to one variable.
            case -4: return Pop(i, s, VMC_RAW4) && Pop(i, s, VMC_VAR) && Push(i, s, VMC_VAR);
            // Takes the index and two variables and leaves nothing.
            case -3: return Pop(i, s, VMC_RAW4) && Pop(i, s, VMC_VAR) && Pop(i, s, VMC_VAR);
            case -5: return Pop(i, s, VMC_RAW4);
            case -6: return Push(i, s, VMC_RAW4);
            // The variable stays and a word is pushed above it. If the top is something else, Pop
            // serves to report it.
            case -10: return s.Empty() ? Error(i, "value stack underflow")
                                       : (s.Top() == VMC_VAR ? Push(i, s, VMC_RAW4) : Pop(i, s, VMC_VAR));
            case -11: return Push(i, s, VMC_VAR);
            default: return true;  // -7, -8, -9
        }
    }

    // A verified variable access that can go straight to its cell;
    // `stackValue`: a -9 word (over its value) was on top before it.
    void SelectVariable(int32_t i, bool stackValue) {
        VMResolved& r = m_p->handlers[i];
        VMHandler chosen = VM_SelectVariableHandler(r.word, r.operands, stackValue, r.handler);
        // The direct local forms read the frame's slot unchecked: code whose
        // slots the frame does not lay keeps the general ones.
        if (m_p->slotSpan > 0 || !VM_ReadsFrameSlot(chosen)) r.handler = chosen;
        // Tests the handler actually kept, not the one proposed, so no caches are made for a
        // choice that was turned down.
        if (VM_KeepsMemberCache(r.handler)) KeepInstructionCaches();
        // The -9 word and the member access after it as one entry.
        if (i > 0)
            if (VMHandler h = VM_SelectStructMemberHandler(m_p->handlers + i - 1, m_p->count - i + 1))
                m_p->handlers[i - 1].handler = h;
        // A local struct's member access of three entries (two with the -9
        // in the access's word), reached in either order.
        for (int32_t first : {i - 2, i - 1, i}) {
            if (first < 0) continue;
            if (VMHandler h = VM_SelectLocalMemberHandler(m_p->handlers + first, m_p->count - first))
                m_p->handlers[first].handler = h;
        }
    }
    static bool StackValueOnTop(const Shape& s) { return !s.Empty() && s.Top() == VMC_INSTANCE_VALUE; }

    // Entries of one width move entry by entry (see VM_SelectSwapHandler).
    void SelectSwap(int32_t i, const std::vector<VMClass>& top, const std::vector<VMClass>& below) {
        if (top.empty() || below.empty()) return;
        int32_t width = kVMClassWidth[top[0]];
        // One entry of another width sets width to 0, and no later entry can match that, so mixed
        // swaps reach the selector as 0.
        for (VMClass c : top) width = kVMClassWidth[c] == width ? width : 0;
        for (VMClass c : below) width = kVMClassWidth[c] == width ? width : 0;
        // Null means no special form for these counts, and the entry keeps its general handler.
        if (VMHandler h = VM_SelectSwapHandler(width, static_cast<int32_t>(top.size()), static_cast<int32_t>(below.size())))
            m_p->handlers[i].handler = h;
    }

    // A jump's entry holds the distance to its target (VM_JumpTarget).
    int32_t BranchTarget(int32_t i, uint32_t w) const {
        // Build has replaced a jump's operand with a signed byte distance, so dividing by the
        // entry size gives entries: -3 * kEntryBytes leads to i - 3. Branches of with-blocks are
        // not rewritten and still go through the word offset and the map.
        if (VM_IsJumpWord(w)) return i + static_cast<int32_t>(m_p->handlers[i].operand) / kEntryBytes;
        return m_p->offsetMap[Pc(i) / 4 + VMInsn_BranchOffset(w)];
    }

    // Borrowed from the caller, who also frees it; a failed run leaves it usable for another entry
    // point.
    VMPrepared* m_p;
    char* m_error;
    size_t m_errorSize;
    // Entries that have a layout but have not been stepped yet, taken last in, first out.
    std::vector<int32_t> m_work;
    // Entries given their first layout in this run: Run chooses handlers for them, and Fail takes
    // their layouts back.
    std::vector<int32_t> m_touched;
};

}  // namespace

// Interns the stack made by putting c on a known layout, so the same pushes always lead to the
// same id. The key keeps the class in its low three bits: layout 5 with class value 3 gives 5 * 8
// + 3 = 43. A new node gets a higher id than its parent, so following parents ends at 0, the empty
// stack.
int32_t VMLayouts::Push(int32_t layout, VMClass c) {
    uint64_t key = (static_cast<uint64_t>(static_cast<uint32_t>(layout)) << 3) | c;
    auto it = m_index.find(key);
    if (it != m_index.end()) return it->second;
    int32_t id = static_cast<int32_t>(m_nodes.size());
    m_nodes.push_back({layout, m_nodes[static_cast<size_t>(layout)].height + kVMClassWidth[c], c});
    m_index.emplace(key, id);
    return id;
}

// Works in passes: check and count the instructions, allocate, fill the entries and the offset
// map, then check branches and rewrite jumps. Stack effects are left to the verify functions. The
// words are not copied: the record and its entries point into code, which must outlive them.
// Returns null with a message when the block is refused; length 0 is accepted, even with a null
// pointer.
VMPrepared* VMPrepared_Build(const uint32_t* code, int32_t length, char* error, size_t errorSize) {
    if (length < 0 || (length & 3) != 0 || (length > 0 && !code)) {
        SetError(error, errorSize, "the length %d is not a whole number of words", length);
        return nullptr;
    }
    int32_t words = length / 4;
    int32_t count = 0;
    for (int32_t off = 0; off < words; ++count) {
        uint32_t w = code[off];
        int32_t size = VMInsn_Size(w) / 4;
        // Must come before CheckForm, which may read the operand words. A push of a double, for
        // example, is 12 bytes and needs 3 words left.
        if (off + size > words) {
            SetError(error, errorSize, "operands run past the end (offset %d)", off * 4);
            return nullptr;
        }
        if (const char* why = CheckForm(w, code + off + 1)) {
            SetError(error, errorSize, "%s (offset %d)", why, off * 4);
            return nullptr;
        }
        off += size;
    }

    // Whatever is made before a block is refused goes with the record.
    auto* p = new VMPrepared();
    try {
        p->code = code;
        p->length = length;
        p->count = count;
        // One more than count in this array and in layouts, for the end entry that code running
        // off the block arrives at.
        p->handlers = static_cast<VMResolved*>(MEM_ALLOC(sizeof(VMResolved) * (static_cast<uint64_t>(count) + 1)));
        p->offsetMap = static_cast<int32_t*>(MEM_ALLOC_RAW(sizeof(int32_t) * (static_cast<uint64_t>(words) + 1)));
        p->layouts = static_cast<int32_t*>(MEM_ALLOC_RAW(sizeof(int32_t) * (static_cast<uint64_t>(count) + 1)));
        p->maxStack = 0;
        p->refs = 0;
        // Bytes of 0xFF make each int32 -1. In offsetMap that stays on operand words, which is how
        // a branch into the middle of an instruction is found; in layouts it means not reached.
        // The map's last element is set separately below.
        memset(p->offsetMap, 0xFF, sizeof(int32_t) * static_cast<size_t>(words));
        memset(p->layouts, 0xFF, sizeof(int32_t) * (static_cast<size_t>(count) + 1));
        p->frameSlots = 0;
        p->slotSpan = 0;
        bool observesScope = false;
        int32_t i = 0;
        for (int32_t off = 0; off < words; ++i) {
            uint32_t w = code[off];
            p->offsetMap[off] = i;
            // The word after the instruction is read only when the size says it is an operand, so
            // the last instruction does not read past the block.
            uint32_t id = VMInsn_Size(w) > 4 ? static_cast<uint32_t>(VMVarRef_Id(code[off + 1])) : 0;
            p->handlers[i] = {VM_SelectHandler(w), code + off + 1, w, id, nullptr};
            int32_t local = NamedLocalSlot(w, code + off + 1);
            // The highest slot named decides the size: slots 0 and 4 give 5. The -1 for no slot
            // never passes the comparison, as frameSlots starts at 0.
            if (local == kObservesScope) observesScope = true;
            else if (local >= p->frameSlots) p->frameSlots = local + 1;
            off += VMInsn_Size(w) / 4;
        }
        // Past the cap a slot would make every call's frame large: such code
        // keeps its locals in its locals object.
        p->slotSpan = p->frameSlots > VM_MAX_FRAME_SLOTS ? 0 : p->frameSlots;
        if (observesScope || p->frameSlots > VM_MAX_FRAME_SLOTS) p->frameSlots = 0;
        // The end of the code maps to the end entry, so a branch to just past the last instruction
        // is valid.
        p->offsetMap[words] = count;
        p->handlers[count] = {nullptr, VM_OperandsAt(code, length), 0, 0, nullptr};
        // Fusing may change handlers, so threading has to follow it.
        VM_FuseHandlers(p->handlers, count);
        VM_ThreadEntries(p->handlers, count);

        for (i = 0; i < count; ++i) {
            uint32_t w = p->handlers[i].word;
            if (!IsBranch(w)) continue;
            int32_t pc = VM_EntryPc(p->handlers + i, p->handlers);
            // The sum is in words and 64 bits wide, so it cannot overflow before the range test.
            // The range is tested before the map is indexed, and -1 there marks an operand word.
            int64_t target = static_cast<int64_t>(pc / 4) + VMInsn_BranchOffset(w);
            if (target < 0 || target > words || (target < words && p->offsetMap[target] < 0)) {
                SetError(error, errorSize, "branch target is not an instruction (offset %d)", pc);
                VMPrepared_Free(p);
                return nullptr;
            }
        }
        // Every jump found its target: its entry now holds the distance there
        // in bytes (at most 2^22 entries either way: the offset's 23 bits).
        for (i = 0; i < count; ++i) {
            VMResolved& r = p->handlers[i];
            if (!VM_IsJumpWord(r.word)) continue;
            int32_t target = p->offsetMap[VM_EntryPc(&r, p->handlers) / 4 + VMInsn_BranchOffset(r.word)];
            // Replaces the variable id stored when the entry was filled. A jump from entry 10 to
            // entry 7 stores -3 * kEntryBytes, kept as unsigned and read back as signed.
            r.operand = static_cast<uint32_t>((target - i) * kEntryBytes);
        }
    } catch (...) {
        VMPrepared_Free(p);
        throw;
    }
    return p;
}

// Checks the code reachable from this offset, starting with an empty stack. It can be called again
// for other offsets: entries already verified are not stepped again, but must be reached with the
// same layout. An offset equal to the length is accepted and means nothing runs.
bool VMPrepared_VerifyEntry(VMPrepared* p, uint32_t entryOffset, char* error, size_t errorSize) {
    if ((entryOffset & 3) != 0 || entryOffset > static_cast<uint32_t>(p->length) || p->offsetMap[entryOffset / 4] < 0) {
        SetError(error, errorSize, "entry offset %u is not an instruction", entryOffset);
        return false;
    }
    return Verifier(p, error, errorSize).Run(p->offsetMap[entryOffset / 4]);
}

// Like VMPrepared_VerifyEntry, but starts from a given layout, which must be an id from this
// record's shapes. The end of the code is refused here, since a handler needs an instruction to
// start at.
bool VMPrepared_VerifyHandlerEntry(VMPrepared* p, uint32_t offset, int32_t layout, char* error, size_t errorSize) {
    if ((offset & 3) != 0 || offset >= static_cast<uint32_t>(p->length) || p->offsetMap[offset / 4] < 0) {
        SetError(error, errorSize, "handler offset %u is not an instruction", offset);
        return false;
    }
    return Verifier(p, error, errorSize).Run(p->offsetMap[offset / 4], layout);
}

// Does not look at refs, so the caller must know that nobody still uses the record. The bytecode
// is not freed, as the record only points to it.
void VMPrepared_Free(VMPrepared* p) {
    if (!p) return;
    MEM_FREE(p->handlers);
    MEM_FREE(p->offsetMap);
    MEM_FREE(p->layouts);
    MEM_FREE(p->memberCaches);
    delete p;
}

// Walks from the top entry down to the empty layout, with sp rising by each entry's width. The top
// keep entries are passed over but still move sp: with keep 1 and a variable over a string, the
// release starts at sp + 16 with the string.
void VM_ReleaseStackEntries(const VMPrepared* p, int32_t layout, uint8_t* sp, int32_t keep) {
    for (; layout > 0; layout = p->shapes[layout].parent) {
        VMClass c = p->shapes[layout].cls;
        if (keep > 0) --keep;
        else VM_ReleaseStackEntry(c, sp);
        sp += kVMClassWidth[c];
    }
}

// Strings, variables and with-block records hold something to release. The other classes are plain
// words and need nothing.
void VM_ReleaseStackEntry(VMClass c, uint8_t* p) {
    if (c == VMC_STRING) VM_ReleaseString(VM_Load<SharedString*>(p));
    else if (c == VMC_VAR) VM_FreeStackValue(p);
    else if (c == VMC_WITH) VM_FreeWithRecord(p);
}
