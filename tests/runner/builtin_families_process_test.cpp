// Games that reach each built-in family and each group of built-in variables
// through the runner's real start-up: what they print and how they end.
// These are wiring tests: a built-in that is not registered, a variable table
// that start-up left empty or a runner value that the variables never see
// shows here, whatever the unit tests of the family say.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/runner_process.h"
#include "support/script_asm.h"
#include "support/test_env.h"

namespace {

// ---- a little assembly for game descriptions (support/script_asm.h) -----------------------------

// Element `index` of the built-in array variable `argument`.
Expr ArgumentElement(int index) {
    return {"push.i " + std::to_string(index) + "\npush.v var:argument:0x20000000 lo=-6\n"};
}

// `body` inside a try whose catch prints what was thrown (the catch starts
// with the thrown value on the stack).
std::string TryPrintingCatch(const std::string& body) {
    return Drop(Call("@@try_hook@@", {{"pushi @catch\nconv.i.v\n"}, {"pushi -1\nconv.i.v\n"}})) + body +
           Drop(Call("@@try_unhook@@")) + "b done\ncatch:\n" + Drop(Call("@@try_unhook@@")) +
           Drop(Call("@@finish_catch@@")) + "call.i call:show_debug_message 1\npopnull.v\ndone:\n";
}

std::string Code(const std::string& header, const std::string& body) { return Script_Code(header, body); }

// A game whose global initialisation runs `init`; `more` adds descriptions
// (scripts and their code).
std::string BuiltinFamiliesDescribe(const std::string& init, const std::string& more = "") {
    return "header name=\"Families\" project=\"families\" display=\"Family Game\" id=4242 speed=60\n"
           // One declared global: the global struct then takes variables.
           "variables globals=1 instances=1 max_locals=0\nvariable first_global\n" +
           Code("code wfl_GlobalScript_init", init + "exit\n") + "global_init wfl_GlobalScript_init\n" + more;
}

// ---- the fixture --------------------------------------------------------------------------------

class BuiltinFamilies : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = Test_MakeTempDir("builtin_families");
        m_saveArea = m_dir + "/save";
        m_temp = m_dir + "/tmp";
        std::filesystem::create_directories(m_saveArea);
        std::filesystem::create_directories(m_temp);
    }

    // Runs a described game with the save area, the temporary directory and
    // the caches inside the test's folder; `zone` is the process's time zone
    // when given.
    RunnerProcessResult Play(const std::string& name, const std::string& description, const char* zone = nullptr) {
        std::string path = RunnerProcess_WriteDescribedGame(m_dir, name, description);
        if (path.empty()) return {};
        const std::string cache = m_dir + "/cache";
        Test_ScopedEnv save("WF_SAVE_AREA", m_saveArea.c_str()), temp("TMPDIR", m_temp.c_str()),
            caches("XDG_CACHE_HOME", cache.c_str()), tz("TZ", zone);
        return RunnerProcess_Run("-frames 2 " + RunnerProcess_GameArg(path));
    }

    static void ExpectLinesInOrder(const RunnerProcessResult& run, const std::vector<std::string>& lines) {
        RunnerProcess_ExpectLines(run, lines);
    }

    static std::string ReadFile(const std::string& path) {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    std::string m_dir, m_saveArea, m_temp;
};

// ---- script calls and the engine-wide variables -------------------------------------------------------------

TEST_F(BuiltinFamilies, ScriptArgumentsAndTheConstantVariables) {
    const std::string script = Code("code wfl_Script_show_args args=3",
                                    Print(Builtin("argument0")) + Print(Builtin("argument_count")) +
                                        Print(ArgumentElement(1)) + Print(Builtin("argument2")) +
                                        Print(Builtin("argument3")) + "exit\n") +
                               "script show_args wfl_Script_show_args\n";
    const std::string init = Drop(Call("show_args", {Num(3.5), Str("two"), Num(-1)})) + Print(Builtin("NaN")) +
                             Print(Builtin("infinity")) + Print(Builtin("undefined")) +
                             Print(Builtin("argument_count"));
    RunnerProcessResult run = Play("arguments", BuiltinFamiliesDescribe(init, script));
    EXPECT_EQ(run.status, 0) << run.output;
    // Outside a script call there are no arguments.
    ExpectLinesInOrder(run, {"3.50", "3", "two", "-1", "undefined", "NaN", "inf", "undefined", "0"});
    EXPECT_FALSE(run.Has("not set before reading it")) << run.output;
}

