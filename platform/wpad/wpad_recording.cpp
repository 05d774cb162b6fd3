// Recorded remote input: a plain-text file with one line per frame and
// remote (format in README.md, "Recorded remote input"), read into a script
// and written from any source. Outside input: every fault is a result with
// the line at fault, never an assertion.
#include <unistd.h>

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/os/os_file.h"
#include "platform/wpad/wpad_local.h"

namespace {

// The channel of a bare frame line, and of the line that marks the game's
// first frame ("<frame> game").
constexpr int32_t kBareLine = -1;
// Both marks are negative, so FrameReader can tell a remote's line from the other two kinds with a
// single test for channel >= 0.
constexpr int32_t kGameLine = -2;

struct ParsedLine {
    uint32_t frame;
    int32_t channel;  // 0-3, or kBareLine or kGameLine
    // Filled in only for a line with a channel of 0-3; the other two kinds leave it at its
    // defaults.
    WPADHostRemote remote;
};

// A number that parses but is not finite is BadValue's sibling, NotFinite.
WPADRecordingResult ParseFloat(std::string_view text, float* out) {
    if (text.empty()) return WPADRecordingResult::BadLine;
    // std::from_chars takes a leading minus but no plus, so the plus is dropped here. A lone "+"
    // leaves empty text, which from_chars then rejects as BadLine.
    if (text.front() == '+') text.remove_prefix(1);
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *out);
    // The whole text has to be used up, so "1.5x" is malformed. A number too large for a float,
    // such as 1e99, also ends here as BadLine, while "inf" and "nan" parse and reach the finite
    // test below.
    if (ec != std::errc() || end != text.data() + text.size()) return WPADRecordingResult::BadLine;
    return std::isfinite(*out) ? WPADRecordingResult::Ok : WPADRecordingResult::NotFinite;
}

// True only when the entire text is one number that fits T. Neither a plus nor spaces are
// accepted, and a minus only when T is signed, so "-1" fails for a uint32_t. With trailing
// characters, as in "12x", *out has already been written when false is returned, so callers must
// drop it.
template <class T>
bool ParseInt(std::string_view text, T* out, int base = 10) {
    if (text.empty()) return false;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *out, base);
    return ec == std::errc() && end == text.data() + text.size();
}

// "x,y" or "x,y,z" into floats.
WPADRecordingResult ParseFloats(std::string_view text, float* out, int count) {
    for (int i = 0; i < count; ++i) {
        const size_t comma = text.find(',');
        const bool last = i == count - 1;
        // Every number but the last needs a comma after it and the last must have none. With count
        // 2, "1,2,3" reads 1, then finds a comma in "2,3" where the last number should be, and is
        // BadLine; "1" alone fails at i = 0.
        if (last != (comma == std::string_view::npos)) return WPADRecordingResult::BadLine;
        // For the last number comma is npos, and substr then takes the rest of the text. The
        // results go to consecutive floats, so callers pass the x of a vector whose y and z follow
        // it directly.
        const WPADRecordingResult result = ParseFloat(text.substr(0, comma), &out[i]);
        if (result != WPADRecordingResult::Ok) return result;
        if (!last) text.remove_prefix(comma + 1);
    }
    return WPADRecordingResult::Ok;
}

