// The render-state shadow on the trace back-end: each skip rule sends one GX
// call for a change and none for a repeat, and the exceptions the rules name.
#include <gtest/gtest.h>

#include <string>

#include "render/gx/gxi_globals.h"
#include "render/gx/gxi_hwstates.h"

namespace {

// Starts each test with a fresh shadow and an empty trace on the back-end that records GX calls as
// text. A test then makes requests through the GX_ wrappers and counts what got through to GX. The
// trace is cleared last because the initialisation sends calls of its own.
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
    // Each row must ask for something the initial shadow does not hold, or its first request would
    // be skipped as well. A TEV operation sends several GX calls, so its row counts just one of
    // them.
    static const Rule kRules[] = {
        {"z mode", "GXSetZMode", [] { GX_GXSetZMode(GX_TRUE, GX_LESS, GX_TRUE); }},
        {"blend", "GXSetBlendMode",
         [] { GX_GXSetBlendMode(GX_BM_BLEND, GX_BL_SRCALPHA, GX_BL_INVSRCALPHA, GX_LO_NOOP); }},
        {"logic blend", "GXSetBlendMode",
         [] { GX_GXSetBlendMode(GX_BM_LOGIC, GX_BL_ONE, GX_BL_ONE, GX_LO_XOR); }},
        {"vertex descriptor", "GXSetVtxDesc", [] { GX_GXSetVtxDesc(GX_VA_POS, GX_DIRECT); }},
        {"array", "GXSetArray",
         [] {
             // Static, so that the repeat passes the same address; the rule compares the base
             // pointer.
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
        // The rows share one shadow, so it is reset for each of them; otherwise a row could be
        // judged against the state its predecessor left.
        GXI_HW_States_Init();
        GXHostClearTrace();
        rule.change();
        // The opening bracket ends the name, so a longer call name that begins the same way is not
        // counted.
        EXPECT_EQ(GXHostCountCalls(std::string(rule.gxCall) + "("), 1u);
        rule.change();
        // The trace still holds the first call, so the total stays at 1 when the repeat is skipped
        // and would become 2 if it were sent.
        EXPECT_EQ(GXHostCountCalls(std::string(rule.gxCall) + "("), 1u) << "the repeat is skipped";
    }
}

// After a first request, a second that differs in one argument: sent when
// the rule compares that argument, skipped when the rule ignores it.
TEST_F(ShadowTest, EachRuleComparesExactlyTheArgumentsItNames) {
    // The requests are lambdas without captures, so the data they share has to be static.
    static float s_data[4];
    struct Case {
        const char* name;
        const char* gxCall;
        void (*first)();
        void (*second)();
        size_t sent;  // calls of the second request
    };
    // The blend rows show that the mode decides what counts. In blend mode the factors are
    // compared and the logic op is ignored; in logic mode it is the other way round. Going from
    // logic to blend with the same factors and op is sent, so the mode itself is compared too.
    // Most other rows change a single argument and expect one call.
    static const Case kCases[] = {
        {"blend: another source factor", "GXSetBlendMode",
         [] { GX_GXSetBlendMode(GX_BM_BLEND, GX_BL_ONE, GX_BL_ONE, GX_LO_NOOP); },
         [] { GX_GXSetBlendMode(GX_BM_BLEND, GX_BL_SRCALPHA, GX_BL_ONE, GX_LO_NOOP); }, 1},
        {"blend: another destination factor", "GXSetBlendMode",
         [] { GX_GXSetBlendMode(GX_BM_BLEND, GX_BL_ONE, GX_BL_ONE, GX_LO_NOOP); },
         [] { GX_GXSetBlendMode(GX_BM_BLEND, GX_BL_ONE, GX_BL_ZERO, GX_LO_NOOP); }, 1},
        {"blend: only the logic op differs", "GXSetBlendMode",
         [] { GX_GXSetBlendMode(GX_BM_BLEND, GX_BL_ONE, GX_BL_ONE, GX_LO_NOOP); },
         [] { GX_GXSetBlendMode(GX_BM_BLEND, GX_BL_ONE, GX_BL_ONE, GX_LO_XOR); }, 0},
        {"logic: only the factors differ", "GXSetBlendMode",
         [] { GX_GXSetBlendMode(GX_BM_LOGIC, GX_BL_ONE, GX_BL_ONE, GX_LO_XOR); },
         [] { GX_GXSetBlendMode(GX_BM_LOGIC, GX_BL_ZERO, GX_BL_SRCALPHA, GX_LO_XOR); }, 0},
        {"logic: another op", "GXSetBlendMode",
         [] { GX_GXSetBlendMode(GX_BM_LOGIC, GX_BL_ONE, GX_BL_ONE, GX_LO_XOR); },
         [] { GX_GXSetBlendMode(GX_BM_LOGIC, GX_BL_ONE, GX_BL_ONE, GX_LO_EQUIV); }, 1},
        {"blend after logic with the same factors", "GXSetBlendMode",
         [] { GX_GXSetBlendMode(GX_BM_LOGIC, GX_BL_ONE, GX_BL_ONE, GX_LO_XOR); },
         [] { GX_GXSetBlendMode(GX_BM_BLEND, GX_BL_ONE, GX_BL_ONE, GX_LO_XOR); }, 1},
        {"array: only the stride differs", "GXSetArray",
         [] { GX_GXSetArray(GX_VA_POS, s_data, 12); }, [] { GX_GXSetArray(GX_VA_POS, s_data, 16); }, 1},
        {"array: only the base differs", "GXSetArray",
         [] { GX_GXSetArray(GX_VA_POS, s_data, 12); }, [] { GX_GXSetArray(GX_VA_POS, s_data + 1, 12); }, 1},
        {"array: another attribute", "GXSetArray",
         [] { GX_GXSetArray(GX_VA_POS, s_data, 12); }, [] { GX_GXSetArray(GX_VA_NRM, s_data, 12); }, 1},
        {"vertex descriptor: another attribute, same type", "GXSetVtxDesc",
         [] { GX_GXSetVtxDesc(GX_VA_POS, GX_DIRECT); }, [] { GX_GXSetVtxDesc(GX_VA_TEX0, GX_DIRECT); }, 1},
        {"z mode: only the update differs", "GXSetZMode",
         [] { GX_GXSetZMode(GX_TRUE, GX_LESS, GX_TRUE); }, [] { GX_GXSetZMode(GX_TRUE, GX_LESS, GX_FALSE); }, 1},
        {"z mode: keep values that match", "GXSetZMode",
         [] { GX_GXSetZMode(GX_TRUE, GX_LESS, GX_TRUE); },
         [] { GX_GXSetZMode(GXI_Cuc_ZKeep, GX_LESS, GXI_Cuc_ZKeep); }, 0},
        {"channel control: only the light mask differs", "GXSetChanCtrl",
         [] { GX_GXSetChanCtrl(GX_COLOR0A0, GX_TRUE, GX_SRC_REG, GX_SRC_VTX, 1, GX_DF_CLAMP, GX_AF_NONE); },
         [] { GX_GXSetChanCtrl(GX_COLOR0A0, GX_TRUE, GX_SRC_REG, GX_SRC_VTX, 3, GX_DF_CLAMP, GX_AF_NONE); }, 1},
        {"channel control: only the channel differs", "GXSetChanCtrl",
         [] { GX_GXSetChanCtrl(GX_COLOR0A0, GX_TRUE, GX_SRC_REG, GX_SRC_VTX, 1, GX_DF_CLAMP, GX_AF_NONE); },
         [] { GX_GXSetChanCtrl(GX_COLOR1A1, GX_TRUE, GX_SRC_REG, GX_SRC_VTX, 1, GX_DF_CLAMP, GX_AF_NONE); }, 1},
        {"TEV order: only the colour channel differs", "GXSetTevOrder",
         [] { GX_GXSetTevOrder(GX_TEVSTAGE0, GX_TEXCOORD0, GX_TEXMAP0, GX_COLOR0A0); },
         [] { GX_GXSetTevOrder(GX_TEVSTAGE0, GX_TEXCOORD0, GX_TEXMAP0, GX_COLOR_NULL); }, 1},
        {"material colour: only the alpha differs", "GXSetChanMatColor",
         [] { GX_GXSetChanMatColor(GX_COLOR0A0, {1, 2, 3, 4}); },
         [] { GX_GXSetChanMatColor(GX_COLOR0A0, {1, 2, 3, 5}); }, 1},
        {"material colour: same colour on another channel", "GXSetChanMatColor",
         [] { GX_GXSetChanMatColor(GX_COLOR0A0, {1, 2, 3, 4}); },
         [] { GX_GXSetChanMatColor(GX_COLOR1A1, {1, 2, 3, 4}); }, 1},
        {"ambient colour: only the red differs", "GXSetChanAmbColor",
         [] { GX_GXSetChanAmbColor(GX_COLOR0A0, {1, 2, 3, 4}); },
         [] { GX_GXSetChanAmbColor(GX_COLOR0A0, {9, 2, 3, 4}); }, 1},
        {"alpha compare: only the second reference differs", "GXSetAlphaCompare",
         [] { GX_GXSetAlphaCompare(GX_GREATER, 10, GX_AOP_AND, GX_LESS, 200); },
         [] { GX_GXSetAlphaCompare(GX_GREATER, 10, GX_AOP_AND, GX_LESS, 201); }, 1},
        {"swap mode: only the texture table differs", "GXSetTevSwapMode",
         [] { GX_GXSetTevSwapMode(GX_TEVSTAGE0, GX_TEV_SWAP2, GX_TEV_SWAP0); },
         [] { GX_GXSetTevSwapMode(GX_TEVSTAGE0, GX_TEV_SWAP2, GX_TEV_SWAP1); }, 1},
        {"swap mode: the same swap on another stage", "GXSetTevSwapMode",
         [] { GX_GXSetTevSwapMode(GX_TEVSTAGE0, GX_TEV_SWAP2, GX_TEV_SWAP0); },
         [] { GX_GXSetTevSwapMode(static_cast<GXTevStageID>(1), GX_TEV_SWAP2, GX_TEV_SWAP0); }, 1},
        {"TEV operation: another stage, same mode", "GXSetTevColorOp",
         [] { GX_GXSetTevOp(GX_TEVSTAGE0, GX_PASSCLR); },
         [] { GX_GXSetTevOp(static_cast<GXTevStageID>(1), GX_PASSCLR); }, 1},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        GXI_HW_States_Init();
        c.first();
        // Cleared between the two requests, so the count belongs to the second alone. The first
        // only puts the shadow into a known state.
        GXHostClearTrace();
        c.second();
        EXPECT_EQ(GXHostCountCalls(std::string(c.gxCall) + "("), c.sent);
    }
}

TEST_F(ShadowTest, NoBlendRequestsAreAlwaysSent) {
    GX_GXSetBlendMode(GX_BM_NONE, GX_BL_ZERO, GX_BL_ZERO, GX_LO_NOOP);
    GX_GXSetBlendMode(GX_BM_NONE, GX_BL_ZERO, GX_BL_ZERO, GX_LO_NOOP);
    GX_GXSetBlendMode(GX_BM_SUBTRACT, GX_BL_ZERO, GX_BL_ZERO, GX_LO_NOOP);
    GX_GXSetBlendMode(GX_BM_SUBTRACT, GX_BL_ZERO, GX_BL_ZERO, GX_LO_NOOP);
    // Two of these four requests repeat the one before them exactly, yet all four arrive: the skip
    // rule does not cover these two modes.
    EXPECT_EQ(GXHostCountCalls("GXSetBlendMode("), 4u);
}

TEST_F(ShadowTest, ZModeKeepValuesTakeTheShadow) {
    GX_GXSetZMode(GXI_Cuc_ZKeep, GX_EQUAL, GXI_Cuc_ZKeep);
    // The kept values are filled in from the initial shadow, where the compare and the update are
    // both 1. The 2 in the middle is GX_EQUAL, the only argument really requested.
    EXPECT_EQ(GXHostTrace(), std::vector<std::string>{"GXSetZMode(1, 2, 1)"});
    GX_GXSetZMode(GXI_Cuc_ZKeep, GXI_Ce_ZFunctionKeep, GXI_Cuc_ZKeep);
    // With the function kept as well, the request resolves to what the shadow already holds, so
    // the ordinary skip applies and the trace keeps its single entry.
    EXPECT_EQ(GXHostTrace().size(), 1u) << "keeping everything changes nothing";
}

TEST_F(ShadowTest, TevOpIsSentAgainWhenDirtyOrWhenTheLayerAlphaChanges) {
    GX_GXSetTevOp(GX_TEVSTAGE0, GX_MODULATE);
    EXPECT_EQ(GXHostCountCalls("GXSetTevColorIn("), 0u) << "matches the initial shadow";
    // The dirty flag forces the next operation through even though it equals the shadow. Sending
    // it clears the flag, so the later send in this test cannot be put down to it.
    g_bTevDirty = 1;
    GX_GXSetTevOp(GX_TEVSTAGE0, GX_MODULATE);
    EXPECT_EQ(GXHostCountCalls("GXSetTevColorIn("), 1u);
    EXPECT_EQ(g_bTevDirty, 0u);
    // The operation and the stage stay the same from here; only the layer alpha changes, and that
    // alone must cause a new send.
    gs_st_Globals.l_LayerAlphaSwitch = 1;
    gs_st_Globals.uc_LayerAlpha = 0x40;
    GX_GXSetTevOp(GX_TEVSTAGE0, GX_MODULATE);
    // 28 selects the alpha of constant colour 0 for stage 0.
    EXPECT_EQ(GXHostCountCalls("GXSetTevKAlphaSel(0, 28)"), 1u);
    // In GX's numbering 7 is zero, 4 the texture alpha and 6 the constant, so the stage puts out
    // texture alpha x constant alpha.
    EXPECT_EQ(GXHostCountCalls("GXSetTevAlphaIn(0, 7, 4, 6, 7)"), 1u) << "alpha from the constant";
    // These globals are not reset by this fixture, so they are set back here for the stage 1
    // request below and for the tests that follow.
    gs_st_Globals.l_LayerAlphaSwitch = 0;
    gs_st_Globals.uc_LayerAlpha = 0xFF;
    // Another stage takes the previous stage's output.
    GX_GXSetTevOp(static_cast<GXTevStageID>(1), GX_PASSCLR);
    // For colours 15 is zero, 12 is one and 0 is the previous stage's colour, so stage 1 puts out
    // 1 x that colour and passes it on unchanged.
    EXPECT_EQ(GXHostCountCalls("GXSetTevColorIn(1, 15, 12, 0, 15)"), 1u);
}

TEST_F(ShadowTest, TevOrderOfAnotherStageIsAlwaysSent) {
    // The two requests differ only in the stage. A rule that compared just the coordinate, the map
    // and the channel would drop the second.
    GX_GXSetTevOrder(static_cast<GXTevStageID>(1), GX_TEXCOORD_NULL, GX_TEXMAP_NULL, GX_COLOR0A0);
    GX_GXSetTevOrder(GX_TEVSTAGE0, GX_TEXCOORD_NULL, GX_TEXMAP_NULL, GX_COLOR0A0);
    EXPECT_EQ(GXHostCountCalls("GXSetTevOrder("), 2u);
}

TEST_F(ShadowTest, RestoreResendsEveryAppliedState) {
    // The shadow is restored from itself, so no value differs. Calls can appear only because a
    // restore goes past the skip rules.
    GX_GXRestoreHwStates(&g_GXI_HW_States);
    for (const char* call : {"GXSetZMode(", "GXSetAlphaCompare(", "GXSetZCompLoc(",
                             "GXSetBlendMode(", "GXSetNumChans(", "GXSetNumTexGens(",
                             "GXSetNumTevStages(", "GXSetTevOrder(", "GXSetChanCtrl(",
                             "GXSetTevOp(", "GXSetChanMatColor(", "GXSetChanAmbColor(",
                             "GXSetCullMode(", "GXSetColorUpdate(", "GXSetAlphaUpdate("}) {
        SCOPED_TRACE(call);
        // Exactly one call each: a restore that also went through a skipping setter could send a
        // state twice or not at all.
        EXPECT_EQ(GXHostCountCalls(call), 1u);
    }
    EXPECT_EQ(GXHostCountCalls("GXSetVtxDesc("), 20u);
    // One call for each of the 16 TEV stages.
    EXPECT_EQ(GXHostCountCalls("GXSetTevSwapMode("), 16u);
    EXPECT_EQ(GXHostCountCalls("GXSetArray("), 0u) << "arrays are restored but not re-sent";
    // A saved copy comes back whole.
    GXI_HW_States saved = g_GXI_HW_States;
    GX_GXSetCullMode(GX_CULL_NONE);
    GX_GXRestoreHwStates(&saved);
    // GX_CULL_FRONT is the initial value that the copy was taken with. The change to GX_CULL_NONE
    // was made after the copy, so it must be gone.
    EXPECT_EQ(g_GXI_HW_States.ul_CullMode, static_cast<uint32_t>(GX_CULL_FRONT));
}

TEST_F(ShadowTest, GXHoldsNoArrayTheShadowDoesNotKnowAbout) {
    // Two separate arrays, static so that the lambdas can reach them and their addresses last for
    // the whole test.
    static uint32_t colours[4];
    static uint32_t other[4];
    struct Case {
        const char* why;
        void (*between)();
        // Whether emptying the attribute afterwards must reach GX: the shadow
        // may believe it empty only where GX is.
        bool emptiedOnGX;
    } cases[] = {
        {"initialisation empties GX's arrays with the shadow's", [] { GXI_HW_States_Init(); }, true},
        {"a restored copy names arrays GX may not hold", [] {
             GXI_HW_States saved = g_GXI_HW_States;
             // GX now holds other, while the restore brings back a shadow that names colours and
             // sends no array. If the shadow were believed, a later request for colours would be
             // skipped and GX would go on reading other.
             GX_GXSetArray(GX_VA_CLR0, other, 4);
             GX_GXRestoreHwStates(&saved);
         }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // Puts the shadow and GX in step again, so the second case does not start from the
        // mismatch of the first.
        GXI_HW_States_Init();
        GX_GXSetArray(GX_VA_CLR0, colours, 4);
        GXHostClearTrace();
        c.between();
        // The text stops after null, so the emptying is found whatever stride is sent with it.
        const bool emptied = GXHostCountCalls("GXSetArray(" + std::to_string(int(GX_VA_CLR0)) + ", null") != 0;
        GXHostClearTrace();
        // Emptying the attribute is the probe. It is skipped if the shadow already has the array
        // empty and sent otherwise; the request after it names a real array and must be sent in
        // both cases, giving 1 or 2 calls.
        GX_GXSetArray(GX_VA_CLR0, nullptr, 0);
        GX_GXSetArray(GX_VA_CLR0, colours, 4);
        EXPECT_EQ(emptied, c.emptiedOnGX);
        if (c.emptiedOnGX) {
            EXPECT_EQ(GXHostCountCalls("GXSetArray("), 1u) << "empty already: only the array set again is sent";
        } else {
            EXPECT_EQ(GXHostCountCalls("GXSetArray("), 2u) << "both reach GX: the shadow could not vouch for either";
        }
    }
}

TEST_F(ShadowTest, FirstAlphaCompareWithAndIsSent) {
    // This test lets every pixel pass, yet it must still be sent, so the initial shadow may not
    // already match it.
    GX_GXSetAlphaCompare(GX_ALWAYS, 0, GX_AOP_AND, GX_ALWAYS, 0);
    EXPECT_EQ(GXHostCountCalls("GXSetAlphaCompare("), 1u);
}

TEST_F(ShadowTest, InitSendsTheCurrentMatrixAndLeavesTheViewportUnset) {
    // SetUp has run this once and cleared the trace, so it is run again to make its calls visible.
    GXI_HW_States_Init();
    EXPECT_EQ(GXHostCountCalls("GXSetCurrentMtx(0)"), 1u);
    // 6 x 12 = 72 calls in all.
    EXPECT_EQ(GXHostCountCalls("GXSetVtxAttrFmt("), 6u * 12u);
    GX_GXSetViewport(0, 0, 640, 448, 0, 1);
    // The first viewport request arrives even at this full-frame size, because the initialisation
    // leaves no viewport in the shadow that could match it.
    EXPECT_EQ(GXHostCountCalls("GXSetViewport("), 1u);
}

}  // namespace
