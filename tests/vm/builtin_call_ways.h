// A fixture for running a built-in's call the three ways a call by number
// takes: the common one from the threaded loop's body, the general way
// (arguments lying 4-byte aligned, so copied out and back) and the handler
// the debugging loop calls. Each fixture registers its own built-ins.
#pragma once

#include <string>
#include <vector>

#include "value/builtin_registry.h"
#include "value/language_builtins.h"
#include "vm/calls.h"
#include "vm/exceptions.h"
#include "vm/scripts.h"
#include "vm/vm_buffer.h"
#include "vm/vm_services.h"
#include "vm_fixture.h"

class BuiltinCallWays : public VMTest {
protected:
    void SetUp() override {
        VMTest::SetUp();
        VM_InstallServices();
        Function_FreeTable();
        RegisterBuiltins();
        JS_RegisterBuiltins();
        VM_InitExceptions();
    }
    void TearDown() override {
        g_VMDebuggerAttached = false;
        Script_Free();
        VM_RemoveServices();
        Function_FreeTable();
        VMTest::TearDown();
    }
    // The fixture's own built-ins, registered before the language's.
    virtual void RegisterBuiltins() = 0;

    enum Way { kCommon, kGeneral, kHandler };
    static constexpr Way kWays[] = {kCommon, kGeneral, kHandler};

    // The program as it runs the given way: a raw word below everything
    // leaves the arguments 4-byte aligned; the debugging loop calls the
    // handler.
    static std::string For(Way way, const std::string& program) { return way == kGeneral ? "push.i 7\n" + program : program; }
    static RValue RunWay(Way way, const std::string& program, const AsmCodeOptions& options = {}) {
        g_VMDebuggerAttached = way == kHandler;
        RValue r = Run(For(way, program), options);
        g_VMDebuggerAttached = false;
        return r;
    }
    static std::string TextOf(RValue r) {
        std::string s = RValue_Kind(&r) == RVK_STRING ? SharedString_Text(r.str) : "<not a string>";
        RValue_Free(&r);
        return s;
    }
    static std::string RunWayText(Way way, const std::string& program) { return TextOf(RunWay(way, program)); }

    static std::string Call(int32_t n, int32_t argc) { return "call.i " + std::to_string(n) + " " + std::to_string(argc) + "\n"; }
    static std::string Call(const char* name, int32_t argc) {
        int32_t id = -1;
        EXPECT_TRUE(Function_Lookup(name, &id)) << name;
        return Call(id, argc);
    }
    static std::string Number(int n) { return "push.d " + std::to_string(n) + "\nconv.d.v\n"; }
    static std::string Text(const char* s) { return std::string("push.s \"") + s + "\"\nconv.s.v\n"; }

    // The error a program raises, run the given way as code whose line table
    // puts offset 0 on line 1 of source and the label "at" on line 2; an
    // empty message and line 0 when it raised none.
    struct Raised {
        std::string message;
        int line = 0;
    };
    static Raised RunRaising(Way way, const std::string& program, const char* source, int32_t locals = 0) {
        const std::string text = For(way, program);
        AsmCodeOptions options;
        options.name = "scr_raising";
        options.locals = locals;
        auto code = Asm_MakeCode(text, options);
        const uint32_t at = static_cast<uint32_t>(Asm_Assemble(text).labels.at("at"));
        std::vector<uint32_t> words = {4, 0, 0, at, 7};
        code->lineTable = new VMBuffer(words.data(), static_cast<int32_t>(words.size() * 4), 0, 0, 0, false);
        code->lineSourceText = source;
        g_VMDebuggerAttached = way == kHandler;
        Raised raised;
        try {
            VM_ExecScript(code.get(), nullptr, nullptr, nullptr, nullptr, 0, nullptr);
        } catch (const QBWFLException& e) {
            raised = {e.message, e.line};
        }
        g_VMDebuggerAttached = false;
        return raised;
    }

    // try { body } catch (e) { return e }: body returns "no throw" when it
    // ends normally. The catch's position is the label's offset.
    static std::string InTry(Way way, const std::string& body) {
        const std::string text = "pushi -1\nconv.i.v\npushi CATCH\nconv.i.v\n" + Call("@@try_hook@@", 2) + "popnull.v\n" +
                                 body + Call("@@try_unhook@@", 0) + "popnull.v\n" + Text("no throw") + "ret.v\ncatch:\n" +
                                 Call("@@try_unhook@@", 0) + "popnull.v\n" + Call("@@finish_catch@@", 0) +
                                 "popnull.v\nret.v\n";
        auto withCatch = [&](int32_t at) { return std::string(text).replace(text.find("CATCH"), 5, std::to_string(at)); };
        return withCatch(Asm_Assemble(For(way, withCatch(0))).labels.at("catch"));
    }
};
