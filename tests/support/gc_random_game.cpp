/*
 * Builds a random game as script text while keeping a plain C++ model of what the game's globals
 * hold. Each operation returns the code for one change or check and applies the same change to the
 * model at once, so expected lines are added in the order the game prints them. The frame bodies
 * all go into one step script, each behind a test of the frame counter. Code must therefore be
 * appended in the order it was generated, or model and game part ways. Running the game and
 * filtering its output gives the list to compare with the expected lines.
 */
#include "support/gc_random_game.h"

#include <algorithm>
#include <optional>
#include <random>
#include <sstream>

#include "support/garbage_games.h"
#include "support/script_asm.h"

namespace {

constexpr int kHolders = 6;
// The model's rows and the script's first nest are both made from this count.
constexpr int kNestStart = 8;   // one-element arrays in global.nest at the start
constexpr int kObjectHolder = 1;  // the object index of the instances made (ctrl is 0)

// kCount stays last: Replace draws a number below it and casts that to a way of holding.
enum class Holding { Array, Struct, List, Instance, InstanceInStruct, Method, kCount };

// The model of one global holder; values mirrors its array whichever way the array is reached.
struct Holder {
    Holding how = Holding::Array;
    std::vector<long> values;
    // The string is twice this long, so 30 here means 60 characters.
    int text = 0;           // a struct's string: "ab" repeated
    bool alive = false;     // an instance holding it is not destroyed
};

// A member of the value an expression leaves.
Expr Member(const Expr& of, const std::string& name) {
    return {of.code + "push.v var:" + name + ":0xA0000000 lo=-9\n"};
}

// The "r " prefix is what GCRandomGame_Results picks lines by, so every checked value has to be
// printed through this form.
Expr Result(const Expr& e) { return Call("string_concat", {Str("r "), Call("string", {e})}); }

// The expected text for what Result prints; the two must keep the same prefix and number form.
std::string Line(long value) { return "r " + std::to_string(value); }

class Generator {
public:
    // The first random draw decides copy-on-write, one game in two. Writes through a held
    // reference are then switched off, whatever the options say, and those operations become plain
    // checks.
    Generator(uint32_t seed, const GCRandomGameOptions& options) : m_random(seed), m_options(options) {
        m_game.copyOnWrite = Chance(2);
        m_game.frames = options.frames;
        m_elementRefs = options.elementThroughCalls && !m_game.copyOnWrite;
        for (int k = 0; k < kNestStart; ++k) m_nest.push_back(std::vector<long>{0});
    }

    GCRandomGame Make() {
        // The nest literal is taken from the model before any frame is generated, because the
        // operations below change m_nest.
        const std::string init = SetGlobal("n", Num(0)) + SetGlobal("nest", NestLiteral());
        std::string frames;
        for (int f = 0; f < m_options.frames; ++f) {
            std::string body;
            // The first frame makes every holder (instances need the room).
            if (f == 0)
                for (int k = 0; k < kHolders; ++k) body += Replace(k);
            // Two to five operations a frame.
            const int ops = 2 + Below(4);
            m_roomChanged = false;
            for (int op = 0; op < ops; ++op) body += Operation();
            // Every frame ends with a check of one holder.
            body += Check(Below(kHolders));
            // Bodies run while n is 0 to frames - 1. The frame end then adds one, so with 40
            // frames the body for 39 runs before n becomes 40 and the game ends.
            frames += GarbageGame_AtFrame(f, body);
        }
        const Expr dropped = Call("@@NewObject@@", {Str("a"), Num(1), Str("b"), Call("@@NewWFLArray@@", {Num(1), Num(2)})});
        // The repeat loop tests its count after the body, so a garbage option of 0 still makes one
        // struct a frame.
        const std::string garbage = GarbageGame_RepeatOnStack("garbage", m_options.garbage, Drop(dropped));
        // No frames are given to print at, so no collector counts appear in the output.
        const std::string step = frames + garbage + GarbageGame_FrameEnd({}, m_options.frames);
        std::ostringstream d;
        d << "header name=\"Random graphs\" speed=60 rooms=0,1\n";
        if (m_game.copyOnWrite) d << "options flags=0x20000000\n";
        // scr_arr is the function bound by Method holders, and scr_cut is the call
        // ElementThroughCall makes in the middle of a write. The object order matters: ctrl must
        // come first and holder second to agree with kObjectHolder. ctrl is persistent so that its
        // step goes on after a room change.
        d << "variables globals=1 instances=1 max_locals=0\nvariable first_global\n"
          << Script_Code("code init", init + "exit\n") << "global_init init\n"
          << Script_Code("code wfl_Script_scr_arr", SelfVar("arr").code + "ret.v\n") << "script scr_arr wfl_Script_scr_arr\n"
          << Script_Code("code wfl_Script_scr_cut args=2",
                         Drop(Call("array_resize", {Global("nest"), Builtin("argument0")})) + Builtin("argument1").code +
                             "ret.v\n")
          << "script scr_cut wfl_Script_scr_cut\n"
          << Script_Code("code step_code", step + "exit\n")
          << "object ctrl persistent=1\nevent ctrl step 0 step_code\nobject holder\n"
             "room rm_a speed=60\ninstance rm_a ctrl 0 0 100001\nroom rm_b speed=60\n";
        m_game.description = d.str();
        return m_game;
    }

private:
    // Gives 0 to n - 1; n must be above 0. The mt19937 sequence is fixed by the C++ standard and a
    // plain remainder keeps it so, while the standard distributions may differ between libraries.
    int Below(int n) { return static_cast<int>(m_random() % static_cast<uint32_t>(n)); }
    bool Chance(int n) { return Below(n) == 0; }
    long Value() { return Below(100); }

