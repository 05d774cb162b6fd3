// The SWF-subset player: movies from our writer read back, timeline and
// variables of a view, and what is outside the subset skipped, not fatal.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/flash/gfx.h"
#include "platform/flash/swf.h"
#include "platform/os/os.h"
#include "tools/flash/flash_writer.h"

namespace {

// EXPECT is used because the fatal ASSERT macros need a function returning void. A failed compile
// is therefore reported, and the caller goes on with whatever was written.
FlashWriter::Bytes Compile(const std::string& source) {
    FlashWriter::Bytes swf;
    std::string error;
    EXPECT_TRUE(FlashWriter::CompileMovie(source, &swf, &error)) << error;
    return swf;
}

// A format string whose one %s takes the compression word. The script makes three frames: one
// places the shape and the text, one moves and tints depth 1, and one removes it. The tests below
// rely on those counts.
const char* const kMovie =
    "movie 200 100 60 %s\n"
    "shape 1 ff0000\n"
    "  move 10 10\n  line 50 10\n  curve 60 30 50 50\n  line 10 50\n  close\n"
    "end\n"
    "text 2 0 0 100 20 12 ffffffff left score 0\n"
    "place 1 1 0 0\n"
    "place 2 2 5 60\n"
    "frame\n"
    "move 1 20 0 colour 128 256 256 256 0 0 0 0\n"
    "frame\n"
    "remove 1\n"
    "frame\n";

std::string Source(bool compressed) {
    char text[1024];
    std::snprintf(text, sizeof text, kMovie, compressed ? "compressed" : "");
    return text;
}

// Both forms go through the same checks, so inflating must give the same movie as reading the
// plain bytes.
TEST(FlashSwf, WriterMoviesReadBackInBothForms) {
    for (const bool compressed : {false, true}) {
        const FlashWriter::Bytes swf = Compile(Source(compressed));
        // Checks that the writer obeyed the compression word; otherwise both rounds could test the
        // same path.
        ASSERT_EQ(swf[0], compressed ? 'C' : 'F');
        swf::Movie movie;
        std::string error;
        ASSERT_TRUE(swf::Parse(swf.data(), swf.size(), &movie, &error)) << error;
        EXPECT_FLOAT_EQ(movie.width, 200.0f);
        EXPECT_FLOAT_EQ(movie.height, 100.0f);
        EXPECT_FLOAT_EQ(movie.frameRate, 60.0f);
        ASSERT_EQ(movie.frames.size(), 3u);
        EXPECT_EQ(movie.skipped, "");
        const swf::Character& shape = movie.characters.at(1);
        ASSERT_EQ(shape.kind, swf::Character::Kind::ShapeKind);
        ASSERT_EQ(shape.shape.fills.size(), 1u);
        EXPECT_EQ(shape.shape.fills[0].colour.r, 255);
        // Four straight edges and a curve flattened into several.
        EXPECT_GT(shape.shape.edges.size(), 5u);
        // The curve starts at x 50, bends towards 60 and returns to 50, so its middle lies at 0.25
        // * 50 + 0.5 * 60 + 0.25 * 50 = 55. Its control polygon is 10 + 20 + 10 + 20 = 60 pixels
        // long, which at 0.25 per pixel makes 15 pieces, enough for a point close to that peak.
        float xMax = 0;
        for (const swf::Edge& e : shape.shape.edges) xMax = std::max({xMax, e.x0, e.x1});
        EXPECT_GT(xMax, 54.0f);  // the curve bulges past the straight edge at 50
        EXPECT_LT(xMax, 56.0f);
        const swf::Character& text = movie.characters.at(2);
        ASSERT_EQ(text.kind, swf::Character::Kind::TextKind);
        EXPECT_EQ(text.text.variable, "score");
        EXPECT_EQ(text.text.text, "0");
        EXPECT_FLOAT_EQ(text.text.height, 12.0f);
        // A frame holds the changes made in it and not the whole display list: the text placed in
        // the first frame does not appear again.
        ASSERT_EQ(movie.frames[1].size(), 1u);
        EXPECT_TRUE(movie.frames[1][0].move);
        // The script's first multiplier, 128, is half of the 256 that stands for one.
        EXPECT_EQ(movie.frames[1][0].colour.mult[0], 128);
        EXPECT_FLOAT_EQ(movie.frames[1][0].matrix.tx, 20.0f);
    }
}

// Every prefix of a movie is either refused or read; none crashes, and a
// movie cut inside a tag names what it dropped.
TEST(FlashSwf, CutMoviesAreRefusedOrReadPartly) {
    const FlashWriter::Bytes swf = Compile(Source(false));
    size_t read = 0;
    // The prefix length goes to Parse while the buffer stays whole, so the parser has to honour
    // the size it is given.
    for (size_t n = 0; n < swf.size(); ++n) {
        swf::Movie movie;
        std::string error;
        if (swf::Parse(swf.data(), n, &movie, &error)) {
            ++read;
            // Finish() adds an empty frame when none was read, which makes this hold for a prefix
            // that ends right after the header.
            EXPECT_FALSE(movie.frames.empty());
        }
    }
    // Keeps the loop from passing merely because each prefix was refused.
    EXPECT_GT(read, 0u);
    swf::Movie movie;
    std::string error;
    ASSERT_TRUE(swf::Parse(swf.data(), swf.size() - 6, &movie, &error));
    EXPECT_NE(movie.skipped, "");
}

// A hand-made uncompressed movie: an empty stage rect, 60 fps, one frame,
// then `tags`; `extraLength` is added to the header's file length.
FlashWriter::Bytes HandMovie(const FlashWriter::Bytes& tags, uint32_t extraLength = 0) {
    // Bytes 4 to 7 are the length, filled in below. The zero after them is a rect with field width
    // 0, then come the rate as 8.8 fixed point (0, 60) and the frame count.
    constexpr uint8_t kHeader[] = {'F', 'W', 'S', 8, 0, 0, 0, 0, 0x00, 0, 60, 1, 0};
    FlashWriter::Bytes swf(sizeof kHeader + tags.size());
    std::copy(std::begin(kHeader), std::end(kHeader), swf.begin());
    std::copy(tags.begin(), tags.end(), swf.begin() + sizeof kHeader);
    // With extraLength 0 the length matches the file, so a note in skipped must come from the
    // tags; a larger value makes the file look cut.
    const uint32_t length = static_cast<uint32_t>(swf.size()) + extraLength;
    // The length is stored low byte first.
    for (int i = 0; i < 4; ++i) swf[4 + i] = static_cast<uint8_t>(length >> (8 * i));
    return swf;
}

// Damage the reader meets gives what it could read and names the rest.
TEST(FlashSwf, DamagedTagsAndLengthsAreNamed) {
    // DefineShape3 (32) of id 1: its rect, then five fill styles where the
    // tag holds one byte of the first.
    const FlashWriter::Bytes shape = {0x05, 0x08, 1, 0, 0x00, 5, 0x00};
    // Code 0 and size 0, the tag that ends the movie.
    const FlashWriter::Bytes end = {0, 0};
    struct Case {
        const char* what;
        FlashWriter::Bytes swf;
    } cases[] = {
        {"fills past the shape's tag", HandMovie([&] {
             FlashWriter::Bytes t = shape;
             t.insert(t.end(), end.begin(), end.end());
             return t;
         }())},
        {"a file shorter than its header says", HandMovie(end, 100)},
        {"a long-form length cut by the end", HandMovie({0x3F, 0x08, 9, 0})},
        {"a long-form length past the end", HandMovie({0x3F, 0x08, 9, 0, 0, 0, 0xAA, 0xBB})},
    };
    // In the long-form cases 0x083F is code 32 with an extended size. One file ends two bytes into
    // that size, the other promises 9 bytes and holds 2. The parser stops at both and keeps what
    // came before.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        swf::Movie movie;
        std::string error;
        // Damage behind the header is not an error, so the parse must succeed and tell of the loss
        // in skipped alone.
        ASSERT_TRUE(swf::Parse(c.swf.data(), c.swf.size(), &movie, &error)) << error;
        EXPECT_NE(movie.skipped, "") << "named";
        // The id in the damaged shape is 1, so a half-read character would be found here.
        EXPECT_EQ(movie.characters.count(1), 0u);
    }
}

