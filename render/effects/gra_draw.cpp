// Grass drawing: the per-patch instance-buffer cache (buffers are deleted a
// frame after their release, so a frame never loses what it draws), the
// world render's once-per-frame step, the field's sway and wind state, the
// drawing of selected patches one instance at a time, and the two disturber
// lists that swap each frame. Main thread, but for the chain of caches and
// the deletion lists, which a field read or dropped on the loader thread
// reaches (under their lock).
#include <algorithm>
#include <cmath>
#include <mutex>

#include "engine/base/math/mth_module.h"
#include "engine/base/timemanager.h"
#include "engine/world/object/obj.h"
#include "render/effects/gra.h"
#include "render/effects/pag.h"
#include "render/model/gdi.h"
#include "render/model/geo.h"

GRA_PatchCache* GRA_PatchCache::sm_pFirstCache = nullptr;
std::vector<GEO_cl_InstanceStream*> GRA_PatchCache::sm_StreamsToDelete[2];
uint32_t GRA_PatchCache::sm_ulFrameCounter = 0;
GRA_DisturberList g_GRA_Disturbers;

namespace {

// A field read on the loader thread links its cache, and a field it fails to
// read unlinks it, while the main thread may walk the chain or empty a
// deletion list: the chain's links and the lists are taken under this lock.
std::mutex g_GRA_ChainLock;

constexpr float kGraTakeOverAge = 5.0f;
constexpr float kGraDropAge = 10.0f;
// How far a blade's top leans per unit of height: under the wind (per metre
// per second of horizontal wind) and as the sway oscillators swing it.
constexpr float kGraWindLean = 0.04f;
constexpr float kGraSwayLean = 0.08f;
constexpr float kGraMaxLean = 1.2f;

float GraRealSeconds() {
    const CTimeManager* clock = CTimeManager::GetInstance();
    return clock != nullptr ? static_cast<float>(static_cast<double>(clock->GetTime_s64()) * 1e-6) : 0.0f;
}

float GraScaledSeconds() {
    const CTimeManager* clock = CTimeManager::GetInstance();
    return clock != nullptr ? static_cast<float>(static_cast<double>(clock->GetTotalScaledTime()) * 1e-6) : 0.0f;
}

// With the chain lock held.
void GraReleaseAllLocked(GRA_PatchStreams& streams) {
    for (GEO_cl_InstanceStream*& s : streams.streams) {
        GRA_PatchCache::sm_StreamsToDelete[GRA_PatchCache::sm_ulFrameCounter & 1].push_back(s);
        s = nullptr;
    }
}

void GraReleaseAll(GRA_PatchStreams& streams) {
    const std::lock_guard<std::mutex> lock(g_GRA_ChainLock);
    GraReleaseAllLocked(streams);
}

// With the chain lock held.
void GraDeleteStreams(std::vector<GEO_cl_InstanceStream*>& list) {
    for (GEO_cl_InstanceStream* s : list) delete s;
    list.clear();
}

MATH_tdst_Vector_ GraBoundsOffset(OBJ_tdst_GameObject_* object) {
    if (object->pst_BV == nullptr) return {0.0f, 0.0f, 0.0f};
    return {object->pst_BV[0], object->pst_BV[1], 0.0f};
}

float GraGradient(int32_t n) {
    const CPerlinNoise& noise = g_PerlinNoiseMaker;
    return noise.g1[noise.p[static_cast<uint32_t>(n) & 255u]];
}

// The lean of one blade (x and y per unit of height): the wind, swung by its
// oscillator, and pushed away from every disturber whose sphere holds it.
void GraLean(const GRA_tdst_GrassField* field, const GRA_Instance& r, const MATH_tdst_Vector_& wind, float* lx, float* ly) {
    const float sway = field->swayValues[r.sway % GRA_C_SwayOscillators];
    float x = wind.x * kGraWindLean * (1.0f + 0.35f * sway) + kGraSwayLean * sway;
    float y = wind.y * kGraWindLean * (1.0f + 0.35f * sway) + 0.5f * kGraSwayLean * sway;
    for (const GRA_Disturber& d : g_GRA_Disturbers.lists[g_GRA_Disturbers.current]) {
        if (d.touching == 0 || d.radius <= 0.0f) continue;
        const float dx = r.m[0][3] - d.fieldPosition.x, dy = r.m[1][3] - d.fieldPosition.y;
        const float dz = r.m[2][3] - d.fieldPosition.z;
        const float distance = std::sqrt(dx * dx + dy * dy);
        if (distance >= d.radius || std::fabs(dz) > d.radius + 1.0f || distance <= 1e-4f) continue;
        const float push = d.value4 * (1.0f - distance / d.radius) * 2.0f;
        x += dx / distance * push;
        y += dy / distance * push;
    }
    const float length = std::sqrt(x * x + y * y);
    if (length > kGraMaxLean) {
        x *= kGraMaxLean / length;
        y *= kGraMaxLean / length;
    }
    *lx = x;
    *ly = y;
}

void GraDrawInstances(GDInterface* device, const GRA_tdst_GrassField* field, OBJ_tdst_GameObject_* meshObject,
                   const GEO_cl_InstanceStream* stream, uint32_t first, const MATH_tdst_Vector_& wind) {
    GRO_tdst_Visu_* visu = meshObject->pst_Base != nullptr ? meshObject->pst_Base->pst_Visu : nullptr;
    if (visu == nullptr || visu->pst_Object == nullptr || stream->mp_Data == nullptr) return;
    auto* mesh = reinterpret_cast<GEO_tdst_Object_*>(visu->pst_Object);
    const auto* records = static_cast<const GRA_Instance*>(stream->mp_Data);
    OBJ_tdst_GameObject_* savedObject = device->pst_CurrentGameObject;
    // The mesh draws with its own object's material, and only its own
    // vertex buffer: the last object's lit colours are not for it.
    device->pst_CurrentGameObject = meshObject;
    device->pst_CurrentMesh = mesh;
    device->pst_CurrentPoints = static_cast<MATH_tdst_Vector_*>(mesh->dst_Point);
    device->l_OwnBufferFilled = 0;
    // Nor is the last object's lighting: the blades are lit as their own
    // visual asks, whatever was drawn before them.
    const int savedLighting = device->IsLightingEnable();
    device->EnableLighting(GEO_l_VisualLightingMode(visu) == 3 ? 1 : 0);
    for (uint32_t i = first; i < stream->mul_InstanceCount; ++i) {
        const GRA_Instance& r = records[i];
        float lx, ly;
        GraLean(field, r, wind, &lx, &ly);
        MATH_tdst_Matrix_ m;
        GRA_InstanceMatrix(r, lx, ly, &m);
        if (SOFT_l_MatrixStack_Push(&device->st_MatrixStack, &m) == 0) break;
        device->SetViewMatrix(device->st_MatrixStack.pst_CurrentMatrix);
        GEO_ProcessObjectElements(mesh, visu->pst_Material, GEO_Cul_AllElements);
        SOFT_l_MatrixStack_Pop(&device->st_MatrixStack);
    }
    device->EnableLighting(savedLighting);
    device->pst_CurrentGameObject = savedObject;
}

}  // namespace