// Sets the field that one key names and leaves the rest of *r alone. A key given twice keeps its
// last value, and an unknown key is BadLine. Text that is no number is BadLine as well, while a
// number outside the field's range is BadValue.
WPADRecordingResult ParseOption(std::string_view key, std::string_view value, WPADHostRemote* r) {
    uint32_t n = 0;
    int32_t i = 0;
    if (key == "type") {
        // Small fields are parsed into a 32-bit local and range-checked before the cast; narrowing
        // first would turn a battery of 260 into a valid-looking 4.
        if (!ParseInt(value, &i)) return WPADRecordingResult::BadLine;
        if (i < WPAD_DEV_REMOTE || i > WPAD_DEV_BALANCE_BOARD) return WPADRecordingResult::BadValue;
        r->deviceType = i;
    } else if (key == "pointer") {
        return ParseFloats(value, &r->pointer.x, 2);
    } else if (key == "valid") {
        if (!ParseInt(value, &n)) return WPADRecordingResult::BadLine;
        if (n > 2) return WPADRecordingResult::BadValue;
        r->pointerValid = static_cast<uint8_t>(n);
    } else if (key == "distance") {
        return ParseFloat(value, &r->distance);
    } else if (key == "horizon") {
        return ParseFloats(value, &r->horizon.x, 2);
    } else if (key == "battery") {
        if (!ParseInt(value, &n)) return WPADRecordingResult::BadLine;
        if (n > 4) return WPADRecordingResult::BadValue;
        r->batteryLevel = static_cast<uint8_t>(n);
    } else if (key == "low") {
        if (!ParseInt(value, &n)) return WPADRecordingResult::BadLine;
        if (n > 1) return WPADRecordingResult::BadValue;
        r->batteryLow = n == 1;
    } else if (key == "error") {
        if (!ParseInt(value, &i)) return WPADRecordingResult::BadLine;
        if (i < -128 || i > 127) return WPADRecordingResult::BadValue;
        r->error = static_cast<int8_t>(i);
    } else if (key == "ext") {
        // from_chars does not accept a "0x" prefix even in base 16, so it is cut off first. The
        // size test leaves a bare "0x" to the decimal parse, which stops at the x and fails.
        const bool hex = value.size() > 2 && value[0] == '0' && (value[1] == 'x' || value[1] == 'X');
        if (hex) value.remove_prefix(2);
        if (!ParseInt(value, &r->extButtons, hex ? 16 : 10)) return WPADRecordingResult::BadLine;
        // The parse has already stored the number in *r by now. That does no harm, because a
        // failed line is not used by FrameReader.
        if (r->extButtons > 0xFFFF) return WPADRecordingResult::BadValue;
    } else if (key == "stick") {
        return ParseFloats(value, &r->stick.x, 2);
    } else if (key == "busy") {
        if (!ParseInt(value, &r->speakerBusy)) return WPADRecordingResult::BadLine;
    } else if (key == "refuse") {
        if (!ParseInt(value, &r->infoRefusals)) return WPADRecordingResult::BadLine;
    } else {
        return WPADRecordingResult::BadLine;
    }
    return WPADRecordingResult::Ok;
}

// Splits the line at white space and fills *out with values, not views, so the result outlives the
// line's buffer. The line must hold at least one field; LineSource::Next ensures that by skipping
// blank ones. One field is a bare frame line, two with "game" a mark, four or more a remote.
WPADRecordingResult ParseLine(std::string_view line, ParsedLine* out) {
    // Views into the line. Four fields are fixed, which leaves room for 28 options; the twelve
    // known keys, each given once, need only 12 of them.
    std::string_view fields[32];
    size_t count = 0;
    while (!line.empty()) {
        // The cast matters: std::isspace is undefined for a negative char, which bytes above 127
        // can be. A carriage return counts as space, so lines ending in "\r\n" read the same as
        // those ending in "\n".
        while (!line.empty() && std::isspace(static_cast<unsigned char>(line.front()))) {
            line.remove_prefix(1);
        }
        if (line.empty()) break;
        size_t end = 0;
        while (end < line.size() && !std::isspace(static_cast<unsigned char>(line[end]))) ++end;
        // Checked before the store, so a 33rd field is refused instead of being written past the
        // array.
        if (count == std::size(fields)) return WPADRecordingResult::BadLine;
        fields[count++] = line.substr(0, end);
        line.remove_prefix(end);
    }
    *out = ParsedLine{};
    // Set before any return, so that a line with only a frame number is already complete once the
    // frame has parsed.
    out->channel = kBareLine;
    if (!ParseInt(fields[0], &out->frame)) {
        // Digits only, but beyond 32 bits: a huge frame number, not a malformed one.
        uint64_t wide = 0;
        // The second parse only picks the error. 4294967296 fits 64 bits and a longer row of
        // digits gives result_out_of_range, but in both cases end lies behind the last digit,
        // hence FrameTooLarge. "12x" stops early and "-5" does not start, hence BadLine.
        const auto [end, ec] =
            std::from_chars(fields[0].data(), fields[0].data() + fields[0].size(), wide);
        const bool digits = !fields[0].empty() && end == fields[0].data() + fields[0].size();
        return digits && (ec == std::errc::result_out_of_range || ec == std::errc())
                   ? WPADRecordingResult::FrameTooLarge
                   : WPADRecordingResult::BadLine;
    }
    if (out->frame > WPAD_HOST_RECORDING_FRAME_MAX) return WPADRecordingResult::FrameTooLarge;
    if (count == 1) return WPADRecordingResult::Ok;
    if (count == 2 && fields[1] == "game") {
        out->channel = kGameLine;
        return WPADRecordingResult::Ok;
    }
    // Buttons and samples are both required; a remote without samples still writes "-" in the
    // fourth field.
    if (count < 4) return WPADRecordingResult::BadLine;
    if (!ParseInt(fields[1], &out->channel)) return WPADRecordingResult::BadLine;
    if (out->channel < 0 || out->channel >= WPAD_MAX_CONTROLLERS) {
        return WPADRecordingResult::BadChannel;
    }
    WPADHostRemote& r = out->remote;
    // Having a line is what makes a remote present. Options the line leaves out keep the defaults
    // of WPADHostRemote, which PutRemote counts on when it omits them.
    r.present = true;
    std::string_view buttons = fields[2];
    const bool hex = buttons.size() > 2 && buttons[0] == '0' && (buttons[1] == 'x' || buttons[1] == 'X');
    if (hex) buttons.remove_prefix(2);
    if (!ParseInt(buttons, &r.buttons, hex ? 16 : 10)) return WPADRecordingResult::BadLine;
    // Buttons are a 16-bit mask held in a wider field, so 0x10000 parses but is out of range.
    if (r.buttons > 0xFFFF) return WPADRecordingResult::BadValue;

    std::string_view samples = fields[3];
    // The count starts from zero whatever the default is, so that "-" really yields a remote with
    // no samples.
    r.sampleCount = 0;
    while (samples != "-") {
        const size_t semi = samples.find(';');
        // Tested before the sample is parsed, since ParseFloats writes straight into
        // accel[sampleCount]. A frame with exactly WPAD_HOST_FRAME_SAMPLES_MAX samples still
        // passes.
        if (r.sampleCount == WPAD_HOST_FRAME_SAMPLES_MAX) return WPADRecordingResult::TooManySamples;
        const WPADRecordingResult result =
            ParseFloats(samples.substr(0, semi), &r.accel[r.sampleCount].x, 3);
        if (result != WPADRecordingResult::Ok) return result;
        ++r.sampleCount;
        if (semi == std::string_view::npos) break;
        // After "1,2,3;" the rest is empty, and the next round fails on it as BadLine: a semicolon
        // has to be followed by another sample.
        samples.remove_prefix(semi + 1);
    }
    for (size_t i = 4; i < count; ++i) {
        // Split at the first '='; any later one stays in the value and makes its parse fail.
        const size_t eq = fields[i].find('=');
        if (eq == std::string_view::npos) return WPADRecordingResult::BadLine;
        const WPADRecordingResult result =
            ParseOption(fields[i].substr(0, eq), fields[i].substr(eq + 1), &r);
        if (result != WPADRecordingResult::Ok) return result;
    }
    return WPADRecordingResult::Ok;
}

