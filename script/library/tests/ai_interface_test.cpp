// The script interface functions over a real interface manager (no movie
// player started: quad and text layers), and the translation of movie texts
// through a font configuration holding two translations.
#include <cstring>
#include <string>

#include "script/library/ai_interface.h"
#include "script/library/ai_time.h"
#include "script/library/tests/ai_library_rig.h"
#include "ui/ui.h"

namespace libtest {
namespace {

// Sets up an interface manager and a font helper with two translations, puts both where the engine
// looks for them, and lets the tests call the script functions against them. Translated texts are
// buffers that pile up until AI_FreeGPPFlashStrings is called, so the tear-down frees them first,
// then puts the previous helper back and deletes both objects. All of that has to happen before
// the base tear-down closes the memory they live in.
class InterfaceFunctionsTest : public LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        // Both live in the engine's memory, which the rig's tear-down closes.
        m_manager = new CInterfaceManager();
        CInterfaceManager::m_pInstance = m_manager;
        m_helper = new CGFxHelper();
        m_helper->LoadAndActivateFontConfig();
        ASSERT_NE(m_helper->GetFontConfig(), nullptr);
        m_helper->GetFontConfig()->AddTranslationItem(u"ID_POINTS", u"Points");
        m_helper->GetFontConfig()->AddTranslationItem(u"ID_TITLE", u"Titre");
        // Remembered so that the tear-down can put back whatever helper was installed before the
        // test.
        m_previousHelper = g_pGFxHelper;
        g_pGFxHelper = m_helper;
    }
    void TearDown() override {
        AI_FreeGPPFlashStrings();
        g_pGFxHelper = m_previousHelper;
        delete m_helper;
        CInterfaceManager::m_pInstance = nullptr;
        delete m_manager;
        LibraryTest::TearDown();
    }

    CInterfaceManager* m_manager = nullptr;
    CGFxHelper* m_helper = nullptr;
    CGFxHelper* m_previousHelper = nullptr;
};

// A translated result is typed char* but holds UTF-16 units ending in a zero unit. Use this only
// on a result that differs from the input pointer, since an untranslated text is still made of
// single bytes.
std::u16string Wide(const char* translated) { return reinterpret_cast<const char16_t*>(translated); }

