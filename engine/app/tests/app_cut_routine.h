// The sample routine cut to its first moves, for the program's tests that
// run a routine end to end in less time than the whole one takes. Test
// support; single thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "foundation/testing/temp_folder.h"
#include "tools/sampledisc/sampledisc.h"

namespace apptest {

// The sample's scene with a second list beside its own (world.worlds' words):
// a side room whose floor shares the stage's mesh, material and lightmap,
// with a box in the pedestal's colours, and the stage's textures.
constexpr uint32_t kSideRoomList = 0x20000002;
constexpr uint32_t kSideRoomWorld = 0x21000002;
constexpr const char* kSideRoom =
    "list 0x20000002 wow:0x21000002\n"
    "world 0x21000002 name=side_room objects=0x22000002 colour=0x402A20FF valid=1\n"
    "object 0x23000101 world=0x21000002 position=0,-10,-1.6 visual=0x24000001 texture=0x250000D0 "
    "material=0x26000001\n"
    "object 0x23000102 world=0x21000002 position=0,-10,-1.2 visual=0x240000C2 material=0x260000C2\n"
    "textures 0x21000002 textures/stage.textures\n";

// Copies sample/ into the folder, keeps the routine's first `moves` moves
// and leaves out the recorded presses of screens such a run does not reach
// (the warning screen, the HOME menu), then builds the disc in
// folder/disc and its remote in folder/remote.txt. `edit`, when given, may
// change the copied sources (folder/sample) before the build; `damage`, the
// bigfile's files and records as they are written.
inline bool BuildCutRoutine(const testkit::TempFolder& folder, int moves, SampleDisc::Built* built,
                            std::string* error, const std::function<void(const std::string&)>& edit = {},
                            const BigWriter::RecordEdit& damage = {}) {
    namespace fs = std::filesystem;
    fs::copy(fs::path(SAMPLE_ROUTINE_MANIFEST).parent_path(), folder.Path("sample"), fs::copy_options::recursive);
    {
        std::ifstream in(SAMPLE_ROUTINE_MANIFEST);
        std::ofstream out(folder.Path("sample/routine.manifest"));
        int kept = 0;
        for (std::string line; std::getline(in, line);) {
            if (line.rfind("move ", 0) == 0 && ++kept > moves) continue;
            if (line.rfind("homemenu ", 0) == 0 || line.rfind("warningpress ", 0) == 0) continue;
            out << line << "\n";
        }
    }
    if (edit) edit(folder.Path("sample"));
    return SampleDisc::Build(folder.Path("sample/routine.manifest"), folder.Path("disc"), folder.Path("remote.txt"),
                             built, error, damage);
}

// The routine cut to its first two moves, with the HOME menu opened after the
// first move's result and closed `menuFrames` later.
inline bool BuildCutRoutineWithHomeMenu(const testkit::TempFolder& folder, uint32_t menuFrames,
                                        SampleDisc::Built* built, std::string* error) {
    const bool made = BuildCutRoutine(folder, 2, built, error, [menuFrames](const std::string& sample) {
        std::ofstream(sample + "/routine.manifest", std::ios::app) << "homemenu 1 " << menuFrames << "\n";
    });
    if (made && built->homeMenuFrames != menuFrames) error->assign("the routine was built without its HOME menu");
    return made && built->homeMenuFrames == menuFrames;
}

}  // namespace apptest