// Our writer never rotates a placement: a hand-made PlaceObject2 of
// character 1 at depth 1 whose matrix has only the rotate-skew pair
// (0.5, -0.25, in 18-bit fields), then a frame.
TEST(FlashSwf, ARotatedPlacementKeepsItsTwoSkewTermsApart) {
    // The flags byte 0x06 announces a character and a matrix. The matrix opens with bits 0, 1 and
    // 10010: no scale, a skew pair, 18 bits each. The fields hold 32768 and -16384, which over
    // 65536 are 0.5 and -0.25, and the last five bits give the translation a width of 0.
    const FlashWriter::Bytes swf = HandMovie({0x8B, 0x06, 0x06, 1, 0, 1, 0, 0x64, 0x40, 0x00, 0x78, 0x00, 0x00,  // PlaceObject2
                                              0x40, 0x00, 0, 0});
    swf::Movie movie;
    std::string error;
    ASSERT_TRUE(swf::Parse(swf.data(), swf.size(), &movie, &error)) << error;
    ASSERT_FALSE(movie.frames.empty());
    ASSERT_EQ(movie.frames[0].size(), 1u);
    const swf::Matrix& m = movie.frames[0][0].matrix;
    EXPECT_FLOAT_EQ(m.a, 1.0f) << "no scale: the identity's";
    EXPECT_FLOAT_EQ(m.d, 1.0f);
    // The two terms differ in size and sign, so exchanging them in the reader fails here.
    EXPECT_FLOAT_EQ(m.b, 0.5f);
    EXPECT_FLOAT_EQ(m.c, -0.25f);
}

