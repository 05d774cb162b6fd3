// Sources: the memory source's end-soon and seeks, a head that holds the
// whole resource, the disc stream limit with a stream that drains after its
// reads are done, and a head that plays while the disc is not ready.
#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "platform/os/os.h"
#include "sound/base/snd_project.h"
#include "sound/base/snd_repository.h"
#include "sound/base/snd_singleton.h"
#include "sound/base/snd_datadir.h"
#include "sound/base/snd_file.h"
#include "sound/dsp/snd_tool_source.h"
#include "sound/dsp/tests/snd_tool_test_support.h"
#include "tools/sndpackage/sndpackage_writer.h"
#include "tools/sndproject/sndproject_writer.h"

namespace {

using Vusk::Private::ObjectInfoHandle;
using Vusk::Private::ObjManager;

struct Pull {
    int32_t result;
    std::vector<uint8_t> bytes;
};

// Pulls with no consumer key and keeps just the bytes reported as delivered, so an empty vector
// means the count was 0.
Pull PullBytes(CTool& tool, uint32_t n, int32_t mode = SND_C_ToolByteModeStrict) {
    std::vector<uint8_t> storage(n, 0xEE);
    _SND_tdstToolBufferByte buffer{n, storage.data()};
    uint32_t got = 0;
    Pull out{tool.GetDataByte(&buffer, &got, nullptr, mode), {}};
    out.bytes.assign(storage.begin(), storage.begin() + got);
    return out;
}

// from + n must not pass the end of v; nothing here checks it.
std::vector<uint8_t> Slice(const std::vector<uint8_t>& v, size_t from, size_t n) {
    return std::vector<uint8_t>(v.begin() + static_cast<long>(from), v.begin() + static_cast<long>(from + n));
}

// The object hook that turns a stream's id into its file name: 0x101 becomes Sound/00000101.sbao,
// one of the files SetUp writes. The two middle arguments are ignored.
bool StreamFileName(uint32_t id, int32_t, int32_t, sndCString& name) {
    return name.Format("Sound/%08x.sbao", id) >= 0;
}

class SourceTest : public sndtest::SoundBaseTest {
protected:
    // StartWithDisc stands in for the base SetUp here, so that the run uses the temporary disc. Id
    // 0x105 gets no file, which the last test relies on.
    void SetUp() override {
        m_disc.Write("Sound/00000101.sbao", m_file);
        m_disc.Write("Sound/00000102.sbao", m_file);
        m_disc.Write("Sound/00000103.sbao", m_file);
        m_disc.Write("Sound/00000104.sbao", Slice(m_file, 0, 1000));  // cut short
        StartWithDisc(m_disc.Root().c_str());
        SetVuskPluginDevicePrefix("game:");
        SND_g_ToolObjectHooks.GetAtomicObjectFileName = &StreamFileName;
    }
    void TearDown() override {
        // The handles go before the object manager that issued them is released. The hooks, device
        // prefix and drive pause are global and are put back here, so a test that stops halfway
        // with the drive paused does not hold up the next one.
        m_objects.clear();
        // This also runs after the memory source test, which never calls StartStreams, so it must
        // cope with a module that was not started.
        SND_fn_vDesInitSourceModule();
        SND_vDestroyProjectSettings();
        ObjManager()->ReleaseInstance();
        CDynamicSingleton<Vusk::VuskRepository>::DestroyInstance();
        SND_g_ToolObjectHooks = {};
        SetVuskPluginDevicePrefix("");
        DVDHostPauseDrive(false);
        SoundBaseTest::TearDown();
    }
    // Registers bytes as a sound data object of that id.
    SndDataRef Data(uint32_t id, std::vector<uint8_t>& bytes) {
        // The reference returned below is made from nothing but an index, so m_objects keeps the
        // handle until TearDown.
        m_objects.push_back(ObjManager()->GetObjectInfoHandle(id, bytes.data()));
        return SndDataRef::FromIndex(m_objects.back().GetInternalIndex());
    }
    // Builds a project in which maxStreams is the one value set, loads it as an object and
    // initialises the settings from it before the source module starts. The project is the only
    // way the limit gets in, so streaming tests call this before creating a source.
    void StartStreams(int32_t maxStreams) {
        SndProjectWriter::Project project;
        project.maxStreams = maxStreams;
        SndProjectWriter::Bytes bytes;
        std::string error;
        ASSERT_TRUE(SndProjectWriter::Build(project, &bytes, &error)) << error;
        const SndPackageWriter::Bytes image =
            SndPackageWriter::AtomicImage(SND_C_ProjectObjectId, SndPackageWriter::kClassProject, bytes);
        ObjectInfoHandle handle =
            ObjManager()->LoadObject(SND_C_ProjectObjectId, image.data(), static_cast<uint32_t>(image.size()));
        ASSERT_EQ(TheProjectSettings()->Initialize(handle), SND_C_ResultOk);
        // The object can be unloaded at once: the settings must not need it any more when the
        // module starts.
        ASSERT_EQ(ObjManager()->UnloadObject(SND_C_ProjectObjectId), SND_C_ResultOk);
        ASSERT_TRUE(SND_fn_bInitSourceModule());
    }
    _SND_tdstToolSourceFormat Streamed(uint32_t id) {
        _SND_tdstToolSourceFormat f{};
        f.ulStreamed = 1;
        // The four dummy bytes are not the sound. The object is there to carry the id, from which
        // the hook names the file.
        f.hStream = Data(id, m_dummy);
        f.ulDataRate = 4000;
        // Every streamed id claims the full 3000 bytes, even 0x104, whose file holds 1000.
        f.ulByteCount = static_cast<uint32_t>(m_file.size());
        return f;
    }
    // Pulls until the answer is not STARVING (ten real seconds at most).
    Pull PullReady(CTool& tool, uint32_t n) {
        // Disc reads finish in real time, so this waits by the clock and yields between tries. On
        // a timeout the STARVING pull itself is returned, and the caller's checks fail instead of
        // the test hanging.
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            Pull pull = PullBytes(tool, n);
            if (pull.result != SND_TOOL_STARVING || std::chrono::steady_clock::now() > giveUp) return pull;
            OSYieldThread();
        }
    }

