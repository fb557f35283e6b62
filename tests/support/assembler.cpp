/*
 * Turns assembly text into instruction words, then wraps those words in code entries that a test
 * can run or install as scripts. Assembly takes two passes: the first encodes line by line, noting
 * label offsets and queuing label uses, and the second patches the queued words once the labels
 * are known. Making an entry copies the words, so an assembled program stays reusable. Quoted
 * push.s texts go to one process-wide string table, so their indices hold across programs.
 */
#include "support/assembler.h"

#include <cstring>
#include <deque>
#include <sstream>
#include <stdexcept>

#include "core/memory_manager.h"
#include "vm/bytecode.h"
#include "vm/interpreter.h"
#include "vm/scripts.h"

namespace {

// The test string table: every text any program has named, installed as the
// game's string table.
struct StringTable {
    // A deque, because push_back leaves existing elements in place and so keeps the c_str pointers
    // below valid. A growing vector could move short strings and leave those pointers dangling.
    std::deque<std::string> texts;
    std::vector<const char*> pointers;

    // Finds or adds a text and returns its index: "a", "b", "a" on an empty table give 0, 1, 0.
    // Entries are not removed, so indices already written into programs stay valid.
    int32_t Index(const std::string& text) {
        // A test may have installed a table of its own since: this one goes back.
        if (!pointers.empty() && (Code_StringCount() != static_cast<int32_t>(pointers.size()) ||
                                  Code_GetString(0) != pointers[0]))
            Install();
        for (size_t i = 0; i < texts.size(); ++i)
            if (texts[i] == text) return static_cast<int32_t>(i);
        texts.push_back(text);
        pointers.push_back(texts.back().c_str());
        // The push_back above changed the count and may have moved the pointer array, so the table
        // has to be installed again.
        Install();
        return static_cast<int32_t>(texts.size() - 1);
    }
    void Install() { Code_SetStringTable(pointers.data(), static_cast<int32_t>(pointers.size())); }
};
StringTable& Strings() {
    static StringTable table;
    return table;
}

const std::map<std::string, uint32_t>& Mnemonics() {
    static const std::map<std::string, uint32_t> m = {
#define VM_SLOT(name, mnemonic, handler) {mnemonic, VMS_##name},
#include "vm/instruction_slots.def"
#undef VM_SLOT
    };
    return m;
}

const std::map<std::string, uint32_t>& CompareKinds() {
    static const std::map<std::string, uint32_t> m = {
        {"lt", 1},    {"le", 2},    {"eq", 3},  {"ne", 4},    {"ge", 5},    {"gt", 6},  {"jslt", 7},  {"jsgt", 8},
        {"jsle", 9}, {"jsge", 10}, {"in", 11}, {"jseq", 12}, {"jsne", 13}, {"seq", 14}, {"sne", 15},
    };
    return m;
}

// Throws runtime_error, which is not a logic_error, so the catch in Integer lets it through. The
// noreturn mark lets TypeLetter end on this call without returning a value.
[[noreturn]] void Fail(int line, const std::string& what) {
    throw std::runtime_error("line " + std::to_string(line) + ": " + what);
}

// A letter's position in kLetters is its type number, so d is 0, i is 2 and v is 5; reordering the
// string would change the encoding. Decimal numbers stop at 15 because a type has four bits in the
// word.
uint32_t TypeLetter(const std::string& t, int line) {
    static const std::string kLetters = "dfilbvstxu";
    if (t.size() == 1 && kLetters.find(t[0]) != std::string::npos) return static_cast<uint32_t>(kLetters.find(t[0]));
    if (t == "e") return VMT_EXTENDED;
    if (!t.empty() && t.find_first_not_of("0123456789") == std::string::npos && std::stoi(t) < 16) return static_cast<uint32_t>(std::stoi(t));
    Fail(line, "unknown type '" + t + "'");
}

// Base 0 reads prefixes, so 0x10 is 16 and 010 is 8. Bad text and overflow reach the catch as
// logic_errors and become line-numbered errors; the used check refuses trailing characters, as in
// 12ab.
int64_t Integer(const std::string& s, int line) {
    try {
        size_t used = 0;
        long long v = std::stoll(s, &used, 0);
        if (used != s.size()) Fail(line, "not a number: " + s);
        return v;
    } catch (const std::logic_error&) {
        Fail(line, "not a number: " + s);
    }
}

// Splits a line into tokens; a double-quoted text (with \" and \\) is one token, quotes kept.
std::vector<std::string> Tokens(const std::string& text, int line) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < text.size()) {
        char c = text[i];
        if (c == ';') break;
        if (isspace(static_cast<unsigned char>(c)) || c == ',') {
            ++i;
            continue;
        }
        if (c == '"') {
            // Only the opening quote is kept: it tells the assembler that the token is text, and
            // substr(1) there gives the content.
            std::string tok = "\"";
            for (++i; i < text.size() && text[i] != '"'; ++i) {
                // A backslash makes the next character literal, so \n gives the letter n, not a
                // line end.
                if (text[i] == '\\' && i + 1 < text.size()) ++i;
                tok += text[i];
            }
            if (i >= text.size()) Fail(line, "unterminated text");
            ++i;
            out.push_back(tok);
            continue;
        }
        size_t j = i;
        while (j < text.size() && !isspace(static_cast<unsigned char>(text[j])) && text[j] != ';' && text[j] != ',') ++j;
        out.push_back(text.substr(i, j - i));
        i = j;
    }
    return out;
}

