// Cameras and the camera manager: following with border, speed and the room
// clamp, the is-2-D rule, perspective rebuilds, the projection Apply hands
// on for the screen and for surfaces, the 2-D cache, the table's ids and
// growth, the room sweep, saved tables, and the camera built-ins' errors.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "builtin_table_call.h"
#include "data/buffer.h"
#include "data/math_builtins.h"
#include "draw/camera.h"
#include "draw/camera_builtins.h"
#include "draw/camera_manager.h"
#include "graphics/graphics_backend.h"
#include "graphics/matrix_set.h"
#include "support/error_capture.h"
#include "value/arg_readers.h"
#include "value/instance.h"
#include "value/instance_map.h"
#include "value/rvalue.h"
#include "value/shared_array.h"
#include "world/room.h"

namespace {

// Fetches the camera table on every call and runs the entry by name. It returns the whole RValue,
// which callers need when the answer is a reference or a script and not a plain number.
RValue CallArgs(const char* name, std::vector<RValue> args) {
    int32_t count = 0;
    const BuiltinFunction* table = CameraBuiltins_Table(&count);
    return Test_CallFromTable(table, count, name, std::move(args));
}
// Wraps each number as a real and hands back the result's real member without looking at its kind,
// so it only suits built-ins that answer a real. camera_get_view_target answers a reference and is
// read through CallArgs instead.
double Number(const char* name, std::initializer_list<double> numbers) {
    std::vector<RValue> args;
    for (double n : numbers) args.push_back(RValue_MakeReal(n));
    return CallArgs(name, args).real;
}

// The camera table, the 2-D cache, the running room and the surface flag are process-wide. They
// are reset around each test so that ids, cache records and room clamps do not carry over from one
// test to the next.
class CameraTest : public ErrorTest {
protected:
    void SetUp() override {
        ErrorTest::SetUp();
        CameraManager_Clear();
        CameraCache_Reset();
        GR_SetSurfaceTarget(false);
    }
    void TearDown() override {
        CameraManager_Clear();
        // Tests point g_RunRoom at a CRoom on their own stack. That room is gone once the test
        // body returns, so the pointer has to be dropped here before anything reads it again.
        g_RunRoom = nullptr;
        GR_SetSurfaceTarget(false);
        ErrorTest::TearDown();
    }
    // A built-in can fail by throwing or by leaving a last error. The thrown message wins, then
    // the stored one; an empty string means that f reported nothing either way.
    std::string Error(auto f) {
        const std::string thrown = ThrownMessage(f);
        std::string message;
        if (thrown != "<no exception>") return thrown;
        return Test_TakeLastError(&message) ? message : "";
    }
};

TEST_F(CameraTest, AFreshCameraIsAnIdentity2DViewThatDoesNotMove) {
    CCamera c;
    EXPECT_TRUE(c.is2D);
    EXPECT_FALSE(c.dirty);
    // This camera is built directly and not by the manager, so it has no slot in the table and its
    // id stays -1.
    EXPECT_EQ(c.id, -1);
    EXPECT_EQ(c.speedX, 0);
    EXPECT_EQ(c.projection.m[0], 1);
    EXPECT_EQ(c.view.m[5], 1);
    EXPECT_TRUE(CameraScript_IsNone(c.updateScript));
}

// One following step along x in a 100-wide room unless said otherwise:
// view at 10, 40 wide, border 8.
TEST_F(CameraTest, FollowingKeepsTheBorderMovesAtItsSpeedAndStaysInTheRoom) {
    CRoom room;
    room.fields.width = 100;
    room.fields.height = 100;
    g_RunRoom = &room;
    // The camera holds only the number 100500 and finds the instance through the map, so the
    // instance must be inserted. It lives on this stack frame, so it must also be removed before
    // the test returns.
    Instance target(100500, 0, false, 0, 0);
    InstanceMap_Insert(&target);
    // To the right the view wants target + border - width, so 60 + 8 - 40 = 28; to the left it
    // wants target - border, so 12 - 8 = 4. Speed 3 cuts the move from 10 to 28 down to 13. The
    // room clamp comes last: 99 gives 67, held to 100 - 40 = 60, and 1 gives -7, held to 0. For
    // the 160-wide view the right-edge limit beats the limit at 0, giving 100 - 160 = -60.
    struct Case {
        const char* what;
        float targetX, viewWidth, border, speed;
        float expected;
    } cases[] = {
        {"inside the border rectangle: stays", 30, 40, 8, -1, 10},
        {"past the right border: moves at once", 60, 40, 8, -1, 28},
        {"past the left border", 12, 40, 8, -1, 4},
        {"speed 3 limits the step", 60, 40, 8, 3, 13},
        {"speed 0 never moves", 60, 40, 8, 0, 10},
        {"a border of half the width centres", 30, 40, 20, -1, 10},
        {"clamped at the room's right edge", 99, 40, 8, -1, 60},
        {"clamped at 0", 1, 40, 8, -1, 0},
        {"a view wider than the room goes negative", 50, 160, 8, -1, -60},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        CCamera c;
        // The view is as high as the room, so y has no room to move and each case tests x alone.
        c.viewX = 10, c.viewY = 0, c.viewWidth = k.viewWidth, c.viewHeight = 100;
        c.borderX = k.border, c.speedX = k.speed, c.speedY = -1;
        c.target = 100500;
        target.i_x = k.targetX;
        target.i_y = 50;
        c.Update();
        EXPECT_FLOAT_EQ(c.viewX, k.expected);
        EXPECT_FALSE(c.dirty);
    }
    // A destroyed instance is not followed.
    CCamera c;
    // The view covers 0 to 40 and the target goes to 90, so a live instance would pull the view
    // along at once. Staying at 0 shows that the destroyed flag is honoured while the instance is
    // still in the map.
    c.viewWidth = 40, c.viewHeight = 40, c.speedX = -1, c.target = 100500;
    target.m_Instflags |= INSTFLAG_DESTROYED;
    target.i_x = 90;
    c.Update();
    EXPECT_EQ(c.viewX, 0);
    InstanceMap_Remove(100500);
}

TEST_F(CameraTest, ASetUpdateScriptStopsFollowingEvenWithoutAScriptInstance) {
    Instance target(100501, 0, false, 90, 90);
    InstanceMap_Insert(&target);
    CCamera c;
    c.viewWidth = 20, c.viewHeight = 20, c.speedX = c.speedY = -1, c.target = 100501;
    // Storing script 3 is enough to switch following off; the view stays at 0 although the target
    // at 90 is far outside it.
    EXPECT_TRUE(c.SetUpdateScript(RValue_MakeReal(3), "camera_set_update_script"));
    c.Update();
    EXPECT_EQ(c.viewX, 0);
    // Script -1 means none, so following takes over again. With no border the view moves to 90 -
    // 20 = 70.
    EXPECT_TRUE(c.SetUpdateScript(RValue_MakeReal(-1), "camera_set_update_script"));
    c.Update();
    EXPECT_EQ(c.viewX, 70);
    InstanceMap_Remove(100501);
}

TEST_F(CameraTest, TheIs2DRuleAndPerspectiveRebuilds) {
    CCamera c;
    c.viewX = 0, c.viewY = 0, c.viewWidth = 64, c.viewHeight = 32;
    c.RebuildMatrices();
    EXPECT_TRUE(c.is2D);
    Matrix44 perspective;
    Matrix_BuildPerspective(&perspective, 1, -0.5f, 1, 32000);
    // Setting a perspective projection clears is2D at once, without waiting for a rebuild.
    c.SetProjMatrix(perspective);
    EXPECT_FALSE(c.is2D);
    // Moving the view rebuilds in perspective, the eye at z = -view width.
    c.viewX = 100;
    c.dirty = true;
    c.RebuildMatrices();
    EXPECT_FALSE(c.is2D);
    // Element 11 carries z into w, which is what makes a projection perspective; in an
    // orthographic one it is 0.
    EXPECT_NE(c.projection.m[11], 0);
    EXPECT_FLOAT_EQ(c.inverseView.m[14], -64);
    // The eye sits over the middle of the view: 100 + 64 / 2 = 132.
    EXPECT_FLOAT_EQ(c.inverseView.m[12], 132);
    // A perspective camera of width 0 keeps its matrices.
    const Matrix44 before = c.projection;
    c.viewWidth = 0;
    c.RebuildMatrices();
    EXPECT_EQ(std::memcmp(&before, &c.projection, sizeof before), 0);
    EXPECT_FALSE(c.dirty);
}

TEST_F(CameraTest, TheCacheHitsWithinTheEpsilonAndReplacesTheOldestRecord) {
    g_Graphics.frameCounter = 5;
    CCamera* camera = CameraManager_CreateCamera();
    Camera_SetupFor2DView(camera, 0, 0, 64, 48, 0);
    // SetUp emptied the cache, so the first rectangle lands in record 0, stamped with the frame
    // counter.
    EXPECT_EQ(CameraCache_Stamp(0), 5);
    EXPECT_NE(CameraCache_Find(0.000001f, 0, 64, 48, 0), nullptr);
    EXPECT_EQ(CameraCache_Find(0.001f, 0, 64, 48, 0), nullptr);
    // Fifteen more rectangles, each with its own x, fill records 1 to 15 in the same frame.
    for (int32_t i = 1; i < 16; ++i) Camera_SetupFor2DView(camera, float(i), 0, 64, 48, 0);
    EXPECT_EQ(CameraCache_Stamp(15), 5);
    // All 16 used this frame: the next rectangle replaces record 0.
    Camera_SetupFor2DView(camera, 500, 0, 64, 48, 0);
    const CCamera* hit = CameraCache_Find(500, 0, 64, 48, 0);
    ASSERT_NE(hit, nullptr);
    EXPECT_EQ(CameraCache_Find(0, 0, 64, 48, 0), nullptr);
    // The fixture does not reset the frame counter, so the test puts it back itself.
    g_Graphics.frameCounter = 0;
}

TEST_F(CameraTest, IdsStartWithTheDefaultCameraGrowByDoublingAndSkipTemplates) {
    // The table keeps its size for the process (1 in a fresh one): it
    // doubles from there whenever a camera finds it full.
    const int32_t start = CameraManager_Capacity();
    // A capacity of 0 would keep the doubling loop below from ever ending.
    ASSERT_GE(start, 1);
    // The expected capacity for a number of cameras. From 1, two cameras need 2, three need 4 and
    // five need 8.
    const auto doubledFor = [start](int32_t cameras) {
        int32_t capacity = start;
        while (capacity < cameras) capacity *= 2;
        return capacity;
    };
    EXPECT_EQ(CameraManager_CreateDefaultCamera(), 0);
    CameraManager_CreateCamera();  // a room's template camera
    CameraManager_MarkTemplatesLoaded();
    EXPECT_EQ(CameraManager_Capacity(), doubledFor(2));
    const int32_t a = CameraManager_CreateCamera()->id;
    // Ids 0 and 1 belong to the default camera and the template, so the first camera made
    // afterwards gets 2.
    EXPECT_EQ(a, 2);
    EXPECT_EQ(CameraManager_Capacity(), doubledFor(3));
    EXPECT_EQ(CameraManager_CreateCamera()->id, 3);
    EXPECT_EQ(CameraManager_CreateCamera()->id, 4);
    EXPECT_EQ(CameraManager_Capacity(), doubledFor(5));
    CameraManager_DestroyCamera(a);
    EXPECT_EQ(CameraManager_CreateCamera()->id, a) << "a freed id is reused";
    // camera_get_default answers -1 once the default camera is gone.
    EXPECT_EQ(Number("camera_get_default", {}), 0);
    CameraManager_DestroyCamera(0);
    EXPECT_EQ(Number("camera_get_default", {}), -1);
    // With camera 0 destroyed this falls back to an internal camera; both calls must give the same
    // pointer.
    EXPECT_EQ(CameraManager_GetDefaultOrInternal(), CameraManager_GetDefaultOrInternal()) << "made once";
}

TEST_F(CameraTest, RoomEndSweepsRoomCamerasButKeepsThoseOfPersistentRooms) {
    CameraManager_CreateDefaultCamera();
    CameraViewEntry entry{0, 0, 32, 32, 4, 4, -1, -1, -1};
    const int32_t templ = CameraManager_CreateFromRoomView(entry)->id;
    CameraManager_MarkTemplatesLoaded();
    CCamera* swept = CameraManager_CloneCamera(templ);
    CCamera* kept = CameraManager_CloneCamera(templ);
    // The ids are copied before the sweep because the swept camera's pointer must not be used
    // after it.
    const int32_t sweptId = swept->id, keptId = kept->id;
    kept->persistentRoom = true;
    // Made after the templates were marked, like the clones, but not cloned from a template, so
    // the sweep passes it by.
    const int32_t own = CameraManager_CreateCamera()->id;
    CameraManager_EndRoom();
    EXPECT_EQ(CameraManager_GetCamera(sweptId), nullptr);
    EXPECT_NE(CameraManager_GetCamera(keptId), nullptr);
    EXPECT_NE(CameraManager_GetCamera(own), nullptr) << "cameras of camera_create stay";
    EXPECT_NE(CameraManager_GetCamera(templ), nullptr);
}

TEST_F(CameraTest, ASavedTableComesBackUnderItsIdsAndBadIdsAreRefused) {
    CameraManager_CreateDefaultCamera();
    for (int i = 0; i < 5; ++i) CameraManager_CreateCamera();
    // Leaves a hole among ids 0 to 5; loading must keep it and not move the later cameras down.
    CameraManager_DestroyCamera(2);
    CCamera* c = CameraManager_GetCamera(5);
    c->viewX = 12, c->target = 100123;
    c->SetBeginScript(RValue_MakeReal(7), "camera_set_begin_script");
    IBuffer buffer(64, BUFFER_GROW, 1);
    CameraManager_Serialise(&buffer);
    // The table is emptied first, so whatever is found after loading can only come from the
    // buffer.
    CameraManager_Clear();
    buffer.Seek(0, 0);
    ASSERT_TRUE(CameraManager_Deserialise(&buffer));
    EXPECT_EQ(CameraManager_GetCamera(2), nullptr);
    ASSERT_NE(CameraManager_GetCamera(5), nullptr);
    EXPECT_EQ(CameraManager_GetCamera(5)->viewX, 12);
    EXPECT_EQ(CameraManager_GetCamera(5)->target, 100123);
    EXPECT_EQ(Arg_ReadInt32(&CameraManager_GetCamera(5)->beginScript, 0), 7);

    // A camera whose saved id lies beyond the saved slots, or is negative, is refused.
    for (double badId : {-5.0, 9.0}) {
        // A hand-made save: the numbers 2 and 1, then a single camera carrying the bad id.
        IBuffer bad(64, BUFFER_GROW, 1);
        RValue v = RValue_MakeReal(2);
        bad.Write(6, &v);
        v = RValue_MakeReal(1);
        bad.Write(6, &v);
        CCamera saved;
        saved.id = int32_t(badId);
        saved.Serialise(&bad);
        bad.Seek(0, 0);
        EXPECT_FALSE(CameraManager_Deserialise(&bad)) << badId;
        // In a fresh process the six cameras above grew the table from 1 to 8. Refusing id 9 must
        // not have grown it to make room.
        EXPECT_LE(CameraManager_Capacity(), 8);
    }
}

TEST_F(CameraTest, BuiltinErrorsAndAnInvalidScriptIsNotStored) {
    const double id = Number("camera_create", {});
    EXPECT_EQ(Error([] { Number("camera_create", {1}); }), "camera_create() - doesn't take any arguments");
    EXPECT_EQ(Error([] { Number("camera_create_view", {1, 2}); }),
              "camera_create_view() - must have at least 4 arguments");
    EXPECT_EQ(Error([] { Number("camera_destroy", {}); }), "camera_destroy() - wrong number of arguments");
    EXPECT_EQ(Error([&] { Number("camera_copy_transforms", {id, id}); }),
              "camera_copy_transforms() - source and destination cameras are the same");
    EXPECT_EQ(Error([&] { Number("camera_set_view_mat", {id, 3}); }),
              "camera_set_view_mat() - array invalid (has it been created properly?)");
    EXPECT_EQ(Error([] { Number("camera_set_default", {}); }), "") << "no argument read";
    RValue text = RValue_MakeUndefined();
    EXPECT_EQ(Error([&] { CallArgs("camera_set_begin_script", {RValue_MakeReal(id), text}); }),
              "camera_set_begin_script :: invalid script reference");
    // The script was never set, so the refused undefined value must leave the initial -1 in place.
    EXPECT_EQ(CallArgs("camera_get_begin_script", {RValue_MakeReal(id)}).real, -1) << "the old script stays";
    // create_view with 4 arguments follows at once; create does not.
    const double view = Number("camera_create_view", {0, 0, 10, 10});
    // Speed -1 moves the view to its target in one step, while the 0 of a plain camera never moves
    // it.
    EXPECT_EQ(Number("camera_get_view_speed_x", {view}), -1);
    EXPECT_EQ(Number("camera_get_view_speed_x", {id}), 0);
    // Speed and border do not dirty the camera; the position does.
    Number("camera_set_view_speed", {id, 2, 2});
    Number("camera_set_view_border", {id, 2, 2});
    EXPECT_FALSE(CameraManager_GetCamera(int32_t(id))->dirty);
    Number("camera_set_view_pos", {id, 5, 5});
    EXPECT_TRUE(CameraManager_GetCamera(int32_t(id))->dirty);
    Number("camera_set_view_target", {id, 3});
    // The target was set as the plain number 3 but comes back as an instance reference, so its
    // kind, type and index are checked separately.
    const RValue target = CallArgs("camera_get_view_target", {RValue_MakeReal(id)});
    EXPECT_EQ(RValue_Kind(&target), uint32_t(RVK_REF));
    EXPECT_EQ(Ref_PayloadType(target.i64), uint32_t(REFID_INSTANCE));
    EXPECT_EQ(Ref_PayloadIndex(target.i64), 3);
    // Destroying the active camera leaves none.
    CameraManager_SetActiveCamera(int32_t(id));
    EXPECT_EQ(Number("camera_get_active", {}), id);
    Number("camera_destroy", {id});
    EXPECT_EQ(Number("camera_get_active", {}), -1);
    EXPECT_EQ(Number("camera_get_view_x", {id}), -1) << "a missing camera is silent";
}

TEST_F(CameraTest, ViewBuiltinsAddressViewZeroOutsideTheRange) {
    EXPECT_EQ(Number("view_get_visible", {0}), -1) << "no room";
    CRoom room;
    g_RunRoom = &room;
    room.fields.views[0].visible = 1;
    // No camera 4 exists in the table; view_get_camera just reports the id that the view holds.
    room.fields.views[0].cameraId = 4;
    // Views 9 and -1 are out of range and both read view 0, hence its visible flag 1 here and its
    // camera 4 below.
    EXPECT_EQ(Number("view_get_visible", {9}), 1);
    Number("view_set_xport", {3, 12.6});
    // The port position is rounded to the nearest whole number: 12.6 becomes 13, not 12.
    EXPECT_EQ(room.fields.views[3].xport, 13);
    EXPECT_EQ(Number("view_get_camera", {-1}), 4);
}

}  // namespace
