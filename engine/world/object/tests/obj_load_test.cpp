// Object files of the oldest, a middle and the newest version, written by
// the object writer into a bigfile, loaded through the key references in
// direct mode (ordinary data) and in speed mode (binary data), and compared
// field by field with what was written; refused and cut records.
#include <algorithm>
#include <cstring>

#include "engine/world/object/act.h"
#include "engine/world/object/mdf.h"
#include "engine/world/object/obj_bv.h"
#include "engine/world/object/tests/world_test_support.h"
#include "foundation/testing/forwarding_hook.h"
#include "foundation/testing/recorders.h"

namespace {

using worldtest::ExpectMatrix;
using worldtest::Bytes;
using worldtest::WorldTest;
using worldtest::WriterMatrix;
using ObjWriter::Form;

// Writes object records with ObjWriter, loads them and compares the result with what was written,
// across file versions and in direct and speed mode. StartWith puts the same records into an
// archive and a bin file, Load queues a reference to kObject and resolves it, and DeleteLoaded
// removes the object together with its father. Files of other subsystems are replaced by marker
// addresses made from their keys, so a slot shows which key it was read from. Other tests hand the
// bytes straight to OBJ_pst_GameObject_Load to check cut records, failed allocations and absent
// readers. Those compare BytesInUse, and mostly the count of pending references too, to show that
// a refused load leaves nothing.
constexpr uint32_t kObject = 0x01000001;
constexpr uint32_t kFather = 0x01000010;
constexpr uint32_t kGroup = 0x03000001;
constexpr uint32_t kGol = 0x02000001;
constexpr uint32_t kKit = 0x04000001;
constexpr uint32_t kBin = 0x33000001;

// Foreign files: their loaders belong to the layers above the world, which
// this test does not start; a marker address per key stands in for each, so
// the object's slots can be checked against the keys they were read from.
uintptr_t Marker(uint32_t key) { return (uintptr_t{0x7A} << 32) | key; }
uintptr_t FakeLoad(uint32_t key) { return Marker(key); }

// Must run before a record naming such files is loaded, as the loader reaches them through these
// service slots.
void InstallFakeLoaders() {
    OBJ_g_Services.GEO_ul_Load_ObjectCallback = &FakeLoad;
    OBJ_g_Services.AI_ul_CallbackLoadInstance = &FakeLoad;
    OBJ_g_Services.AI_ul_PersonalityLoadingCallback = &FakeLoad;
    OBJ_g_Services.EVE_ul_CallbackLoadListTracks = &FakeLoad;
    OBJ_g_Services.WAY_ul_AllLinkListsCallback = &FakeLoad;
    OBJ_g_Services.COL_ul_CallBackLoadInstance = &FakeLoad;
    OBJ_g_Services.COL_ul_CallBackLoadColMap = &FakeLoad;
    OBJ_g_Services.AG_ul_AnimGraphLoadingCallback = &FakeLoad;
    // A texture slot holds a 16-bit index and no address. The mask keeps the index from being
    // negative, so it cannot be taken for the -1 of a visual without a texture.
    OBJ_g_Services.TEX_w_List_AddTexture = [](uint32_t key, bool, bool) { return static_cast<int16_t>(key & 0x7FFF); };
}

// The seed keeps the keys of different visuals apart. The same seed gives the same record again,
// so a test can rebuild the expected visual instead of keeping it.
ObjWriter::Visual MakeVisual(uint32_t seed) {
    ObjWriter::Visual v;
    v.groKey = 0x0E000000 + seed;
    v.materialKey = 0x0E100000 + seed;
    // Setting the low 31 bits lets ExpectVisual see which of them the loader clears for an older
    // version.
    v.flags = 0x7FFFFFFF;
    // Bit 0x20 is set here but not kept by the loader, so 0x25 is expected back as 0x05.
    v.firstByte = 0x25;
    v.secondByte = 0x42;
    v.drawWord = 12;  // above 10: lowered by 16
    v.colours = {0xFF0000FF, 0x00FF00FF, seed};
    // Both the old element counts and the texture key are filled in. The version of the record
    // decides which of them the loaded visual has.
    v.oldElements = std::vector<uint32_t>{2, 0};
    v.textureKey = 0x0F000000 + seed;
    return v;
}

// A visual object with an extended part that uses every block.
ObjWriter::GameObject RichObject(uint32_t version) {
    ObjWriter::GameObject g;
    g.version = version;
    g.identity = 0x1000 | 0x4000 | 0x400000 | 0x200000 | 0x2000 | 0x10000 | 0x80000 | 0x20 | 0x40 | 0x10 | 0x40000 |
                 0x2000000 | 0x800000 | 0x100 | 0x200;
    g.name = "rich object";
    g.statusWord = 0x7FFFFFFF;
    g.misc = 0xE7;
    g.visibility = 0x3C;  // priority 12
    g.lod = 9;
    g.byteB = 255;
    g.byteC = 0x81;
    g.process = 0x0C;
    g.global = WriterMatrix(1.0f);
    g.boxMin = {-1, -2, -3};
    g.boxMax = {4, 5, 6};
    g.obMin = {-0.5f, -0.25f, -0.125f};
    g.obMax = {0.5f, 0.25f, 0.125f};
    g.visual = MakeVisual(version);
    g.fatherKey = kFather;
    g.local = WriterMatrix(3.0f);
    g.matrixGizmos = {{WriterMatrix(5.0f), "hand"}, {WriterMatrix(6.0f), "foot"}};
    ObjWriter::Extended& e = g.extended;
    e.groupKey = kGroup;
    e.floatA = 2.5f;
    e.floatB = 9.0f;
    e.linkWord = 0x3;
    e.capacities = 0x6001;
    e.priority = 42;
    e.secondByte = 7;
    e.extraFlags = 0xFF;
    e.aiDataFlags = 0x3;
    e.instanceKey = 0x0A000001;
    // Seven keys are supplied, although a loaded record is expected to hold three personalities.
    e.personalities = {0x0B000001, 0x0B000002, 0x0B000003, 0x0B000004, 0x0B000005, 0x0B000006, 0x0B000007};
    e.systemKey = 0xFFFFFFFF;
    e.eventsKey = 0x0C000001;
    e.waypointKey = 0x0D000001;
    e.lightKey = 0x0E200001;
    // Keys 0 and 0xFFFFFFFF are the two ways to leave a slot empty. They stand between two real
    // keys, so a loader that closed the gaps would be noticed.
    e.linked = {kFather, 0, 0xFFFFFFFF, kFather};
    for (uint32_t i = 0; i < 3; ++i) e.design.first[i] = 100 + i;
    e.design.floats = {1.5f, -2.5f};
    e.design.vectors = {{{1, 2, 3}, {4, 5, 6}}};
    // Consecutive numbers make a shifted word visible: the value written at index 9 is 209, and
    // the load test expects it at index 8.
    for (uint32_t i = 0; i < 11; ++i) e.design.last[i] = 200 + i;
    e.orderWord = 0xABCDEF01;
    g.collisionInstanceKey = 0x0F100001;
    g.collisionMapKey = 0x10000001;
    return g;
}

// An animated object with canal visuals, an action kit and bone gizmos.
ObjWriter::GameObject AnimatedObject(uint32_t version) {
    ObjWriter::GameObject g;
    g.version = version;
    g.identity = 0x1000 | 0x2 | 0x1200000;
    g.global = WriterMatrix(2.0f);
    // Each value equals the index of the word it is expected in, so the four land in words 9, 8, 1
    // and 2.
    g.animWords = {9, 8, 1, 2};
    g.canalVisuals = {MakeVisual(1), std::nullopt};
    g.kitKey = kKit;
    g.graphKey = 0x11000001;
    // One entry names an object without a matrix number and the other a number without an object,
    // so each half is tested with the other absent.
    g.boneGizmos = {{kFather, 0xFFFFFFFF}, {0xFFFFFFFF, 3}};
    return g;
}

ObjWriter::GameObject FatherObject() {
    ObjWriter::GameObject g;
    g.identity = 0;
    g.global = WriterMatrix(4.0f);
    return g;
}

class ObjLoadTest : public WorldTest {
protected:
    // The archive holds every record in both forms: the files in ordinary
    // form, the bin file in binary form and in the order the loaders ask.
    void StartWith(const ObjWriter::GameObject& object) {
        // One list serves both forms, so the archive and the bin file cannot differ in which
        // records they hold. The kit and the group files are added when the identity bits ask for
        // them.
        auto records = [&](Form form) {
            std::vector<std::pair<uint32_t, Bytes>> r;
            // The bin file holds them in the order the references are filed:
            // the action kit comes before the bone gizmos' objects.
            r.push_back({kObject, ObjWriter::WriteGameObject(object, form)});
            if (object.identity & 0x2) r.push_back({kKit, ObjWriter::WriteActionKit({0}, form)});
            r.push_back({kFather, ObjWriter::WriteGameObject(FatherObject(), form)});
            if (object.identity & 0x800000) {
                r.push_back({kGroup, ObjWriter::WriteGroup(kGol, 5, form)});
                r.push_back({kGol, ObjWriter::WriteObjectList({kFather}, form)});
            }
            return r;
        };
        BigWriter::ArchiveWriter archive;
        for (auto& [key, bytes] : records(Form::Ordinary)) archive.AddFile(key, bytes);
        BigWriter::BinWriter bin(4096);
        for (auto& [key, bytes] : records(Form::Binary)) bin.AddRecord(key, bytes);
        std::string error;
        ASSERT_TRUE(archive.AddBin(kBin, bin, &error)) << error;
        // The session is started once the archive is complete, because it is built from the files
        // added so far.
        Start(&archive);
        InstallFakeLoaders();
    }