struct Pending {
    size_t wordIndex;
    int32_t pc;  // byte offset of the branch
    std::string label;
    int line;
    bool offset = false;  // the low half takes the label's byte offset itself
};

}  // namespace

AsmProgram Asm_Assemble(const std::string& text) {
    AsmProgram prog;
    std::vector<Pending> fixups;
    std::istringstream in(text);
    std::string raw;
    int line = 0;
    while (std::getline(in, raw)) {
        ++line;
        std::vector<std::string> tok = Tokens(raw, line);
        // A loop, so one line may hold several labels and then an instruction. A label after the
        // last instruction gives the program's end.
        while (!tok.empty() && tok[0].back() == ':') {
            std::string name = tok[0].substr(0, tok[0].size() - 1);
            if (prog.labels.count(name)) Fail(line, "label defined twice: " + name);
            prog.labels[name] = static_cast<int32_t>(prog.words.size() * 4);
            tok.erase(tok.begin());
        }
        if (tok.empty()) continue;

        // Mnemonic and type letters.
        std::vector<std::string> parts;
        std::stringstream ms(tok[0]);
        for (std::string p; std::getline(ms, p, '.');) parts.push_back(p);
        const std::string& name = parts[0];
        std::vector<std::string> args(tok.begin() + 1, tok.end());

        if (name == "word") {
            for (auto& a : args) prog.words.push_back(static_cast<uint32_t>(Integer(a, line)));
            continue;
        }
        auto m = Mnemonics().find(name);
        if (m == Mnemonics().end()) Fail(line, "unknown mnemonic '" + name + "'");
        uint32_t slot = m->second;
        uint32_t typeA = parts.size() > 1 ? TypeLetter(parts[1], line) : VMT_INT32;
        uint32_t typeB = parts.size() > 2 ? TypeLetter(parts[2], line) : 0;
        if (parts.size() > 3) Fail(line, "too many types");
        if ((name == "pushi" || name == "break") && parts.size() == 1) typeA = VMT_EXTENDED;
        bool branch = slot == VMS_B || slot == VMS_BT || slot == VMS_BF;
        if (branch && parts.size() > 1) Fail(line, "a branch has no types: its offset takes bits 0-22");

        // Modifiers come last.
        uint32_t mode = 0, lo = 0;
        // -1 lets the presence of operand words decide bit 30; 1 and 0 force it.
        int operandBit = -1;
        // Takes modifiers from the end until something else appears, so they must follow the
        // operands. A label called operand or nooperand would be taken as a modifier.
        while (!args.empty()) {
            const std::string& a = args.back();
            if (a.rfind("mode=", 0) == 0) mode = static_cast<uint32_t>(Integer(a.substr(5), line));
            else if (a.rfind("lo=", 0) == 0) lo |= static_cast<uint32_t>(Integer(a.substr(3), line));
            else if (a == "operand") operandBit = 1;
            else if (a == "nooperand") operandBit = 0;
            else break;
            args.pop_back();
        }

        // Types are left out for a branch because they would land in its offset: the default
        // int32, type 2, would add 0x20000.
        uint32_t word = branch ? slot << 24 : (slot << 24) | (typeA << 16) | (typeB << 20);
        std::vector<uint32_t> operands;
        std::string label;
        bool labelOffset = false;
        if (name == "break") {
            // With the default type 15, break -11 gives 0xFF0FFFF5, since -11 in 16 bits is
            // 0xFFF5.
            word = 0xFF000000u | (typeA << 16) | (typeB << 20);
            if (args.empty()) Fail(line, "break needs its sub-operation");
            word |= static_cast<uint32_t>(Integer(args[0], line)) & 0xFFFF;
            for (size_t k = 1; k < args.size(); ++k) operands.push_back(static_cast<uint32_t>(Integer(args[k], line)));
        } else if (name == "push") {
            if (args.size() != 1) Fail(line, "push takes one operand");
            const std::string& a = args[0];
            switch (typeA) {
                case VMT_DOUBLE: {
                    double d = std::stod(a);
                    uint32_t w[2];
                    memcpy(w, &d, 8);
                    operands = {w[0], w[1]};
                    break;
                }
                case VMT_INT64: {
                    int64_t v = Integer(a, line);
                    // Low word first: 0x100000002 gives 2, 1. The shift is unsigned so that it
                    // does not depend on the sign; -1 gives two words of 0xFFFFFFFF.
                    operands = {static_cast<uint32_t>(v), static_cast<uint32_t>(static_cast<uint64_t>(v) >> 32)};
                    break;
                }
                case VMT_STRING:
                    if (a[0] == '"') operands = {static_cast<uint32_t>(Strings().Index(a.substr(1)))};
                    else if (a[0] == '#') operands = {static_cast<uint32_t>(Integer(a.substr(1), line))};
                    else Fail(line, "push.s takes \"text\" or #index");
                    break;
                case VMT_EXTENDED: word |= static_cast<uint32_t>(Integer(a, line)) & 0xFFFF; break;
                default: operands = {static_cast<uint32_t>(Integer(a, line))}; break;
            }
        } else if (name == "dup") {
            word = (VMS_DUP << 24) | (typeA << 16);
            if (!args.empty() && args[0] == "swap") {
                if (args.size() != 3) Fail(line, "dup swap takes two counts");
                // Bit 15 marks the swap form, bits 0-10 hold the first count and bits 11-14 the
                // second: swap 2 1 gives a low half of 0x8802. The plain form masks with 0x7FFF to
                // keep bit 15 clear.
                word |= 0x8000 | (static_cast<uint32_t>(Integer(args[1], line)) & 0x7FF) |
                        ((static_cast<uint32_t>(Integer(args[2], line)) & 0xF) << 11);
            } else {
                if (args.size() != 1) Fail(line, "dup takes a count");
                word |= static_cast<uint32_t>(Integer(args[0], line)) & 0x7FFF;
            }
        } else if (name == "cmp") {
            if (args.size() != 1) Fail(line, "cmp takes a kind");
            auto k = CompareKinds().find(args[0]);
            mode = k != CompareKinds().end() ? k->second : static_cast<uint32_t>(Integer(args[0], line));
        } else if (branch) {
            if (args.size() != 1) Fail(line, "a branch takes a target");
            // A sign makes the target a count of words from the branch itself, so b -2 stores
            // 0x7FFFFE. Without a sign, even a number is looked up as a label.
            if (args[0][0] == '+' || args[0][0] == '-') word |= static_cast<uint32_t>(Integer(args[0], line)) & 0x7FFFFF;
            else label = args[0];
        } else if (name == "call" && typeA == VMT_VAR) {
            // call.v <argument count>: the callee and its self on the stack
            if (args.size() != 1) Fail(line, "call.v takes an argument count");
            word |= static_cast<uint32_t>(Integer(args[0], line)) & 0xFFFF;
        } else if (slot == VMS_PUSH_ENV || slot == VMS_POP_ENV) {
            // pushenv <label> / pushenv struct <label> / popenv <label> / popenv break
            word = slot << 24;
            if (!args.empty() && args[0] == "struct") {
                word |= 0x800000u;
                args.erase(args.begin());
            }
            if (args.size() != 1) Fail(line, "a with instruction takes a target");
            if (args[0] == "break") word |= 0xF00000u;
            else if (args[0][0] == '+' || args[0][0] == '-') word |= static_cast<uint32_t>(Integer(args[0], line)) & 0x7FFFFF;
            else label = args[0];
        } else if (name == "call") {
            // call.i <function number> <argument count>
            if (args.size() != 2) Fail(line, "call takes a function number and an argument count");
            word |= static_cast<uint32_t>(Integer(args[1], line)) & 0xFFFF;
            operands = {static_cast<uint32_t>(Integer(args[0], line))};
        } else {
            // pushi and every other handler: an optional low half (a number, or
            // @label for that label's byte offset), then operand words.
            if (!args.empty() && args[0][0] == '@') {
                label = args[0].substr(1);
                labelOffset = true;
            } else if (!args.empty()) {
                word |= static_cast<uint32_t>(Integer(args[0], line)) & 0xFFFF;
            }
            // The first argument belongs to the low half, so an instruction that needs just an
            // operand word must write a 0 before it.
            for (size_t k = 1; k < args.size(); ++k) operands.push_back(static_cast<uint32_t>(Integer(args[k], line)));
        }
        word |= (mode & 0xF) << 8;
        word |= lo & 0xFFFF;
        if (operandBit == 1 || (operandBit < 0 && !operands.empty())) word |= VM_OPERAND_BIT;
        // Clears only the bit; operand words written on the line still follow the instruction.
        if (operandBit == 0) word &= ~VM_OPERAND_BIT;
        // Must run before the push_back below, while the size of prog.words is still this
        // instruction's own index.
        if (!label.empty())
            fixups.push_back({prog.words.size(), static_cast<int32_t>(prog.words.size() * 4), label, line, labelOffset});
        prog.words.push_back(word);
        prog.words.insert(prog.words.end(), operands.begin(), operands.end());
    }
    // Runs after the last line, so labels may be used before they are defined. A branch at byte 8
    // to a label at 0 gives -8 / 4 = -2, stored as 0x7FFFFE. The OR counts on the field still
    // being zero, so lo= on the same instruction would mix into it.
    for (const Pending& f : fixups) {
        auto l = prog.labels.find(f.label);
        if (l == prog.labels.end()) Fail(f.line, "unknown label '" + f.label + "'");
        if (f.offset) prog.words[f.wordIndex] |= static_cast<uint32_t>(l->second) & 0xFFFF;
        else prog.words[f.wordIndex] |= static_cast<uint32_t>((l->second - f.pc) / 4) & 0x7FFFFF;
    }
    return prog;
}