// ---------------------------------------------------------------------------
// The cache
// ---------------------------------------------------------------------------

GRA_PatchCache::GRA_PatchCache(GRA_tdst_GrassField* owner) : field(owner) {
    const std::lock_guard<std::mutex> lock(g_GRA_ChainLock);
    next = sm_pFirstCache;
    sm_pFirstCache = this;
}

GRA_PatchCache::~GRA_PatchCache() {
    const std::lock_guard<std::mutex> lock(g_GRA_ChainLock);
    for (GRA_PatchCacheEntry& e : entries) GraReleaseAllLocked(e.streams);
    entries.clear();
    for (GRA_PatchCache** link = &sm_pFirstCache; *link != nullptr; link = &(*link)->next) {
        if (*link == this) {
            *link = next;
            break;
        }
    }
    // Released streams wait for the start of a later drawing, and the last
    // field may go with no drawing after it (the program's end closes its
    // worlds after the last frame): with no field left nothing can draw them
    // any more, so they go now rather than never.
    if (sm_pFirstCache == nullptr) {
        GraDeleteStreams(sm_StreamsToDelete[0]);
        GraDeleteStreams(sm_StreamsToDelete[1]);
    }
}

GRA_PatchCacheEntry* GRA_PatchCache::GetPatchCacheEntry(GRA_GrassPatch* patch) {
    const float now = GraRealSeconds();
    const float stale = now - kGraTakeOverAge;
    GRA_PatchCacheEntry* entry = nullptr;
    if (patch->cacheSlot < entries.size() && entries[patch->cacheSlot].patch == patch) {
        entry = &entries[patch->cacheSlot];
    } else {
        size_t found = entries.size(), firstFree = entries.size(), firstStale = entries.size();
        for (size_t i = 0; i < entries.size(); ++i) {
            if (entries[i].patch == patch) {
                found = i;
                break;
            }
            if (entries[i].patch == nullptr && firstFree == entries.size()) firstFree = i;
            if (entries[i].lastUse < stale && firstStale == entries.size()) firstStale = i;
        }
        size_t index = found != entries.size()       ? found
                       : firstFree != entries.size() ? firstFree
                       : firstStale != entries.size() ? firstStale
                                                      : entries.size();
        if (index == entries.size()) entries.emplace_back();
        entry = &entries[index];
        if (entry->patch != patch) {
            entry->patch = patch;
            entry->builtVersion = patch->version + 1;
        }
        patch->cacheSlot = static_cast<uint32_t>(index);
    }
    if (entry->builtVersion != patch->version) {
        GraReleaseAll(entry->streams);
        GRA_CreatePatchInstanceBuffers(field, patch, &entry->streams);
        entry->builtVersion = patch->version;
    }
    entry->lastUse = now;
    return entry;
}

