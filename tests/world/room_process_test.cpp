// The runner executable on games with rooms: the room built-ins from the
// global code, and the first room started with its instances, whose creation
// code reads the room's variables.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "support/runner_process.h"
#include "support/script_asm.h"
#include "support/test_env.h"

namespace {

// Assembly of a call with int arguments, its result left on the stack.
std::string RoomCall(const std::string& name, const std::vector<int>& args = {}) {
    // Arguments are pushed last to first, which leaves the first on top at the call. For {1, 400}
    // the text pushes 400, then 1, each converted from int to a variable value, and ends with the
    // call and the count 2.
    std::string text;
    for (auto it = args.rbegin(); it != args.rend(); ++it)
        text += "asm push.i " + std::to_string(*it) + "\nasm conv.i.v\n";
    return text + "asm call.i call:" + name + " " + std::to_string(args.size()) + "\n";
}
// Prints the value on the stack.
std::string RoomPrint(const std::string& value) {
    // The value's code must leave exactly one value on the stack. The call takes it, and the pop
    // removes the call's own result, so statements can be joined without the stack growing.
    return value + "asm call.i call:show_debug_message 1\nasm popnull.v\n";
}
std::string RoomPrintJson(const std::string& value) {
    return RoomPrint(value + "asm call.i call:json_stringify 1\n");
}
// Prints a built-in variable of the current room.
std::string PrintVariable(const std::string& name) {
    return RoomPrint("asm push.v var:" + name + ":0xA0000000 lo=0xFFFA\n");
}

// Room 1 is the first of the order 1, 0, 2; slot 3 is empty.
const char* const kRooms = R"(
header rooms=1,0,2 last_instance=100100
object obj_a
object obj_b
room rm_title
room rm_level caption=Level width=320 height=200 view_flags=1 code=rm_level_code
view rm_level visible=1 x=10 y=20 width=160 height=100 port_x=1 port_y=2 port_width=320 port_height=200
background rm_level visible=1 index=-1 x=4
instance rm_level obj_a 16 32 100010
instance rm_level obj_b 48 64 100011 xscale=2
room rm_end persistent=1
room_gap
)";

// Each test writes a game made of kRooms and its own code, runs the runner on it as a separate
// process and judges it by exit status and printed output. Global code runs before the first room
// starts, so what it prints or changes comes ahead of anything the room code prints.
class RoomProcess : public ::testing::Test {
protected:
    void SetUp() override { m_dir = Test_MakeTempDir("room_process"); }

    RunnerProcessResult Run(const std::string& name, const std::string& globalCode, const std::string& roomCode = "") {
        // kRooms names rm_level_code, so this block is written even when roomCode is empty and
        // then holds just the exit. Each code block needs its own exit.i after the caller's text.
        const std::string description = std::string(kRooms) + "code rm_level_code\n" + roomCode +
                                         "asm exit.i\ncode wfl_GlobalScript_init\n" + globalCode +
                                         "asm exit.i\nglobal_init wfl_GlobalScript_init\n";
        const std::string path = RunnerProcess_WriteDescribedGame(m_dir, name, description);
        return RunnerProcess_Run(RunnerProcess_GameArg(path) + " -frames 2");
    }

    static void ExpectInOrder(const RunnerProcessResult& run, const std::vector<std::string>& lines) {
        // Each search starts where the last match ended, so equal lines such as two "0" results
        // need two separate matches. Other output between matches is skipped: this proves the
        // order, not that the lines are adjacent. A failed ASSERT leaves this helper but not the
        // calling test.
        size_t at = 0;
        for (const std::string& line : lines) {
            const size_t found = run.output.find(line, at);
            ASSERT_NE(found, std::string::npos) << "missing or out of order: " << line << "\n" << run.output;
            at = found + line.size();
        }
    }

    std::string m_dir;
};

