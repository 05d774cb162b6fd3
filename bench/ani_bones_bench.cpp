// The bones pass for 50 characters of 64 bones (each bone a quarter unit
// above its father and turned a little about z): each character's bone
// matrices in its own space (its gizmo matrices) and in world space, through
// ANI_OneBlendingAndBonesHierarchyCall. The plain way does the same two
// matrix products per bone over plain arrays: a bone's local matrix times
// its father's object-space matrix (the father's index stored beside it),
// then that times the owner's world matrix. Measured and plain passes
// alternate; the ratio compares their medians (above 1: the pass is faster).
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include "bench/bench_stats.h"
#include "engine/anim/ani.h"
#include "engine/base/math/mth_rotation.h"
#include "engine/base/timemanager.h"
#include "engine/testing/bigfile_session.h"
#include "engine/world/object/obj.h"
#include "engine/world/object/obj_hie.h"

namespace {

constexpr int kCharacters = 50;
constexpr int kBones = 64;

struct PlainCharacter {
    MATH_tdst_Matrix_ world;
    std::vector<MATH_tdst_Matrix_> local, object, global;
    std::vector<int> father;  // -1: the owner
};

struct Scene {
    BigfileSession session;
    std::unique_ptr<CTimeManager> clock;
    std::vector<OBJ_tdst_GameObject_*> owners;
    std::vector<PlainCharacter> plain;
    bool ok = false;

    Scene() {
        if (!session.Start(nullptr, 1u << 20)) return;
        clock = std::make_unique<CTimeManager>();
        ANI_InitModule();
        for (int c = 0; c < kCharacters; ++c) {
            OBJ_tdst_GameObject_* owner = OBJ_GameObject_Create(OBJ_C_IdentityFlag_BaseObject |
                                                                OBJ_C_IdentityFlag_ExtendedObject | OBJ_C_IdentityFlag_Anims);
            if (owner == nullptr) return;
            owners.push_back(owner);
            MATH_SetIdentityMatrix(owner->pst_GlobalMatrix);
            const MATH_tdst_Vector_ at = {static_cast<float>(c), 0, 0};
            MATH_SetTranslation(owner->pst_GlobalMatrix, &at);
            PlainCharacter p;
            p.world = *owner->pst_GlobalMatrix;
            OBJ_tdst_Group_* group = GRP_pst_CreateNewGroup();
            OBJ_tdst_GameObject_* previous = nullptr;
            for (int b = 0; b < kBones; ++b) {
                OBJ_tdst_GameObject_* bone =
                    OBJ_GameObject_Create(OBJ_C_IdentityFlag_BaseObject | OBJ_C_IdentityFlag_Hierarchy);
                if (bone == nullptr) return;
                MATH_SetIdentityMatrix(bone->pst_GlobalMatrix);
                OBJ_tdst_Hierarchy_* hie = bone->pst_Base->pst_Hierarchy;
                const float a = 0.01f * static_cast<float>(b + c);
                const MATH_tdst_Quaternion_ q = {0, 0, std::sin(a), std::cos(a)};
                MATH_SetIdentityMatrix(&hie->st_LocalMatrix);
                MATH_ConvertQuaternionToMatrix(&hie->st_LocalMatrix, &q);
                if (previous != nullptr) {
                    const MATH_tdst_Vector_ up = {0, 0, 0.25f};
                    MATH_SetTranslation(&hie->st_LocalMatrix, &up);
                    hie->pst_Father = hie->pst_FatherInit = previous;
                }
                OBJ_AddInGroup(group, bone);
                p.father.push_back(b - 1);
                previous = bone;
            }
            group->l_NbUsers = 1;
            ANI_st_GameObjectAnim* rec = owner->pst_Base->pst_GameObjectAnim;
            rec->pst_SkeletonGroup = group;
            rec->pst_Skeleton = group->pst_AllObjects;
            ANI_InitSkeleton(group, owner);
            OBJ_GameObject_AllocateGizmo(owner, kBones, false);
            // The plain way's local matrices as the skeleton holds them once set up.
            for (int b = 0; b < kBones; ++b) {
                auto* bone = static_cast<OBJ_tdst_GameObject_*>(group->pst_AllObjects->p_Table[b].p_Pointer);
                p.local.push_back(bone->pst_Base->pst_Hierarchy->st_LocalMatrix);
            }
            p.object.resize(kBones);
            p.global.resize(kBones);
            plain.push_back(std::move(p));
        }
        ok = true;
    }
    ~Scene() {
        for (OBJ_tdst_GameObject_* o : owners) OBJ_GameObject_Delete(o, 0);
        ANI_CloseModule();
        clock.reset();
    }

    void RunPass() {
        for (OBJ_tdst_GameObject_* owner : owners) ANI_OneBlendingAndBonesHierarchyCall(owner);
    }

    void RunPlain() {
        for (PlainCharacter& p : plain) {
            for (int b = 0; b < kBones; ++b) {
                if (p.father[b] < 0) {
                    p.object[b] = p.local[b];
                } else {
                    MATH_MulMatrixMatrixForScaledAnim(&p.object[b], &p.local[b], &p.object[p.father[b]]);
                }
                MATH_MulMatrixMatrix(&p.global[b], &p.object[b], &p.world);
            }
        }
    }
};

void BM_BonesPass(benchmark::State& state) {
    Scene scene;
    if (!scene.ok) {
        state.SkipWithError("the scene was not built");
        return;
    }
    std::vector<double> measured, plainTimes;
    for (auto _ : state) {
        plainTimes.push_back(bench::Time([&] { scene.RunPlain(); }));
        measured.push_back(bench::Time([&] { scene.RunPass(); }));
    }
    // Both ways reach the same last bone.
    const auto* gizmos = static_cast<const MATH_tdst_Matrix_*>(scene.owners[7]->pst_Base->pst_AddMatrix->dst_Gizmo);
    const MATH_tdst_Matrix_& a = gizmos[kBones - 1];
    const MATH_tdst_Matrix_& b = scene.plain[7].object[kBones - 1];
    if (std::fabs(a.T.x - b.T.x) > 1e-3f || std::fabs(a.T.z - b.T.z) > 1e-3f || std::fabs(a.Ix - b.Ix) > 1e-3f)
        state.SkipWithError("the two ways disagree");
    state.SetItemsProcessed(state.iterations() * kCharacters * kBones);
    state.counters["ns_per_bone"] = bench::Median(measured) / (kCharacters * kBones);
    state.counters["plain_ns_per_bone"] = bench::Median(plainTimes) / (kCharacters * kBones);
    state.counters["ratio_vs_plain"] = bench::Median(plainTimes) / bench::Median(measured);
}

}  // namespace

BENCHMARK(BM_BonesPass)->Unit(benchmark::kMicrosecond);
