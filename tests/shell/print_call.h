// Assembler lines (make_game's "asm" form) that call a built-in with string
// or integer arguments and print its result: the shell's process tests build
// their games from them.
#pragma once

#include <string>
#include <vector>

// Arguments first to last; "#N" is the integer N, anything else a string.
inline std::string PrintCall(const std::string& name, const std::vector<std::string>& args) {
    std::string text;
    for (auto it = args.rbegin(); it != args.rend(); ++it) {
        if (!it->empty() && (*it)[0] == '#') text += "asm push.i " + it->substr(1) + "\nasm conv.i.v\n";
        else text += "asm push.s str:\"" + *it + "\"\nasm conv.s.v\n";
    }
    text += "asm call.i call:" + name + " " + std::to_string(args.size()) + "\n";
    return text + "asm call.i call:show_debug_message 1\nasm popnull.v\n";
}
