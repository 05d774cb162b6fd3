// The world-parts manifest: the sample builds and its grid and text bank
// load; a bad manifest names its line.
#include "engine/world/grid.h"
#include "engine/world/object/tests/world_test_support.h"
#include "engine/world/text/text.h"
#include "platform/sc/sc.h"
#include "tools/worldparts/worldparts_writer.h"

namespace {

using worldtest::WorldTest;
namespace WP = WorldParts;

TEST_F(WorldTest, TheWorldPartsSampleLoads) {
    std::vector<std::pair<uint32_t, WP::Bytes>> files;
    std::string error;
    ASSERT_TRUE(WP::BuildFromManifest(WORLDPARTS_SAMPLE_MANIFEST, WP::Form::Ordinary, &files, &error)) << error;
    BigWriter::ArchiveWriter archive;
    for (auto& [key, bytes] : files) archive.AddFile(key, bytes);
    Start(&archive);
    // Matches the Ordinary form the files were built in above; the read mode and the archive's
    // form have to agree.
    LOA_gb_SpeedMode = 0;

    auto* all = reinterpret_cast<GRID_tdst_AllGrids_*>(Resolve(0x61000000, &GRID_ul_GridGroupCallback));
    ASSERT_NE(all, nullptr);
    ASSERT_EQ(all->l_NbGrids, 1);
    GRID_tdst_World_* grid = all->dpst_Grid[0];
    ASSERT_NE(grid, nullptr);
    GRI_Reinit(grid);
    const uint8_t row0[8] = {0x81, 0x81, 0x81, 0x81, 0, 0, 0, 0};
    // The buffer is indexed as row * 8 + x: cell x = 3 of row 4 is at 35 and must hold 0x88. Row 7
    // is expected to repeat row 4.
    const uint8_t row4[8] = {0x85, 0x86, 0x87, 0x88, 0xBF, 0xBF, 0xBF, 0xBF};
    for (int x = 0; x < 8; ++x) {
        EXPECT_EQ(grid->puc_Buffer[x], row0[x]) << x;
        EXPECT_EQ(grid->puc_Buffer[4 * 8 + x], row4[x]) << x;
        EXPECT_EQ(grid->puc_Buffer[7 * 8 + x], row4[x]) << x;
    }
    // The second block has no data of its own, which its offset marks with GRID_C_NoBlock.
    EXPECT_EQ(grid->pul_BlockOffsets[1], GRID_C_NoBlock);
    GRI_DestroyAllGrids(&all);

    const SCHostSettings saved = SCHostGetSettings();
    SCHostSettings french = saved;
    french.language = SC_LANG_FRENCH;
    // The language is set before the text module starts and the bank loads, because the string
    // expected below is the French one.
    SCHostSetSettings(french);
    Text::Initialize();
    m_session.Manager().BeforeLoading();
    Text::CWorld* bank = Text::g_pclWorldList->Load(0x63000000);
    ASSERT_NE(bank, nullptr);
    ASSERT_EQ(bank->GetCount(), 1u);
    ASSERT_EQ(bank->Get(0)->GetCount(), 2u);
    EXPECT_STREQ(bank->Get(0)->Get(0)->sz_String, "Bienvenue sur la piste");
    Text::Shutdown();
    SCHostSetSettings(saved);

    std::vector<std::pair<uint32_t, WP::Bytes>> none;
    EXPECT_FALSE(
        WP::BuildFromText("networks 0x1 0x2\ngrid 0x5 data=0x6 block=2\nrow 1 2\nrow 64 0\nend\n",
                          WP::Form::Ordinary, &none, &error));
    // The first three lines are accepted and the second row is the fourth line of the text. A
    // result of 0 from rfind means that the message begins with the prefix.
    EXPECT_EQ(error.rfind("line 4:", 0), 0u) << error;
}

}  // namespace
