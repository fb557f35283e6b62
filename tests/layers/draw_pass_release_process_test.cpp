// The runner on games that free what the room draw pass is using, from inside
// the pass: camera_destroy of the active camera or of a view's camera in every
// draw event kind and in a camera's own begin, end and update scripts, with
// views on and off; surface_free of a view's surface while it is the target or
// lies under another target, and of a target the script set. Each game plays
// three frames and ends normally (under the sanitizers a use of freed memory
// would end it with a report).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/runner_process.h"
#include "support/script_asm.h"
#include "support/test_env.h"

namespace {

constexpr int kDrawGui = 64, kDrawBegin = 72, kDrawEnd = 73, kPreDraw = 76, kPostDraw = 77;

Expr ViewCamera() { return Call("view_get_camera", {Num(0)}); }

// Two views over a room larger than them, or none.
std::string Room(bool views, const std::string& code = "") {
    std::string room = "room rm_main width=200 height=100";
    if (views) room += " view_flags=1";
    if (!code.empty()) room += " code=" + code;
    room += "\n";
    if (views)
        room += "view rm_main visible=1 x=0 y=0 width=64 height=64 port_x=0 port_y=0 port_width=32 port_height=64\n"
                "view rm_main visible=1 x=40 y=20 width=32 height=32 port_x=32 port_y=0 port_width=32 "
                "port_height=32\n";
    return room + "instance rm_main obj_a 10 10 100001\n";
}

// Destroys the camera, prints what is active then and draws on.
std::string DestroyAndDraw(const Expr& camera) {
    return Drop(Call("camera_destroy", {camera})) + Print(Call("camera_get_active")) +
           Drop(Call("draw_rectangle", {Num(0), Num(0), Num(20), Num(20), Num(0)})) + Print(Str("drew on"));
}

std::string Header() { return "header name=\"Release\" width=64 height=64 rooms=0\n"; }

struct ReleaseCase {
    std::string name, description;
};

std::vector<RunnerProcessResult> ExpectAllEndNormally(const char* folder, const std::vector<ReleaseCase>& cases) {
    const std::string dir = Test_MakeTempDir(folder);
    std::vector<std::string> arguments;
    for (const ReleaseCase& c : cases) {
        const std::string game = RunnerProcess_WriteDescribedGame(dir, c.name, c.description);
        EXPECT_FALSE(game.empty()) << c.name;
        arguments.push_back(RunnerProcess_GameArg(game) + " -frames 3");
    }
    const std::vector<RunnerProcessResult> runs = RunnerProcess_RunAll(arguments);
    for (size_t i = 0; i < cases.size(); ++i) {
        const RunnerProcessResult& run = runs[i];
        EXPECT_EQ(run.status, 0) << cases[i].name << "\n" << run.output;
        EXPECT_TRUE(run.Has("drew on\n")) << cases[i].name << "\n" << run.output;
        EXPECT_FALSE(run.Has("Unbalanced surface stack")) << cases[i].name << "\n" << run.output;
    }
    return runs;
}

TEST(DrawPassReleaseProcess, CameraDestroyedInEveryDrawEventKind) {
    std::vector<ReleaseCase> cases;
    const std::pair<int, const char*> events[] = {{kPreDraw, "pre"},   {kDrawBegin, "begin"}, {0, "draw"},
                                                  {kDrawEnd, "end"},   {kPostDraw, "post"},   {kDrawGui, "gui"}};
    for (const auto& [subtype, event] : events)
        for (bool views : {false, true})
            for (bool active : {true, false}) {
                const std::string name =
                    std::string(event) + (active ? "_active" : "_view") + (views ? "_views" : "_room");
                cases.push_back({name, Header() +
                                           Script_Code("code ev_kill",
                                                       DestroyAndDraw(active ? Call("camera_get_active") : ViewCamera())) +
                                           "object obj_a\nevent obj_a draw " + std::to_string(subtype) + " ev_kill\n" +
                                           Room(views)});
            }
    const std::vector<RunnerProcessResult> runs = ExpectAllEndNormally("draw_pass_release_events", cases);
    // Destroying the active camera leaves none active.
    for (size_t i = 0; i < runs.size(); ++i) {
        if (cases[i].name.find("_active") != std::string::npos) {
            EXPECT_TRUE(runs[i].Has("\n-1\n")) << cases[i].name << "\n" << runs[i].output;
        }
    }
}

TEST(DrawPassReleaseProcess, CameraDestroyedByItsOwnScripts) {
    std::vector<ReleaseCase> cases;
    for (const char* kind : {"begin", "end", "update"})
        for (bool views : {false, true}) {
            // Without views the whole room is drawn through the default camera
            // (0), and no camera is updated.
            if (!views && std::string(kind) == "update") continue;
            const Expr camera = views ? ViewCamera() : Num(0);
            const Expr victim = std::string(kind) == "update" ? ViewCamera() : Call("camera_get_active");
            const std::string set = Drop(Call(std::string("camera_set_") + kind + "_script", {camera, Num(0)}));
            cases.push_back({std::string(kind) + (views ? "_views" : "_room"),
                             Header() + Script_Code("code scr_kill", DestroyAndDraw(victim)) +
                                 "script scr_kill scr_kill\n" + Script_Code("code rm_code", set) + "object obj_a\n" +
                                 Room(views, "rm_code")});
        }
    ExpectAllEndNormally("draw_pass_release_scripts", cases);
}

TEST(DrawPassReleaseProcess, SurfaceFreedWhileTheDrawUsesIt) {
    // surface_free refuses a surface on the target stack (a view's surface
    // while its view is drawn, a target the script set, current or under
    // another) with a catchable error; the pass goes on with it. Freed before
    // the views are drawn, a view's surface is no longer drawn into.
    const std::string viewSurface = SetGlobal("s", Call("surface_create", {Num(32), Num(64)})) +
                                    Drop(Call("view_set_surface_id", {Num(0), Global("s")}));
    const std::string rect = Drop(Call("draw_rectangle", {Num(0), Num(0), Num(20), Num(20), Num(0)}));
    auto freeing = [](const Expr& surface) { return TryPrintingMessage(Drop(Call("surface_free", {surface}))); };
    const Expr ofView = Call("view_get_surface_id", {Num(0)});
    const std::string drewOn = Print(Str("drew on"));
    const std::string makeTargets = SetGlobal("t", Call("surface_create", {Num(8), Num(8)})) +
                                    SetGlobal("u", Call("surface_create", {Num(4), Num(4)}));
    auto game = [&](int subtype, const std::string& draw, bool views, bool withViewSurface) {
        return Header() + Script_Code("code ev_draw", draw + drewOn) +
               (withViewSurface ? Script_Code("code rm_code", viewSurface) : "") + "object obj_a\nevent obj_a draw " +
               std::to_string(subtype) + " ev_draw\n" + Room(views, withViewSurface ? "rm_code" : "");
    };
    std::vector<ReleaseCase> cases;
    cases.push_back({"view_target", game(0, freeing(ofView) + rect, true, true)});
    cases.push_back({"view_under_target",
                     game(0,
                          makeTargets + Drop(Call("surface_set_target", {Global("t")})) + freeing(ofView) + rect +
                              Drop(Call("surface_reset_target")) + rect + Drop(Call("surface_free", {Global("t")})) +
                              Drop(Call("surface_free", {Global("u")})),
                          true, true)});
    const std::string ownTargets =
        makeTargets + Drop(Call("surface_set_target", {Global("t")})) + rect + freeing(Global("t")) +
        Drop(Call("surface_set_target", {Global("u")})) + freeing(Global("t")) + rect +
        Drop(Call("surface_reset_target")) + rect + Drop(Call("surface_reset_target")) + rect +
        Drop(Call("surface_free", {Global("t")})) + Drop(Call("surface_free", {Global("u")}));
    cases.push_back({"own_targets_room", game(0, ownTargets, false, false)});
    cases.push_back({"own_targets_views", game(kDrawBegin, ownTargets, true, true)});
    cases.push_back({"view_before_pass",
                     game(kPreDraw, freeing(ofView) + Print(Call("surface_exists", {Global("s")})), true, true)});
    const std::vector<RunnerProcessResult> runs = ExpectAllEndNormally("draw_pass_release_surfaces", cases);
    const std::string refused =
        "Surface in use via surface_set_target(). It can not be freed until it has been removed from the surface "
        "stack.\n";
    for (size_t i = 0; i + 1 < runs.size(); ++i) EXPECT_TRUE(runs[i].Has(refused)) << cases[i].name << "\n" << runs[i].output;
    EXPECT_FALSE(runs.back().Has(refused)) << runs.back().output;
    RunnerProcess_ExpectLines(runs.back(), {"0", "drew on"});
}

}  // namespace