// Reads a real font from the path in the script, so the machine running the test needs that file
// installed.
TEST(FlashSwf, FontsReadBackWithTheirGlyphsOrTheirNameOnly) {
    const FlashWriter::Bytes swf = Compile(
        "movie 100 100 30\n"
        "font 3 Milford /usr/share/fonts/truetype/dejavu/DejaVuSerif-Bold.ttf oIA\n"
        "font 4 $TitleFont\n"
        "frame\n");
    swf::Movie movie;
    std::string error;
    ASSERT_TRUE(swf::Parse(swf.data(), swf.size(), &movie, &error)) << error;
    EXPECT_EQ(movie.skipped, "");
    // operator[] would create a missing character, so the kind is asserted before its font is
    // used.
    ASSERT_EQ(movie.characters[3].kind, swf::Character::Kind::FontKind);
    const swf::Font& font = movie.characters[3].font;
    EXPECT_EQ(font.name, "Milford");
    EXPECT_GT(font.ascent, 0.8f);  // in ems: the font says about 0.9
    EXPECT_LT(font.ascent, 1.0f);
    ASSERT_EQ(font.glyphs.size(), 3u);
    // Codes ascending, each glyph an outline within about an em, above the
    // baseline (y down) but for what descends.
    const char16_t codes[] = {u'A', u'I', u'o'};
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const swf::Glyph& glyph = font.glyphs[i];
        EXPECT_EQ(glyph.code, codes[i]);
        EXPECT_GT(glyph.advance, 0.3f);
        EXPECT_LT(glyph.advance, 1.0f);
        ASSERT_FALSE(glyph.edges.empty());
        for (const swf::Edge& e : glyph.edges) {
            EXPECT_GE(std::min(e.x0, e.x1), -0.05f);
            EXPECT_LE(std::max(e.x0, e.x1), 1.0f);
            EXPECT_GE(std::min(e.y0, e.y1), -1.0f);
            EXPECT_LE(std::max(e.y0, e.y1), 0.05f);
            // DefineFont allows a glyph one fill, so an edge has fill 1 on one side and nothing on
            // the other; edges with equal sides are not stored.
            EXPECT_EQ(std::max(e.fill0, e.fill1), 1);
        }
    }
    EXPECT_GT(font.Find(u'o')->edges.size(), font.Find(u'I')->edges.size()) << "two curved contours";
    EXPECT_EQ(font.Find(u'z'), nullptr);
    ASSERT_EQ(movie.characters[4].kind, swf::Character::Kind::FontKind);
    EXPECT_EQ(movie.characters[4].font.name, "$TitleFont");
    // A font without glyphs is still stored, so its name stays available.
    EXPECT_TRUE(movie.characters[4].font.glyphs.empty());
    // Cut anywhere, a font is either whole or dropped.
    for (size_t n = 0; n < swf.size(); n += 7) {
        swf::Movie cut;
        if (!swf::Parse(swf.data(), n, &cut, &error)) continue;
        // Looked up with find so that a dropped font is not created by the search.
        const auto it = cut.characters.find(3);
        if (it != cut.characters.end()) {
            EXPECT_EQ(it->second.font.glyphs.size(), 3u) << n;
        }
    }
}

