// The object writer's manifest: the sample scene builds and loads through
// the key references; a faulty line is named.
#include <algorithm>
#include <fstream>

#include "engine/world/object/act.h"
#include "engine/world/object/tests/world_test_support.h"
#include "tools/object/effects_writer.h"

namespace {

using worldtest::WorldTest;

// Each test runs manifest text through ObjWriter::BuildFromManifest and inspects either the
// returned key and byte records or the error string. One goes further: it packs the records into
// an archive, starts the world on it and resolves the group, so that live engine structures can be
// checked. Manifests other than the sample are written under m_root and overwritten in place
// between cases.
class ManifestTest : public WorldTest {};

TEST_F(ManifestTest, TheSampleSceneLoads) {
    std::vector<std::pair<uint32_t, ObjWriter::Bytes>> records;
    std::string error;
    ASSERT_TRUE(ObjWriter::BuildFromManifest(OBJ_SAMPLE_MANIFEST, ObjWriter::Form::Ordinary,
                                             &records, &error))
        << error;
    ASSERT_EQ(records.size(), 7u);
    BigWriter::ArchiveWriter archive;
    for (const auto& [key, bytes] : records) archive.AddFile(key, bytes);
    Start(&archive);
    LOA_gb_SpeedMode = 0;
    // The group is the only key resolved by hand. Both objects and the dancer's action kit are
    // reached from it, so a reference that fails to load shows up in the checks below.
    auto* group = reinterpret_cast<OBJ_tdst_Group_*>(Resolve(0x03000001, &GRP_ul_LoadGrpCallback));
    ASSERT_NE(group, nullptr);
    OBJ_tdst_GameObject_* stage = OBJ_pst_GroupGetByRank(group, 0);
    OBJ_tdst_GameObject_* dancer = OBJ_pst_GroupGetByRank(group, 1);
    ASSERT_NE(stage, nullptr);
    ASSERT_NE(dancer, nullptr);
    EXPECT_EQ(stage->pst_BV[3], 10.0f);
    EXPECT_EQ(OBJ_pst_GetFather(dancer), stage);
    EXPECT_EQ(OBJ_pst_GetLocalMatrix(dancer)->T.y, 1.0f);
    EXPECT_EQ(dancer->pst_Extended->uc_AiPrio, 10);
    EXPECT_EQ(dancer->pst_Extended->ul_OrderWord, 2u);
    EXPECT_EQ(ACT_GetActionCount(dancer), 2);
    ACT_st_ActionKit_* kit = dancer->pst_Base->pst_GameObjectAnim->pst_ActionKit;
    ASSERT_NE(kit->apst_Action[0], nullptr);
    EXPECT_NE(ACT_pst_FindTransition(kit, 0, 0, 1), nullptr);
    // The kit goes first because the path to it runs through the dancer, which must still exist.
    // The child is then deleted before its father, and the group last.
    ACT_FreeActionKit(&dancer->pst_Base->pst_GameObjectAnim->pst_ActionKit, 0);
    OBJ_GameObject_Delete(dancer, 0);
    OBJ_GameObject_Delete(stage, 0);
    OBJ_FreeGroup(group);
}

TEST_F(ManifestTest, AFaultyLineIsNamed) {
    const std::string path = m_root + "/bad.objects";
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // builder opens the file.
    std::ofstream(path) << "object 0x01000001\n  version 21\n  box 1 2 3\nend\n";
    std::vector<std::pair<uint32_t, ObjWriter::Bytes>> records;
    std::string error;
    EXPECT_FALSE(ObjWriter::BuildFromManifest(path, ObjWriter::Form::Ordinary, &records, &error));
    EXPECT_NE(error.find("line 3"), std::string::npos) << error;
    std::ofstream(path) << "action 0x05000001\n  item freq=1\n";
    EXPECT_FALSE(ObjWriter::BuildFromManifest(path, ObjWriter::Form::Ordinary, &records, &error));
    EXPECT_NE(error.find("no end"), std::string::npos) << error;
}

// A character-effects line: one group of a particle burst and an alpha
// flash, written in the object's extended part in either form; faulty
// values are named.
TEST_F(ManifestTest, ACharacterEffectsLineWritesItsGroup) {
    const std::string path = m_root + "/cfx.objects";
    std::ofstream(path) << "object 0x01000001\n  identity 0x1000\n"
                           "  cfx group=3 sparks=0x23000070 canal=2 offset=1,2,3 flash=255,10,0.5 layer=1\nend\n";
    ObjWriter::CharacterFx fx;
    ObjWriter::CfxParticle p;
    // The manifest line gives no ids. The expected numbering runs on across both kinds, 1 for the
    // particle and 2 for the alpha, and the group's entries refer to those ids.
    p.id = 1;
    p.canal = 2;
    p.offset = {1, 2, 3};
    p.objectKey = 0x23000070;
    ObjWriter::CfxAlpha a;
    a.id = 2;
    a.level = 1;
    // No key in the manifest line carries this value, so the writer has to supply it itself.
    a.flags = 0x40;
    a.start = 255;
    a.end = 10;
    a.duration = 0.5f;
    ObjWriter::CfxGroup group;
    group.id = 3;
    group.particles = {{1, 0.0f, 0.0f, 0}};
    group.alphas = {{2, 0.0f, 0.0f, 0}};
    fx.particles = {p};
    fx.alphas = {a};
    fx.groups = {group};
    for (const ObjWriter::Form form : {ObjWriter::Form::Ordinary, ObjWriter::Form::Binary}) {
        std::vector<std::pair<uint32_t, ObjWriter::Bytes>> records;
        std::string error;
        ASSERT_TRUE(ObjWriter::BuildFromManifest(path, form, &records, &error)) << error;
        ASSERT_EQ(records.size(), 1u);
        const ObjWriter::Bytes expected = ObjWriter::WriteCharacterFx(fx, form);
        const ObjWriter::Bytes& object = records[0].second;
        // The effects block must appear as one unbroken run of bytes, at whatever offset;
        // std::search returns end() when it is absent.
        EXPECT_NE(std::search(object.begin(), object.end(), expected.begin(), expected.end()), object.end());
    }
    // In turn: a canal of 300, a flash value of 256 where 255 was accepted above, and a flash with
    // two of its three values.
    for (const char* bad : {"cfx group=1 sparks=0x1 canal=300", "cfx group=1 flash=256,0,1", "cfx group=1 flash=1,2"}) {
        SCOPED_TRACE(bad);
        std::ofstream(path) << "object 0x01000001\n  " << bad << "\nend\n";
        std::vector<std::pair<uint32_t, ObjWriter::Bytes>> records;
        std::string error;
        EXPECT_FALSE(ObjWriter::BuildFromManifest(path, ObjWriter::Form::Ordinary, &records, &error));
        EXPECT_NE(error.find("line 2"), std::string::npos) << error;
    }
}

}  // namespace