// One recording's lines, from memory or from a file, one at a time; a line
// never takes more than WPAD_HOST_RECORDING_LINE_MAX bytes of memory, so a
// file that is not a recording (no line ends, as /dev/zero) is refused at
// once instead of being read whole.
class LineSource {
  public:
    // The text is borrowed and must outlive this object and its copies.
    explicit LineSource(std::string_view text) : text_(text) {}
    // The file is borrowed too: whoever opened it closes it, after the last read.
    explicit LineSource(std::FILE* file) : file_(file) {}

    // The next line that is not blank once its comment is cut; Ok with
    // *ended set when none is left.
    WPADRecordingResult Next(std::string_view* line, bool* ended) {
        // Raw counts the lines skipped here as well, so Number() agrees with what a text editor
        // shows. For a file, *line points into buffer_ and holds only until the next call.
        for (;;) {
            std::string_view raw;
            const WPADRecordingResult read = Raw(&raw, ended);
            if (read != WPADRecordingResult::Ok || *ended) return read;
            const size_t hash = raw.find('#');
            if (hash != std::string_view::npos) raw = raw.substr(0, hash);
            bool blank = true;
            for (char c : raw) blank = blank && std::isspace(static_cast<unsigned char>(c));
            if (blank) continue;
            *line = raw;
            return WPADRecordingResult::Ok;
        }
    }
    // The number of the line read last, counted from 1; 0 before the first read.
    uint32_t Number() const { return number_; }

