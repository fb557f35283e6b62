// Games that make garbage at a steady rate, as make_game descriptions, for
// the collector's process tests and its garbage-rate benchmark: what a game
// makes and drops a frame, and the collector's per-generation object counts
// printed at chosen frames ("gc frame F: G0,G1,G2,G3,G4", the array of
// gc_get_stats().num_objects_in_generation as show_debug_message prints it).
// Each game ends itself at its last frame.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

#include "support/script_asm.h"

// `body` when the global frame counter n equals `frame` (labels unique per frame).
inline std::string GarbageGame_AtFrame(int frame, const std::string& body) {
    static int s_label = 0;
    const std::string skip = "not_frame_" + std::to_string(frame) + "_" + std::to_string(++s_label);
    return Global("n").code + Num(frame).code + "cmp.v.v eq\nbf " + skip + "\n" + body + skip + ":\n";
}

// Counts the frame, prints the counts at the given frames and ends the game
// at the last one.
inline std::string GarbageGame_FrameEnd(const std::vector<int>& printAt, int lastFrame) {
    std::string code = SetGlobal("n", {Global("n").code + Num(1).code + "add.v.v\n"});
    const Expr counts = {Call("gc_get_stats").code + "push.v var:num_objects_in_generation:0xA0000000 lo=-9\n"};
    for (int frame : printAt)
        code += GarbageGame_AtFrame(frame, Print(Call("string_concat", {Str("gc frame " + std::to_string(frame) + ": "),
                                                                       Call("string", {counts})})));
    code += GarbageGame_AtFrame(lastFrame, Drop(Call("game_end")));
    return code;
}

// A loop of `count` rounds of `body` on the global counter named `counter`.
inline std::string GarbageGame_Repeat(const std::string& counter, int count, const std::string& body) {
    return SetGlobal(counter, Num(0)) + counter + "_top:\n" + Global(counter).code + Num(count).code +
           "cmp.v.v lt\nbf " + counter + "_end\n" + body +
           SetGlobal(counter, {Global(counter).code + Num(1).code + "add.v.v\n"}) + "b " + counter + "_top\n" +
           counter + "_end:\n";
}

inline std::string GarbageGame_Header(const char* name, const std::string& more = "", bool copyOnWrite = false) {
    // Game option bit 29: arrays copied on write (their values counted).
    return std::string("header name=\"") + name + "\" speed=60" + more + "\n" +
           (copyOnWrite ? "options flags=" + std::to_string(1ull << 29) + "\n" : std::string()) +
           "variables globals=1 instances=1 max_locals=0\nvariable first_global\n" +
           Script_Code("code init", SetGlobal("n", Num(0)) + "exit\n") + "global_init init\n";
}

// `body` `count` times (at least once) with the count on the value stack,
// as repeat (count) compiles.
inline std::string GarbageGame_RepeatOnStack(const std::string& label, int count, const std::string& body) {
    return "push.i 0\n" + label + "_top:\n" + body + "push.i 1\nadd.i.i\ndup.i 0\npush.i " + std::to_string(count) +
           "\ncmp.i.i lt\nbt " + label + "_top\npopnull.i\n";
}

// How a garbage game loops over a frame's rounds: as repeat (n) compiles,
// or over a global counter (a for loop on a global variable).
enum class GarbageLoop { Repeat, GlobalCounter };

// One instance stores `perFrame` new structs a frame, each holding a new
// array, into one variable: self.v = {a: 1, b: [1, 2]}. Two objects a
// frame per round, garbage a frame later; the live set is the last two.
// With `stopAt`, the frames from that one on make nothing.
inline std::string GarbageGame_Structs(int perFrame, int frames, const std::vector<int>& printAt, int stopAt = 0,
                                       GarbageLoop loop = GarbageLoop::Repeat) {
    const Expr literal =
        Call("@@NewObject@@", {Str("a"), Num(1), Str("b"), Call("@@NewWFLArray@@", {Num(1), Num(2)})});
    const std::string store = literal.code + "pop.v.v -1 var:v:0xA0000000\n";
    std::string step = loop == GarbageLoop::Repeat ? GarbageGame_RepeatOnStack("rounds", perFrame, store)
                                                   : GarbageGame_Repeat("i", perFrame, store);
    if (stopAt > 0)
        step = Global("n").code + Num(stopAt).code + "cmp.v.v lt\nbf made\n" + step + "made:\n";
    step += GarbageGame_FrameEnd(printAt, frames);
    return GarbageGame_Header("Structs") + Script_Code("code step_code", step + "exit\n") +
           "object obj\nevent obj step 0 step_code\nroom rm speed=60\ninstance rm obj 0 0 100001\n";
}

// The garbage a shaped game makes, each round of a frame:
// - Struct: {a: 1, b: [1, 2]} into self.v (two objects);
// - Nested: [1, [1]] into self.v (two arrays);
// - StructStrings: {m: [1, 2], n: [1], o: string_repeat("ab", 30)} into
//   self.v (three objects and a string the struct alone holds);
// - CaughtError: a read of a text handle that is not open, inside a try
//   whose catch drops what was thrown (an exception struct holding its
//   message, its stack trace and their strings).
enum class GarbageShape { Struct, Nested, StructStrings, CaughtError };

inline const char* GarbageShape_Name(GarbageShape shape) {
    switch (shape) {
        case GarbageShape::Struct: return "struct";
        case GarbageShape::Nested: return "nested";
        case GarbageShape::StructStrings: return "struct_strings";
        case GarbageShape::CaughtError: return "caught_error";
    }
    return "";
}

