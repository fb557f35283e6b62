// Bytecode for the game-data builder from the virtual machine's test assembler.
#include <stdexcept>
#include <string>

#include "support/assembler.h"
#include "support/game_builder.h"

namespace {
// Placeholders stand in the assembly as numbers no real operand uses here.
constexpr uint32_t kPlaceholderBase = 0x5EED0000u;
}  // namespace

// Works in three passes: symbolic operands become placeholder numbers, the assembler runs on the
// rewritten text, and its words are copied to out with the placeholders swapped for the recorded
// words. out is appended to, and stays untouched when assembly fails.
bool GameBuilder_Assemble(GameBuilder* game, const std::string& text, std::vector<GameBuilder::Word>* out,
                          std::string* error) {
    // Replace var:, call: and str: operands by numbered placeholders.
    std::vector<GameBuilder::Word> placeholders;
    std::string source;
    size_t i = 0;
    while (i < text.size()) {
        // An operand counts only at the start of a token, so "xvar:a" is copied unchanged.
        const bool tokenStart = i == 0 || text[i - 1] == ' ' || text[i - 1] == '\t' || text[i - 1] == '\n';
        const std::string rest = text.substr(i, 5);
        const bool var = rest.rfind("var:", 0) == 0, call = rest == "call:", str = rest.rfind("str:", 0) == 0;
        if (!tokenStart || !(var || call || str)) {
            source += text[i++];
            continue;
        }
        size_t end = text.find_first_of(" \t\r\n;", i);
        if (str && i + 4 < text.size() && text[i + 4] == '"') end = text.find('"', i + 5) + 1;  // str:"a text"
        // A missing closing quote makes find return npos, and npos + 1 is 0, so both values mean
        // that the token runs to the end of the text.
        if (end == std::string::npos || end == 0) end = text.size();
        std::string token = text.substr(i, end - i);
        // Strips the quotes: str:"a b" has 9 characters, and substr(5, 3) leaves a b.
        if (str && token.size() >= 6 && token[4] == '"') token = "str:" + token.substr(5, token.size() - 6);
        if (var) {
            const size_t colon = token.find(':', 4);
            // An optional second part gives the high bits, in any base that stoul's base 0
            // accepts: var:x:0x10 yields the name x and high 16.
            const uint32_t high = colon == std::string::npos ? 0 : static_cast<uint32_t>(std::stoul(token.substr(colon + 1), nullptr, 0));
            placeholders.push_back(GameBuilder::Var(token.substr(4, colon == std::string::npos ? std::string::npos : colon - 4), high));
        } else if (call) {
            placeholders.push_back(GameBuilder::Call(token.substr(5)));
        } else {
            placeholders.push_back(GameBuilder::Str(game->AddString(token.substr(4))));
        }
        // push.s names its string as #index.
        source += (str ? "#" : "") + std::to_string(kPlaceholderBase + placeholders.size() - 1);
        i = end;
    }
    AsmProgram program;
    try {
        program = Asm_Assemble(source);
    } catch (const std::exception& e) {
        *error = e.what();
        return false;
    }
    for (uint32_t w : program.words) {
        // For words below the base the unsigned subtraction wraps to a huge k, so one comparison
        // rejects values on both sides of the placeholder range.
        const uint32_t k = w - kPlaceholderBase;
        out->push_back(k < placeholders.size() ? placeholders[k] : GameBuilder::Raw(w));
    }
    return true;
}