  private:
    WPADRecordingResult Raw(std::string_view* line, bool* ended) {
        *ended = false;
        // A null file_ selects the text. Both branches count lines and apply the length limit
        // alike, so a recording gives the same result from memory as from a file.
        if (file_ == nullptr) {
            // Tested before a line is counted, so a newline at the very end of the text does not
            // produce one more empty line.
            if (text_.empty()) {
                *ended = true;
                return WPADRecordingResult::Ok;
            }
            ++number_;
            const size_t newline = text_.find('\n');
            *line = text_.substr(0, newline);
            // The last line may lack its newline; then the rest of the text is the line and
            // nothing remains.
            text_.remove_prefix(newline == std::string_view::npos ? text_.size() : newline + 1);
            return line->size() > WPAD_HOST_RECORDING_LINE_MAX ? WPADRecordingResult::LineTooLong
                                                               : WPADRecordingResult::Ok;
        }
        buffer_.clear();
        int c = std::getc(file_);
        if (c == EOF) {
            // getc returns EOF both at the end and on a read error. Without this test a failing
            // read would look like a complete, shorter recording.
            if (std::ferror(file_)) return WPADRecordingResult::CannotOpen;
            *ended = true;
            return WPADRecordingResult::Ok;
        }
        ++number_;
        for (; c != EOF && c != '\n'; c = std::getc(file_)) {
            // Tested before the byte is added: a line of exactly the maximum length passes, and
            // the first byte beyond it stops the read.
            if (buffer_.size() == WPAD_HOST_RECORDING_LINE_MAX) return WPADRecordingResult::LineTooLong;
            buffer_.push_back(static_cast<char>(c));
        }
        // EOF in the middle of a line is a last line without newline, unless the read failed; a
        // line cut short by an error must not be parsed.
        if (std::ferror(file_)) return WPADRecordingResult::CannotOpen;
        *line = buffer_;
        return WPADRecordingResult::Ok;
    }

    std::string_view text_;
    std::FILE* file_ = nullptr;
    // The current line of a file; the views Next hands out point here.
    std::string buffer_;
    uint32_t number_ = 0;
};

// The lines of one frame.
struct FrameLines {
    uint32_t frame = 0;
    // An entry means something only where has[] is true for its channel.
    ParsedLine lines[WPAD_MAX_CONTROLLERS];
    bool has[WPAD_MAX_CONTROLLERS] = {};
    bool gameStart = false;  // the game's frames begin here
    bool frameLine = false;  // a remote's line or a bare frame line, not only the mark
};

// Groups a recording's lines by frame, checking the rules that span lines.
class FrameReader {
  public:
    explicit FrameReader(LineSource source) : source_(source) {}

    // The next frame that has lines; Ok with *ended set when none is left.
    // On failure Line() is the line at fault.
    WPADRecordingResult Next(FrameLines* out, bool* ended) {
        *ended = false;
        // A frame's end shows only when a line of another frame or the end of input turns up, so
        // one line is read ahead and kept in next_. The first call has none yet, and neither does
        // a call after the last frame, which then reports the end.
        if (!pending_) {
            const WPADRecordingResult read = ReadPending(ended);
            if (read != WPADRecordingResult::Ok || *ended) return read;
        }
        *out = FrameLines{};
        out->frame = next_.frame;
        while (pending_ && next_.frame == out->frame) {
            // Cleared before the next read. At the end of input ReadPending leaves it false, and
            // that ends this loop.
            pending_ = false;
            if (next_.channel == kGameLine) out->gameStart = true;
            else out->frameLine = true;
            if (next_.channel >= 0) {
                if (out->has[next_.channel]) {
                    // No further line has been read since next_, so the source's number is still
                    // that of the second line.
                    fault_ = source_.Number();
                    return WPADRecordingResult::DuplicateRemote;
                }
                out->has[next_.channel] = true;
                out->lines[next_.channel] = next_;
            }
            // The end found here is not passed on: the frame in hand is still to be returned, and
            // the next call finds the end again. A fault in the line read ahead does fail this
            // call, so the last frame before a bad line is not delivered.
            bool end = false;
            const WPADRecordingResult read = ReadPending(&end);
            if (read != WPADRecordingResult::Ok) return read;
        }
        return WPADRecordingResult::Ok;
    }
    uint32_t Line() const { return fault_; }

  private:
    // Reads and parses one line into next_, each step running only if the one before succeeded.
    // Frame numbers may repeat but not fall: after frame 7, another 7 is accepted and a 6 is
    // FrameBackwards. last_ moves only for an accepted line.
    WPADRecordingResult ReadPending(bool* ended) {
        std::string_view line;
        WPADRecordingResult result = source_.Next(&line, ended);
        if (result == WPADRecordingResult::Ok && !*ended) result = ParseLine(line, &next_);
        if (result == WPADRecordingResult::Ok && !*ended && started_ && next_.frame < last_)
            result = WPADRecordingResult::FrameBackwards;
        if (result != WPADRecordingResult::Ok) {
            fault_ = source_.Number();
            return result;
        }
        if (*ended) return result;
        pending_ = true;
        started_ = true;
        last_ = next_.frame;
        return result;
    }

    LineSource source_;
    ParsedLine next_{};
    bool pending_ = false;
    bool started_ = false;
    uint32_t last_ = 0;
    uint32_t fault_ = 0;
};