// A read-only file held in memory. It starts with one reference, which belongs to whoever opened
// it, and deletes itself when the last is released, so it must be created with new.
class FlashFile final : public GFile {
public:
    explicit FlashFile(FlashWriter::Bytes data) : m_data(std::move(data)) {}
    void AddRef() override { ++m_refs; }
    void Release() override {
        if (--m_refs == 0) delete this;
    }
    const char* GetFilePath() override { return ""; }
    bool IsValid() override { return true; }
    bool IsWritable() override { return false; }
    int32_t Tell() override { return m_pos; }
    int64_t LTell() override { return m_pos; }
    int32_t GetLength() override { return int32_t(m_data.size()); }
    int64_t LGetLength() override { return int64_t(m_data.size()); }
    int32_t GetErrorCode() override { return 0; }
    int32_t Write(const uint8_t*, int32_t) override { return 0; }
    int32_t Read(uint8_t* buffer, int32_t n) override {
        // Clamped to what is left, so a read at the end copies nothing and returns 0.
        const int32_t count = std::min(n, GetLength() - m_pos);
        std::copy_n(m_data.data() + m_pos, count, buffer);
        m_pos += count;
        return count;
    }
    int32_t SkipBytes(int32_t) override { return 0; }
    int32_t BytesAvailable() override { return GetLength() - m_pos; }
    bool Flush() override { return true; }
    // The offset counts from the start of the data whatever the second argument says.
    int32_t Seek(int32_t offset, int32_t) override { return m_pos = offset; }
    int64_t LSeek(int64_t offset, int32_t) override { return m_pos = int32_t(offset); }
    bool ChangeSize(int32_t) override { return false; }
    int32_t CopyFromStream(GFile*, int32_t) override { return 0; }
    bool Close() override { return true; }

private:
    FlashWriter::Bytes m_data;
    int32_t m_pos = 0;
    int32_t m_refs = 1;
};

// Serves files by exact path and returns null for an unknown one. Each open makes a new FlashFile
// with its own copy and position, and the caller has to release it.
class Opener final : public GFxFileOpener {
public:
    GFile* OpenFile(const char* path) override {
        const auto it = files.find(path);
        return it == files.end() ? nullptr : new FlashFile(it->second);
    }
    std::map<std::string, FlashWriter::Bytes> files;
};

class Log final : public GFxLog {
public:
    void LogMessageVarg(const char* format, va_list args) override {
        char text[512];
        // Longer messages are cut to 511 characters. The tests look at how many lines there are.
        std::vsnprintf(text, sizeof text, format, args);
        lines.emplace_back(text);
    }
    std::vector<std::string> lines;
};

// Gives each test its own loader with the opener and the log already set, so a test just fills
// m_opener.files before calling CreateMovie.
class FlashView : public ::testing::Test {
protected:
    void SetUp() override {
        m_loader.SetState(GFxState::State_FileOpener, &m_opener);
        m_loader.SetState(GFxState::State_Log, &m_log);
    }
    GFxLoader m_loader;
    Opener m_opener;
    Log m_log;
};