    OBJ_tdst_GameObject_* Load(bool speed) {
        // The flag selects the form the record is read in, and the bin file is opened in either
        // case. The resolve has to run between the begin and end calls.
        LOA_gb_SpeedMode = speed ? 1 : 0;
        m_session.Manager().BeforeLoading();
        m_session.Manager().BeginSpeedMode(kBin);
        uintptr_t slot = 0;
        // The queued reference keeps the address of the local slot, so it must be resolved before
        // this function returns. The slot stays 0 when nothing was loaded.
        _LOA_MakeFileRef(kObject, &slot, &OBJ_ul_GameObjectCallback, LOA_C_ReportMissing, nullptr);
        LOA_Resolve();
        m_session.Manager().EndSpeedMode();
        return reinterpret_cast<OBJ_tdst_GameObject_*>(slot);
    }

    void DeleteLoaded(OBJ_tdst_GameObject_* object) {
        // The father is a file of its own and is not freed with the object that names it. Its
        // address is looked up by key first, and the not-found value is tested because it is not
        // null.
        OBJ_tdst_GameObject_* father = reinterpret_cast<OBJ_tdst_GameObject_*>(
            m_session.Manager().SearchAddressWithKey(kFather));
        OBJ_GameObject_Delete(object, 0);
        if (reinterpret_cast<uintptr_t>(father) != BAS_Cul_NotFound) OBJ_GameObject_Delete(father, 0);
    }
};

// Takes the record as written and works out what the given version should keep of it, so one
// function serves records of different ages.
void ExpectVisual(const GRO_tdst_Visu_* v, const ObjWriter::Visual& w, uint32_t version) {
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(v->pst_Object), Marker(w.groKey));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(v->pst_Material), Marker(w.materialKey));
    uint32_t flags = w.flags;
    // Each of these bits counts from a certain version on. In an older record it is cleared even
    // though the file has it set: a version 14 record loses 0x08000000 and 0x40000 and keeps the
    // other three.
    if (version < 9) flags &= ~0x100000u;
    if (version < 10) flags &= ~0x200u;
    if (version < 11) flags &= ~0x400u;
    if (version < 19) flags &= ~0x08000000u;
    if (version < 20) flags &= ~0x40000u;
    EXPECT_EQ(v->ul_DrawMask, flags);
    // Older records do not carry these two bytes, so they load as 0: the first before version 3,
    // the second before version 5.
    EXPECT_EQ(v->uc_FirstByte, version >= 3 ? (w.firstByte & ~0x20) : 0);
    EXPECT_EQ(v->uc_SecondByte, version >= 5 ? w.secondByte : 0);
    // The written 12 is above 10 and is lowered by 16, and 12 - 16 = -4. The byte is cast because
    // the field is unsigned.
    EXPECT_EQ(static_cast<int8_t>(v->uc_DrawByte), -4);
    ASSERT_EQ(v->ul_NbColors, w.colours.size());
    for (size_t i = 0; i < w.colours.size(); ++i) EXPECT_EQ(GRO_pul_VisuColors(v)[i], w.colours[i]);
    // Element counts and texture exclude each other: before version 15 the counts are loaded and
    // the texture index stays -1, and from 15 on it is the other way round.
    if (version < 15) {
        ASSERT_EQ(v->uw_NbElements, 2);
        EXPECT_EQ(v->puw_ElementCounts[0], 2);
        EXPECT_EQ(v->puw_ElementCounts[1], 0);
        EXPECT_EQ(v->w_TextureIndex, -1);
    } else {
        EXPECT_EQ(v->uw_NbElements, 0);
        EXPECT_EQ(v->w_TextureIndex, static_cast<int16_t>(w.textureKey & 0x7FFF));
    }
    EXPECT_EQ(v->pst_Ambient, nullptr);
    EXPECT_EQ(v->pst_FogZone, nullptr);
}