    sndtest::TempDisc m_disc;
    std::vector<uint8_t> m_file = sndtest::Pattern(3000, 5);
    std::vector<uint8_t> m_dummy = std::vector<uint8_t>(4, 0);
    std::vector<ObjectInfoHandle> m_objects;
};

TEST_F(SourceTest, MemorySourceSaysEndSoonOnceThenEndsThenIsDone) {
    std::vector<uint8_t> bytes = sndtest::Pattern(1000, 1);
    _SND_tdstToolSourceFormat f{};
    f.hData = Data(0x201, bytes);
    f.ulDataRate = 400;  // the notice comes with 200 bytes or less left
    f.ulByteCount = 1000;
    CSource* source = nullptr;
    ASSERT_EQ(CSource::Create_Source(&source, f, SndResourceRef()), 0);
    struct Step {
        int32_t result;
        size_t from;
        size_t count;
    };
    // The threshold is half the data rate, 200 bytes. The pulls leave 700, 400, 100 and 0 bytes:
    // the third is the first at or under 200 and gives the notice, the fourth ends the sound, and
    // a fifth finds the source done.
    const Step steps[] = {
        {SND_TOOL_DATA, 0, 300}, {SND_TOOL_DATA, 300, 300}, {SND_TOOL_END_SOON, 600, 300},
        {SND_TOOL_END, 900, 100}, {SND_TOOL_DONE, 0, 0},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.from);
        const Pull pull = PullBytes(*source, 300);
        EXPECT_EQ(pull.result, s.result);
        EXPECT_EQ(pull.bytes, Slice(bytes, s.from, s.count));
    }
    EXPECT_EQ(source->GetPosByte(nullptr), SND_C_ToolPosByteEnded);

    source->SetPosByte(1600);
    EXPECT_TRUE(source->IsDone()) << "600 bytes past the end changes nothing";
    source->SetPosByte(990);
    EXPECT_EQ(PullBytes(*source, 300).bytes, Slice(bytes, 990, 10)) << "a done source replays from a position";
    // Position 400 takes the source off its end first, so the 1000 read back below can come only
    // from the second call.
    source->SetPosByte(400);
    source->SetPosByte(1300);
    EXPECT_EQ(source->GetPosByte(nullptr), 1000u) << "300 bytes past the end lands on the end";
    const Pull atEnd = PullBytes(*source, 300);
    // A source put on its very end counts as running again, so its next pull answers END with no
    // bytes, not DONE.
    EXPECT_EQ(atEnd.result, SND_TOOL_END) << "replayed from its very end: nothing more, and it ends";
    EXPECT_TRUE(atEnd.bytes.empty());
    CSource::Destroy_Source(&source);
    EXPECT_EQ(source, nullptr);

    // Exactly the threshold left gives the notice.
    ASSERT_EQ(CSource::Create_Source(&source, f, SndResourceRef()), 0);
    // 1000 - 400 leaves 600, above the threshold; the next pull leaves exactly 200.
    EXPECT_EQ(PullBytes(*source, 400).result, SND_TOOL_DATA);
    EXPECT_EQ(PullBytes(*source, 400).result, SND_TOOL_END_SOON) << "200 bytes left";
    CSource::Destroy_Source(&source);

    f.hData = SndDataRef::FromIndex(0);
    EXPECT_EQ(CSource::Create_Source(&source, f, SndResourceRef()), -1) << "no data, no source";
}