    // Inside the class this name hides the struct, which is why the struct is written ::Holder
    // here.
    static Expr Holder(int k) { return Global("h" + std::to_string(k)); }

    Expr ArrayLiteral(const std::vector<long>& values) {
        std::vector<Expr> items;
        for (long v : values) items.push_back(Num(double(v)));
        return Call("@@NewWFLArray@@", items);
    }

    // Every row must hold an array when this runs, as each is dereferenced unchecked. That is true
    // only before the first ElementThroughCall, which can leave rows without one.
    Expr NestLiteral() {
        std::vector<Expr> rows;
        for (const auto& row : m_nest) rows.push_back(ArrayLiteral(*row));
        return Call("@@NewWFLArray@@", rows);
    }

    // The array a holder holds, as an expression.
    Expr ArrayOf(int k) const {
        const Expr h = Holder(k);
        switch (m_holders[k].how) {
            case Holding::Array: return h;
            case Holding::Struct: return Member(h, "a");
            case Holding::List: return Call("ds_list_find_value", {h, Num(0)});
            case Holding::Instance: return Member(h, "arr");
            case Holding::InstanceInStruct: return Member(Member(h, "i"), "arr");
            // The empty array is the argument list; scr_arr runs with the bound instance as self
            // and returns its arr.
            case Holding::Method: return Call("method_call", {h, Call("@@NewWFLArray@@")});
            default: return h;
        }
    }

    // The instance a holder holds, as an expression (none: empty code).
    Expr InstanceOf(int k) const {
        const Expr h = Holder(k);
        switch (m_holders[k].how) {
            case Holding::Instance: return h;
            case Holding::InstanceInStruct: return Member(h, "i");
            case Holding::Method: return Call("method_get_self", {h});
            // Operation takes the empty code as "no instance here" and does a check instead.
            default: return {};
        }
    }

    // Leaves the new instance in the global t. The caller has to store t in its holder, and
    // Replace clears t afterwards.
    std::string NewInstance(const std::vector<long>& values) {
        return SetGlobal("t", Call("instance_create_depth", {Num(0), Num(0), Num(0), Num(kObjectHolder)})) +
               Drop(Call("variable_instance_set", {Global("t"), Str("arr"), ArrayLiteral(values)})) +
               // The instance itself, not its id: what holds it keeps it.
               With(Global("t"), SetGlobal("t", Call("@@This@@")));
    }

    // A new holder in place of holder k (a list it held is destroyed).
    std::string Replace(int k) {
        std::string code;
        // This must come before how is redrawn and the global overwritten: a ds_list lives until
        // it is destroyed, and its handle would be lost.
        if (m_holders[k].how == Holding::List && m_made[k]) code += Drop(Call("ds_list_destroy", {Holder(k)}));
        ::Holder& h = m_holders[k];
        h.how = static_cast<Holding>(Below(static_cast<int>(Holding::kCount)));
        h.values.clear();
        // Zero to eight values, so arrays start on both sides of the five-element inline size.
        for (int n = Below(9); n > 0; --n) h.values.push_back(Value());
        h.alive = false;
        m_made[k] = true;
        const std::string name = "h" + std::to_string(k);
        switch (h.how) {
            case Holding::Array: code += SetGlobal(name, ArrayLiteral(h.values)); break;
            case Holding::Struct:
                // 0 to 39 repeats, so the string can be empty.
                h.text = Below(40);
                code += SetGlobal(name, Call("@@NewObject@@", {Str("s"), Call("string_repeat", {Str("ab"), Num(h.text)}),
                                                                Str("a"), ArrayLiteral(h.values)}));
                break;
            case Holding::List:
                code += SetGlobal(name, Call("ds_list_create")) +
                        Drop(Call("ds_list_add", {Holder(k), ArrayLiteral(h.values)}));
                break;
            case Holding::Instance: code += NewInstance(h.values) + SetGlobal(name, Global("t")); h.alive = !m_roomChanged; break;
            case Holding::InstanceInStruct:
                code += NewInstance(h.values) + SetGlobal(name, Call("@@NewObject@@", {Str("i"), Global("t")}));
                h.alive = !m_roomChanged;
                break;
            case Holding::Method:
                code += NewInstance(h.values) +
                        SetGlobal(name, Call("method", {Global("t"), {"push.i call:scr_arr\nconv.i.v\n"}}));
                h.alive = !m_roomChanged;
                break;
            default: break;
        }
        // An instance made after this frame's room change ends with the room
        // (h.alive false). The temporary's reference goes: the holder is the
        // only one.
        return code + SetGlobal("t", Builtin("undefined"));
    }