TEST_F(ObjLoadTest, RichRecordsOfEveryVersionLoadFieldByField) {
    // The three versions fall on different sides of the limits tested below, such as 6, 12, 14 and
    // 17. Each is loaded in both modes, which must give the same object.
    for (const uint32_t version : {0u, 14u, 21u}) {
        for (const bool speed : {false, true}) {
            SCOPED_TRACE(::testing::Message() << "version " << version << (speed ? " speed mode" : " direct mode"));
            const ObjWriter::GameObject w = RichObject(version);
            StartWith(w);
            OBJ_tdst_GameObject_* o = Load(speed);
            ASSERT_NE(o, nullptr);
            EXPECT_EQ(OBJ_e_LastLoadResult(), OBJ_e_LoadOk);
            // Looked up by key, so the links, the group and the hierarchy can be checked to share
            // one loaded father instead of holding separate ones.
            OBJ_tdst_GameObject_* father =
                reinterpret_cast<OBJ_tdst_GameObject_*>(m_session.Manager().SearchAddressWithKey(kFather));
            ASSERT_NE(reinterpret_cast<uintptr_t>(father), BAS_Cul_NotFound);

            EXPECT_EQ(o->ul_IdentityFlags, w.identity);
            // Status: masked, initial states mirrored, file bits kept; no detection list here.
            const uint32_t mask = 0x7B980080u | (version >= 17 ? 0x30000u : 0u);
            // 0x100000 asks for a detection list: status 0x20 comes back.
            const uint32_t status = (0x7FFFFFFFu & mask) | 0x20u | 0x200000u | 0x400000u | 0xFF00u |
                                    OBJ_C_ControlFlag_SnPRegistered;
            EXPECT_EQ(o->ul_StatusAndControlFlags, status);
            // The three low bits of the written 0xE7 are not taken from the file.
            EXPECT_EQ(o->c_MiscFlags, 0xE0);
            EXPECT_EQ(o->uc_VisiByte, version < 17 ? 0 : (version <= 20 ? 0x3E : 0x3C));
            EXPECT_EQ(o->uc_LOD, 9);
            EXPECT_EQ(o->uc_FileByteB, 0);
            EXPECT_EQ(o->uc_FileByteC, 0x81);
            // The file gives 0x0C, and the two low bits are set by the load whatever the file
            // says.
            EXPECT_EQ(o->uc_ProcessBits, 0x0F);
            ExpectMatrix(*OBJ_pst_GetAbsoluteMatrix(o), w.global);
            ExpectMatrix(*OBJ_pst_GetInitialAbsoluteMatrix(o), w.global);
            // Eighteen floats make three boxes of six. The first box is stored twice, and the
            // second pair of corners from the file follows.
            const float box[18] = {-1, -2, -3, 4,     5,      6,       -1,   -2,    -3,
                                   4,  5,  6,  -0.5f, -0.25f, -0.125f, 0.5f, 0.25f, 0.125f};
            for (int i = 0; i < 18; ++i) EXPECT_EQ(o->pst_BV[i], box[i]) << "volume word " << i;
            ExpectVisual(o->pst_Base->pst_Visu, w.visual, version);
            EXPECT_EQ(o->pst_Base->pst_Hierarchy->pst_FatherInit, father);
            EXPECT_EQ(o->pst_Base->pst_Hierarchy->pst_Father, father);
            ExpectMatrix(o->pst_Base->pst_Hierarchy->st_LocalMatrix, w.local);
            ExpectMatrix(*OBJ_pst_GetAbsoluteMatrix(father), FatherObject().global);
            OBJ_tdst_AddMatrix_* giz = o->pst_Base->pst_AddMatrix;
            ASSERT_EQ(giz->l_Number, 2u);
            ExpectMatrix(static_cast<MATH_tdst_Matrix_*>(giz->dst_Gizmo)[1], w.matrixGizmos[1].matrix);

            const OBJ_tdst_Extended_* e = o->pst_Extended;
            ASSERT_NE(e->pst_Group, nullptr);
            EXPECT_EQ(e->pst_Group->ul_Flags, 5u);
            ASSERT_NE(e->pst_Group->pst_AllObjects, nullptr);
            EXPECT_EQ(OBJ_pst_GroupGetByRank(e->pst_Group, 0), father);
            EXPECT_EQ(e->f_A, 2.5f);
            EXPECT_EQ(e->f_B, 0.0f);
            EXPECT_EQ(e->uw_ExtraFlags_Init, 0x6001);
            EXPECT_EQ(e->uw_Capacities, 0x6001);
            EXPECT_EQ(e->uc_AiPrio, 42);
            EXPECT_EQ(e->uc_Blank, 7);
            // All eight bits were written. Bit 0x08 is dropped in each version, bit 0x02 counts
            // from version 6 and bit 0x01 from version 8, which gives 0xF4, 0xF6 and 0xF7.
            EXPECT_EQ(e->uw_ExtraFlags, version < 6 ? 0xF4 : (version < 8 ? 0xF6 : 0xF7));
            EXPECT_EQ(e->i_AIDataFlags, version >= 14 ? 3 : 0);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(e->pst_Ai), Marker(0x0A000001));
            if (version >= 14) {
                ASSERT_NE(e->pst_Personalities, nullptr);
                // Of the seven keys written three are kept, and the mask has one bit for each: 1 +
                // 2 + 4 = 7.
                EXPECT_EQ(e->pst_Personalities->ul_Count, 3u);
                EXPECT_EQ(e->pst_Personalities->ul_Mask, 0x7u);
                EXPECT_EQ(reinterpret_cast<uintptr_t>(e->pst_Personalities->apst_Personality[2]), Marker(0x0B000003));
            } else {
                EXPECT_EQ(e->pst_Personalities, nullptr);
            }
            ASSERT_NE(e->pst_Events, nullptr);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(e->pst_Events->pst_ListTracks), Marker(0x0C000001));
            EXPECT_EQ(reinterpret_cast<uintptr_t>(e->pst_Links_Way), Marker(0x0D000001));
            EXPECT_EQ(reinterpret_cast<uintptr_t>(e->pst_Light), Marker(0x0E200001));
            if (version >= 12) {
                ASSERT_NE(e->pst_Links, nullptr);
                EXPECT_EQ(e->pst_Links->ul_Mode, 1u);
                EXPECT_EQ(e->pst_Links->apst_Objects[0], father);
                EXPECT_EQ(e->pst_Links->apst_Objects[1], nullptr);
                EXPECT_EQ(e->pst_Links->apst_Objects[2], nullptr);
                EXPECT_EQ(e->pst_Links->apst_Objects[3], father);
            } else {
                EXPECT_EQ(e->pst_Links, nullptr);
            }
            ASSERT_NE(e->pst_Design, nullptr);
            EXPECT_EQ(e->pst_Design->aul_First[2], 102u);
            EXPECT_EQ(e->pst_Design->af_Floats[1], -2.5f);
            EXPECT_EQ(e->pst_Design->ast_Vectors[1].z, 6.0f);
            EXPECT_EQ(e->pst_Design->aul_Last[8], 209u) << "word 19 takes word 20";
            EXPECT_EQ(e->pst_Design->aul_Last[10], 210u);
            EXPECT_EQ(e->ul_OrderWord, 0xABCDEF01u);
            ASSERT_NE(e->pst_Col, nullptr);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(e->pst_Col->pst_Instance), Marker(0x0F100001));
            EXPECT_EQ(reinterpret_cast<uintptr_t>(e->pst_Col->pst_ColMap), Marker(0x10000001));

            // The world and the session are closed inside the loop, since StartWith opens new ones
            // for the next version and mode.
            DeleteLoaded(o);
            CloseWorld();
            m_session.Stop();
        }
    }
}