// One instance makes `perFrame` rounds of the shape a frame (copy-on-write
// on or off); the counts printed at the given frames, the game ended at the
// last one. Rounds loop as repeat (n) compiles, but for the caught errors
// (a global counter: the catch leaves nothing of the loop's on the stack).
inline std::string GarbageGame_Shaped(GarbageShape shape, bool copyOnWrite, int perFrame, int frames,
                                      const std::vector<int>& printAt) {
    const auto store = [](const Expr& e) { return e.code + "pop.v.v -1 var:v:0xA0000000\n"; };
    const auto array = [](std::vector<Expr> elements) { return Call("@@NewWFLArray@@", elements); };
    std::string round;
    switch (shape) {
        case GarbageShape::Struct:
            round = store(Call("@@NewObject@@", {Str("a"), Num(1), Str("b"), array({Num(1), Num(2)})}));
            break;
        case GarbageShape::Nested:
            round = store(array({Num(1), array({Num(1)})}));
            break;
        case GarbageShape::StructStrings:
            round = store(Call("@@NewObject@@", {Str("m"), array({Num(1), Num(2)}), Str("n"), array({Num(1)}), Str("o"),
                                                 Call("string_repeat", {Str("ab"), Num(30)})}));
            break;
        case GarbageShape::CaughtError:
            round = Drop(Call("@@try_hook@@", {{"pushi @caught\nconv.i.v\n"}, {"pushi -1\nconv.i.v\n"}})) +
                    Drop(Call("file_text_read_string", {Num(5)})) + Drop(Call("@@try_unhook@@")) + "b tried\ncaught:\n" +
                    Drop(Call("@@try_unhook@@")) + Drop(Call("@@finish_catch@@")) + "popnull.v\ntried:\n";
            break;
    }
    const std::string step = (shape == GarbageShape::CaughtError ? GarbageGame_Repeat("i", perFrame, round)
                                                                 : GarbageGame_RepeatOnStack("rounds", perFrame, round)) +
                             GarbageGame_FrameEnd(printAt, frames);
    return GarbageGame_Header(GarbageShape_Name(shape), "", copyOnWrite) +
           Script_Code("code step_code", step + "exit\n") +
           "object obj\nevent obj step 0 step_code\nroom rm speed=60\ninstance rm obj 0 0 100001\n";
}

// Objects a round of the shape makes (the struct garbage, not the strings).
inline int GarbageShape_Objects(GarbageShape shape) {
    switch (shape) {
        case GarbageShape::StructStrings:
            return 3;
        case GarbageShape::CaughtError:  // the struct, its prototype, the prototype's toString and the stack trace
            return 4;
        default:
            return 2;
    }
}

// The generation counts a game printed at a frame (empty when it printed none).
inline std::vector<long> GarbageGame_CountsAt(const std::string& output, int frame) {
    const std::string key = "gc frame " + std::to_string(frame) + ": ";
    std::vector<long> counts;
    const size_t at = output.find(key);
    if (at == std::string::npos) return counts;
    for (const char* p = output.c_str() + at + key.size(); *p && *p != '\n';) {
        if (*p >= '0' && *p <= '9') {
            char* end = nullptr;
            counts.push_back(strtol(p, &end, 10));
            p = end;
        } else {
            ++p;
        }
    }
    return counts;
}

// One instance destroys the 50 instances it made last frame and makes 50
// more (51 alive); with `extras`, it also makes and drops a map, a list, a
// buffer, a surface, a string and a small array each frame.
inline std::string GarbageGame_Churn(bool extras, int frames, const std::vector<int>& printAt) {
    std::string step = With(Num(1), Drop(Call("instance_destroy"))) +
                       GarbageGame_Repeat("i", 50, Drop(Call("instance_create_depth", {Num(0), Num(0), Num(0), Num(1)})));
    if (extras) {
        step += Drop(Call("ds_map_destroy", {Call("ds_map_create")})) +
                Drop(Call("ds_list_destroy", {Call("ds_list_create")})) +
                Drop(Call("buffer_delete", {Call("buffer_create", {Num(64), Num(1), Num(1)})})) +
                Drop(Call("surface_free", {Call("surface_create", {Num(8), Num(8)})})) +
                Drop(Call("string_repeat", {Str("ab"), Num(8)})) +
                Drop(Call("@@NewWFLArray@@", {Num(1), Num(2), Num(3)}));
    }
    step += GarbageGame_FrameEnd(printAt, frames);
    return GarbageGame_Header(extras ? "Churn extras" : "Churn") +
           Script_Code("code step_code", step + "exit\n") +
           "object ctrl\nevent ctrl step 0 step_code\nobject child\n"
           "room rm speed=60\ninstance rm ctrl 0 0 100001\n";
}

// A persistent controller changes room every Step: room_goto between two
// rooms (each with an instance of its own that ends with the room), or
// room_restart. `frameBody` runs in the Step before the change.
inline std::string GarbageGame_Rooms(bool restart, int frames, const std::vector<int>& printAt,
                                     const std::string& frameBody = "") {
    std::string change;
    if (restart) {
        change = Drop(Call("room_restart"));
    } else {
        change = Builtin("room").code + Num(0).code + "cmp.v.v eq\nbf to_first\n" + Drop(Call("room_goto", {Num(1)})) +
                 "b changed\nto_first:\n" + Drop(Call("room_goto", {Num(0)})) + "changed:\n";
    }
    const std::string step = frameBody + GarbageGame_FrameEnd(printAt, frames) + change;
    return GarbageGame_Header(restart ? "Restarts" : "Rooms", " rooms=0,1") +
           Script_Code("code step_code", step + "exit\n") +
           "object ctrl persistent=1\nevent ctrl step 0 step_code\nobject thing\n"
           "room rm_a speed=60\ninstance rm_a ctrl 0 0 100001\ninstance rm_a thing 0 0 100002\n"
           "room rm_b speed=60\ninstance rm_b thing 0 0 100003\n";
}