// At 60 frames per second a frame lasts about 0.0167 seconds.
TEST_F(FlashView, FramesFollowTimeAndLoop) {
    m_opener.files["m"] = Compile(Source(true));
    GFxMovieDef* def = m_loader.CreateMovie("m", 0);
    ASSERT_NE(def, nullptr);
    EXPECT_EQ(def->GetFrameCount(), 3u);
    GFxMovieView* view = def->CreateInstance(false);
    view->Advance(0.0f, 0);
    EXPECT_EQ(view->GetCurrentFrame(), 0u);
    EXPECT_EQ(view->GetDisplayList().size(), 2u);
    // Far less than one frame, so the view must stay. The small excess also puts the total after
    // the next step, about 0.0168, past the frame boundary instead of right on it.
    view->Advance(0.0001f, 0);
    EXPECT_EQ(view->GetCurrentFrame(), 0u);
    view->Advance(1.0f / 60.0f, 0);
    EXPECT_EQ(view->GetCurrentFrame(), 1u);
    view->Advance(1.0f / 60.0f, 0);
    EXPECT_EQ(view->GetCurrentFrame(), 2u);
    EXPECT_EQ(view->GetDisplayList().size(), 1u);  // depth 1 removed
    view->Advance(1.0f / 60.0f, 0);                // loops: frame 0 places both again
    EXPECT_EQ(view->GetCurrentFrame(), 0u);
    EXPECT_EQ(view->GetDisplayList().size(), 2u);
    view->SetPlayState(GFxMovieView::Stopped);
    view->Advance(1.0f, 0);
    EXPECT_EQ(view->GetCurrentFrame(), 0u);
    view->Release();
    def->Release();
    // A clean load and playback must not write to the log.
    EXPECT_TRUE(m_log.lines.empty());
}

TEST_F(FlashView, VariablesConvertBetweenNumbersAndStrings) {
    m_opener.files["m"] = Compile(Source(false));
    GFxMovieDef* def = m_loader.CreateMovie("m", 0);
    ASSERT_NE(def, nullptr);
    GFxMovieView* view = def->CreateInstance(true);
    GFxValue v;
    // A bound text field holds its initial text until set.
    ASSERT_TRUE(view->GetVariable(&v, "score", GFxValue::VT_ConvertNumber));
    EXPECT_EQ(v.GetType(), GFxValue::VT_Number);
    EXPECT_EQ(v.GetNumber(), 0.0);
    EXPECT_FALSE(view->GetVariable(&v, "missing", GFxValue::VT_ConvertNumber));
    // The _root prefix names the same variable as the bare name, and a number stored as text comes
    // back as a number when asked for.
    ASSERT_TRUE(view->SetVariable("_root.score", GFxValue("12.5"), 1));
    ASSERT_TRUE(view->GetVariable(&v, "score", GFxValue::VT_ConvertNumber));
    EXPECT_EQ(v.GetNumber(), 12.5);
    ASSERT_TRUE(view->SetVariable("n", GFxValue(3.0), 1));
    ASSERT_TRUE(view->GetVariable(&v, "n", GFxValue::VT_ConvertString));
    // A whole number turns into text without a decimal point.
    EXPECT_STREQ(v.GetString(), "3");
    ASSERT_TRUE(view->SetVariable("w", GFxValue(u"\u00e9t\u00e9"), 1));
    ASSERT_TRUE(view->GetVariable(&v, "w", GFxValue::VT_ConvertString));
    // Wide text comes back as UTF-8: U+00E9 becomes the bytes C3 A9.
    EXPECT_STREQ(v.GetString(), "\xc3\xa9t\xc3\xa9");
    view->Release();
    def->Release();
}

// The report hook is a plain function without a context argument, so the target is a global. It
// must point at a live vector before the hook is set.
std::vector<std::string>* g_reports = nullptr;
void OnReport(const char* text) { g_reports->emplace_back(text); }