void Asm_InstallStringTable() { Strings().Install(); }

std::unique_ptr<CodeEntry> Asm_MakeCode(const AsmProgram& program, const AsmCodeOptions& options) {
    uint32_t entry = 0;
    if (options.entryLabel) {
        auto l = program.labels.find(options.entryLabel);
        if (l == program.labels.end()) throw std::runtime_error(std::string("no label ") + options.entryLabel);
        entry = static_cast<uint32_t>(l->second);
    }
    size_t bytes = program.words.size() * 4;
    auto* copy = static_cast<uint32_t*>(MEM_ALLOC_RAW(bytes));
    // An empty vector's data() may be null, which memcpy must not be given even for zero bytes.
    if (bytes) memcpy(copy, program.words.data(), bytes);
    VM_Init();
    auto code = std::make_unique<CodeEntry>(-1, false);
    CodeEntry_SetBytecode(code.get(), options.name, copy, static_cast<int32_t>(bytes), entry, options.locals, options.argCount,
                          options.flags, true);
    return code;
}

std::unique_ptr<CodeEntry> Asm_MakeCode(const std::string& text, const AsmCodeOptions& options) {
    return Asm_MakeCode(Asm_Assemble(text), options);
}

RValue Asm_Run(const std::string& text, const AsmCodeOptions& options) {
    auto code = Asm_MakeCode(text, options);
    // Set beforehand so that a program which returns nothing yields undefined.
    RValue result = g_undefinedRV;
    VM_ExecScript(code.get(), nullptr, nullptr, &result, nullptr, 0, nullptr);
    return result;
}

