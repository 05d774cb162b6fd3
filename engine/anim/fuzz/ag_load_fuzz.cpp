// Fuzzes the graph and fight-matrix readers. The first byte of an input
// picks the reader (bit 0: fight matrices) and the form (bit 1: native
// binary data as a speed-mode read); the rest is the file. A graph the
// reader takes has its names looked up and added, its recognised
// properties mapped and its records walked, then it is unloaded, loaded
// again and destroyed with its manager. Seeds are made by the graph writer
// into GRAPHS_FUZZ_SEED_DIR when it is set.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "cmake/fuzz_seeds.h"
#include "engine/anim/ag_fightmatrix.h"
#include "engine/anim/ag_graph.h"
#include "engine/base/loa/loa_read.h"
#include "engine/testing/bigfile_session.h"
#include "tools/graphs/graph_writer.h"

namespace {

namespace gw = GraphWriter;

gw::Graph SeedGraph(uint32_t version) {
    gw::Graph g;
    g.version = version;
    g.fightMatrixKey = 0x62000002;
    g.AddEnumName(2, "Animators");
    g.AddEnumName(2, "Physic");
    g.AddPropertyName(1, "BlendTime");
    g.AddPropertyName(2, "NoGravity");
    gw::Clip clip;
    clip.id = 1;
    clip.name = "idle";
    clip.shortName = "idle";
    clip.receive = {{1, 2}, {3, 4}};
    gw::TriggerBind bind;
    bind.analogs = {{1, 2, 0.5f}, {1, 3, 0.25f}};
    clip.binds = {bind, gw::TriggerBind{}};
    clip.groups = {gw::Group{1, 5, {{0, 1.0f}}}};
    clip.hasRelated = true;
    g.clips = {clip, gw::Clip{}};
    gw::Pose pose;
    pose.name = "guard";
    pose.hasGroup = true;
    pose.group = gw::Group{2, 0, {{0, 2.0f}, {1, 3.0f}}};
    g.poses = {pose, gw::Pose{}};
    g.firstIndex = {1, 2};
    g.secondIndex = {3};
    g.recognised = {{1, 0}, {2, 0}};
    return g;
}

void WriteSeeds() {
    const char* folder = fuzzseeds::Folder("GRAPHS_FUZZ_SEED_DIR");
    if (folder == nullptr) return;
    for (uint32_t v = 0; v <= 8; ++v) {
        const std::string version = std::to_string(v);
        (void)fuzzseeds::Write(folder, "graph_v" + version, gw::Write(SeedGraph(v), gw::Form::Portable), {0});
        (void)fuzzseeds::Write(folder, "graph_binary_v" + version, gw::Write(SeedGraph(v), gw::Form::Binary), {2});
    }
    gw::Graph pools = SeedGraph(8);
    pools.explicitPools = true;  // every pool of 0: two records each
    (void)fuzzseeds::Write(folder, "graph_small_pools", gw::Write(pools, gw::Form::Portable), {0});
    for (uint32_t v = 0; v <= 3; ++v) {
        gw::FightMatrixFile file;
        file.version = v;
        file.defaultPose = 4;
        file.extra = {1, 2, 3, 4};
        file.matrices.resize(2);
        file.matrices[1].name[0] = 'x';
        (void)fuzzseeds::Write(folder, "fight_v" + std::to_string(v), gw::Write(file), {1});
    }
}

void Exercise(AG_AnimGraph* graph) {
    static const char* const kNames[] = {"Animators", "Physic", "BlendTime", "NoGravity", "new name"};
    for (uint32_t which = 0; which < 4; ++which) {
        for (const char* name : kNames) {
            (void)graph->GetDynamicEnumId(static_cast<eDynamicEnum>(which), name, which & 1);
            (void)graph->GetPropertyId(which * 11, name, which & 1);
        }
    }
    graph->MapRecognizedProperties();
    uint64_t sum = 0;
    for (uint16_t i = 0; i < graph->uw_NbClips; ++i) {
        const DfTagClip& clip = graph->pst_Clips[i];
        for (const DfTriggerBind* b = clip.pst_FirstTriggerBind; b != nullptr; b = b->pst_Next) sum += b->ul_Packed;
        for (uint32_t g = 0; g < clip.ul_NbGroups; ++g) {
            for (uint32_t p = 0; p < clip.dpst_Groups[g]->ul_NbProperties; ++p) {
                sum += clip.dpst_Groups[g]->dpst_Properties[p]->ul_PropertyId;
            }
        }
        sum += clip.GetEvent(0) != nullptr;
    }
    for (uint16_t i = 0; i < graph->uw_NbPoses; ++i) {
        if (graph->pst_Poses[i].pst_Group != nullptr) sum += graph->pst_Poses[i].pst_Group->ul_NbProperties;
    }
    for (uint32_t i = 0; i < graph->ul_NbFirstIndex; ++i) sum += graph->puw_FirstIndex[i];
    if (sum == 0xFFFFFFFFFFFFFFFFull) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    WriteSeeds();
    BigfileSession::StartProcessWide();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (data == nullptr || size < 1 || size > (1u << 20)) return 0;
    // A copy the size of the input, so that reading past it is caught.
    std::vector<char> bytes(data + 1, data + size);
    LOA_gb_SpeedMode = 1;
    BIG_gi_ReadMode = (data[0] & 2) ? BIG_C_ReadModeBinary : BIG_C_ReadModeDirect;
    AG_AnimGraphMgr* manager = AG_AnimGraphMgr::Get();
    AG_AnimGraph* graph = manager != nullptr ? manager->CreateAnimGraph(nullptr) : nullptr;
    if (graph == nullptr) std::abort();
    if (data[0] & 1) {
        AG_FightMatrixDB* db = AG_FightMatrixDB::Get();
        if (db->LoadBin(bytes.data(), bytes.size()) == AG_e_LoadOk) {
            (void)graph->CreatePose(0);
            db->Unload();
        }
    } else if (graph->LoadBinary(bytes.data(), bytes.size()) == AG_e_LoadOk) {
        Exercise(graph);
        graph->UnLoadBank();
        if (graph->LoadBinary(bytes.data(), bytes.size()) != AG_e_LoadOk) std::abort();
        Exercise(graph);
    }
    BIG_gi_ReadMode = BIG_C_ReadModeDirect;
    manager->DestroyAnimGraph(graph);
    if (AG_AnimGraphMgr::s_AnimGraphMgr != nullptr || AG_FightMatrixDB::sp_FightMatrixDB != nullptr) std::abort();
    return 0;
}
