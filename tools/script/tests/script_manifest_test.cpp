// The script-data manifest: each line's file equals the writer's own, and a
// bad line is refused with its number.
#include <gtest/gtest.h>

#include "tools/script/script_writer.h"

namespace {

using ScriptWriter::Bytes;

// Six lines give five files, because "form" only changes state. It stands after the model lines,
// so the function and vars files are compared with the editing form, which also shows that the
// setting carries over to later lines.
TEST(ScriptManifest, LinesWriteWhatTheWritersWrite) {
    std::vector<std::pair<uint32_t, Bytes>> files;
    std::string error;
    ASSERT_TRUE(ScriptWriter::BuildFromManifest(
        "modellist 0xFC000006 0x0E000001 # list\n"
        "model 0x0E000001 header=5 0x0D000001.ova 0x0F000001.ofc\n"
        "form editing\n"
        "function 0x0F000001 word=7\n"
        "vars 0x0D000001 tracks=1,0,0,0,2 ints=2\n"
        "instance 0x0C000000 0x0E000001 0\n",
        &files, &error))
        << error;
    ASSERT_EQ(files.size(), 5u);
    EXPECT_EQ(files[0].second, ScriptWriter::WriteModelList({0x0E000001}));
    EXPECT_EQ(files[1].second,
              ScriptWriter::WriteModel({true, 5, {{0x0D000001, ".ova"}, {0x0F000001, ".ofc"}}}));
    ScriptWriter::Function function;
    function.fileWord = 7;
    EXPECT_EQ(files[2].second, ScriptWriter::WriteFunction(function, ScriptWriter::Form::Editing));
    ScriptWriter::Vars vars;
    // Spells out what ints=2 must expand to: one-word variables at offsets 0 and 4 over 8 zero
    // bytes.
    vars.variables = {{"v0", 0, 1, 0x20, 0}, {"v1", 4, 1, 0x20, 0}};
    vars.initValues.assign(8, 0);
    vars.tracks = {1, 0, 0, 0, 2};
    EXPECT_EQ(files[3].second, ScriptWriter::WriteVars(vars, ScriptWriter::Form::Editing));
    EXPECT_EQ(files[4].first, 0x0C000000u);
}

// Each case breaks one rule, such as two tracks instead of five, a count above 4096 or an entry
// without an extension.
TEST(ScriptManifest, BadLinesAreRefusedWithTheirNumber) {
    const char* cases[] = {
        "unknown 1",
        "model nokey",
        "model 1 0x0F000001",
        "vars 1 tracks=1,2",
        "vars 1 ints=99999",
        "instance 1 2",
        "form other",
    };
    for (const char* line : cases) {
        SCOPED_TRACE(line);
        std::vector<std::pair<uint32_t, Bytes>> files;
        std::string error;
        EXPECT_FALSE(ScriptWriter::BuildFromManifest(std::string("# first\n") + line + "\n", &files, &error));
        EXPECT_EQ(error.rfind("line 2:", 0), 0u) << error;
    }
}

}  // namespace