TEST_F(ObjLoadTest, AnimatedRecordsCarryCanalVisualsKitAndBoneGizmos) {
    // Version 1 has no canal visuals, no graph and no fourth animation word, version 14 has them
    // all, and 21 is the newest.
    for (const uint32_t version : {1u, 14u, 21u}) {
        SCOPED_TRACE(::testing::Message() << "version " << version);
        StartWith(AnimatedObject(version));
        OBJ_tdst_GameObject_* o = Load(true);
        ASSERT_NE(o, nullptr) << OBJ_LoadResultText(OBJ_e_LastLoadResult()) << " at " << OBJ_ul_LastLoadOffset();
        OBJ_tdst_GameObject_* father = reinterpret_cast<OBJ_tdst_GameObject_*>(
            m_session.Manager().SearchAddressWithKey(kFather));
        ANI_st_GameObjectAnim* anim = o->pst_Base->pst_GameObjectAnim;
        ASSERT_NE(anim, nullptr);
        EXPECT_EQ(anim->aul_Words[9], 9u);
        EXPECT_EQ(anim->aul_Words[8], 8u);
        EXPECT_EQ(anim->aul_Words[1], 1u);
        // Before version 14 the word is not in the file and holds 0xFFFFFFFF, so an absent value
        // differs from a stored 0.
        EXPECT_EQ(anim->aul_Words[2], version >= 14 ? 2u : 0xFFFFFFFFu);
        if (version >= 2) {
            ASSERT_EQ(anim->ul_NbCanalVisu, 2u);
            ExpectVisual(anim->dpst_CanalVisu[0], MakeVisual(1), version);
            EXPECT_EQ(anim->dpst_CanalVisu[1], nullptr);
        } else {
            EXPECT_EQ(anim->ul_NbCanalVisu, 0u);
        }
        ASSERT_NE(anim->pst_ActionKit, nullptr);
        EXPECT_EQ(anim->pst_ActionKit->uw_NumberOfAction, 1);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(anim->p_AnimGraph), version >= 14 ? Marker(0x11000001) : 0u);
        OBJ_tdst_AddMatrix_* giz = o->pst_Base->pst_AddMatrix;
        ASSERT_EQ(giz->l_Number, 2u);
        auto* bones = static_cast<OBJ_tdst_GizmoPtr_*>(giz->dst_Gizmo);
        EXPECT_EQ(bones[0].pst_GO, father);
        EXPECT_EQ(bones[0].l_MatrixId, 0xFFFFFFFFu);
        EXPECT_EQ(bones[1].pst_GO, nullptr) << "key 0xFFFFFFFF: no object, its word still read";
        EXPECT_EQ(bones[1].l_MatrixId, 3u);
        EXPECT_EQ(bones[0].pst_Matrix, nullptr);
        // The kit is a separate file and is freed through the object's own slot, so this has to
        // come before the object is deleted.
        ACT_FreeActionKit(&anim->pst_ActionKit, 0);
        DeleteLoaded(o);
        CloseWorld();
        m_session.Stop();
    }
}

