// The layer passes around each layer, seen through the draw hooks: effect
// methods open and close every visible layer from the greatest depth, a
// Draw subtype that no object has touches no layer until a layer script
// exists, sequence and particle-system elements go to their hooks (and
// nothing happens while the hooks are null), and a deactivated instance
// ends a layer's elements but not its closing steps; a forced draw depth
// replaces each layer's own while it is on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "graphics/matrix_set.h"
#include "layers/layer_draw.h"
#include "runner/run_globals.h"
#include "value/garbage_collector.h"
#include "value/instance.h"
#include "value/instance_map.h"
#include "world/room.h"
#include "world/room_layers.h"
#include "world/room_switch.h"
#include "world/world_game_fixture.h"

namespace {

std::vector<std::string> s_calls;

void Effect(const RoomLayer& layer, const char* method) { s_calls.push_back(layer.name + " " + method); }
void Sequence(const CullRect&, const RoomLayer& layer, LayerElement&) { s_calls.push_back(layer.name + " sequence"); }
void Particles(const CullRect&, const RoomLayer& layer, const LayerElement&) {
    s_calls.push_back(layer.name + " particles");
}

class LayerDrawHooksTest : public WorldGameTest {
protected:
    void SetUp() override {
        WorldGameTest::SetUp();
        s_calls.clear();
        StartRoomZero(R"(
header rooms=0 last_instance=100100
object obj_a
room rm
instance rm obj_a 0 0 100001
layer rm Near 1 0 instances=100001
layer rm Far 2 100 kind=assets
layer rm Hidden 3 50 visible=0
)");
        ASSERT_FALSE(HasFatalFailure());
        for (RoomLayer& l : g_RunRoom->layers.layers) {
            l.fxEnabled = true;
            // New elements go first: the sequence ends up ahead of the particle system.
            for (int32_t type : {kLayerElementParticleSystem, kLayerElementSequence}) {
                LayerElement e;
                e.type = type;
                Layers_AddElement(&g_RunRoom->layers, &l, e);
            }
        }
    }
    void TearDown() override {
        Layer_SetDrawHooks({});
        WorldGameTest::TearDown();
    }
    RoomLayer* Layer(const char* name) { return Layers_FindByName(&g_RunRoom->layers, name); }
    static constexpr CullRect kRect{0, 0, 640, 480};
};

using Calls = std::vector<std::string>;

TEST_F(LayerDrawHooksTest, EveryVisibleLayerOpensAndClosesAroundItsElements) {
    Layer_DrawAll(kRect);  // null hooks: nothing is called
    EXPECT_TRUE(s_calls.empty());
    Layer_SetDrawHooks({Effect, Sequence, Particles});
    Layer_DrawAll(kRect);
    EXPECT_EQ(s_calls, (Calls{"Far layer_begin", "Far sequence", "Far particles", "Far layer_end",
                              "Near layer_begin", "Near sequence", "Near particles", "Near layer_end"}));

    // An effect that is not enabled is not called.
    s_calls.clear();
    Layer("Far")->fxEnabled = false;
    Layer_DrawAll(kRect);
    EXPECT_EQ(s_calls, (Calls{"Far sequence", "Far particles", "Near layer_begin", "Near sequence",
                              "Near particles", "Near layer_end"}));
}

// Deactivated instances close a layer's list, after its other elements:
// they end the instance walk only.
TEST_F(LayerDrawHooksTest, ADeactivatedInstanceEndsOnlyTheInstanceWalk) {
    Layer_SetDrawHooks({Effect, Sequence, Particles});
    InstanceMap_Find(100001)->m_Instflags |= INSTFLAG_DEACTIVATED;
    Layer_DrawAll(kRect);
    EXPECT_EQ(s_calls, (Calls{"Far layer_begin", "Far sequence", "Far particles", "Far layer_end",
                              "Near layer_begin", "Near sequence", "Near particles", "Near layer_end"}));
}

TEST_F(LayerDrawHooksTest, AnEventNoObjectHasTouchesNoLayerUntilALayerHasAScript) {
    Layer_SetDrawHooks({Effect, Sequence, Particles});
    Layer_PerformDrawEvent(kRect, 8, 72);
    EXPECT_TRUE(s_calls.empty());
    // A script of -1 makes nothing; a script index makes the layer script
    // instance, and every visible layer is visited from then on.
    RValue none = RValue_MakeReal(-1), script = RValue_MakeReal(3);
    Layer("Near")->beginScript.Set(none);
    EXPECT_FALSE(Layer("Near")->beginScript.Runs());
    Layer("Near")->endScript.Set(script);
    ASSERT_TRUE(Layer("Near")->endScript.Runs());
    ASSERT_NE(Layers_MakeScriptInstance(), nullptr);
    Layer("Near")->endScript.Set(none);  // the scripts themselves run nothing here
    Layer_PerformDrawEvent(kRect, 8, 72);
    EXPECT_EQ(s_calls, (Calls{"Far layer_begin", "Far layer_end", "Near layer_begin", "Near layer_end"}));
    // Room end lets the instance go.
    Run_EndRoom(false);
    EXPECT_EQ(Layers_ScriptInstance(), nullptr);
}

// Each layer draws at its own depth, or at the forced one while the switch
// is on (layer_force_draw_depth stores 20000 as 16000).
TEST_F(LayerDrawHooksTest, AForcedDepthReplacesEachLayersOwn) {
    Layer_SetDrawHooks({nullptr,
                        [](const CullRect&, const RoomLayer& layer, LayerElement&) {
                            s_calls.push_back(layer.name + " " + std::to_string(int(g_MatrixSet.depth)));
                        },
                        nullptr});
    Layer_DrawAll(kRect);
    EXPECT_EQ(s_calls, (Calls{"Far 100", "Near 0"}));
    s_calls.clear();
    g_LayerForceDrawDepth = true;
    g_LayerForcedDepth = GR_D3D_ClampDepth(20000);
    Layer_DrawAll(kRect);
    g_LayerForceDrawDepth = false;
    EXPECT_EQ(s_calls, (Calls{"Far 16000", "Near 16000"}));
}

}  // namespace