TEST_F(BuiltinFamilies, EngineWideVariablesShowTheGameAndTheRunner) {
    const std::string init = Print(Builtin("game_id")) + Print(Builtin("game_project_name")) +
                             Print(Builtin("game_display_name")) + Print(Builtin("debug_mode")) +
                             Print(Builtin("score")) + Print(Builtin("lives")) + Print(Builtin("health")) +
                             Print(Builtin("caption_health")) + Drop(Call("game_set_speed", {Num(30), Num(0)})) +
                             Print(Builtin("room_speed")) + Print(Builtin("current_year")) +
                             Print(Builtin("temp_directory")) + Print(Builtin("game_save_id")) +
                             Print(Builtin("working_directory"));
    RunnerProcessResult run = Play("engine", BuiltinFamiliesDescribe(init));
    EXPECT_EQ(run.status, 0) << run.output;
    time_t now = time(nullptr);
    struct tm local = {};
    localtime_r(&now, &local);
    // The builder's header has the debugger-disabled byte set: no debug mode.
    ExpectLinesInOrder(run, {"4242", "families", "Family Game", "0", "0", "-1", "100", "Health: ", "30",
                             std::to_string(local.tm_year + 1900)});
    // Made before the header is read, so not yet named after the project.
    EXPECT_TRUE(run.Has("\n" + m_temp + "/Wrenforge.")) << run.output;
    EXPECT_TRUE(run.Has("\n" + m_saveArea + "/\n" + m_dir + "/\n")) << "the save area, then the game's folder\n"
                                                                 << run.output;
    EXPECT_TRUE(std::filesystem::is_empty(m_temp)) << "teardown removes the temporary directory";
}

// One variable of each remaining group reads through the real start-up, with
// or without a room: the room and its views and backgrounds, input, the event
// being run, errors, graphics and audio, the directories and the pointers.
TEST_F(BuiltinFamilies, EveryVariableGroupReads) {
    const char* names[] = {"room",         "room_width",        "background_color", "view_xview",
                           "mouse_x",      "keyboard_string",   "cursor_sprite",    "show_score",
                           "fps",          "current_time",      "event_type",       "error_occurred",
                           "application_surface", "font_texture_page_size", "audio_bus_main",
                           "program_directory", "cache_directory", "pointer_null", "argument_relative"};
    std::string init;
    for (const char* name : names) init += Print(Str(std::string(name) + ":")) + Print(Builtin(name));
    RunnerProcessResult run = Play("groups", BuiltinFamiliesDescribe(init));
    EXPECT_EQ(run.status, 0) << run.output;
    for (const char* name : names) EXPECT_TRUE(run.Has("\n" + std::string(name) + ":\n")) << name;
    EXPECT_TRUE(run.Has("\nfont_texture_page_size:\n1024\n")) << run.output;
    EXPECT_TRUE(run.Has("\nprogram_directory:\n" + std::filesystem::path(RunnerProcess_Path()).parent_path().string() +
                        "/\n"))
        << run.output;
    EXPECT_FALSE(run.Has("ERROR")) << run.output;
}

TEST_F(BuiltinFamilies, CurrentTimeFieldsFollowTheDateZone) {
    // Twelve hours east of UTC: local and UTC hours always differ.
    const std::string init = Drop(Call("date_set_timezone", {Num(1)})) + Print(Builtin("current_hour")) +
                             Print(Call("date_get_hour", {Call("date_current_datetime")}));
    RunnerProcessResult run = Play("zone", BuiltinFamiliesDescribe(init), "Etc/GMT-12");
    EXPECT_EQ(run.status, 0) << run.output;
    time_t now = time(nullptr);
    struct tm utc = {};
    gmtime_r(&now, &utc);
    const std::string hour = std::to_string(utc.tm_hour);
    ExpectLinesInOrder(run, {hour, hour});
}

