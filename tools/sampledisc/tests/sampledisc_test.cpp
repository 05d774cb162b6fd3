// The routine manifest reader: the repository's routine reads, bad lines are
// refused with their number, and a build places every move's stretch inside
// the recording in order.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "foundation/testing/temp_folder.h"
#include "tools/sampledisc/sampledisc.h"
#include "tools/sampledisc/sampledisc_local.h"

namespace {

TEST(SampleDiscManifest, TheRepositoryRoutineReads) {
    SampleDisc::Routine routine;
    std::string error;
    ASSERT_TRUE(SampleDisc::ReadRoutine(SAMPLE_ROUTINE_MANIFEST, &routine, &error)) << error;
    EXPECT_GE(routine.moves.size(), 4u);
    EXPECT_LE(routine.moves.size(), 6u);
    EXPECT_FALSE(routine.dancer.first >= routine.training.first &&
                 routine.dancer.first < routine.training.first + routine.training.count);
}

TEST(SampleDiscManifest, BadLinesAreRefusedWithTheirNumber) {
    const std::string head = "universe 1\nlist 2\nworlds w.worlds\n";
    struct Case {
        const char* why;
        std::string text;
        const char* expected;
    };
    const Case cases[] = {
        {"unknown move kind", head + "move moonwalk\n", "line 4"},
        {"unknown command", head + "spin 3\n", "line 4"},
        {"bad number", head + "lead ten\nmove thrust_x\n", "line 4"},
        {"remote out of range", head + "pad 4\nmove thrust_x\n", "line 4"},
        {"unknown word", head + "train people=2 colour=3\nmove thrust_x\n", "line 4"},
        {"seven moves", head + "move thrust_x\nmove thrust_y\nmove thrust_x\nmove thrust_y\nmove thrust_x\n"
                               "move thrust_y\nmove thrust_x\n", "line 10"},
        {"no move", head, "at least one 'move'"},
        {"dancer among the trained", head + "train person=0 people=3\ndancer person=1\nmove thrust_x\n", "not trained"},
        {"quiet too short", head + "quiet 1\nmove thrust_x\n", "'quiet'"},
        {"texts without columns", head + "texts flash/texts.tsv\nmove thrust_x\n", "line 4"},
        {"texts of no column", head + "texts 0 flash/texts.tsv\nmove thrust_x\n", "line 4"},
        {"a visit to no key", head + "visit side\nmove thrust_x\n", "line 4"},
    };
    testkit::TempFolder folder("sampledisc_manifest");
    ASSERT_TRUE(folder.Ok());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const std::string path = folder.Path("routine.manifest");
        std::ofstream(path) << c.text;
        SampleDisc::Routine routine;
        routine.leadFrames = 77;
        std::string error;
        EXPECT_FALSE(SampleDisc::ReadRoutine(path, &routine, &error));
        EXPECT_NE(error.find(c.expected), std::string::npos) << error;
        EXPECT_EQ(routine.leadFrames, 77u);  // untouched on failure
    }
}

TEST(SampleDiscBuild, MovesFollowEachOtherInsideTheRecording) {
    testkit::TempFolder folder("sampledisc_build");
    ASSERT_TRUE(folder.Ok());
    SampleDisc::Built built;
    std::string error;
    ASSERT_TRUE(SampleDisc::Build(SAMPLE_ROUTINE_MANIFEST, folder.Path("disc"), folder.Path("remote.txt"), &built,
                                  &error))
        << error;
    ASSERT_FALSE(built.moves.empty());
    uint32_t last = 0;
    SampleDisc::Routine routine;
    ASSERT_TRUE(SampleDisc::ReadRoutine(SAMPLE_ROUTINE_MANIFEST, &routine, &error)) << error;
    ASSERT_GT(routine.barFrames, 0u);
    for (const SampleDisc::Built::Scored& move : built.moves) {
        SCOPED_TRACE(move.name);
        EXPECT_GT(move.start, last);
        EXPECT_GT(move.end, move.start);
        // Each move starts on a bar of the music, which starts with the first.
        EXPECT_EQ((move.start - built.moves.front().start) % routine.barFrames, 0u);
        last = move.end;
    }
    EXPECT_GT(built.frames, last);
    // The warning screen: 640 x 448 texels of 16 bits after the file's headers.
    EXPECT_GT(std::filesystem::file_size(folder.Path("disc") + "/strapA0.tpl"), 640u * 448u * 2u);
    for (const std::string& path : built.classifiers) {
        std::ifstream in(folder.Path("disc") + path, std::ios::binary | std::ios::ate);
        EXPECT_GT(in.tellg(), 0) << path;
    }
    // The audio information file lists one key a world of the routine's list
    // (count first, little-endian), and nothing else.
    std::ifstream info(folder.Path("disc") + "/sound/bin/AudioInfo.bin", std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(info)), std::istreambuf_iterator<char>());
    ASSERT_GE(bytes.size(), 8u);
    const uint32_t count = static_cast<uint8_t>(bytes[0]) | static_cast<uint32_t>(static_cast<uint8_t>(bytes[1])) << 8;
    EXPECT_GE(count, 1u);
    EXPECT_EQ(bytes.size(), 4u + 4u * count);
}

// The logo's pictures: the first has only the dots, far out at the rim; by
// the last the game's name stands white in the middle over its stripe.
TEST(SampleDiscScreens, TheLogoBringsTheNameInOverItsPictures) {
    constexpr uint32_t kWidth = 640, kHeight = 448, kCount = 40;
    auto brightInMiddle = [&](uint32_t number) {
        VideoPicture picture;
        std::string error;
        EXPECT_TRUE(SampleDisc::DrawLogoPicture(number, kCount, kWidth, kHeight, &picture, &error)) << error;
        uint32_t bright = 0;
        for (uint32_t y = kHeight / 2 - 40; y < kHeight / 2 + 10 && !picture.y.empty(); ++y)
            for (uint32_t x = kWidth / 4; x < 3 * kWidth / 4; ++x) bright += picture.y[size_t{y} * kWidth + x] > 200;
        return bright;
    };
    EXPECT_EQ(brightInMiddle(1), 0u);
    EXPECT_GT(brightInMiddle(kCount), 2000u);
}

}  // namespace

namespace {

// A list to visit that the world manifest does not hold is refused before
// anything is written.
TEST(SampleDiscBuild, AVisitToAListTheWorldsLackIsRefused) {
    testkit::TempFolder folder("sampledisc_visit");
    ASSERT_TRUE(folder.Ok());
    namespace fs = std::filesystem;
    fs::copy(fs::path(SAMPLE_ROUTINE_MANIFEST).parent_path(), folder.Path("sample"), fs::copy_options::recursive);
    std::ofstream(folder.Path("sample/routine.manifest"), std::ios::app) << "visit 0x20000009\n";
    SampleDisc::Built built;
    std::string error;
    EXPECT_FALSE(SampleDisc::Build(folder.Path("sample/routine.manifest"), folder.Path("disc"),
                                   folder.Path("remote.txt"), &built, &error));
    EXPECT_NE(error.find("no list 536870921 to visit"), std::string::npos) << error;
    EXPECT_FALSE(fs::exists(folder.Path("disc/QZ_bin_wii.bf")));
}

}  // namespace
