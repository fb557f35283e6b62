// A little assembly for the game descriptions of process tests: expressions
// that leave one value on the stack, calls, globals, with-blocks and code
// entries, written as make_game's asm lines (without the "asm " prefix until
// Script_Code adds it).
#pragma once

#include <sstream>
#include <string>
#include <vector>

struct Expr {
    std::string code;
};

inline Expr Num(double value) {
    std::ostringstream text;
    text.precision(17);
    text << "push.d " << value << "\nconv.d.v\n";
    return {text.str()};
}
// A text without double quotes.
inline Expr Str(const std::string& text) { return {"push.s str:\"" + text + "\"\nconv.s.v\n"}; }
// An engine-wide built-in variable; a global variable; a variable of self.
inline Expr Builtin(const std::string& name) { return {"push.v var:" + name + ":0xA0000000 lo=-6\n"}; }
inline Expr Global(const std::string& name) { return {"push.v var:" + name + ":0xA0000000 lo=-5\n"}; }
inline Expr SelfVar(const std::string& name) { return {"push.v var:" + name + ":0xA0000000 lo=-1\n"}; }
// A call of a built-in or script; the arguments are pushed last first.
inline Expr Call(const std::string& function, const std::vector<Expr>& args = {}) {
    std::string code;
    for (auto arg = args.rbegin(); arg != args.rend(); ++arg) code += arg->code;
    return {code + "call.i call:" + function + " " + std::to_string(args.size()) + "\n"};
}
inline std::string Drop(const Expr& e) { return e.code + "popnull.v\n"; }
inline std::string Print(const Expr& e) { return Drop(Call("show_debug_message", {e})); }
inline std::string SetGlobal(const std::string& name, const Expr& e) {
    return e.code + "pop.v.v -5 var:" + name + ":0xA0000000\n";
}
// with (target) { body }: the target a value (an instance, an object index).
inline std::string With(const Expr& target, const std::string& body) {
    static int s_label = 0;
    const std::string n = std::to_string(++s_label);
    return target.code + "pushi -9\npushenv with_end" + n + "\nwith_body" + n + ":\n" + body + "with_end" + n +
           ":\npopenv with_body" + n + "\n";
}
// if (left == right) { body } (labels unique per call).
inline std::string IfEqual(const Expr& left, const Expr& right, const std::string& body) {
    static int s_label = 0;
    const std::string label = "skip_if" + std::to_string(++s_label);
    return left.code + right.code + "cmp.v.v eq\nbf " + label + "\n" + body + label + ":\n";
}
// `body` inside a try whose catch prints what was thrown (the catch starts
// with the thrown value on the stack); labels are unique per call.
inline std::string TryPrintingCatch(const std::string& body) {
    static int s_label = 0;
    const std::string n = std::to_string(++s_label);
    return Drop(Call("@@try_hook@@", {{"pushi @catch" + n + "\nconv.i.v\n"}, {"pushi -1\nconv.i.v\n"}})) + body +
           Drop(Call("@@try_unhook@@")) + "b done" + n + "\ncatch" + n + ":\n" + Drop(Call("@@try_unhook@@")) +
           Drop(Call("@@finish_catch@@")) + "call.i call:show_debug_message 1\npopnull.v\ndone" + n + ":\n";
}
// `body` inside a try whose catch prints the message of what was thrown.
inline std::string TryPrintingMessage(const std::string& body) {
    static int s_label = 0;
    const std::string n = "m" + std::to_string(++s_label);
    return Drop(Call("@@try_hook@@", {{"pushi @catch" + n + "\nconv.i.v\n"}, {"pushi -1\nconv.i.v\n"}})) + body +
           Drop(Call("@@try_unhook@@")) + "b done" + n + "\ncatch" + n + ":\n" + Drop(Call("@@try_unhook@@")) +
           Drop(Call("@@finish_catch@@")) + "pushi -9\npush.v var:message:0x80000000\n" +
           "call.i call:show_debug_message 1\npopnull.v\ndone" + n + ":\n";
}
// A code entry of a description (`header` its "code NAME ..." line) from assembly lines.
inline std::string Script_Code(const std::string& header, const std::string& body) {
    std::string text = header + "\n";
    std::istringstream lines(body);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty()) text += "asm " + line + "\n";
    return text;
}