// ---- one game per built-in family ---------------------------------------------------------------------------------

struct FamilyCase {
    const char* family;
    std::string init;
    std::vector<std::string> lines;
};

// Each family is a test of its own, so that the games run side by side.
std::vector<FamilyCase> FamilyCases() {
    const Expr list = Global("list"), map = Global("map"), buffer = Global("buf"), s = Global("s");
    return {
        {"strings",
         Print(Call("string_upper", {Str("wren forge")})) + Print(Call("string_length", {Str("abcd")})) +
             Print(Call("string_replace_all", {Str("a-b-c"), Str("-"), Str("+")})),
         {"WREN FORGE", "4", "a+b+c"}},
        {"maths", Print(Call("sqrt", {Num(16)})) + Print(Call("power", {Num(2), Num(10)})) +
                      Print(Call("clamp", {Num(12), Num(0), Num(10)})),
         {"4", "1024", "10"}},
        {"geometry", Print(Call("point_distance", {Num(0), Num(0), Num(3), Num(4)})) +
                         Print(Call("point_in_rectangle", {Num(5), Num(5), Num(0), Num(0), Num(10), Num(10)})),
         {"5", "1"}},
        {"arrays",
         SetGlobal("a", Call("array_create", {Num(3), Num(7)})) +
             Drop(Call("array_push", {Global("a"), Num(9)})) + Print(Call("array_length", {Global("a")})) +
             Print(Call("array_get", {Global("a"), Num(3)})),
         {"4", "9"}},
        {"structs and methods",
         SetGlobal("s", Call("@@NewObject@@", {Str("hp"), Num(5)})) +
             Print(Call("variable_struct_get", {s, Str("hp")})) + Print(Call("struct_names_count", {s})) +
             Drop(Call("struct_set", {s, Str("mp"), Num(2)})) + Print(Call("struct_exists", {s, Str("mp")})) +
             // A global never set that is named like a built-in reads as a method of it.
             SetGlobal("m", Call("method", {Builtin("undefined"), Global("string_upper")})) +
             Print(Call("is_method", {Global("m")})) +
             Print(Call("method_call", {Global("m"), Call("@@NewWFLArray@@", {Str("abc")})})),
         {"5", "1", "1", "1", "ABC"}},
        {"ds containers",
         SetGlobal("list", Call("ds_list_create")) + Drop(Call("ds_list_add", {list, Num(5), Num(6)})) +
             Print(Call("ds_list_size", {list})) + Print(Call("ds_list_find_value", {list, Num(1)})) +
             SetGlobal("map", Call("ds_map_create")) + Drop(Call("ds_map_add", {map, Str("k"), Str("v")})) +
             Print(Call("ds_map_find_value", {map, Str("k")})) + Drop(Call("ds_list_destroy", {list})) +
             Print(Call("ds_exists", {list, Num(2)})),
         {"2", "6", "v", "0"}},
        // Ten whole-number keys: the map looks them up by its dense part, and
        // the calls run as the interpreter's own entries where the case is
        // plain (a number found); a miss, a string value and a string key go
        // the built-in's general way.
        {"ds map look ups of whole number keys",
         SetGlobal("map", Call("ds_map_create")) + [&] {
             std::string fill;
             for (int k = 0; k < 10; ++k) fill += Drop(Call("ds_map_set", {map, Num(k), Num(k * 10)}));
             return fill;
         }() + Drop(Call("ds_map_set", {map, Num(4), Str("four")})) +
             Print(Call("ds_map_find_value", {map, Num(3)})) + Print(Call("ds_map_exists", {map, Num(7)})) +
             Print(Call("ds_map_exists", {map, Num(12)})) +
             Print(Call("is_undefined", {Call("ds_map_find_value", {map, Num(12)})})) +
             Print(Call("ds_map_find_value", {map, Num(4)})) + Print(Call("ds_map_exists", {map, Str("3")})) +
             Drop(Call("ds_map_destroy", {map})),
         {"30", "1", "0", "1", "four", "0"}},
        {"buffers",
         SetGlobal("buf", Call("buffer_create", {Num(8), Num(1), Num(1)})) +
             Drop(Call("buffer_write", {buffer, Num(1), Num(200)})) +
             Drop(Call("buffer_write", {buffer, Num(1), Num(7)})) + Print(Call("buffer_peek", {buffer, Num(1), Num(1)})) +
             Print(Call("buffer_tell", {buffer})) + Drop(Call("buffer_delete", {buffer})),
         {"7", "2"}},
        {"json",
         SetGlobal("s", Call("json_parse", {Call("json_stringify", {Call("@@NewObject@@", {Str("n"), Num(3)})})})) +
             Print(Call("variable_struct_get", {s, Str("n")})),
         {"3"}},
        {"dates",
         SetGlobal("d", Call("date_create_datetime", {Num(2024), Num(2), Num(29), Num(13), Num(5), Num(0)})) +
             Print(Call("date_get_day", {Global("d")})) + Print(Call("date_get_hour", {Global("d")})) +
             Print(Call("date_leap_year", {Global("d")})),
         {"29", "13", "1"}},
        {"variables",
         Drop(Call("variable_global_set", {Str("hp"), Num(3)})) + Print(Call("variable_global_get", {Str("hp")})) +
             Print(Call("variable_global_exists", {Str("nothing")})),
         {"3", "0"}},
        {"types",
         Print(Call("typeof", {Num(3)})) + Print(Call("typeof", {Builtin("undefined")})) +
             Print(Call("is_string", {Str("a")})) + Print(Call("is_nan", {Builtin("NaN")})),
         {"number", "undefined", "1", "1"}},
        {"collector",
         Drop(Call("gc_collect")) + Print(Call("gc_is_enabled")) +
             Print(Call("weak_ref_alive", {Call("weak_ref_create", {Call("@@NewObject@@", {Str("a"), Num(1)})})})),
         {"1"}},
        {"game speed", Drop(Call("game_set_speed", {Num(25), Num(0)})) + Print(Call("game_get_speed", {Num(0)})),
         {"25"}},
        {"exceptions caught", TryPrintingCatch(Drop(Call("@@throw@@", {Str("boom")}))) + Print(Str("after")),
         {"boom", "after"}},
    };
}

