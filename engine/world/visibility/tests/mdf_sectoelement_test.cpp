// The sector-element modifier: every record version and kind written by the
// object writer and read back, cut records, registration once, and removal
// with the modifier.
#include <fstream>

#include "engine/world/visibility/mdf_sectoelement.h"
#include "engine/world/visibility/tests/vis_test_support.h"

namespace {

using namespace VisibilityManagement;
using vistest::VisTest;
using ObjWriter::SectoElement;

// Checks the sector element from its file record through to its node in the visibility tree.
// Records made by the object writer are loaded directly, through an object file in an archive, and
// from a text manifest, and the fields are compared with what each version stores. Other tests
// register elements and delete their objects, watching the root's lists to see nodes come and go.
// The last one builds a door node directly and checks which loaded keys it accepts as sectors.
constexpr uint32_t kA = 0x0100000A, kB = 0x0100000B;

// Each case gives the writer a full set of values, including those its version has no room for.
// The expected columns then show which values survive and which come back as defaults: the version
// 3 door is given depths 2 and 3 but must report 4 and 4.
TEST_F(VisTest, EveryRecordVersionReadsBack) {
    Start();
    struct Case {
        const char* why;
        SectoElement written;
        uint32_t length;
        uint32_t kind, firstKey, secondKey, firstDepth, secondDepth, flags;
    };
    const uint32_t no = MDF_SectoElement::NoKey;
    const Case cases[] = {
        {"v0: the version alone", {0, 1, 1, kA, kB, 2, 3, 9}, 4, 0, no, no, 4, 4, 0},
        {"v1 sector: keys before the flags", {1, 0, 0x10, kA, kB, 2, 3, 9}, 20, 0, kA, kB, 4, 4, 0x10},
        {"v2 sector: a spare word that changes nothing", {2, 0, 0, kA, kB, 2, 3, 0xDEAD}, 24, 0, kA, kB, 4, 4, 0},
        {"v2 door", {2, 1, 0, kA, kB, 2, 3, 9}, 20, 1, kA, kB, 4, 4, 0},
        {"v3 occluder", {3, 2, 0, kA, kB, 2, 3, 9}, 12, 2, no, no, 4, 4, 0},
        {"v3 door: keys after the flags", {3, 1, 0, kA, kB, 2, 3, 9}, 20, 1, kA, kB, 4, 4, 0},
        {"v4 door: keys and depths", {4, 1, 0, kA, kB, 2, 3, 9}, 28, 1, kA, kB, 2, 3, 0},
        {"v4 occluder keeps no keys", {4, 2, 0, kA, kB, 2, 3, 9}, 12, 2, no, no, 4, 4, 0},
        {"v5 quadtree reads as v4", {5, 3, 0, kA, kB, 2, 3, 9}, 12, 3, no, no, 4, 4, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        ObjWriter::Bytes bytes = ObjWriter::WriteSectoElement(c.written);
        // The writer's length is settled first, so a wrong layout there does not show up as a
        // fault of the reader.
        ASSERT_EQ(bytes.size(), c.length);
        MDF_SectoElement e(nullptr, nullptr);
        // The return value must be the whole record, ignored spare word included.
        EXPECT_EQ(e.Load(reinterpret_cast<char*>(bytes.data()), static_cast<uint32_t>(bytes.size())), c.length);
        EXPECT_EQ(e.ul_ElementKind, c.kind);
        EXPECT_EQ(e.ul_FirstKey, c.firstKey);
        EXPECT_EQ(e.ul_SecondKey, c.secondKey);
        EXPECT_EQ(e.ul_FirstDepth, c.firstDepth);
        EXPECT_EQ(e.ul_SecondDepth, c.secondDepth);
        EXPECT_EQ(e.ul_ElementFlags, c.flags);
        // This flag comes from the constructor, and loading must not lose it.
        EXPECT_NE(e.ul_Flags & MDF_C_Modifier_ApplyGen, 0u);
        // Cut one byte short: refused, nothing kept.
        MDF_SectoElement cut(nullptr, nullptr);
        // The buffer still holds every byte, and only the stated length is one short. Any result
        // above that length means the record did not fit.
        EXPECT_GT(cut.Load(reinterpret_cast<char*>(bytes.data()), c.length - 1), c.length - 1);
        EXPECT_EQ(cut.ul_FirstKey, no);
        // Kind 0 is the default, so a door or occluder record cut short must not leave its kind
        // behind.
        EXPECT_EQ(cut.ul_ElementKind, 0u);
    }
}

TEST_F(VisTest, RegisteredOnceAndRemovedWithTheModifier) {
    StartScene();
    // Makes an element of the given kind and attaches it to the object. The extended part has to
    // exist first, as it holds the modifier list. From then on the object owns the element and
    // destroys it when deleted.
    auto element = [](OBJ_tdst_GameObject_* o, uint32_t kind) {
        EXPECT_TRUE(OBJ_GameObject_CreateExtendedIfNot(o));
        auto* e = new MDF_SectoElement(o, nullptr);
        e->ul_ElementKind = kind;
        MDF_Modifier_AddToGameObject(o, e);
        return e;
    };
    NodeUniverse* root = VisibilityManager::sm_Instance.root;
    OBJ_tdst_GameObject_* sector = Box({0, 0, 0}, {-10, -10, -10}, {10, 10, 10});
    MDF_SectoElement* e = element(sector, MDF_SectoElement::Sector);
    GAO_ModifierSectorisationElement_Register(e);
    GAO_ModifierSectorisationElement_Register(e);
    EXPECT_EQ(root->m_sectors.size(), 1u) << "the registered mark stops a second node";

    OBJ_tdst_GameObject_* odd = Box({0, 0, 0}, {0, 0, 0}, {1, 1, 1});
    // Kind 7 has no meaning in the element's enum, so it takes the default branch when
    // registering.
    MDF_SectoElement* seven = element(odd, 7);
    GAO_ModifierSectorisationElement_Register(seven);
    EXPECT_NE(seven->ul_ElementFlags & MDF_SectoElement::FlagRegistered, 0u) << "kind 7 is marked registered";
    // The total is still the one sector from above, so the unknown kind entered none of the four
    // lists.
    EXPECT_EQ(root->m_sectors.size() + root->m_doors.size() + root->m_occluders.size() + root->m_quadtrees.size(), 1u);

    // A duplicate starts unregistered.
    MDF_SectoElement copy(odd, e);
    EXPECT_EQ(copy.ul_ElementKind, MDF_SectoElement::Sector);
    EXPECT_EQ(copy.ul_ElementFlags & MDF_SectoElement::FlagRegistered, 0u);
    copy.ul_ElementKind = 7;  // its own destruction must not remove the sector

    OBJ_GameObject_Delete(sector, 0);
    EXPECT_TRUE(root->m_sectors.empty()) << "destroying the modifier removes its sector";
    OBJ_GameObject_Delete(odd, 0);
}

TEST_F(VisTest, ASectorAfterAnotherModifierIsRemovedWithItsObject) {
    // The object's deletion destroys its modifiers in order; the sector's
    // removal looks through the list, which must no longer hold the ones
    // already destroyed.
    StartScene();
    OBJ_tdst_GameObject_* sector = Box({0, 0, 0}, {-10, -10, -10}, {10, 10, 10});
    ASSERT_TRUE(OBJ_GameObject_CreateExtendedIfNot(sector));
    auto* before = new MDF_SectoElement(sector, nullptr);
    // With an unknown kind the first element enters no list of the manager. It is there only to be
    // destroyed ahead of the sector.
    before->ul_ElementKind = 7;
    MDF_Modifier_AddToGameObject(sector, before);
    auto* e = new MDF_SectoElement(sector, nullptr);
    MDF_Modifier_AddToGameObject(sector, e);
    // The last argument counts matches from 0, so 1 asks for the second element of this type. The
    // order matters, because the test depends on another modifier going first.
    ASSERT_EQ(MDF_pst_GetByType(sector, MDF_C_Modifier_SectoElement, 1, 1), e) << "the sector is second";
    GAO_ModifierSectorisationElement_Register(e);
    NodeUniverse* root = VisibilityManager::sm_Instance.root;
    ASSERT_EQ(root->m_sectors.size(), 1u);
    OBJ_GameObject_Delete(sector, 0);
    EXPECT_TRUE(root->m_sectors.empty());
}

TEST_F(VisTest, ElementLoadsFromTheObjectFile) {
    BigWriter::ArchiveWriter archive;
    ObjWriter::GameObject g;
    g.identity = OBJ_C_IdentityFlag_BaseObject | OBJ_C_IdentityFlag_ExtendedObject;
    g.boxMin = {-1, -1, -1};
    g.boxMax = {1, 1, 1};
    // A version 4 door, the fullest record. Its depths 6 and 7 differ from each other and from the
    // default 4, so a swapped or skipped word would show.
    g.extended.modifiers.push_back(ObjWriter::SectoElementModifier({4, 1, 0, kA, kB, 6, 7, 0}));
    archive.AddFile(0x01000001, ObjWriter::WriteGameObject(g, ObjWriter::Form::Ordinary));
    Start(&archive);
    // The kind is registered before the object is resolved, since the modifier is created through
    // the registered function while the object loads.
    MDF_SectoElement_RegisterKind();
    auto* o = reinterpret_cast<OBJ_tdst_GameObject_*>(Resolve(0x01000001, &OBJ_ul_GameObjectCallback));
    ASSERT_NE(o, nullptr) << OBJ_LoadResultText(OBJ_e_LastLoadResult());
    auto* e = static_cast<MDF_SectoElement*>(MDF_pst_GetByType(o, MDF_C_Modifier_SectoElement, 1, 0));
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->ul_ElementKind, MDF_SectoElement::Door);
    EXPECT_EQ(e->ul_FirstKey, kA);
    // It is the last word of the record, so a right value here also shows that the words before it
    // were read in step.
    EXPECT_EQ(e->ul_SecondDepth, 7u);
    OBJ_GameObject_Delete(o, 0);
}

TEST_F(VisTest, ManifestLineWritesTheSameElement) {
    Start();
    const std::string path = m_root + "/elements.objects";
    // The unnamed stream is closed at the end of this statement, so the file is complete on disk
    // before it is read back.
    std::ofstream(path) << "object 0x01000001\n  identity 0x3000\n  box -1 -1 -1 1 1 1\n"
                           "  sectoelement version=4 kind=1 first=0x0100000A second=0x0100000B "
                           "firstdepth=2 seconddepth=3\n"
                           "end\n";
    std::vector<std::pair<uint32_t, ObjWriter::Bytes>> records;
    std::string error;
    ASSERT_TRUE(ObjWriter::BuildFromManifest(path, ObjWriter::Form::Ordinary, &records, &error)) << error;
    ASSERT_EQ(records.size(), 1u);
    ObjWriter::GameObject g;
    g.identity = 0x3000;
    g.boxMin = {-1, -1, -1};
    g.boxMax = {1, 1, 1};
    // The manifest line leaves out the flags, and the 0 given here is what the writer must use for
    // them.
    g.extended.modifiers.push_back(ObjWriter::SectoElementModifier({4, 1, 0, kA, kB, 2, 3, 0}));
    // Comparing whole records as bytes covers the object around the element too, not just the
    // fields of the element.
    EXPECT_EQ(records[0].second, ObjWriter::WriteGameObject(g, ObjWriter::Form::Ordinary));
    // Opening the file again replaces its contents. The kind is no number here, and the error must
    // name that field so that whoever wrote the line can find it.
    std::ofstream(path) << "object 0x01000001\n  identity 0x3000\n  sectoelement kind=x\nend\n";
    EXPECT_FALSE(ObjWriter::BuildFromManifest(path, ObjWriter::Form::Ordinary, &records, &error));
    EXPECT_NE(error.find("kind"), std::string::npos) << error;
}

// A door's two keys name its sectors only when their files were loaded as
// game objects: a file of another kind under a key (a world, a mesh) leaves
// that side null, and the door links nothing there.
TEST_F(VisTest, ADoorsSideIsOnlyAKeyLoadedAsAGameObject) {
    StartScene();
    OBJ_tdst_GameObject_* sector = Box({0, 0, 0}, {-10, -10, -10}, {10, 10, 10});
    // Supplies a set of keys loaded as different kinds of file, each with the game object it
    // should lead to, or null when it is not one.
    worldtest::KeysOfEachKind keys(sector, 0x0100000C);
    for (const worldtest::KeyAsLoaded& c : keys.Cases()) {
        SCOPED_TRACE(c.what);
        OBJ_tdst_GameObject_* doorObject = Box({0, 0, 10}, {-1, -1, 0}, {1, 1, 0});
        ASSERT_TRUE(OBJ_GameObject_CreateExtendedIfNot(doorObject));
        auto* e = new MDF_SectoElement(doorObject, nullptr);
        e->ul_ElementKind = MDF_SectoElement::Door;
        // Both sides get the same key, so each case tests the first and the second lookup alike.
        e->ul_FirstKey = c.key;
        e->ul_SecondKey = c.key;
        MDF_Modifier_AddToGameObject(doorObject, e);
        // The node is built directly from the object, without going through the manager, so only
        // its own lookup of the keys is tested.
        const NodeDoor door(doorObject);
        EXPECT_EQ(door.GetFirstSector(), c.names);
        EXPECT_EQ(door.GetSecondSector(), c.names);
        OBJ_GameObject_Delete(doorObject, 0);
    }
    // The keys are dropped while the sector they refer to still exists.
    keys.Forget();
    OBJ_GameObject_Delete(sector, 0);
}

}  // namespace
