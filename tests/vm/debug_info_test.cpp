// Line tables, source lines and "#line" directives, and what an error report
// says about where a script was.
#include <string>

#include "core/memory_manager.h"
#include "vm/bytecode_verifier.h"
#include "vm/debug_info.h"
#include "vm/threaded_loop.h"
#include "vm_fixture.h"

namespace {

// A line table over words given as {offset, position} pairs.
class LineTable {
public:
    LineTable(std::initializer_list<std::pair<uint32_t, uint32_t>> pairs, int32_t claimedWords = -1) {
        m_words.push_back(claimedWords >= 0 ? static_cast<uint32_t>(claimedWords) : static_cast<uint32_t>(2 * pairs.size()));
        for (auto [offset, position] : pairs) {
            m_words.push_back(offset);
            m_words.push_back(position);
        }
        m_buffer = new VMBuffer(m_words.data(), static_cast<int32_t>(m_words.size() * 4), 0, 0, 0, false);
    }
    ~LineTable() { delete m_buffer; }
    const VMBuffer* get() const { return m_buffer; }
    VMBuffer* release() {
        VMBuffer* b = m_buffer;
        m_buffer = nullptr;
        return b;
    }

private:
    std::vector<uint32_t> m_words;
    VMBuffer* m_buffer;
};

TEST(DebugInfo, FindsTheLastPairAtOrBeforeAnOffset) {
    LineTable table({{0, 0}, {8, 5}, {20, 9}});
    EXPECT_EQ(DebugInfo_FindEntry(table.get(), 0)[1], 0u);
    EXPECT_EQ(DebugInfo_FindEntry(table.get(), 12)[1], 5u);
    EXPECT_EQ(DebugInfo_FindEntry(table.get(), 1000)[1], 9u);
    LineTable late({{4, 1}});
    EXPECT_EQ(DebugInfo_FindEntry(late.get(), 0), nullptr);
    EXPECT_EQ(DebugInfo_FindEntry(nullptr, 0), nullptr);
    LineTable empty({});
    EXPECT_EQ(DebugInfo_FindEntry(empty.get(), 0), nullptr);
    // A count beyond the table reads only the pairs that are there.
    LineTable lying({{0, 3}}, 1000);
    EXPECT_EQ(DebugInfo_FindEntry(lying.get(), 50)[1], 3u);
}

TEST(DebugInfo, LineNumbersFollowLineDirectives) {
    // The second line is one character and the directive: it becomes line
    // 40 of other.src, the next 41.
    const char* source = "first\nx#line other.src 40\nthird\n#line not.src 7\nfifth";
    uint32_t onFirst[2] = {0, 2}, onSecond[2] = {0, 8}, onThird[2] = {0, 27}, onFifth[2] = {0, 50};
    char* file = nullptr;
    EXPECT_EQ(DebugInfo_GetLineNumber(onFirst, source, &file), 1);
    EXPECT_EQ(file, nullptr);
    EXPECT_EQ(DebugInfo_GetLineNumber(onSecond, source, &file), 40);
    ASSERT_NE(file, nullptr);
    EXPECT_STREQ(file, "other.src");
    MemoryManager::Free(file);
    EXPECT_EQ(DebugInfo_GetLineNumber(onThird, source, &file), 41);
    EXPECT_STREQ(file, "other.src");
    MemoryManager::Free(file);
    // A line that begins with the directive text is no directive.
    EXPECT_EQ(DebugInfo_GetLineNumber(onFifth, source, nullptr), 43);
    uint32_t beyond[2] = {0, 500};
    EXPECT_EQ(DebugInfo_GetLineNumber(beyond, source, nullptr), -1);
    EXPECT_EQ(DebugInfo_GetLineNumber(nullptr, source, nullptr), -1);
}

TEST(DebugInfo, SourceLinesByCodePoint) {
    const char* source = "a = 1;\n\xC3\xA9t\xC3\xA9 = 2;\nlast";
    uint32_t second[2] = {0, 9};  // the code points before it count once each
    EXPECT_STREQ(DebugInfo_GetSourceLine(second, source), "\xC3\xA9t\xC3\xA9 = 2;");
    uint32_t past[2] = {0, 9999};
    EXPECT_STREQ(DebugInfo_GetSourceLine(past, source), "last");
    EXPECT_STREQ(DebugInfo_GetSourceLine(nullptr, source), "<unknown source line>");
    // A line longer than 255 bytes is cut after the character that reaches 255.
    std::string longLine = std::string(254, 'x') + "\xE2\x82\xAC" + std::string(50, 'y');
    uint32_t start[2] = {0, 0};
    std::string cut = DebugInfo_GetSourceLine(start, longLine.c_str());
    EXPECT_EQ(cut, std::string(254, 'x') + "\xE2\x82\xAC");
}

using ErrorLocation = VMTest;

TEST_F(ErrorLocation, AnErrorNamesTheScriptAndTheLine) {
    auto code = Asm_MakeCode("pushi 1\n pushi 0\n div.i.i\n exit", {"scr_divide"});
    const char* source = "var a = 1;\nvar b = a div 0;\n";
    LineTable lines({{0, 0}, {8, 11}});
    code->lineTable = lines.release();
    code->lineSourceText = source;
    try {
        VM_ExecScript(code.get(), nullptr, nullptr, nullptr, nullptr, 0, nullptr);
        FAIL() << "no error";
    } catch (const QBWFLException& e) {
        EXPECT_EQ(e.message, "DoDiv :: Divide by zero");
        EXPECT_EQ(e.script, "scr_divide");
        EXPECT_EQ(e.line, 2);
        EXPECT_NE(e.longMessage.find(" at scr_divide (line 2) - var b = a div 0;"), std::string::npos) << e.longMessage;
        ASSERT_EQ(e.stacktrace.size(), 1u);
        EXPECT_EQ(e.stacktrace[0], "scr_divide (line 2)");
    }
}

// Stands for a call instruction: neg.v calls s_callee with the value on top.
CodeEntry* s_callee = nullptr;
uint8_t* CallsCallee(uint32_t, uint8_t* sp, const uint32_t*, VMExecContext* ctx) {
    uint8_t* top = VM_EnterCall(ctx, sp, s_callee, 1, nullptr, ctx->pSelf);
    return top ? top : sp;
}

TEST_F(ErrorLocation, AnErrorInACalledScriptListsItsCallerAtTheCall) {
    // The caller's name, line and source line come from its code entry
    // through the call's frame.
    auto inner = Asm_MakeCode("pushi 1\n pushi 0\n div.i.i\n conv.i.v\n ret.v", {"scr_inner", nullptr, 1});
    auto outer = Asm_MakeCode("pushi 5\n conv.i.v\n neg.v\n ret.v", {"scr_outer"});
    LineTable innerLines({{0, 0}});
    inner->lineTable = innerLines.release();
    inner->lineSourceText = "return 1 div 0;\n";
    LineTable outerLines({{0, 0}, {8, 7}});  // the call at offset 8 is on line 2
    outer->lineTable = outerLines.release();
    outer->lineSourceText = "a = 5;\nb = inner(a);\n";
    ASSERT_TRUE(outer->buffer->Prepare());
    VMPrepared* p = outer->buffer->m_pPrepared;
    for (int32_t i = 0; i < p->count; ++i)
        if (p->handlers[i].word == 0x11050000u) p->handlers[i].handler = CallsCallee;
    VM_ThreadEntries(p->handlers, p->count);
    s_callee = inner.get();
    try {
        VM_ExecScript(outer.get(), nullptr, nullptr, nullptr, nullptr, 0, nullptr);
        FAIL() << "no error";
    } catch (const QBWFLException& e) {
        EXPECT_EQ(e.script, "scr_inner");
        EXPECT_EQ(e.line, 1);
        ASSERT_EQ(e.stacktrace.size(), 2u);
        EXPECT_EQ(e.stacktrace[0], "scr_inner (line 1)");
        EXPECT_EQ(e.stacktrace[1].rfind("scr_outer (line 2)", 0), 0u) << e.stacktrace[1];
        EXPECT_NE(e.stacktrace[1].find("b = inner(a);"), std::string::npos) << e.stacktrace[1];
    }
    EXPECT_EQ(g_VMCallDepthTotal, 0);
}

}  // namespace