// Builds two linked images: body holds the script count and the file offset of each entry, and
// file holds the padded names and two-word entries. One script named ab puts its name at 4 and,
// after padding, its entry at 8, so body is {1, 8}.
bool Asm_LoadScripts(const std::vector<AsmScript>& scripts, std::vector<uint8_t>* file) {
    auto append = [file](uint32_t v) {
        file->insert(file->end(), reinterpret_cast<uint8_t*>(&v), reinterpret_cast<uint8_t*>(&v) + 4);
    };
    file->assign(4, 0);
    std::vector<uint32_t> body{static_cast<uint32_t>(scripts.size())};
    for (const AsmScript& s : scripts) {
        uint32_t nameAt = static_cast<uint32_t>(file->size());
        file->insert(file->end(), s.name, s.name + strlen(s.name) + 1);
        while (file->size() % 4) file->push_back(0);
        body.push_back(static_cast<uint32_t>(file->size()));
        append(nameAt);
        append((s.flags & CODEFLAG_CONSTRUCTOR) ? 0x80000000u : 0);  // the code index, with the constructor bit
    }
    if (!Script_LoadChunk(reinterpret_cast<const uint8_t*>(body.data()), static_cast<uint32_t>(body.size() * 4),
                          file->data(), file->size()))
        return false;
    // Code is attached after the chunk has loaded, so a mistake in a text throws with the new
    // table in place and the earlier scripts already set.
    for (size_t i = 0; i < scripts.size(); ++i) {
        const AsmScript& s = scripts[i];
        // release() gives up ownership; otherwise the entry would be destroyed at the end of this
        // statement. The braces follow the field order of AsmCodeOptions, and locals stays 0.
        Script_Get(static_cast<int32_t>(i))->code =
            s.text.empty() ? new CodeEntry(-1, false)
                           : Asm_MakeCode(s.text, {s.name, nullptr, s.argCount, s.flags}).release();
    }
    return true;
}
