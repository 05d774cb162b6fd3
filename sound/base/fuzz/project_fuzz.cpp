// Fuzzes the project description's reader: an input is a stored project,
// loaded as the project object through the object manager and, when taken,
// turned into the project settings, whose every table is looked up by the
// ids the record holds; an input is the project as an atomic object image
// (its 40-byte header first). Everything is released after each input. Seeds are
// made by the project writer into SND_PROJECT_FUZZ_SEED_DIR when it is set.
#include <cstddef>
#include <cstdint>
#include <string>

#include "cmake/fuzz_seeds.h"
#include "sound/base/tests/snd_memory_start.h"
#include "engine/base/mem.h"
#include "foundation/vorn_engine.h"
#include "platform/os/os.h"
#include "sound/base/snd_datadir.h"
#include "sound/base/snd_memory.h"
#include "sound/base/snd_project.h"
#include "sound/base/snd_singleton.h"
#include "tools/sndpackage/sndpackage_writer.h"
#include "tools/sndproject/sndproject_writer.h"

namespace {

void WriteSeed(const char* folder, const char* name, const SndProjectWriter::Project& project) {
    SndProjectWriter::Bytes bytes;
    std::string error;
    if (!SndProjectWriter::Build(project, &bytes, &error)) std::abort();
    bytes = SndPackageWriter::AtomicImage(SND_C_ProjectObjectId, SndPackageWriter::kClassProject, bytes);
    (void)fuzzseeds::Write(folder, name, bytes);
}

void WriteSeeds() {
    const char* folder = fuzzseeds::Folder("SND_PROJECT_FUZZ_SEED_DIR");
    if (folder == nullptr) return;
    SndProjectWriter::Project empty;
    WriteSeed(folder, "empty", empty);
    SndProjectWriter::Project full;
    full.loadingMode = "package";
    full.localised = true;
    SndProjectWriter::Reverb reverb;
    reverb.id = 1;
    full.reverbs = {reverb, reverb};
    SndProjectWriter::Occlusion occlusion;
    occlusion.id = 2;
    full.occlusions = {occlusion};
    full.channels = {3, 4, 3};
    SndProjectWriter::SoundTexture texture;
    texture.id = 5;
    texture.resourceId = 0x20000001;
    full.textures = {texture};
    SndProjectWriter::Multilayer layer;
    layer.id = 6;
    full.layers = {layer};
    WriteSeed(folder, "full", full);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    OSInit();
    sndtest::StartSoundMemory();
    InitSndDataImpl();
    SND_fn_vSetCurrentLangDirectory("en");
    WriteSeeds();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    if (size > 0x100000) return 0;
    using Vusk::Private::ObjManager;
    {
        const Vusk::Private::ObjectInfoHandle project =
            ObjManager()->LoadObject(SND_C_ProjectObjectId, bytes, static_cast<uint32_t>(size));
        VuskProjectSettings* settings = TheProjectSettings();
        if (project && settings != nullptr && settings->Initialize(project) == SND_C_ResultOk) {
            const auto* d = static_cast<const _tdstProjectDesc*>(project.GetObjectInternal());
            for (uint32_t i = 0; i < d->ulReverbCount; ++i) {
                if (settings->GetReverbPreset(d->pReverb[i].ulId) == nullptr) std::abort();
            }
            for (uint32_t i = 0; i < d->ulOcclusionCount; ++i) {
                if (settings->GetOcclusionPreset(d->pOcclusion[i].ulId) == nullptr) std::abort();
            }
            for (uint32_t i = 0; i < d->ulMTTChannelCount; ++i) {
                if (settings->GetMultitrackChannelVolume(d->pMTTChannel[i].ulId) == nullptr) std::abort();
            }
            for (uint32_t i = 0; i < d->ulSoundTextureCount; ++i) {
                if (settings->GetSoundTexture(d->pSoundTexture[i].ulId) == nullptr) std::abort();
            }
            for (uint32_t i = 0; i < d->ulMultilayerCount; ++i) {
                if (settings->GetMultilayerParameter(d->pMultilayer[i].ulId) == nullptr) std::abort();
            }
        }
        if (project) (void)ObjManager()->UnloadObject(SND_C_ProjectObjectId);
    }
    SND_vDestroyProjectSettings();
    if (ObjManager()->size() != 0) std::abort();  // every entry went with its holders
    Vusk::Private::ObjectManager::ReleaseInstance();
    CDynamicSingleton<Vusk::VuskRepository>::DestroyInstance();
    return 0;
}