TEST_F(SourceTest, AHeadHoldingEveryByteIsPlayedFromMemory) {
    StartStreams(4);
    std::vector<uint8_t> head = sndtest::Pattern(500, 3);
    _SND_tdstToolSourceFormat f = Streamed(0x101);
    // The head uses seed 3 and the file on disc seed 5, so bytes read from the disc by mistake
    // would not match. The head's 500 bytes equal ulByteCount, which is what makes a stream
    // needless although ulStreamed is set.
    f.hData = Data(0x301, head);
    f.hHead = f.hData;
    f.ulHeadSize = 500;
    f.ulByteCount = 500;
    CSource* source = nullptr;
    ASSERT_EQ(CSource::Create_Source(&source, f, SndResourceRef()), 0);
    EXPECT_EQ(SND_fn_ulGetStreamCount(), 0u) << "no stream opened";
    // Asking for 600 returns the 500 there are.
    EXPECT_EQ(PullBytes(*source, 600).bytes, head);
    CSource::Destroy_Source(&source);
}

TEST_F(SourceTest, TheStreamLimitFreesAPlaceOnceTheReadsAreDone) {
    StartStreams(2);
    CSource* first = nullptr;
    CSource* second = nullptr;
    CSource* third = nullptr;
    ASSERT_EQ(CSource::Create_Source(&first, Streamed(0x101), SndResourceRef()), 0);
    ASSERT_EQ(CSource::Create_Source(&second, Streamed(0x102), SndResourceRef()), 0);
    // Both places are taken, so creation fails and leaves the pointer null.
    EXPECT_EQ(CSource::Create_Source(&third, Streamed(0x103), SndResourceRef()), -1);
    EXPECT_EQ(third, nullptr);

    // The file fits the prefetch buffer: the first data come with every
    // read done.
    const Pull head = PullReady(*first, 1000);
    ASSERT_EQ(head.result, SND_TOOL_END_SOON);
    EXPECT_EQ(head.bytes, Slice(m_file, 0, 1000));
    // The first source has 2000 bytes still to play but no reads to make, so only the second
    // counts against the limit. That is why the third can now open while all three sources exist.
    EXPECT_EQ(gs_ulNbActiveSStreams, 1u);
    ASSERT_EQ(CSource::Create_Source(&third, Streamed(0x103), SndResourceRef()), 0);

    // The data are already in memory, so a plain pull will do without waiting. The end-soon notice
    // was given once and does not return: this pull answers DATA with 500 bytes left.
    const Pull rest = PullBytes(*first, 1500);
    EXPECT_EQ(rest.result, SND_TOOL_DATA) << "the finished stream still drains";
    EXPECT_EQ(rest.bytes, Slice(m_file, 1000, 1500));
    const Pull last = PullBytes(*first, 1500);
    EXPECT_EQ(last.result, SND_TOOL_END);
    EXPECT_EQ(last.bytes, Slice(m_file, 2500, 500));
    // A stream that has run out keeps answering END, where the memory source above turns to DONE.
    EXPECT_EQ(PullBytes(*first, 10).result, SND_TOOL_END) << "nothing left to stream";

    CSource::Destroy_Source(&first);
    CSource::Destroy_Source(&second);
    CSource::Destroy_Source(&third);
    EXPECT_EQ(gs_ulNbActiveSStreams, 0u);
    EXPECT_EQ(SND_fn_ulGetStreamCount(), 0u);
}