void GRA_PatchCache::InvalidatePatchCacheEntry(GRA_GrassPatch* patch) {
    if (patch->cacheSlot >= entries.size() || entries[patch->cacheSlot].patch != patch) return;
    GRA_PatchCacheEntry& e = entries[patch->cacheSlot];
    e.patch = nullptr;
    GraReleaseAll(e.streams);
}

void GRA_PatchCache::PurgeDeleteStreams() {
    const std::lock_guard<std::mutex> lock(g_GRA_ChainLock);
    GraDeleteStreams(sm_StreamsToDelete[sm_ulFrameCounter & 1]);
    ++sm_ulFrameCounter;
}

void GRA_PatchCache::DeleteOldEntriesFromAllCaches(float maxAge) {
    const float oldest = GraRealSeconds() - maxAge;
    const std::lock_guard<std::mutex> lock(g_GRA_ChainLock);
    for (GRA_PatchCache* cache = sm_pFirstCache; cache != nullptr; cache = cache->next) {
        for (GRA_PatchCacheEntry& e : cache->entries) {
            if (e.patch == nullptr || !(e.lastUse < oldest)) continue;
            e.patch = nullptr;
            GraReleaseAllLocked(e.streams);
        }
    }
}

// ---------------------------------------------------------------------------
// The frame
// ---------------------------------------------------------------------------

void GRA_GrassField_BeforeDraw() {
    g_GRA_Disturbers.lists[g_GRA_Disturbers.current].clear();
    g_GRA_Disturbers.current ^= 1u;
    GRA_PatchCache::PurgeDeleteStreams();
    GRA_PatchCache::DeleteOldEntriesFromAllCaches(kGraDropAge);
}

void GRA_GrassField_Reset() {
    g_GRA_Disturbers.lists[0].clear();
    g_GRA_Disturbers.lists[1].clear();
}

void GRA_GrassField_Render(OBJ_tdst_GameObject_* object) {
    GRA_tdst_GrassField* field = GRA_pst_GetGameObjectGrassField(object);
    if (field == nullptr) return;
    GRA_GrassField_UpdateNormalizedProb(field);
    const float t = GraScaledSeconds();
    for (int i = 0; i < GRA_C_SwayOscillators; ++i)
        field->swayValues[i] = std::sin(field->swayFrequency * field->swayFactors[i] * t);
    const MATH_tdst_Vector_ offset = GraBoundsOffset(object);
    const MATH_tdst_Vector_& at = object->pst_GlobalMatrix->T;
    for (GRA_Disturber& d : g_GRA_Disturbers.lists[g_GRA_Disturbers.current]) {
        if (field->tree->nodes.empty()) {
            d.touching = 0;
            continue;
        }
        d.fieldPosition = {d.position.x - at.x - offset.x, d.position.y - at.y - offset.y, d.position.z - at.z - offset.z};
        d.touching = field->tree->nodes[0].box.IntersectsBoxSphereWithSphere(d.fieldPosition, d.radius);
    }
    if (GDInterface* device = GDInterface::GetCurrent(); device != nullptr) {
        if (device->pst_ComputingBuffers != nullptr) device->pst_ComputingBuffers->ul_ConstantColor = 0xFFFFFFFFu;
        device->ul_CurrentObjectFlags &= ~GDI_Cul_OF_ClearedPerObject;
    }
    GRA_GrassField_EngineRender(object);
}