// Adds one frame's lines to the script: lines present, remotes without a
// line in the frame absent.
void FlushFrame(uint32_t frame, const ParsedLine* lines, const bool (&has)[WPAD_MAX_CONTROLLERS],
                bool (&present)[WPAD_MAX_CONTROLLERS], WPADHostScript* script) {
    // present carries over from one call to the next, so a remote's absence costs one Disconnect
    // at the frame where it goes and nothing for the frames that follow.
    for (int32_t ch = 0; ch < WPAD_MAX_CONTROLLERS; ++ch) {
        if (has[ch]) {
            script->Remote(frame, ch, lines[ch].remote);
        } else if (present[ch]) {
            script->Disconnect(frame, ch);
        }
        present[ch] = has[ch];
    }
    // A frame without events still counts: a bare line for frame 9 makes the script at least 10
    // frames long.
    script->Length(frame + 1);
}

// Empties the script, so that a caller ignoring the result does not play the part read before the
// fault. line may be null.
WPADRecordingResult Fail(WPADRecordingResult result, uint32_t lineNumber, uint32_t* line,
                         WPADHostScript* script) {
    *script = WPADHostScript{};
    if (line) *line = lineNumber;
    OSReport("wpad: recording line %u: %s\n", lineNumber, WPADRecordingResultName(result));
    return result;
}

WPADRecordingResult ReadIntoScript(LineSource source, WPADHostScript* script, uint32_t* line) {
    FrameReader reader(source);
    FrameLines group;
    // Which remotes the last flushed frame had. At first there are none, so frames skipped before
    // the first line need no Disconnect.
    bool present[WPAD_MAX_CONTROLLERS] = {};
    bool started = false;
    uint32_t previous = 0;
    for (;;) {
        bool ended = false;
        const WPADRecordingResult result = reader.Next(&group, &ended);
        if (result != WPADRecordingResult::Ok) return Fail(result, reader.Line(), line, script);
        if (ended) return WPADRecordingResult::Ok;
        // Frames with no line at all have no remote in them.
        if (started && group.frame > previous + 1) {
            const bool none[WPAD_MAX_CONTROLLERS] = {};
            // One flush at the first missing frame is enough, because a script's state lasts until
            // the next event. With lines for frames 3 and 10, remotes of frame 3 disconnect at
            // frame 4. group.lines is not read, as none names no channel.
            FlushFrame(previous + 1, group.lines, none, present, script);
        }
        // GameStart asserts that marks rise. That holds here because FrameReader returns each
        // frame number once and folds repeated marks of one frame into a single flag.
        if (group.gameStart) script->GameStart(group.frame);
        FlushFrame(group.frame, group.lines, group.has, present, script);
        started = true;
        previous = group.frame;
    }
}

// Opens a recording file for reading; null, with *result saying why, when
// it cannot be read as one (a device or a pipe cannot be read twice:
// checked, then played).
std::FILE* OpenRecordingFile(const char* path, WPADRecordingResult* result) {
    *result = WPADRecordingResult::CannotOpen;
    int fd = -1;
    const OSHostFileResult opened = OSHostOpenRegularFile(path, 0, &fd);
    if (opened == OSHostFileResult::NotAFile) {
        *result = WPADRecordingResult::NotAFile;
        return nullptr;
    }
    std::FILE* file = opened == OSHostFileResult::Ok ? fdopen(fd, "rb") : nullptr;
    if (file == nullptr) {
        // fdopen takes over the descriptor only when it succeeds; after a failure it is still ours
        // to close.
        if (fd >= 0) close(fd);
        return nullptr;
    }
    *result = WPADRecordingResult::Ok;
    return file;
}

}  // namespace

const char* WPADRecordingResultName(WPADRecordingResult result) {
    switch (result) {
        case WPADRecordingResult::Ok: return "ok";
        case WPADRecordingResult::CannotOpen: return "cannot open the file";
        case WPADRecordingResult::CannotWrite: return "cannot write the file";
        case WPADRecordingResult::BadLine: return "malformed line";
        case WPADRecordingResult::BadChannel: return "channel outside 0-3";
        case WPADRecordingResult::FrameBackwards: return "frame number goes backwards";
        case WPADRecordingResult::DuplicateRemote: return "two lines for one remote in one frame";
        case WPADRecordingResult::TooManySamples: return "too many samples in one line";
        case WPADRecordingResult::BadValue: return "value out of range";
        case WPADRecordingResult::FrameTooLarge: return "frame number above the limit";
        case WPADRecordingResult::NotFinite: return "a number that is not finite";
        case WPADRecordingResult::LineTooLong: return "a line longer than a recording's lines can be";
        case WPADRecordingResult::NotAFile: return "not a regular file";
    }
    // Reached only by a value that is none of the enumerators. The switch has no default, so
    // compilers can warn when a new result lacks its text.
    return "unknown";
}

