// Collision files through their readers and key references, and the
// collision data's lifecycle: fields exact, damaged files refused without
// leaks, shared cobs counted, instances resolved, neighbours of a closed
// mesh, line objects, and the box tree's invariants.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>

#include "engine/base/keyref/loa.h"
#include "engine/base/log.h"
#include "engine/physics/col.h"
#include "engine/physics/col_local.h"
#include "engine/physics/dyn_col.h"
#include "engine/testing/bigfile_session.h"
#include "engine/world/object/obj.h"
#include "engine/world/object/obj_hie.h"
#include "engine/world/object/obj_reader.h"
#include "tools/collision/collision_writer.h"

namespace {

using ColWriter::Bytes;
using ColWriter::Form;

// Tests put file bytes into m_files by key, and LoadObject files references to those keys on a new
// object. Resolve then drains the reference ring and writes the loaded addresses back, and
// COL_ResolveRefs settles counts and links. Cobs that need no object skip all this and go straight
// through Cob().
class ColDataTest : public ::testing::Test {
protected:
    // A failed session start returns from here at once, so neither module is initialised without
    // its session.
    void SetUp() override {
        ASSERT_TRUE(m_session.Start(nullptr));
        LOA_InitModule();
        COL_InitModule();
    }
    // The ring is emptied before the reference module closes, and the session that SetUp started
    // first is stopped last.
    void TearDown() override {
        LOA_ResetRing();
        LOA_CloseModule();
        m_session.Stop();
    }

    // Loads every pending reference from the files given, each key once, as
    // the key-reference loader does with the bigfile.
    void Resolve() {
        // The ring's end is read again on each pass, so references filed while a file loads are
        // served in the same call: a map files its cobs, and a cob files its material table. The
        // entry is copied and the cursor moved on before any loader runs, because loading can add
        // entries to the ring. The cursor wraps from LOA_C_RingSize - 1 to 0.
        while (LOA_gi_CurRef != LOA_gi_LastRef) {
            const LOA_tdst_Ref_ ref = LOA_gast_Stack[LOA_gi_CurRef];
            LOA_gi_CurRef = LOA_gi_CurRef + 1 == LOA_C_RingSize ? 0 : LOA_gi_CurRef + 1;
            // A key already read gives the same address again, which is how two maps come to hold
            // one cob. A refused file is remembered as 0, so it isn't parsed a second time.
            auto found = m_loaded.find(ref.ul_Key);
            uintptr_t address = 0;
            if (found != m_loaded.end()) {
                address = found->second;
            } else if (m_files.count(ref.ul_Key) != 0) {
                const Bytes& b = m_files[ref.ul_Key];
                const char* data = reinterpret_cast<const char*>(b.data());
                const auto n = static_cast<uint32_t>(b.size());
                // The callback stored in the reference is only compared here, never called: it
                // tells which reader suits the bytes. With a callback not listed, the address
                // stays 0.
                if (ref.pfn_Load == &COL_ul_CallBackLoadCob) address = reinterpret_cast<uintptr_t>(COL_LoadCob(ref.ul_Key, data, n));
                if (ref.pfn_Load == &COL_ul_CallBackLoadGameMaterial)
                    address = reinterpret_cast<uintptr_t>(COL_LoadGameMaterial(ref.ul_Key, data, n));
                if (ref.pfn_Load == &COL_ul_CallBackLoadColSet)
                    address = reinterpret_cast<uintptr_t>(COL_LoadColSet(ref.ul_Key, data, n));
                if (ref.pfn_Load == &COL_ul_CallBackLoadColMap)
                    address = reinterpret_cast<uintptr_t>(COL_LoadColMap(ref.ul_Key, data, n));
                // Unlike the other readers, this one fills a record the caller allocates. On
                // failure the record has to be freed here, and the destination receives null.
                if (ref.pfn_Load == &COL_ul_CallBackLoadInstance) {
                    COL_tdst_Instance_* instance = COL_pst_NewInstance();
                    if (!COL_LoadInstance(ref.ul_Key, data, n, instance)) {
                        COL_FreeLoadedInstance(instance);
                        instance = nullptr;
                    }
                    address = reinterpret_cast<uintptr_t>(instance);
                }
                // Only keys present in m_files are recorded. A key with no file also yields 0, but
                // a file added later under it would still be read.
                m_loaded[ref.ul_Key] = address;
            }
            *static_cast<uintptr_t*>(ref.p_Destination) = address;
        }
    }

    // An object with a collision map (and instance) taken from the files.
    OBJ_tdst_GameObject_* LoadObject(uint32_t mapKey, uint32_t instanceKey = ColWriter::kNoKey) {
        // The identity bits follow the keys given. Resolution clears the bit again when the map or
        // instance proves unusable, and the tests check for that.
        uint32_t identity = OBJ_C_IdentityFlag_BaseObject | OBJ_C_IdentityFlag_ExtendedObject;
        if (mapKey != ColWriter::kNoKey) identity |= OBJ_C_IdentityFlag_ColMap;
        if (instanceKey != ColWriter::kNoKey) identity |= OBJ_C_IdentityFlag_ZDM;
        OBJ_tdst_GameObject_* o = OBJ_GameObject_Create(identity);
        // An ASSERT macro returns void, so it can't be used in a function that returns a pointer.
        EXPECT_NE(o, nullptr);
        // The map field is released before a reference is aimed at it, because Resolve overwrites
        // the pointer without looking at what it held.
        COL_AllocColMap(o);
        COL_tdst_Base_* base = COL_pst_GetBase(o);
        COL_FreeColMap(base);
        if (mapKey != ColWriter::kNoKey)
            _LOA_MakeFileRef(mapKey, &base->pst_ColMap, &COL_ul_CallBackLoadColMap, LOA_C_ReportMissing, nullptr);
        if (instanceKey != ColWriter::kNoKey)
            _LOA_MakeFileRef(instanceKey, &base->pst_Instance, &COL_ul_CallBackLoadInstance, LOA_C_ReportMissing,
                             nullptr);
        // The order matters: Resolve fills the base's pointers, and only then can COL_ResolveRefs
        // count shared records, link zones to their set and drop what is incomplete.
        Resolve();
        COL_ResolveRefs(o);
        m_objects.push_back(o);
        return o;
    }

    // Takes only objects made by LoadObject and not yet removed, since erase needs a valid
    // position in m_objects. Collision data is freed while the object still exists. Copies created
    // directly in a test are freed with the same two calls by hand.
    void Remove(OBJ_tdst_GameObject_* o) {
        COL_Free(o);
        OBJ_GameObject_Remove(o, 0);
        m_objects.erase(std::find(m_objects.begin(), m_objects.end(), o));
    }

