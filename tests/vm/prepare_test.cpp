// Preparing bytecode: malformed blocks are refused with a reason and never
// run; shared bytecode shares one handler array; released arrays leave the
// cache; CODE chunk entries are read with every field checked.
#include <cstring>

#include "vm/bytecode_verifier.h"
#include "vm/variable_access.h"
#include "vm/code_cache.h"
#include "vm/threaded_bodies.h"
#include "vm/threaded_number_forms.h"
#include "vm/vm_stack.h"
#include "vm_fixture.h"

namespace {

class Prepare : public VMTest {
protected:
    // Why the assembled program is refused ("" when it is accepted).
    static std::string Refusal(const std::string& text) {
        auto code = Asm_MakeCode(text);
        return code->buffer->Prepare() ? "" : code->buffer->Error();
    }
    static std::string RefusalOfWords(std::vector<uint32_t> words, int32_t length = -1) {
        AsmProgram p;
        p.words = std::move(words);
        auto code = Asm_MakeCode(p);
        if (length >= 0) code->buffer->m_size = length;
        return code->buffer->Prepare() ? "" : code->buffer->Error();
    }
};

TEST_F(Prepare, MalformedBlocksAreRefusedWithTheReason) {
    struct Row {
        const char* program;
        const char* reason;
    } rows[] = {
        {"word 0x40020000", "operands run past the end (offset 0)"},
        {"pushi 1\n b +5", "branch target is not an instruction (offset 4)"},
        {"push.i 5\n b -1", "branch target is not an instruction (offset 8)"},
        {"pushloc 0", "missing operand (offset 0)"},
        {"push.f 1", "float values are not supported (offset 0)"},
        {"add.i.i", "value stack underflow (offset 0)"},
        {"push.d 1\n popnull.s", "an 8-byte word where a string is read (offset 12)"},
        {"push.d 1\n ret.i", "an 8-byte word where a 4-byte word is read (offset 12)"},
        {"push.d 1\n ret.f", "float values are not supported (offset 12)"},
        {"push.s #999999", "string index out of range (offset 0)"},
        {"break -1", "value stack underflow (offset 0)"},
        {"cmp.i.i 0", "comparison kind 0 (offset 0)"},
        {"pushi 1\n pushi 2\n add.b.s", "no result for these types (offset 8)"},
        {"pushi 1\n dup.i swap 1 1", "value stack underflow (offset 4)"},
        {"push.d 1\n pushi 1\n dup.i swap 1 1", "a swap splits a stack entry (offset 16)"},
        {R"(
            pushi 1
            bt other
            pushi 2
        other:
            exit)", "the value stack differs where paths meet (offset 12)"},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(Refusal(r.program), r.reason) << r.program;
    }
    EXPECT_EQ(RefusalOfWords({0x04000000u}, 3), "the length 3 is not a whole number of words");
}

TEST_F(Prepare, ARefusedBlockNeverRuns) {
    std::string msg = RunError("pushi 1\n popnull.v");
    EXPECT_NE(msg.find("invalid bytecode"), std::string::npos) << msg;
    EXPECT_NE(msg.find("a 4-byte word where a value is read (offset 4)"), std::string::npos) << msg;

    ReportDirectly();
    auto code = Asm_MakeCode("add.i.i");
    RValue result = RValue_MakeReal(42);
    EXPECT_FALSE(VM_ExecScript(code.get(), nullptr, nullptr, &result, nullptr, 0, nullptr));
    EXPECT_EQ(result.real, 42.0);  // untouched
    EXPECT_EQ(VMStack_UsedCount(), 0);
}

TEST_F(Prepare, UnknownExtendedOperationsRaiseWhenRun) {
    EXPECT_EQ(Refusal("break 5\n exit"), "");
    EXPECT_EQ(RunError("break 5\n exit"), "Unhandled break instruction 00000005");
}

TEST_F(Prepare, AnEmptyBlockRunsNothing) {
    auto code = Asm_MakeCode("");
    ASSERT_TRUE(code->buffer->Prepare());
    EXPECT_EQ(code->buffer->m_pHandlers[0].handler, nullptr);
    RValue result = RValue_MakeReal(3);
    EXPECT_TRUE(VM_ExecScript(code.get(), nullptr, nullptr, &result, nullptr, 0, nullptr));
    EXPECT_EQ(result.real, 3.0);
}

TEST_F(Prepare, EntriesOverOneBytecodeShareTheHandlerArray) {
    AsmProgram p = Asm_Assemble(R"(
        pushi 1
        conv.i.v
        ret.v
    second:
        pushi 2
        conv.i.v
        ret.v)");
    auto first = Asm_MakeCode(p);
    auto other = std::make_unique<CodeEntry>(-1, false);
    // The second entry runs the same words from the second function's start.
    CodeEntry_SetBytecode(other.get(), "second", first->buffer->m_pBuffer, first->buffer->m_size,
                          static_cast<uint32_t>(p.labels["second"]), 0, 0, 0, false);
    ASSERT_TRUE(first->buffer->Prepare());
    ASSERT_TRUE(other->buffer->Prepare());
    EXPECT_EQ(first->buffer->m_pHandlers, other->buffer->m_pHandlers);

    RValue a = g_undefinedRV, b = g_undefinedRV;
    VM_ExecScript(first.get(), nullptr, nullptr, &a, nullptr, 0, nullptr);
    VM_ExecScript(other.get(), nullptr, nullptr, &b, nullptr, 0, nullptr);
    EXPECT_EQ(a.real, 1.0);
    EXPECT_EQ(b.real, 2.0);

    // An entry offset inside an instruction is refused for that entry alone.
    auto bad = std::make_unique<CodeEntry>(-1, false);
    CodeEntry_SetBytecode(bad.get(), "bad", first->buffer->m_pBuffer, first->buffer->m_size, 2, 0, 0, 0, false);
    EXPECT_FALSE(bad->buffer->Prepare());
    EXPECT_STREQ(bad->buffer->Error(), "entry offset 2 is not an instruction");
    other.reset();
    bad.reset();
    EXPECT_TRUE(first->buffer->Prepare());
}

TEST_F(Prepare, TheLastReleaseRemovesTheCacheEntry) {
    auto code = Asm_MakeCode("exit");
    const uint32_t* words = code->buffer->m_pBuffer;
    ASSERT_TRUE(code->buffer->Prepare());
    EXPECT_NE(CodeCache_Find(words), nullptr);
    code->buffer->Release();
    EXPECT_EQ(code->buffer->m_pHandlers, nullptr);
    EXPECT_EQ(CodeCache_Find(words), nullptr);
    ASSERT_TRUE(code->buffer->Prepare());  // prepared again from the words
    code.reset();
    EXPECT_EQ(CodeCache_Find(words), nullptr);
}

TEST_F(Prepare, BytecodeAtAnAddressWithAnotherLengthIsRefused) {
    auto code = Asm_MakeCode("pushi 1\n popnull.i\n exit");
    ASSERT_TRUE(code->buffer->Prepare());
    auto other = std::make_unique<CodeEntry>(-1, false);
    CodeEntry_SetBytecode(other.get(), "short", code->buffer->m_pBuffer, 4, 0, 0, 0, 0, false);
    EXPECT_FALSE(other->buffer->Prepare());
}

TEST_F(Prepare, TheCacheGrowsAndForgets) {
    std::vector<std::unique_ptr<CodeEntry>> codes;
    for (int i = 0; i < 40; ++i) {
        codes.push_back(Asm_MakeCode("exit"));
        ASSERT_TRUE(codes.back()->buffer->Prepare());
    }
    int32_t before = CodeCache_Count();
    for (size_t i = 0; i < codes.size(); i += 2) codes[i].reset();
    EXPECT_EQ(CodeCache_Count(), before - 20);
    for (size_t i = 1; i < codes.size(); i += 2) EXPECT_NE(CodeCache_Find(codes[i]->buffer->m_pBuffer), nullptr);
}

// A call keeps in its frame the local slots its code names (one past the
// highest), whatever form names them; code that reaches an enclosing scope
// through its locals object, or names a slot past the cap, keeps none.
TEST_F(Prepare, TheFrameHoldsTheLocalSlotsTheCodeNames) {
    auto ref = [](int32_t slot, int32_t instance) {
        return std::to_string(static_cast<uint32_t>(slot) | VMREF_NO_INDEX | VMREF_INSTANCE_IN_WORD) + " lo=" +
               std::to_string(instance & 0xFFFF);
    };
    const int32_t local = VM_INSTANCE_LOCAL, scope = VM_INSTANCE_ARGUMENT_SCOPE;
    struct Row {
        std::string program;
        int32_t slots;
    } rows[] = {
        {"push.d 1\n popnull.d", 0},
        {"push.v " + ref(3, local) + "\n popnull.v", 4},
        {"pushloc.v 0 6\n popnull.v", 7},
        {"push.d 1\n conv.d.v\n pop.v.v 0 " + ref(2, local) + "\n push.d 1\n pop.v.d 0 " + ref(5, local), 6},
        // The local's slot popped from the stack names none.
        {"pushi -7\n push.v " + std::to_string(9 | VMREF_NO_INDEX) + "\n popnull.v", 0},
        {"push.v " + ref(1, scope) + "\n popnull.v\n push.v " + ref(2, local) + "\n popnull.v", 3},
        {"push.v " + ref(0x100, scope) + "\n popnull.v\n push.v " + ref(2, local) + "\n popnull.v", 0},
        {"push.v " + ref(VM_MAX_FRAME_SLOTS - 1, local) + "\n popnull.v", VM_MAX_FRAME_SLOTS},
        {"push.v " + ref(VM_MAX_FRAME_SLOTS, local) + "\n popnull.v", 0},
    };
    for (const Row& row : rows) {
        auto code = Asm_MakeCode(row.program);
        ASSERT_TRUE(code->buffer->Prepare()) << row.program << ": " << code->buffer->Error();
        EXPECT_EQ(code->buffer->m_pPrepared->frameSlots, row.slots) << row.program;
    }
}

// A return of a variable that is all the stack holds, and an exit over an
// empty stack, have nothing below to release: they get their own handlers;
// any other return or exit keeps the general one.
TEST_F(Prepare, ReturnsOverNothingElseGetTheirOwnHandlers) {
    struct Row {
        std::string program;
        VMHandler last;  // the handler of the last instruction
    } rows[] = {
        {"push.d 1\n conv.d.v\n ret.v", DoRetValue},
        {"push.s \"left\"\n conv.s.v\n push.d 1\n conv.d.v\n ret.v", DoRet},
        {"push.d 1\n ret.v", nullptr},  // refused: a real is not a variable
        {"ret.e", DoRet},  // undefined is pushed first
        {"exit", DoExitEmpty},
        {"push.d 1\n exit", DoExit},
    };
    for (const Row& row : rows) {
        auto code = Asm_MakeCode(row.program);
        if (!row.last) {
            EXPECT_FALSE(code->buffer->Prepare()) << row.program;
            continue;
        }
        ASSERT_TRUE(code->buffer->Prepare()) << row.program << ": " << code->buffer->Error();
        EXPECT_EQ(code->buffer->m_pHandlers[code->buffer->m_pPrepared->count - 1].handler, row.last) << row.program;
    }
}

// `local.m(...)` - the local's value copied or the local pushed again,
// then `pushi -9; push.v m; call.v n`, or `push.v m; call.v n` with the -9
// in the member read's word - runs as one entry from the local's push; the
// entries after it keep their handlers. Other receivers do not.
TEST_F(Prepare, AMethodCallOnALocalStructIsOneEntry) {
    auto local = [](int32_t slot) {
        return "push.v " + std::to_string(slot | VMREF_NO_INDEX | VMREF_INSTANCE_IN_WORD) + " lo=" +
               std::to_string(VM_INSTANCE_LOCAL & 0xFFFF) + "\n";
    };
    const std::string pushed = "pushi -9\npush.v " + std::to_string(VMREF_NO_INDEX | 5) + "\n";
    const std::string inWord = "push.v " + std::to_string(VMREF_NO_INDEX | VMREF_INSTANCE_IN_WORD | 5) + " lo=" +
                               std::to_string(VM_INSTANCE_STACK_VALUE & 0xFFFF) + "\n";
    const std::string argument = "push.d 1\nconv.d.v\n";
    for (const std::string& member : {pushed, inWord}) {
        const VMHandler fusedHandler = member == pushed ? DoCallLocalMethod : DoCallLocalValueMethod;
        const int32_t toCall = member == pushed ? 4 : 3;  // the call's entry after the fused one
        struct Row {
            std::string program;
            int32_t fused;  // the entry that runs the call, -1 for none
        } rows[] = {
            {local(0) + "dup.v 0\n" + member + "call.v 0\nret.v", 0},
            {argument + local(0) + local(0) + member + "call.v 1\nret.v", 2},
            {local(0) + local(1) + member + "call.v 0\nret.v", -1},  // self and the struct read differ
            {local(0) + "dup.v 0\n" + member + "popnull.v\npopnull.v\nexit", -1},  // no call
            {"call.i 0 0\ndup.v 0\n" + member + "call.v 0\nret.v", -1},          // not a local
        };
        for (const Row& row : rows) {
            auto code = Asm_MakeCode(row.program);
            ASSERT_TRUE(code->buffer->Prepare()) << row.program << ": " << code->buffer->Error();
            const VMResolved* in = code->buffer->m_pHandlers;
            for (int32_t i = 0; i < code->buffer->m_pPrepared->count; ++i) {
                EXPECT_EQ(in[i].handler == fusedHandler, i == row.fused) << row.program << " entry " << i;
                EXPECT_NE(in[i].handler, member == pushed ? DoCallLocalValueMethod : DoCallLocalMethod);
            }
            if (row.fused >= 0) {
                EXPECT_EQ(in[row.fused + toCall].handler, DoCall);
            }
        }
    }
}

// `local.m op= v`: the read (`push.v local; dup.v 0; [pushi -9;] push.v m`)
// and the store (`dup.v swap 1 1; [pushi -9;] pop.v.v m`) run as one entry
// each, with the -9 pushed or in the member access's word; the entries
// after each keep their handlers. A method call over the same read is the
// call's entry, and other reads and stores are not fused.
TEST_F(Prepare, ACompoundAssignmentToALocalStructsMemberIsTwoEntries) {
    const std::string local = "push.v " + std::to_string(VMREF_NO_INDEX | VMREF_INSTANCE_IN_WORD) + " lo=" +
                              std::to_string(VM_INSTANCE_LOCAL & 0xFFFF) + "\n";
    const std::string inWord = std::to_string(VMREF_NO_INDEX | VMREF_INSTANCE_IN_WORD | 5) + " lo=" +
                               std::to_string(VM_INSTANCE_STACK_VALUE & 0xFFFF) + "\n";
    const std::string pushedWord = std::to_string(VMREF_NO_INDEX | 5) + "\n";
    const std::string wordRead = "push.v " + inWord, wordStore = "pop.v.v 0 " + inWord;
    const std::string pushedRead = "pushi -9\npush.v " + pushedWord, pushedStore = "pushi -9\npop.v.v 0 " + pushedWord;
    const std::string add = "pushi 1\nadd.i.v\ndup.v swap 1 1\n";
    struct Row {
        std::string program;
        VMHandler read, store;  // the fused entries expected, once each (null: none)
    } rows[] = {
        {local + "dup.v 0\n" + wordRead + add + wordStore + "exit", DoPushLocalKeptValueMember, DoSwapPopValueMember},
        {local + "dup.v 0\n" + pushedRead + add + pushedStore + "exit", DoPushLocalKeptMember, DoSwapPopStructMember},
        {local + "dup.v 0\n" + wordRead + "call.v 0\npopnull.v\nexit", nullptr, nullptr},  // the call's entry
        {"call.i 0 0\ndup.v 0\n" + wordRead + add + wordStore + "exit", nullptr, DoSwapPopValueMember},  // not a local
        {local + local + "dup.v swap 1 1\npop.v.v 0 " + local.substr(7) + "popnull.v\nexit", nullptr,
         nullptr},  // the swap before a local's store
    };
    for (const Row& row : rows) {
        auto code = Asm_MakeCode(row.program);
        ASSERT_TRUE(code->buffer->Prepare()) << row.program << ": " << code->buffer->Error();
        const VMResolved* in = code->buffer->m_pHandlers;
        int32_t reads = 0, stores = 0;
        for (int32_t i = 0; i < code->buffer->m_pPrepared->count; ++i) {
            for (VMHandler h : {DoPushLocalKeptValueMember, DoPushLocalKeptMember}) reads += in[i].handler == h;
            for (VMHandler h : {DoSwapPopValueMember, DoSwapPopStructMember}) stores += in[i].handler == h;
            if (row.read && in[i].handler == row.read) {
                EXPECT_EQ(i, 0) << row.program;
            }
        }
        EXPECT_EQ(reads, row.read ? 1 : 0) << row.program;
        EXPECT_EQ(stores, row.store ? 1 : 0) << row.program;
        for (int32_t i = 0; row.store && i < code->buffer->m_pPrepared->count; ++i) {
            if (in[i].handler == DoSwapPopValueMember || in[i].handler == DoSwapPopStructMember) {
                EXPECT_EQ(in[i].handler, row.store) << row.program;
            }
        }
    }
}

// Each entry finds its instruction's offset from its operands, a local's
// entry holds the local's slot, and a jump's entry the distance to the
// entry it goes to, over instructions of one, two and three words.
TEST_F(Prepare, EntriesKeepTheirOffsetsTheirVariableIdsAndTheirJumpsTargets) {
    const std::string ref = std::to_string(5 | VMREF_NO_INDEX | VMREF_INSTANCE_IN_WORD) + " lo=" +
                            std::to_string(VM_INSTANCE_LOCAL & 0xFFFF) + "\n";
    auto code = Asm_MakeCode("push.d 1.5\nconv.d.v\npop.v.v 0 " + ref + "top:\npush.v " + ref +
                             "push.i 70000\ncmp.i.v lt\nbf end\npush.v " + ref + "pushi 1\nadd.i.v\npop.v.v 0 " + ref +
                             "b top\nend:\nb over\npush.d 2.5\npopnull.d\nover:\n");
    ASSERT_TRUE(code->buffer->Prepare()) << code->buffer->Error();
    const VMResolved* in = code->buffer->m_pHandlers;
    const uint32_t* words = code->buffer->m_pBuffer;
    const int32_t count = code->buffer->m_pPrepared->count;
    int32_t jumps = 0;
    for (int32_t i = 0, pc = 0; i <= count; pc += i < count ? VMInsn_Size(in[i].word) : 0, ++i) {
        ASSERT_EQ(VM_EntryPc(in + i, in), pc) << "entry " << i;
        if (i == count) {
            EXPECT_EQ(pc, code->buffer->m_size);
            break;
        }
        EXPECT_EQ(in[i].word, words[pc / 4]) << "entry " << i;
        uint32_t slot = VMInsn_Slot(in[i].word);
        if (slot == VMS_B || slot == VMS_BF) {
            ++jumps;
            EXPECT_EQ(VM_EntryPc(VM_JumpTarget(in + i), in), pc + 4 * VMInsn_BranchOffset(in[i].word)) << "entry " << i;
        } else if ((slot == VMS_PUSH && VMInsn_TypeA(in[i].word) == VMT_VAR) || slot == VMS_POP) {
            EXPECT_EQ(VM_EntryId(in + i), 5) << "entry " << i;
        }
    }
    EXPECT_EQ(jumps, 3);
}

TEST_F(Prepare, TheNumberToVariableConversionsGetTheirOwnHandlers) {
    EXPECT_EQ(VM_SelectHandler(0x07520000u), vm_number::NumberToValue<int32_t>);
    EXPECT_EQ(VM_SelectHandler(0x07500000u), vm_number::NumberToValue<double>);
    EXPECT_EQ(VM_SelectHandler(0x07530000u), DoConv);
    EXPECT_EQ(VM_SelectHandler(0x07500100u), DoConv) << "the script form";
    EXPECT_EQ(VM_OperandSize(VMT_DEBUG_STRING), 0);
    EXPECT_EQ(VM_OperandSize(VMT_STRING), 4);
}

// ---- the CODE chunk -------------------------------------------------------------------------

class CodeChunk : public VMTest {
protected:
    void TearDown() override {
        Code_ClearChunk();
        VMTest::TearDown();
    }
    std::vector<uint8_t> file = std::vector<uint8_t>(256, 0);
    void Put32(size_t at, uint32_t v) { memcpy(&file[at], &v, 4); }
    void Put16(size_t at, uint16_t v) { memcpy(&file[at], &v, 2); }
};

TEST_F(CodeChunk, ModernEntriesPointAtSharedBytecode) {
    // Chunk at 16: count 1, offset of the entry (40).
    Put32(16, 1);
    Put32(20, 40);
    memcpy(&file[200], "scr_one", 8);
    Put32(40, 200);             // name
    Put32(44, 8);               // length
    Put16(48, 3);               // locals
    Put16(50, 2 | (4u << 13));  // two arguments, flag bit 2
    Put32(52, 128 - 52);        // bytecode relative to this field
    Put32(56, 4);               // entry offset
    Put32(128, 0x04000001);     // pushi 1 (with type 0)
    Put32(132, 0x1D000000);     // exit
    ASSERT_TRUE(Code_SetChunk(file.data(), file.size(), &file[16], 8, 17));
    CodeEntry entry(0, false);
    EXPECT_STREQ(entry.name, "scr_one");
    ASSERT_NE(entry.buffer, nullptr);
    EXPECT_EQ(entry.buffer->m_size, 8);
    EXPECT_EQ(entry.buffer->m_pBuffer, reinterpret_cast<const uint32_t*>(&file[128]));
    EXPECT_EQ(entry.entryOffset, 4u);
    EXPECT_EQ(entry.localsCount, 3);
    EXPECT_EQ(entry.argumentCount, 2);
    EXPECT_EQ(entry.flags, 4u);

    CodeEntry beyond(1, false);
    EXPECT_EQ(beyond.buffer, nullptr);
    EXPECT_STREQ(beyond.sourceText, "");
}

TEST_F(CodeChunk, OlderEntriesHoldTheirBytecode) {
    Put32(16, 1);
    Put32(20, 64);
    Put32(64, 0);  // no name
    Put32(68, 4);
    Put32(72, 0x1D000000);
    ASSERT_TRUE(Code_SetChunk(file.data(), file.size(), &file[16], 8, 14));
    CodeChunkEntry e;
    ASSERT_TRUE(Code_ReadChunkEntry(0, &e));
    EXPECT_EQ(e.name, nullptr);
    EXPECT_EQ(e.bytecode, reinterpret_cast<const uint32_t*>(&file[72]));
    EXPECT_EQ(e.entryOffset, 0u);
}

TEST_F(CodeChunk, FieldsPointingOutsideTheFileAreRefused) {
    EXPECT_FALSE(Code_SetChunk(file.data(), file.size(), &file[250], 16, 17));  // chunk past the end
    Put32(16, 1000);
    EXPECT_FALSE(Code_SetChunk(file.data(), file.size(), &file[16], 8, 17));  // count past the chunk

    Put32(16, 3);
    Put32(20, 250);  // entry header past the end
    Put32(24, 40);
    Put32(28, 80);
    Put32(40, 0);
    Put32(44, 4096);  // bytecode longer than the file
    Put32(52, 0);
    Put32(80, 255);  // name without its terminating zero inside the file
    file[255] = 'x';
    ASSERT_TRUE(Code_SetChunk(file.data(), file.size(), &file[16], 16, 17));
    CodeChunkEntry e;
    EXPECT_FALSE(Code_ReadChunkEntry(0, &e));
    EXPECT_FALSE(Code_ReadChunkEntry(1, &e));
    EXPECT_FALSE(Code_ReadChunkEntry(2, &e));
    EXPECT_FALSE(Code_ReadChunkEntry(3, &e));
}

}  // namespace

namespace {

// The seeds of the fuzz target (tools/make_vm_fuzz_seeds.py) are valid blocks.
TEST_F(Prepare, FuzzSeedsAreAccepted) {
    static const char* const kStrings[] = {"", "12", "abc", "0x10", "true"};  // as the fuzz target's
    Code_SetStringTable(kStrings, 5);
    for (const char* name : {"sum_loop.bin", "strings.bin", "arith.bin"}) {
        std::string path = std::string(WF_SOURCE_DIR) + "/tests/fuzz/corpus/fuzz_vm_prepare/" + name;
        FILE* f = fopen(path.c_str(), "rb");
        ASSERT_NE(f, nullptr) << path;
        AsmProgram p;
        uint32_t w;
        while (fread(&w, 4, 1, f) == 1) p.words.push_back(w);
        fclose(f);
        auto code = Asm_MakeCode(p);
        EXPECT_TRUE(code->buffer->Prepare()) << name << ": " << code->buffer->Error();
        RValue r = g_undefinedRV;
        VM_ExecScript(code.get(), nullptr, nullptr, &r, nullptr, 0, nullptr);
        RValue_Free(&r);
    }
    Asm_InstallStringTable();
}

}  // namespace
