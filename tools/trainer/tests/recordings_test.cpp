// The recording format: person tags are optional, written and read back;
// malformed class lines are refused with the line number.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "foundation/testing/temp_folder.h"
#include "tools/trainer/recordings.h"

namespace {

// Each run of the tests writes in a folder of its own: two at once never
// share a file.
const testkit::TempFolder& Folder() {
    // Built on the first call and shared by the tests of this process, so a file name used twice
    // means the same file.
    static const testkit::TempFolder folder("recordings_test");
    return folder;
}

// The unnamed stream closes at the end of its statement, so the text is on disk before the path is
// returned. A file of the same name is overwritten.
std::string writeText(const char* name, const std::string& text) {
    const std::string path = Folder().Path(name);
    std::ofstream(path) << text;
    return path;
}

TEST(Recordings, PersonTagsAreOptionalAndRoundTrip) {
    const std::string path = writeText("tagged.txt",
                                       "class wave person ann\n0 0 1\n1 0 1\n\n"
                                       "class wave\n0.5 0 1\n\n"
                                       "class none person bob\n0 1 0\n");
    std::vector<trainer::recordedMove> moves;
    std::string error;
    ASSERT_TRUE(trainer::readRecordings(path, moves, &error)) << error;
    ASSERT_EQ(moves.size(), 3u);
    EXPECT_EQ(moves[0].person, "ann");
    EXPECT_EQ(moves[0].samples.size(), 2u);
    // The untagged class line follows one tagged ann: the tag must not carry over to the next
    // move.
    EXPECT_EQ(moves[1].person, "");
    EXPECT_EQ(moves[2].className, "none");
    EXPECT_EQ(moves[2].person, "bob");

    const std::string again = Folder().Path("again.txt");
    ASSERT_TRUE(trainer::writeRecordings(again, moves));
    std::vector<trainer::recordedMove> back;
    ASSERT_TRUE(trainer::readRecordings(again, back, &error)) << error;
    // An assertion that stops the test, because the loop below indexes back by the positions of
    // moves.
    ASSERT_EQ(back.size(), moves.size());
    for (size_t k = 0; k < moves.size(); ++k) {
        EXPECT_EQ(back[k].className, moves[k].className);
        EXPECT_EQ(back[k].person, moves[k].person);
        // Only the number of samples is compared, not their values.
        EXPECT_EQ(back[k].samples.size(), moves[k].samples.size());
    }
}

TEST(Recordings, MalformedClassLinesNameTheLine) {
    struct Case {
        const char* why;
        const char* text;
        const char* where;
    };
    const Case cases[] = {
        {"person keyword without a tag", "class wave person\n0 0 1\n", ":1:"},
        {"a third word that is not person", "class wave by ann\n0 0 1\n", ":1:"},
        {"words after the tag", "class wave person ann extra\n0 0 1\n", ":1:"},
        {"a sample line before any class", "# c\n0 0 1\n", ":2:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        std::vector<trainer::recordedMove> moves;
        std::string error;
        // The cases reuse one file, each overwriting the last; moves and error are fresh, so no
        // message carries over from an earlier case.
        EXPECT_FALSE(trainer::readRecordings(writeText("bad.txt", c.text), moves, &error));
        EXPECT_NE(error.find(c.where), std::string::npos) << error;
    }
}

}  // namespace
