// Key references resolved through load callbacks: a tree of files in speed
// mode from a bin file of mixed blocks (records of other keys skipped) and
// the same tree in direct mode; the options; the ring's limit; keys of the
// wrong kind; handles.
#include <memory>
#include <string>

#include "engine/base/bigfile/bigcomp.h"
#include "engine/base/bigfile/tests/big_test_rig.h"
#include "engine/base/keyref/loa.h"
#include "engine/base/log.h"
#include "foundation/testing/recorders.h"

namespace {

using bigtest::BigfileTest;
using bigtest::Bytes;
using bigtest::Pattern;

constexpr uint32_t kWorld = 0x3D000001;
constexpr uint32_t kObject1 = 0x01000001;
constexpr uint32_t kObject2 = 0x01000002;
constexpr uint32_t kVisual1 = 0x0E000001;
constexpr uint32_t kVisual2 = 0x0E000002;
constexpr uint32_t kStranger = 0x77000001;
constexpr uint32_t kBin = 0x33000001;

// A test file: a count, the keys it refers to, then filler that packs well.
Bytes FileReferring(std::vector<uint32_t> keys, uint32_t filler) {
    Bytes b;
    auto put = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    put(static_cast<uint32_t>(keys.size()));
    for (uint32_t k : keys) put(k);
    const Bytes tail = Pattern(filler, static_cast<uint32_t>(keys.size()) + filler, 16);
    b.insert(b.end(), tail.begin(), tail.end());
    return b;
}

// What a load callback built: its key, what it read, and the slots its
// references fill.
struct Loaded {
    uint32_t key;
    Bytes data;
    uintptr_t slots[4] = {};
};

std::vector<std::unique_ptr<Loaded>> g_loaded;
std::vector<std::string> g_order;
std::vector<uintptr_t> g_posted;

uintptr_t LoadAny(uint32_t key, const char* type, LOA_tdpfnul_Callback child) {
    EXPECT_EQ(LOA_ul_GetCurrentKey(), key);
    uint32_t length = 0;
    const char* data = BFManager::GetInstance()->GetDefaultBF()->ReadFileTmp(key, &length, 1, 0);
    if (data == nullptr || length < 4) return 0;
    auto object = std::make_unique<Loaded>();
    object->key = key;
    object->data.assign(data, data + length);
    g_order.push_back(std::string(type) + std::to_string(key & 0xFF));
    const uint32_t count = BIGcomp_ui_Read32(data);
    for (uint32_t i = 0; i < count && i < 4; ++i) {
        _LOA_MakeFileRef(BIGcomp_ui_Read32(data + 4 + 4 * i), &object->slots[i], child, LOA_C_ReportMissing,
                         nullptr);
    }
    g_loaded.push_back(std::move(object));
    return reinterpret_cast<uintptr_t>(g_loaded.back().get());
}
uintptr_t LoadVisual(uint32_t key) { return LoadAny(key, "V", nullptr); }
uintptr_t LoadObject(uint32_t key) { return LoadAny(key, "O", &LoadVisual); }
uintptr_t LoadWorld(uint32_t key) { return LoadAny(key, "W", &LoadObject); }
uintptr_t LoadPickyHolder(uint32_t key);
// A world naming a picky holder, then a visual.
uintptr_t LoadWorldOfAPickyHolder(uint32_t key) {
    uint32_t length = 0;
    const char* data = BFManager::GetInstance()->GetDefaultBF()->ReadFileTmp(key, &length, 1, 0);
    if (data == nullptr || length < 12) return 0;
    auto world = std::make_unique<Loaded>();
    world->key = key;
    _LOA_MakeFileRef(BIGcomp_ui_Read32(data + 4), &world->slots[0], &LoadPickyHolder, LOA_C_ReportMissing, nullptr);
    _LOA_MakeFileRef(BIGcomp_ui_Read32(data + 8), &world->slots[1], &LoadVisual, LOA_C_ReportMissing, nullptr);
    g_loaded.push_back(std::move(world));
    return reinterpret_cast<uintptr_t>(g_loaded.back().get());
}
void Posted(uintptr_t address) { g_posted.push_back(address); }

class KeyRefTest : public BigfileTest {
protected:
    void SetUp() override {
        BigfileTest::SetUp();
        g_loaded.clear();
        g_order.clear();
        g_posted.clear();
    }
    // The tree: the world refers to two objects, both of which refer to the
    // first visual; the second also to the second visual.
    static std::vector<std::pair<uint32_t, Bytes>> Tree() {
        return {{kWorld, FileReferring({kObject1, kObject2}, 300)},
                {kObject1, FileReferring({kVisual1}, 2000)},
                {kObject2, FileReferring({kVisual1, kVisual2}, 700)},
                {kVisual1, FileReferring({}, 5000)},
                {kVisual2, FileReferring({}, 90)}};
    }
    Loaded* At(uintptr_t address) { return reinterpret_cast<Loaded*>(address); }
};

TEST_F(KeyRefTest, ATreeResolvesBreadthFirstInSpeedAndDirectMode) {
    const auto tree = Tree();
    // The bin file: the records in the order the loaders ask for them, with
    // a record of another key in the way.
    BigWriter::BinWriter bin(700);
    bin.SetModes({BigWriter::BlockMode::Twice, BigWriter::BlockMode::Stored, BigWriter::BlockMode::Lzo});
    for (size_t i = 0; i < tree.size(); ++i) {
        if (i == 3) bin.AddRecord(kStranger, Pattern(1234, 5));
        bin.AddRecord(tree[i].first, tree[i].second);
    }
    BigWriter::ArchiveWriter w;
    for (const auto& [key, data] : tree) w.AddFile(key, data);
    std::string error;
    ASSERT_TRUE(w.AddBin(kBin, bin, &error)) << error;
    WriteArchive("tree.bf", w);
    const auto& modes = bin.UsedModes();
    for (auto mode : {BigWriter::BlockMode::Lzo, BigWriter::BlockMode::Stored, BigWriter::BlockMode::Twice}) {
        EXPECT_NE(std::find(modes.begin(), modes.end(), mode), modes.end()) << BigWriter::BlockModeName(mode);
    }
    Start();
    ASSERT_NE(Open("tree.bf"), nullptr);

    for (const bool speed : {true, false}) {
        SCOPED_TRACE(speed ? "speed mode" : "direct mode");
        LOA_gb_SpeedMode = speed ? 1 : 0;
        Manager().BeforeLoading();
        g_order.clear();
        g_posted.clear();
        uintptr_t world = 0;
        Manager().BeginSpeedMode(kBin);
        EXPECT_EQ(BIG_gi_ReadMode, speed ? BIG_C_ReadModeBinary : BIG_C_ReadModeDirect);
        ASSERT_TRUE(_LOA_MakeFileRef(kWorld, &world, &LoadWorld, LOA_C_ReportMissing, &Posted));
        LOA_Resolve();
        Manager().EndSpeedMode();

        EXPECT_EQ(g_order, (std::vector<std::string>{"W1", "O1", "O2", "V1", "V2"}));
        ASSERT_NE(world, 0u);
        EXPECT_EQ(g_posted, std::vector<uintptr_t>{world});
        EXPECT_EQ(LOA_i_PendingCount(), 0);
        Loaded* o1 = At(At(world)->slots[0]);
        Loaded* o2 = At(At(world)->slots[1]);
        ASSERT_NE(o1, nullptr);
        ASSERT_NE(o2, nullptr);
        EXPECT_EQ(o1->data, tree[1].second);
        EXPECT_EQ(o2->data, tree[2].second);
        EXPECT_EQ(o1->slots[0], o2->slots[0]) << "the shared visual is loaded once";
        ASSERT_NE(o2->slots[1], 0u);
        EXPECT_EQ(At(o2->slots[1])->data, tree[4].second);
        EXPECT_EQ(At(o1->slots[0])->data, tree[3].second);
        EXPECT_EQ(Manager().SearchAddressWithKey(kVisual2), o2->slots[1]);
        EXPECT_EQ(Manager().SearchKeyFromAddress(world), kWorld);
    }
}

// A damaged key (the world names a first object the bigfile does not hold)
// loses that file only: in speed mode the fetch stops at the record a later
// reference asks for instead of skipping the rest of the bin file, so the
// second object and both visuals still load, in step.
TEST_F(KeyRefTest, AKeyTheBinFileDoesNotHoldLosesOnlyItsOwnFile) {
    constexpr uint32_t kDamaged = 0x01000009;
    auto tree = Tree();
    tree[0].second = FileReferring({kDamaged, kObject2}, 300);
    BigWriter::BinWriter bin(700);
    for (const auto& [key, data] : tree) bin.AddRecord(key, data);
    BigWriter::ArchiveWriter w;
    for (const auto& [key, data] : tree) w.AddFile(key, data);
    std::string error;
    ASSERT_TRUE(w.AddBin(kBin, bin, &error)) << error;
    WriteArchive("damaged.bf", w);
    Start();
    ASSERT_NE(Open("damaged.bf"), nullptr);

    for (const bool speed : {true, false}) {
        SCOPED_TRACE(speed ? "speed mode" : "direct mode");
        LOA_gb_SpeedMode = speed ? 1 : 0;
        Manager().BeforeLoading();
        g_order.clear();
        uintptr_t world = 0;
        Manager().BeginSpeedMode(kBin);
        ASSERT_TRUE(_LOA_MakeFileRef(kWorld, &world, &LoadWorld, LOA_C_ReportMissing, nullptr));
        LOA_Resolve();
        Manager().EndSpeedMode();

        EXPECT_EQ(g_order, (std::vector<std::string>{"W1", "O2", "V1", "V2"}));
        ASSERT_NE(world, 0u);
        EXPECT_EQ(At(world)->slots[0], 0u);
        Loaded* o2 = At(At(world)->slots[1]);
        ASSERT_NE(o2, nullptr);
        EXPECT_EQ(o2->data, tree[2].second);
        ASSERT_NE(o2->slots[1], 0u);
        EXPECT_EQ(At(o2->slots[1])->data, tree[4].second);
        EXPECT_EQ(LOA_i_PendingCount(), 0);
    }
}

TEST_F(KeyRefTest, OptionsDecideWhatLoadsAndWhatIsRecorded) {
    BigWriter::ArchiveWriter w;
    for (const auto& [key, data] : Tree()) w.AddFile(key, data);
    WriteArchive("refs.bf", w);
    Start();
    ASSERT_NE(Open("refs.bf"), nullptr);
    LOA_gb_SpeedMode = 0;

    struct Case {
        const char* why;
        uint8_t firstOptions;
        uint8_t secondOptions;
        size_t loads;
        bool secondNull;
        bool recorded;
    };
    const Case cases[] = {
        {"the second reference finds the first's object", LOA_C_ReportMissing, LOA_C_ReportMissing, 1, false, true},
        {"option 4 keeps it out of the record: loaded again", LOA_C_DontRecord, LOA_C_ReportMissing, 2, false, true},
        {"option 8 alone never loads", LOA_C_ReportMissing | LOA_C_LookUpOnly,
         LOA_C_ReportMissing | LOA_C_LookUpOnly, 0, true, false},
        {"option 0x10 changes nothing", LOA_C_Carried, LOA_C_ReportMissing, 1, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        Manager().BeforeLoading();
        g_order.clear();
        uintptr_t first = 0xDEAD;
        uintptr_t second = 0xDEAD;
        _LOA_MakeFileRef(kVisual1, &first, &LoadVisual, c.firstOptions, &Posted);
        _LOA_MakeFileRef(kVisual1, &second, &LoadVisual, c.secondOptions, &Posted);
        LOA_Resolve();
        EXPECT_EQ(g_order.size(), c.loads);
        EXPECT_EQ(second == 0, c.secondNull);
        EXPECT_EQ(Manager().SearchAddressWithKey(kVisual1) != BAS_Cul_NotFound, c.recorded);
        if (c.loads == 1) {
            EXPECT_EQ(first, second);
        }
    }

    // A key loaded earlier: its address and the post callback, no load.
    Manager().BeforeLoading();
    g_order.clear();
    g_posted.clear();
    Manager().AddAddressWithKey(kObject1, 0x4321);
    uintptr_t slot = 0;
    _LOA_MakeFileRef(kObject1, &slot, &LoadObject, LOA_C_ReportMissing, &Posted);
    // A failing callback: 0 stored, nothing recorded, no post callback.
    uintptr_t failed = 0xDEAD;
    _LOA_MakeFileRef(0x55555555, &failed, &LoadVisual, LOA_C_ReportMissing, &Posted);
    LOA_Resolve();
    EXPECT_TRUE(g_order.empty());
    EXPECT_EQ(slot, 0x4321u);
    EXPECT_EQ(failed, 0u);
    EXPECT_EQ(g_posted, std::vector<uintptr_t>{0x4321});
    EXPECT_EQ(Manager().SearchAddressWithKey(0x55555555), BAS_Cul_NotFound);

    // Keys 0 and all ones file nothing and store 0.
    for (uint32_t key : {0u, BIG_C_InvalidKey}) {
        uintptr_t none = 0xDEAD;
        EXPECT_FALSE(_LOA_MakeFileRef(key, &none, &LoadVisual, LOA_C_ReportMissing, nullptr));
        EXPECT_EQ(none, 0u);
    }
    EXPECT_EQ(LOA_i_PendingCount(), 0);
}

// A key already loaded as one kind of file is never handed to a reference of
// another kind (a visual's slot given an object would be read as a visual):
// that slot gets 0, with one line naming the file that named the key, and
// no load and no post callback; references of its own kind still get it.
TEST_F(KeyRefTest, AKeyLoadedAsAnotherKindIsLeftOutWithALine) {
    auto tree = Tree();
    // The second object names the first object where its visual should be.
    tree[2].second = FileReferring({kObject1, kVisual2}, 700);
    BigWriter::ArchiveWriter w;
    for (const auto& [key, data] : tree) w.AddFile(key, data);
    WriteArchive("kinds.bf", w);
    Start();
    ASSERT_NE(Open("kinds.bf"), nullptr);
    LOA_gb_SpeedMode = 0;
    Manager().BeforeLoading();
    memtest::ReportRecorder reports;
    uintptr_t world = 0;
    ASSERT_TRUE(_LOA_MakeFileRef(kWorld, &world, &LoadWorld, LOA_C_ReportMissing, nullptr));
    // Filed outside a resolution: the line names the key alone.
    uintptr_t outside = 0xDEAD;
    ASSERT_TRUE(_LOA_MakeFileRef(kWorld, &outside, &LoadVisual, LOA_C_ReportMissing, &Posted));
    LOA_Resolve();
    EXPECT_EQ(g_order, (std::vector<std::string>{"W1", "O1", "O2", "V1", "V2"}));
    ASSERT_NE(world, 0u);
    Loaded* o1 = At(At(world)->slots[0]);
    Loaded* o2 = At(At(world)->slots[1]);
    ASSERT_NE(o1, nullptr);
    ASSERT_NE(o2, nullptr);
    EXPECT_EQ(o2->slots[0], 0u) << "the object is not given as a visual";
    EXPECT_NE(o2->slots[1], 0u) << "the rest of the file is read";
    EXPECT_EQ(outside, 0u);
    EXPECT_TRUE(g_posted.empty());
    EXPECT_TRUE(reports.Saw("LOA: file 1000002 names 1000001 as a file of a kind it is not")) << reports.Seen().size();
    EXPECT_TRUE(reports.Saw("LOA: key 3d000001 is loaded as a file of another kind"));

    struct Case {
        const char* why;
        uint32_t key;
        LOA_tdpfnul_Callback kind;
        uintptr_t address;
    };
    Manager().AddAddressWithKey(kStranger, 0x4321);
    const Case cases[] = {
        {"its own kind", kObject1, &LoadObject, reinterpret_cast<uintptr_t>(o1)},
        {"another kind", kObject1, &LoadVisual, 0},
        {"not loaded", 0x01000009, &LoadObject, BAS_Cul_NotFound},
        {"recorded with no kind: taken as any", kStranger, &LoadWorld, 0x4321},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(LOA_ul_SearchAddressOfKind(c.key, c.kind), c.address);
    }
}

// A field whose reader reads files of several types (a material slot read
// by the graphic objects' callback) takes none of them here: each is left
// out in the line of another kind. One loaded before by another reference
// names that reference; one its own reference loaded is given back at the
// end of the resolution, unless a later reference took it.
std::vector<uintptr_t> g_givenBack;
const LOA_tdst_Field_ kPicky{"holder", "picky part", "visual", [](uintptr_t) { return false; },
                             [](uintptr_t address) { g_givenBack.push_back(address); }};
uintptr_t LoadPickyHolder(uint32_t key) {
    uint32_t length = 0;
    const char* data = BFManager::GetInstance()->GetDefaultBF()->ReadFileTmp(key, &length, 1, 0);
    if (data == nullptr || length < 4) return 0;
    auto object = std::make_unique<Loaded>();
    object->key = key;
    const uint32_t count = BIGcomp_ui_Read32(data);
    for (uint32_t i = 0; i < count && i < 3; ++i) {
        _LOA_MakeFieldRef(BIGcomp_ui_Read32(data + 4 + 4 * i), &object->slots[i], &LoadVisual, LOA_C_ReportMissing,
                          nullptr, &kPicky);
    }
    // One more reference, of no field, to the last key.
    if (count >= 3) {
        _LOA_MakeFileRef(BIGcomp_ui_Read32(data + 12), &object->slots[3], &LoadVisual, LOA_C_ReportMissing, nullptr);
    }
    g_loaded.push_back(std::move(object));
    return reinterpret_cast<uintptr_t>(g_loaded.back().get());
}

TEST_F(KeyRefTest, AFileItsFieldDoesNotTakeIsLeftOutAndGivenBackWhenNothingTookIt) {
    constexpr uint32_t kVisual3 = 0x0E000003;
    BigWriter::ArchiveWriter w;
    w.AddFile(kWorld, FileReferring({kObject1, kVisual1}, 300));
    w.AddFile(kObject1, FileReferring({kVisual1, kVisual2, kVisual3}, 700));
    for (const uint32_t v : {kVisual1, kVisual2, kVisual3}) w.AddFile(v, FileReferring({}, 90));
    WriteArchive("picky.bf", w);
    Start();
    ASSERT_NE(Open("picky.bf"), nullptr);
    LOA_gb_SpeedMode = 0;
    Manager().BeforeLoading();
    g_givenBack.clear();
    memtest::ReportRecorder reports;
    uintptr_t world = 0;
    ASSERT_TRUE(_LOA_MakeFileRef(kWorld, &world, &LoadWorldOfAPickyHolder, LOA_C_ReportMissing, nullptr));
    LOA_Resolve();
    ASSERT_NE(world, 0u);
    Loaded* holder = At(At(world)->slots[0]);
    ASSERT_NE(holder, nullptr);
    const uintptr_t visual1 = At(world)->slots[1];
    ASSERT_NE(visual1, 0u) << "the world takes the first visual before the holder names it";
    for (int i = 0; i < 3; ++i) EXPECT_EQ(holder->slots[i], 0u) << "slot " << i;
    const uintptr_t visual2 = Manager().SearchAddressWithKey(kVisual2);
    const uintptr_t visual3 = Manager().SearchAddressWithKey(kVisual3);
    EXPECT_EQ(holder->slots[3], visual3) << "the reference after it takes the third";
    ASSERT_NE(visual2, BAS_Cul_NotFound);
    EXPECT_EQ(g_givenBack, std::vector<uintptr_t>{visual2}) << "only what nothing took";
    EXPECT_TRUE(reports.Saw("LOA: file 1000001 names e000001 as a file of a kind it is not (it is loaded as another "
                            "kind, taken first by file 3d000001); the picky part of holder 1000001 is left out"));
    EXPECT_TRUE(reports.Saw("LOA: file 1000001 names e000002 as a file of a kind it is not (it is loaded as another "
                            "kind); the picky part of holder 1000001 is left out"));
    EXPECT_TRUE(reports.Saw("LOA: file 1000001 names e000003 as a file of a kind it is not (it is loaded as another "
                            "kind); the picky part of holder 1000001 is left out"));
    EXPECT_EQ(reports.Seen().size(), 3u);
}

// A key that gives nothing is said once: by the reader that refuses its
// file, or, when the reader found nothing to read and said nothing, by
// the field.
uintptr_t LoadRefusing(uint32_t key) {
    LOG_Msg(0, 2, "TEST: file %x refused by its reader\n", key);
    return 0;
}
uintptr_t LoadNothing(uint32_t) { return 0; }
const LOA_tdst_Field_ kPart{"holder", "part", "visual"};

TEST_F(KeyRefTest, AKeyThatGivesNothingIsSaidOnce) {
    BigWriter::ArchiveWriter w;
    w.AddFile(kVisual1, FileReferring({}, 90));
    WriteArchive("once.bf", w);
    Start();
    ASSERT_NE(Open("once.bf"), nullptr);
    LOA_gb_SpeedMode = 0;
    struct Case {
        const char* why;
        LOA_tdpfnul_Callback load;
        const char* says;
    } const cases[] = {
        {"a reader that refuses the file says why", &LoadRefusing, "TEST: file e000001 refused by its reader"},
        {"a reader that said nothing leaves it to the field", &LoadNothing,
         "key e000001 names no visual that the bigfile gives; it is left out"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        Manager().BeforeLoading();
        memtest::ReportRecorder reports;
        uintptr_t slot = 0x1;
        ASSERT_TRUE(_LOA_MakeFieldRef(kVisual1, &slot, c.load, LOA_C_ReportMissing, nullptr, &kPart));
        LOA_Resolve();
        EXPECT_EQ(slot, 0u);
        ASSERT_EQ(reports.Seen().size(), 1u) << (reports.Seen().empty() ? "" : reports.Seen().back());
        EXPECT_TRUE(reports.Saw(c.says)) << reports.Seen()[0];
    }
}

// Each callback of the first reference files three more; they come after
// every reference filed before them, in filing order.
uintptr_t LoadFanOut(uint32_t key) {
    g_order.push_back(std::to_string(key));
    if (key == 1) {
        for (uint32_t k : {10u, 11u, 12u}) _LOA_MakeFileRef(k, nullptr, &LoadFanOut, 0, nullptr);
    }
    return key * 16;
}

TEST_F(KeyRefTest, FiledReferencesWaitTheirTurnAndTheRingRefusesWhenFull) {
    BigWriter::ArchiveWriter w;
    w.AddFile(kWorld, {1, 2, 3, 4});
    WriteArchive("ring.bf", w);
    Start();
    ASSERT_NE(Open("ring.bf"), nullptr);
    LOA_gb_SpeedMode = 0;
    for (uint32_t k : {1u, 2u, 3u}) _LOA_MakeFileRef(k, nullptr, &LoadFanOut, 0, nullptr);
    LOA_Resolve();
    EXPECT_EQ(g_order, (std::vector<std::string>{"1", "2", "3", "10", "11", "12"}));

    // A slot that moves before resolution follows its reference.
    uintptr_t oldSlot = 0;
    uintptr_t newSlot = 0;
    _LOA_MakeFileRef(20, &oldSlot, &LoadFanOut, 0, nullptr);
    LOA_ChangeRef(&oldSlot, &newSlot);
    LOA_Resolve();
    EXPECT_EQ(oldSlot, 0u);
    EXPECT_EQ(newSlot, 320u);

    g_order.clear();
    for (int32_t i = 0; i < LOA_C_RingSize - 1; ++i) {
        ASSERT_TRUE(_LOA_MakeFileRef(0x100000 + i, nullptr, &LoadFanOut, 0, nullptr)) << i;
    }
    uintptr_t refused = 0xDEAD;
    EXPECT_FALSE(_LOA_MakeFileRef(0x200000, &refused, &LoadFanOut, 0, nullptr));
    EXPECT_EQ(refused, 0u);
    EXPECT_EQ(LOA_i_PendingCount(), LOA_C_RingSize - 1) << "the pending references are kept";
    LOA_Resolve();
    ASSERT_EQ(g_order.size(), static_cast<size_t>(LOA_C_RingSize - 1));
    EXPECT_EQ(g_order.front(), std::to_string(0x100000));
    EXPECT_EQ(g_order.back(), std::to_string(0x100000 + LOA_C_RingSize - 2));
}

uint32_t g_flagged = 0;
OBJ_tdst_GameObject_* g_flaggedObject = nullptr;
void FlagObject(OBJ_tdst_GameObject_* object, uint32_t flag) {
    g_flagged |= flag;
    g_flaggedObject = object;
}

TEST_F(KeyRefTest, HandlesCountReferencesAndLinkWhenTheirKeyLoads) {
    BigWriter::ArchiveWriter w;
    for (const auto& [key, data] : Tree()) w.AddFile(key, data);
    WriteArchive("handles.bf", w);
    Start();
    ASSERT_NE(Open("handles.bf"), nullptr);
    LOA_gb_SpeedMode = 0;
    LOA_gpfn_SetObjectRuntimeFlag = &FlagObject;
    LOAHandleManager& h = LOA_g_HandleManager;

    EXPECT_EQ(h.GetHandleForKey(BIG_C_InvalidKey, 1), nullptr);
    LOA_tdst_Handle_* byKey = h.GetHandleForKey(kVisual2, 1);
    ASSERT_NE(byKey, nullptr);
    EXPECT_EQ(h.GetHandleForKey(kVisual2, 0), byKey) << "one more reference";
    EXPECT_EQ(byKey->ul_Word, 5u) << "mark 1, two references";
    EXPECT_EQ(h.GetGameObjectPtrFromHandle(byKey, nullptr), nullptr);

    // Loaded later: the handle links at the end of the resolution.
    uintptr_t slot = 0;
    _LOA_MakeFileRef(kVisual2, &slot, &LoadVisual, LOA_C_ReportMissing, nullptr);
    LOA_Resolve();
    auto* object = reinterpret_cast<OBJ_tdst_GameObject_*>(slot);
    ASSERT_NE(object, nullptr);
    OBJ_tdst_GameObject_* out = nullptr;
    EXPECT_EQ(h.GetGameObjectPtrFromHandle(byKey, &out), object);
    EXPECT_EQ(out, object);
    EXPECT_EQ(g_flagged, LOA_C_HandledFlag);
    EXPECT_EQ(g_flaggedObject, object);
    h.BaseObjectFree(object);
    EXPECT_EQ(h.GetGameObjectPtrFromHandle(byKey, nullptr), nullptr);
    h.BaseObjectAdd(object);
    EXPECT_EQ(h.GetGameObjectPtrFromHandle(byKey, nullptr), object) << "found again by its address";
    h.ReleaseHandle(byKey);
    h.ReleaseHandle(byKey);
    EXPECT_EQ(h.GetKeyFromHandle(byKey), BIG_C_InvalidKey);
    EXPECT_EQ(h.GetUsedCount(), 0);

    // The buffer holds 384 handles; releasing the highest lowers the highest.
    std::vector<uint8_t> objects(LOA_C_HandleCount + 1);
    std::vector<LOA_tdst_Handle_*> handles;
    for (int32_t i = 0; i < LOA_C_HandleCount; ++i) {
        handles.push_back(h.GetHandleForPtr(reinterpret_cast<OBJ_tdst_GameObject_*>(&objects[i]), 0));
        ASSERT_NE(handles.back(), nullptr) << i;
    }
    EXPECT_EQ(h.GetHandleForPtr(reinterpret_cast<OBJ_tdst_GameObject_*>(&objects[LOA_C_HandleCount]), 0),
              nullptr);
    EXPECT_EQ(h.GetHandleForKey(0x12345678, 0), nullptr);
    EXPECT_EQ(h.GetHighest(), LOA_C_HandleCount - 1);
    h.ReleaseHandle(handles.back());
    EXPECT_EQ(h.GetHighest(), LOA_C_HandleCount - 2);
    EXPECT_EQ(h.GetUsedCount(), LOA_C_HandleCount - 1);
    h.ReleaseHandle(handles[10]);
    EXPECT_EQ(h.GetHandleForKey(0x12345678, 0), handles[10]) << "a free handle below the highest";
    EXPECT_EQ(h.GetHandleForKey(0x12345679, 0), handles.back());
    LOA_gpfn_SetObjectRuntimeFlag = nullptr;
}

}  // namespace
