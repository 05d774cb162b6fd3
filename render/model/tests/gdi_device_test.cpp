// The abstract device: construction, attachment, the frame begin and end
// under each device flag, world attachment, module start order and the
// vertex-buffer selection.
#include <gtest/gtest.h>

#include "render/model/gdi.h"
#include "render/model/gdi_hooks.h"
#include "render/model/gdi_recording.h"
#include "render/model/tests/render_model_test_support.h"

namespace {

// Checks the abstract device through a recording one that notes its operations, while the hooks
// into other modules write names to a log. A frame is BeforeDisplay followed by AfterDisplay, and
// the tests compare both records for different display flags. Other tests cover construction,
// attaching a display or a world, module start and close, and the choice of vertex buffers. The
// hooks are global and capture nothing, so they reach the running fixture's log through this
// pointer, which is null while no such fixture is active.
std::vector<std::string>* g_hookLog = nullptr;
// Drops the name when no log is set, so a hook may still be called outside a running test.
void Log(const char* what) {
    if (g_hookLog != nullptr) g_hookLog->push_back(what);
}

class DeviceFrames : public rmtest::RenderModelTest {
protected:
    void SetUp() override {
        rmtest::RenderModelTest::SetUp();
        // Set after the base setup, so the log starts with what the test itself causes.
        g_hookLog = &hooks;
        GDI_g_Hooks.pfn_HomeMenuLoop = [] { Log("HomeMenu"); };
        GDI_g_Hooks.pfn_CheckMediaError = [] { Log("MediaError"); };
        GDI_g_Hooks.pfn_ModifierShadowApplyAll = [] { Log("Shadows"); };
        GDI_g_Hooks.pfn_EffectsTest = [](WOR_tdst_World_*) { Log("LensFlares"); };
    }
    void TearDown() override {
        // The log is a member of the fixture and is destroyed with it, so the pointer is cleared
        // before that happens.
        g_hookLog = nullptr;
        rmtest::RenderModelTest::TearDown();
    }
    std::vector<std::string> hooks;
};

// Runs without the fixture, since the device is constructed directly from the console's setting.
// The third case, 7, is neither of the two known settings and must give mode 0.
TEST(DeviceConstruction, DefaultsAndTheAspectModeFromTheConsoleSetting) {
    struct Case {
        uint8_t console;
        int32_t mode;
    } cases[] = {{GDI_Cuc_ConsoleAspect_4_3, 2}, {GDI_Cuc_ConsoleAspect_16_9, 3}, {7, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.console);
        GDInterface device(c.console);
        EXPECT_EQ(device.ul_DrawMask, 0x052A517Du);
        EXPECT_EQ(device.ul_CurrentDrawMask, 0x052A517Du);
        EXPECT_EQ(device.st_ScreenFormat.ul_Flags, 4u);
        EXPECT_FLOAT_EQ(device.st_ScreenFormat.f_PixelYoverX, 1.0f);
        EXPECT_FLOAT_EQ(device.st_ScreenFormat.f_ScreenYoverX, 1.0f);
        EXPECT_EQ(device.st_ScreenFormat.l_ScreenRatioConst, c.mode);
        EXPECT_EQ(device.st_MatrixStack.uw_Size, 16);
        EXPECT_EQ(device.st_LightList.ul_Capacity, 100u);
        EXPECT_EQ(device.st_TexManager.ul_Flags, 0x7105u);
        EXPECT_EQ(device.st_Camera.ul_Flags, CAM_Cul_Flags_Perspective);
    }
}

TEST_F(DeviceFrames, AttachDisplaySizesTheScreenAndAsksForTextureSlots) {
    GDI_RecordingDevice other;
    // An unusual result, to show that AttachDisplay passes on the value of the platform's own
    // attach step.
    other.m_attachResult = 7;
    EXPECT_EQ(other.AttachDisplay(nullptr), 7);
    // Attaching makes the device the current one, replacing the fixture's device.
    EXPECT_EQ(GDInterface::GetCurrent(), &other);
    EXPECT_EQ(other.l_ScreenWidth, 640);
    EXPECT_EQ(other.l_ScreenHeight, 448);
    EXPECT_FLOAT_EQ(other.f_ColorScale, 255.0f / 640.0f);
    // The platform attaches first and the texture slots are requested afterwards; the full trace
    // is compared, so no other operation may be recorded.
    EXPECT_EQ(other.Trace(), (std::vector<std::string>{"OnAttachDisplay(null)", "InitTexture(1537,1024)"}));
    EXPECT_GT(other.st_Camera.f_Width, 0.0f) << "the camera is fitted";
    // The other device ends with this test, so the fixture's device has to become current again or
    // the global pointer would refer to a destroyed object.
    GDInterface::SetCurrent(&Device());
}

TEST_F(DeviceFrames, FrameBeginAndEndUnderEachDeviceFlag) {
    struct Frame {
        uint32_t flagsBefore;
        std::vector<std::string> names;  // device operations of one frame
        std::vector<std::string> hooks;
        // Also tells whether the frame is drawn: null marks the display-off case, in which the
        // frame counter must stand still.
        const char* clear;  // the Clear call's arguments, or null
        uint32_t flagsAfter;
        const char* why;
    } frames[] = {
        {0, {"BeforeDisplay", "SetProjectionMatrix", "Clear", "Request", "AfterDisplay", "Flip"},
         {"Shadows", "HomeMenu", "MediaError"}, "3,0x00000000", 0, "a normal frame clears colour and depth"},
        {GDI_Cul_DF_ClearDepthOnly,
         {"BeforeDisplay", "SetProjectionMatrix", "Clear", "Request", "AfterDisplay", "Flip"},
         {"Shadows", "HomeMenu", "MediaError"}, "2,0x00000000", 0, "depth only, once"},
        {GDI_Cul_DF_SkipNextFlip, {"BeforeDisplay", "SetProjectionMatrix", "Clear", "Request", "AfterDisplay"},
         {"Shadows", "HomeMenu"}, "3,0x00000000", 0, "no flip and no disc check, once"},
        {GDI_Cul_DF_DisplayOff, {"BeforeDisplay", "AfterDisplay"}, {"HomeMenu"}, nullptr, GDI_Cul_DF_DisplayOff,
         "display off: only the light list and the HOME menu"},
    };
    for (const Frame& f : frames) {
        SCOPED_TRACE(f.why);
        // The flags are assigned whole, so nothing remains from the case before. Clearing depth
        // only and skipping the flip last one frame and read 0 afterwards, while display off stays
        // set.
        Device().ul_DisplayFlags = f.flagsBefore;
        // A count other than zero, so the empty list found after the frame shows that it was
        // reset, even with the display off.
        Device().st_LightList.ul_Count = 3;
        Device().ClearCalls();
        hooks.clear();
        // The counter runs on across the cases, so its step is compared, not its value.
        const uint32_t counter = Device().ul_FrameCounter;
        Device().BeforeDisplay();
        Device().AfterDisplay();
        EXPECT_EQ(Device().Names(), f.names);
        EXPECT_EQ(hooks, f.hooks);
        EXPECT_EQ(Device().ul_DisplayFlags, f.flagsAfter);
        EXPECT_EQ(Device().st_LightList.ul_Count, 0u);
        EXPECT_EQ(Device().ul_FrameCounter, counter + (f.clear != nullptr ? 1u : 0u));
        if (f.clear != nullptr) {
            // Call 2 is the Clear, after BeforeDisplay and SetProjectionMatrix. Its first argument
            // is a mask: 3 clears colour and depth, 2 depth alone. The order of names was compared
            // above, which is what makes these fixed positions valid.
            EXPECT_EQ(Device().Calls()[2].args, f.clear);
            EXPECT_EQ(Device().Calls()[3].args.substr(0, 2), "1,") << "the fog request";
        }
    }
    // After the one-frame flags: the next frame is a normal one again.
    Device().ul_DisplayFlags = 0;
    // The last case left display off set, and that flag does not clear itself, so it had to be
    // removed by hand before this frame.
    Device().ClearCalls();
    Device().BeforeDisplay();
    Device().AfterDisplay();
    EXPECT_EQ(Device().Calls()[2].args, "3,0x00000000");
    EXPECT_EQ(Device().Count("Flip"), 1u);
}

TEST_F(DeviceFrames, FrameBeginResetsTheStackToTheCameraInverseAndClearsToTheWorldColour) {
    // The answer ignores the world, so the pointer passed below is never read through here.
    GRO_g_ObjectAccess.pfn_GetWorldBackgroundColor = [](const WOR_tdst_World_*) { return 0x11223344u; };
    auto* world = reinterpret_cast<WOR_tdst_World_*>(&hooks);
    Device().AttachWorld(world);
    Device().ul_DisplayFlags = GDI_Cul_DF_LensFlareTests;
    const MATH_tdst_Matrix_ step = rmtest::Translation(1, 1, 1);
    // Leaves an extra matrix on the stack. The frame begin must bring the depth back to 0 and put
    // the camera's inverse in the bottom entry, whatever was pushed before.
    SOFT_l_MatrixStack_Push(&Device().st_MatrixStack, &step);
    Device().ClearCalls();
    // Empties the log after the world is attached, so the comparison below covers the frame's
    // hooks alone.
    hooks.clear();
    Device().BeforeDisplay();
    Device().AfterDisplay();
    EXPECT_EQ(Device().Calls()[2].args, "3,0x11223344");
    EXPECT_EQ(Device().st_MatrixStack.uw_Depth, 0);
    EXPECT_TRUE(rmtest::MatrixNear(Device().st_MatrixStack.dst_Matrix[0], Device().st_Camera.st_InverseMatrix));
    // The lens flare test runs after the shadows and before the HOME menu; the frames in the test
    // above, without its flag, do not call it.
    EXPECT_EQ(hooks, (std::vector<std::string>{"Shadows", "LensFlares", "HomeMenu", "MediaError"}));
    EXPECT_EQ(Device().DetachWorld(), 1);
    EXPECT_EQ(Device().pst_World, nullptr);
}

TEST_F(DeviceFrames, ModulesOfTheLayersAboveStartAndCloseInOrder) {
    GDI_g_Hooks.pfn_TextInit = [] { Log("STR_Init"); };
    GDI_g_Hooks.pfn_ParticleInit = [] { Log("PAG_Init"); };
    GDI_g_Hooks.pfn_GrassFieldInit = [] { Log("GRA_GrassField_Init"); };
    GDI_g_Hooks.pfn_TextClose = [] { Log("STR_Close"); };
    GDI_g_Hooks.pfn_ParticleClose = [] { Log("PAG_Close"); };
    GDI_g_Hooks.pfn_EffectsEnd = [] { Log("GFX_End"); };
    GDI_g_Hooks.pfn_WorldAttached = [](WOR_tdst_World_*) { Log("WOR_World_Attached"); };
    // Start and close both go through the hooks in the listed order; closing does not reverse it,
    // and text comes first in both.
    GDInterface::InitModule();
    GDInterface::CloseModule();
    // Attaching null must not report an attached world: the log below holds that name once, for
    // the second call.
    Device().AttachWorld(nullptr);
    Device().AttachWorld(reinterpret_cast<WOR_tdst_World_*>(&hooks));
    EXPECT_EQ(hooks, (std::vector<std::string>{"STR_Init", "PAG_Init", "GRA_GrassField_Init", "STR_Close",
                                               "PAG_Close", "GFX_End", "WOR_World_Attached"}));
    EXPECT_EQ(GDInterface::Create(), nullptr) << "no platform device registered";
}

TEST_F(DeviceFrames, VertexBufferSelectionFollowsTheSlotsAndTheLastPushed) {
    GEO_VertexBuffer first, second;
    using VB = GEO_VertexBuffer;
    // The two buffers differ in one count: both hold four positions, but the first also holds four
    // entries of UV set 0. That lets the search be told apart by stream.
    ASSERT_TRUE(first.CreateWithoutConstColor(VB::Usage_Default, 4, 0, 0, 4, 0, VB::Compression_None));
    ASSERT_TRUE(second.CreateWithoutConstColor(VB::Usage_Default, 4, 0, 0, 0, 0, VB::Compression_None));
    GEO_IndexBuffer index;
    index.muc_Slots[GEO_IndexBuffer::Slot_Position] = 0;
    index.muc_Slots[GEO_IndexBuffer::Slot_UV0] = 1;
    // The pushed list is filled by hand, the later index being the later push. It holds plain
    // pointers to objects of this test.
    Device().apo_PushedBuffers[0] = &first;
    Device().apo_PushedBuffers[1] = &second;
    Device().ul_PushedBufferCount = 2;
    Device().po_CurrentIndexBuffer = &index;

    GEO_VertexBuffer *p, *n, *c, *u0, *u1;
    // The five pointers start uninitialised, so the call has to write each of them, with null
    // where no buffer fits.
    Device().GetVertexBuffers(p, n, c, u0, u1);
    EXPECT_EQ(p, &second) << "both hold positions: the last pushed";
    EXPECT_EQ(u0, &first);
    EXPECT_EQ(n, nullptr);
    EXPECT_EQ(c, nullptr);
    EXPECT_EQ(u1, nullptr);
    // The first buffer still has its UVs and the slot is still set, so the selector is what turns
    // the UV set 0 result to null.
    Device().l_UVSetSelector = 1;
    index.muc_Slots[GEO_IndexBuffer::Slot_Position] = GEO_IndexBuffer::Cuc_NoSlot;
    Device().GetVertexBuffers(p, n, c, u0, u1);
    EXPECT_EQ(p, nullptr) << "no position slot: no position buffer";
    EXPECT_EQ(u0, nullptr) << "UV set 1 selected";
    Device().po_CurrentIndexBuffer = nullptr;
    Device().GetVertexBuffers(p, n, c, u0, u1);
    EXPECT_EQ(u0, nullptr);
    // The buffers end with the test, so the list is emptied to keep the device from holding
    // pointers to them.
    Device().ul_PushedBufferCount = 0;
}

TEST_F(DeviceFrames, ConstantColourGoesToTheCurrentVisualsOwnBuffer) {
    rmtest::FakeObject& object = MakeObject({0, 0, 0});
    GEO_VertexBuffer& own = GRO_VisuVertexBuffer(object.visu);
    // Room for three constant colours, indices 0 to 2.
    own.AllocColorConst(3);
    // Reads one entry as a packed 32-bit colour, the form in which the computing buffers hold it.
    const auto colour = [&own](uint32_t i) {
        return *reinterpret_cast<const uint32_t*>(own.StreamEntry(GEO_VertexBuffer::Stream_ConstColors, i));
    };
    SOFT_tdst_ComputingBuffers_ compute{};
    compute.ul_ConstantColor = 0xFF00FF00u;
    Device().pst_ComputingBuffers = &compute;
    GEO_IndexBuffer index;
    index.muc_Slots[GEO_IndexBuffer::Slot_Color] = 2;
    Device().po_CurrentIndexBuffer = &index;
    Device().pst_CurrentGameObject = object.Object();
    // Asks for a constant colour. The selection then also needs a current object, whose own buffer
    // receives the colour although nothing was pushed.
    Device().ul_ConstantColorFlag = 1;

    GEO_VertexBuffer *p, *n, *c, *u0, *u1;
    Device().GetVertexBuffers(p, n, c, u0, u1);
    EXPECT_EQ(c, &own);
    // The first and the last of the three entries are checked, so filling just one of them would
    // fail.
    EXPECT_EQ(colour(0), 0xFF00FF00u);
    EXPECT_EQ(colour(2), 0xFF00FF00u);

    Device().pst_CurrentGameObject = nullptr;
    Device().GetVertexBuffers(p, n, c, u0, u1);
    EXPECT_EQ(c, nullptr);
    EXPECT_EQ(Device().ul_ConstantColorFlag, 0u) << "no current object: the flag is cleared";
    // The computing buffers and the index buffer are locals of this test, so the device must let
    // go of them before they end.
    Device().pst_ComputingBuffers = nullptr;
    Device().po_CurrentIndexBuffer = nullptr;
}

}  // namespace