void GRA_GrassField_EngineRender(OBJ_tdst_GameObject_* object) {
    GRA_tdst_GrassField* field = GRA_pst_GetGameObjectGrassField(object);
    GDInterface* device = GDInterface::GetCurrent();
    if (field == nullptr || device == nullptr) return;
    const MATH_tdst_Vector_ offset = GraBoundsOffset(object);
    MATH_tdst_Matrix_ world = *object->pst_GlobalMatrix;
    world.T = {world.T.x + offset.x, world.T.y + offset.y, world.T.z + offset.z};
    MATH_tdst_Matrix_ shift;
    MATH_SetIdentityMatrix(&shift);
    MATH_SetTranslation(&shift, &offset);
    const bool pushed = SOFT_l_MatrixStack_Push(&device->st_MatrixStack, &shift) != 0;
    device->SetViewMatrix(device->st_MatrixStack.pst_CurrentMatrix);
    if (!field->tree->nodes.empty()) {
        std::vector<GRA_PatchToRender> list;
        GRA_GetGrassPatchesToRender(field->tree, field->options, 0, &world, &device->st_Camera, &list, -1);
        const float t = GraScaledSeconds() / 10.0f + 4096.0f;
        const auto i = static_cast<int32_t>(t);
        const float f = t - static_cast<float>(i);
        const float s = (3.0f - 2.0f * f) * f * f;
        const float noise = f * GraGradient(i) + s * ((f - 1.0f) * GraGradient(i + 1) - f * GraGradient(i));
        field->windPhase += field->windSpeed / 100.0f * (1.0f + noise);
        MATH_tdst_Vector_ wind{0.0f, 0.0f, 0.0f};
        if (PAG_g_Services.pfn_GetWind != nullptr) (void)PAG_g_Services.pfn_GetWind(object, object->l_SectorIndex, &wind);
        // The wind arrives in world axes; the blades lean in the field's.
        MATH_tdst_Vector_ local;
        MATH_VectorGlobalToLocal(&local, object->pst_GlobalMatrix, &wind);
        for (const GRA_PatchToRender& selected : list) {
            const auto level = static_cast<uint32_t>(std::min(selected.level, static_cast<float>(GRA_C_MaxLevels - 1)));
            GRA_GrassPatch* patch = &field->tree->patches[field->tree->nodes[selected.node].first];
            GRA_PatchStreams* streams = field->cache->GetPatchStreams(patch);
            for (int k = 0; k < GRA_C_Kinds; ++k) {
                const GEO_cl_InstanceStream* stream = streams->streams[k];
                if (stream == nullptr || field->kinds[k].mesh == nullptr) continue;
                const uint32_t first = streams->levelStart[k][level];
                if (first >= stream->mul_InstanceCount) continue;
                GraDrawInstances(device, field, field->kinds[k].mesh, stream, first, local);
            }
        }
    }
    if (pushed) SOFT_l_MatrixStack_Pop(&device->st_MatrixStack);
    device->SetViewMatrix(device->st_MatrixStack.pst_CurrentMatrix);
}

// ---------------------------------------------------------------------------
// Disturbers
// ---------------------------------------------------------------------------

void GRA_DisturbGrass(OBJ_tdst_GameObject_* object, MDF_Disturber* disturber, GRA_tdst_DisturberGrass* grass) {
    grass->previousWord = grass->pendingWord;
    grass->pendingWord = 0;
    const MATH_tdst_Vector_& p = object->pst_GlobalMatrix->T;
    g_GRA_Disturbers.lists[(g_GRA_Disturbers.current + 1) & 1].push_back(
        {disturber, 1, {p.x, p.y, p.z + grass->heightOffset}, {0.0f, 0.0f, 0.0f}, grass->radius, grass->value2,
         grass->value3, grass->value4});
}

void GRA_RemoveDisturber(MDF_Disturber* disturber) {
    for (std::vector<GRA_Disturber>& list : g_GRA_Disturbers.lists) {
        for (size_t i = 0; i < list.size();) {
            if (list[i].disturber == disturber) {
                list[i] = list.back();
                list.pop_back();
            } else {
                ++i;
            }
        }
    }
}