    // Prints the length, then one random element if there is any, then a struct's string length.
    // With values 7 and 42 and index 1 the lines are "r 2" and "r 42". Each expected line is
    // pushed beside the print it belongs to.
    std::string Check(int k) {
        const ::Holder& h = m_holders[k];
        std::string code = Print(Result(Call("array_length", {ArrayOf(k)})));
        m_game.expected.push_back(Line(long(h.values.size())));
        if (!h.values.empty()) {
            const int i = Below(int(h.values.size()));
            code += Print(Result(Call("array_get", {ArrayOf(k), Num(i)})));
            m_game.expected.push_back(Line(h.values[size_t(i)]));
        }
        if (h.how == Holding::Struct) {
            code += Print(Result(Call("string_length", {Member(Holder(k), "s")})));
            m_game.expected.push_back(Line(2L * h.text));
        }
        return code;
    }

    // The same kind of check for the nested array, whose rows may be arrays or the number 0.
    std::string CheckNest() {
        std::string code = Print(Result(Call("array_length", {Global("nest")})));
        m_game.expected.push_back(Line(long(m_nest.size())));
        if (m_nest.empty()) return code;
        const int i = Below(int(m_nest.size()));
        const Expr row = Call("array_get", {Global("nest"), Num(i)});
        // A row added by growing nest is a plain number, so it is printed as it is, with no array
        // call on it.
        if (!m_nest[size_t(i)]) {
            code += Print(Result(row));
            m_game.expected.push_back(Line(0));
            return code;
        }
        const std::vector<long>& values = *m_nest[size_t(i)];
        code += Print(Result(Call("array_length", {row})));
        m_game.expected.push_back(Line(long(values.size())));
        if (!values.empty()) {
            const int j = Below(int(values.size()));
            code += Print(Result(Call("array_get", {row, Num(j)})));
            m_game.expected.push_back(Line(values[size_t(j)]));
        }
        return code;
    }

    // nest[i][scr_cut(c, j)] = v: the reference to nest[i] is taken before
    // the call resizes nest to c elements (c > i, so that nest[i] stays).
    std::string ElementThroughCall() {
        const int length = int(m_nest.size());
        if (length == 0) {
            m_nest.push_back(std::vector<long>{});
            return Drop(Call("array_push", {Global("nest"), Call("@@NewWFLArray@@")}));
        }
        const int i = Below(length);
        // c lies between i + 1 and 12: for i = 3 the draw is 0 to 8 and c is 4 to 12. Nest thus
        // never grows past 12 rows, and i stays below 12.
        const int c = i + 1 + Below(12 - i > 0 ? 12 - i : 1);
        std::optional<std::vector<long>>& row = m_nest[size_t(i)];
        // Writing an element into a row that is the number 0 turns it into an array, which the
        // model starts as empty.
        if (!row) row = std::vector<long>{};
        // The index may be up to one beyond the next free place. A row of size 1 allows 0 to 2,
        // and writing at 2 leaves a gap at 1 that reads as 0.
        const int j = Below(int(row->size()) + 2);
        const long v = Value();
        // The value and the reference to the row wait on the stack while scr_cut runs; its result
        // j is then converted and used as the index of the store.
        const std::string code = Num(double(v)).code + Global("nest").code + "pushi " + std::to_string(i) +
                                 "\nbreak -4\n" + Call("scr_cut", {Num(c), Num(j)}).code + "conv.v.i\nbreak -3\n";
        if (row->size() <= size_t(j)) row->resize(size_t(j) + 1, 0);
        (*row)[size_t(j)] = v;
        // The write above has to come first, since row refers into m_nest and this resize may move
        // or drop elements.
        m_nest.resize(size_t(c));  // new elements are the number 0 (no array)
        return code;
    }

