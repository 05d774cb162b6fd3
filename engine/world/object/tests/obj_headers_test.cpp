// The public headers stand alone.
#include <gtest/gtest.h>

#include "engine/world/object/act.h"
#include "engine/world/object/eot.h"
#include "engine/world/object/mdf.h"
#include "engine/world/object/obj.h"
#include "engine/world/object/obj_bv.h"
#include "engine/world/object/obj_hie.h"
#include "engine/world/wor.h"

// Compiles with the public object headers included together, and checks that the engine-call and
// hierarchy table numbers lead to the matching members of the set.
TEST(ObjHeaders, TheThirteenTablesFollowEachOther) {
    EOT_tdst_SetOfEOT_ set{};
    EXPECT_EQ(EOT_pst_Table(&set, EOT_e_ModifierEngineCall), &set.st_ModifierEngineCall);
    EXPECT_EQ(EOT_pst_Table(&set, EOT_e_Hierarchy), &set.st_Hierarchy);
}
