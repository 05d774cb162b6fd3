/*
 * Checks the text format of remote recordings from both ends. Scripts are written to a file and
 * read back by two readers, WPADHostLoadRecording, which fills a script, and WPADHostRecording,
 * which plays the file frame by frame; the frames must then match the source. Hand-written text
 * pins down the syntax, and tables of faulty input pin down the result code and line number
 * reported. The remaining tests cover long files, paths that are not regular files, the sign of
 * zero, and sources the writer must refuse.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "platform/wpad/wpad_host.h"

namespace {

// Presence is settled first: the file has no line for an absent remote, so its other fields carry
// no meaning and are not compared. The sample counts are asserted before the loop because a's
// count bounds the indexing of both arrays. Floats are compared by value, which treats -0 and 0 as
// equal; the negative zero test compares bits for that reason.
void ExpectSameRemote(const WPADHostRemote& a, const WPADHostRemote& b) {
    ASSERT_EQ(a.present, b.present);
    if (!a.present) return;
    EXPECT_EQ(a.deviceType, b.deviceType);
    EXPECT_EQ(a.buttons, b.buttons);
    ASSERT_EQ(a.sampleCount, b.sampleCount);
    for (uint32_t i = 0; i < a.sampleCount; ++i) {
        EXPECT_EQ(a.accel[i].x, b.accel[i].x);
        EXPECT_EQ(a.accel[i].y, b.accel[i].y);
        EXPECT_EQ(a.accel[i].z, b.accel[i].z);
    }
    EXPECT_EQ(a.pointer.x, b.pointer.x);
    EXPECT_EQ(a.pointer.y, b.pointer.y);
    EXPECT_EQ(a.pointerValid, b.pointerValid);
    EXPECT_EQ(a.distance, b.distance);
    EXPECT_EQ(a.horizon.x, b.horizon.x);
    EXPECT_EQ(a.horizon.y, b.horizon.y);
    EXPECT_EQ(a.batteryLevel, b.batteryLevel);
    EXPECT_EQ(a.batteryLow, b.batteryLow);
    EXPECT_EQ(a.error, b.error);
    EXPECT_EQ(a.speakerBusy, b.speakerBusy);
    EXPECT_EQ(a.infoRefusals, b.infoRefusals);
    EXPECT_EQ(a.extButtons, b.extButtons);
    EXPECT_EQ(a.stick.x, b.stick.x);
    EXPECT_EQ(a.stick.y, b.stick.y);
}

class TempDir {
  public:
    TempDir() {
        // mkdtemp replaces the X characters in place, so the template must be a writable array and
        // not a pointer to a literal.
        char name[] = "/tmp/wpad_test_XXXXXX";
        // An empty path_ marks failure; tests assert Ok() before asking for a file name.
        path_ = mkdtemp(name) ? name : "";
    }
    ~TempDir() {
        if (!file_.empty()) unlink(file_.c_str());
        if (!path_.empty()) rmdir(path_.c_str());
    }
    // Returns a reference to file_, which the next call overwrites, so the tests copy the result
    // into a string of their own.
    const std::string& File(const char* name) { return file_ = path_ + "/" + name; }
    bool Ok() const { return !path_.empty(); }

  private:
    std::string path_;
    std::string file_;
};

// The generator is passed by reference so that its state advances; a copy would yield the same
// number on each call.
float RandomG(std::mt19937& rng) {
    return std::uniform_real_distribution<float>(-3.4f, 3.4f)(rng);
}

TEST(WPADRecording, AScriptOfSeveralRemotesRoundTripsExactly) {
    // The fixed seed repeats the same values on each run, so a failing frame and channel can be
    // looked at again.
    std::mt19937 rng(20240611);
    WPADHostScript script;
    // Remotes come and go at different times: channel 1 is away from frame 120 until it returns at
    // 150, and channel 3 leaves at 299. The length of 320 leaves 20 frames after the last scripted
    // event, which the readers must still deliver.
    script.Connect(0, 0).Connect(3, 1).Connect(10, 3, WPAD_DEV_REMOTE_STICK);
    script.Disconnect(120, 1).Connect(150, 1).Disconnect(299, 3).Length(320);
    script.Pointer(5, 0, {0.125f, -0.75f}, 1, 2.25f).Horizon(5, 0, {0.5f, 0.25f});
    script.Battery(40, 3, 1, true).SpeakerBusy(41, 0, 3).RefuseInfo(42, 0, 2);
    script.SampleError(60, 1, -1).Samples(61, 1, {}).DeviceType(80, 3, WPAD_DEV_REMOTE);
    for (uint32_t f = 0; f < 300; ++f) {
        for (int32_t ch = 0; ch < WPAD_MAX_CONTROLLERS; ++ch) {
            if (f % 7 == 0) script.Buttons(f, ch, rng() & KPAD_BUTTON_MASK);
            // Frame 61 was given an empty sample list on channel 1 above. Since 61 % 5 is 1, the
            // Accel branch below would replace it with one sample, and the case of a frame without
            // samples would be lost.
            if (f == 61 && ch == 1) continue;
            // Frames 2, 7, 12 and so on carry three samples and the others one, so both forms of
            // the sample field are written.
            if (f % 5 == 2) {
                script.Samples(f, ch, {{RandomG(rng), RandomG(rng), RandomG(rng)},
                                       {RandomG(rng), RandomG(rng), RandomG(rng)},
                                       {RandomG(rng), RandomG(rng), RandomG(rng)}});
            } else {
                script.Accel(f, ch, {RandomG(rng), RandomG(rng), RandomG(rng)});
            }
        }
    }
    // A classic pad from frame 200 on: its buttons and stick stay.
    WPADHostRemote classic;
    classic.present = true;
    classic.deviceType = WPAD_DEV_REMOTE_CLASSIC;
    // Two bits, left (0x0002) and down (0x4000), one from each byte of the 16-bit word.
    classic.extButtons = 0x4002;
    classic.stick = {12.5f, -3.25f};
    script.Remote(200, 2, classic);
    TempDir dir;
    ASSERT_TRUE(dir.Ok());
    const std::string path = dir.File("remotes.txt");
    ASSERT_EQ(WPADHostWriteRecording(&script, path.c_str()), WPADRecordingResult::Ok);

    WPADHostScript loaded;
    // Starts at a value other than 0, so the check below shows that a successful load sets it to
    // 0.
    uint32_t line = 99;
    ASSERT_EQ(WPADHostLoadRecording(path.c_str(), &loaded, &line), WPADRecordingResult::Ok);
    EXPECT_EQ(line, 0u);
    EXPECT_EQ(loaded.FrameCount(), 320u);
    // The program plays the same file as it reads it.
    WPADHostRecording streamed;
    ASSERT_EQ(streamed.Open(path.c_str(), &line), WPADRecordingResult::Ok);
    EXPECT_EQ(streamed.FrameCount(), 320u);
    // Puts the script back at frame 0, level with the two readers, however far the writer advanced
    // it.
    script.Rewind();
    WPADHostRemote a[WPAD_MAX_CONTROLLERS], b[WPAD_MAX_CONTROLLERS], c[WPAD_MAX_CONTROLLERS];
    uint32_t frames = 0;
    // The source script sets the pace and the two readers follow in lockstep. A reader that ends
    // early fails inside the loop, and one with surplus frames fails just after it.
    while (script.NextFrame(a)) {
        ASSERT_TRUE(loaded.NextFrame(b)) << "frame " << frames;
        ASSERT_TRUE(streamed.NextFrame(c)) << "frame " << frames;
        for (int32_t ch = 0; ch < WPAD_MAX_CONTROLLERS; ++ch) {
            SCOPED_TRACE(testing::Message() << "frame " << frames << " channel " << ch);
            ExpectSameRemote(a[ch], b[ch]);
            ExpectSameRemote(a[ch], c[ch]);
        }
        ++frames;
    }
    EXPECT_FALSE(loaded.NextFrame(b));
    EXPECT_FALSE(streamed.NextFrame(c));
    EXPECT_EQ(frames, 320u);
}

TEST(WPADRecording, LinesAreWholeFramesAndAMissingLineIsAnAbsentRemote) {
    // A line holds frame, channel, buttons, samples and then name=value options. Commas separate
    // the components of a sample, semicolons separate samples, and a # starts a comment even after
    // data. A line with just a frame number, like the last one, adds no remote but still extends
    // the recording.
    const char text[] =
        "# two remotes\n"
        "\n"
        "0 0 0x0800 0,0,1 type=0 pointer=0.5,-0.5 valid=1 distance=1.5\n"
        "0 2 0 0.5,0.25,-1;1,2,3   # two samples\n"
        "1 0 0 -\n"
        "4 2 0x0010 0,0,1 battery=2 low=1 error=-2 busy=1 refuse=3 horizon=1,0\n"
        "6\n";
    WPADHostScript script;
    // sizeof counts the terminating null, which is not part of the text, hence the - 1.
    ASSERT_EQ(WPADHostParseRecording(text, sizeof text - 1, &script, nullptr),
              WPADRecordingResult::Ok);
    // The highest frame named is 6 and frames count from 0, which makes 7.
    EXPECT_EQ(script.FrameCount(), 7u);
    WPADHostRemote r[7][WPAD_MAX_CONTROLLERS];
    for (auto& frame : r) ASSERT_TRUE(script.NextFrame(frame));
    EXPECT_TRUE(r[0][0].present);
    EXPECT_EQ(r[0][0].buttons, KPAD_BUTTON_A);
    EXPECT_EQ(r[0][0].pointerValid, 1);
    EXPECT_EQ(r[0][0].pointer.y, -0.5f);
    EXPECT_EQ(r[0][0].distance, 1.5f);
    EXPECT_EQ(r[0][2].sampleCount, 2u);
    EXPECT_EQ(r[0][2].accel[1].z, 3.0f);
    EXPECT_FALSE(r[0][1].present);
    EXPECT_EQ(r[1][0].sampleCount, 0u) << "'-' is a frame without samples";
    // Channel 2 had a line in frame 0, but nothing carries over: a remote exists only in frames
    // that have a line for it. It is back in frame 4 and gone again in 5.
    EXPECT_FALSE(r[1][2].present) << "no line: absent";
    EXPECT_FALSE(r[2][0].present) << "frames without lines have no remote";
    EXPECT_FALSE(r[3][0].present);
    ASSERT_TRUE(r[4][2].present);
    EXPECT_EQ(r[4][2].batteryLevel, 2);
    EXPECT_TRUE(r[4][2].batteryLow);
    EXPECT_EQ(r[4][2].error, -2);
    EXPECT_EQ(r[4][2].speakerBusy, 1u);
    EXPECT_EQ(r[4][2].infoRefusals, 3u);
    EXPECT_EQ(r[4][2].horizon.x, 1.0f);
    EXPECT_FALSE(r[5][2].present);
    EXPECT_FALSE(r[6][2].present);
}

TEST(WPADRecording, BadInputIsRefusedWithTheLineAtFault) {
    struct Case {
        const char* text;
        WPADRecordingResult result;
        uint32_t line;
        const char* why;
    };
    const Case cases[] = {
        {"0 0 0 0,0\n", WPADRecordingResult::BadLine, 1, "two accel components"},
        {"0 0 0 0,0,1,2\n", WPADRecordingResult::BadLine, 1, "four accel components"},
        {"0 0 0\n", WPADRecordingResult::BadLine, 1, "no samples"},
        {"x 0 0 0,0,1\n", WPADRecordingResult::BadLine, 1, "frame not a number"},
        {"-1 0 0 0,0,1\n", WPADRecordingResult::BadLine, 1, "negative frame"},
        {"0 4 0 0,0,1\n", WPADRecordingResult::BadChannel, 1, "channel 4"},
        {"0 -1 0 0,0,1\n", WPADRecordingResult::BadChannel, 1, "channel -1"},
        {"0 0 0x10000 0,0,1\n", WPADRecordingResult::BadValue, 1, "buttons beyond 16 bits"},
        {"0 0 0xZZ 0,0,1\n", WPADRecordingResult::BadLine, 1, "buttons not hex"},
        {"0 0 0 0,0,1 valid=3\n", WPADRecordingResult::BadValue, 1, "pointer validity 3"},
        {"0 0 0 0,0,1 battery=5\n", WPADRecordingResult::BadValue, 1, "battery 5"},
        {"0 0 0 0,0,1 type=3\n1 0 0 0,0,1 type=4\n", WPADRecordingResult::BadValue, 2, "a device type past 0 to 3"},
        {"0 0 0 0,0,1 error=200\n", WPADRecordingResult::BadValue, 1, "error beyond a byte"},
        {"0 0 0 0,0,1 colour=red\n", WPADRecordingResult::BadLine, 1, "unknown option"},
        {"0 0 0 0,0,1 pointer=1\n", WPADRecordingResult::BadLine, 1, "pointer with one value"},
        {"0 0 0 0,0,1 valid\n", WPADRecordingResult::BadLine, 1, "option without value"},
        {"0 0 0 nan-ish,0,1\n", WPADRecordingResult::BadLine, 1, "bad float"},
        {"1 0 0 0,0,1\n0 0 0 0,0,1\n", WPADRecordingResult::FrameBackwards, 2, "backwards"},
        {"0 1 0 0,0,1\n#\n0 1 0 0,0,1\n", WPADRecordingResult::DuplicateRemote, 3, "twice"},
        {"0 0 0 0,0,1;0,0,1;0,0,1;0,0,1;0,0,1;0,0,1;0,0,1;0,0,1;0,0,1\n",
         WPADRecordingResult::TooManySamples, 1, "nine samples"},
        {"0 0 0 0,0,1;\n", WPADRecordingResult::BadLine, 1, "trailing separator"},
        {"0\n5184001 0 0 0,0,1\n", WPADRecordingResult::FrameTooLarge, 2, "one past the limit"},
        {"4294967295\n", WPADRecordingResult::FrameTooLarge, 1, "the last 32-bit frame"},
        {"0\n1\n99999999999999999999999 0 0 -\n", WPADRecordingResult::FrameTooLarge, 3,
         "beyond 64 bits"},
        {"0 0 0 inf,0,1\n", WPADRecordingResult::NotFinite, 1, "infinite sample"},
        {"0 0 0 0,0,1;0,nan,1\n", WPADRecordingResult::NotFinite, 1, "sample not a number"},
        {"0 0 0 0,0,1 pointer=0,-infinity\n", WPADRecordingResult::NotFinite, 1, "pointer"},
        {"0 0 0 0,0,1 distance=NAN\n", WPADRecordingResult::NotFinite, 1, "distance"},
        {"0 0 0 0,0,1 horizon=INF,0\n", WPADRecordingResult::NotFinite, 1, "horizon"},
        {"0 0 0 1e39,0,1\n", WPADRecordingResult::BadLine, 1, "beyond a float"},
        {"0 0 0 0,0,1 ext=0x10000\n", WPADRecordingResult::BadValue, 1, "extension buttons beyond 16 bits"},
        {"0 0 0 0,0,1 stick=1\n", WPADRecordingResult::BadLine, 1, "stick with one value"},
        {"0 0 0 0,0,1 stick=0,inf\n", WPADRecordingResult::NotFinite, 1, "stick"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        WPADHostScript script;
        // Gives the script some content first, so that the zero frame count below proves the
        // refusal emptied it.
        script.Connect(0, 0);
        uint32_t line = 0;
        EXPECT_EQ(WPADHostParseRecording(c.text, std::char_traits<char>::length(c.text), &script,
                                         &line),
                  c.result);
        EXPECT_EQ(line, c.line);
        EXPECT_EQ(script.FrameCount(), 0u) << "a refused recording leaves an empty script";
    }
    WPADHostScript script;
    EXPECT_EQ(WPADHostLoadRecording("/nonexistent/remotes.txt", &script, nullptr),
              WPADRecordingResult::CannotOpen);

    // Counterpart of the FrameTooLarge rows: the highest permitted frame itself is accepted.
    // Frames count from 0, so the script then has one frame more than that number.
    const std::string last = std::to_string(WPAD_HOST_RECORDING_FRAME_MAX) + " 0 0 0,0,1\n";
    EXPECT_EQ(WPADHostParseRecording(last.data(), last.size(), &script, nullptr),
              WPADRecordingResult::Ok);
    EXPECT_EQ(script.FrameCount(), WPAD_HOST_RECORDING_FRAME_MAX + 1) << "the last frame allowed";
}

// A recording far longer than a session (36 minutes and more) plays from
// its file; a file that is not a recording is refused after at most one
// line's worth of bytes, whatever its length.
TEST(WPADRecording, LongFilesPlayAsTheyAreReadAndOthersAreRefusedAtOnce) {
    TempDir dir;
    ASSERT_TRUE(dir.Ok());
    const std::string path = dir.File("long.txt");
    constexpr uint32_t kFrames = 131073;
    {
        std::FILE* f = std::fopen(path.c_str(), "w");
        ASSERT_NE(f, nullptr);
        // Each line's content follows from its frame number: button A on multiples of 3, and x as
        // the frame modulo 1000. Frame 1002, for example, has 0x0800 and x = 2. A skipped or
        // repeated line therefore shows up as a mismatch in the loop below.
        for (uint32_t frame = 0; frame < kFrames; ++frame)
            std::fprintf(f, "%u 0 0x%04X %u,0,1\n", frame, frame % 3 == 0 ? 0x0800 : 0, frame % 1000);
        std::fclose(f);
    }
    WPADHostRecording recording;
    uint32_t line = 0;
    ASSERT_EQ(recording.Open(path.c_str(), &line), WPADRecordingResult::Ok);
    EXPECT_EQ(recording.FrameCount(), kFrames);
    WPADHostRemote r[WPAD_MAX_CONTROLLERS];
    uint32_t frame = 0;
    // One flag gathers the verdict over 131073 frames, so that a fault does not print a failure
    // for each of them. Presence is tested before the sample is read.
    bool sane = true;
    for (; recording.NextFrame(r); ++frame) {
        sane = sane && r[0].present && r[0].accel[0].x == float(frame % 1000) &&
               r[0].buttons == (frame % 3 == 0 ? 0x0800u : 0u) && !r[1].present;
    }
    EXPECT_EQ(frame, kFrames);
    EXPECT_TRUE(sane);

    const std::string endless = dir.File("endless.bin");
    {
        std::FILE* f = std::fopen(endless.c_str(), "w");
        ASSERT_NE(f, nullptr);
        const std::string zeros(1 << 20, '\0');
        for (int i = 0; i < 16; ++i) std::fwrite(zeros.data(), 1, zeros.size(), f);
        std::fclose(f);
    }
    struct Case {
        const char* path;
        WPADRecordingResult result;
    };
    // The first two can be opened but are not regular files: a device that never ends and a
    // directory.
    const Case cases[] = {{"/dev/zero", WPADRecordingResult::NotAFile},
                          {"/tmp", WPADRecordingResult::NotAFile},
                          {endless.c_str(), WPADRecordingResult::LineTooLong},
                          {"/nonexistent/remotes.txt", WPADRecordingResult::CannotOpen}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // The same object is opened again and again, the first time straight after playing the
        // long file. A refused Open must leave it with no frames, not with those of the recording
        // before.
        EXPECT_EQ(recording.Open(c.path, &line), c.result);
        EXPECT_EQ(recording.FrameCount(), 0u);
        EXPECT_FALSE(recording.NextFrame(r));
        WPADHostScript script;
        EXPECT_EQ(WPADHostLoadRecording(c.path, &script, &line), c.result);
        // Only this refusal concerns a place in the text, so it is the only one whose line number
        // is checked.
        if (c.result == WPADRecordingResult::LineTooLong) {
            EXPECT_EQ(line, 1u);
        }
    }
    // The data is valid and only the comment is long. With the 14 characters in front of it the
    // line exceeds the limit, which shows that comment text counts towards the length.
    const std::string wide = "0 0 0 0,0,1 # " + std::string(WPAD_HOST_RECORDING_LINE_MAX, 'c') + "\n";
    WPADHostScript script;
    EXPECT_EQ(WPADHostParseRecording(wide.data(), wide.size(), &script, &line), WPADRecordingResult::LineTooLong);
}

// A named pipe with nobody writing is refused at once by both readers. Each
// open runs in a child that an alarm ends, so that a reader blocking on the
// pipe fails this test instead of hanging the suite.
TEST(WPADRecording, APipeWithNoWriterIsRefusedWithoutWaiting) {
    TempDir dir;
    ASSERT_TRUE(dir.Ok());
    const std::string fifo = dir.File("remotes.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const bool played : {true, false}) {
        SCOPED_TRACE(played ? "played recording" : "loaded script");
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // No handler is installed, so SIGALRM ends a child that is still blocked after 20
            // seconds, and the parent sees a death by signal instead of an exit code.
            alarm(20);
            uint32_t line = 0;
            WPADRecordingResult result = WPADRecordingResult::Ok;
            if (played) {
                WPADHostRecording recording;
                result = recording.Open(fifo.c_str(), &line);
            } else {
                WPADHostScript script;
                result = WPADHostLoadRecording(fifo.c_str(), &script, &line);
            }
            // _exit skips destructors and exit handlers. A normal return would run the child's
            // copy of TempDir and delete the pipe that the parent still needs for the second
            // round, and would carry on with the test run in a second process.
            _exit(result == WPADRecordingResult::NotAFile ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        // Asserted first because WEXITSTATUS has a meaning only for a child that exited by itself.
        ASSERT_TRUE(WIFEXITED(status)) << "the reader blocked on the pipe (ended by signal "
                                       << (WIFSIGNALED(status) ? WTERMSIG(status) : 0) << ")";
        EXPECT_EQ(WEXITSTATUS(status), 0) << "the pipe was not refused as not a file";
    }
}

// Returns the stored pattern of a float. With IEEE floats 0.0f gives 0x00000000 and -0.0f gives
// 0x80000000, a difference that == does not see. memcpy is used because reading a float through an
// integer pointer is undefined behaviour.
uint32_t Bits(float v) {
    uint32_t bits = 0;
    std::memcpy(&bits, &v, sizeof bits);
    return bits;
}

// The file promises values bit for bit: negative zero, where an option's
// default is positive zero, is written and read back as itself.
TEST(WPADRecording, NegativeZeroSurvivesAWriteAndARead) {
    WPADHostScript script;
    script.Connect(0, 0).Connect(0, 1);
    // The two channels put the negative zeros in different fields, among them the samples,
    // pointer, distance and horizon, with positive zeros beside them. A reader or writer that
    // drops the sign, or adds one, is caught either way.
    script.Accel(0, 0, {-0.0f, 0.0f, -0.0f}).Pointer(0, 0, {-0.0f, 0.0f}, 0, 0.0f);
    script.Accel(0, 1, {0.0f, -0.0f, 1.0f}).Pointer(0, 1, {0.0f, 0.0f}, 0, -0.0f);
    script.Horizon(0, 1, {0.0f, -0.0f}).Length(1);
    TempDir dir;
    ASSERT_TRUE(dir.Ok());
    const std::string path = dir.File("zeros.txt");
    ASSERT_EQ(WPADHostWriteRecording(&script, path.c_str()), WPADRecordingResult::Ok);
    WPADHostScript loaded;
    ASSERT_EQ(WPADHostLoadRecording(path.c_str(), &loaded, nullptr), WPADRecordingResult::Ok);
    script.Rewind();
    WPADHostRemote a[WPAD_MAX_CONTROLLERS], b[WPAD_MAX_CONTROLLERS];
    ASSERT_TRUE(script.NextFrame(a));
    ASSERT_TRUE(loaded.NextFrame(b));
    for (int32_t ch = 0; ch < 2; ++ch) {
        SCOPED_TRACE(ch);
        // Both arrays list the fields in the same order, so the index in a failure message names
        // the field: 5 is the distance.
        const float wrote[] = {a[ch].accel[0].x, a[ch].accel[0].y, a[ch].accel[0].z,
                               a[ch].pointer.x,  a[ch].pointer.y,  a[ch].distance,
                               a[ch].horizon.x,  a[ch].horizon.y};
        const float read[] = {b[ch].accel[0].x, b[ch].accel[0].y, b[ch].accel[0].z,
                              b[ch].pointer.x,  b[ch].pointer.y,  b[ch].distance,
                              b[ch].horizon.x,  b[ch].horizon.y};
        for (size_t i = 0; i < std::size(wrote); ++i) {
            EXPECT_EQ(Bits(read[i]), Bits(wrote[i])) << "value " << i;
        }
    }
}

// A source the reader would refuse writes no file at all.
TEST(WPADRecording, TheWriterRefusesWhatTheReaderWouldRefuse) {
    TempDir dir;
    ASSERT_TRUE(dir.Ok());
    const std::string path = dir.File("refused.txt");
    const float bad[] = {std::numeric_limits<float>::infinity(),
                         std::numeric_limits<float>::quiet_NaN()};
    for (float value : bad) {
        SCOPED_TRACE(value);
        WPADHostScript samples;
        // The bad value sits in frame 3, after frames that are fine, so a writer that created the
        // file before having checked the whole source would leave one behind.
        samples.Connect(0, 2).Accel(0, 2, {0.0f, 0.0f, 1.0f}).Accel(3, 2, {0.0f, value, 1.0f});
        EXPECT_EQ(WPADHostWriteRecording(&samples, path.c_str()), WPADRecordingResult::NotFinite);
        EXPECT_NE(access(path.c_str(), F_OK), 0) << "no file written";
        WPADHostScript pointer;
        // Here the bad value is the distance, an option and not a sample, so the check has to
        // cover both parts of a line.
        pointer.Connect(0, 0).Pointer(1, 0, {0.0f, 0.0f}, 1, value);
        EXPECT_EQ(WPADHostWriteRecording(&pointer, path.c_str()), WPADRecordingResult::NotFinite);
        EXPECT_NE(access(path.c_str(), F_OK), 0) << "no file written";
    }
    WPADHostScript longScript;
    // A script of this length ends at frame WPAD_HOST_RECORDING_FRAME_MAX + 1, the first number
    // the reader refuses; one frame less would still be allowed.
    longScript.Length(WPAD_HOST_RECORDING_FRAME_MAX + 2);
    EXPECT_EQ(WPADHostWriteRecording(&longScript, path.c_str()), WPADRecordingResult::FrameTooLarge);
    EXPECT_NE(access(path.c_str(), F_OK), 0) << "no file written";
}

}  // namespace