// A stored bone visual counts the mesh and material it names as each is
// found: a mesh that only it names, which no bone shows in the end, goes
// with it instead of staying loaded for good. Its free gives both back.
std::vector<uintptr_t> s_counted;
TEST_F(ObjLoadTest, AStoredBoneVisualCountsWhatItNamesAndItsFreeGivesItBack) {
    // Erases one entry and not all equal ones, so a resource counted twice needs two releases. The
    // lambda uses a variable at namespace scope and captures nothing, which lets it serve as a
    // plain service function.
    const auto release = [](GRO_tdst_Struct_* r) {
        const auto at = std::find(s_counted.begin(), s_counted.end(), reinterpret_cast<uintptr_t>(r));
        ASSERT_NE(at, s_counted.end()) << "a release without a count of its own";
        s_counted.erase(at);
    };
    for (const bool speed : {false, true}) {
        SCOPED_TRACE(speed ? "speed mode" : "direct mode");
        StartWith(AnimatedObject(21));
        s_counted.clear();
        OBJ_g_Services.GRO_AddRef = [](GRO_tdst_Struct_* r) { s_counted.push_back(reinterpret_cast<uintptr_t>(r)); };
        OBJ_g_Services.GRO_Release = release;
        OBJ_g_Services.MAT_Release = release;
        OBJ_tdst_GameObject_* o = Load(speed);
        ASSERT_NE(o, nullptr);
        const ObjWriter::Visual stored = MakeVisual(1);
        // A sorted copy is compared because the order in which references are found is no part of
        // the rule. The original list stays as it is for the releases that follow.
        std::vector<uintptr_t> counted = s_counted;
        std::sort(counted.begin(), counted.end());
        // Two entries are expected, the mesh and the material of the single stored visual. The
        // mesh key 0x0E000001 is the smaller one, so the list is already in sorted order.
        EXPECT_EQ(counted, (std::vector<uintptr_t>{Marker(stored.groKey), Marker(stored.materialKey)}));
        ACT_FreeActionKit(&o->pst_Base->pst_GameObjectAnim->pst_ActionKit, 0);
        DeleteLoaded(o);
        EXPECT_TRUE(s_counted.empty());
        CloseWorld();
        m_session.Stop();
    }
}

TEST_F(ObjLoadTest, APartNamingTheObjectsOwnKeyIsLeftOutWithALine) {
    // The key is loaded as this game object: a collision instance (or a map)
    // given it would be the object itself under another type.
    ObjWriter::GameObject w = RichObject(21);
    w.collisionInstanceKey = kObject;
    w.collisionMapKey = kObject;
    StartWith(w);
    // Created before the load, so that the line written while the references are resolved is
    // caught.
    memtest::ReportRecorder reports;
    OBJ_tdst_GameObject_* o = Load(false);
    ASSERT_NE(o, nullptr);
    const OBJ_tdst_Extended_* e = o->pst_Extended;
    ASSERT_NE(e, nullptr);
    ASSERT_NE(e->pst_Col, nullptr);
    EXPECT_EQ(e->pst_Col->pst_Instance, nullptr);
    EXPECT_EQ(e->pst_Col->pst_ColMap, nullptr);
    // Keys are printed in hexadecimal without leading zeros, so 0x01000001 appears as 1000001. It
    // stands twice because the file names itself.
    EXPECT_TRUE(reports.Saw("LOA: file 1000001 names 1000001 as a file of a kind it is not"));
    ASSERT_NE(o->pst_Base->pst_Visu, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(o->pst_Base->pst_Visu->pst_Object), Marker(w.visual.groKey))
        << "the other parts are read";
    DeleteLoaded(o);
    CloseWorld();
    m_session.Stop();
}

TEST_F(ObjLoadTest, VisibilityPriorityFollowsTheVersion) {
    struct Case {
        uint32_t version;
        uint8_t written;
        uint8_t loaded;
    };
    // Version 16 does not take the byte. In versions 17 to 20 high priorities move up by 2 within
    // the low four bits: 12 becomes 14, and 15 + 2 = 17 becomes 1, while 9 stays. Version 21 keeps
    // what was written.
    const Case cases[] = {{16, 0x1C, 0x00}, {17, 0x0C, 0x0E}, {21, 0x0C, 0x0C}, {18, 0x0F, 0x01}, {20, 0x29, 0x29}};
    Start();
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "version " << c.version);
        ObjWriter::GameObject g;
        g.version = c.version;
        g.visibility = c.written;
        // The loaded status is 0x20200000: the initial state 0x20000000 stays and sets its current
        // counterpart 0x200000.
        g.statusWord = 0x20000000;
        const Bytes bytes = ObjWriter::WriteGameObject(g, Form::Ordinary);
        OBJ_tdst_GameObject_* o =
            OBJ_pst_GameObject_Load(reinterpret_cast<const char*>(bytes.data()),
                                    static_cast<uint32_t>(bytes.size()), 1, nullptr, nullptr);
        ASSERT_NE(o, nullptr);
        EXPECT_EQ(o->uc_VisiByte, c.loaded);
        EXPECT_EQ(o->ul_StatusAndControlFlags, 0x20200000u) << "initially invisible loads invisible and keeps the bit";
        OBJ_GameObject_Delete(o, 0);
    }
}

