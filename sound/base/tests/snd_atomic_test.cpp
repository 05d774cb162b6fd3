// Atomic objects: the loader's checks of an image against its payload, the
// records it builds, the references events and samples hold and give back,
// file names, the dependency walks, the soft reload and the reload of
// localised resources after a language change. Images come from the package
// writer.
#include <cstring>

#include "sound/base/snd_atomic.h"
#include "sound/base/snd_datadir.h"
#include "sound/base/snd_file.h"
#include "sound/base/snd_project.h"
#include "sound/base/snd_repository.h"
#include "sound/base/snd_singleton.h"
#include "sound/base/tests/snd_test_support.h"
#include "tools/sndpackage/sndpackage_writer.h"

namespace {

namespace W = SndPackageWriter;
using Vusk::Private::ObjectInfoHandle;
using Vusk::Private::ObjManager;
using Vusk::Private::CObjectReference;
using Vusk::Private::CObjectUFReference;
using Vusk::Private::ObjectHandle;
using Vusk::Private::UnionFriendlyObjectHandle;

// Drives the object manager and the loaders with images made by the package writer, some of them
// patched by hand, against a temporary disc. A test loads images or files, looks at the records
// and reference counts that result, and unloads what it loaded. The fixture then demands an empty
// manager, so a reference that was never given back fails the test even where no line checks it. A
// 40-byte header stands before the payload in each image, which is why patches and sizes are
// written as 40 plus a payload offset.
constexpr uint32_t kEvent = 0x10000001, kEvent2 = 0x10000002, kEvent3 = 0x10000003;
constexpr uint32_t kSample = 0x20000001, kSilence = 0x20000002;
constexpr uint32_t kData = 0x30000001;
constexpr uint32_t kRolloff = 0x70000001;

// Overwrites four bytes with the highest first, the order images are stored in: 13 becomes 00 00
// 00 0D. The image must already reach at + 4 bytes, since nothing is resized.
void PutBe(W::Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

W::Wave Tone(uint32_t channels) { return W::Tones(8000, channels, {440.0f}, 0.01f, 0.5f); }

// The PCM form is stereo, the others mono, so a console ADPCM sample has just one 64-byte record.
// A failed build is reported here, yet the images are still returned and the test goes on.
W::SampleImages Sample(W::Encoding encoding, bool streamed, uint32_t head, bool localised = false) {
    W::Sample s;
    s.id = kSample;
    s.dataId = kData;
    s.encoding = encoding;
    s.streamed = streamed;
    s.headBytes = head;
    s.localised = localised;
    s.wave = Tone(encoding == W::Encoding::Pcm16 ? 2 : 1);
    W::SampleImages images;
    std::string error;
    EXPECT_TRUE(W::BuildSample(s, &images, &error)) << error;
    return images;
}

// Handles are locals of the test body and are gone before TearDown runs. An entry leaves the
// manager once it is unloaded and its last holder is gone, so a handle may outlive the Unload
// call.
class AtomicTest : public sndtest::SoundBaseTest {
protected:
    void SetUp() override {
        StartWithDisc(m_disc.Root().c_str());
        SetVuskPluginDevicePrefix("game:");
        InitSndDataImpl();
    }
    void TearDown() override {
        // Must come before ReleaseInstance, while there is still a manager to ask. Entries that
        // exist only because something refers to them are counted too.
        EXPECT_EQ(ObjManager()->size(), 0u) << "every entry went with its holders";
        ObjManager()->ReleaseInstance();
        CDynamicSingleton<Vusk::VuskRepository>::DestroyInstance();
        DesInitSndDataImpl();
        SetVuskPluginDevicePrefix("");
        SoundBaseTest::TearDown();
    }
    // The load itself adds no reference; the returned handle counts as one for as long as it
    // lives. Most tests drop it at once inside ASSERT_TRUE and call Unload later.
    static ObjectInfoHandle Load(uint32_t id, const W::Bytes& image) {
        return ObjManager()->LoadObject(id, image.data(), static_cast<uint32_t>(image.size()));
    }
    // Counts holders, not loads: a loaded object that nothing refers to gives 0.
    static uint32_t Refs(uint32_t id) { return ObjManager()->get(id).GetRefCount(); }
    static void Unload(std::initializer_list<uint32_t> ids) {
        for (const uint32_t id : ids) EXPECT_EQ(ObjManager()->UnloadObject(id), SND_C_ResultOk) << std::hex << id;
    }

    sndtest::TempDisc m_disc;
};

// Each image breaks one rule, mostly by the smallest step, such as one byte too few or one element
// too many, so that an off-by-one in a bounds check shows up.
TEST_F(AtomicTest, MalformedImagesAreRefusedAndLeaveNothingBehind) {
    W::Bytes shortEvent = W::EventImage({kEvent, 3});
    // The event record is 68 bytes; this leaves 67.
    shortEvent.resize(40 + 67);
    W::Bytes unknownKind = W::EventImage({kEvent, 3});
    // The word at payload offset 4 is the kind, for events and, further down, for resources.
    PutBe(unknownKind, 40 + 4, 13);
    W::Event multi{kEvent, 12};
    multi.events = {kEvent2, kEvent3};
    W::Bytes arrayPastData = W::EventImage(multi);
    PutBe(arrayPastData, 40 + 12, 3);  // three ids, two stored
    W::Bytes shortResource = W::SilenceImage(kSilence, 1.0f);
    // One byte short of the 128-byte disk record.
    shortResource.resize(40 + 127);
    W::Bytes noLoader = W::SilenceImage(kSilence, 1.0f);
    PutBe(noLoader, 40 + 4, 10);  // a kind that never has a loader
    W::Bytes recordsPastData = Sample(W::Encoding::ConsoleAdpcm, false, 0).resource;
    // The data holds exactly the one record, so starting it at 1 gives 1 + 64 = 65 bytes against
    // 64.
    PutBe(recordsPastData, 40 + 12, 1);  // the 64-byte record would end one byte past the data
    W::Bytes pointsPastPayload = W::RolloffImage({kRolloff, {{0, 0}}});
    // Claims two points where the image stores one.
    PutBe(pointsPastPayload, 40 + 4, 2);
    W::Bytes badAllocation = W::SilenceImage(kSilence, 1.0f);
    // This word is in the header, not the payload, hence no 40 in the offset.
    PutBe(badAllocation, 36, 3);
    W::Bytes project = W::AtomicImage(SND_C_ProjectObjectId, W::kClassProject, W::Bytes(300, 0));
    // The payload has 300 bytes, so a block at 400 starts beyond it.
    PutBe(project, 40 + 148, 400);  // the data block starts past the payload

    struct Case {
        const char* what;
        W::Bytes image;
        int32_t result;
    };
    const Case cases[] = {
        {"an image shorter than its header", W::Bytes(39, 0), SND_C_ResultInvalidArgument},
        {"a class outside the table", W::AtomicImage(kEvent, 0x60000000, W::Bytes(68, 0)), SND_C_ResultFail},
        {"an event shorter than its record", shortEvent, SND_C_ResultFail},
        {"an event of kind 13", unknownKind, SND_C_ResultFail},
        {"a multi-event whose ids run past its data", arrayPastData, SND_C_ResultFail},
        {"a resource shorter than its disk record", shortResource, SND_C_ResultFail},
        {"a resource kind without a loader", noLoader, SND_C_ResultFail},
        {"ADPCM records past the resource's data", recordsPastData, SND_C_ResultFail},
        {"roll-off points past the payload", pointsPastPayload, SND_C_ResultFail},
        {"an allocation kind other than 1 or 2", badAllocation, SND_C_ResultOutOfMemory},
        {"a project whose data block lies outside", project, SND_C_ResultFail},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A marker no real object can have. The factory may leave it alone or write null; any
        // other value would mean that an object was handed out for a refused image.
        void* object = reinterpret_cast<void*>(1);
        uint32_t info = 0;
        // Called directly first, because the manager's LoadObject only gives an empty handle and
        // would hide which result code came back.
        EXPECT_EQ(VuskObjectFactory::LoadObjectFromMemory(kEvent, c.image.data(), static_cast<uint32_t>(c.image.size()),
                                                          &object, &info),
                  c.result);
        EXPECT_TRUE(object == nullptr || object == reinterpret_cast<void*>(1)) << "no object is left";
        EXPECT_FALSE(Load(kEvent, c.image));
        EXPECT_EQ(ObjManager()->size(), 0u) << "no entry, no reference left";
    }
}

// The silence and the roll-off are never loaded. Their entries exist only through the first
// event's references, so they vanish only if the unload gives those back, which the fixture's
// empty check proves.
TEST_F(AtomicTest, EventsBindTheirReferencesAndGiveThemBackOnUnload) {
    W::Event play{kEvent, 1};
    play.resource = kSilence;
    play.rolloff = kRolloff;
    W::Event stopAndGo{kEvent2, 4};
    stopAndGo.second = kEvent;  // the first stays null
    W::Event multi{kEvent3, 12};
    // The same event is named twice and must be counted twice, once for each element.
    multi.events = {kEvent, kEvent2, kEvent};
    ASSERT_TRUE(Load(kEvent, W::EventImage(play)));
    ASSERT_TRUE(Load(kEvent2, W::EventImage(stopAndGo)));
    const ObjectInfoHandle handle = Load(kEvent3, W::EventImage(multi));
    ASSERT_TRUE(handle);

    // The event's handle was dropped at once, so this single count can only come from the event's
    // resource reference.
    EXPECT_EQ(Refs(kSilence), 1u) << "taken on an entry that is not loaded";
    EXPECT_FALSE(ObjManager()->get(kSilence).IsLoaded());
    EXPECT_EQ(Refs(kRolloff), 1u);
    EXPECT_EQ(Refs(kEvent), 1u + 2u) << "kind 4's and kind 12's two";
    const auto* record = static_cast<const SND_tdstBlockEvent*>(handle.GetObjectInternal());
    EXPECT_EQ(record->aulWords[1], 12u);
    EXPECT_EQ(record->aulWords[13], 1u) << "bound";
    uint32_t ids[3];
    // Word 2 is the offset of the id list, counted from the end of the 68-byte record. Binding has
    // replaced each id there by the index of its entry, so the list is compared with GetIndex and
    // not with the ids themselves.
    std::memcpy(ids, reinterpret_cast<const uint8_t*>(record) + 68 + record->aulWords[2], sizeof ids);
    EXPECT_EQ(ids[0], ObjManager()->get(kEvent).GetIndex());
    EXPECT_EQ(ids[1], ObjManager()->get(kEvent2).GetIndex());
    EXPECT_EQ(ids[2], ids[0]);

    // Unloaded from the outside in: the multi-event first, then the event it and kind 4 refer to
    // last.
    Unload({kEvent3, kEvent2, kEvent});
}

// References of a class: the counted one holds its entry, the plain one
// counts only when asked; both tell an object of another class.
TEST_F(AtomicTest, ReferencesKnowTheClassTheyExpect) {
    using ResourceRef = CObjectReference<_tdstBlockResourceMem, ObjectHandle<_tdstBlockResourceMem>,
                                         SND_C_ObjectClassResource>;
    using ResourceUFRef = CObjectUFReference<_tdstBlockResourceMem, UnionFriendlyObjectHandle<_tdstBlockResourceMem>,
                                             SND_C_ObjectClassResource>;
    // References sit inside records in place of a 32-bit id, so they must not grow beyond one
    // word.
    static_assert(sizeof(ResourceRef) == 4 && sizeof(ResourceUFRef) == 4, "one word");
    ASSERT_TRUE(Load(kSilence, W::SilenceImage(kSilence, 0.5f)));
    ASSERT_TRUE(Load(kData, W::AtomicImage(kData, W::kClassSoundData, {1, 2, 3})));
    {
        const ResourceRef silence(ObjManager()->GetObjectHandle(kSilence));
        // Binding to an object of the wrong class succeeds; only IsOfExpectedClass tells, so code
        // that needs the class has to ask before it reads the record.
        const ResourceRef data(ObjManager()->GetObjectHandle(kData));
        EXPECT_EQ(Refs(kSilence), 1u) << "the reference's";
        EXPECT_TRUE(silence.IsOfExpectedClass());
        EXPECT_FALSE(data.IsOfExpectedClass()) << "sound data is no resource";
        EXPECT_EQ(silence->ulKind, uint32_t{SND_RESOURCE_SILENCE});
        EXPECT_EQ(silence.GetObjectId(), kSilence);
        EXPECT_FALSE(ResourceRef::NullRef());
        EXPECT_FALSE(ResourceRef::NullRef().IsOfExpectedClass());

        // Made from a bare index, this one has no count of its own. Each AddRef needs its own
        // ReleaseRef, as nothing gives the count back when it goes out of scope.
        const ResourceUFRef plain = ResourceUFRef::FromIndex(silence.GetInternalIndex());
        EXPECT_EQ(Refs(kSilence), 1u) << "plain data takes nothing by itself";
        plain.AddRef();
        EXPECT_EQ(Refs(kSilence), 2u);
        plain.ReleaseRef();
        EXPECT_TRUE(plain.IsOfExpectedClass());
        EXPECT_EQ(plain.GetNativePtr(), silence.GetNativePtr());
        EXPECT_FALSE(ResourceUFRef::NullRef());
    }
    // The object is still loaded at this point; a count of 0 does not unload it.
    EXPECT_EQ(Refs(kSilence), 0u) << "the counted reference gave its count back";
    Unload({kSilence, kData});
}

TEST_F(AtomicTest, TheHeaderChoosesTheClassAndRecordsAreInThisMachinesOrder) {
    // A 40-byte sound data image: a loaded object of no bytes.
    const ObjectInfoHandle empty = Load(kData, W::AtomicImage(kData, W::kClassSoundData, {}));
    ASSERT_TRUE(empty);
    // The class comes from the image's header and is kept in the entry's user data; the next case
    // shows that the id has no say in it.
    EXPECT_EQ(empty.GetUserData() & SND_C_ObjectClassMask, SND_C_ObjectClassSoundData);

    // A resource under an id whose top bits say "event".
    const ObjectInfoHandle silence = Load(kEvent, W::SilenceImage(kEvent, 0.75f));
    ASSERT_TRUE(silence);
    EXPECT_EQ(silence.GetUserData() & SND_C_ObjectClassMask, SND_C_ObjectClassResource);
    const auto* mem = static_cast<const _tdstBlockResourceMem*>(silence.GetObjectInternal());
    EXPECT_EQ(mem->ulKind, uint32_t{SND_RESOURCE_SILENCE});
    // 0.75 has an exact binary form, so plain equality holds, and it would fail if the bytes had
    // not been turned into this machine's order.
    EXPECT_EQ(mem->stSilence.fLength, 0.75f);

    // Roll-offs: points turned around; none gives no table whatever the offset.
    const ObjectInfoHandle curve = Load(kRolloff, W::RolloffImage({kRolloff, {{0x10000, -0x60000}, {0x20000, -1}}}));
    ASSERT_TRUE(curve);
    const tdstRolloffPoint* points = SND_pGetRolloffPoints(static_cast<const tdstRolloff*>(curve.GetObjectInternal()));
    ASSERT_NE(points, nullptr);
    EXPECT_EQ(points[0].lDistance, 0x10000);
    EXPECT_EQ(points[0].lVolume, -0x60000);
    EXPECT_EQ(points[1].lVolume, -1);
    W::Bytes none = W::RolloffImage({kRolloff + 1, {{5, 5}}});
    // Only the count is cleared; the point and its offset stay in the image, so the null table
    // below must follow from the count.
    PutBe(none, 40 + 4, 0);
    const ObjectInfoHandle flat = Load(kRolloff + 1, none);
    ASSERT_TRUE(flat);
    EXPECT_EQ(SND_pGetRolloffPoints(static_cast<const tdstRolloff*>(flat.GetObjectInternal())), nullptr);

    // A hardware sample: its ADPCM record in its data, its data referenced.
    const ObjectInfoHandle sample = Load(kSample, Sample(W::Encoding::ConsoleAdpcm, false, 0).resource);
    ASSERT_TRUE(sample);
    const auto* s = static_cast<const _tdstBlockResourceMem*>(sample.GetObjectInternal());
    EXPECT_EQ(s->stSample.ulZip, uint32_t{SND_ZIP_CONSOLE_ADPCM});
    EXPECT_EQ(s->stSample.ulSoftware, 0u);
    EXPECT_EQ(s->stSample.ulAdpcmOffset, 0u);
    EXPECT_EQ(s->ulDataBytes, 64u);
    EXPECT_EQ(s->stSample.ulFirstSamples % 14, 0u);
    EXPECT_EQ(s->stSample.hData.GetObjectId(), kData);
    // The test's share is the handle called empty, still alive from the top of the test.
    EXPECT_EQ(Refs(kData), 2u) << "the sample's and the test's";

    Unload({kData, kEvent, kRolloff, kRolloff + 1, kSample});
}

// A name is the id as eight lower-case hex digits with leading zeros, then .bao, or .sbao when the
// first flag asks for the streamed part.
TEST_F(AtomicTest, FileNamesFollowTheLoadingMode) {
    sndCString name;
    EXPECT_EQ(SND_GetAtomicObjectFileName(0x12, false, false, &name), 1);
    EXPECT_STREQ(name, "00000012.bao");
    (void)SND_GetAtomicObjectFileName(0xABCDEF12, true, false, &name);
    EXPECT_STREQ(name, "abcdef12.sbao");
    // The mode lives in the repository, which TearDown destroys, so it does not carry over into
    // the next test.
    Vusk::TheRepository()->m_lProjectLoadingMode.store(Vusk::SND_C_LoadingModePackage);
    (void)SND_GetAtomicObjectFileName(SND_C_ProjectObjectId, false, false, &name);
    EXPECT_STREQ(name, "7fffffff.bao") << "the project is named by its id in package mode too";
    (void)SND_GetAtomicObjectFileName(0x12, true, false, &name);
    EXPECT_STREQ(name, "") << "an id no package registered has no streamed file";
}

// A null image with size 0 makes LoadObject look for the file named after the id.
TEST_F(AtomicTest, ObjectsWithoutAnImageLoadFromTheirOwnFiles) {
    m_disc.Write("00000012.bao", W::SilenceImage(0x12, 2.0f));
    m_disc.Write("00000013.bao", W::Bytes(39, 0));
    // Files are written first and the disc mounted again, so that the mounted image includes them.
    m_disc.Remount();
    const ObjectInfoHandle loaded = ObjManager()->LoadObject(0x12, nullptr, 0);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(static_cast<const _tdstBlockResourceMem*>(loaded.GetObjectInternal())->stSilence.fLength, 2.0f);
    EXPECT_FALSE(ObjManager()->LoadObject(0x13, nullptr, 0)) << "a file shorter than a header";
    EXPECT_FALSE(ObjManager()->LoadObject(0x14, nullptr, 0)) << "no file";
    Unload({0x12});
}

// In SND_IsLoadedAtomicObjectImpl the first flag adds the dependencies and the second the streamed
// files; with both false only the object itself is looked at.
TEST_F(AtomicTest, DependencyWalksFollowEventsSamplesAndStreams) {
    W::Event play{kEvent, 1};
    play.resource = kSample;
    ASSERT_TRUE(Load(kEvent, W::EventImage(play)));
    W::SampleImages memory = Sample(W::Encoding::Pcm16, false, 0);
    ASSERT_TRUE(Load(kSample, memory.resource));
    EXPECT_TRUE(SND_IsLoadedAtomicObjectImpl(kEvent, false, false));
    // Two steps away: the event is loaded and so is its sample, but not the data the sample refers
    // to.
    EXPECT_FALSE(SND_IsLoadedAtomicObjectImpl(kEvent, true, false)) << "the sample's data is missing";
    ASSERT_TRUE(Load(kData, memory.data));
    EXPECT_TRUE(SND_IsLoadedAtomicObjectImpl(kEvent, true, false));
    // Nothing was written to the disc, so this can succeed only because all that is needed is
    // already loaded.
    EXPECT_TRUE(VuskObjectFactory::LoadDependencies(kEvent));
    Unload({kData, kSample});

    // A multi-event with one of three elements missing.
    W::Event multi{kEvent3, 12};
    multi.events = {kEvent, kEvent2, kEvent};
    ASSERT_TRUE(Load(kEvent3, W::EventImage(multi)));
    ASSERT_TRUE(Load(kSample, memory.resource));
    ASSERT_TRUE(Load(kData, memory.data));
    // The second element has no loaded object; the first and third name an event that is complete,
    // so one gap is enough to fail the whole.
    EXPECT_FALSE(SND_VerifyAtomicDependencies(kEvent3, false));
    ASSERT_TRUE(Load(kEvent2, W::EventImage({kEvent2, 3})));
    EXPECT_TRUE(SND_VerifyAtomicDependencies(kEvent3, false));
    Unload({kEvent3, kEvent2, kEvent, kSample, kData});

    // Events that name themselves or each other: every walk ends, and a
    // cycle of loaded events passes.
    W::Event self{kEvent, 12};
    // Two hundred references to itself: a walk that entered an event again each time it was named
    // would never come to an end.
    self.events.assign(200, kEvent);
    W::Event there{kEvent2, 12};
    there.events = {kEvent3, kEvent2};
    W::Event back{kEvent3, 12};
    back.events = {kEvent2, kEvent};
    ASSERT_TRUE(Load(kEvent, W::EventImage(self)));
    ASSERT_TRUE(Load(kEvent2, W::EventImage(there)));
    // The event also names itself, and that alone is no reason to fail; the missing kEvent3 is.
    EXPECT_FALSE(SND_VerifyAtomicDependencies(kEvent2, false)) << "its partner is missing";
    ASSERT_TRUE(Load(kEvent3, W::EventImage(back)));
    EXPECT_TRUE(SND_VerifyAtomicDependencies(kEvent, false));
    EXPECT_TRUE(SND_VerifyAtomicDependencies(kEvent2, false));
    EXPECT_TRUE(VuskObjectFactory::LoadDependencies(kEvent3));
    Unload({kEvent, kEvent2, kEvent3});

    // Streamed samples: a head as long as the sound needs no streamed file.
    struct Case {
        const char* what;
        uint32_t head;
        bool streamFile;
        bool withStreamCheck, expected;
    };
    // The case that writes the streamed file has to stay last: the disc is not cleared between
    // cases, and the file would satisfy the earlier ones.
    const Case cases[] = {
        {"the head is the whole sound", 1u << 30, false, true, true},
        {"a short head, no streamed file", 64, false, true, false},
        {"a short head, no stream check", 64, false, false, true},
        {"a short head and its streamed file", 64, true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const W::SampleImages streamed = Sample(W::Encoding::Pcm16, true, c.head);
        // The streamed file is named after the data's id, 30000001, and not after the sample's.
        if (c.streamFile) m_disc.Write("30000001.sbao", streamed.streamed);
        m_disc.Remount();
        ASSERT_TRUE(Load(kSample, streamed.resource));
        // False even without the stream check, since the head is an ordinary dependency of the
        // sample.
        EXPECT_FALSE(SND_IsLoadedAtomicObjectImpl(kSample, true, false)) << "the head is not loaded yet";
        ASSERT_TRUE(Load(kData, streamed.data));
        EXPECT_EQ(SND_IsLoadedAtomicObjectImpl(kSample, true, c.withStreamCheck), c.expected);
        Unload({kSample, kData});
    }
}

TEST_F(AtomicTest, ASoftReloadTakesOnlyTheVolumeAndAnythingElseReplacesTheRecord) {
    const ObjectInfoHandle silence = Load(kSilence, W::SilenceImage(kSilence, 1.0f));
    ASSERT_TRUE(silence);
    // Kept to tell an update in place, where the address stays, from a rebuilt record.
    const void* before = silence.GetObjectInternal();
    W::Bytes louder = W::SilenceImage(kSilence, 1.0f);
    // Payload offset 20 is the volume, the one field that differs from the loaded image.
    PutBe(louder, 40 + 20, 0x30000);
    ASSERT_EQ(ObjManager()->ReloadObject(kSilence, louder.data(), static_cast<uint32_t>(louder.size())), SND_C_ResultOk);
    EXPECT_EQ(silence.GetObjectInternal(), before) << "kept in place";
    EXPECT_EQ(static_cast<const _tdstBlockResourceMem*>(before)->lVolume, 0x30000);

    const W::Bytes longer = W::SilenceImage(kSilence, 2.0f);
    ASSERT_EQ(ObjManager()->ReloadObject(kSilence, longer.data(), static_cast<uint32_t>(longer.size())), SND_C_ResultOk);
    // Read through the handle again, not through before, because the length change replaced the
    // record and the old address may no longer be valid.
    EXPECT_EQ(static_cast<const _tdstBlockResourceMem*>(silence.GetObjectInternal())->stSilence.fLength, 2.0f);

    W::Event play{kEvent, 1};
    play.resource = kSilence;
    ASSERT_TRUE(Load(kEvent, W::EventImage(play)));
    W::Bytes changed = W::EventImage(play);
    // Byte 60 is the first byte of word 15 (60 / 4). Stored highest first, a 1 there reads as
    // 0x01000000.
    changed[40 + 60] = 1;
    const uint32_t refs = Refs(kSilence);
    ASSERT_EQ(ObjManager()->ReloadObject(kEvent, changed.data(), static_cast<uint32_t>(changed.size())), SND_C_ResultOk);
    EXPECT_EQ(static_cast<const SND_tdstBlockEvent*>(ObjManager()->get(kEvent).GetNativePtr())->aulWords[15], 0x01000000u)
        << "a changed byte among the 68 replaces the record";
    // The new copy binds the silence as well, so an equal count means one reference taken and one
    // given back.
    EXPECT_EQ(Refs(kSilence), refs) << "the old copy's reference went with it";
    Unload({kEvent, kSilence});
}

// Both languages use the same ids and differ only in their directory. The reload therefore has to
// put new contents into existing entries, and handles taken before the change must show the new
// data.
TEST_F(AtomicTest, ALanguageChangeReloadsLocalisedSamplesUnderTheirIds) {
    const W::SampleImages english = Sample(W::Encoding::Pcm16, false, 0, true);
    W::Sample frenchSample;
    frenchSample.id = kSample;
    frenchSample.dataId = kData;
    frenchSample.localised = true;
    frenchSample.wave = W::Tones(8000, 2, {220.0f}, 0.01f, 0.5f);
    W::SampleImages french;
    std::string error;
    ASSERT_TRUE(W::BuildSample(frenchSample, &french, &error));
    m_disc.Write("en/20000001.bao", english.resource);
    m_disc.Write("en/30000001.bao", english.data);
    m_disc.Write("fr/20000001.bao", french.resource);
    m_disc.Write("fr/30000001.bao", french.data);
    // Not localised: it lies in the root, with no counterpart under en or fr, and stays loaded
    // across the change.
    m_disc.Write("20000002.bao", W::SilenceImage(kSilence, 1.0f));
    m_disc.Remount();
    // Set before the first load, because the directory decides which of the two files an id leads
    // to.
    SND_fn_vSetCurrentLangDirectory("en");
    ASSERT_TRUE(ObjManager()->LoadObject(kSample, nullptr, 0));
    const ObjectInfoHandle data = ObjManager()->LoadObject(kData, nullptr, 0);
    ASSERT_TRUE(data);
    ASSERT_TRUE(ObjManager()->LoadObject(kSilence, nullptr, 0));
    const uint32_t index = data.GetInternalIndex();
    // The loaded object is the payload alone, so the 40-byte header is cut off before comparing.
    const W::Bytes frenchData(french.data.begin() + 40, french.data.end());
    // Makes sure the two languages really differ here; otherwise the comparison after the reload
    // would pass without any reload.
    ASSERT_NE(std::memcmp(data.GetObjectInternal(), frenchData.data(), frenchData.size()), 0);

    SND_fn_vSetCurrentLangDirectory("fr");
    EXPECT_EQ(SND_fn_vReloadDataForLanguageChange_Atomic(), 0);
    EXPECT_EQ(ObjManager()->get(kData).GetIndex(), index) << "same entry, same handles";
    EXPECT_EQ(std::memcmp(data.GetObjectInternal(), frenchData.data(), frenchData.size()), 0) << "the French data";
    // One count is the handle called data, the other the sample's. A reload that kept the old
    // sample's reference as well would give 3.
    EXPECT_EQ(Refs(kData), 2u) << "the reloaded sample took its reference again";
    Unload({kSample, kData, kSilence});
}

}  // namespace