std::string FamilyName(const char* family) {
    std::string name = family;
    for (char& ch : name)
        if (ch == ' ') ch = '_';
    return name;
}

class BuiltinFamilyGames : public BuiltinFamilies, public ::testing::WithParamInterface<FamilyCase> {};

TEST_P(BuiltinFamilyGames, AnswersFromAGame) {
    const FamilyCase& c = GetParam();
    RunnerProcessResult run = Play(FamilyName(c.family), BuiltinFamiliesDescribe(c.init));
    EXPECT_EQ(run.status, 0) << run.output;
    ExpectLinesInOrder(run, c.lines);
}

INSTANTIATE_TEST_SUITE_P(EachFamily, BuiltinFamilyGames, ::testing::ValuesIn(FamilyCases()),
                         [](const ::testing::TestParamInfo<FamilyCase>& info) { return FamilyName(info.param.family); });

// ---- files in the save area ---------------------------------------------------------------------------------------

TEST_F(BuiltinFamilies, FilesIniCsvAndBuffersUseTheSaveArea) {
    const Expr file = Global("f");
    const std::string init =
        SetGlobal("f", Call("file_text_open_write", {Str("notes.txt")})) +
        Drop(Call("file_text_write_string", {file, Str("first line")})) + Drop(Call("file_text_close", {file})) +
        Print(Call("file_exists", {Str("notes.txt")})) + Drop(Call("ini_open", {Str("game.ini")})) +
        Drop(Call("ini_write_real", {Str("scores"), Str("best"), Num(42)})) + Drop(Call("ini_close")) +
        Drop(Call("ini_open", {Str("game.ini")})) +
        Print(Call("ini_read_real", {Str("scores"), Str("best"), Num(0)})) + Drop(Call("ini_close")) +
        SetGlobal("grid", Call("load_csv", {Str("table.csv")})) + Print(Call("ds_grid_width", {Global("grid")})) +
        Print(Call("ds_grid_get", {Global("grid"), Num(1), Num(1)})) +
        SetGlobal("b", Call("buffer_create", {Num(4), Num(0), Num(1)})) +
        Drop(Call("buffer_write", {Global("b"), Num(1), Num(65)})) +
        Drop(Call("buffer_save", {Global("b"), Str("bytes.bin")}));
    std::ofstream(m_saveArea + "/table.csv") << "name,score\nwren,12\n";
    RunnerProcessResult run = Play("files", BuiltinFamiliesDescribe(init));
    EXPECT_EQ(run.status, 0) << run.output;
    ExpectLinesInOrder(run, {"1", "42", "2", "12"});
    EXPECT_EQ(ReadFile(m_saveArea + "/notes.txt"), "first line");
    EXPECT_NE(ReadFile(m_saveArea + "/game.ini").find("best"), std::string::npos);
    EXPECT_EQ(ReadFile(m_saveArea + "/bytes.bin"), "A") << "the written part of the buffer";
}

