// Registration of the bone, procedural and soft-body kinds (mdf_bonekinds.h).
#include "engine/modifiers/mdf_bonekinds.h"

#include "engine/base/timemanager.h"
#include "engine/modifiers/mdf_animated.h"
#include "engine/modifiers/mdf_lazy.h"
#include "engine/modifiers/mdf_local.h"
#include "engine/modifiers/mdf_pendula.h"
#include "engine/modifiers/mdf_procbone.h"
#include "engine/modifiers/mdf_rotc.h"
#include "engine/modifiers/mdf_snake.h"
#include "engine/modifiers/mdf_softbody.h"

// Passes the same remove value to each kind's own register function, so one call adds or withdraws
// the whole set, and supplies the modifiers with a frame step that tolerates a missing clock.
void MDF_BoneKinds_Register(bool remove) {
    MDF_Snake_Register(remove);
    MDF_Pendula_Register(remove);
    MDF_SoftBody_Register(remove);
    MDF_Lazy_Register(remove);
    MDF_RotC_Register(remove);
    MDF_Animated_Register(remove);
    MDF_ProceduralBone_Register(remove);
}

// Without a time manager the step is 0, which makes MDF_BoneMeca::Apply skip its simulation loop.
float MDF_f_ClockDT() {
    const CTimeManager* clock = CTimeManager::GetInstance();
    return clock != nullptr ? clock->GetDT() : 0.0f;
}
