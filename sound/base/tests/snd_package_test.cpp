// Package files and the package manager's synchronous side: loading,
// counting and unloading, the rollback of a failed package, the reader's
// checks of a file, the streamed objects' names and offsets, package handles
// and the reload of localised parts after a language change.
#include <cstring>
#include <fstream>

#include "sound/base/tests/snd_package_test_support.h"
#include "sound/playback/snd_music_resource.h"
#include "sound/playback/snd_play_layer.h"

namespace {

using namespace sndtest;
using Vusk::Private::ObjectInfoHandle;
using Vusk::Private::ObjManager;

// kA to kC go into the main files, while kL stands for an object in a package's localised part.
constexpr uint32_t kA = 0x20000010, kB = 0x20000011, kC = 0x20000012, kL = 0x20000020;

// Overwrites four bytes in place, lowest byte first: 12 becomes 0C 00 00 00. It never grows the
// buffer, so the caller must have at + 4 bytes there already.
void PutLe(W::Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

using PackageManagerTest = PackageTest;

TEST_F(PackageManagerTest, ASecondLoadOnlyCountsAndTwoUnloadsRestoreTheRegistry) {
    W::PackageFile pk = Silences({kA, kB});
    W::Event play{0x10000001, 1};
    // Makes the event depend on the sound packed beside it.
    play.resource = kA;
    pk.objects.emplace_back(play.id, W::EventImage(play));
    WritePackage("a", pk, Silences({kL}));
    Remount();
    const uint32_t before = Objects();
    void* handle = Load("a");
    EXPECT_EQ(handle, reinterpret_cast<void*>(1));
    // Four new entries: kA, kB and the event from the main file, and kL from the localised one.
    EXPECT_EQ(Objects(), before + 4);
    EXPECT_TRUE(Manager().Handles().IsLoaded(handle));

    // The files go: the second load reads nothing.
    WriteBytes("a.pk", {});
    WriteBytes("a.lpk", {});
    Remount();
    // With both files empty, a load that tried to read them would fail. Getting the same handle
    // shows that the package was found by name and only counted.
    EXPECT_EQ(Load("a"), handle);
    EXPECT_EQ(Manager().GetPackageRefCount(handle), 2);

    EXPECT_EQ(Manager().UnloadPackageImpl(handle), 1);
    // The first unload only lowers the package count from 2 to 1, so the objects must still be
    // there; the second one removes them.
    EXPECT_TRUE(IsLoaded(kA));
    EXPECT_EQ(Manager().UnloadPackageImpl(handle), 1);
    EXPECT_EQ(Objects(), before);
    EXPECT_EQ(Manager().GetLoadedPackageCount(), 0u);
    // Each load request counted the handle once and the unload of the
    // package gave one count back; the other goes with an unload that finds
    // no package.
    EXPECT_EQ(Manager().Handles().NameCount(), 1u);
    // The result is 0 because no package is found, yet the call still takes the last count off the
    // handle's name.
    EXPECT_EQ(Manager().UnloadPackageImpl(handle), 0) << "nothing left to unload";
    EXPECT_EQ(Manager().Handles().NameCount(), 0u);
}

TEST_F(PackageManagerTest, AForcedUnloadGivesBackEveryLoad) {
    WritePackage("a", Silences({kA}));
    Remount();
    void* handle = Load("a");
    Load("a");
    Load("a");
    EXPECT_EQ(Manager().GetPackageRefCount(handle), 3);
    // One call takes the count from 3 to 0 and unloads the objects, where the ordinary unload
    // would need three.
    EXPECT_EQ(Manager().ForceUnloadPackage(handle), 1);
    EXPECT_EQ(Manager().GetPackageRefCount(handle), 0);
    EXPECT_FALSE(IsLoaded(kA));
    EXPECT_EQ(Manager().ForceUnloadPackage(handle), 0);
}

TEST_F(PackageManagerTest, AnObjectAlreadyLoadedIsNotReadAgainButGetsALoadMore) {
    const W::Bytes image = Silence(kA);
    // The test's own load, count 1, made before the package exists. The handle it returns is
    // dropped at once, and the load count alone keeps the object.
    ASSERT_TRUE(ObjManager()->LoadObject(kA, image.data(), static_cast<uint32_t>(image.size())));
    // The package's copy would be refused: it is never read.
    W::PackageFile pk;
    pk.objects.emplace_back(kA, W::AtomicImage(kA, 0x60000000, W::Bytes(128, 0)));
    WritePackage("a", pk);
    Remount();
    void* handle = Load("a");
    // One load belongs to the test and one to the package, although the package's image was never
    // used.
    EXPECT_EQ(ObjManager()->get(kA).GetLoadCount(), 2u);
    EXPECT_EQ(Manager().UnloadPackageImpl(handle), 1);
    // Unloading the package gives back only its own load, so the test's load remains and is
    // returned below.
    EXPECT_EQ(ObjManager()->get(kA).GetLoadCount(), 1u);
    EXPECT_EQ(ObjManager()->UnloadObject(kA), SND_C_ResultOk);
}

TEST_F(PackageManagerTest, TheHeaderIsCheckedOnlyForTheVersionAndTheIndexSizeRoundsDown) {
    W::Bytes file = W::BuildPackageFile(Silences({kA}));
    // Bytes 0 and 3 are overwritten with arbitrary values, and the package must load all the same.
    file[0] = 0xEE;
    file[3] = 0xDD;
    // An index of 12 bytes: one entry and four bytes ignored.
    PutLe(file, 4, 12);
    // The header takes 64 bytes and the single entry 8, so the padding goes in at 72. It moves the
    // image to 76, where an index of 12 bytes says it begins.
    file.insert(file.begin() + 72, {9, 9, 9, 9});
    WriteBytes("a.pk", file);
    Write("a.lpk", {});
    Remount();
    void* handle = Load("a");
    EXPECT_TRUE(IsLoaded(kA));
    EXPECT_EQ(Manager().UnloadPackageImpl(handle), 1);
}

// Every refusal of the reader: the package fails as a whole, nothing of it
// stays loaded or registered, and its handle goes.
TEST_F(PackageManagerTest, ABadFileLoadsNothingAndLosesNothing) {
    const W::PackageFile good = [] {
        W::PackageFile f = Silences({kA, kB});
        // A streamed registration gives every case something besides the objects that has to be
        // undone.
        f.streamed.push_back({0x30000001, "a.spk", 40, 0});
        return f;
    }();
    const W::Bytes goodBytes = W::BuildPackageFile(good);
    // A 64-byte header, two index entries of 8 bytes, and two images of 40 header and 128 data
    // bytes: 64 + 16 + 336 = 416.
    const size_t imagesEnd = 64 + 16 + 2 * (40 + 128);
    // From 416 on: the count at 416, the block size at 420, the name from 424 with its terminator
    // at 429, and the info at 430. The cases below reach these fields by adding 8 + 5 and 14 + 4.
    const size_t streamedAt = imagesEnd;  // count, block size, "a.spk\0", one info
    // Works on a fresh copy each time, so every case differs from the good file by its own change
    // alone.
    auto with = [&](auto change) {
        W::Bytes b = goodBytes;
        change(b);
        return b;
    };
    W::PackageFile nestedMissing = good;
    nestedMissing.nested = {"missing.pk"};
    W::PackageFile nestedSelf = good;
    nestedSelf.nested = {"a.pk"};
    W::PackageFile nestedLoop = good;
    nestedLoop.nested = {"loop.pk"};
    W::PackageFile failingImage = good;
    // Added behind kA and kB, so the file holds two good objects ahead of the refused one, and
    // those must not stay loaded either.
    failingImage.objects.emplace_back(0x10000009, W::AtomicImage(0x10000009, 0x10000000, W::Bytes(68, 0)));
    W::PackageFile version = good;
    version.minor = 1;
    W::PackageFile oldVersion = good;
    oldVersion.major = 33;

    struct Case {
        const char* what;
        W::Bytes pk;
        // The localised file is absent in this case; in the others it is present and empty, so the
        // failure comes from the main file.
        bool localisedMissing;
    };
    // An index entry is an id followed by a size, so byte 68 holds the first image's size and byte
    // 76 the second's. A size of 39 is one short of the 40-byte image header, and a cut at 300
    // falls inside the second image, which spans 248 to 416.
    const Case cases[] = {
        {"the localised file is missing", goodBytes, true},
        {"version 34.1", W::BuildPackageFile(version), false},
        {"version 33.0", W::BuildPackageFile(oldVersion), false},
        {"a header cut short", W::Bytes(goodBytes.begin(), goodBytes.begin() + 40), false},
        {"an index past the file", with([](W::Bytes& b) { PutLe(b, 4, 0x7FFFFFF0); }), false},
        {"an image shorter than its header", with([](W::Bytes& b) { PutLe(b, 68, 39); }), false},
        {"an image past the file", with([](W::Bytes& b) { PutLe(b, 76, 0x10000); }), false},
        {"an image whose object is refused", W::BuildPackageFile(failingImage), false},
        {"cut inside the images", W::Bytes(goodBytes.begin(), goodBytes.begin() + 300), false},
        {"cut before the streamed section", W::Bytes(goodBytes.begin(), goodBytes.begin() + imagesEnd + 4), false},
        {"streamed names without a terminator", with([&](W::Bytes& b) { b[streamedAt + 8 + 5] = 'x'; }), false},
        {"a streamed name offset past its block", with([&](W::Bytes& b) { PutLe(b, streamedAt + 14 + 4, 6); }), false},
        {"more streamed infos than the file holds", with([&](W::Bytes& b) { PutLe(b, streamedAt, 1000); }), false},
        {"the nested section cut short", W::Bytes(goodBytes.begin(), goodBytes.end() - 4), false},
        {"no nested section", W::Bytes(goodBytes.begin(), goodBytes.end() - 8), false},
        {"a nested name without a terminator",
         with([](W::Bytes& b) {
             // The good file ends with the nested count and the size of the name block, both 0.
             // They become one name of 3 bytes, and the three letters added after them leave no
             // room for a terminator.
             PutLe(b, b.size() - 8, 1);
             PutLe(b, b.size() - 4, 3);
             b.insert(b.end(), {'a', '.', 'p'});
         }),
         false},
        {"a nested file that is missing", W::BuildPackageFile(nestedMissing), false},
        {"a file that nests itself", W::BuildPackageFile(nestedSelf), false},
        {"files that nest each other", W::BuildPackageFile(nestedLoop), false},
    };
    W::PackageFile loopBack;
    // Closes the circle: a.pk names loop.pk, which names a.pk again, so the reader has to notice a
    // file that is already being loaded further up.
    loopBack.nested = {"a.pk"};
    Write("loop.pk", loopBack);
    Write("a.lpk", {});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteBytes("a.pk", c.pk);
        if (c.localisedMissing) {
            // Only this case removes the file; the other branch writes it again, so the order of
            // the cases does not matter.
            std::filesystem::remove(std::filesystem::path(m_disc.Root()) / "a.lpk");
        } else {
            Write("a.lpk", {});
        }
        Remount();
        ErrorWriterRecorder errors;
        Load("a", 1);
        EXPECT_EQ(Objects(), 0u);
        EXPECT_FALSE(Manager().IsStreamedObjectRegistered(0x30000001));
        // The load creates the handle's name before it can know that the file is bad, so the
        // failure has to take that name back as well.
        EXPECT_EQ(Manager().Handles().NameCount(), 0u);
        EXPECT_EQ(Manager().GetLoadedPackageCount(), 0u);
    }
    // The same package, whole, loads.
    WriteBytes("a.pk", goodBytes);
    Write("a.lpk", {});
    Remount();
    void* handle = Load("a");
    EXPECT_TRUE(Manager().IsStreamedObjectRegistered(0x30000001));
    EXPECT_EQ(Manager().UnloadPackageImpl(handle), 1);
}

TEST_F(PackageManagerTest, StreamedObjectsAreFoundByNameAndOffsetAndCountedPerPackage) {
    W::PackageFile first = Silences({kA});
    first.streamed = {{0x30000001, "first.spk", 1000, 7}, {0x30000002, "first.spk", 5000, 0}};
    W::PackageFile second = Silences({kB});
    // The same streamed id as in the first package, but with another file and offset, so that two
    // registrations compete for it.
    second.streamed = {{0x30000001, "second.spk", 40, 0}};
    WritePackage("first", first);
    WritePackage("second", second);
    Remount();
    void* one = Load("first");
    void* two = Load("second");
    struct Case {
        uint32_t id;
        const char* name;
        uint32_t offset;
    };
    // The third id belongs to no package and gets an empty name and offset 0 instead of a null
    // pointer.
    const Case cases[] = {{0x30000001, "first.spk", 1000}, {0x30000002, "first.spk", 5000}, {0x30000003, "", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_STREQ(SND_GetStreamedPackageFileName(c.id), c.name) << "the first registration stays";
        EXPECT_EQ(SND_GetStreamedPackageFileOffset(c.id), c.offset);
    }
    EXPECT_FALSE(Manager().IsStreamedObjectRegistered(0x30000003)) << "asking inserts nothing";

    EXPECT_EQ(Manager().UnloadPackageImpl(one), 1);
    // The entry was counted twice. It keeps the name from the first registration even though that
    // package is gone, and goes only with the second unload.
    EXPECT_STREQ(SND_GetStreamedPackageFileName(0x30000001), "first.spk") << "still held by the second package";
    // Only the first package listed this id, so its single count is gone.
    EXPECT_FALSE(Manager().IsStreamedObjectRegistered(0x30000002));
    EXPECT_EQ(Manager().UnloadPackageImpl(two), 1);
    EXPECT_FALSE(Manager().IsStreamedObjectRegistered(0x30000001));

    // In package mode a streamed object's file name is its package file's.
    Vusk::TheRepository()->m_lProjectLoadingMode.store(Vusk::SND_C_LoadingModePackage);
    one = Load("first");
    sndCString name;
    (void)SND_GetAtomicObjectFileName(0x30000002, true, false, &name);
    // 0x30000002 is an entry inside first.spk, so in this mode the name comes from the package
    // registration.
    EXPECT_STREQ(name, "first.spk");
    EXPECT_EQ(Manager().UnloadPackageImpl(one), 1);
}

TEST_F(PackageManagerTest, ANestedPackageLoadsWithItsParentAndItsFailureUndoesTheParent) {
    W::PackageFile outer = Silences({kA});
    outer.nested = {"inner.pk"};
    W::PackageFile inner = Silences({kB});
    inner.nested = {"deep.pk"};
    WritePackage("a", outer);
    // The nested files get no localised part of their own, and the load below succeeds without
    // one.
    Write("inner.pk", inner);
    Write("deep.pk", Silences({kC}));
    Remount();
    void* handle = Load("a");
    EXPECT_TRUE(IsLoaded(kA) && IsLoaded(kB) && IsLoaded(kC));
    // A single unload of the outer handle removes the objects of all three files.
    EXPECT_EQ(Manager().UnloadPackageImpl(handle), 1);
    EXPECT_EQ(Objects(), 0u);

    W::PackageFile badDeep;
    // The wrong version is in the innermost file, so the failure has to pass through two levels of
    // nesting to reach the load of a.
    badDeep.major = 1;
    Write("deep.pk", badDeep);
    Remount();
    ErrorWriterRecorder errors;
    Load("a", 1);
    EXPECT_EQ(Objects(), 0u) << "the outer and middle files' objects are undone too";
    bool reported = false;
    // Searches all recorded messages, because the failure may be reported along with others and
    // its position is not fixed.
    for (const std::string& text : errors.Seen()) reported = reported || text.find("Could not load huge objects package.") != std::string::npos;
    EXPECT_TRUE(reported);
}

TEST_F(PackageManagerTest, HandlesFollowNamesAndTheNameTableGrowsByTheGoldenRatio) {
    Vusk::PackageHandleRepository& handles = Manager().Handles();
    std::vector<void*> made;
    // 33 names are just enough to outgrow a table of 32.
    for (int i = 0; i < 33; ++i) {
        std::string name = "p";
        name += std::to_string(i);
        made.push_back(handles.CreatePackageHandleEntry(name.c_str()));
    }
    // Handles are running numbers from 1, not addresses, so p0 has 1 and p32 has 33.
    for (int i = 0; i < 33; ++i) EXPECT_EQ(made[i], reinterpret_cast<void*>(uintptr_t(i + 1)));
    // 32 times the golden ratio is 51.8, which rounded up gives 52.
    EXPECT_EQ(handles.NameCapacity(), 52u);
    EXPECT_EQ(handles.CreatePackageHandleEntry("p7"), made[7]) << "the same name, the same handle";
    // p7 was requested twice, so this takes it from two counts to one and its name stays in the
    // table.
    handles.DestroyPackageHandle(made[7]);
    EXPECT_EQ(handles.NameCount(), 33u) << "one count left on p7";
    // This call returns 0 when the entry was made and 1 when it was refused. Both the handle and
    // the name have to be free, and the next lines try each in turn.
    EXPECT_EQ(handles.CreateEntryForSpecifiedPackageHandle(made[7], "other"), 1) << "the handle is taken";
    EXPECT_EQ(handles.CreateEntryForSpecifiedPackageHandle(reinterpret_cast<void*>(99), "p3"), 1) << "the name is taken";
    EXPECT_EQ(handles.CreateEntryForSpecifiedPackageHandle(reinterpret_cast<void*>(99), "q"), 0);
    // Handle 99 is not in made, so the loop below would not give it back.
    handles.DestroyPackageHandle(reinterpret_cast<void*>(99));
    for (void* h : made) handles.DestroyPackageHandle(h);
    handles.DestroyPackageHandle(made[7]);
    EXPECT_EQ(handles.NameCount(), 0u);
    handles.Reset();
    // The next handle number is state apart from the table: emptying the table did not bring it
    // back to 1, so the reset has to.
    EXPECT_EQ(handles.CreatePackageHandleEntry("again"), reinterpret_cast<void*>(1)) << "counting starts over after a reset";
    handles.DestroyPackageHandle(reinterpret_cast<void*>(1));
}

// Packages A, B (with a localised part) and C, loaded in that order; the
// language goes from English to French.
TEST_F(PackageManagerTest, ALanguageChangeReloadsLocalisedPartsWithAndWithoutStacking) {
    // The two languages carry different ids, so the loaded object tells which localised part was
    // read.
    constexpr uint32_t kEnglish = 0x20000030, kFrench = 0x20000031;
    for (const bool stacking : {false, true}) {
        SCOPED_TRACE(stacking ? "stacking on" : "stacking off");
        // A global setting that outlives the test, which is why it is switched off again after the
        // loop.
        SND_fn_vSetHLPStackingViolationWarning(stacking);
        // The files are written again in each round because the round before removed C.pk.
        WritePackage("A", Silences({kA}));
        Write("B.pk", Silences({kB}));
        // B is the only package whose localised part lies in language directories, so it is the
        // one that a change of language concerns directly.
        Write("en/B.lpk", Silences({kEnglish}));
        Write("fr/B.lpk", Silences({kFrench}));
        WritePackage("C", Silences({kC}));
        Remount();
        SND_fn_vSetCurrentLangDirectory("en");
        void* a = Load("A");
        void* b = Load("B");
        void* c = Load("C");
        // These are references, not loads: they keep the entries in place but would not stop a
        // record from being unloaded, so the pointer comparison below means something.
        const ObjectInfoHandle keepA = ObjManager()->GetObjectHandle(kA);
        const ObjectInfoHandle keepC = ObjManager()->GetObjectHandle(kC);
        const void* recordA = keepA.GetObjectInternal();
        ASSERT_TRUE(IsLoaded(kEnglish));

        SND_fn_vSetCurrentLangDirectory("fr");
        // B has to be reloaded in both rounds. With stacking on, C is taken off and loaded again
        // too, because it was loaded after B; A lies below B and stays.
        Manager().ReloadPackagesForLanguageChange();
        EXPECT_FALSE(IsLoaded(kEnglish));
        EXPECT_TRUE(IsLoaded(kFrench));
        EXPECT_EQ(keepA.GetObjectInternal(), recordA) << "A is never touched";
        EXPECT_TRUE(IsLoaded(kB) && IsLoaded(kC));
        SND_PackageManager::LoadedPackage* package = nullptr;
        // Callers still hold the handle from the first load, so the reloaded package has to come
        // back under the same one.
        EXPECT_EQ(Manager().GetExistingPackageHandle("B", &package), b) << "the old handle";
        EXPECT_EQ(Manager().GetExistingPackageHandle("C", &package), c);
        EXPECT_EQ(Manager().GetPackageRefCount(c), 1);

        // C's files go: only a stacked reload reads C again, and then loses it.
        std::filesystem::remove(std::filesystem::path(m_disc.Root()) / "C.pk");
        Remount();
        SND_fn_vSetCurrentLangDirectory("en");
        Manager().ReloadPackagesForLanguageChange();
        EXPECT_EQ(IsLoaded(kC), !stacking);
        // With stacking off, C was never unloaded and keeps its count of 1. With stacking on, it
        // was unloaded, could not be read again and has no count left.
        EXPECT_EQ(Manager().GetPackageRefCount(c), stacking ? 0 : 1);
        EXPECT_TRUE(IsLoaded(kEnglish));
        EXPECT_EQ(keepA.GetObjectInternal(), recordA);

        // Clears both rounds alike, whether C is still loaded or already lost, so the next round
        // starts without packages.
        Manager().UnloadLoadedPackages();
        EXPECT_EQ(Manager().GetLoadedPackageCount(), 0u);
        EXPECT_FALSE(IsLoaded(kA) || IsLoaded(kB) || IsLoaded(kEnglish));
        (void)a;
    }
    SND_fn_vSetHLPStackingViolationWarning(false);
}

}  // namespace

namespace {

// The sample disc's packages, built from their manifests as the disc builder
// does, load in package mode with every event's dependencies (the music's
// theme and multitracks through the play layer's loaders, as the program
// installs them before it loads a package), and each music part's streamed
// image lies where the package says.
TEST_F(PackageManagerTest, TheSampleDiscPackageLoadsWithItsStreamedMusic) {
    W::Output output;
    std::string error;
    ASSERT_TRUE(sndtest::BuildSamplePackages(&output, &error)) << error;
    const std::string streamedName = std::string(sndtest::kSampleMusicPackage) + ".spk";
    W::Bytes streamedFile;
    for (const auto& [name, bytes] : output.files) {
        WriteBytes(name, bytes);
        // Kept in memory to check the registered offsets against the real bytes of the file.
        if (name == streamedName) streamedFile = bytes;
    }
    Remount();
    // Has to come before the loads below, since a package's theme and multitracks are read through
    // these loaders.
    SND_fn_vInstallPlayLayerLoaders();
    Vusk::TheRepository()->m_lProjectLoadingMode.store(Vusk::SND_C_LoadingModePackage);
    void* handle = Load("0x21000001");
    void* song = Load(sndtest::kSampleMusicPackage);
    // Covers the six events 0x10000001 to 0x10000006, each of which has to be loaded together with
    // what it depends on.
    for (uint32_t event = 0x10000001; event <= 0x10000006; ++event) {
        SCOPED_TRACE(event);
        EXPECT_TRUE(SND_IsLoadedAtomicObjectImpl(event, true, true));
    }
    const auto* theme = static_cast<const _tdstBlockResourceMem*>(ObjManager()->get(0x20000001).GetNativePtr());
    ASSERT_NE(theme, nullptr);
    EXPECT_EQ(theme->ulKind, SND_RESOURCE_THEME);
    EXPECT_EQ(theme->stTheme.ulElementCount, 3u);
    for (uint32_t part = 0; part < 3; ++part) {
        SCOPED_TRACE(part);
        // The ids run in step: part 0 has its streamed object at 0x30000011 and its music resource
        // at 0x20000011, part 2 has them at 0x30000013 and 0x20000013.
        EXPECT_STREQ(SND_GetStreamedPackageFileName(0x30000011 + part), streamedName.c_str());
        const uint32_t offset = SND_GetStreamedPackageFileOffset(0x30000011 + part);
        // An assertion and not an expectation, because the next check indexes the buffer at offset
        // + 32 and must not run when the 40-byte header does not fit.
        ASSERT_LE(offset + 40u, streamedFile.size());
        EXPECT_EQ(streamedFile[offset + 32], 0x50) << "a streamed image's header";
        const auto* music = static_cast<const _tdstBlockResourceMem*>(ObjManager()->get(0x20000011 + part).GetNativePtr());
        ASSERT_NE(music, nullptr);
        EXPECT_EQ(music->stMultiTrack.ulStreamed, 1u);
        EXPECT_EQ(music->stMultiTrack.GetNbTracks(), 2u);
        // The head is loaded with the package; the streamed image holds the rest.
        EXPECT_NE(music->stMultiTrack.ulHead, 0u);
        // The streamed image is a 40-byte header followed by what the head left out. With 1000
        // bytes in total and a head of 200, it would need offset + 840 bytes in the file.
        EXPECT_LE(offset + 40u + music->stMultiTrack.ulTotalBytes - music->stMultiTrack.ulHeadBytes,
                  streamedFile.size());
    }
    EXPECT_EQ(Manager().UnloadPackageImpl(song), 1);
    EXPECT_EQ(Manager().UnloadPackageImpl(handle), 1);
    // The loader table is global, so the two kinds used here are cleared to keep them from
    // reaching later tests.
    SND_g_ResourceLoaders.LoadKind[SND_RESOURCE_THEME] = nullptr;
    SND_g_ResourceLoaders.LoadKind[SND_RESOURCE_MULTITRACK] = nullptr;
}

}  // namespace
