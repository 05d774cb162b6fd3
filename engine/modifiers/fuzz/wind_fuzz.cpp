// Fuzzes the wind modifier's record: an input is the record. A record that
// is read becomes a registered source on an owner at the origin; it is
// updated, asked whether a point holds it and for the wind a static and a
// dynamic current give there, then destroyed with its owner's references.
// Seeds are made by the object writer into WIND_FUZZ_SEED_DIR when it is set.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "cmake/fuzz_seeds.h"
#include "engine/modifiers/mdf_wind.h"
#include "engine/modifiers/wind.h"
#include "engine/world/object/obj.h"
#include "render/model/fuzz/fuzz_rig.h"
#include "tools/object/object_writer.h"

namespace {

void WriteSeeds() {
    const char* folder = fuzzseeds::Folder("WIND_FUZZ_SEED_DIR");
    if (folder == nullptr) return;
    using namespace ObjWriter;
    for (uint32_t version = 0; version <= 6; ++version) {
        Wind w;
        w.version = version % 2;
        w.source.version = version;
        w.source.minStrength = 0.5f;
        w.source.maxStrength = 2.0f;
        w.source.periodJitter = 0.3f;
        w.source.amplitudeJitter = 0.2f;
        w.source.bias = version % 3 == 0 ? -0.5f : 0.5f;
        w.source.swingAmplitude = 0.4f;
        w.source.nearDistance = 2.0f;
        w.source.farDistance = 8.0f;
        w.source.noShelterTest = 1;
        w.startEvent = 7;
        (void)fuzzseeds::Write(folder, "wind" + std::to_string(version), WriteWind(w));
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    WriteSeeds();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzrig::StartOnce();
    if (CWindManager::GetInstance() == nullptr) CWindManager::CreateInstance();
    MATH_tdst_Matrix_ matrix;
    MATH_SetIdentityMatrix(&matrix);
    OBJ_tdst_GameObject_ owner{};
    owner.pst_GlobalMatrix = &matrix;
    std::vector<char> record(data, data + size);
    auto* wind = new MDF_Wind(&owner, nullptr);
    const uint32_t used = wind->Load(record.data(), static_cast<uint32_t>(record.size()));
    if (used <= size) {
        wind->Reinit();
        wind->Apply(nullptr);
        MATH_tdst_Matrix_ probeMatrix;
        MATH_SetIdentityMatrix(&probeMatrix);
        probeMatrix.T = {0.5f, 3.0f, 0.0f};
        OBJ_tdst_GameObject_ probe{};
        probe.pst_GlobalMatrix = &probeMatrix;
        float distance = 0.0f;
        (void)wind->pst_Source->IsInSource(&probe, &distance);
        CCurrentDynamicWind dynamic;
        MATH_tdst_Vector_ out;
        (void)CWindManager::GetInstance()->GetWind(&probe, &dynamic, &out);
        dynamic.f_LastScanTime = -1.0f;
        (void)CWindManager::GetInstance()->GetWind(&probe, &dynamic, &out);
        wind->OnDeactivate();
    }
    MDF_Modifier_Destroy(wind);
    if (CWindManager::GetInstance()->st_Sources.ul_NbElems != 0) std::abort();
    return 0;
}