    // Thirteen equally likely draws, with replacing and resizing given two each. An operation that
    // does not fit the holder's present state becomes a check, so every call yields code.
    std::string Operation() {
        const int k = Below(kHolders);
        ::Holder& h = m_holders[k];
        switch (Below(13)) {
            case 0: case 1: return Replace(k);
            case 2: {  // grown by pushes
                std::string code;
                for (int n = 1 + Below(4); n > 0; --n) {
                    const long v = Value();
                    h.values.push_back(v);
                    code += Drop(Call("array_push", {ArrayOf(k), Num(double(v))}));
                }
                return code;
            }
            case 3: case 4: {  // resized past or below the inline elements
                const int length = Below(13);
                // Lengths run from 0 to 12, and elements added by growing read as 0 in the game as
                // in the model.
                h.values.resize(size_t(length), 0);
                return Drop(Call("array_resize", {ArrayOf(k), Num(length)}));
            }
            case 5: {
                if (h.values.empty()) return Check(k);
                const int i = Below(int(h.values.size()));
                const long v = Value();
                h.values[size_t(i)] = v;
                return Drop(Call("array_set", {ArrayOf(k), Num(i), Num(double(v))}));
            }
            case 6: {  // the instance destroyed; the holder keeps it
                const Expr instance = InstanceOf(k);
                // Only a live instance can be destroyed. Its values stay in the model, as later
                // checks still read arr through the holder.
                if (instance.code.empty() || !h.alive) return Check(k);
                h.alive = false;
                return With(instance, Drop(Call("instance_destroy")));
            }
            case 7: {  // a built-in error caught: reading past the end
                m_game.expected.push_back("r caught");
                // Three past the length is out of range for any size: two values give index 5. The
                // print sits in the catch, so the line appears only if the read throws.
                return CaughtError(Drop(Call("array_get", {ArrayOf(k), Num(double(h.values.size() + 3))})));
            }
            // The model is left alone: a collection must not change anything a holder can reach.
            case 8: return Drop(Call("gc_collect"));
            case 9: {  // a room change (one a frame): the room left ends its instances
                if (m_roomChanged) return Check(k);
                m_roomChanged = true;
                // All instances count as gone from here on in the model, so later operations of
                // this frame do not enter them.
                for (::Holder& each : m_holders) each.alive = false;
                m_room = 1 - m_room;
                return Drop(Call("room_goto", {Num(m_room)}));
            }
            case 10: return m_elementRefs ? ElementThroughCall() : Check(k);
            case 11: {  // the live instance stores a new array: self.arr = [...]
                const Expr instance = InstanceOf(k);
                if (instance.code.empty() || !h.alive) return Check(k);
                h.values.clear();
                for (int n = Below(9); n > 0; --n) h.values.push_back(Value());
                // The array stored before is dropped whole, while the instance and its holder stay
                // the same.
                return With(instance, ArrayLiteral(h.values).code + "pop.v.v -1 var:arr:0xA0000000\n");
            }
            default: return m_elementRefs ? CheckNest() : Check(k);
        }
    }

    // The body inside a try; the catch drops what was thrown and prints "r caught".
    std::string CaughtError(const std::string& body) {
        // All frames share one script, so each try needs labels of its own.
        const std::string n = "gcr" + std::to_string(++m_label);
        // Both ways out remove the hook. The normal path jumps over the catch; the catch path also
        // finishes the catch and pops the thrown value, leaving the stack as it was before the
        // try.
        return Drop(Call("@@try_hook@@", {{"pushi @catch" + n + "\nconv.i.v\n"}, {"pushi -1\nconv.i.v\n"}})) + body +
               Drop(Call("@@try_unhook@@")) + "b done" + n + "\ncatch" + n + ":\n" + Drop(Call("@@try_unhook@@")) +
               Drop(Call("@@finish_catch@@")) + "popnull.v\n" + Print(Str("r caught")) + "done" + n + ":\n";
    }

    std::mt19937 m_random;
    GCRandomGameOptions m_options;
    GCRandomGame m_game;
    bool m_elementRefs = true;
    ::Holder m_holders[kHolders];
    bool m_made[kHolders] = {};
    // An entry without a value stands for a row that is the number 0 and not an array.
    std::vector<std::optional<std::vector<long>>> m_nest;
    int m_label = 0;
    int m_room = 0;
    // Cleared at the start of each frame's operations; Replace also reads it to tell whether a new
    // instance will outlast the frame.
    bool m_roomChanged = false;
};

}  // namespace

// A seed and options give the same play and expected lines each time. The description's text can
// still differ between calls, because GarbageGame_AtFrame numbers its labels from a static
// counter.
GCRandomGame GCRandomGame_Make(uint32_t seed, const GCRandomGameOptions& options) {
    return Generator(seed, options).Make();
}

std::vector<std::string> GCRandomGame_Results(const std::string& output) {
    std::vector<std::string> lines;
    std::istringstream in(output);
    // The prefix must be at the very start of a line, so "r " further along does not count.
    for (std::string line; std::getline(in, line);)
        if (line.rfind("r ", 0) == 0) lines.push_back(line);
    return lines;
}
