// Fuzzes the collision files' readers: an input is a mode byte (bits 0-2:
// game materials, cob, collision map, collision set, instance; bit 3:
// binary data) and the file. A cob that is read gets its neighbours
// computed and its box tree built or walked, every index checked; then
// everything is freed and the engine heap must be back where it was. Seeds
// are made by the collision writer into COL_FUZZ_SEED_DIR when it is set.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cmake/fuzz_seeds.h"
#include "engine/base/keyref/loa.h"
#include "engine/base/loa/loa_read.h"
#include "engine/physics/col.h"
#include "engine/physics/col_local.h"
#include "render/model/fuzz/fuzz_rig.h"
#include "tools/collision/collision_writer.h"

namespace {

// Feeds one input at a time through a collision reader and the matching free function, with the
// engine's heap count as the judge. Seeds are written once at initialisation, before the engine is
// started. Each run then starts the engine if needed, sets the global read mode, notes the heap
// use, loads and frees, empties the reference ring and compares. The start must come before the
// heap is noted, or its own lasting allocations would look like a leak.
void Prepare() {
    if (fuzzrig::StartOnce()) LOA_InitModule();
}

void WriteSeeds() {
    const char* folder = fuzzseeds::Folder("COL_FUZZ_SEED_DIR");
    // Without a seed folder nothing is written and the run goes on as usual.
    if (folder == nullptr) return;
    using namespace ColWriter;
    (void)fuzzseeds::Write(folder, "materials", WriteGameMaterials({{1, 0x2000, 1, 2, 3, 4, 0}, {5, 0, 0, 0, 0, 0, 0}}),
                           {0});
    Cob grid = GridCob(8, 1.0f);
    grid.lines = {Line{}, Line{2, 7, true, 9, {0, 0, 0}, {1, 0, 0}, {0, 0, 1}, 0.5f}};
    Cob tree = GridCob(3, 1.0f);
    tree.flags = 0x8;
    tree.proximity = true;
    Box box;
    box.min = {-2, -2, 0};
    box.max = {2, 2, 0};
    // This cob carries a box of its own, while the grid above leaves its tree to be built by
    // CheckCob.
    box.entries.push_back({0, {0, 1, 2, 17}});
    tree.boxes = {box};
    Cob sphere;
    sphere.kind = 2;
    sphere.shape = {{1, 2, 3}, {}, 1.5f, 0};
    // Copied from the sphere, so the centre and radius stay the same and only the kind and half
    // height differ.
    Cob cylinder = sphere;
    cylinder.kind = 3;
    cylinder.shape.half = 2;
    Cob cube = sphere;
    cube.kind = 1;
    cube.shape = {{1, 1, 1}, {-1, -1, -1}, 0, 0};
    // A kind that none of the other seeds use, to start the search from an unusual type value.
    Cob none;
    none.kind = 7;
    for (int binary = 0; binary < 2; ++binary) {
        const Form f = binary != 0 ? Form::Binary : Form::Ordinary;
        const std::string tag = binary != 0 ? "b" : "o";
        // The reader number goes in the low three bits and the form in bit 3, so an ordinary cob
        // gets 1 and a binary one 1 | 8 = 9.
        const uint8_t cob = static_cast<uint8_t>(1 | (binary << 3));
        (void)fuzzseeds::Write(folder, "grid" + tag, WriteCob(grid, f), {cob});
        (void)fuzzseeds::Write(folder, "tree" + tag, WriteCob(tree, f), {cob});
        (void)fuzzseeds::Write(folder, "box" + tag, WriteCob(BoxMeshCob({0, 0, 0}, {1, 1, 1}), f), {cob});
        (void)fuzzseeds::Write(folder, "sphere" + tag, WriteCob(sphere, f), {cob});
        (void)fuzzseeds::Write(folder, "cylinder" + tag, WriteCob(cylinder, f), {cob});
        (void)fuzzseeds::Write(folder, "cube" + tag, WriteCob(cube, f), {cob});
        (void)fuzzseeds::Write(folder, "none" + tag, WriteCob(none, f), {cob});
        ColSet set;
        set.activation.fill(255);
        set.activation[0] = 1;
        Zone z;
        z.name = "zone";
        z.shape = {{0, 0, 1}, {}, 0.5f, 0};
        Zone b = z;
        b.kind = 1;
        b.shape = {{1, 1, 1}, {-1, -1, 0}, 0, 0};
        set.zones = {z, b};
        (void)fuzzseeds::Write(folder, "set" + tag, WriteColSet(set, f), {static_cast<uint8_t>(3 | (binary << 3))});
        Instance in;
        in.setKey = 0x40;
        // The counts agree with the lists below: one shared and one own zone make two, with two
        // indices and one entry in ownZones.
        in.zones = 2, in.shared = 1, in.own = 1;
        in.indices = {1, 0};
        in.ownMask = 0x2;
        in.ownZones = {z};
        (void)fuzzseeds::Write(folder, "instance" + tag, WriteInstance(in, f),
                               {static_cast<uint8_t>(4 | (binary << 3))});
    }
    // The maps are written outside the loop, with mode 2 alone, so they are seeded in the ordinary
    // form only.
    ColMap shortMap;
    shortMap.shortForm = true;
    shortMap.cobKeys = {0x10};
    (void)fuzzseeds::Write(folder, "mapshort", WriteColMap(shortMap), {2});
    ColMap full;
    full.form = 1;
    full.cobKeys = {0x10, kNoKey, 0x11};
    full.lines = {Line{}};
    (void)fuzzseeds::Write(folder, "mapfull", WriteColMap(full), {2});
}

void CheckCob(COL_tdst_Cob_* cob) {
    // Other kinds have no triangles or tree to walk.
    if (cob->uc_Type != COL_C_Cob_Triangles) return;
    COL_tdst_IndexedTriangles_* t = cob->pst_TriangleCob;
    // A triangle cob handed back without its triangles is a reader failure, reported here before
    // the pointer is used.
    if (t == nullptr) std::abort();
    COL_ComputeProximity(cob);
    // A tree that came with the file is kept and walked as read; otherwise one is built, so the
    // walk below covers both sources.
    if (t->pst_OK3 == nullptr) (void)COL_OK3_BuildGeometry(t);
    const COL_tdst_OK3_* tree = t->pst_OK3;
    // The tree can still be null after the build, and the loop then does nothing.
    for (uint32_t b = 0; tree != nullptr && b < tree->ul_NumBox; ++b) {
        const COL_tdst_OK3_Box_& box = tree->pst_OK3_Boxes[b];
        for (uint32_t e = 0; e < box.ul_NbElements; ++e) {
            const COL_tdst_OK3_Element_& entry = box.pst_OK3_Element[e];
            for (uint32_t i = 0; i < entry.uw_NbTriangles; ++i) {
                MATH_tdst_Vector_ *a, *p, *c;
                // Each stored index must lead to a triangle of the mesh; one that does not ends
                // the run.
                if (!COL_pst_OK3_GetTriangle(t, entry.uw_Element, entry.puw_Triangles[i], &a, &p, &c, 1)) std::abort();
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    WriteSeeds();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An empty input has no mode byte, and anything above 65536 bytes is passed over to keep runs
    // short.
    if (size < 1 || size > (64u << 10)) return 0;
    Prepare();
    const uint8_t mode = data[0];
    LOA_gb_SpeedMode = 1;
    // The mode is global, so it is set for each input and put back to direct at the end; otherwise
    // one binary input would affect later ones.
    BIG_gi_ReadMode = (mode & 0x8) != 0 ? BIG_C_ReadModeBinary : BIG_C_ReadModeDirect;
    // An exact-size copy, so that reading one byte past the file is caught.
    std::vector<char> file(data + 1, data + size);
    const char* bytes = file.data();
    // The mode byte is not counted: a one-byte input gives a file of length 0, whose data pointer
    // may be null.
    const auto n = static_cast<uint32_t>(file.size());
    const uint32_t before = fuzzrig::HeapInUse();
    switch (mode & 0x7) {
        case 0: COL_FreeGameMatList(COL_LoadGameMaterial(1, bytes, n)); break;
        case 1:
            if (COL_tdst_Cob_* cob = COL_LoadCob(1, bytes, n)) {
                CheckCob(cob);
                COL_DestroyCob(cob);
            }
            break;
        case 2: {
            // COL_FreeColMap takes a base, not a map, so the loaded map is hung on a temporary
            // one.
            COL_tdst_Base_ base{nullptr, nullptr, COL_LoadColMap(1, bytes, n)};
            LOA_ResetRing();
            COL_FreeColMap(&base);
            break;
        }
        case 3: COL_FreeColSet(COL_LoadColSet(1, bytes, n)); break;
        // Values 4 to 7 all arrive here. The load's result is ignored because the instance has to
        // be freed either way, even when half filled.
        default: {
            COL_tdst_Instance_* instance = COL_pst_NewInstance();
            if (instance != nullptr) {
                (void)COL_LoadInstance(1, bytes, n, instance);
                COL_FreeLoadedInstance(instance);
            }
            break;
        }
    }
    // The references a record filed would load files this rig does not have.
    LOA_ResetRing();
    BIG_gi_ReadMode = BIG_C_ReadModeDirect;
    // The comparison is exact, so memory left over and memory freed in excess both count. The
    // abort makes the fuzzer keep the input.
    if (const uint32_t after = fuzzrig::HeapInUse(); after != before) {
        std::fprintf(stderr, "heap %u -> %u\n", before, after);
        std::abort();
    }
    return 0;
}