TEST_F(InterfaceFunctionsTest, TextsHaveTheirIdentifiersTranslatedAndTheirSeparatorsKept) {
    struct Case {
        const char* text;
        const char16_t* expected;  // null: the text itself comes back
        const char* why;
    };
    // 3 + 260 = 263 characters before the space, which is past the limit of 255.
    const std::string longId = "ID_" + std::string(260, 'L') + " tail";
    const Case cases[] = {
        {"ID_TITLE", nullptr, "one identifier alone reaches the movie as it is"},
        {"ID_TITLE ", u"Titre ", "followed by a space it is translated and the space kept"},
        {"Score: ID_POINTS<b>", u"Score: Points<b>", "word, colon, space, translation, then the tag"},
        {"ID_TITLE ID_POINTS", u"Titre Points", "two identifiers and the space between"},
        {"x ID_UNKNOWN", u"x ID_UNKNOWN", "an identifier without entry gives itself back"},
        {"no identifier here", nullptr, "plain text"},
        {longId.c_str(), u" tail", "an identifier of 255 characters or more is dropped"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // A fresh writable copy for each case, so that a change to the input is noticed and its
        // address can be compared with the result.
        std::string input = c.text;
        char* result = AI_STRING_Translate(input.data());
        EXPECT_EQ(input, c.text) << "the input text is unchanged";
        if (c.expected == nullptr) {
            // Comparing addresses, not contents: an untranslated text comes back as the very
            // pointer passed in.
            EXPECT_EQ(result, input.data());
        } else {
            ASSERT_NE(result, input.data());
            EXPECT_EQ(Wide(result), c.expected);
        }
    }
}

TEST_F(InterfaceFunctionsTest, AFrameTranslatesAHundredTextsAndTheNextEngineCallFreesThem) {
    char text[] = "ID_POINTS <i>";
    // The same text is passed every time and still takes a new place at each call; nothing is
    // shared between equal texts.
    for (int32_t i = 0; i < AI_Cl_MaxFlashStrings; ++i) ASSERT_NE(AI_STRING_Translate(text), text) << i;
    EXPECT_EQ(AI_STRING_TranslatedCount(), AI_Cl_MaxFlashStrings);
    EXPECT_EQ(AI_STRING_Translate(text), text) << "the 101st text of the frame stays as it is";
    AI_FreeGPPFlashStrings();
    EXPECT_EQ(AI_STRING_TranslatedCount(), 0);
    // Freeing resets the count, so the text refused a moment ago is translated again.
    char* again = AI_STRING_Translate(text);
    ASSERT_NE(again, text);
    EXPECT_EQ(Wide(again), u"Points <i>");
}

TEST_F(InterfaceFunctionsTest, ClipsAndLayersAreNamedByIdentifierAndZeroNamesNothing) {
    const int clip = AI_EvalFunc_Interface_CreateClip_C();
    ASSERT_NE(clip, 0);
    const int quad = AI_EvalFunc_Interface_Clip_AddLayer_C(nullptr, clip, 3);
    const int text = AI_EvalFunc_Interface_Clip_AddLayer_C(nullptr, clip, 4);
    ASSERT_NE(quad, 0);
    ASSERT_NE(text, 0);
    EXPECT_EQ(AI_EvalFunc_Interface_Clip_AddLayer_C(nullptr, clip, 2), 0) << "no layer of kind 2";

    struct Case {
        int got;
        int expected;
        const char* why;
    };
    char name[] = "score";
    char empty[] = "";
    // The calls run while this table is being filled, from top to bottom, and the loop only
    // compares their answers. Their order matters for the checks further down: the ratio of -1 is
    // refused before 2 is stored, and the sort order 7 is set here.
    const Case cases[] = {
        {AI_EvalFunc_Interface_IsAClip_C(clip), 1, "the clip is a clip"},
        {AI_EvalFunc_Interface_IsAClip_C(quad), 0, "a layer is not a clip"},
        {AI_EvalFunc_Interface_IsALayer_C(quad), 1, "the layer is a layer"},
        {AI_EvalFunc_Interface_IsALayer_C(clip), 0, "a clip is not a layer"},
        {AI_EvalFunc_Interface_IsAClip_C(0) + AI_EvalFunc_Interface_IsALayer_C(0), 0, "0 names nothing"},
        {AI_EvalFunc_Interface_Layer_Show_C(0), 0, "nothing to show"},
        {AI_EvalFunc_Interface_Layer_SetRenderTarget_C(quad, nullptr), 0, "only a Flash layer renders to a texture"},
        {AI_EvalFunc_Interface_Layer_SetVariableAsInt_C(text, empty, 3), 0, "an empty name sets nothing"},
        {AI_EvalFunc_Interface_Layer_SetVariableAsFloat_C(text, nullptr, 3.0f), 0, "a null name sets nothing"},
        {AI_EvalFunc_Interface_Clip_SetRenderingSortOrder_C(clip, 7), 1, "the order is stored"},
        {AI_EvalFunc_Interface_Layer_SetSpeedByRatio_C(quad, -1.0f), 0, "a ratio below 0 is ignored"},
        {AI_EvalFunc_Interface_Layer_SetSpeedByRatio_C(quad, 2.0f), 1, "a positive ratio is taken"},
        {AI_EvalFunc_Interface_Game_Pause_C(), 0, "the manager is not started: its own answer"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(c.got, c.expected);
    }
    EXPECT_EQ(AI_EvalFunc_Interface_Layer_GetVariableAsString_C(0, name), nullptr);
    EXPECT_EQ(AI_EvalFunc_Interface_Layer_GetVariableAsFloat_C(0, name), 0.0f);

    // From here the engine objects behind the identifiers are read, to show that the calls changed
    // them and did not merely answer 1.
    Interface::CClip* c = m_manager->FindClipByUniqueIdentifier(uint32_t(clip));
    Interface::CClipLayer* q = m_manager->FindLayerByUniqueIdentifier(uint32_t(quad));
    ASSERT_NE(c, nullptr);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(c->GetRenderingSortOrder(), 7);
    // Still 2, the one ratio that was accepted.
    EXPECT_EQ(q->GetPlayback()->GetSpeedRatio(), 2.0f);
    (void)AI_EvalFunc_Interface_Layer_SetPosition_C(quad, 0.25f, 0.5f);
    (void)AI_EvalFunc_Interface_Layer_SetSize_C(quad, 0.5f, 0.25f);
    EXPECT_EQ(q->GetViewport()->x, 0.25f);
    EXPECT_EQ(q->GetViewport()->y, 0.5f);
    EXPECT_EQ(q->GetViewport()->w, 0.5f);
    EXPECT_EQ(q->GetViewport()->h, 0.25f);
    // Nothing above showed this layer, as the one Show call named identifier 0, so it was visible
    // from the start and hiding it is a real change.
    ASSERT_TRUE(q->IsShown());
    EXPECT_NE(AI_EvalFunc_Interface_Layer_Hide_C(quad), 0);
    EXPECT_FALSE(q->IsShown());
}

}  // namespace
}  // namespace libtest