TEST_F(RoomProcess, TableQueriesAndTheRoomOrder) {
    // Slot 3 is the gap and 99 is past the table, so neither exists. In the order 1, 0, 2, room 1
    // has next 0 and previous -1, and room 2 has previous 0 and next -1. The built-ins do not wrap
    // at the ends as Room_Previous and Room_Next do. Room 3 is outside the order and gives -1.
    const std::string code = RoomPrint(RoomCall("room_get_name", {1})) + RoomPrint(RoomCall("room_get_name", {99})) +
                             RoomPrint(RoomCall("room_exists", {3})) + RoomPrint(RoomCall("room_exists", {99})) +
                             RoomPrint(RoomCall("room_exists", {2})) +
                             // The order's neighbours: none before the first or after the last.
                             RoomPrint(RoomCall("room_next", {1})) + RoomPrint(RoomCall("room_previous", {1})) +
                             RoomPrint(RoomCall("room_previous", {2})) + RoomPrint(RoomCall("room_next", {2})) +
                             RoomPrint(RoomCall("room_next", {3}));
    RunnerProcessResult run = Run("queries", code);
    EXPECT_EQ(run.status, 0) << run.output;
    ExpectInOrder(run, {"rm_level\n", "<undefined>\n", "0\n", "0\n", "1\n", "0\n", "-1\n", "0\n", "-1\n", "-1\n",
                        "Entering main loop."});
}

TEST_F(RoomProcess, MakingRoomsAndTheirCreationLists) {
    // The four slots, gap included, make the added rooms 4 and 5. Duplicating the empty slot 3
    // gives -1 and takes no slot, so duplicating room 1 gives 6. The header's last_instance is
    // 100100, so the added record gets 100101. View indices 8 and -1 are outside the eight views
    // and give zeros or -1, not an error.
    const std::string code =
        RoomPrint(RoomCall("room_add")) + RoomPrint(RoomCall("room_add")) + RoomPrint(RoomCall("room_get_name", {5})) +
        RoomPrint(RoomCall("room_duplicate", {3})) + RoomPrint(RoomCall("room_duplicate", {1})) +
        RoomPrint(RoomCall("room_get_name", {6})) +
        // The added record's id is the next instance id, also in room_get_info's "instances".
        RoomPrint(RoomCall("room_instance_add", {1, 5, 6, 1})) +
        RoomPrintJson(RoomCall("room_get_info", {1, 0, 1, 0})) +
        RoomPrintJson(RoomCall("room_get_info", {4, 0, 0, 0})) +
        RoomPrintJson(RoomCall("room_get_info", {1, 1, 0, 0})) + RoomPrintJson(RoomCall("room_get_viewport", {1, 0})) +
        RoomPrintJson(RoomCall("room_get_viewport", {1, 8})) + RoomPrintJson(RoomCall("room_get_viewport", {1, -1})) +
        RoomPrint(RoomCall("room_get_camera", {1, 8})) +
        // Setters, seen by the room once it starts.
        RoomCall("room_set_width", {1, 400}) + "asm popnull.v\n" + RoomCall("room_set_persistent", {1, 1}) +
        "asm popnull.v\n";
    // Runs as room 1 starts, after the setters: width is the new 400, height still the file's 200,
    // and persistent is 1. instance_count is 3, the two instances of the file and the one added to
    // the creation list.
    const std::string roomCode = PrintVariable("room_width") + PrintVariable("room_height") +
                                 PrintVariable("room_caption") + PrintVariable("room_persistent") +
                                 PrintVariable("instance_count") + PrintVariable("room") +
                                 PrintVariable("view_enabled");
    RunnerProcessResult run = Run("making", code, roomCode);
    EXPECT_EQ(run.status, 0) << run.output;
    ExpectInOrder(run, {"4\n", "5\n", "__newroom5\n", "-1\n", "6\n", "__newroom6\n", "ref instance 100101\n",
                        "\"id\":100101.0", "{\"width\":640.0,\"height\":480.0", "\"cameraID\":1.0" /* camera 0 is the default camera */, "[1.0,1.0,2.0,320.0,200.0]",
                        "[0.0,0.0,0.0,0.0,0.0]", "[0.0,0.0,0.0,0.0,0.0]", "-1\n", "Run_Start", "400\n", "200\n",
                        "Level\n", "1\n", "3\n", "ref room 1\n", "1\n", "Entering main loop."});
    EXPECT_TRUE(run.Has("\"wport\":320.0"));
    // Without views, instances and layers only the room's own members.
    const size_t own = run.output.find("{\"width\":640.0");
    ASSERT_NE(own, std::string::npos);
    // Cuts the output to the one line for room 4. The lines after it, for room 1, do contain views
    // and would upset the checks below.
    const std::string added = run.output.substr(own, run.output.find('\n', own) - own);
    EXPECT_EQ(added.find("views"), std::string::npos) << added;
    EXPECT_EQ(added.find("instances"), std::string::npos) << added;
    EXPECT_NE(added.find("\"creationCode\":-1.0"), std::string::npos) << added;
}

