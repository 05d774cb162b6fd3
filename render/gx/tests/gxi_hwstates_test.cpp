// The render-state shadow on the trace back-end: each skip rule sends one GX
// call for a change and none for a repeat, and the exceptions the rules name.
#include <gtest/gtest.h>

#include "render/gx/gxi_globals.h"
#include "render/gx/gxi_hwstates.h"

namespace {

class ShadowTest : public ::testing::Test {
protected:
    void SetUp() override {
        GXHostSetConfig({GXHostBackEnd::Trace});
        GXI_HW_States_Init();
        GXHostClearTrace();
    }
};

struct Rule {
    const char* name;
    const char* gxCall;
    void (*change)();  // differs from the initial shadow
};

TEST_F(ShadowTest, EachSetterSendsAChangeOnceAndSkipsTheRepeat) {
    static const Rule kRules[] = {
        {"z mode", "GXSetZMode", [] { GX_GXSetZMode(GX_TRUE, GX_LESS, GX_TRUE); }},
        {"blend", "GXSetBlendMode",
         [] { GX_GXSetBlendMode(GX_BM_BLEND, GX_BL_SRCALPHA, GX_BL_INVSRCALPHA, GX_LO_NOOP); }},
        {"logic blend", "GXSetBlendMode",
         [] { GX_GXSetBlendMode(GX_BM_LOGIC, GX_BL_ONE, GX_BL_ONE, GX_LO_XOR); }},
        {"vertex descriptor", "GXSetVtxDesc", [] { GX_GXSetVtxDesc(GX_VA_POS, GX_DIRECT); }},
        {"array", "GXSetArray",
         [] {
             static float data[3];
             GX_GXSetArray(GX_VA_POS, data, 12);
         }},
        {"channel control", "GXSetChanCtrl",
         [] { GX_GXSetChanCtrl(GX_COLOR0A0, GX_TRUE, GX_SRC_REG, GX_SRC_VTX, 1, GX_DF_CLAMP,
                               GX_AF_NONE); }},
        {"channels", "GXSetNumChans", [] { GX_GXSetNumChans(0); }},
        {"texture generators", "GXSetNumTexGens", [] { GX_GXSetNumTexGens(2); }},
        {"TEV stages", "GXSetNumTevStages", [] { GX_GXSetNumTevStages(2); }},
        {"TEV order", "GXSetTevOrder",
         [] { GX_GXSetTevOrder(GX_TEVSTAGE0, GX_TEXCOORD0, GX_TEXMAP0, GX_COLOR0A0); }},
        {"material colour", "GXSetChanMatColor",
         [] { GX_GXSetChanMatColor(GX_COLOR0A0, {1, 2, 3, 4}); }},
        {"ambient colour", "GXSetChanAmbColor",
         [] { GX_GXSetChanAmbColor(GX_COLOR0A0, {1, 2, 3, 4}); }},
        {"TEV operation", "GXSetTevColorOp", [] { GX_GXSetTevOp(GX_TEVSTAGE0, GX_PASSCLR); }},
        {"alpha compare", "GXSetAlphaCompare",
         [] { GX_GXSetAlphaCompare(GX_GREATER, 10, GX_AOP_OR, GX_ALWAYS, 0); }},
        {"depth compare location", "GXSetZCompLoc", [] { GX_GXSetZCompLoc(GX_TRUE); }},
        {"cull mode", "GXSetCullMode", [] { GX_GXSetCullMode(GX_CULL_BACK); }},
        {"colour update", "GXSetColorUpdate", [] { GX_GXSetColorUpdate(GX_FALSE); }},
        {"alpha update", "GXSetAlphaUpdate", [] { GX_GXSetAlphaUpdate(GX_TRUE); }},
        {"swap mode", "GXSetTevSwapMode",
         [] { GX_GXSetTevSwapMode(static_cast<GXTevStageID>(5), GX_TEV_SWAP2, GX_TEV_SWAP0); }},
        {"current matrix", "GXSetCurrentMtx", [] { GX_GXSetCurrentMtx(GX_PNMTX1); }},
        {"viewport", "GXSetViewport", [] { GX_GXSetViewport(0, 0, 640, 448, 0, 1); }},
    };
    for (const Rule& rule : kRules) {
        SCOPED_TRACE(rule.name);
        GXI_HW_States_Init();
        GXHostClearTrace();
        rule.change();
        EXPECT_EQ(GXHostCountCalls(std::string(rule.gxCall) + "("), 1u);
        rule.change();
        EXPECT_EQ(GXHostCountCalls(std::string(rule.gxCall) + "("), 1u) << "the repeat is skipped";
    }
}

TEST_F(ShadowTest, NoBlendRequestsAreAlwaysSent) {
    GX_GXSetBlendMode(GX_BM_NONE, GX_BL_ZERO, GX_BL_ZERO, GX_LO_NOOP);
    GX_GXSetBlendMode(GX_BM_NONE, GX_BL_ZERO, GX_BL_ZERO, GX_LO_NOOP);
    GX_GXSetBlendMode(GX_BM_SUBTRACT, GX_BL_ZERO, GX_BL_ZERO, GX_LO_NOOP);
    GX_GXSetBlendMode(GX_BM_SUBTRACT, GX_BL_ZERO, GX_BL_ZERO, GX_LO_NOOP);
    EXPECT_EQ(GXHostCountCalls("GXSetBlendMode("), 4u);
}

TEST_F(ShadowTest, ZModeKeepValuesTakeTheShadow) {
    GX_GXSetZMode(GXI_Cuc_ZKeep, GX_EQUAL, GXI_Cuc_ZKeep);
    EXPECT_EQ(GXHostTrace(), std::vector<std::string>{"GXSetZMode(1, 2, 1)"});
    GX_GXSetZMode(GXI_Cuc_ZKeep, GXI_Ce_ZFunctionKeep, GXI_Cuc_ZKeep);
    EXPECT_EQ(GXHostTrace().size(), 1u) << "keeping everything changes nothing";
}

TEST_F(ShadowTest, TevOpIsSentAgainWhenDirtyOrWhenTheLayerAlphaChanges) {
    GX_GXSetTevOp(GX_TEVSTAGE0, GX_MODULATE);
    EXPECT_EQ(GXHostCountCalls("GXSetTevColorIn("), 0u) << "matches the initial shadow";
    g_bTevDirty = 1;
    GX_GXSetTevOp(GX_TEVSTAGE0, GX_MODULATE);
    EXPECT_EQ(GXHostCountCalls("GXSetTevColorIn("), 1u);
    EXPECT_EQ(g_bTevDirty, 0u);
    gs_st_Globals.l_LayerAlphaSwitch = 1;
    gs_st_Globals.uc_LayerAlpha = 0x40;
    GX_GXSetTevOp(GX_TEVSTAGE0, GX_MODULATE);
    EXPECT_EQ(GXHostCountCalls("GXSetTevKAlphaSel(0, 28)"), 1u);
    EXPECT_EQ(GXHostCountCalls("GXSetTevAlphaIn(0, 7, 4, 6, 7)"), 1u) << "alpha from the constant";
    gs_st_Globals.l_LayerAlphaSwitch = 0;
    gs_st_Globals.uc_LayerAlpha = 0xFF;
    // Another stage takes the previous stage's output.
    GX_GXSetTevOp(static_cast<GXTevStageID>(1), GX_PASSCLR);
    EXPECT_EQ(GXHostCountCalls("GXSetTevColorIn(1, 15, 12, 0, 15)"), 1u);
}

TEST_F(ShadowTest, TevOrderOfAnotherStageIsAlwaysSent) {
    GX_GXSetTevOrder(static_cast<GXTevStageID>(1), GX_TEXCOORD_NULL, GX_TEXMAP_NULL, GX_COLOR0A0);
    GX_GXSetTevOrder(GX_TEVSTAGE0, GX_TEXCOORD_NULL, GX_TEXMAP_NULL, GX_COLOR0A0);
    EXPECT_EQ(GXHostCountCalls("GXSetTevOrder("), 2u);
}

TEST_F(ShadowTest, RestoreResendsEveryAppliedState) {
    GX_GXRestoreHwStates(&g_GXI_HW_States);
    for (const char* call : {"GXSetZMode(", "GXSetAlphaCompare(", "GXSetZCompLoc(",
                             "GXSetBlendMode(", "GXSetNumChans(", "GXSetNumTexGens(",
                             "GXSetNumTevStages(", "GXSetTevOrder(", "GXSetChanCtrl(",
                             "GXSetTevOp(", "GXSetChanMatColor(", "GXSetChanAmbColor(",
                             "GXSetCullMode(", "GXSetColorUpdate(", "GXSetAlphaUpdate("}) {
        SCOPED_TRACE(call);
        EXPECT_EQ(GXHostCountCalls(call), 1u);
    }
    EXPECT_EQ(GXHostCountCalls("GXSetVtxDesc("), 20u);
    EXPECT_EQ(GXHostCountCalls("GXSetTevSwapMode("), 16u);
    EXPECT_EQ(GXHostCountCalls("GXSetArray("), 0u) << "arrays are restored but not re-sent";
    // A saved copy comes back whole.
    GXI_HW_States saved = g_GXI_HW_States;
    GX_GXSetCullMode(GX_CULL_NONE);
    GX_GXRestoreHwStates(&saved);
    EXPECT_EQ(g_GXI_HW_States.ul_CullMode, static_cast<uint32_t>(GX_CULL_FRONT));
}

TEST_F(ShadowTest, FirstAlphaCompareWithAndIsSent) {
    GX_GXSetAlphaCompare(GX_ALWAYS, 0, GX_AOP_AND, GX_ALWAYS, 0);
    EXPECT_EQ(GXHostCountCalls("GXSetAlphaCompare("), 1u);
}

TEST_F(ShadowTest, InitSendsTheCurrentMatrixAndLeavesTheViewportUnset) {
    GXI_HW_States_Init();
    EXPECT_EQ(GXHostCountCalls("GXSetCurrentMtx(0)"), 1u);
    EXPECT_EQ(GXHostCountCalls("GXSetVtxAttrFmt("), 6u * 12u);
    GX_GXSetViewport(0, 0, 640, 448, 0, 1);
    EXPECT_EQ(GXHostCountCalls("GXSetViewport("), 1u);
}

}  // namespace
