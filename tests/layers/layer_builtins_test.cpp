// The layer script, shader and global-mask built-ins on a started room:
// layers found by id or by name ignoring case, values stored and read back,
// the script instance made only by a script that runs, and the errors.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "layers/layer_builtins.h"
#include "runner/run_globals.h"
#include "support/error_capture.h"
#include "value/garbage_collector.h"
#include "value/rvalue.h"
#include "value/shared_string.h"
#include "world/room.h"
#include "world/room_layers.h"
#include "world/room_switch.h"
#include "world/world_game_fixture.h"

namespace {

class LayerBuiltinsTest : public WorldGameTest {
protected:
    void SetUp() override {
        WorldGameTest::SetUp();
        GameBuilder game = Parse("header rooms=0\nobject obj\nroom rm\nlayer rm Low 4 10\nlayer rm High 9 20\n");
        ASSERT_TRUE(Load(game)) << DebugLog();
        GC_AddToGenerationSet(kGCGenerations - 1, g_GlobalObject);
        ASSERT_TRUE(World_PrepareObjects());
        Run_StartRoom(0, false);
        ASSERT_NE(g_RunRoom, nullptr);
    }
    void TearDown() override {
        for (RValue& v : m_texts) RValue_Free(&v);
        g_TileGlobalMask = kTileDefaultMask;
        WorldGameTest::TearDown();
    }
    // The built-in's result, or "error: <message>" for a runtime error.
    template <typename... Args>
    static std::string Call(BuiltinFn fn, Args... args) {
        RValue argv[] = {args..., RValue_MakeReal(0)};
        RValue result = RValue_MakeUndefined();
        std::string message;
        try {
            fn(&result, nullptr, nullptr, int32_t(sizeof...(Args)), argv);
        } catch (const QBWFLException& e) {
            return "error: " + e.message;
        }
        if (Test_TakeLastError(&message)) return "error: " + message;
        if (RValue_Kind(&result) != RVK_NUMBER) return "kind " + std::to_string(RValue_Kind(&result));
        char text[32];
        std::snprintf(text, sizeof text, "%.0f", result.real);
        return text;
    }
    static RValue Num(double d) { return RValue_MakeReal(d); }
    RValue Text(const char* text) {
        RValue v = RValue_MakeUndefined();
        RValue_SetString(&v, text);
        m_texts.push_back(v);
        return v;
    }
    std::vector<RValue> m_texts;
};

TEST_F(LayerBuiltinsTest, ScriptsAndShadersAreStoredOnTheLayerNamedOrNumbered) {
    EXPECT_EQ(Call(F_LayerGetScriptBegin, Text("high")), "-1");
    EXPECT_EQ(Call(F_LayerScriptBegin, Text("HIGH"), Num(-1)), "-1");
    EXPECT_EQ(Layers_ScriptInstance(), nullptr) << "-1 runs nothing";
    EXPECT_EQ(Call(F_LayerScriptEnd, Num(9), Num(3)), "-1");
    EXPECT_NE(Layers_ScriptInstance(), nullptr);
    EXPECT_EQ(Call(F_LayerGetScriptEnd, Text("High")), "3");
    EXPECT_EQ(Call(F_LayerShader, Text("low"), Num(2.7)), "-1");
    EXPECT_EQ(Call(F_LayerGetShader, Num(4)), "2");
    EXPECT_EQ(Call(F_LayerGetShader, Num(9)), "-1");
    // Missing layers are silent.
    EXPECT_EQ(Call(F_LayerShader, Text("none"), Num(1)), "-1");
    EXPECT_EQ(Call(F_LayerGetScriptEnd, Num(77)), "-1");
}

TEST_F(LayerBuiltinsTest, WrongCountsAndScriptValuesAreRuntimeErrors) {
    const struct {
        std::string got, want;
    } cases[] = {
        {Call(F_LayerScriptBegin, Num(4)), "error: layer_script_begin() - wrong number of arguments"},
        {Call(F_LayerGetShader), "error: layer_get_shader() - wrong number of arguments"},
        {Call(F_TilemapSetGlobalMask), "error: tilemap_set_global_mask() - wrong number of arguments"},
        {Call(F_LayerScriptBegin, Num(4), Text("scr")), "error: layer_script_begin :: invalid script reference"},
        {Call(F_LayerScriptEnd, Num(4), Text("scr")), "error: layer_script_end :: invalid script reference"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
    EXPECT_EQ(Call(F_LayerGetScriptBegin, Num(4)), "-1") << "a refused value is not stored";
}

TEST_F(LayerBuiltinsTest, TheGlobalMaskIsReadBackUnsigned) {
    EXPECT_EQ(Call(F_TilemapGetGlobalMask), "2147483647");
    EXPECT_EQ(Call(F_TilemapSetGlobalMask, Num(4294967295.0)), "-1");
    EXPECT_EQ(Call(F_TilemapGetGlobalMask, Num(1)), "4294967295") << "the count is not checked";
    EXPECT_EQ(g_TileGlobalMask, 0xFFFFFFFFu);
}

}  // namespace
