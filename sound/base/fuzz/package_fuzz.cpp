// Fuzzes the atomic object loader and the package file reader. The first
// byte picks: even, the rest is an atomic object image, loaded, walked for
// its dependencies, reloaded and unloaded; odd, the rest is a package's
// language-independent file, loaded beside a fixed localised file and a
// fixed nested file "n.pk", its streamed objects looked up, then unloaded.
// A loaded resource is asked whether it loops and how long it is, and its
// wave-marker names are read to their ends. After each
// input the registry must be empty. Seeds, of every resource kind the writer
// makes, are made by the package writer into SND_PACKAGE_FUZZ_SEED_DIR when
// it is set.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "cmake/fuzz_seeds.h"
#include "sound/base/tests/snd_memory_start.h"
#include "engine/base/mem.h"
#include "foundation/vorn_engine.h"
#include "platform/dvd/dvd.h"
#include "platform/os/os.h"
#include "sound/base/snd_atomic.h"
#include "sound/base/snd_datadir.h"
#include "sound/base/snd_file.h"
#include "sound/base/snd_memory.h"
#include "sound/base/snd_package.h"
#include "sound/base/snd_singleton.h"
#include "sound/playback/snd_play_layer.h"
#include "tools/sndpackage/sndpackage_writer.h"

namespace {

namespace W = SndPackageWriter;
namespace fs = std::filesystem;

// The id under which atomic images are loaded. The atomic seeds are built with it too, so a seed
// that lists it among its elements refers to itself.
constexpr uint32_t kFuzzedId = 0x20000001;
// Set once by LLVMFuzzerInitialize before the first WriteFile, which resolves names against it. It
// is also the disc root given to the engine.
std::string g_disc;

// Opening truncates an existing file, so a shorter input leaves no tail of a longer one. The
// stream closes on return, which puts the bytes in place before the caller loads them.
void WriteFile(const std::string& name, const W::Bytes& bytes) {
    std::ofstream out(fs::path(g_disc) / name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Without a seed folder this returns at once and fuzzing goes on unseeded. A sample, multitrack or
// manifest that the writer refuses aborts the run, so such a seed can't go missing unnoticed.
void WriteSeeds() {
    const char* folder = fuzzseeds::Folder("SND_PACKAGE_FUZZ_SEED_DIR");
    if (folder == nullptr) return;
    // The {0} here and the {1} of the package seeds match the parity of the selector byte that
    // LLVMFuzzerTestOneInput tests: even for an atomic image, odd for a package.
    auto atomic = [&](const char* name, const W::Bytes& image) { (void)fuzzseeds::Write(folder, name, image, {0}); };
    W::Event play{kFuzzedId, 1};
    play.resource = 0x20000002;
    play.rolloff = 0x70000001;
    atomic("event1", W::EventImage(play));
    W::Event stopAndGo{kFuzzedId, 4};
    stopAndGo.second = 0x10000002;
    atomic("event4", W::EventImage(stopAndGo));
    W::Event stop{kFuzzedId, 2};
    stop.first = 0x10000002;
    stop.fade = 0.5f;
    atomic("event2", W::EventImage(stop));
    W::Event choice{kFuzzedId, 11};
    choice.reevaluate = true;
    choice.switchId = 3;
    choice.second = 0x10000002;
    choice.cases = {{1, 0x10000002}, {2, 0x10000003}};
    atomic("event11", W::EventImage(choice));
    W::Event multi{kFuzzedId, 12};
    // The same event is listed twice, so the seed holds a repeated dependency.
    multi.events = {0x10000002, 0x10000003, 0x10000002};
    atomic("event12", W::EventImage(multi));
    atomic("silence", W::SilenceImage(kFuzzedId, 0.5f));
    atomic("rolloff", W::RolloffImage({kFuzzedId, {{0, 0}, {0x10000, -0x60000}}}));
    // One sample object is changed step by step and rebuilt for each seed. Settings stay until
    // reset, so encoding, streamed and headBytes must be put back before the next variant, or they
    // would leak into it.
    W::Sample sample;
    sample.id = kFuzzedId;
    sample.dataId = 0x30000001;
    sample.wave = W::Tones(8000, 2, {440.0f}, 0.005f, 0.5f);
    W::SampleImages images;
    std::string error;
    if (!W::BuildSample(sample, &images, &error)) std::abort();
    atomic("sample_pcm", images.resource);
    atomic("data", images.data);
    sample.encoding = W::Encoding::ConsoleAdpcm;
    if (!W::BuildSample(sample, &images, &error)) std::abort();
    atomic("sample_adpcm", images.resource);
    sample.encoding = W::Encoding::Pcm16;
    sample.streamed = true;
    sample.headBytes = 64;
    if (!W::BuildSample(sample, &images, &error)) std::abort();
    atomic("sample_streamed", images.resource);
    sample.streamed = false;
    sample.headBytes = 0;
    // Two markers share a name at different times, so the seed covers a list whose names aren't
    // unique.
    sample.markers = {{"start", 0.0f}, {"beat", 0.25f}, {"beat", 0.5f}};
    if (!W::BuildSample(sample, &images, &error)) std::abort();
    atomic("sample_markers", images.resource);
    W::MultiTrack multitrack;
    multitrack.id = kFuzzedId;
    multitrack.dataId = 0x30000001;
    multitrack.loop = true;
    multitrack.markers = {{"bar1", 0.0f}, {"bar2", 0.5f}};
    for (int t = 0; t < 2; ++t) multitrack.tracks.push_back({W::Tones(8000, 1, {440.0f}, 0.005f, 1.0f)});
    if (!W::BuildMultiTrack(multitrack, &images, &error)) std::abort();
    atomic("multitrack_markers", images.resource);
    W::Theme theme;
    theme.id = kFuzzedId;
    // The second part names the theme itself, which gives the dependency walk a cycle.
    theme.parts = {{0x20000002}, {kFuzzedId, true, false, 2}, {0x20000003, false, true, 0}};
    theme.passes = 2;
    theme.loopStart = 1;
    theme.outro = 0x20000003;
    atomic("theme", W::ThemeImage(theme));
    // Containers naming themselves too: the walks over their elements must
    // end.
    W::Sequence sequence;
    sequence.id = kFuzzedId;
    sequence.elements = {0x20000002, kFuzzedId, 0x20000003};
    sequence.looping = true;
    sequence.loopStart = 1;
    sequence.loopEnd = 2;
    sequence.loopCount = 3;
    sequence.seconds = 1.0f;
    atomic("sequence", W::SequenceImage(sequence));
    W::Random random;
    random.id = kFuzzedId;
    // The weights and the silence weight add up to a round total: 0x4000 + 0x8000 + 0x4000 =
    // 0x10000. The second element is the object itself.
    random.elements = {{0x20000002, 0x4000, false}, {kFuzzedId, 0x8000, true}};
    random.silenceWeight = 0x4000;
    random.shuffle = true;
    atomic("random", W::RandomImage(random));
    W::Switch choose;
    choose.id = kFuzzedId;
    // The default value 20 is also the value of the second element, which is the switch's own id.
    choose.elements = {{0x20000002, 10}, {kFuzzedId, 20}};
    choose.switchId = 3;
    choose.defaultValue = 20;
    choose.dynamic = true;
    atomic("switch", W::SwitchImage(choose));
    W::MultiLayer layers;
    layers.id = kFuzzedId;
    // The point lists differ in length on purpose of coverage: one holds a single pair, the others
    // two. The second layer refers back to the multilayer.
    layers.layers = {{0x20000002, 0xFFFFFFFFu, false, {{0, 1, {{0.0f, -20.0f}, {10.0f, 0.0f}}}, {2, 2, {{0.0f, 0.0f}}}}},
                     {kFuzzedId, 4, true, {{1, 1, {{0.0f, 0.5f}, {1.0f, 2.0f}}}}}};
    atomic("multilayer", W::MultiLayerImage(layers));
    W::Event strike{kFuzzedId, 1};
    strike.resource = 0x20000002;
    strike.synthesis = true;
    atomic("event1_synthesis", W::EventImage(strike));

    // One package whose objects refer to each other, some before their own line: event 0x10000002
    // names 0x10000003, which is defined last. The streamed sample's data id, 0x30000001, is the
    // one the target looks up after loading, so change both together.
    std::istringstream manifest(
        "package f\n"
        "wave w rate=8000 channels=1 beat=0.005 notes=440,0\n"
        "sample id=0x20000001 data=0x30000001 wav=w streamed=1 head=32\n"
        "sample id=0x20000002 data=0x30000002 wav=w encoding=adpcm markers=a:0,b:0.001\n"
        "multitrack id=0x20000008 data=0x30000008 channel=0x100 tracks=w,w markers=bar:0,half:0.5\n"
        "theme id=0x20000009 parts=0x20000008,0x20000002*2 passes=0 loopstart=1\n"
        "silence id=0x20000003 seconds=0.25\n"
        "sequence id=0x20000006 elements=0x20000002,0x20000003 loop=0:1:2 seconds=0.5\n"
        "random id=0x20000007 elements=0x20000006:0x8000:0,0x20000003 silence=0x1000 shuffle=1\n"
        "switch id=0x20000008 elements=0x20000002:10,0x20000003:20 switchid=3 default=20 dynamic=1\n"
        "multilayer id=0x20000009 layers=0x20000002@vol:1:0/-20:10/0;0x20000003!4~@pitch:2:0/0.5:1/2@pan:2:0/0:1/128\n"
        "synthesis id=0x2000000A modes=523:1.0:-6,1414:0.5:-14 contact=0.001 gain=0.05\n"
        "event id=0x10000006 kind=1 resource=0x2000000A synthesis=1\n"
        "rolloff id=0x70000001 points=0:0,0x10000:0xFFFA0000\n"
        "event id=0x10000001 kind=1 resource=0x20000001 rolloff=0x70000001\n"
        "event id=0x10000002 kind=4 first=0x10000001 second=0x10000003 fade=0.5 stopall=1\n"
        "event id=0x10000004 kind=11 switch=2 reevaluate=1 second=0x10000001 cases=1:0x10000001,2:0x10000003\n"
        "event id=0x10000005 kind=2 first=0x10000001 fade=0.25\n"
        "event id=0x10000003 kind=12 events=0x10000001,0x10000001\n");
    W::Output output;
    if (!W::BuildFromManifest(manifest, ".", &output, &error)) std::abort();
    (void)fuzzseeds::Write(folder, "package", output.files[0].second, {1});
    // The nested name must match the n.pk that LLVMFuzzerInitialize writes. That file holds object
    // 0x20000005 and this one 0x20000004, so the two don't collide.
    W::PackageFile nesting;
    nesting.objects.emplace_back(0x20000004, W::SilenceImage(0x20000004, 1.0f));
    nesting.streamed = {{0x30000009, "f.spk", 40, 0}, {0x3000000A, "g.spk", 80, 0}};
    nesting.nested = {"n.pk"};
    (void)fuzzseeds::Write(folder, "nesting", W::BuildPackageFile(nesting), {1});
}

}  // namespace

// libFuzzer calls this once before the first input. The disc folder and its files come first, then
// the sound system over them, then the loaders, which the later loads rely on.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char pattern[] = "/tmp/sndpackage_fuzzXXXXXX";
    // mkdtemp replaces the X characters in place, so the pattern must be a writable array. The
    // result points into that local array and is copied to g_disc before it goes out of scope.
    const char* made = mkdtemp(pattern);
    if (made == nullptr) std::abort();
    g_disc = made;
    // The localised f.lpk and the nested n.pk stay as written here for the whole run. Only f.pk is
    // replaced, by each odd input.
    WriteFile("f.lpk", W::BuildPackageFile({}));
    W::PackageFile nested;
    nested.objects.emplace_back(0x20000005, W::SilenceImage(0x20000005, 1.0f));
    WriteFile("n.pk", W::BuildPackageFile(nested));
    WriteFile("f.pk", W::BuildPackageFile({}));

    if (!sndtest::StartSoundFilesOnDisc(g_disc.c_str())) std::abort();
    // The target checks for leftovers straight after unloading, so loading must not be still under
    // way on another thread.
    SND_fn_vSetUseASyncLoadingThread(false);
    // Every resource kind the engine loads, the play layer's too.
    SND_fn_vInstallPlayLayerLoaders();
    WriteSeeds();
    return 0;
}

// Inputs share one process, so each must leave nothing behind. Both branches therefore end in the
// same registry check, and the managers are torn down before returning.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    // At least the selector byte is needed. The cap of 0x100000 bytes bounds the work per input
    // and keeps the payload length well within uint32_t.
    if (size < 1 || size > 0x100000) return 0;
    using Vusk::Private::ObjManager;
    const uint8_t* data = bytes + 1;
    const auto length = static_cast<uint32_t>(size - 1);
    if ((bytes[0] & 1) == 0) {
        {
            // The handle lives in an inner block so that it is gone before the registry is
            // counted. Declared further out, it would still be a holder at that point.
            const Vusk::Private::ObjectInfoHandle handle = ObjManager()->LoadObject(kFuzzedId, data, length);
            // An empty handle means the image was refused. There is nothing to walk or unload
            // then, but the registry must still be empty below.
            if (handle) {
                // The image may be of another kind, so the type is checked before the cast: only a
                // resource may be read as _tdstBlockResourceMem.
                if (handle.GetObjectInternal() != nullptr && SND_GetAtomicObjectType(handle) == SND_C_ObjectClassResource) {
                    // Held while the resource and its marker names are read through raw pointers,
                    // and released at the end of this block, before the object is reloaded and
                    // unloaded.
                    VuskDataAutoLock lock;
                    const auto* resource = static_cast<const _tdstBlockResourceMem*>(handle.GetObjectInternal());
                    (void)resource->IsLoopingResource();
                    (void)resource->GetResourceLength();
                    // Every name a loaded list holds ends inside the data.
                    const _tdstWaveMarkerList markers = SND_fn_stGetWaveMarkerList(*resource);
                    for (uint32_t i = 0; i < markers.ulCount; ++i) (void)std::strlen(markers.Name(i));
                }
                (void)SND_IsLoadedAtomicObjectImpl(kFuzzedId, true, true);
                (void)VuskObjectFactory::LoadDependencies(kFuzzedId);
                (void)ObjManager()->ReloadObject(kFuzzedId, data, length);
                (void)ObjManager()->UnloadObject(kFuzzedId);
            }
        }
    } else {
        WriteFile("f.pk", W::Bytes(data, data + length));
        // Runs after the new f.pk is written and closed, and before the manager opens the package.
        if (!DVDHostSetRoot(g_disc.c_str())) std::abort();
        SND_PackageManager* manager = SND_PackageManager::Instance();
        void* handle = manager->Handles().CreatePackageHandleEntry("f");
        // The two calls report success differently: 0 from LoadPackageImpl, 1 from
        // UnloadPackageImpl. A refused package is a normal outcome and skips the unload, while a
        // loaded one that fails to unload aborts.
        if (manager->LoadPackageImpl(handle, "f") == 0) {
            (void)SND_GetStreamedPackageFileName(0x30000001);
            (void)SND_GetStreamedPackageFileOffset(0x30000001);
            if (manager->UnloadPackageImpl(handle) != 1) std::abort();
        }
        // Checked after a refused load as well, so a package that fails halfway must not stay
        // counted or leave its streamed object registered.
        if (manager->GetLoadedPackageCount() != 0 || manager->IsStreamedObjectRegistered(0x30000001)) std::abort();
        // Drops the manager together with the handle entry made above, so the next package input
        // doesn't build on this one's state.
        SND_PackageManager::DestroyInstance();
    }
    if (ObjManager()->size() != 0) std::abort();  // every entry went with its holders
    // Comes after the count, which has to see the registry this input used.
    Vusk::Private::ObjectManager::ReleaseInstance();
    return 0;
}