TEST_F(SourceTest, TheHeadPlaysWhileTheDiscIsNotReady) {
    StartStreams(2);
    // The resource is the head (800 bytes in memory) and then the file.
    std::vector<uint8_t> headBytes = sndtest::Pattern(800, 9);
    _SND_tdstToolSourceFormat f = Streamed(0x101);
    f.hData = Data(0x301, headBytes);
    f.hHead = f.hData;
    f.ulHeadSize = 800;
    f.ulByteCount = 800 + 3000;
    // The drive is paused before the source exists, so no read can finish and the first answers
    // can come only from the head.
    DVDHostPauseDrive(true);
    CSource* source = nullptr;
    ASSERT_EQ(CSource::Create_Source(&source, f, SndResourceRef()), 0);
    EXPECT_EQ(gs_ulNbActiveSStreams, 1u) << "head and stream count as one";

    Pull pull = PullBytes(*source, 500);
    EXPECT_EQ(pull.result, SND_TOOL_DATA);
    EXPECT_EQ(pull.bytes, Slice(headBytes, 0, 500));
    pull = PullBytes(*source, 500);
    // The request needs the last 300 head bytes and 200 from the disc. It is met whole or not at
    // all: the 300 bytes at hand are held back and come with the next successful pull.
    EXPECT_EQ(pull.result, SND_TOOL_STARVING) << "the rest of the request waits for the disc";
    EXPECT_TRUE(pull.bytes.empty());

    DVDHostPauseDrive(false);
    pull = PullReady(*source, 500);
    // The notice comes with the first stream data, although 3800 - 1000 = 2800 bytes are still to
    // play.
    EXPECT_EQ(pull.result, SND_TOOL_END_SOON);
    std::vector<uint8_t> expected = Slice(headBytes, 500, 300);
    const std::vector<uint8_t> disc = Slice(m_file, 0, 200);
    expected.insert(expected.end(), disc.begin(), disc.end());
    EXPECT_EQ(pull.bytes, expected);
    // The position runs across the join: 800 head bytes and 200 from the file.
    EXPECT_EQ(source->GetPosByte(nullptr), 1000u);
    CSource::Destroy_Source(&source);
    EXPECT_EQ(gs_ulNbActiveSStreams, 0u);
}

// The report hook is a plain function and cannot capture, so the lines go to a global, which the
// test clears before use.
std::vector<std::string> g_reports;
void KeepReport(const char* text) { g_reports.emplace_back(text); }

// A streamed file that is missing or shorter than its sound: the source
// plays what there is, and one line names the file, instead of a silence
// nobody explains.
TEST_F(SourceTest, AStreamedFileMissingOrCutIsReportedOnce) {
    StartStreams(4);
    const std::vector<uint8_t> cut = Slice(m_file, 0, 1000);
    g_reports.clear();
    OSSetReportHook(&KeepReport);
    CSource* source = nullptr;
    // A cut file opens normally, since the shortage shows only while reading; a missing one
    // already fails at creation, as 0x105 does below.
    ASSERT_EQ(CSource::Create_Source(&source, Streamed(0x104), SndResourceRef()), 0);
    std::vector<uint8_t> played;
    // The bound stops the test if END never comes. The 1000 bytes need two pulls of 700.
    for (int pulls = 0; pulls < 50; ++pulls) {
        const Pull pull = PullReady(*source, 700);
        played.insert(played.end(), pull.bytes.begin(), pull.bytes.end());
        if (pull.result == SND_TOOL_END) break;
    }
    CSource::Destroy_Source(&source);
    CSource* missing = nullptr;
    EXPECT_EQ(CSource::Create_Source(&missing, Streamed(0x105), SndResourceRef()), -1);
    OSSetReportHook(nullptr);

    EXPECT_EQ(played, cut) << "what the file holds is played";
    // Counts the report lines that contain the file's id. Expecting exactly 1 catches a file
    // reported on every failed read as well as one never reported.
    auto lines = [&](const char* name) {
        return std::count_if(g_reports.begin(), g_reports.end(),
                             [&](const std::string& line) { return line.find(name) != std::string::npos; });
    };
    EXPECT_EQ(lines("00000104"), 1) << "the cut file";
    EXPECT_EQ(lines("00000105"), 1) << "the missing file";
}

}  // namespace