TEST_F(ObjLoadTest, RefusedAndCutRecordsLeaveNothingBehind) {
    Start();
    InstallFakeLoaders();
    LOA_gb_SpeedMode = 0;
    const Bytes whole = ObjWriter::WriteGameObject(RichObject(21), Form::Ordinary);
    const uint32_t before = BytesInUse();
    // Every cut of the record is refused; nothing is kept, nothing is queued.
    m_session.Manager().BeforeLoading();
    // Goes through every length from 0 to one byte short of the record, so a cut falls inside and
    // between all of its fields.
    for (size_t n = 0; n < whole.size(); ++n) {
        OBJ_tden_LoadResult_ result = OBJ_e_LoadOk;
        OBJ_tdst_GameObject_* o =
            OBJ_pst_GameObject_Load(reinterpret_cast<const char*>(whole.data()),
                                    static_cast<uint32_t>(n), 1, &result, nullptr);
        ASSERT_EQ(o, nullptr) << "cut at " << n;
        ASSERT_NE(result, OBJ_e_LoadOk);
        // A reference left in the queue would later write into a slot of the object that was just
        // thrown away.
        ASSERT_EQ(LOA_i_PendingCount(), 0) << "cut at " << n;
    }
    EXPECT_EQ(BytesInUse(), before);

    Bytes wrong = whole;
    // Changing one character of the mark at the start is enough, and the result must name that
    // cause rather than a cut record.
    wrong[1] = 'x';
    OBJ_tden_LoadResult_ result = OBJ_e_LoadOk;
    EXPECT_EQ(OBJ_pst_GameObject_Load(reinterpret_cast<const char*>(wrong.data()),
                                      static_cast<uint32_t>(wrong.size()), 1, &result, nullptr),
              nullptr);
    EXPECT_EQ(result, OBJ_e_LoadBadMagic);

    // A colour count far beyond the record is refused before anything is allocated.
    ObjWriter::GameObject g;
    g.identity = 0x5000;
    g.visual.colours = {0xC0C0C0C1, 0xC0C0C0C2};
    Bytes counted = ObjWriter::WriteGameObject(g, Form::Ordinary);
    // The count 2 in little-endian order is followed by the first colour, 0xC0C0C0C1. The unusual
    // colour makes the place of the count easy to find in the record.
    const Bytes pattern = {2, 0, 0, 0, 0xC1, 0xC0, 0xC0, 0xC0};
    const auto found = std::search(counted.begin(), counted.end(), pattern.begin(), pattern.end());
    ASSERT_NE(found, counted.end());
    // The count turns into 0x40000002. Four times that is 0x100000008, which is 8 in 32 bits, the
    // true size of the two colours, so a check on a wrapped size would let it through.
    found[3] = 0x40;
    EXPECT_EQ(OBJ_pst_GameObject_Load(reinterpret_cast<const char*>(counted.data()),
                                      static_cast<uint32_t>(counted.size()), 1, &result, nullptr),
              nullptr);
    EXPECT_EQ(result, OBJ_e_LoadBadCount);
    EXPECT_EQ(BytesInUse(), before);
}