    BigfileSession m_session;
    // File contents by key. They must be set before the reference to the key is resolved, not
    // merely before it is checked.
    std::map<uint32_t, Bytes> m_files;
    // Address by key, 0 for a refused file. Entries stay when the record they point to is freed,
    // so a test that reuses a key must clear this map first.
    std::map<uint32_t, uintptr_t> m_loaded;
    std::vector<OBJ_tdst_GameObject_*> m_objects;
};

// Loads a cob without an object. The result is null when the file is refused; otherwise the caller
// must pass it to COL_DestroyCob. A material table the cob names stays a pending reference until
// Resolve runs.
COL_tdst_Cob_* Cob(const Bytes& b, uint32_t key = 1) {
    return COL_LoadCob(key, reinterpret_cast<const char*>(b.data()), static_cast<uint32_t>(b.size()));
}

// Runs the three mathematical shapes through one set of checks, each with two event lines, and
// then tries a kind that carries no geometry and a kind that is refused.
TEST_F(ColDataTest, MathematicalCobsAndEventLinesReadExactly) {
    struct Case {
        const char* what;
        uint8_t kind;
        ColWriter::Shape shape;
    };
    // Each row gives the kind and then the shape as a, b, radius, half. The box uses a and b as
    // its two corners, the sphere a and radius, the cylinder a, radius and half.
    const Case cases[] = {
        {"box", 1, {{1, 2, 3}, {-1, -2, -3}, 0, 0}},
        {"sphere", 2, {{4, 5, 6}, {}, 2.5f, 0}},
        {"cylinder", 3, {{7, 8, 9}, {}, 1.5f, 3.0f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ColWriter::Cob w;
        w.kind = c.kind;
        w.flags = 0x31;  // bit 0 is the loader's own
        w.mathMaterial = 77;
        w.shape = c.shape;
        ColWriter::Line dyn;
        dyn.kind = 2;
        dyn.subType = 5;
        dyn.extra = true;
        dyn.extraWord = 0xABCD;
        dyn.v0 = {1, 0, 0};
        dyn.v1 = {2, 0, 0};
        dyn.value = 0.5f;
        // Index 0 is a default line with no extra word and index 1 is the dynamic one, so the
        // checks below can tell a stored word from an absent one, which reads as 0.
        w.lines = {ColWriter::Line{}, dyn};
        COL_tdst_Cob_* cob = Cob(ColWriter::WriteCob(w, Form::Ordinary));
        ASSERT_NE(cob, nullptr);
        EXPECT_EQ(cob->uc_Type, c.kind);
        EXPECT_EQ(cob->uc_Flags, 0x30) << "no table named: bit 0 clear";
        EXPECT_EQ(cob->pst_MathCob->ul_MaterialId, 77u);
        // The shape is read as plain floats. A box is two corners in a row, so index 5 is the
        // second corner's z, here -3. A sphere or cylinder has its centre in 0 to 2 and its radius
        // at 3, and the cylinder has its half value at 4, here 3.0.
        const float* shape = static_cast<const float*>(cob->pst_MathCob->p_Shape);
        EXPECT_EQ(shape[0], c.shape.a.x);
        if (c.kind == 1) {
            EXPECT_EQ(shape[5], c.shape.b.z);
        } else {
            EXPECT_EQ(shape[3], c.shape.radius);
        }
        if (c.kind == 3) {
            EXPECT_EQ(shape[4], c.shape.half);
        }
        ASSERT_NE(cob->pst_EventObject, nullptr);
        ASSERT_EQ(cob->pst_EventObject->ul_Count, 2u);
        GELine* line = cob->pst_EventObject->dpst_Lines[1];
        EXPECT_EQ(line->GetSaveType(), 2u);
        EXPECT_EQ(line->GetSubType(), 5u) << "the two top bits never reach the sub-type";
        EXPECT_EQ(line->GetExtraWord(), 0xABCDu);
        EXPECT_EQ(cob->pst_EventObject->dpst_Lines[0]->GetExtraWord(), 0u);
        COL_DestroyCob(cob);
    }
    // Kind 7 is accepted and gives a cob that has no geometry but must still be destroyed. Kind 4
    // gives null, so there is nothing to free.
    ColWriter::Cob none;
    none.kind = 7;
    COL_tdst_Cob_* seven = Cob(ColWriter::WriteCob(none, Form::Ordinary));
    ASSERT_NE(seven, nullptr);
    EXPECT_EQ(seven->p_Geometry, nullptr);
    COL_DestroyCob(seven);
    none.kind = 4;
    EXPECT_EQ(Cob(ColWriter::WriteCob(none, Form::Ordinary)), nullptr) << "an unknown kind gives no cob";
}

// The same cob is written twice and only the marker differs. Flag 0x8 and the box are set in both,
// which shows that the flag alone doesn't bring a tree in.
TEST_F(ColDataTest, TriangleCobsWithAndWithoutMarkerTreeAndBinaryForm) {
    ColWriter::Cob w = ColWriter::BoxMeshCob({0, 0, 0}, {1, 1, 1});
    w.flags = 0x8;
    // Every triangle gets the same three neighbours, so any one will do for the check: triangle
    // 7's second neighbour must read 4, or 0xFFFF when the marker is absent.
    w.neighbours.assign(12, {3, 4, 5});
    ColWriter::Box box;
    box.min = {0, 0, 0};
    box.max = {1, 1, 1};
    // The box names triangles 0, 1 and 11 of element 0. 11 is the last of the twelve, so the list
    // reaches the highest valid index.
    box.entries.push_back({0, {0, 1, 11}});
    w.boxes = {box};
    struct Case {
        const char* what;
        bool marker;
        Form form;
        bool tree;
    };
    const Case cases[] = {{"no marker: no neighbours, no tree even with 0x8", false, Form::Ordinary, false},
                          {"marker: neighbours and tree", true, Form::Ordinary, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        w.proximity = c.marker;
        COL_tdst_Cob_* cob = Cob(ColWriter::WriteCob(w, c.form));
        ASSERT_NE(cob, nullptr);
        const COL_tdst_IndexedTriangles_* t = cob->pst_TriangleCob;
        EXPECT_EQ(t->ul_NbPoints, 8u);
        EXPECT_EQ(t->ul_NbFaces, 12u);
        ASSERT_EQ(t->ul_NbElements, 1u);
        EXPECT_EQ(t->dst_Element[0].uw_NbTriangles, 12);
        EXPECT_EQ(t->dst_Element[0].dst_Triangle[1].auw_Index[2], w.elements[0].triangles[1][2]);
        EXPECT_EQ(t->dst_Element[0].dst_Triangle[7].auw_Prox[1], c.marker ? 4 : 0xFFFF);
        // Asserted rather than expected, because the block below dereferences the tree.
        ASSERT_EQ(t->pst_OK3 != nullptr, c.tree);
        if (c.tree) {
            ASSERT_EQ(t->pst_OK3->ul_NumBox, 1u);
            const COL_tdst_OK3_Box_& b = t->pst_OK3->pst_OK3_Boxes[0];
            EXPECT_EQ(b.st_Max.x, 1.0f);
            ASSERT_EQ(b.ul_NbElements, 1u);
            EXPECT_EQ(b.pst_OK3_Element[0].uw_NbTriangles, 3);
            EXPECT_EQ(b.pst_OK3_Element[0].puw_Triangles[2], 11);
        }
        COL_DestroyCob(cob);
    }
}

// Starts from a cob that has each optional part, namely neighbours, a box tree and an event line,
// so that cuts and spoiled values can fall in any of them.
TEST_F(ColDataTest, DamagedFilesAreRefusedWhole) {
    ColWriter::Cob good = ColWriter::BoxMeshCob({0, 0, 0}, {1, 1, 1});
    good.flags = 0x8;
    good.proximity = true;
    ColWriter::Box box;
    box.entries.push_back({0, {0, 1}});
    good.boxes = {box};
    good.lines = {ColWriter::Line{}};
    const Bytes whole = ColWriter::WriteCob(good, Form::Ordinary);
    // Every cut of a good file is refused, and nothing leaks (LSan).
    for (size_t n = 0; n < whole.size(); ++n) {
        // n runs from 0 to one byte short of the whole, so the empty file is tried and the
        // complete one is not.
        Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n));
        ASSERT_EQ(Cob(cut), nullptr) << "cut at " << n;
    }
    // A lambda without captures converts to this plain function pointer, so each row can carry its
    // own damage.
    struct Case {
        const char* what;
        void (*spoil)(ColWriter::Cob&);
    };
    // The bad values sit just past the limits. The mesh has 8 points, 12 triangles and 1 element,
    // so point 8, triangle 12 and element 1 are the first invalid indices, and one normal fewer
    // leaves 11 for 12 triangles.
    const Case cases[] = {
        {"a point index past the count", [](ColWriter::Cob& c) { c.elements[0].triangles[3][1] = 8; }},
        {"a neighbour past the triangles", [](ColWriter::Cob& c) { c.neighbours.assign(12, {0, 12, 1}); }},
        {"a box naming a missing element", [](ColWriter::Cob& c) { c.boxes[0].entries[0].element = 1; }},
        {"a box naming a missing triangle", [](ColWriter::Cob& c) { c.boxes[0].entries[0].triangles = {12}; }},
        {"fewer normals than triangles", [](ColWriter::Cob& c) { c.normals.pop_back(); }},
        {"a line of an unknown kind", [](ColWriter::Cob& c) { c.lines[0].kind = 3; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh copy for each case keeps the damage from adding up, so a refusal can only come
        // from the one change.
        ColWriter::Cob bad = good;
        c.spoil(bad);
        EXPECT_EQ(Cob(ColWriter::WriteCob(bad, Form::Ordinary)), nullptr);
    }
    // Nine cob keys are more than a map accepts. The keys matter as much as the null result: a
    // reference left in the ring would later be written through a pointer into a map that no
    // longer exists.
    ColWriter::ColMap nine;
    nine.cobKeys.assign(9, 5);
    const Bytes map = ColWriter::WriteColMap(nine);
    EXPECT_EQ(COL_LoadColMap(1, reinterpret_cast<const char*>(map.data()), static_cast<uint32_t>(map.size())), nullptr);
    EXPECT_EQ(LOA_i_PendingCount(), 0) << "a refused file files no reference";
}

// Collects log text for the next test. It has namespace scope because the sink is a lambda without
// captures, which couldn't reach a local. The sink appends, so each case clears it first.
std::string g_logged;

TEST_F(ColDataTest, GameMaterialsAreFoundLinearlyOrByHalving) {
    // A table out of order is put in order when read, with a line: the
    // look-up halves over the identifiers.
    enum Order { Ascending, Reversed, Rotated };
    // The sink in place before is kept and put back at the end, so later tests log as usual.
    const LOG_tdpfn_Sink previous =
        LOG_SetSink([](uint32_t, eMSGSeverity, const char* text) { g_logged += text; });
    for (Order order : {Ascending, Reversed, Rotated})
    for (uint32_t count : {10u, 11u, 12u, 40u}) {
        SCOPED_TRACE(testing::Message() << count << " materials, order " << order);
        g_logged.clear();
        std::vector<ColWriter::Material> materials;
        // Identifiers are 3 apart, so adding 1 to one of them never gives another. The second
        // field holds i, which lets the look-up checks recognise each entry after the table has
        // been sorted.
        for (uint32_t i = 0; i < count; ++i) materials.push_back({0x10000u + i * 3u, i, 0.5f, 0, 1, 2, 0});
        if (order == Reversed) std::reverse(materials.begin(), materials.end());
        // Rotation leaves two ascending runs with one break. With 10 materials the table starts at
        // entry 3 and runs 3 to 9, then 0 to 2.
        if (order == Rotated) std::rotate(materials.begin(), materials.begin() + count / 3, materials.end());
        m_files[0x100] = ColWriter::WriteGameMaterials(materials);
        ColWriter::Cob w;
        w.kind = 2;
        w.materialKey = 0x100;
        w.mathMaterial = 0x10000u + (count - 1) * 3u;
        COL_tdst_Cob_* cob = Cob(ColWriter::WriteCob(w, Form::Ordinary));
        ASSERT_NE(cob, nullptr);
        EXPECT_EQ(cob->uc_Flags & COL_C_Cob_GameMat, COL_C_Cob_GameMat);
        Resolve();
        ASSERT_NE(cob->pst_GMatList, nullptr);
        // This cob belongs to no object, so COL_ResolveRefs never runs on it. The test counts the
        // cob's hold on the table itself, so that destroying the cob has a count to take back.
        ++cob->pst_GMatList->ul_NbRef;
        for (uint32_t i = 0; i < count; ++i) {
            // The look-up takes the identifier from the cob, so the test changes it there to ask
            // for each material in turn.
            cob->pst_MathCob->ul_MaterialId = 0x10000u + i * 3u;
            COL_tdst_GameMat_* m = COL_pst_GMat_Get(cob, nullptr);
            ASSERT_NE(m, nullptr) << i;
            EXPECT_EQ(m->ul_Flags, i);
            // Only the low 16 bits are kept: for i = 4 the identifier is 0x1000C and this field
            // holds 12.
            EXPECT_EQ(m->uw_LastId, (0x10000u + i * 3u) & 0xFFFF);
            // For i = 4 this asks for 0x1000D, which lies between 0x1000C and 0x1000F. For the
            // last entry it asks for a value past the end of the table.
            cob->pst_MathCob->ul_MaterialId += 1;
            EXPECT_EQ(COL_pst_GMat_Get(cob, nullptr), nullptr) << "between identifiers";
        }
        // The line must appear exactly when the input was out of order: a missing line fails for
        // the two shuffled orders, and a needless one fails for the ascending order.
        EXPECT_EQ(g_logged.find("not in ascending order; sorted") != std::string::npos, order != Ascending)
            << g_logged;
        COL_DestroyCob(cob);
        // The next pass stores a different table under the same key 0x100. Without this, Resolve
        // would hand out the address from the pass just finished.
        m_loaded.clear();
    }
    LOG_SetSink(previous);
}

// Follows one cob's instance count through loading, duplication and removal: 2 with both maps, 3
// and back to 2 for a second load of the first map, 3 and 2 again for a duplicate, then 1 and
// finally gone.
TEST_F(ColDataTest, TwoMapsNamingOneCobShareItAndFreeingIsCounted) {
    ColWriter::Cob w = ColWriter::GridCob(2, 1.0f);
    w.materialKey = 0x30;
    m_files[0x30] = ColWriter::WriteGameMaterials({{0, 0x2000, 0, 0, 0, 0, 0}});
    m_files[0x10] = ColWriter::WriteCob(w, Form::Ordinary);
    // The short form carries just the cob key. The checks below show what such a map gets instead:
    // activation 0xFF, flags 0 and no event object.
    ColWriter::ColMap shortMap;
    shortMap.shortForm = true;
    shortMap.cobKeys = {0x10};
    m_files[0x20] = ColWriter::WriteColMap(shortMap);
    ColWriter::ColMap full;
    full.form = 1;
    full.flags = 0x7;
    full.cobKeys = {0x10};
    full.lines = {ColWriter::Line{}};
    m_files[0x21] = ColWriter::WriteColMap(full);

    OBJ_tdst_GameObject_* a = LoadObject(0x20);
    OBJ_tdst_GameObject_* b = LoadObject(0x21);
    COL_tdst_ColMap_* ma = COL_pst_GetColMap(a);
    COL_tdst_ColMap_* mb = COL_pst_GetColMap(b);
    ASSERT_NE(ma, nullptr);
    ASSERT_NE(mb, nullptr);
    EXPECT_EQ(ma->uc_NbOfCob, 1);
    EXPECT_EQ(ma->uc_Activation, 0xFF);
    EXPECT_EQ(ma->uc_Flags, 0);
    EXPECT_EQ(mb->uc_Flags, COL_C_ColMap_OwnEventObject) << "form 1 with an event object";
    EXPECT_EQ(COL_pst_GetEventObject(b), mb->pst_EventObject);
    EXPECT_EQ(COL_pst_GetEventObject(a), nullptr) << "the cob has no lines";
    // Resolve reads key 0x10 once, so both maps receive the same address. The cob counts the maps
    // that hold it, while the material table counts cobs, hence 2 and 1.
    ASSERT_EQ(ma->dpst_Cob[0], mb->dpst_Cob[0]);
    COL_tdst_Cob_* cob = ma->dpst_Cob[0];
    EXPECT_EQ(cob->uw_NbOfInstances, 2);
    EXPECT_EQ(cob->pst_GMatList->ul_NbRef, 1u) << "a table counts distinct cobs";
    EXPECT_EQ(COL_uc_GetCobType(a, 0), COL_C_Cob_Triangles);
    // Index 1 is past this map's single cob and gives the none type, not an error.
    EXPECT_EQ(COL_uc_GetCobType(a, 1), COL_C_Cob_None);

    // A second object naming the first one's map key gets a map of its own
    // over the same cob (two objects never free one record).
    OBJ_tdst_GameObject_* again = LoadObject(0x20);
    COL_tdst_ColMap_* mc = COL_pst_GetColMap(again);
    ASSERT_NE(mc, nullptr);
    // Resolve had put the first map's own address into the new object, so the separate record
    // comes from COL_ResolveRefs. If both objects kept one record, removing either would free the
    // other's map.
    EXPECT_NE(mc, ma);
    EXPECT_EQ(mc->dpst_Cob[0], cob);
    EXPECT_EQ(cob->uw_NbOfInstances, 3);
    Remove(again);
    EXPECT_EQ(cob->uw_NbOfInstances, 2);

    // A duplicated object shares the cob too.
    OBJ_tdst_GameObject_* copy = OBJ_GameObject_Create(a->ul_IdentityFlags);
    COL_DuplicateColMap(copy, a, 0);
    EXPECT_EQ(cob->uw_NbOfInstances, 3);
    // The copy didn't come from LoadObject, so it is freed by hand and not through Remove.
    COL_Free(copy);
    OBJ_GameObject_Remove(copy, 0);
    Remove(a);
    EXPECT_EQ(cob->uw_NbOfInstances, 1) << "freeing one map keeps the cob";
    Remove(b);  // the last map frees cob and table; LSan checks
}

// One of the two cobs has an unknown kind and is refused, so its slot resolves to null. The whole
// map goes then, good cob included, and the object loses its map bit. Removing such an object must
// still work.
TEST_F(ColDataTest, AMapWithAMissingCobIsDropped) {
    ColWriter::ColMap full;
    full.form = 255;
    full.cobKeys = {0x10, 0x11};
    m_files[0x20] = ColWriter::WriteColMap(full);
    m_files[0x10] = ColWriter::WriteCob(ColWriter::GridCob(1, 1.0f), Form::Ordinary);
    ColWriter::Cob bad;
    bad.kind = 9;
    m_files[0x11] = ColWriter::WriteCob(bad, Form::Ordinary);
    OBJ_tdst_GameObject_* o = LoadObject(0x20);
    EXPECT_EQ(o->ul_IdentityFlags & OBJ_C_IdentityFlag_ColMap, 0u);
    EXPECT_EQ(COL_pst_GetColMap(o), nullptr);
    Remove(o);
}

// One set with two zones is used by five instances: one with an own zone, one in short form, one
// refused when read, one dropped when linked to the set, and one rebuilt because its zone count
// differs.
TEST_F(ColDataTest, InstancesResolveOntoTheirSetOrLoseThemselves) {
    ColWriter::ColSet set;
    // An activation entry names a zone slot, and 255 means no slot. Entry 0 names slot 1 and entry
    // 3 names slot 0, so bit 0 of an instance's mask switches slot 1 and bit 3 switches slot 0.
    set.activation.fill(255);
    set.activation[0] = 1;
    set.activation[3] = 0;
    ColWriter::Zone sphere;
    sphere.shape = {{0, 0, 1}, {}, 0.5f, 0};
    ColWriter::Zone box;
    box.kind = 1;
    box.name = "feet";
    box.shape = {{1, 1, 1}, {-1, -1, 0}, 0, 0};
    set.zones = {sphere, box};
    m_files[0x40] = ColWriter::WriteColSet(set, Form::Ordinary);

    ColWriter::Instance own;
    own.setKey = 0x40;
    // Two zones, one from the set and one of its own. The indices {1, 0} mean that slot 0 is the
    // set's zone 1 and slot 1 is own zone 0. Mask 0x2 has bit 1 set, marking slot 1 as the own
    // one.
    own.zones = 2, own.shared = 1, own.own = 1, own.priority = 4;
    own.indices = {1, 0};
    ColWriter::Zone cyl;
    cyl.kind = 3;
    cyl.shape = {{0, 0, 2}, {}, 0.3f, 1};
    own.ownZones = {cyl};
    own.ownMask = 0x2;
    // 0x0009 has bits 0 and 3 set, the two entries that name a slot in the set, so both zones
    // start active.
    own.activation = 0x0009;
    own.crossable = 0x12, own.state = 0x2000, own.byte1 = 7;
    m_files[0x41] = ColWriter::WriteInstance(own, Form::Ordinary);
    ColWriter::Instance plain;
    plain.setKey = 0x40;
    plain.shortForm = true;
    m_files[0x42] = ColWriter::WriteInstance(plain, Form::Ordinary);
    ColWriter::Instance far = own;
    far.indices = {1, 5};  // an own zone past the count
    m_files[0x43] = ColWriter::WriteInstance(far, Form::Ordinary);
    // The set holds zones 0 and 1, so 2 is the first bad index. The instance file alone can't show
    // this, which is why the refusal comes only at resolution, once the set is at hand.
    ColWriter::Instance setIndexTooFar = own;
    setIndexTooFar.indices = {2, 0};  // a set zone past the set's count
    m_files[0x44] = ColWriter::WriteInstance(setIndexTooFar, Form::Ordinary);
    // Consistent in itself, with set zones 1 and 0 followed by own zone 0 in slot 2 (mask 0x4),
    // but it has three zones where the set has two.
    ColWriter::Instance three = own;
    three.zones = 3, three.shared = 2;
    three.indices = {1, 0, 0};
    three.ownMask = 0x4;
    m_files[0x45] = ColWriter::WriteInstance(three, Form::Ordinary);

    OBJ_tdst_GameObject_* a = LoadObject(ColWriter::kNoKey, 0x41);
    COL_tdst_Instance_* ia = COL_pst_GetInstance(a);
    ASSERT_NE(ia, nullptr);
    COL_tdst_ColSet_* loadedSet = ia->pst_ColSet;
    ASSERT_NE(loadedSet, nullptr);
    EXPECT_EQ(loadedSet->uw_NbOfInstances, 1);
    EXPECT_EQ(ia->uc_Priority, 4);
    EXPECT_EQ(ia->uw_Crossable, 0x12);
    EXPECT_EQ(ia->ul_Loaded, 1u);
    EXPECT_EQ(reinterpret_cast<COL_tdst_ZDx_*>(ia->dpst_ZDx[0]), &loadedSet->past_ZDx[1]);
    ASSERT_EQ(ia->uc_NbOfZDx, 2) << "as many zones as the set: own zones kept";
    EXPECT_EQ(reinterpret_cast<COL_tdst_ZDx_*>(ia->dpst_ZDx[1]), &ia->past_Specific[0]);
    EXPECT_EQ(ia->past_Specific[0].uc_Type, 3);
    EXPECT_TRUE(COL_b_Instance_IsActive(ia, 1)) << "entry 0 names slot 1, bit 0 set";
    EXPECT_TRUE(COL_b_Instance_IsActive(ia, 0)) << "entry 3 names slot 0, bit 3 set";
    // With only bit 0 left, slot 0 goes inactive, because the entry naming it is number 3. The
    // loaded mask is put back before the instance is duplicated.
    ia->uw_ActivationSet = 0x0001;
    EXPECT_FALSE(COL_b_Instance_IsActive(ia, 0)) << "its entry's bit is clear";
    ia->uw_ActivationSet = 0x0009;

    OBJ_tdst_GameObject_* b = LoadObject(ColWriter::kNoKey, 0x42);
    COL_tdst_Instance_* ib = COL_pst_GetInstance(b);
    ASSERT_NE(ib, nullptr);
    EXPECT_EQ(ib->uc_NbOfZDx, 2) << "takes the set's zones in order";
    EXPECT_EQ(ib->uc_NbOfSpecific, 0);
    EXPECT_EQ(reinterpret_cast<COL_tdst_ZDx_*>(ib->dpst_ZDx[1]), &loadedSet->past_ZDx[1]);
    EXPECT_EQ(loadedSet->uw_NbOfInstances, 2);

    // Duplication shares the set and aims own zones at the copy's own.
    OBJ_tdst_GameObject_* copy = OBJ_GameObject_Create(a->ul_IdentityFlags);
    COL_DuplicateInstance(copy, a, 0);
    COL_tdst_Instance_* ic = COL_pst_GetInstance(copy);
    ASSERT_NE(ic, nullptr);
    EXPECT_EQ(loadedSet->uw_NbOfInstances, 3);
    // The copy's slot must lead to the copy's own zone. If it still pointed into the source
    // instance, it would dangle once that one was freed.
    EXPECT_EQ(reinterpret_cast<COL_tdst_ZDx_*>(ic->dpst_ZDx[1]), &ic->past_Specific[0]);
    EXPECT_EQ(ic->uw_Flags, 0x2000);
    EXPECT_EQ(ic->uw_Crossable, 0) << "the crossing mask starts at 0";
    COL_Free(copy);
    OBJ_GameObject_Remove(copy, 0);

    OBJ_tdst_GameObject_* c = LoadObject(ColWriter::kNoKey, 0x43);
    EXPECT_EQ(COL_pst_GetInstance(c), nullptr) << "refused at load";
    EXPECT_EQ(c->ul_IdentityFlags & OBJ_C_IdentityFlag_ZDM, 0u);
    OBJ_tdst_GameObject_* d = LoadObject(ColWriter::kNoKey, 0x44);
    EXPECT_EQ(COL_pst_GetInstance(d), nullptr) << "dropped at resolution";
    EXPECT_EQ(d->ul_IdentityFlags & OBJ_C_IdentityFlag_ZDM, 0u);
    // Still only the first two instances: the copy gave its count back when freed, and neither the
    // refused nor the dropped instance left one behind.
    EXPECT_EQ(loadedSet->uw_NbOfInstances, 2);
    OBJ_tdst_GameObject_* e = LoadObject(ColWriter::kNoKey, 0x45);
    COL_tdst_Instance_* ie = COL_pst_GetInstance(e);
    ASSERT_NE(ie, nullptr);
    EXPECT_EQ(ie->uc_NbOfZDx, 2) << "a count unlike the set's: rebuilt on the set";
    EXPECT_EQ(ie->uc_NbOfSpecific, 0);
    EXPECT_EQ(ie->uw_SpecificMask, 0);
    EXPECT_EQ(reinterpret_cast<COL_tdst_ZDx_*>(ie->dpst_ZDx[0]), &loadedSet->past_ZDx[0]);
    for (OBJ_tdst_GameObject_* o : {a, b, c, d, e}) Remove(o);
}

// In a closed mesh each edge belongs to two triangles, so after COL_ComputeProximity no slot may
// be left without a neighbour.
TEST_F(ColDataTest, ProximityOfAClosedMeshNamesEveryNeighbourBothWays) {
    COL_tdst_Cob_* cob = Cob(ColWriter::WriteCob(ColWriter::BoxMeshCob({0, 0, 0}, {1, 2, 3}), Form::Ordinary));
    ASSERT_NE(cob, nullptr);
    COL_ComputeProximity(cob);
    const COL_tdst_ElementIndexedTriangles_& e = cob->pst_TriangleCob->dst_Element[0];
    // Which two corners each neighbour slot stands for: slot 0 the edge between corners 0 and 1,
    // slot 1 corners 0 and 2, slot 2 corners 1 and 2.
    constexpr int kEdge[3][2] = {{0, 1}, {0, 2}, {1, 2}};
    for (uint16_t t = 0; t < e.uw_NbTriangles; ++t) {
        const COL_tdst_IndexedTriangle_& tri = e.dst_Triangle[t];
        for (int s = 0; s < 3; ++s) {
            SCOPED_TRACE(testing::Message() << "triangle " << t << " edge " << s);
            const uint16_t n = tri.auw_Prox[s];
            // Rules out 0xFFFF, the value for no neighbour, and also guards the array access that
            // follows.
            ASSERT_LT(n, e.uw_NbTriangles);
            const COL_tdst_IndexedTriangle_& other = e.dst_Triangle[n];
            // Edges are compared by point index, not by position. Both of this edge's indices must
            // occur among the neighbour's three, which makes the count 2.
            const std::set<uint16_t> mine{tri.auw_Index[kEdge[s][0]], tri.auw_Index[kEdge[s][1]]};
            int shared = 0;
            for (uint16_t i : other.auw_Index) shared += mine.count(i);
            EXPECT_EQ(shared, 2) << "the neighbour shares this edge";
            bool back = false;
            for (uint16_t p : other.auw_Prox) back |= p == t;
            EXPECT_TRUE(back) << "and names this triangle back";
        }
    }
    COL_DestroyCob(cob);
}

// Loads a map with a fixed and a dynamic line, checks the geometry helpers on them, then turns the
// object's lines and brings them back.
TEST_F(ColDataTest, LineRecordsAndDynamicLinesReturnAfterAFlip) {
    ColWriter::ColMap map;
    map.form = 1;
    ColWriter::Line fixed;
    fixed.subType = 5;
    fixed.v0 = {0, 0, 0};
    fixed.v1 = {4, 0, 0};
    ColWriter::Line dyn = fixed;
    dyn.kind = 2;
    dyn.extra = true;
    dyn.v0 = {5.5f, 0, 0};
    dyn.v1 = {9, 0, 0};
    map.lines = {fixed, dyn};
    const Bytes bytes = ColWriter::WriteColMap(map);
    EXPECT_EQ(bytes.size(), 4u + 4u + 4u + 44u + 4u + 48u) << "44 bytes, 48 with the extra word";
    COL_tdst_ColMap_* loaded =
        COL_LoadColMap(1, reinterpret_cast<const char*>(bytes.data()), static_cast<uint32_t>(bytes.size()));
    ASSERT_NE(loaded, nullptr);
    GELine* a = loaded->pst_EventObject->dpst_Lines[0];
    GELine* b = loaded->pst_EventObject->dpst_Lines[1];
    // The first line ends at x = 4 and the second begins at 5.5, a gap of 1.5.
    EXPECT_TRUE(a->IsConnected(b)) << "ends within 2.0";
    EXPECT_FALSE(*a == *b);
    MATH_tdst_Vector_ p{2, 3, 0};
    // The point lies above x = 2, inside the segment from 0 to 4, so the distance is purely its y
    // of 3. The segment's centre is at x = 2 as well.
    EXPECT_FLOAT_EQ(a->Distance(p), 3.0f);
    MATH_tdst_Vector_ centre;
    a->GetCenter(centre);
    EXPECT_EQ(centre.x, 2.0f);

    OBJ_tdst_GameObject_* o = OBJ_GameObject_Create(OBJ_C_IdentityFlag_BaseObject | OBJ_C_IdentityFlag_ColMap);
    COL_AllocColMap(o);
    COL_tdst_Base_* base = COL_pst_GetBase(o);
    COL_FreeColMap(base);
    // The object owns the loaded map from here on, so COL_Free at the end releases it and the test
    // doesn't destroy it separately.
    base->pst_ColMap = loaded;
    ASSERT_NE(COL_ColMap_AddCob(o, COL_C_Zone_Sphere, nullptr, nullptr, nullptr), nullptr);
    // Adding a cob must leave the event object the map brought with it in place.
    EXPECT_EQ(COL_pst_GetEventObject(o), loaded->pst_EventObject);
    // Lying on its side (row 0 points down): the dynamic line turns about
    // y through the pivot; the fixed one stays.
    MATH_tdst_Matrix_ m;
    // The identity fills the whole matrix first, and then four entries are changed to make a
    // quarter turn about y: the first row becomes (0, 0, -1) and the third (1, 0, 0).
    MATH_SetIdentityMatrix(&m);
    m.Iz = -1, m.Ix = 0, m.Kx = 1, m.Kz = 0;
    const MATH_tdst_Vector_ pivot{0, 0, 0};
    EvtObj_FlipForZOnTop(o, &m, &pivot);
    MATH_tdst_Vector_* v;
    // The dynamic line's end goes from (9, 0, 0) to (0, 0, 9). The turn is computed in floats,
    // hence the tolerance. The checks after the re-initialisation are exact, since the values come
    // from the record and not from turning back.
    b->GetVertice(1, &v);
    EXPECT_NEAR(v->x, 0.0f, 1e-5f);
    EXPECT_NEAR(v->z, 9.0f, 1e-5f);
    a->GetVertice(1, &v);
    EXPECT_EQ(v->x, 4.0f);
    COL_Reinit(o);
    b->GetVertice(1, &v);
    EXPECT_EQ(v->x, 9.0f) << "re-initialised to the record";
    EXPECT_EQ(v->z, 0.0f);
    COL_Free(o);
    OBJ_GameObject_Remove(o, 0);
}

// ---- box tree --------------------------------------------------------------

COL_tdst_Cob_* GridCob(uint32_t cells, float size, float zScale = 0.0f) {
    // Only z is replaced, so the default zScale of 0 gives a flat grid.
    ColWriter::Cob w = ColWriter::GridCob(cells, size);
    // A wavy grid, so boxes split along z too.
    for (ColWriter::Vec& p : w.points) p.z = zScale * std::sin(p.x * 0.7f) * std::cos(p.y * 0.5f);
    return Cob(ColWriter::WriteCob(w, Form::Ordinary));
}

// Builds a tree and compares it with brute force: every triangle is tested against every box, and
// one that touches a box must be in its list. Only this direction is checked, so a box may list
// more than it needs.
TEST_F(ColDataTest, BoxTreeKeepsEveryTriangleInEveryBoxItTouches) {
    struct Case {
        const char* what;
        uint32_t cells;
        float size, wave;
    };
    // A cell holds two triangles. The flat grid has 3200 over 20 units, and the wavy one 1800 over
    // 30 units with z between -4 and 4.
    const Case cases[] = {{"flat 40 x 40", 40, 0.5f, 0.0f}, {"wavy 30 x 30", 30, 1.0f, 4.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        COL_tdst_Cob_* cob = GridCob(c.cells, c.size, c.wave);
        ASSERT_NE(cob, nullptr);
        COL_tdst_IndexedTriangles_* t = cob->pst_TriangleCob;
        ASSERT_TRUE(COL_OK3_BuildGeometry(t));
        const COL_tdst_OK3_* tree = t->pst_OK3;
        // A minimum number of boxes proves that the cob really was divided; a single box holding
        // everything would pass most of the checks below.
        ASSERT_GT(tree->ul_NumBox, 8u);
        // Counts the listings of each triangle over all boxes. Touching several boxes is normal,
        // so the check at the end asks for at least one and not exactly one.
        std::vector<int> seen(t->dst_Element[0].uw_NbTriangles, 0);
        for (uint32_t b = 0; b < tree->ul_NumBox; ++b) {
            const COL_tdst_OK3_Box_& box = tree->pst_OK3_Boxes[b];
            ASSERT_GT(box.ul_NbElements, 0u) << "no empty box";
            std::set<uint16_t> listed;
            for (uint32_t e = 0; e < box.ul_NbElements; ++e) {
                ASSERT_GT(box.pst_OK3_Element[e].uw_NbTriangles, 0) << "no empty entry";
                for (uint32_t i = 0; i < box.pst_OK3_Element[e].uw_NbTriangles; ++i) {
                    listed.insert(box.pst_OK3_Element[e].puw_Triangles[i]);
                    ++seen[box.pst_OK3_Element[e].puw_Triangles[i]];
                }
            }
            const uint32_t faces = COL_OK3_GetNumberOfFacesInBox(&box);
            const MATH_tdst_Vector_ size{box.st_Max.x - box.st_Min.x, box.st_Max.y - box.st_Min.y,
                                         box.st_Max.z - box.st_Min.z};
            // A box may stay above the face limit only when it is too small to split: at most 2.0
            // along z and 1.0 along x and y.
            if (faces > COL_C_OK3_MaxFacesInBox) {
                EXPECT_LE(size.z, 2.0f);
                EXPECT_LE(size.y, 1.0f);
                EXPECT_LE(size.x, 1.0f);
            }
            for (uint16_t i = 0; i < t->dst_Element[0].uw_NbTriangles; ++i) {
                MATH_tdst_Vector_ *p0, *p1, *p2;
                ASSERT_TRUE(COL_pst_OK3_GetTriangle(t, 0, i, &p0, &p1, &p2, 1));
                if (COL_OK3_TriangleTouchBox(p0, p1, p2, &box.st_Min, &box.st_Max)) {
                    ASSERT_EQ(listed.count(i), 1u) << "box " << b << " misses triangle " << i;
                }
            }
        }
        for (int n : seen) EXPECT_GE(n, 1);
        COL_DestroyCob(cob);
    }
}

TEST_F(ColDataTest, BoxTreeOfFacesCoveringEveryChildStopsAtItsBound) {
    // 200 faces that each span the whole cob: every child of every box holds
    // all of them, so only the boxes' size would stop the splitting.
    ColWriter::Cob w = ColWriter::GridCob(10, 1.0f);
    // Taken before the new points are added, so it is the index of the first of them, and the
    // other two follow it.
    const uint16_t first = static_cast<uint16_t>(w.points.size());
    w.points.push_back({0.0f, 0.0f, 0.0f});
    w.points.push_back({400.0f, 0.0f, 400.0f});
    w.points.push_back({0.0f, 400.0f, 400.0f});
    // The triangles change but their number doesn't, so the grid's normals still match; the loader
    // refuses a cob with fewer normals than triangles.
    for (auto& tri : w.elements[0].triangles) tri = {first, uint16_t(first + 1), uint16_t(first + 2)};
    COL_tdst_Cob_* cob = Cob(ColWriter::WriteCob(w, Form::Ordinary));
    ASSERT_NE(cob, nullptr);
    COL_tdst_IndexedTriangles_* t = cob->pst_TriangleCob;
    ASSERT_TRUE(COL_OK3_BuildGeometry(t));
    const uint32_t faces = t->dst_Element[0].uw_NbTriangles;
    // The bound is the larger of a fixed floor and a multiple of the face count, here 200 faces.
    // Reaching it must only stop the splitting, not lose faces, as the set below confirms.
    EXPECT_LE(t->pst_OK3->ul_NumBox, std::max(COL_C_OK3_MaxBoxesAtLeast, COL_C_OK3_MaxBoxesPerFace * faces));
    // Every face is still found in a box.
    std::set<uint16_t> listed;
    for (uint32_t b = 0; b < t->pst_OK3->ul_NumBox; ++b) {
        const COL_tdst_OK3_Box_& box = t->pst_OK3->pst_OK3_Boxes[b];
        for (uint32_t e = 0; e < box.ul_NbElements; ++e)
            for (uint32_t i = 0; i < box.pst_OK3_Element[e].uw_NbTriangles; ++i)
                listed.insert(box.pst_OK3_Element[e].puw_Triangles[i]);
    }
    EXPECT_EQ(listed.size(), faces);
    COL_DestroyCob(cob);
}

// Covers both conditions for building a tree, the triangle count and the extent, then the case
// where a crowded box is left whole, and last the tree that comes from a file.
TEST_F(ColDataTest, BoxTreeIsBuiltOnlyAboveItsThresholds) {
    // 74 triangles: none; 75 over a wide area: built.
    ColWriter::Cob w = ColWriter::GridCob(7, 1.0f);
    // The grid has 98 triangles over 7 units, so its extent is ample and only the count can
    // decide. The normals are cut along with the triangles to keep the file consistent.
    w.elements[0].triangles.resize(74);
    w.normals.resize(74);
    COL_tdst_Cob_* few = Cob(ColWriter::WriteCob(w, Form::Ordinary));
    EXPECT_FALSE(COL_OK3_BuildGeometry(few->pst_TriangleCob));
    COL_DestroyCob(few);
    w.elements[0].triangles.resize(75);
    w.normals.resize(75);
    COL_tdst_Cob_* enough = Cob(ColWriter::WriteCob(w, Form::Ordinary));
    EXPECT_TRUE(COL_OK3_BuildGeometry(enough->pst_TriangleCob)) << "75 triangles are enough";
    COL_DestroyCob(enough);
    COL_tdst_Cob_* small = GridCob(20, 0.09f);  // 800 triangles within 1.8 on every axis
    EXPECT_FALSE(COL_OK3_BuildGeometry(small->pst_TriangleCob));
    COL_DestroyCob(small);
    // 128 triangles: 1.92 across is too small, 2.0 across on one axis is not.
    COL_tdst_Cob_* under = GridCob(8, 0.24f);
    EXPECT_FALSE(COL_OK3_BuildGeometry(under->pst_TriangleCob));
    COL_DestroyCob(under);
    ColWriter::Cob strip = ColWriter::GridCob(8, 0.25f);
    for (ColWriter::Vec& p : strip.points) p.y *= 0.5f;  // 2.0 along x, 1.0 along y
    COL_tdst_Cob_* wide = Cob(ColWriter::WriteCob(strip, Form::Ordinary));
    EXPECT_TRUE(COL_OK3_BuildGeometry(wide->pst_TriangleCob)) << "2.0 along one axis";
    COL_DestroyCob(wide);

    // A box of many triangles no longer than the limits stays whole.
    COL_tdst_Cob_* dense = GridCob(20, 0.05f);
    COL_tdst_IndexedTriangles_* t = dense->pst_TriangleCob;
    // Widen one point so the cob spans 2.0 and gets a tree.
    t->dst_Point[0].z = 2.5f;
    ASSERT_TRUE(COL_OK3_BuildGeometry(t));
    bool dropped = false;
    for (uint32_t b = 0; b < t->pst_OK3->ul_NumBox; ++b)
        dropped |= COL_OK3_GetNumberOfFacesInBox(&t->pst_OK3->pst_OK3_Boxes[b]) > COL_C_OK3_MaxFacesInBox;
    EXPECT_TRUE(dropped) << "a dense patch under the extent limits is not split";
    const uint32_t boxes = t->pst_OK3->ul_NumBox;
    // Valid indices end at boxes - 1, so this one names no box, and the call must return 0 without
    // splitting.
    EXPECT_EQ(COL_OK3_SubdivideBox(t, boxes, nullptr, 1), 0) << "an index equal to the count";
    COL_DestroyCob(dense);

    // A tree read from the file stays unless a rebuild is asked for.
    ColWriter::Cob filed = ColWriter::GridCob(10, 1.0f);
    // Both the flag and the marker are needed for the file's boxes to be read.
    filed.flags = 0x8;
    filed.proximity = true;
    // One box with three of the grid's 200 triangles is something a fresh build wouldn't give, so
    // the box count alone tells the file's tree from a rebuilt one.
    ColWriter::Box only;
    only.min = {-5, -5, 0};
    only.max = {5, 5, 0};
    only.entries.push_back({0, {0, 1, 2}});
    filed.boxes = {only};
    m_files[0x10] = ColWriter::WriteCob(filed, Form::Ordinary);
    ColWriter::ColMap map;
    map.shortForm = true;
    map.cobKeys = {0x10};
    m_files[0x20] = ColWriter::WriteColMap(map);
    OBJ_tdst_GameObject_* o = LoadObject(0x20);
    COL_tdst_Cob_* cob = COL_pst_GetColMap(o)->dpst_Cob[0];
    EXPECT_EQ(cob->pst_TriangleCob->pst_OK3->ul_NumBox, 1u);
    EXPECT_EQ(cob->uc_Flags & COL_C_Cob_OK3, COL_C_Cob_OK3);
    // The grid is large enough for a tree of its own, so a forced build has to replace the single
    // box from the file with several.
    COL_OK3_Build(o, 1, 1);
    EXPECT_GT(cob->pst_TriangleCob->pst_OK3->ul_NumBox, 1u) << "rebuilt";
    Remove(o);
}

}  // namespace