// The text needs no terminating zero and is not used after the call. On failure the script is
// empty and *line, if given, holds the faulty line; on success *line is 0.
WPADRecordingResult WPADHostParseRecording(const char* text, size_t size, WPADHostScript* script,
                                           uint32_t* line) {
    *script = WPADHostScript{};
    if (line) *line = 0;
    return ReadIntoScript(LineSource(std::string_view(text, size)), script, line);
}

// Reads the whole recording into the script's memory, where WPADHostRecording keeps one frame at a
// time. If the file cannot be opened, *line stays 0, as no line is at fault.
WPADRecordingResult WPADHostLoadRecording(const char* path, WPADHostScript* script,
                                          uint32_t* line) {
    *script = WPADHostScript{};
    if (line) *line = 0;
    WPADRecordingResult opened = WPADRecordingResult::Ok;
    std::FILE* file = OpenRecordingFile(path, &opened);
    if (file == nullptr) {
        OSReport("wpad: the recording %s: %s\n", OSHostQuoted(path).c_str(), WPADRecordingResultName(opened));
        return opened;
    }
    const WPADRecordingResult result = ReadIntoScript(LineSource(file), script, line);
    std::fclose(file);
    return result;
}

// ---------------------------------------------------------------------------
// A recording played from its file
// ---------------------------------------------------------------------------

struct WPADHostRecording::Reader {
    std::FILE* file = nullptr;
    // With a null file the source acts as an empty text and ends at once; Open supplies the real
    // one.
    FrameReader frames{LineSource(static_cast<std::FILE*>(nullptr))};
    // The frame with lines that was read last. It may lie ahead of the frame being played, and
    // then waits while the gap plays.
    FrameLines group;
    bool haveGroup = false;
};

WPADHostRecording::WPADHostRecording() = default;
WPADHostRecording::~WPADHostRecording() { Close(); }

// Returns the object to its unopened state. It works on one that was never opened or is closed
// already, which lets both Open and the destructor call it without a test.
void WPADHostRecording::Close() {
    if (reader_ != nullptr && reader_->file != nullptr) std::fclose(reader_->file);
    delete reader_;
    reader_ = nullptr;
    length_ = 0;
    frame_ = 0;
    for (WPADHostRemote& r : state_) r = WPADHostRemote{};
    marks_ = WPADHostGameMarks{};
}

// Goes through the file twice: once to find faults, the length and the game's marks, then from the
// start again for NextFrame. On success the new Reader owns the file until Close.
WPADRecordingResult WPADHostRecording::Open(const char* path, uint32_t* line) {
    Close();
    if (line) *line = 0;
    WPADRecordingResult result = WPADRecordingResult::Ok;
    std::FILE* file = OpenRecordingFile(path, &result);
    if (file == nullptr) return result;
    // The whole file is checked first, a line at a time, so that a fault is
    // reported before the first frame plays.
    FrameReader check{LineSource(file)};
    FrameLines group;
    bool frameLines = false;
    for (;;) {
        bool ended = false;
        result = check.Next(&group, &ended);
        if (result != WPADRecordingResult::Ok) {
            std::fclose(file);
            length_ = 0;
            if (line) *line = check.Line();
            return result;
        }
        if (ended) break;
        // Frame numbers do not fall, so the last group sets the length. A recording whose only
        // line is for frame 100 has 101 frames, the first 100 without remotes.
        length_ = group.frame + 1;
        frameLines = frameLines || group.frameLine;
        if (group.gameStart) marks_.frames.push_back(group.frame);
    }
    // Marks of the game's start and nothing else: no frame to replay.
    if (!frameLines) length_ = 0;
    std::rewind(file);
    reader_ = new Reader{file, FrameReader{LineSource(file)}, FrameLines{}, false};
    return WPADRecordingResult::Ok;
}

uint32_t WPADHostRecording::FrameCount() const { return length_; }

void WPADHostRecording::GameStarts() { wpad_GoToGameStart(this, &frame_, &marks_); }