// Tags outside the subset are named in one report line for the movie; a
// file that is no movie gives no definition and a line in the kit's log.
TEST_F(FlashView, UnknownTagsAreSkippedWithOneLine) {
    // Tag 12 occurs twice but adds one reason, since the parser keeps its reasons in a set.
    m_opener.files["m"] = Compile("movie 10 10 12\ntag 12 0700\ntag 39 0100\ntag 999 00\ntag 12 00\nframe\n");
    // Eleven bytes, long enough for a header, so it is the signature that gets it refused.
    m_opener.files["junk"] = {'n', 'o', 't', ' ', 'a', ' ', 'm', 'o', 'v', 'i', 'e'};
    std::vector<std::string> reports;
    g_reports = &reports;
    OSSetReportHook(&OnReport);
    GFxMovieDef* def = m_loader.CreateMovie("m", 0);
    // Taken off at once, because reports is local and a later report would reach a dead vector.
    OSSetReportHook(nullptr);
    ASSERT_NE(def, nullptr);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(reports[0].find("actions"), std::string::npos) << reports[0];
    EXPECT_NE(reports[0].find("sprites"), std::string::npos);
    EXPECT_NE(reports[0].find("tag 999"), std::string::npos);
    EXPECT_EQ(def->GetFrameCount(), 1u);
    def->Release();
    EXPECT_TRUE(m_log.lines.empty());
    EXPECT_EQ(m_loader.CreateMovie("junk", 0), nullptr);
    EXPECT_EQ(m_log.lines.size(), 1u);
    // The opener has no such path and returns null, which must give a null definition too.
    EXPECT_EQ(m_loader.CreateMovie("absent", 0), nullptr);
}

}  // namespace

namespace {

// Keeps each event with the renderer passed along, so the tests can compare both.
class Recorder final : public GTexture::ChangeHandler {
public:
    void OnChange(GRenderer* renderer, int32_t event) override { events.emplace_back(renderer, event); }
    std::vector<std::pair<GRenderer*, int32_t>> events;
};

TEST(FlashTexture, HandlersAreToldInOrderAndTexturesOutliveTheirRenderer) {
    // Created with new because the test deletes it while the texture is still held.
    auto* renderer = new GRendererWiiImpl();
    auto* texture = static_cast<GTextureWiiImpl*>(renderer->CreateTexture());
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(renderer->GetTextureCount(), 1u);
    EXPECT_FALSE(texture->IsDataValid());
    Recorder first, second;
    texture->AddChangeHandler(&first);
    texture->AddChangeHandler(nullptr);
    texture->AddChangeHandler(&second);
    // Adding the same handler again counts as a second entry, which the removal below has to tell
    // apart from the first.
    texture->AddChangeHandler(&first);
    EXPECT_EQ(texture->GetChangeHandlerCount(), 3u) << "a null handler is ignored";
    // Only the first occurrence goes.
    texture->RemoveChangeHandler(&first);
    EXPECT_EQ(texture->GetChangeHandlerCount(), 2u);
    GXTexObj object{};
    // An 8 by 8 image at four bits per texel takes 32 bytes.
    std::vector<uint8_t> image(32);
    GXInitTexObj(&object, image.data(), 8, 8, GX_TF_I4, GX_CLAMP, GX_CLAMP, GX_FALSE);
    texture->InitTexture(&object, 8, 8, false);
    EXPECT_TRUE(texture->IsDataValid());
    EXPECT_EQ(texture->GetWidth(), 8);
    const std::vector<std::pair<GRenderer*, int32_t>> changed = {{renderer, GTexture::Event_DataChange}};
    EXPECT_EQ(second.events, changed);
    // One event each: after the removal, first is registered once and not twice.
    EXPECT_EQ(first.events, changed);
    // The renderer goes first: the texture loses its data and its renderer.
    delete renderer;
    EXPECT_FALSE(texture->IsDataValid());
    EXPECT_EQ(texture->GetRenderer(), nullptr);
    ASSERT_EQ(second.events.size(), 2u);
    // The loss is reported with a null renderer, as the old one is on its way out.
    EXPECT_EQ(second.events[1], std::make_pair(static_cast<GRenderer*>(nullptr), int32_t(GTexture::Event_DataLost)));
    // Drops the last reference, so texture must not be used after this. The recorders must still
    // be alive, as they are told of its end.
    texture->Release();
    ASSERT_EQ(second.events.size(), 3u);
    EXPECT_EQ(second.events[2].second, GTexture::Event_Destroyed);
    // A texture released while its renderer lives leaves its list.
    GRendererWiiImpl kept;
    kept.CreateTexture()->Release();
    EXPECT_EQ(kept.GetTextureCount(), 0u);
}

}  // namespace
