// The modifier framework: lists in the object file, the kept and the
// skipped, an unknown kind, flags, lookup, passes and duplication.
#include <cstring>

#include "engine/base/keyref/loa.h"
#include "engine/world/object/mdf.h"
#include "engine/world/object/tests/world_test_support.h"

namespace {

using worldtest::Bytes;
using worldtest::WorldTest;
using ObjWriter::Form;

// A kind for the tests: a 4-byte record, counts of its calls.
struct Calls {
    int activate = 0, deactivate = 0, apply = 0, unapply = 0, reinit = 0;
};
// Every TestModifier adds to these same counters, whichever object or list it belongs to, so a
// test reads totals over all its modifiers. SetUp zeroes them, and within one test they only grow.
Calls g_calls;

class TestModifier : public MDF_Modifier {
public:
    // The flags come from the kind, not from the source: a copy takes over the source's value
    // alone. Any other flags a duplicate shows were put there by the framework after construction.
    TestModifier(OBJ_tdst_GameObject_* owner, uint32_t flags, const TestModifier* source) : MDF_Modifier(owner) {
        ul_Flags = flags;
        value = source != nullptr ? source->value : 0;
    }
    void OnActivate() override { ++g_calls.activate; }
    void OnDeactivate() override { ++g_calls.deactivate; }
    void Apply(GRO_tdst_Struct_*) override { ++g_calls.apply; }
    void Unapply(GRO_tdst_Struct_*) override { ++g_calls.unapply; }
    void Reinit() override { ++g_calls.reinit; }
    // Reports how many bytes the record used. With fewer than 4 left it answers one more than
    // there are, so 3 left gives 4, and a result above available means the record runs past its
    // data. In that case value keeps its old contents.
    uint32_t Load(char* cursor, uint32_t available) override {
        if (available < 4) return available + 1;
        std::memcpy(&value, cursor, 4);
        return 4;
    }
    uint32_t value = 0;
};

// The flags are a template argument so that each instantiation is a plain function that fits the
// registration call and still builds its own kind. The data pointer is null for a fresh modifier
// and the source modifier when a list is duplicated; the cast is unchecked, so a source must be a
// TestModifier too.
template <uint32_t Flags>
MDF_Modifier* Create(OBJ_tdst_GameObject_* owner, void* data) {
    return new TestModifier(owner, Flags, static_cast<const TestModifier*>(data));
}

// A kind whose record names a file: its load files a reference into itself,
// as a sound bank's does (and under its type id).
class FilingModifier : public TestModifier {
public:
    using TestModifier::TestModifier;
    // The reference is filed only when the base load fitted, since otherwise value was not read
    // from the record. What is filed is the address of a member of this modifier, so a pending
    // reference must not outlive it.
    uint32_t Load(char* cursor, uint32_t available) override {
        const uint32_t used = TestModifier::Load(cursor, available);
        if (used <= available) _LOA_MakeFileRef(value, &file, &LoadNothing, LOA_C_ReportMissing, nullptr);
        return used;
    }
    static uintptr_t LoadNothing(uint32_t) { return 0; }
    uintptr_t file = 0;
};

// The data argument is ignored, so a modifier of this kind starts with value 0 and gets its file
// key from Load alone.
MDF_Modifier* CreateFiling(OBJ_tdst_GameObject_* owner, void*) { return new FilingModifier(owner, 0, nullptr); }

// Builds the modifier's record as four bytes, lowest first: 0x0A000001 becomes 01 00 00 0A. Flags
// and target mask default to 0, which describes a modifier with no restriction on the program it
// is for.
ObjWriter::Modifier Record(uint32_t type, uint32_t value, uint32_t flags = 0, uint32_t mask = 0) {
    ObjWriter::Modifier m;
    m.type = type;
    m.fileFlags = flags;
    m.targetMask = mask;
    for (int i = 0; i < 4; ++i) m.record.push_back(static_cast<uint8_t>(value >> (8 * i)));
    return m;
}

class MdfTest : public WorldTest {
protected:
    // The kinds are registered anew for each test. Kind 6 takes part in the generic pass, kind 9
    // in the engine-call pass, and kinds 5 and 47 carry no flags, so neither pass is asked for by
    // them.
    void SetUp() override {
        WorldTest::SetUp();
        g_calls = {};
        MDF_RegisterModifierKind(5, &Create<0>);                              // a geometry modifier
        MDF_RegisterModifierKind(6, &Create<MDF_C_Modifier_ApplyGen>);
        MDF_RegisterModifierKind(9, &Create<MDF_C_Modifier_ApplyInEngineCall | MDF_C_Modifier_ApplyGao>);
        MDF_RegisterModifierKind(47, &Create<0>);
    }
    // Registration is not tied to the fixture object, so each kind set in SetUp is replaced by
    // null here. A test that registers a further kind has to remove it itself.
    void TearDown() override {
        for (int32_t type : {5, 6, 9, 47}) MDF_RegisterModifierKind(type, nullptr);
        WorldTest::TearDown();
    }
    // Writes an object with an extended part and the given list, then loads it back from memory.
    // The order word 77 is a marker stored behind the list: it reads back correctly only if the
    // loader used exactly the bytes of the list. The caller owns the object returned.
    OBJ_tdst_GameObject_* LoadWith(const std::vector<ObjWriter::Modifier>& modifiers, OBJ_tden_LoadResult_* result) {
        ObjWriter::GameObject g;
        g.identity = 0x2000;
        g.extended.modifiers = modifiers;
        g.extended.orderWord = 77;
        const Bytes bytes = ObjWriter::WriteGameObject(g, Form::Ordinary);
        return OBJ_pst_GameObject_Load(reinterpret_cast<const char*>(bytes.data()),
                                       static_cast<uint32_t>(bytes.size()), 1, result, nullptr);
    }
};

// Gives the values in list order, so one comparison checks both which modifiers are there and how
// they are linked. The object must have an extended part, and its modifiers must all be of
// TestModifier's kinds because of the unchecked cast.
std::vector<uint32_t> Values(OBJ_tdst_GameObject_* o) {
    std::vector<uint32_t> out;
    for (MDF_Modifier* m = o->pst_Extended->pst_Modifiers; m != nullptr; m = m->pst_Next)
        out.push_back(static_cast<TestModifier*>(m)->value);
    return out;
}

TEST_F(MdfTest, AListKeepsWhatTargetsThisProgram) {
    Start();
    OBJ_tden_LoadResult_ result;
    // Flag 0x20000000 makes the target mask count. The first record lacks it and stays although
    // its mask is 0; mask 0x7 does not include this program and mask 0x8 does. So 11 and 33
    // remain, and the skipped 22 must leave no gap in the links.
    OBJ_tdst_GameObject_* o = LoadWith(
        {Record(5, 11), Record(6, 22, 0x20000000, 0x7), Record(9, 33, 0x20000000, 0x8)}, &result);
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(result, OBJ_e_LoadOk);
    EXPECT_EQ(Values(o), (std::vector<uint32_t>{11, 33}));
    MDF_Modifier* first = o->pst_Extended->pst_Modifiers;
    EXPECT_EQ(first->pst_Next->pst_Prev, first) << "the third's previous link is the first";
    EXPECT_EQ(first->pst_Prev, nullptr);
    EXPECT_EQ(first->pst_Next->ul_TargetMask, 0x8u);
    EXPECT_EQ(o->pst_Extended->ul_OrderWord, 77u) << "the rest of the block after the list";
    OBJ_GameObject_Delete(o, 0);
}

TEST_F(MdfTest, AnUnknownKindStopsTheListAndKeepsTheObject) {
    Start();
    // None of these numbers is registered by the fixture. The third record has the known kind 6,
    // yet it is not loaded either: the list ends at the first kind that cannot be made, leaving
    // just the value 1.
    for (const uint32_t unknown : {10u, 1u, 500u}) {
        SCOPED_TRACE(unknown);
        OBJ_tden_LoadResult_ result;
        OBJ_tdst_GameObject_* o = LoadWith({Record(5, 1), Record(unknown, 2), Record(6, 3)}, &result);
        ASSERT_NE(o, nullptr);
        // A bad modifier is reported through the result while the object is still returned, so a
        // caller that checks the pointer alone would miss it.
        EXPECT_EQ(result, OBJ_e_LoadBadModifier);
        EXPECT_EQ(Values(o), (std::vector<uint32_t>{1}));
        EXPECT_EQ(MDF_pst_Modifier_Create(o, static_cast<int32_t>(unknown), nullptr), nullptr);
        OBJ_GameObject_Delete(o, 0);
    }
    // A kind whose record runs past the file.
    ObjWriter::Modifier cut = Record(5, 9);
    ObjWriter::GameObject g;
    g.identity = 0x2000;
    g.extended.modifiers = {cut};
    Bytes bytes = ObjWriter::WriteGameObject(g, Form::Binary);
    OBJ_tden_LoadResult_ result;
    EXPECT_EQ(
        OBJ_pst_GameObject_Load(reinterpret_cast<const char*>(bytes.data()),
                                static_cast<uint32_t>(bytes.size()) - 10, 1, &result, nullptr),
        nullptr)
        << "a cut list inside a cut record refuses the record";
}

// A modifier that is not kept, or whose object's record is refused after
// its list, takes back the reference its record filed into it: resolved, it
// would store into freed memory.
TEST_F(MdfTest, AModifierNotKeptTakesBackTheReferencesItFiled) {
    Start();
    // TearDown does not know kind 64, so the last line of this test has to unregister it.
    MDF_RegisterModifierKind(64, &CreateFiling);
    struct Case {
        const char* what;
        ObjWriter::Modifier modifier;
        uint32_t cut;  // bytes cut off the record's end
        bool kept;
    };
    // The cases share one file key and differ in how the modifier ends. The mask 0x8000 has no bit
    // for this program, so the modifier is dropped by itself; the cut of 2 bytes leaves the list
    // whole but makes the loader refuse the object after the modifier has already filed its
    // reference.
    const Case cases[] = {
        {"kept", Record(64, 0x0A000001), 0, true},
        {"for another program", Record(64, 0x0A000001, 0x20000000, 0x8000), 0, false},
        {"its object's record refused after the list", Record(64, 0x0A000001), 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ObjWriter::GameObject g;
        g.identity = 0x2000;
        g.extended.modifiers = {Record(5, 1), c.modifier};
        const Bytes bytes = ObjWriter::WriteGameObject(g, Form::Ordinary);
        OBJ_tden_LoadResult_ result;
        OBJ_tdst_GameObject_* o = OBJ_pst_GameObject_Load(reinterpret_cast<const char*>(bytes.data()),
                                                          static_cast<uint32_t>(bytes.size() - c.cut), 1, &result,
                                                          nullptr);
        // Only the cut record loses the object. A modifier dropped for its target leaves the
        // object in place, so there the pending count of 0 has to come from the modifier's own
        // removal.
        EXPECT_EQ(o != nullptr, c.cut == 0);
        EXPECT_EQ(LOA_i_PendingCount(), c.kept ? 1 : 0);
        // In the kept case a reference into the object's modifier is still pending. Emptying the
        // ring before the deletion keeps it from pointing into freed memory and lets the next case
        // count from zero.
        LOA_ResetRing();
        OBJ_GameObject_Delete(o, 0);
    }
    MDF_RegisterModifierKind(64, nullptr);
}

TEST_F(MdfTest, InitiallyInactiveModifiersAndTheirFlags) {
    Start();
    OBJ_tden_LoadResult_ result;
    // File flag 0x40000000 asks for a modifier that starts inactive. Loading turns it into the
    // Inactive flag and calls OnDeactivate once, with no OnActivate before it.
    OBJ_tdst_GameObject_* o = LoadWith({Record(5, 1, 0x40000000)}, &result);
    ASSERT_NE(o, nullptr);
    MDF_Modifier* m = o->pst_Extended->pst_Modifiers;
    EXPECT_TRUE(m->ul_Flags & MDF_C_Modifier_Inactive);
    EXPECT_EQ(g_calls.deactivate, 1);
    EXPECT_EQ(g_calls.activate, 0);
    // Paused is added while Inactive stays set, so the reinit below has both to deal with: it
    // drops Paused, keeps Inactive and calls the modifier's Reinit once.
    m->ChangeFlags(m->ul_Flags | MDF_C_Modifier_Paused);
    MDF_Reinit(o);
    EXPECT_TRUE(m->ul_Flags & MDF_C_Modifier_Inactive) << "reinit leaves it inactive";
    EXPECT_FALSE(m->ul_Flags & MDF_C_Modifier_Paused);
    EXPECT_EQ(g_calls.reinit, 1);
    // ChangeFlags acts on the difference between old and new flags: clearing Inactive is what
    // calls OnActivate.
    m->ChangeFlags(m->ul_Flags & ~MDF_C_Modifier_Inactive);
    EXPECT_EQ(g_calls.activate, 1);
    OBJ_GameObject_Delete(o, 0);
}

TEST_F(MdfTest, LookupByType) {
    Start();
    OBJ_tdst_GameObject_* o = OBJ_GameObject_Create(0x2000);
    for (int32_t type : {5, 6, 6}) MDF_Modifier_AddToGameObject(o, MDF_pst_Modifier_Create(o, type, nullptr));
    // Taken now because the way to it through the head no longer leads to the same modifier once
    // the head is unlinked.
    MDF_Modifier* second6 = o->pst_Extended->pst_Modifiers->pst_Next->pst_Next;
    EXPECT_EQ(MDF_pst_GetByType(o, 5, 0, 0), nullptr) << "type 5 is not found without the nth flag";
    EXPECT_EQ(MDF_pst_GetByType(o, 5, 1, 0), o->pst_Extended->pst_Modifiers);
    EXPECT_EQ(MDF_pst_GetByType(o, 6, 0, 0), o->pst_Extended->pst_Modifiers->pst_Next);
    // The last argument is an index counted from 0 among modifiers of the asked type, used here
    // with the nth flag set. Index 1 of type 6 is therefore the third in the list, since the type
    // 5 at the head does not count.
    EXPECT_EQ(MDF_pst_GetByType(o, 6, 1, 1), second6);
    EXPECT_TRUE(MDF_b_IsUsingModifier(o, 6));
    EXPECT_FALSE(MDF_b_IsUsingModifier(o, 0));
    MDF_Modifier* head = o->pst_Extended->pst_Modifiers;
    // Taking a modifier out of the list does not free it. The pointer stays valid and the caller
    // must destroy it, as is done below; the one modifier still linked at the end goes with the
    // object.
    MDF_Modifier_DelInGameObject(o, head);
    EXPECT_EQ(o->pst_Extended->pst_Modifiers->pst_Prev, nullptr);
    MDF_Modifier_Destroy(head);
    MDF_Modifier_DelInGameObject(o, o->pst_Extended->pst_Modifiers->pst_Next);
    EXPECT_EQ(o->pst_Extended->pst_Modifiers->pst_Next, nullptr);
    MDF_Modifier_Destroy(second6);
    OBJ_GameObject_Delete(o, 0);
}

TEST_F(MdfTest, PassesSkipInactiveButNotPausedModifiers) {
    Start();
    OBJ_tdst_GameObject_* o = OBJ_GameObject_Create(0x2000);
    for (int32_t type : {6, 6, 9}) MDF_Modifier_AddToGameObject(o, MDF_pst_Modifier_Create(o, type, nullptr));
    MDF_Modifier* a = o->pst_Extended->pst_Modifiers;
    a->ChangeFlags(a->ul_Flags | MDF_C_Modifier_Paused);
    a->pst_Next->ChangeFlags(a->pst_Next->ul_Flags | MDF_C_Modifier_Inactive);
    // Together these two lines leave InEngine set and Active clear, the state from which the
    // activation below enters the object into the world's tables.
    o->ul_StatusAndControlFlags |= OBJ_C_StatusFlag_Active | OBJ_C_ControlFlag_InEngine;
    o->ul_StatusAndControlFlags &= ~OBJ_C_StatusFlag_Active;
    WOR_ActivateObjectIfFlagsAllow(o, m_world);
    // One entry in the generic table, although the object carries two modifiers of kind 6.
    EXPECT_EQ(TAB_ul_PFtable_GetNbElems(&m_world->st_EOT.st_ModifierGen), 1u);
    EXPECT_EQ(TAB_ul_PFtable_GetNbElems(&m_world->st_EOT.st_ModifierEngineCall), 1u);
    MDF_MainApplyGen(&m_world->st_EOT.st_ModifierGen);
    EXPECT_EQ(g_calls.apply, 1) << "the paused one runs, the inactive one does not";
    MDF_MainUnApplyGen(&m_world->st_EOT.st_ModifierGen);
    EXPECT_EQ(g_calls.unapply, 1);
    // This pass reaches the modifier of kind 9, which raises the total of Apply calls from 1 to 2.
    // The later checks expect that total to stay at 2.
    MDF_ApplyAllGaoInEngineCall(m_world);
    EXPECT_EQ(g_calls.apply, 2);
    o->ul_StatusAndControlFlags |= OBJ_C_ControlFlag_ForceInvisible;
    MDF_ApplyAllGaoInEngineCall(m_world);
    EXPECT_EQ(g_calls.apply, 2) << "invisible objects are skipped";
    // This call takes the object itself rather than a table, and it still undoes the modifier
    // while the object is set invisible.
    MDF_UnApplyAllGao(o);
    EXPECT_EQ(g_calls.unapply, 2);
    o->ul_StatusAndControlFlags &= ~OBJ_C_ControlFlag_InEngine;
    MDF_MainApplyGen(&m_world->st_EOT.st_ModifierGen);
    EXPECT_EQ(g_calls.apply, 2) << "the generic pass wants objects in the engine";
    WOR_DeactivateObject(o, m_world);
    OBJ_GameObject_Delete(o, 0);
}

TEST_F(MdfTest, DuplicationAndChangeOfShape) {
    Start();
    OBJ_tdst_GameObject_* source = OBJ_GameObject_Create(0x2000);
    for (int32_t type : {5, 47}) MDF_Modifier_AddToGameObject(source, MDF_pst_Modifier_Create(source, type, nullptr));
    static_cast<TestModifier*>(source->pst_Extended->pst_Modifiers)->value = 5;
    // This replaces the whole flag word. Kind 5 is created with flags 0, so finding Paused on the
    // copy proves that duplication carries the source's current flags over.
    source->pst_Extended->pst_Modifiers->ChangeFlags(MDF_C_Modifier_Paused);
    // Identity 0 gives the target no extended part, so the duplication has to make one before it
    // can link anything.
    OBJ_tdst_GameObject_* target = OBJ_GameObject_Create(0);
    MDF_Modifier_DuplicateList(target, source->pst_Extended->pst_Modifiers);
    ASSERT_NE(target->pst_Extended, nullptr) << "an extended part is made for a non-empty list";
    EXPECT_EQ(Values(target), (std::vector<uint32_t>{5, 0}));
    EXPECT_EQ(target->pst_Extended->pst_Modifiers->ul_Flags, MDF_C_Modifier_Paused);
    EXPECT_EQ(target->pst_Extended->pst_Modifiers->pst_GO, target);
    // Change of shape: the target's own character effect stays, the source's is not copied.
    MDF_Modifier* ownFx = target->pst_Extended->pst_Modifiers->pst_Next;
    // The value 99 tells the target's own modifier of kind 47 from the source's, whose value is 0.
    // The target goes from 5, 99 to 99, 5: its old kind 5 is removed, its kind 47 stays, and the
    // source's kind 5 is added behind it.
    static_cast<TestModifier*>(ownFx)->value = 99;
    MDF_Modifier_DuplicateListForChangeShape(target, source->pst_Extended->pst_Modifiers);
    EXPECT_EQ(Values(target), (std::vector<uint32_t>{99, 5}));
    OBJ_GameObject_Delete(target, 0);
    OBJ_GameObject_Delete(source, 0);
    EXPECT_EQ(BytesInUse(), m_startBytes);
}

}  // namespace