bool WPADHostRecording::NextFrame(WPADHostRemote (&remotes)[WPAD_MAX_CONTROLLERS]) {
    if (reader_ == nullptr || frame_ >= length_) return false;
    // A new group is read only once the held one has been played. With lines for frames 3 and 10,
    // the group of frame 10 is read at frame 4 and held until frame 10.
    if (!reader_->haveGroup || reader_->group.frame < frame_) {
        bool ended = false;
        if (reader_->frames.Next(&reader_->group, &ended) != WPADRecordingResult::Ok || ended) {
            // The file changed behind the program since it was checked.
            OSReport("wpad: the recording ended early at frame %u\n", frame_);
            // Shortened to what was played, so that FrameCount agrees and later calls return false
            // without reading or reporting again.
            length_ = frame_;
            return false;
        }
        reader_->haveGroup = true;
    }
    const bool here = reader_->group.frame == frame_;
    for (int32_t ch = 0; ch < WPAD_MAX_CONTROLLERS; ++ch) {
        WPADHostRemote& s = state_[ch];
        if (here && reader_->group.has[ch]) s = reader_->group.lines[ch].remote;
        else s.present = false;
        // The copy comes first: the caller has to see this frame's samples, error and counts
        // before they are reset for the next frame.
        remotes[ch] = s;
        wpad_EndFrameValues(&s);
    }
    ++frame_;
    return true;
}

namespace {

// Positive zero is the default an option leaves out; negative zero is
// written, so that it reads back bit for bit.
bool IsPlusZero(float v) { return v == 0.0f && !std::signbit(v); }

bool IsPlusZero(KPADVec2 v) { return IsPlusZero(v.x) && IsPlusZero(v.y); }

bool AllFinite(const WPADHostRemote& r) {
    bool finite = std::isfinite(r.pointer.x) && std::isfinite(r.pointer.y) &&
                  std::isfinite(r.distance) && std::isfinite(r.horizon.x) &&
                  std::isfinite(r.horizon.y);
    // Looks only at samples PutRemote would write; the second bound keeps a too large sampleCount
    // from reading past the array.
    for (uint32_t i = 0; i < r.sampleCount && i < WPAD_HOST_FRAME_SAMPLES_MAX; ++i) {
        finite = finite && std::isfinite(r.accel[i].x) && std::isfinite(r.accel[i].y) &&
                 std::isfinite(r.accel[i].z);
    }
    return finite;
}

// Appends the shortest text that reads back as the same float.
void PutFloat(std::string* out, float v) {
    // A float's shortest form needs at most 9 digits plus sign, point and exponent, so 32
    // characters are ample. to_chars writes no terminator, which is why the end pointer sets the
    // length.
    char text[32];
    const auto [end, ec] = std::to_chars(text, text + sizeof text, v);
    out->append(text, ec == std::errc() ? end : text);
}

void PutPair(std::string* out, const char* key, KPADVec2 v) {
    out->append(" ").append(key).append("=");
    PutFloat(out, v.x);
    out->append(",");
    PutFloat(out, v.y);
}

void PutRemote(std::string* out, uint32_t frame, int32_t channel, const WPADHostRemote& r) {
    char head[64];
    // The mask keeps the number within the 16 bits ParseLine accepts; higher bits are dropped.
    std::snprintf(head, sizeof head, "%u %d 0x%04X ", frame, channel, r.buttons & 0xFFFF);
    out->append(head);
    for (uint32_t i = 0; i < r.sampleCount && i < WPAD_HOST_FRAME_SAMPLES_MAX; ++i) {
        if (i > 0) out->append(";");
        PutFloat(out, r.accel[i].x);
        out->append(",");
        PutFloat(out, r.accel[i].y);
        out->append(",");
        PutFloat(out, r.accel[i].z);
    }
    // Keeps the fourth field in place, without which the first option would be read as the
    // samples.
    if (r.sampleCount == 0) out->append("-");
    if (r.deviceType != WPAD_DEV_REMOTE) out->append(" type=").append(std::to_string(r.deviceType));
    // The three are written together as soon as one of them differs from zero, so a distance is
    // kept even when the pointer is not valid.
    if (r.pointerValid != 0 || !IsPlusZero(r.pointer) || !IsPlusZero(r.distance)) {
        PutPair(out, "pointer", r.pointer);
        out->append(" valid=").append(std::to_string(r.pointerValid)).append(" distance=");
        PutFloat(out, r.distance);
    }
    if (!IsPlusZero(r.horizon)) PutPair(out, "horizon", r.horizon);
    // Left out at 4, so reading the line back relies on 4 being the default in WPADHostRemote.
    if (r.batteryLevel != 4) out->append(" battery=").append(std::to_string(r.batteryLevel));
    if (r.batteryLow) out->append(" low=1");
    // to_string promotes the 8-bit value to int, so -1 is written as digits and not as a raw
    // character.
    if (r.error != 0) out->append(" error=").append(std::to_string(r.error));
    if (r.extButtons != 0) {
        char ext[16];
        std::snprintf(ext, sizeof ext, " ext=0x%04X", r.extButtons & 0xFFFF);
        out->append(ext);
    }
    if (!IsPlusZero(r.stick)) PutPair(out, "stick", r.stick);
    if (r.speakerBusy != 0) out->append(" busy=").append(std::to_string(r.speakerBusy));
    if (r.infoRefusals != 0) out->append(" refuse=").append(std::to_string(r.infoRefusals));
    out->append("\n");
}

}  // namespace