TEST_F(RoomProcess, SettersAndAssignmentChangeTheDefinitions) {
    // A setter's result is not printed but must still be popped to keep the stack level.
    auto drop = [](const std::string& call) { return call + "asm popnull.v\n"; };
    // View index 9 is out of range and is ignored without an error, since the run must still end
    // with status 0. Room 2 starts without instances, so the obj_b in its info can come only from
    // assigning room 1 to it. Clearing room 1 afterwards gives the empty list.
    const std::string code =
        drop(RoomCall("room_set_viewport", {1, 2, 1, 5, 6, 7, 8})) +
        RoomPrintJson(RoomCall("room_get_viewport", {1, 2})) +
        drop(RoomCall("room_set_viewport", {1, 9, 1, 5, 6, 7, 8})) + drop(RoomCall("room_set_camera", {1, 0, 42})) +
        RoomPrint(RoomCall("room_get_camera", {1, 0})) + drop(RoomCall("room_set_background_colour", {0, 255, 0})) +
        drop(RoomCall("room_set_height", {0, 99})) + drop(RoomCall("room_set_view_enabled", {0, 1})) +
        RoomPrintJson(RoomCall("room_get_info", {0, 0, 0, 0})) + drop(RoomCall("room_assign", {2, 1})) +
        RoomPrintJson(RoomCall("room_get_info", {2, 0, 1, 0})) + drop(RoomCall("room_instance_clear", {1})) +
        RoomPrintJson(RoomCall("room_get_info", {1, 0, 1, 0}));
    RunnerProcessResult run = Run("setters", code);
    EXPECT_EQ(run.status, 0) << run.output;
    ExpectInOrder(run, {"[1.0,5.0,6.0,7.0,8.0]", "42\n", "\"colour\":255.0", "\"object_index\":\"obj_b\"",
                        "\"instances\":[]", "Entering main loop."});
    // Height and enableViews belong to the same printed object as the colour. They are searched
    // for on their own, so the test does not depend on the order of the members.
    EXPECT_TRUE(run.Has("\"height\":99.0")) << run.output;
    EXPECT_TRUE(run.Has("\"enableViews\":true")) << run.output;
}

