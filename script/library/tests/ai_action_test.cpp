// The script action and animation functions on a character: the pause
// byte, canals by their low byte, and what is answered for objects that are
// not animated.
#include "engine/world/object/act.h"
#include "script/library/ai_action.h"
#include "script/library/tests/ai_scene_rig.h"

namespace libtest {
namespace {

using ActionTest = SceneTest;

// The pause value is narrowed to one byte before it is stored, so 256 becomes 0 and resumes the
// animation, while 0x1FF becomes 0xFF. The case order matters: each zero follows a non-zero value,
// so a call that stored nothing would be noticed.
TEST_F(ActionTest, PauseKeepsTheLowByteSoTwoHundredFiftySixResumes) {
    Character c = MakeCharacter();
    ASSERT_NE(c.owner, nullptr);
    ANI_st_GameObjectAnim* record = c.owner->pst_Base->pst_GameObjectAnim;
    struct Case {
        int pause;
        uint8_t stored;
    } cases[] = {{1, 1}, {256, 0}, {0x1FF, 0xFF}, {0, 0}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.pause);
        AI_EvalFunc_ANIPause_C(c.owner, k.pause);
        EXPECT_EQ(record->uc_Frozen, k.stored);
    }
    // An object that is not animated and a null one have no record to check; these calls pass by
    // returning.
    OBJ_tdst_GameObject_* still = Make(OBJ_C_IdentityFlag_BaseObject);
    AI_EvalFunc_ANIPause_C(still, 1);
    AI_EvalFunc_ANIPause_C(nullptr, 1);
}

TEST_F(ActionTest, CanalsUseTheirLowByteOnly) {
    Character c = MakeCharacter();
    ASSERT_NE(c.owner, nullptr);
    EXPECT_EQ(AI_EvalFunc_ANICanalGaoGet_C(c.owner, 7), c.hand);
    // 0x107 keeps its low byte 7 and 511 keeps 255, so both reach the same objects as the plain
    // numbers.
    EXPECT_EQ(AI_EvalFunc_ANICanalGaoGet_C(c.owner, 0x107), c.hand);
    EXPECT_EQ(AI_EvalFunc_ANICanalGaoGet_C(c.owner, 255), c.skin) << "canal 255: the skeleton's skin";
    EXPECT_EQ(AI_EvalFunc_ANICanalGaoGet_C(c.owner, 511), c.skin);
    EXPECT_EQ(AI_EvalFunc_ANICanalGaoGet_C(c.owner, 8), nullptr);

    // Shape 253 hides the canal's bone, 254 shows it again.
    AI_EvalFunc_ANIShapeSelect_C(c.owner, 0x107, 0x1FD);
    // Both arguments were narrowed here: canal 0x107 is 7 and shape 0x1FD is 253, the hiding
    // shape.
    EXPECT_TRUE(c.hand->ul_StatusAndControlFlags & OBJ_C_ControlFlag_ForceInvisible);
    AI_EvalFunc_ANIShapeSelect_C(c.owner, 7, 254);
    EXPECT_FALSE(c.hand->ul_StatusAndControlFlags & OBJ_C_ControlFlag_ForceInvisible);
}

TEST_F(ActionTest, ObjectsWithoutAKitAnswerNone) {
    Character c = MakeCharacter();
    ASSERT_NE(c.owner, nullptr);
    OBJ_tdst_GameObject_* still = Make(OBJ_C_IdentityFlag_BaseObject);
    EXPECT_EQ(AI_EvalFunc_ACTHasKit_C(nullptr), 0);
    EXPECT_EQ(AI_EvalFunc_ACTHasKit_C(still), 0);
    // The character is animated but carries no action kit, so it gets the same answer as an object
    // without animation.
    EXPECT_EQ(AI_EvalFunc_ACTHasKit_C(c.owner), 0);
    EXPECT_EQ(AI_EvalFunc_ACTGetActionCount_C(c.owner), 0);
    EXPECT_EQ(AI_EvalFunc_ACTActionGet_C(c.owner), ACT_C_NoAction);
    AI_EvalFunc_ACTActionSet_C(still, 1);
    AI_EvalFunc_ACTActionSetForce_C(nullptr, 1);
    AI_EvalFunc_ACTActionStop_C(nullptr);
    EXPECT_EQ(AI_EvalFunc_ANIFrequencyGet_C(c.owner, 0), 0.0f) << "no animation yet";
}

TEST_F(ActionTest, AFrequencyFromTheEventPassGoesToTheByteTruncated) {
    Character c = MakeCharacter();
    ASSERT_NE(c.owner, nullptr);
    ANI_st_GameObjectAnim* record = c.owner->pst_Base->pst_GameObjectAnim;
    // The flag is global, so it is cleared straight after the call; left set, the second call
    // would count as one from the event pass too.
    ACT_gb_EVERunning = true;
    AI_EvalFunc_ACTActionFrequencySet_C(c.owner, 0, 2.7f);
    ACT_gb_EVERunning = false;
    // 2.7 gives 2, where rounding would give 3.
    EXPECT_EQ(record->uc_FreqByte, 2);
    AI_EvalFunc_ACTActionFrequencySet_C(c.owner, 0, 5.0f);
    EXPECT_EQ(record->uc_FreqByte, 2) << "from a script the byte is left";
}

}  // namespace
}  // namespace libtest
