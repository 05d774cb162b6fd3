// The visual-effect functions: the after-effect master switch.
#include <gtest/gtest.h>

#include "render/model/gdi_aftereffects.h"
#include "script/library/ai_effect.h"

namespace {

TEST(AIFxTest, MasterSwitchesTheBitsAndStoresTheParameter) {
    using AE = GDI_AfterEffects;
    AE::Reset();
    AE::m_status = AE::Glow;
    AI_EvalFunc_Gsp_AE_MASTER_C(static_cast<int>(AE::BigBlur), 1, 0, 0.02f);
    EXPECT_EQ(AE::m_status, AE::Glow | AE::BigBlur) << "other effects keep their bits";
    EXPECT_FLOAT_EQ(AE::BigBlur_Factor, 0.02f);
    AI_EvalFunc_Gsp_AE_MASTER_C(static_cast<int>(AE::BigBlur), 0, 7, 1.0f);  // an index big blur does not list
    EXPECT_EQ(AE::m_status, AE::Glow);
    EXPECT_FLOAT_EQ(AE::BigBlur_Factor, 0.02f);
    AE::Reset();
}

}  // namespace
