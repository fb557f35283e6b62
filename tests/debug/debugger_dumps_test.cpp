// The debugger's data dumps and expressions in process: value records, ds
// container blocks and writes, the refusal of forged addresses, and the
// binding and running of expression records.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "data/buffer.h"
#include "data/ds_grid.h"
#include "data/ds_list.h"
#include "data/ds_stack_queue_priority.h"
#include "data/ds_tables.h"
#include "debug/debug_packets.h"
#include "debug/debugger_dumps.h"
#include "debug/debugger_expressions.h"
#include "support/assembler.h"
#include "value/array_values.h"
#include "value/garbage_collector.h"
#include "value/script_object.h"
#include "value/shared_array.h"
#include "value/shared_string.h"
#include "value/variable_names.h"
#include "value/variable_slots.h"
#include "vm/breakpoints.h"
#include "vm/interpreter.h"

namespace {

using DebuggerDumpsW = std::vector<uint32_t>;

// Writes into a reply of its own and gives the bytes written.
class Dump {
public:
    // The reply writes into m_buffer through a pointer, so m_buffer has to be built first; the
    // declaration order of the two members keeps that. 256 is a starting size, as the buffer is of
    // the growing kind.
    Dump() : m_buffer(256, BUFFER_GROW, 1), m_out(&m_buffer) {}
    DebugReply& Out() { return m_out; }
    // The reply's position marks how much was written. The buffer's own size would also take in
    // unused room behind it.
    std::vector<uint8_t> Bytes() const {
        return std::vector<uint8_t>(m_buffer.m_pData, m_buffer.m_pData + m_out.Position());
    }
    // Views the same bytes as 32-bit words. A tail shorter than four bytes is dropped by the
    // division, so this suits checks of a block's head, while exact lengths are checked through
    // Bytes.
    DebuggerDumpsW Words() const {
        const std::vector<uint8_t> b = Bytes();
        DebuggerDumpsW w(b.size() / 4);
        memcpy(w.data(), b.data(), w.size() * 4);
        return w;
    }

private:
    IBuffer m_buffer;
    DebugReply m_out;
};

// Copies each word as it lies in memory, which gives little-endian bytes on a little-endian host:
// LE({7}) is 07 00 00 00.
std::vector<uint8_t> LE(std::initializer_list<uint32_t> words) {
    std::vector<uint8_t> out;
    for (uint32_t w : words) out.insert(out.end(), reinterpret_cast<uint8_t*>(&w), reinterpret_cast<uint8_t*>(&w) + 4);
    return out;
}
// The two vectors must be different ones, since inserting a vector's own range into itself is
// undefined.
void Append(std::vector<uint8_t>& out, const std::vector<uint8_t>& more) { out.insert(out.end(), more.begin(), more.end()); }
std::vector<uint8_t> F64(double d) {
    std::vector<uint8_t> out(8);
    memcpy(out.data(), &d, 8);
    return out;
}
std::vector<uint8_t> U64(uint64_t v) {
    std::vector<uint8_t> out(8);
    memcpy(out.data(), &v, 8);
    return out;
}

TEST(DebuggerValueRecords, EachKindWritesItsPayload) {
    RValue str;
    str = g_undefinedRV;
    RValue_SetString(&str, "hi");
    RValue strct = g_undefinedRV;
    ScriptObject* object = RValue_NewStruct(&strct);
    RValue method = g_undefinedRV;
    ScriptObject* callable = RValue_NewMethod(&method);
    // Object records carry the object's address, so the expected bytes can be known only after the
    // objects exist.
    const uint64_t objectAddress = reinterpret_cast<uintptr_t>(object);
    const uint64_t methodAddress = reinterpret_cast<uintptr_t>(callable);
    // A struct value built by hand with no object behind it. Its record is expected to carry
    // address 0 and a last word of 0, without the object being read.
    RValue nullStruct;
    nullStruct.obj = nullptr;
    nullStruct.flags = 0;
    nullStruct.kind = RVK_STRUCT;

    struct Case {
        const char* what;
        RValue value;
        std::vector<uint8_t> bytes;
    };
    std::vector<Case> cases;
    auto add = [&](const char* what, RValue v, std::vector<uint8_t> bytes) { cases.push_back({what, v, bytes}); };
    {
        // A number is the kind word 0 and the eight bytes of the double, 12 bytes together. The
        // container tests below count their elements with this size.
        std::vector<uint8_t> b = LE({0});
        Append(b, F64(1.5));
        add("number", RValue_MakeReal(1.5), b);
    }
    // The length word counts the terminating zero: "hi" has length 3 and is followed by three
    // bytes.
    add("string", str, {1, 0, 0, 0, 3, 0, 0, 0, 'h', 'i', 0});
    {
        // Kind 6, the 64-bit address, then a word that tells object kinds apart: 0 for a plain
        // struct here, 3 for the method below.
        std::vector<uint8_t> b = LE({6});
        Append(b, U64(objectAddress));
        Append(b, LE({0}));
        add("struct", strct, b);
    }
    {
        std::vector<uint8_t> b = LE({6});
        Append(b, U64(methodAddress));
        Append(b, LE({3}));
        add("method", method, b);
    }
    {
        std::vector<uint8_t> b = LE({6});
        Append(b, U64(0));
        Append(b, LE({0}));
        add("null struct", nullStruct, b);
    }
    add("int32", RValue_MakeInt32(-2), LE({7, 0xFFFFFFFE}));
    {
        // 1 << 40 does not fit in 32 bits: its low word is 0 and its high word 256, so a writer
        // that cut the value to one word would fail here.
        std::vector<uint8_t> b = LE({10});
        Append(b, U64(uint64_t{1} << 40));
        add("int64", RValue_MakeInt64(int64_t{1} << 40), b);
    }
    // Undefined and unset consist of the kind word alone, with no payload after it.
    add("undefined", g_undefinedRV, LE({5}));
    add("unset", Value_MakeUnset(), LE({0xFFFFFF}));
    for (const Case& c : cases) {
        Dump d;
        VMDebug_WriteValue(d.Out(), &c.value);
        EXPECT_EQ(d.Bytes(), c.bytes) << c.what;
    }
    // The originals are released after the loop, because the cases compare against the live string
    // and the live object addresses.
    RValue_Free(&str);
    RValue_Free(&strct);
    RValue_Free(&method);
}

// Locals a frame holds are listed by slot number, slots never assigned left
// out; nothing when they were not asked for.
TEST(DebuggerValueRecords, FrameLocalsAreListedBySlot) {
    RValue slots[3];
    // Slot 0 is left as this call makes it, which is how a slot that was never assigned looks to
    // the writer.
    VM_ClearFrameSlots(slots, 3);
    slots[1] = RValue_MakeReal(2.5);
    slots[2] = g_undefinedRV;
    RValue_SetString(&slots[2], "x");
    const VMLocalsView view{nullptr, slots, 3};
    // The count 2 comes first, then per local its slot number and value record: slot 1 with kind 0
    // and 2.5, then slot 2 with kind 1, length 2 and "x". The slot number is needed because
    // skipped slots leave gaps.
    std::vector<uint8_t> expected = LE({2, 1, 0});
    Append(expected, F64(2.5));
    Append(expected, LE({2}));
    Append(expected, {1, 0, 0, 0, 2, 0, 0, 0, 'x', 0});
    Dump listed;
    VMDebug_WriteLocals(listed.Out(), view, true);
    EXPECT_EQ(listed.Bytes(), expected);
    Dump unasked;
    VMDebug_WriteLocals(unasked.Out(), view, false);
    // The count word is still sent as 0, so a reader finds the same layout whether or not locals
    // were asked for.
    EXPECT_EQ(unasked.Bytes(), LE({0}));
    RValue_Free(&slots[2]);
}

TEST(DebuggerLiveObjects, OnlyLiveObjectsOfTheKindAskedForAreFound) {
    RValue strct = g_undefinedRV;
    ScriptObject* object = RValue_NewStruct(&strct);
    const uint64_t address = reinterpret_cast<uintptr_t>(object);
    EXPECT_EQ(Debugger_FindLiveObject(address, OBJKIND_PROPERTY), object);
    // An address eight bytes past the object's start must not match: the lookup accepts the exact
    // start of an object and nothing near it.
    EXPECT_EQ(Debugger_FindLiveObject(address + 8, OBJKIND_PROPERTY), nullptr);
    EXPECT_EQ(Debugger_FindLiveObject(0, OBJKIND_PROPERTY), nullptr);
    // The right address of an object of another kind.
    EXPECT_EQ(Debugger_FindLiveObject(address, OBJKIND_STRUCT), nullptr);

    RValue array = g_undefinedRV;
    RValue_MakeArray(&array, 0);
    ASSERT_EQ(RValue_Kind(&array), RVK_ARRAY);
    // The array's pointer is read back as an integer through the value's i64 member, the form in
    // which a client would send it.
    EXPECT_EQ(Debugger_FindLiveArray(static_cast<uint64_t>(array.i64)), array.array);
    EXPECT_EQ(Debugger_FindLiveArray(static_cast<uint64_t>(array.i64) + 8), nullptr);
    // The struct's own address is no array.
    EXPECT_EQ(Debugger_FindLiveArray(address), nullptr);
    RValue_Free(&array);
    RValue_Free(&strct);
}

TEST(DebuggerLiveObjects, AFreedObjectsAddressIsNoLongerFound) {
    RValue strct = g_undefinedRV;
    // The address is kept as a plain number, because after the collection below there may be no
    // object to point at.
    const uint64_t address = reinterpret_cast<uintptr_t>(RValue_NewStruct(&strct));
    ASSERT_NE(Debugger_FindLiveObject(address, OBJKIND_PROPERTY), nullptr);
    RValue_Free(&strct);
    // Asks for the highest generation index, so the collection is not limited to the youngest
    // objects. The lookup is checked after it, not straight after the free.
    GC_Collect(kGCGenerations - 1);
    EXPECT_EQ(Debugger_FindLiveObject(address, OBJKIND_PROPERTY), nullptr);
}

TEST(DebuggerStates, TheBreakStateWithNoScriptRunningStartsWithEightFFBytes) {
    // The eight FF bytes stand where a running script would be described, so this test depends on
    // no earlier one having left an execution context behind.
    ASSERT_EQ(g_pCurrentExec, nullptr);
    Dump d;
    VMDebug_WriteBreakState(d.Out(), 0);
    const std::vector<uint8_t> b = d.Bytes();
    ASSERT_GE(b.size(), 8u);
    EXPECT_EQ(std::vector<uint8_t>(b.begin(), b.begin() + 8), std::vector<uint8_t>(8, 0xFF));
    // Without flags: no globals, the output text, the six ds counts, no
    // instances, the 0 word, no graphics ids, the pending text.
    EXPECT_EQ(b.size(), 8 + 4 + 5 + 24 + 4 + 4 + 8 + 5u);
}

// Containers made in the ds tables for one test, removed afterwards.
class DebuggerContainers : public ::testing::Test {
protected:
    // The comma operator makes both the delete and the reset part of the loop body. Clearing the
    // slot matters because the tables are global: a stale pointer there would be found by later
    // tests.
    void TearDown() override {
        for (int32_t i : m_lists) delete g_DsLists.slots[i], g_DsLists.slots[i] = nullptr;
        for (int32_t i : m_grids) delete g_DsGrids.slots[i], g_DsGrids.slots[i] = nullptr;
        for (int32_t i : m_stacks) delete g_DsStacks.slots[i], g_DsStacks.slots[i] = nullptr;
        for (int32_t i : m_queues) delete g_DsQueues.slots[i], g_DsQueues.slots[i] = nullptr;
    }
    // Element i holds the number i, so a value read back from a window shows which position it
    // came from. The returned index is also noted for TearDown, which deletes the list.
    int32_t List(int32_t n) {
        auto* list = new CDS_List();
        for (int32_t i = 0; i < n; ++i) {
            RValue v = RValue_MakeReal(i);
            list->Add(&v);
        }
        m_lists.push_back(g_DsLists.Add(list));
        return m_lists.back();
    }
    int32_t Grid(int32_t w, int32_t h) {
        m_grids.push_back(g_DsGrids.Add(new CDS_Grid(w, h)));
        return m_grids.back();
    }
    // One vector per table, since an index has meaning only within its own table.
    std::vector<int32_t> m_lists, m_grids, m_stacks, m_queues;
};

// For a list the head is the size and the number of elements sent, at most 50. For a grid it is
// width, height and the number of columns sent. Start -1 asks for an overview: a list sends no
// elements, the 10x10 grid sends its 100 cells, and the 30x30 grid sends none. A start of 0 or
// more picks one grid column, so column 3 of the small grid gives 10 cells. An index or kind that
// is not found gives the single word 0xFFFFFFFF.
TEST_F(DebuggerContainers, ListAndGridBlocksSendAtMostTheirWindow) {
    const int32_t list = List(60);
    const int32_t small = Grid(10, 10), big = Grid(30, 30);
    struct Case {
        uint32_t kind;
        int32_t index, start;
        DebuggerDumpsW head;
        size_t bytes;  // the whole block
    } cases[] = {
        {0, list, -1, {60, 0}, 8},
        {0, list, 0, {60, 50}, 8 + 50 * 12},
        {0, list, 55, {60, 5}, 8 + 5 * 12},
        {0, list, 70, {60, 0}, 8},  // past the end: none, never a negative count
        {5, small, -1, {10, 10, 10}, 12 + 100 * 12},
        {5, big, -1, {30, 30, 0}, 12},
        {5, small, 3, {10, 10, 1}, 12 + 10 * 12},
        {5, small, 10, {10, 10, 0}, 12},
        {0, 999, 0, {0xFFFFFFFF}, 4},
        {7, 0, 0, {0xFFFFFFFF}, 4},
    };
    for (const Case& c : cases) {
        Dump d;
        VMDebug_WriteContainer(d.Out(), c.kind, c.index, c.start);
        DebuggerDumpsW w = d.Words();
        EXPECT_EQ(d.Bytes().size(), c.bytes) << c.kind << " " << c.start;
        // Cuts the block down to the head for the comparison. A block that is too short would be
        // padded with zeros here, but the size check above has already reported it.
        w.resize(c.head.size());
        EXPECT_EQ(w, c.head) << c.kind << " " << c.start;
    }
    // The window from 55: values 55 to 59.
    Dump d;
    VMDebug_WriteContainer(d.Out(), 0, list, 55);
    double first;
    // The first number starts at byte 12: eight bytes of head and four of the element's kind word.
    // The temporary vector lives until the end of this statement, so the copy reads valid memory.
    memcpy(&first, d.Bytes().data() + 12, 8);
    EXPECT_EQ(first, 55.0);
}

TEST_F(DebuggerContainers, StacksAndQueuesCountFromTheirTopAndHeadAndRefuseWritesPastTheEnd) {
    auto* stack = new CDS_Stack();
    for (const char* text : {"a", "b", "c"}) {
        RValue v = g_undefinedRV;
        RValue_SetString(&v, text);
        stack->Push(&v);
        // The local value is released right after the push, and the texts are still expected in
        // the dump below, so the stack must hold its own reference.
        RValue_Free(&v);
    }
    m_stacks.push_back(g_DsStacks.Add(stack));
    Dump d;
    VMDebug_WriteContainer(d.Out(), 2, m_stacks.back(), 1);
    // Position 0 is the top, "c". Starting at 1 skips it, which leaves size 3, two elements sent,
    // then "b" and "a".
    EXPECT_EQ(d.Bytes(), (std::vector<uint8_t>{3, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 'b', 0,
                                               1, 0, 0, 0, 2, 0, 0, 0, 'a', 0}));

    auto* queue = new CDS_Queue();
    for (double x : {1.0, 2.0}) {
        RValue v = RValue_MakeReal(x);
        queue->Enqueue(&v);
    }
    m_queues.push_back(g_DsQueues.Add(queue));
    const int32_t q = m_queues.back();
    RValue text = g_undefinedRV;
    RValue_SetString(&text, "w");
    // The queue holds two elements, so 0 and 1 are its valid positions. Both the first position
    // past the end and a negative one must be refused with 0.
    EXPECT_EQ(Debug_SetDSValue(3, q, 2, 0, &text), 0u);  // at its size
    EXPECT_EQ(Debug_SetDSValue(3, q, -1, 0, &text), 0u);
    EXPECT_EQ(Debug_SetDSValue(3, q, 1, 0, &text), 1u);
    // Position 1 of two is the tail, which confirms that queue positions count from the head.
    EXPECT_STREQ(queue->Tail()->str->text, "w");
    EXPECT_EQ(Debug_SetDSValue(2, m_stacks.back(), 0, 0, &text), 1u);  // the top
    EXPECT_STREQ(stack->Top()->str->text, "w");
    const int32_t list = List(3);
    EXPECT_EQ(Debug_SetDSValue(0, list, 3, 0, &text), 0u);
    EXPECT_EQ(Debug_SetDSValue(0, list, 2, 0, &text), 1u);
    EXPECT_STREQ(g_DsLists.Get(list)->GetItem(2)->str->text, "w");
    const int32_t grid = Grid(2, 2);
    // The last two numbers are column and row. In a 2x2 grid row 2 is outside even though column 1
    // is valid, so each has to be checked against its own bound.
    EXPECT_EQ(Debug_SetDSValue(5, grid, 1, 2, &text), 0u);
    EXPECT_EQ(Debug_SetDSValue(5, grid, 1, 1, &text), 1u);
    // A missing list and an unknown container kind are refused in the same way as a position out
    // of range.
    EXPECT_EQ(Debug_SetDSValue(0, 999, 0, 0, &text), 0u);
    EXPECT_EQ(Debug_SetDSValue(9, list, 0, 0, &text), 0u);
    RValue_Free(&text);
}

// ---- expressions ------------------------------------------------------------------------------

struct RecordBuilder {
    std::vector<uint8_t> bytes;
    // Returns the builder so that calls can be chained in the order in which the fields lie in the
    // record.
    RecordBuilder& U32(uint32_t v) {
        Append(bytes, LE({v}));
        return *this;
    }
    // The length includes the terminating zero and no padding follows, so the fields after a text
    // may start at an unaligned byte.
    RecordBuilder& Str(const std::string& s) {
        U32(static_cast<uint32_t>(s.size() + 1));
        bytes.insert(bytes.end(), s.begin(), s.end());
        bytes.push_back(0);
        return *this;
    }
};

// A record of assembled code (its last word the exit's placeholder) with
// one exit after the code and the references given.
std::vector<uint8_t> DebuggerDumpsRecord(const std::string& program,
                                         const std::vector<std::pair<std::string, uint32_t>>& functions = {},
                                         const std::vector<std::string>& strings = {}, int64_t exitAt = -1,
                                         int64_t codeLength = -1) {
    // The extra word is the room the exit is written into. "push.d 1" takes three words and
    // "conv.d.v" one, so with the placeholder that code has 20 bytes.
    const AsmProgram p = Asm_Assemble(program + "word 0\n");
    RecordBuilder r;
    r.Str("text");
    const auto length = static_cast<uint32_t>(p.words.size() * 4);
    // codeLength changes the declared length alone. The real code still follows in full, which
    // lets a test claim 14 or 4000 bytes for code that has 20.
    r.U32(codeLength >= 0 ? static_cast<uint32_t>(codeLength) : length);
    Append(r.bytes, std::vector<uint8_t>(reinterpret_cast<const uint8_t*>(p.words.data()),
                                         reinterpret_cast<const uint8_t*>(p.words.data()) + length));
    r.U32(0);  // variables
    r.U32(static_cast<uint32_t>(functions.size()));
    // Each function is a name, a count of one place, and the byte offset of the instruction that
    // calls it.
    for (const auto& [name, offset] : functions) r.Str(name).U32(1).U32(offset);
    r.U32(static_cast<uint32_t>(strings.size()));
    for (const std::string& s : strings) r.Str(s);
    // Without an override the exit offset equals the code length, that is, the end of the
    // placeholder word.
    r.U32(1).U32(static_cast<uint32_t>(exitAt >= 0 ? exitAt : length));
    return r.bytes;
}

std::string Evaluate(const std::vector<uint8_t>& record, bool* ok = nullptr) {
    DebugReader in(record.data(), record.size(), 0);
    BoundExpression e;
    RValue v = g_undefinedRV;
    bool ran = false;
    // A record that does not bind never runs, and the text is then set here by the helper. When
    // binding works but the run fails, the text has to come from Debug_EvaluateCode itself. ok
    // reports the run alone, so it is false in both cases.
    if (Debug_BindExpression(in, &e)) {
        ran = Debug_EvaluateCode(e, nullptr, &v);
    } else {
        RValue_SetString(&v, kUnableToEvaluate);
    }
    if (ok) *ok = ran;
    std::string text;
    // Strings are quoted so that the text '1' cannot be mistaken for a number. Numbers go through
    // std::to_string, so callers compare with its six-decimal form, 2.500000 for 2.5.
    if (RValue_Kind(&v) == RVK_STRING) text = std::string("'") + v.str->text + "'";
    else if (RValue_Kind(&v) == RVK_NUMBER) text = std::to_string(v.real);
    else text = "kind " + std::to_string(RValue_Kind(&v));
    RValue_Free(&v);
    return text;
}

class DebuggerExpressions : public ::testing::Test {
protected:
    void SetUp() override {
        // The variable tables are shared by the whole process and another test may have made them
        // already, so they are created only when missing.
        if (!Variable_TablesExist()) Variable_InitTables(0, 0, 0);
    }
};

TEST_F(DebuggerExpressions, WatchesRunSilentlyAndAnswerUnableToEvaluateOnAnyFault) {
    bool ok = false;
    EXPECT_EQ(Evaluate(DebuggerDumpsRecord("push.d 2.5\nconv.d.v\n"), &ok), std::to_string(2.5));
    EXPECT_TRUE(ok);
    // A string of the record, pushed as the debugger's string 0.
    EXPECT_EQ(Evaluate(DebuggerDumpsRecord("word 0x40070000 0\nconv.s.v\n", {}, {"hello"})), "'hello'");
    const std::string unable = "'Unable to evaluate'";
    struct Case {
        const char* what;
        std::vector<uint8_t> record;
    } cases[] = {
        {"unknown function", DebuggerDumpsRecord("push.d 1\nconv.d.v\ncall.i 0 1\n", {{"no_such_function", 16}})},
        {"code the verifier refuses", DebuggerDumpsRecord("popnull.v\n")},
        {"a debugger string outside the record", DebuggerDumpsRecord("word 0x40070000 3\nconv.s.v\n", {}, {"hello"})},
        {"exit at the start", DebuggerDumpsRecord("push.d 1\nconv.d.v\n", {}, {}, 0)},
        {"exit past the code", DebuggerDumpsRecord("push.d 1\nconv.d.v\n", {}, {}, 64)},
        {"unaligned exit", DebuggerDumpsRecord("push.d 1\nconv.d.v\n", {}, {}, 6)},
        {"function patch past the code", DebuggerDumpsRecord("push.d 1\nconv.d.v\n", {{"abs", 16}})},
        {"unaligned function patch", DebuggerDumpsRecord("push.d 1\nconv.d.v\n", {{"abs", 2}})},
        {"code not whole words", DebuggerDumpsRecord("push.d 1\nconv.d.v\n", {}, {}, -1, 14)},
        {"code past the packet", DebuggerDumpsRecord("push.d 1\nconv.d.v\n", {}, {}, -1, 4000)},
    };
    // The cases cover binding and verifying alike. In "function patch past the code", offset 16 is
    // the last word of 20 bytes, so the operand word after it would lie at 20, outside the code.
    // In "unknown function" the same offset is the call instruction itself, and it is the name
    // that fails.
    for (const Case& c : cases) EXPECT_EQ(Evaluate(c.record), unable) << c.what;
    // After the failures above no execution context may stay current, or the game would seem to be
    // inside a script that is not running.
    EXPECT_EQ(g_pCurrentExec, nullptr);
}

TEST_F(DebuggerExpressions, AnActiveStepRequestSurvivesAnEvaluation) {
    // The three numbers are arbitrary but differ from one another, so a field that was cleared or
    // swapped by the evaluation would show.
    g_VMStep.mode = 1;
    g_VMStep.line = 7;
    g_VMStep.depth = 3;
    const int64_t stops = g_VMBreakpointStops;
    EXPECT_EQ(Evaluate(DebuggerDumpsRecord("push.d 4\nconv.d.v\n")), std::to_string(4.0));
    EXPECT_EQ(g_VMStep.mode, 1);
    EXPECT_EQ(g_VMStep.line, 7);
    EXPECT_EQ(g_VMStep.depth, 3);
    EXPECT_EQ(g_VMBreakpointStops, stops);
    // The step request is global; left active it could stop scripts run by later tests.
    g_VMStep = VMStepRequest{};
}

TEST_F(DebuggerExpressions, ConditionsGiveTheirValueOrAnError) {
    struct Case {
        std::string program;
        bool ok;
        double value;
    } cases[] = {
        {"push.d 1\nconv.d.v\n", true, 1},
        {"push.d 0\nconv.d.v\n", true, 0},
        {"push.i 1\nconv.i.v\n", true, 1},
        {"popnull.v\n", false, 0},
    };
    for (const Case& c : cases) {
        const std::vector<uint8_t> record = DebuggerDumpsRecord(c.program);
        // Starts at -1, a value no case expects, so a result that was never written cannot pass as
        // 0 or 1.
        double value = -1;
        EXPECT_EQ(Debug_EvaluateCondition(record.data(), static_cast<uint32_t>(record.size()), nullptr, &value), c.ok)
            << c.program;
        if (c.ok) {
            EXPECT_EQ(value, c.value) << c.program;
        }
    }
}

// The break handler with the debugger's evaluator: a breakpoint whose
// condition gives 1 or raises an error stops; one that gives 0 runs on.
TEST_F(DebuggerExpressions, BreakpointConditionsDecideWhetherTheGameStops) {
    // The breakpoint code hands a condition over as words with its length in bytes, while the
    // evaluator takes bytes, so the pointer is cast and the length passed on unchanged.
    VM_SetBreakpointServices({nullptr, [](const uint32_t* code, uint32_t length, VMExecContext* ctx, double* result) {
                                  return Debug_EvaluateCondition(reinterpret_cast<const uint8_t*>(code), length, ctx,
                                                                 result);
                              }});
    auto code = Asm_MakeCode("push.d 1.5\npopnull.d\nexit\n");
    ASSERT_TRUE(code->buffer->Prepare());
    // The debugging loop reads the break words.
    g_VMDebuggerAttached = true;
    // "push.d 1.5" fills words 0 to 2, so word 3 is the start of the next instruction. A
    // breakpoint must sit on such a start, not on an operand.
    auto* word = const_cast<uint32_t*>(code->buffer->m_pBuffer + 3);  // popnull.d
    struct Case {
        const char* program;
        int64_t stops;
    } cases[] = {{"push.d 1\nconv.d.v\n", 1}, {"push.d 0\nconv.d.v\n", 0}, {"popnull.v\n", 1}};
    for (const Case& c : cases) {
        const std::vector<uint8_t> record = DebuggerDumpsRecord(c.program);
        // Rounds the record up to whole words and fills the rest with zeros. The record for
        // "push.d 1" has 53 bytes, which makes 14 words with three spare bytes; the true length is
        // passed separately.
        std::vector<uint32_t> condition((record.size() + 3) / 4, 0);
        memcpy(condition.data(), record.data(), record.size());
        ASSERT_TRUE(VM_AddBreakpoint(word, static_cast<uint32_t>(record.size()), condition.data()));
        VM_SetBreakpoints();
        // The stop counter runs on across tests and cases, so the difference around one run is
        // compared.
        const int64_t before = g_VMBreakpointStops;
        EXPECT_TRUE(VM_ExecScript(code.get(), nullptr, nullptr, nullptr, nullptr, 0, nullptr)) << c.program;
        EXPECT_EQ(g_VMBreakpointStops - before, c.stops) << c.program;
        // The breakpoint is taken away before the next round, which adds one at the same word with
        // another condition.
        VM_ClearBreakpoints();
        VM_ResetBreakpoints();
    }
    // The attached flag and the services are global too. Reset here, they cannot affect scripts
    // run by other tests.
    g_VMDebuggerAttached = false;
    VM_SetBreakpointServices({nullptr, nullptr});
}

}  // namespace