// A record whose object or part the engine heap cannot hold is refused with
// that reason on the console; nothing is kept and nothing is queued. Each
// row fails one allocation, picked by its size (and how many of that size
// pass first): the object would otherwise load with that part missing.
TEST_F(ObjLoadTest, ARecordTheHeapCannotHoldIsRefusedWithItsReason) {
    Start();
    InstallFakeLoaders();
    LOA_gb_SpeedMode = 0;
    m_session.Manager().BeforeLoading();
    // This record has an identity with the collision map alone, so its extended part is not made
    // at creation but later, when the map is read.
    ObjWriter::GameObject colMapOnly;
    colMapOnly.identity = OBJ_C_IdentityFlag_ColMap;  // the collision base asks for the extended part on load
    colMapOnly.collisionMapKey = 0x10000001;
    ObjWriter::GameObject oldVisual = RichObject(14);  // old element counts; personalities and linked objects
    // The lengths in this record give its blocks sizes of their own, because the failing
    // allocation is picked by size: 7 colours take 28 bytes and 17 element counts take 36.
    oldVisual.visual.colours = {1, 2, 3, 4, 5, 6, 7};
    oldVisual.visual.oldElements = std::vector<uint32_t>(17, 0);
    oldVisual.matrixGizmos.push_back({WriterMatrix(7.0f), "head"});  // two matrices are the size of the matrix block
    ObjWriter::GameObject animated = AnimatedObject(21);
    animated.canalVisuals = {std::nullopt, MakeVisual(1), std::nullopt, std::nullopt, std::nullopt};
    animated.boneGizmos.push_back({kFather, 1});
    constexpr uint32_t kPointer = sizeof(void*);
    // A part of the same size made earlier in the load passes first.
    constexpr auto earlier = [](size_t part, size_t made) { return part == made ? 1u : 0u; };
    struct Case {
        const char* why;
        ObjWriter::GameObject object;
        uint32_t size;
        uint32_t passFirst;
    };
    const Case cases[] = {
        {"the extended part at creation", RichObject(21), sizeof(OBJ_tdst_Extended_), 0},
        {"the extended part the collision base needs", colMapOnly, sizeof(OBJ_tdst_Extended_), 0},
        {"the visual's colours", oldVisual, 7 * 4, 0},
        {"the visual's element counts", oldVisual, 17 * 2 + 2, 0},
        {"the matrix gizmo entries", oldVisual, 3 * sizeof(MATH_tdst_Matrix_), 0},
        {"the personality record", oldVisual, sizeof(OBJ_tdst_Personalities_), 0},
        {"the events record", oldVisual, sizeof(EVE_tdst_Data_),
         earlier(sizeof(EVE_tdst_Data_), sizeof(COL_tdst_Base_))},
        {"the linked-object record", oldVisual, sizeof(OBJ_tdst_LinkedObjects_),
         earlier(sizeof(OBJ_tdst_LinkedObjects_), sizeof(OBJ_tdst_Personalities_))},
        {"the design block", oldVisual, sizeof(OBJ_tdst_DesignStruct_),
         earlier(sizeof(OBJ_tdst_DesignStruct_), sizeof(OBJ_tdst_Hierarchy_))},
        {"the canal visual array", animated, 5 * kPointer, 0},
        {"a canal visual", animated, sizeof(GRO_tdst_Visu_), 0},
        {"the bone gizmo entries", animated, 3 * sizeof(OBJ_tdst_GizmoPtr_), 0},
    };
    const uint32_t before = BytesInUse();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const Bytes bytes = ObjWriter::WriteGameObject(c.object, Form::Ordinary);
        // Lets passFirst allocations of this size succeed and fails one after them.
        memtest::FailingHook hook(memtest::FailingHook::Plan{c.size, c.passFirst, 1});
        memtest::ReportRecorder reports;
        OBJ_tden_LoadResult_ result = OBJ_e_LoadOk;
        OBJ_tdst_GameObject_* o = nullptr;
        {
            // The hook covers the load alone. Allocations made by the test around it are not
            // counted or failed.
            memtest::ScopedHook scope(hook);
            o = OBJ_pst_GameObject_Load(reinterpret_cast<const char*>(bytes.data()),
                                        static_cast<uint32_t>(bytes.size()), 0x2A, &result,
                                        nullptr);
        }
        // Shows that the row reached its allocation. With 0 failures the record would have loaded
        // normally, and the size or the pass count of the row would no longer fit.
        EXPECT_EQ(hook.Failed(), 1u);
        EXPECT_EQ(o, nullptr);
        EXPECT_EQ(result, OBJ_e_LoadNoMemory);
        EXPECT_EQ(OBJ_e_LastLoadResult(), OBJ_e_LoadNoMemory);
        // The key 0x2A given to the load comes back in the message in hexadecimal.
        EXPECT_TRUE(reports.Saw("OBJ: game object 2a: no memory for the object")) << "the reason reaches the console";
        EXPECT_EQ(LOA_i_PendingCount(), 0);
        EXPECT_EQ(BytesInUse(), before);
        // Reached with an object only after a check above has failed. It keeps that one row from
        // disturbing the byte totals of the rows after it.
        if (o != nullptr) OBJ_GameObject_Delete(o, 0);
    }
}

// A static wind is read into the wind its subsystem makes; when none can be
// made the record is refused like any other part the heap cannot hold,
// instead of handing the wind's reader nothing to read into.
TEST_F(ObjLoadTest, AStaticWindThatCannotBeMadeRefusesTheRecord) {
    Start();
    InstallFakeLoaders();
    LOA_gb_SpeedMode = 0;
    m_session.Manager().BeforeLoading();
    // The fixture's tear-down clears every service this test installs.
    static char s_wind;
    static bool s_canMake;
    static CCurrentWind* s_readInto;
    OBJ_g_Services.CCurrentStaticWind_Create = [] {
        return s_canMake ? reinterpret_cast<CCurrentWind*>(&s_wind) : nullptr;
    };
    // The return value is the number of bytes read, 4 for the four bytes written. The loader goes
    // on from there, which is why the order word behind them shows whether the step was right.
    OBJ_g_Services.CCurrentStaticWind_Load = [](CCurrentWind* wind, char*, uint32_t) {
        s_readInto = wind;
        return 4u;
    };
    ObjWriter::GameObject windy = RichObject(21);
    windy.misc |= OBJ_C_MiscFlag_StaticWind;
    windy.extended.staticWind = {1, 2, 3, 4};
    const Bytes bytes = ObjWriter::WriteGameObject(windy, Form::Ordinary);
    const uint32_t before = BytesInUse();
    for (const bool canMake : {true, false}) {
        SCOPED_TRACE(canMake ? "the wind is made" : "no wind can be made");
        s_canMake = canMake;
        s_readInto = nullptr;
        memtest::ReportRecorder reports;
        // Compared with the value before this load and not with 0, because the references queued
        // by the successful pass may still be waiting.
        const int pending = LOA_i_PendingCount();
        OBJ_tden_LoadResult_ result = OBJ_e_LoadOk;
        OBJ_tdst_GameObject_* o = OBJ_pst_GameObject_Load(reinterpret_cast<const char*>(bytes.data()),
                                                          static_cast<uint32_t>(bytes.size()), 0x2B, &result, nullptr);
        if (canMake) {
            ASSERT_NE(o, nullptr);
            EXPECT_EQ(result, OBJ_e_LoadOk);
            EXPECT_EQ(s_readInto, reinterpret_cast<CCurrentWind*>(&s_wind));
            EXPECT_EQ(o->pst_Extended->pst_Wind, reinterpret_cast<CCurrentWind*>(&s_wind));
            EXPECT_EQ(o->pst_Extended->ul_OrderWord, windy.extended.orderWord) << "the wind's bytes were stepped over";
            OBJ_GameObject_Delete(o, 0);
        } else {
            EXPECT_EQ(o, nullptr);
            EXPECT_EQ(result, OBJ_e_LoadNoMemory);
            EXPECT_EQ(s_readInto, nullptr) << "the wind's reader is never handed a null wind";
            EXPECT_TRUE(reports.Saw("OBJ: game object 2b: no memory for the object"));
            EXPECT_EQ(LOA_i_PendingCount(), pending) << "a refused record queues nothing";
        }
        EXPECT_EQ(BytesInUse(), before);
    }
}