TEST_F(RoomProcess, BadRoomReferencesAndAssignmentsAreErrors) {
    struct Case {
        std::string code, message;
    };
    // One case for each kind of bad reference: the empty slot 3 as the target of an assignment, an
    // index past the table and a negative index.
    const Case cases[] = {
        {RoomCall("room_assign", {3, 1}), "Error assigning a room."},
        {RoomCall("room_set_width", {99, 1}), "invalid reference"},
        {RoomCall("room_get_info", {-1}), "invalid reference"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        RunnerProcessResult run = Run("bad", c.code + "asm popnull.v\n");
        // The failing call is in the global code, so the process must stop with status 1 before it
        // reaches the main loop.
        EXPECT_EQ(run.status, 1) << run.output;
        EXPECT_TRUE(run.Has(c.message)) << run.output;
        EXPECT_FALSE(run.Has("Entering main loop."));
    }
}

// The "elements" of a layer in room_get_info follow the layer's own list,
// the order layer_get_all_elements gives too: its instance elements (the
// newest first), then its other elements (the newest first). rm_other's
// layer holds two placed instances; the room code, with rm_other as the
// target room, adds two sprite elements and records a third instance id.
TEST(RoomInfoProcess, ALayersElementsComeInTheLayersOwnOrder) {
    const Expr mixed = Str("mixed");
    // Runs in room 0, so the target room is set first to send the layer calls to rm_other. It
    // prints four lines that the pattern below relies on: the two sprite element ids, the layer's
    // whole element list, and the elements member of the first layer in room_get_info.
    const std::string code =
        Drop(Call("layer_set_target_room", {Num(1)})) +
        Print(Call("layer_sprite_create", {mixed, Num(0), Num(0), Num(-1)})) +
        Print(Call("layer_sprite_create", {mixed, Num(8), Num(8), Num(-1)})) +
        Drop(Call("layer_add_instance", {mixed, Num(100007)})) +
        Print(Call("json_stringify", {Call("layer_get_all_elements", {mixed})})) +
        Print(Call("json_stringify",
                   {Call("variable_struct_get",
                         {Call("array_get", {Call("variable_struct_get",
                                                  {Call("room_get_info", {Num(1), Num(0), Num(0), Num(1), Num(1),
                                                                          Num(0)}),
                                                   Str("layers")}),
                                             Num(0)}),
                          Str("elements")})})) +
        "exit.i\n";
    const std::string dir = Test_MakeTempDir("room_info_order");
    const std::string game = RunnerProcess_WriteDescribedGame(
        dir, "order",
        "header rooms=0,1\nobject obj_a\n" + Script_Code("code rm_main_code", code) +
            "room rm_main code=rm_main_code\n"
            "room rm_other\n"
            "instance rm_other obj_a 0 0 100005\n"
            "instance rm_other obj_a 0 0 100006\n"
            "layer rm_other mixed 5 0 kind=instances instances=100005,100006\n");
    ASSERT_FALSE(game.empty());
    const RunnerProcessResult run = RunnerProcess_Run(RunnerProcess_GameArg(game) + " -frames 1");
    ASSERT_EQ(run.status, 0) << run.output;
    std::smatch m;
    // Neither list pattern can cross a line end, so the four groups match four lines in a row and
    // cannot swallow other output.
    ASSERT_TRUE(std::regex_search(run.output, m, std::regex(R"((\d+)\n(\d+)\n(\[[^\n]*\])\n(\[[^\n]*\])\n)")))
        << run.output;
    const std::string first = m[1], second = m[2], all = m[3], elements = m[4];
    // Each element's id, then its instance's id when it is an instance element.
    std::vector<std::string> ids, order;
    // The opening quote is part of the pattern, so the end of "inst_id" is not taken for an "id".
    // The optional .0 stays outside the number's group, which leaves whole-number text to compare.
    const std::regex member(R"re("(inst_id|id)":(\d+)(\.0)?)re");
    for (auto it = std::sregex_iterator(elements.begin(), elements.end(), member); it != std::sregex_iterator(); ++it) {
        if ((*it)[1] == "id") {
            ids.push_back((*it)[2]);
            order.push_back("element " + ids.back());
        } else {
            // Replaces the label just added for the same element, so each element keeps one place
            // in order: an id of 3 followed by inst_id 100007 first adds "element 3" and then
            // turns it into "100007". This needs id to come before inst_id in each element, since
            // back() needs an entry.
            order.back() = (*it)[2];
        }
    }
    // The instance elements, the newest first, then the sprites, the newest first.
    EXPECT_EQ(order, (std::vector<std::string>{"100007", "100005", "100006", "element " + second, "element " + first}))
        << elements;
    // The same elements in the same order as layer_get_all_elements.
    std::string listed = "[";
    // Rebuilds the list text from the ids as the JSON writes reals: ids 3 and 4 would give
    // "[3.0,4.0]".
    for (size_t i = 0; i < ids.size(); ++i) listed += (i ? "," : "") + ids[i] + ".0";
    EXPECT_EQ(all, listed + "]") << run.output;
}

}  // namespace
