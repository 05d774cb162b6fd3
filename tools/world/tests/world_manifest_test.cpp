// The scene manifest: the sample builds the scene the world tests load, and
// faulty lines are refused with their line number; world lists and world
// files come out byte for byte as laid out.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "tools/audiodata/audiodata_writer.h"
#include "tools/object/audio_writer.h"
#include "tools/object/effects_writer.h"
#include "tools/world/world_writer.h"

namespace {

std::string WriteTemp(const std::string& text) {
    char name[] = "/tmp/world_manifest_XXXXXX";
    const int fd = mkstemp(name);
    EXPECT_GE(fd, 0);
    std::ofstream(name) << text;
    return name;
}

// The scene of a manifest written to a file of its own, removed after.
bool BuildScene(const std::string& text, WorldWriter::Scene* scene, std::string* error) {
    const std::string path = WriteTemp(text);
    const bool built = WorldWriter::BuildFromManifest(path, scene, error);
    std::remove(path.c_str());
    return built;
}

TEST(WorldManifest, TheSampleIsTwoLevelsOfTwoHundredObjects) {
    WorldWriter::Scene scene;
    std::string error;
    ASSERT_TRUE(WorldWriter::BuildFromManifest(WORLD_SAMPLE_MANIFEST, &scene, &error)) << error;
    EXPECT_EQ(scene.lists.size(), 3u);
    size_t objects = 0;
    for (const auto& [key, world] : scene.worlds) objects += world.objects.size();
    EXPECT_EQ(objects, 200u);
    EXPECT_EQ(WorldWriter::ListReadOrder(scene, 0x20000002), (std::vector<uint32_t>{0x20000002, 0x20000003}));
}

TEST(WorldManifest, FaultyLinesAreRefusedWithTheirLine) {
    struct Case {
        const char* text;
        const char* fault;
    };
    const Case cases[] = {
        {"list 0x1 wow:0x2 bad:0x3\n", ":1: unknown entry kind"},
        {"# comment\nworld 0x2 name=w\n", ":2: world needs objects="},
        {"world 0x2 objects=0x3 version=8\n", "versions are 0 to 7"},
        {"object 0x5 world=0x9\n", "world above"},
        {"world 0x2 objects=0x3\nobject 0x5 world=0x2 position=1,2\n", ":2: position="},
        {"frobnicate 0x1\n", "unknown command"},
        {"list\n", "a key must follow"},
        {"world 0x2 objects=0x3\nobject 0x5 world=0x2 personalities=0x1,x\n", ":2: personalities="},
        {"world 0x2 objects=0x3\nobject 0x5 world=0x2 personalities=0x1,0x2,0x3,0x4\n", "one to three"},
        {"world 0x2 objects=0x3\nobject 0x5 world=0x2 events=none\n", "bad number for events"},
        {"instance 0x3D000001 vars=0x0D000001\n", ":1: instance needs model="},
        {"colset 0x80 sphere=0,0,1\n", "colset needs sphere="},
        {"colset 0x80 sphere=0,0,1,0\n", "radius above 0"},
        {"colinstance 0x81 set=0x80\n", "colinstance needs set="},
        {"world 0x2 objects=0x3\nobject 0x5 world=0x2 dynamics=yes\n", ":2: dynamics=on"},
        {"world 0x2 objects=0x3\nobject 0x5 world=0x2 disturber=0\n", ":2: disturber="},
        {"world 0x2 objects=0x3\nobject 0x5 world=0x2 wind=strong\n", ":2: wind="},
        {"world 0x2 objects=0x3\nobject 0x5 world=0x2 sector=yes\n", ":2: sector=on"},
        {"particles 0x24000070 framespeed=2.5\n", "framespeed a whole number"},
        {"grass 0x24000091 patchesx=0\n", ":1: patchesx and patchesy"},
        {"grass 0x24000091 colour=green\n", ":1: bad number for colour"},
        {"world 0x2 objects=0x3\nobject 0x5 world=0x2 trail=8\n", ":2: trail=<gizmo>,<width"},
        {"world 0x2 objects=0x3\nobject 0x5 world=0x2 trail=8,0\n", ":2: trail=<gizmo>,<width"},
        {"world 0x2 objects=0x3\nobject 0x5 world=0x2 trail=8,1 trailexponent=6\n", ":2: trailexponent=<2 to 5>"},
        {"world 0x2 objects=0x3\nobject 0x5 world=0x2 trail=8,1 trailaxis=7\n", ":2: trailexponent=<2 to 5>"},
        {"world 0x2 objects=0x3\nobject 0x5 world=0x2 soundzone=3,2\n", ":2: soundzone=<entry radius>"},
        {"world 0x2 objects=0x3\nobject 0x5 world=0x2 soundzone=2,3 soundentry=0x1,x\n", ":2: soundentry="},
        {"world 0x2 objects=0x3\nobject 0x5 world=0x2 reverbzone=29\n", ":2: reverbzone=<reverb type 0 to 28>"},
        {"world 0x2 objects=0x3\nobject 0x5 world=0x2 soundbank=0xFFFFFFFF\n", ":2: soundbank=<key"},
        {"soundbank 0x70 events=0x10000002:32\n", ":1: soundbank events are"},
        {"soundbank 0x70\n", ":1: soundbank needs events="},
        {"world 0x2 objects=0x3\nobject 0x5 world=0x2 flashtex=64\n", ":2: flashtex=<width>,<height>"},
        {"world 0x2 objects=0x3\nobject 0x5 world=0x2 videotex=0,32\n", ":2: videotex=<width>,<height>"},
        {"world 0x2 objects=0x3\nobject 0x5 world=0x2 visual=0x24000001 colours=0xFF000000,red\n", ":2: colours="},
        {"world 0x2 objects=0x3\nobject 0x5 world=0x2 colours=0xFF000000\n", ":2: colours= needs a visual"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        WorldWriter::Scene scene;
        std::string error;
        EXPECT_FALSE(BuildScene(c.text, &scene, &error));
        EXPECT_NE(error.find(c.fault), std::string::npos) << error;
    }
}

// An object's own vertex colours go into its visual, in the order given.
TEST(WorldManifest, AnObjectsOwnColoursAreWrittenInItsVisual) {
    WorldWriter::Scene scene;
    std::string error;
    ASSERT_TRUE(BuildScene("world 0x2 objects=0x3\n"
                           "object 0x5 world=0x2 visual=0x24000001 colours=0xFF102030,0x80405060,7\n"
                           "object 0x6 world=0x2 visual=0x24000001\n",
                           &scene, &error))
        << error;
    const auto& objects = scene.worlds[0x2].objects;
    ASSERT_EQ(objects.size(), 2u);
    EXPECT_EQ(objects[0].object.visual.colours, (std::vector<uint32_t>{0xFF102030, 0x80405060, 7}));
    EXPECT_TRUE(objects[1].object.visual.colours.empty());
}

// Event tracks and scripts sit in the extended part: the identity bits the
// loader reads them by, and the keys as the references its load files.
TEST(WorldManifest, EventsAndScriptsLandInTheExtendedPart) {
    WorldWriter::Scene scene;
    std::string error;
    ASSERT_TRUE(BuildScene(
        "world 0x2 objects=0x3\n"
        "object 0x5 world=0x2 events=0x2B0000E0 script=0x3D0000E0 personalities=0x3D0000E1,0x3D0000E2\n"
        "object 0x6 world=0x2 events=0x2B0000E1\n"
        "instance 0x3D0000E0 model=0x0E0000E0\n", &scene, &error)) << error;
    const auto& objects = scene.worlds[0x2].objects;
    ASSERT_EQ(objects.size(), 2u);
    const ObjWriter::GameObject& scripted = objects[0].object;
    EXPECT_EQ(scripted.identity & (0x2000u | 0x2000000u | 0x20u), 0x2000u | 0x2000000u | 0x20u);
    EXPECT_EQ(scripted.extended.aiDataFlags, 0x1);
    EXPECT_EQ(ObjWriter::References(scripted),
              (std::vector<uint32_t>{0x3D0000E0, 0x3D0000E1, 0x3D0000E2, 0x2B0000E0}));
    const ObjWriter::GameObject& tracked = objects[1].object;
    EXPECT_EQ(tracked.identity & (0x2000u | 0x2000000u | 0x20u), 0x2000u | 0x2000000u);
    EXPECT_EQ(tracked.extended.aiDataFlags, 0);
    EXPECT_EQ(ObjWriter::References(tracked), (std::vector<uint32_t>{0x2B0000E1}));
    // The instance: its model and (none) variables keys, as the loader reads them.
    EXPECT_EQ(scene.resources[0x3D0000E0], (WorldWriter::Bytes{0xE0, 0, 0, 0x0E, 0, 0, 0, 0}));
}

// The audio words: a sound zone's spheres and lists, a reverb zone, and a
// sound bank whose key the object's load files first (its modifier files
// it as the list is read), with the bank file it names.
TEST(WorldManifest, AudioZonesAndBanksAreWritten) {
    WorldWriter::Scene scene;
    std::string error;
    ASSERT_TRUE(BuildScene(
        "world 0x2 objects=0x3\n"
        "object 0x5 world=0x2 events=0x2B0000E0 soundbank=0x700000FC soundzone=2,3 soundentry=0x10,0x11 "
        "soundexit=0x12 soundzoneflags=0x8 reverbzone=12\n"
        "soundbank 0x700000FC events=0x10000002:13,0x10000003:5\n", &scene, &error)) << error;
    const ObjWriter::GameObject& o = scene.worlds[0x2].objects.at(0).object;
    ObjWriter::SoundZone zone;
    zone.flags = 0x8;
    zone.entry = {{0x10, 1, 13}, {0x11, 1, 13}};
    zone.exit = {{0x12, 1, 13}};
    zone.entryZone = {2, {0, 0, 0, 2, 0, 0}};
    zone.exitZone = {2, {0, 0, 0, 3, 0, 0}};
    ASSERT_EQ(o.extended.modifiers.size(), 3u);
    EXPECT_EQ(o.extended.modifiers[0].type, ObjWriter::kSoundZoneType);
    EXPECT_EQ(o.extended.modifiers[0].record, ObjWriter::WriteSoundZone(zone));
    EXPECT_EQ(o.extended.modifiers[1].record, ObjWriter::WriteReverbZone({1, 12, {}}));
    EXPECT_EQ(o.extended.modifiers[2].record, ObjWriter::WriteSoundBank(true, 0x700000FC));
    EXPECT_EQ(ObjWriter::References(o), (std::vector<uint32_t>{0x700000FC, 0x2B0000E0}));
    EXPECT_EQ(scene.resources[0x700000FC],
              AudioDataWriter::BankImage("bank", {AudioDataWriter::Event(0x10000002, 13),
                                                  AudioDataWriter::Event(0x10000003, 5)}));
}

// Grass, disturbers and winds: the field's two forms, and the modifiers and
// the static wind in the extended part.
TEST(WorldManifest, GrassDisturbersAndWindsAreWritten) {
    WorldWriter::Scene scene;
    std::string error;
    ASSERT_TRUE(BuildScene(
        "world 0x2 objects=0x3\n"
        "object 0x5 world=0x2 disturber=2.5\n"
        "object 0x6 world=0x2 wind=3\n"
        "object 0x7 world=0x2 staticwind=0x6\n"
        "grass 0x24000091 patchesx=2 size=1 mesh=0x5\n", &scene, &error)) << error;
    const auto& objects = scene.worlds[0x2].objects;
    ASSERT_EQ(objects.size(), 3u);
    ObjWriter::Disturber d;
    d.grass = 1;
    d.grassRadius = 2.5f;
    ASSERT_EQ(objects[0].object.extended.modifiers.size(), 1u);
    EXPECT_EQ(objects[0].object.extended.modifiers[0].type, ObjWriter::kDisturberType);
    EXPECT_EQ(objects[0].object.extended.modifiers[0].record, ObjWriter::WriteDisturber(d));
    EXPECT_NE(objects[0].object.identity & 0x2000u, 0u);
    ASSERT_EQ(objects[1].object.extended.modifiers.size(), 1u);
    EXPECT_EQ(objects[1].object.extended.modifiers[0].type, ObjWriter::kWindType);
    EXPECT_EQ(objects[2].object.misc & 0x10u, 0x10u);
    EXPECT_EQ(objects[2].object.extended.staticWind, ObjWriter::WriteStaticWind(0x6));
    // The binary form has no editor samples; the ordinary form has 9,248
    // bytes of them after each of the two patches.
    ASSERT_EQ(scene.ordinaryResources.count(0x24000091), 1u);
    EXPECT_EQ(scene.ordinaryResources[0x24000091].size(), scene.resources[0x24000091].size() + 2u * 289u * 32u);
}

// A trail: the bone-trail modifier with its gizmo, width, flags, axis mode,
// ring exponent and period, in the ordinary form and the binary one.
TEST(WorldManifest, ATrailIsWrittenWithItsWords) {
    WorldWriter::Scene scene;
    std::string error;
    ASSERT_TRUE(BuildScene(
        "world 0x2 objects=0x3\n"
        "object 0x5 world=0x2 trail=8,0.25 trailflags=0x13 trailaxis=3 trailexponent=4 trailperiod=0.5\n", &scene, &error)) << error;
    const ObjWriter::GameObject& g = scene.worlds[0x2].objects.at(0).object;
    ObjWriter::Trail t;
    t.entries = {{8, 0.25f}};
    t.flags = 0x13;
    t.axisMode = 3;
    t.exponent = 4;
    t.period = 0.5f;
    ASSERT_EQ(g.extended.modifiers.size(), 1u);
    EXPECT_EQ(g.extended.modifiers[0].type, ObjWriter::kTrailType);
    EXPECT_EQ(g.extended.modifiers[0].record, ObjWriter::WriteTrail(t, ObjWriter::Form::Ordinary));
    EXPECT_EQ(g.extended.modifiers[0].binaryRecord, ObjWriter::WriteTrail(t, ObjWriter::Form::Binary));
    EXPECT_NE(g.identity & 0x2000u, 0u);
}

// Moving pictures: a Flash texture and a video texture on their object,
// each with its size and render option.
TEST(WorldManifest, FlashAndVideoTexturesAreWrittenWithTheirWords) {
    WorldWriter::Scene scene;
    std::string error;
    ASSERT_TRUE(BuildScene("world 0x2 objects=0x3\n"
                           "object 0x5 world=0x2 flashtex=128,64 movieoption=0\n"
                           "object 0x6 world=0x2 videotex=256,128\n",
                           &scene, &error))
        << error;
    const struct {
        uint32_t type;
        float width, height;
        uint32_t option;
    } want[] = {{ObjWriter::kFlashTexType, 128, 64, 0}, {ObjWriter::kVideoTexType, 256, 128, 1}};
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const ObjWriter::GameObject& g = scene.worlds[0x2].objects.at(i).object;
        ObjWriter::MovieTex t;
        t.width = want[i].width;
        t.height = want[i].height;
        t.renderOption = want[i].option;
        ASSERT_EQ(g.extended.modifiers.size(), 1u);
        EXPECT_EQ(g.extended.modifiers[0].type, want[i].type);
        EXPECT_EQ(g.extended.modifiers[0].record, ObjWriter::WriteMovieTex(t));
        EXPECT_NE(g.identity & 0x2000u, 0u);
    }
}

// A sector: a sector element (kind 0) in the extended part.
TEST(WorldManifest, ASectorCarriesItsSectorElement) {
    WorldWriter::Scene scene;
    std::string error;
    ASSERT_TRUE(BuildScene("world 0x2 objects=0x3\nobject 0x5 world=0x2 sector=on box=-1,-1,-1,1,1,1\n", &scene,
                           &error))
        << error;
    const auto& object = scene.worlds[0x2].objects.at(0).object;
    ASSERT_EQ(object.extended.modifiers.size(), 1u);
    EXPECT_EQ(object.extended.modifiers[0].type, ObjWriter::kSectoElementType);
    ObjWriter::SectoElement sector;
    sector.kind = 0;
    EXPECT_EQ(object.extended.modifiers[0].record, ObjWriter::WriteSectoElement(sector));
    EXPECT_NE(object.identity & 0x2000u, 0u);
}

// A stage's ambient: a light of the ambient type marked as the world's main
// light, its occlusion blend as given; a blend outside 0 to 1, a main word
// other than 0 or 1 and an unknown type are refused.
TEST(WorldManifest, AnAmbientLightIsWrittenAsTheWorldsMainLight) {
    struct Case {
        const char* line;
        uint32_t flags;    // 0: refused
        float occlusion;
        const char* fault;
    };
    const Case cases[] = {
        {"light 0x27 type=ambient colour=0x00404040 occlusion=0.33 main=1", 0x210205u, 0.33f, ""},
        {"light 0x27 colour=0x00404040", 0x200200u, 1.0f, ""},
        {"light 0x27 type=ambient occlusion=1.5", 0, 0.0f, "occlusion is from 0 to 1"},
        {"light 0x27 type=ambient occlusion=-0.1", 0, 0.0f, "occlusion is from 0 to 1"},
        {"light 0x27 type=ambient main=2", 0, 0.0f, "main=0|1"},
        {"light 0x27 type=sky", 0, 0.0f, "type=omni|directional|spot|ambient"},
    };
    for (const Case& c : cases) {
        const std::string looks = WriteTemp(std::string(c.line) + "\n");
        WorldWriter::Scene scene;
        std::string error;
        // Both files are in the same folder: the scene names the looks by
        // their name in it.
        const bool built = BuildScene("looks " + looks.substr(looks.rfind('/') + 1) + "\n", &scene, &error);
        std::remove(looks.c_str());
        if (c.flags == 0) {
            EXPECT_FALSE(built) << c.line;
            EXPECT_NE(error.find(c.fault), std::string::npos) << c.line << ": " << error;
            continue;
        }
        ASSERT_TRUE(built) << c.line << ": " << error;
        ASSERT_EQ(scene.lights.count(0x27), 1u) << c.line;
        const MatWriter::Light& light = scene.lights.at(0x27);
        EXPECT_EQ(light.flags, c.flags) << c.line;
        EXPECT_FLOAT_EQ(light.occlusionBlend, c.occlusion) << c.line;
        EXPECT_EQ(light.colour, 0x00404040u) << c.line;
    }
}

// An actor: dynamics, a collision instance naming its set, and the status
// bits that put it in the broad phase with a detection list; a map built
// from the mesh is registered too.
TEST(WorldManifest, AnActorCarriesItsCollisionInstanceAndTheInstanceItsSet) {
    WorldWriter::Scene scene;
    std::string error;
    ASSERT_TRUE(BuildScene(
        "world 0x2 objects=0x3\n"
        "colset 0x80 sphere=0,0,0.3,0.25\n"
        "colinstance 0x81 set=0x80\n"
        "object 0x5 world=0x2 dynamics=on colinstance=0x81\n"
        "object 0x6 world=0x2 colmap=mesh\n", &scene, &error)) << error;
    const auto& objects = scene.worlds[0x2].objects;
    ASSERT_EQ(objects.size(), 2u);
    const ObjWriter::GameObject& actor = objects[0].object;
    EXPECT_EQ(actor.identity & (0x1000u | 0x4u | 0x2000u | 0x200u), 0x1000u | 0x4u | 0x2000u | 0x200u);
    EXPECT_EQ(actor.statusWord, 0x80u | 0x100000u);
    EXPECT_EQ(ObjWriter::References(actor), (std::vector<uint32_t>{0x81}));
    EXPECT_EQ(objects[1].object.statusWord, 0x80u);
    ASSERT_EQ(scene.collision.count(0x81), 1u);
    EXPECT_EQ(scene.collision[0x81].references, (std::vector<uint32_t>{0x80}));
    EXPECT_TRUE(scene.collision[0x80].references.empty());
    // The instance names its set first, in both forms.
    for (const auto* bytes : {&scene.collision[0x81].ordinary, &scene.collision[0x81].binary}) {
        ASSERT_GE(bytes->size(), 4u);
        EXPECT_EQ((*bytes)[0] | (*bytes)[1] << 8 | (*bytes)[2] << 16 | uint32_t((*bytes)[3]) << 24, 0x80u);
    }
}

TEST(WorldWriter, ListsAndWorldFilesAreLaidOutAsRead) {
    const WorldWriter::Bytes list = WorldWriter::WriteWorldList({{0x11223344, WorldWriter::EntryKind::World},
                                                                 {0x55667788, WorldWriter::EntryKind::List}});
    const WorldWriter::Bytes expected = {0x44, 0x33, 0x22, 0x11, '.', 'w', 'o', 'w',
                                         0x88, 0x77, 0x66, 0x55, '.', 'w', 'o', 'l'};
    EXPECT_EQ(list, expected);
    struct Case {
        uint32_t version;
        WorldWriter::Form form;
        size_t bytes;
    };
    // 4 magic + 4 version + 4 capacity + 60 name + 4 sectors + 68 matrix +
    // 4 focal + 4 colour + 4 option + 20 keys = 176, plus the words each
    // version and form adds.
    const Case cases[] = {
        {0, WorldWriter::Form::Binary, 176},       {0, WorldWriter::Form::Ordinary, 176 + 52},
        {5, WorldWriter::Form::Ordinary, 176 + 56}, {6, WorldWriter::Form::Binary, 180},
        {7, WorldWriter::Form::Binary, 184},       {7, WorldWriter::Form::Ordinary, 184 + 56},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "version " << c.version);
        WorldWriter::World w;
        w.version = c.version;
        EXPECT_EQ(WorldWriter::WriteWorld(w, c.form).size(), c.bytes);
    }
}

}  // namespace