// The "matrices not owned" identity bit read from a file cannot hand the
// matrix block and hierarchy record the load made to anyone: the loaded
// object owns them, and deleting it frees them, whole record or cut.
TEST_F(ObjLoadTest, AFileCannotDisownTheMatricesItsLoadMade) {
    Start();
    InstallFakeLoaders();
    LOA_gb_SpeedMode = 0;
    ObjWriter::GameObject g;
    g.identity = OBJ_C_IdentityFlag_BaseObject | OBJ_C_IdentityFlag_Hierarchy | OBJ_C_IdentityFlag_DontOwnMatrices |
                 OBJ_C_IdentityFlag_HasInitialPos;
    const Bytes whole = ObjWriter::WriteGameObject(g, Form::Ordinary);
    const uint32_t before = BytesInUse();
    m_session.Manager().BeforeLoading();
    // The second length is one byte short, so the record is refused near its very end and the
    // refusal has to free what was already made.
    for (const size_t n : {whole.size(), whole.size() - 1}) {
        SCOPED_TRACE(n);
        OBJ_tden_LoadResult_ result = OBJ_e_LoadOk;
        OBJ_tdst_GameObject_* o =
            OBJ_pst_GameObject_Load(reinterpret_cast<const char*>(whole.data()),
                                    static_cast<uint32_t>(n), 1, &result, nullptr);
        if (n == whole.size()) {
            ASSERT_NE(o, nullptr);
            EXPECT_EQ(o->ul_IdentityFlags & OBJ_C_IdentityFlag_DontOwnMatrices, 0u);
            ASSERT_NE(o->pst_Base, nullptr);
            EXPECT_NE(o->pst_Base->pst_Hierarchy, nullptr);
        } else {
            EXPECT_EQ(o, nullptr);
        }
        // Works off what the load has queued while the object and its slots still exist.
        LOA_Resolve();
        // The object is null in the cut pass, so this call also relies on the delete accepting
        // null.
        OBJ_GameObject_Delete(o, 0);
        EXPECT_EQ(BytesInUse(), before);
    }
}

TEST_F(ObjLoadTest, ARecordWhosePartHasNoReaderIsRefused) {
    Start();
    ObjWriter::GameObject g;
    // The record asks for a roll-off part, but no reader for it has been installed yet. Its length
    // is therefore unknown, and the load cannot step over it.
    g.identity = 0x20002000;
    g.extended.soundRolloff = {1, 2, 3, 4};
    const Bytes bytes = ObjWriter::WriteGameObject(g, Form::Ordinary);
    OBJ_tden_LoadResult_ result = OBJ_e_LoadOk;
    EXPECT_EQ(OBJ_pst_GameObject_Load(reinterpret_cast<const char*>(bytes.data()),
                                      static_cast<uint32_t>(bytes.size()), 1, &result, nullptr),
              nullptr);
    EXPECT_EQ(result, OBJ_e_LoadNoReader);
    // With the audio layer's reader the roll-off record is consumed.
    OBJ_g_Services.LoadSoundRolloff = [](SSoundRolloff** slot, char*, uint32_t available) -> uint32_t {
        *slot = nullptr;
        // Returning one more than the bytes available tells the loader that the record is too
        // short. The slot stays null, so the delete has no roll-off to free.
        return available >= 4 ? 4u : available + 1;
    };
    OBJ_tdst_GameObject_* o =
        OBJ_pst_GameObject_Load(reinterpret_cast<const char*>(bytes.data()),
                                static_cast<uint32_t>(bytes.size()), 1, &result, nullptr);
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(result, OBJ_e_LoadOk);
    OBJ_GameObject_Delete(o, 0);
}

TEST_F(ObjLoadTest, AnAmbientObjectJoinsTheWorldBeingLoadedInactive) {
    // The fog zone uses the key kFather and so has the same record as the ambient object. Any
    // difference after the load comes from the slot that names it.
    constexpr uint32_t kAmbient = 0x01000020;
    ObjWriter::GameObject lit;
    lit.identity = 0x5000;
    lit.visual.ambientKey = kAmbient;
    lit.visual.fogZoneKey = kFather;
    BigWriter::ArchiveWriter archive;
    archive.AddFile(kObject, ObjWriter::WriteGameObject(lit, Form::Ordinary));
    archive.AddFile(kAmbient, ObjWriter::WriteGameObject(FatherObject(), Form::Ordinary));
    archive.AddFile(kFather, ObjWriter::WriteGameObject(FatherObject(), Form::Ordinary));
    Start(&archive);
    // Set before the load, since the ambient object joins this world while its reference is being
    // resolved.
    WOR_gpst_WorldToLoadIn = m_world;
    OBJ_tdst_GameObject_* o = Load(false);
    ASSERT_NE(o, nullptr);
    OBJ_tdst_GameObject_* ambient = o->pst_Base->pst_Visu->pst_Ambient;
    ASSERT_NE(ambient, nullptr);
    EXPECT_EQ(ambient->pst_World, m_world);
    EXPECT_TRUE(ambient->ul_StatusAndControlFlags & OBJ_C_ControlFlag_ForceInactive);
    EXPECT_FALSE(ambient->ul_StatusAndControlFlags & OBJ_C_StatusFlag_Active);
    // Being inactive does not keep it out of the list of all world objects.
    EXPECT_NE(TAB_pst_PFtable_GetElemWithPointer(&m_world->st_AllWorldObjects, ambient), nullptr);
    OBJ_tdst_GameObject_* fogZone = o->pst_Base->pst_Visu->pst_FogZone;
    ASSERT_NE(fogZone, nullptr);
    EXPECT_EQ(o->pst_Base->pst_Visu->ul_FogZoneKey, kFather);
    EXPECT_EQ(fogZone->pst_World, nullptr) << "only the ambient slot attaches";
    // The ambient object is deleted here because DeleteLoaded knows kFather only, which in this
    // test is the fog zone.
    OBJ_GameObject_Delete(ambient, 0);
    DeleteLoaded(o);
}

}  // namespace