const char* const wpad_RecordingHeader = "# recorded remote input: frame channel buttons samples [options]\n";

// Writes the mark alone. The frame still needs its own lines from wpad_FormatFrame, since
// WPADHostRecording plays nothing from a file holding only marks.
void wpad_FormatGameStart(std::string* out, uint32_t frame) { out->append(std::to_string(frame)).append(" game\n"); }

WPADRecordingResult wpad_FormatFrame(std::string* out, uint32_t frame,
                                     const WPADHostRemote (&remotes)[WPAD_MAX_CONTROLLERS]) {
    if (frame > WPAD_HOST_RECORDING_FRAME_MAX) {
        OSReport("wpad: the source has more frames than a recording holds\n");
        return WPADRecordingResult::FrameTooLarge;
    }
    // Every channel is checked before anything is appended, so a refused frame leaves no partial
    // lines in *out. Absent remotes are not checked, as they are not written.
    for (int32_t ch = 0; ch < WPAD_MAX_CONTROLLERS; ++ch) {
        if (remotes[ch].present && !AllFinite(remotes[ch])) {
            OSReport("wpad: frame %u channel %d holds a number that is not finite\n", frame, ch);
            return WPADRecordingResult::NotFinite;
        }
        const int32_t type = remotes[ch].deviceType;
        if (remotes[ch].present && (type < WPAD_DEV_REMOTE || type > WPAD_DEV_BALANCE_BOARD)) {
            OSReport("wpad: frame %u channel %d is a device of type %d, which a recording cannot hold\n", frame, ch,
                     type);
            return WPADRecordingResult::BadValue;
        }
    }
    bool any = false;
    for (int32_t ch = 0; ch < WPAD_MAX_CONTROLLERS; ++ch) {
        if (!remotes[ch].present) continue;
        PutRemote(out, frame, ch, remotes[ch]);
        any = true;
    }
    // Without this line an empty frame at the end would be lost, because a recording's length
    // comes from its last line.
    if (!any) out->append(std::to_string(frame)).append("\n");
    return WPADRecordingResult::Ok;
}

// Plays the source from where it stands to its end, numbering the frames from 0. The text is built
// aside and moved at the end, so *out is empty after a failure.
WPADRecordingResult WPADHostFormatRecording(WPADHostSource* source, std::string* out) {
    std::string text = wpad_RecordingHeader;
    out->clear();
    WPADHostRemote remotes[WPAD_MAX_CONTROLLERS];
    for (uint32_t frame = 0;; ++frame) {
        // A mark is written where the source waits for the game, which then
        // begins at once: no frame is passed over.
        const bool mark = source->WaitsForGame();
        if (mark) source->GameStarts();
        // Comes before the mark is written, so a source that ends while waiting for the game
        // leaves no mark without a frame.
        if (!source->NextFrame(remotes)) break;
        if (mark) wpad_FormatGameStart(&text, frame);
        const WPADRecordingResult put = wpad_FormatFrame(&text, frame, remotes);
        if (put != WPADRecordingResult::Ok) return put;
    }
    *out = std::move(text);
    return WPADRecordingResult::Ok;
}

WPADRecordingResult WPADHostWriteRecording(WPADHostSource* source, const char* path) {
    std::string text;
    // The text is complete before the file is opened: a source that cannot be recorded does not
    // truncate a file already at path.
    const WPADRecordingResult formatted = WPADHostFormatRecording(source, &text);
    if (formatted != WPADRecordingResult::Ok) {
        OSReport("wpad: the recording %s is not written\n", OSHostQuoted(path).c_str());
        return formatted;
    }
    std::FILE* file = std::fopen(path, "wb");
    if (file == nullptr) {
        OSReport("wpad: cannot create the recording %s\n", OSHostQuoted(path).c_str());
        return WPADRecordingResult::CannotWrite;
    }
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    // Buffered bytes may reach the disk only in fclose, so a full disk can show up here first. It
    // is called even after a short write, as the file has to be closed either way.
    const bool closed = std::fclose(file) == 0;
    if (!written || !closed) {
        OSReport("wpad: cannot write the recording %s\n", OSHostQuoted(path).c_str());
        return WPADRecordingResult::CannotWrite;
    }
    return WPADRecordingResult::Ok;
}