// ---- the ways a game stops ------------------------------------------------------------------------------------------

TEST_F(BuiltinFamilies, UncaughtExceptionsAndRuntimeErrorsAreReported) {
    struct Stop {
        const char* name;
        Expr failing;
        const char* message;
    };
    const Stop stops[] = {
        {"uncaught", Call("@@throw@@", {Str("out of reach")}), "Unable to find a handler for exception out of reach"},
        {"bad_reference", Call("ds_list_size", {Num(99)}),
         "ds_list_size argument 1 invalid reference to (ds_list) - requested 99 max is 0"},
        {"alarm_outside_instance", Call("alarm_get", {Num(0)}), "alarm_get() must be called in an instance context"},
    };
    for (const Stop& stop : stops) {
        SCOPED_TRACE(stop.name);
        RunnerProcessResult run =
            Play(stop.name, BuiltinFamiliesDescribe(Drop(stop.failing) + Print(Str("never printed"))));
        EXPECT_EQ(run.status, 1) << run.output;
        EXPECT_TRUE(run.Has("ERROR!!! :: " + std::string(92, '#') + "\n")) << run.output;
        EXPECT_TRUE(run.Has("\n" + std::string(stop.message) + "\n")) << run.output;
        EXPECT_TRUE(run.Has(" at wfl_GlobalScript_init")) << run.output;
        EXPECT_FALSE(run.Has("never printed"));
    }
}

// The game's own handler sees the exception, and what it gives is the exit
// status; the process still ends cleanly (a leak report would change it).
TEST_F(BuiltinFamilies, TheUnhandledExceptionHandlerGivesTheExitStatus) {
    const std::string handler = Code("code wfl_Script_on_crash args=1",
                                     Print(Call("variable_struct_get", {Builtin("argument0"), Str("message")})) +
                                         Num(7).code + "ret.v\n") +
                                "script on_crash wfl_Script_on_crash\n";
    const Expr onCrash{"push.i call:on_crash\nconv.i.v\n"};
    const std::string init = Drop(Call("exception_unhandled_handler", {Call("method", {Builtin("undefined"), onCrash})})) +
                             Print(Call("ds_list_size", {Num(99)}));
    RunnerProcessResult run = Play("handled", BuiltinFamiliesDescribe(init, handler));
    EXPECT_EQ(run.status, 7) << run.output;
    EXPECT_TRUE(run.Has("\nds_list_size argument 1 invalid reference to (ds_list) - requested 99 max is 0\n"))
        << run.output;
    EXPECT_FALSE(run.Has("ERROR!!! :: ")) << "the handler took the report's place\n" << run.output;
}

}  // namespace
