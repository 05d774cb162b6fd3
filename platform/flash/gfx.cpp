// The kit's loader, movie definitions and views, values and states over our
// SWF-subset reader. A view keeps its own display list and variables; the
// definition is shared and never changes after loading.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <strings.h>

#include "platform/flash/gfx.h"
#include "platform/flash/gfx_local.h"
#include "platform/flash/swf.h"
#include "platform/os/os.h"

// Loads SWF movies and plays them back. A loader turns a file into a shared, reference-counted
// definition; views step through its frames and draw through the renderer kept in the loader's
// slots. Each view builds its display list by running frame tags in order, then Display walks that
// list by depth and picks each text field's words from variables, the translator or the movie.
// Services such as the log, fonts and renderer are looked up by slot at the time of use, so the
// loader and its states must outlive the definitions and views that reach them.
void (*gs_pfnPlaySoundEventFunction)(unsigned int eventId) = nullptr;

// ---------------------------------------------------------------- memory
static GAllocator* s_allocator = nullptr;

// Switch allocators only while no block is outstanding: Free goes to whichever allocator is set at
// that moment, not to the one that supplied the block.
void GMemory::SetAllocator(GAllocator* allocator) { s_allocator = allocator; }
GAllocator* GMemory::GetAllocator() { return s_allocator; }
void* GMemory::Alloc(size_t size) { return s_allocator != nullptr ? s_allocator->Alloc(size) : std::malloc(size); }
void GMemory::Free(void* block) {
    if (s_allocator != nullptr) s_allocator->Free(block);
    else std::free(block);
}

// ---------------------------------------------------------------- states
void GFxLog::LogMessage(const char* format, ...) {
    va_list args;
    va_start(args, format);
    LogMessageVarg(format, args);
    va_end(args);
}

// Repeated aliases are all stored, but FindFont stops at the first, so a later mapping of the same
// alias has no effect.
bool GFxFontMap::MapFont(const char* alias, const char* font, uint32_t flags, float scale) {
    if (alias == nullptr || font == nullptr) return false;
    m_entries.push_back({alias, font, flags, scale});
    return true;
}

// Matches the alias exactly, letter case included. The returned pointer belongs to the entry, so
// use it before another MapFont call can move the entries.
const char* GFxFontMap::FindFont(const char* alias) const {
    for (const Entry& e : m_entries) {
        if (alias != nullptr && e.alias == alias) return e.font.c_str();
    }
    return nullptr;
}

// Gives back one reference per AddFontsFrom call, so a definition added twice is released twice.
GFxFontLib::~GFxFontLib() {
    for (GFxMovieDef* definition : m_movies) definition->Release();
}

void GFxFontLib::AddFontsFrom(GFxMovieDef* definition, bool) {
    if (definition == nullptr) return;
    definition->AddRef();
    m_movies.push_back(definition);
}

// Movies are searched in the order they were added. The font stays inside its definition, which
// the library's reference keeps alive.
const swf::Font* GFxFontLib::FindFont(const char* name) const {
    if (name == nullptr) return nullptr;
    for (const GFxMovieDef* definition : m_movies) {
        for (const auto& [id, ch] : definition->GetMovie().characters) {
            if (ch.kind == swf::Character::Kind::FontKind && !ch.font.glyphs.empty() &&
                strcasecmp(ch.font.name.c_str(), name) == 0) {
                return &ch.font;
            }
        }
    }
    return nullptr;
}

// ---------------------------------------------------------------- values
GFxValue::GFxValue(const char16_t* text) : m_type(VT_StringW) {
    for (const char16_t* p = text; p != nullptr && *p != 0; ++p) flash_AppendUtf8(&m_text, *p);
}

// Strips the convert bit and switches on the base type, so VT_Number and VT_ConvertNumber act
// alike here. Targets other than number and string return an unchanged copy.
GFxValue GFxValue::Converted(ValueType wanted) const {
    const int32_t base = wanted & ~VT_ConvertBit;
    if (base == VT_Number) {
        if (m_type == VT_Number) return *this;
        if (m_type == VT_String || m_type == VT_StringW) {
            char* end = nullptr;
            const double v = std::strtod(m_text.c_str(), &end);
            // If strtod consumed nothing, end still equals the start and the result is NaN.
            // Leading digits are enough: "12abc" gives 12, while "abc" and "" give NaN.
            return GFxValue(end != m_text.c_str() ? v : std::nan(""));
        }
        if (m_type == VT_Boolean) return GFxValue(m_number != 0.0 ? 1.0 : 0.0);
        return GFxValue(std::nan(""));
    }
    if (base == VT_String) {
        if (m_type == VT_String) return *this;
        // Wide text is already held as UTF-8, so only the type changes.
        if (m_type == VT_StringW) return GFxValue(m_text.c_str());
        if (m_type == VT_Number) return GFxValue(flash_NumberText(m_number).c_str());
        return GFxValue(m_type == VT_Undefined ? "undefined" : "null");
    }
    return *this;
}

std::string flash_NumberText(double v) {
    if (std::isnan(v)) return "NaN";
    char text[40];
    // Fifteen significant digits hide binary rounding and drop trailing zeros: 0.1 prints as "0.1"
    // and 3.0 as "3".
    std::snprintf(text, sizeof text, "%.15g", v);
    return text;
}

// Shifts bind tighter than the bitwise or, so each lead byte is its marker plus the top bits.
// U+00E9 becomes C3 A9, and U+20AC becomes E2 82 AC.
void flash_AppendUtf8(std::string* out, uint32_t c) {
    if (c < 0x80) {
        out->push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out->push_back(static_cast<char>(0xC0 | c >> 6));
        out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out->push_back(static_cast<char>(0xE0 | c >> 12));
        out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// ---------------------------------------------------------------- loader
void GFxLoader::SetState(int32_t type, GFxState* state) {
    // Slot 0 and numbers outside the table are ignored. The state's own type is not compared with
    // the slot, and readers cast by slot number, so the caller must pair them correctly.
    if (type > 0 && type < GFxState::State_Count) m_states[type] = state;
}

GFxState* GFxLoader::GetState(int32_t type) const {
    return type > 0 && type < GFxState::State_Count ? m_states[type] : nullptr;
}

GFxMovieDef* GFxLoader::CreateMovie(const char* path, uint32_t) {
    auto* opener = static_cast<GFxFileOpener*>(GetState(GFxState::State_FileOpener));
    auto* log = static_cast<GFxLog*>(GetState(GFxState::State_Log));
    if (opener == nullptr || path == nullptr) return nullptr;
    GFile* file = opener->OpenFile(path);
    if (file == nullptr) return nullptr;
    const int32_t length = file->GetLength();
    bool read = false;
    auto movie = std::make_unique<swf::Movie>();
    // The length is checked as positive before the unsigned cast, so a negative length cannot pass
    // as a huge one.
    if (file->IsValid() && length > 0 && uint32_t(length) <= swf::kMaxFileBytes) {
        // Read whole before the file closes: its bytes may lie in a buffer
        // the display reuses.
        auto* bytes = static_cast<uint8_t*>(GMemory::Alloc(size_t(length)));
        if (bytes != nullptr) {
            file->Seek(0, 0);
            // A short read counts as failure, so the parser sees only complete files.
            if (file->Read(bytes, length) == length) {
                std::string error;
                read = swf::Parse(bytes, size_t(length), movie.get(), &error);
                if (!read && log != nullptr) log->LogMessage("Flash: %s: %s\n", path, error.c_str());
            }
            // The buffer goes away here, so the parsed movie must not keep pointers into it.
            GMemory::Free(bytes);
        }
    }
    // Reached on failure as well as success, so an opened file is closed and released exactly
    // once.
    file->Close();
    file->Release();
    if (!read) return nullptr;
    // Said on the host's report, whatever the kit's log does with its own
    // messages: what a movie lost must be visible.
    if (!movie->skipped.empty()) OSReport("Flash: %s: skipped %s\n", path, movie->skipped.c_str());
    // The caller owns the first reference. The definition keeps a plain pointer to this loader,
    // without ownership.
    return new GFxMovieDef(this, std::move(movie));
}

// ------------------------------------------------------------ definition
GFxMovieDef::GFxMovieDef(GFxLoader* loader, std::unique_ptr<swf::Movie> movie)
    : m_loader(loader), m_movie(std::move(movie)) {}
// Defined here because the header only forward-declares swf::Movie, and deleting it needs the full
// type.
GFxMovieDef::~GFxMovieDef() = default;

float GFxMovieDef::GetFrameRate() const { return m_movie->frameRate; }
uint32_t GFxMovieDef::GetFrameCount() const { return uint32_t(m_movie->frames.size()); }
float GFxMovieDef::GetWidth() const { return m_movie->width; }
float GFxMovieDef::GetHeight() const { return m_movie->height; }

GFxMovieView* GFxMovieDef::CreateInstance(bool initFirstFrame) {
    auto* view = new GFxMovieView(this);
    // Without this step the view stays before frame 0 with an empty display list until the first
    // Advance.
    if (initFirstFrame) view->Advance(0.0f, 0);
    return view;
}

// ------------------------------------------------------------------ view
struct GFxMovieView::Placed {
    uint16_t character = 0;
    swf::Matrix matrix;
    swf::ColorTransform colour;
};

GFxMovieView::GFxMovieView(GFxMovieDef* def) : m_def(def) { m_def->AddRef(); }
GFxMovieView::~GFxMovieView() { m_def->Release(); }

// Frames hold changes, not full pictures, so they must run in order from frame 0, which starts
// from an empty list. The index must be within the movie's frames.
void GFxMovieView::RunFrame(int32_t frame) {
    const swf::Movie& movie = m_def->GetMovie();
    if (frame == 0) m_display.clear();
    for (const swf::Place& p : movie.frames[size_t(frame)]) {
        if (p.kind == swf::Place::Kind::RemoveKind) {
            m_display.erase(p.depth);
            continue;
        }
        auto it = m_display.find(p.depth);
        // A place that isn't a move replaces whatever holds the depth with a fresh entry, dropping
        // the old matrix and colour. A move onto an empty depth also creates one if it names a
        // character.
        if (!p.move || it == m_display.end()) {
            if (!p.hasCharacter) continue;  // a move of an empty depth
            auto placed = std::make_shared<Placed>();
            m_display[p.depth] = placed;
            it = m_display.find(p.depth);
        }
        Placed& placed = *it->second;
        // A move changes only the parts it carries: one with just a matrix keeps the earlier
        // character and colour.
        if (p.hasCharacter) placed.character = p.character;
        if (p.hasMatrix) placed.matrix = p.matrix;
        if (p.hasColour) placed.colour = p.colour;
    }
    m_frame = frame;
}

void GFxMovieView::Advance(float seconds, uint32_t) {
    const swf::Movie& movie = m_def->GetMovie();
    const int32_t count = int32_t(movie.frames.size());
    // The first call shows frame 0 whatever the play state, and its seconds are not counted.
    if (m_frame < 0) {
        RunFrame(0);
        m_time = 0.0;
        return;
    }
    // The negated comparisons also turn away NaN, and a zero rate never reaches the division
    // below.
    if (m_playState != Playing || !(seconds > 0.0f) || !(movie.frameRate > 0.0f)) return;
    const double frameTime = 1.0 / double(movie.frameRate);
    m_time += double(seconds);
    // A step of exactly one frame time always advances one frame.
    while (m_time + 1e-6 >= frameTime) {
        m_time -= frameTime;
        RunFrame(m_frame + 1 < count ? m_frame + 1 : 0);
    }
    // The tolerance can leave a tiny negative remainder, which is cleared so that it doesn't delay
    // the next frame.
    if (m_time < 0.0) m_time = 0.0;
}

static std::string flash_VariableName(const char* name) {
    std::string n = name != nullptr ? name : "";
    // Both spellings share one key: "_root.score" and "score" become "score". Only one leading
    // prefix is removed.
    if (n.rfind("_root.", 0) == 0) n.erase(0, 6);
    return n;
}

bool GFxMovieView::SetVariable(const char* name, const GFxValue& value, int32_t) {
    const std::string n = flash_VariableName(name);
    if (n.empty()) return false;
    m_variables[n] = value;
    return true;
}

// A value set on this view wins over a text field's initial text. On false, the output is left
// untouched. Without the convert bit, the requested type is ignored and the stored type comes
// back.
bool GFxMovieView::GetVariable(GFxValue* value, const char* name, int32_t wantedType) const {
    const std::string n = flash_VariableName(name);
    GFxValue found;
    const auto it = m_variables.find(n);
    if (it != m_variables.end()) {
        found = it->second;
    } else {
        // A text field bound to the name holds its initial text.
        bool bound = false;
        for (const auto& [id, ch] : m_def->GetMovie().characters) {
            if (ch.kind == swf::Character::Kind::TextKind && flash_VariableName(ch.text.variable.c_str()) == n) {
                found = GFxValue(ch.text.text.c_str());
                bound = true;
                break;
            }
        }
        if (!bound) return false;
    }
    *value = (wantedType & GFxValue::VT_ConvertBit) != 0 ? found.Converted(GFxValue::ValueType(wantedType)) : found;
    return true;
}

std::vector<std::pair<uint16_t, uint16_t>> GFxMovieView::GetDisplayList() const {
    std::vector<std::pair<uint16_t, uint16_t>> list;
    // The map is ordered by depth, so the list runs from the lowest depth up.
    for (const auto& [depth, placed] : m_display) list.emplace_back(depth, placed->character);
    return list;
}

// A field's font: the name its movie gives it, through the loader's font map,
// found in the font library; else the movie's own glyphs; else none (the ROM
// font).
static const swf::Font* flash_FieldFont(const GFxMovieDef& def, uint16_t id) {
    const auto it = def.GetMovie().characters.find(id);
    if (id == 0 || it == def.GetMovie().characters.end() || it->second.kind != swf::Character::Kind::FontKind) {
        return nullptr;
    }
    const swf::Font& own = it->second.font;
    const char* name = own.name.c_str();
    if (const auto* map = static_cast<const GFxFontMap*>(def.GetLoader()->GetState(GFxState::State_FontMap))) {
        // An unmapped name is kept and still looked up in the library, which takes precedence over
        // the movie's own glyphs.
        if (const char* mapped = map->FindFont(name)) name = mapped;
    }
    if (const auto* library = static_cast<const GFxFontLib*>(def.GetLoader()->GetState(GFxState::State_FontLib))) {
        if (const swf::Font* found = library->FindFont(name)) return found;
    }
    return own.glyphs.empty() ? nullptr : &own;
}

void GFxMovieView::Display() {
    auto* config = static_cast<GFxRenderConfig*>(m_def->GetLoader()->GetState(GFxState::State_RenderConfig));
    GRenderer* renderer = config != nullptr ? config->GetRenderer() : nullptr;
    if (renderer == nullptr) return;
    const swf::Movie& movie = m_def->GetMovie();
    swf::Rgba bg = movie.background;
    // The movie's background colour is opaque until the view's alpha is applied: 0.5 gives 127.5,
    // which rounds to 128.
    GColor background{bg.r, bg.g, bg.b, static_cast<uint8_t>(std::lround(std::clamp(m_backgroundAlpha, 0.0f, 1.0f) * 255))};
    // Must come before any drawing, as it sets up the stage mapping and the GX pipe.
    renderer->BeginDisplay(background, m_viewport, 0.0f, movie.width, 0.0f, movie.height);
    if (background.a != 0) flash_DrawBackground(renderer, background);
    auto* translator = static_cast<GFxTranslator*>(m_def->GetLoader()->GetState(GFxState::State_Translator));
    // Ascending depth order makes higher depths draw over lower ones.
    for (const auto& [depth, placed] : m_display) {
        const auto it = movie.characters.find(placed->character);
        if (it == movie.characters.end()) continue;
        const swf::Character& ch = it->second;
        if (ch.kind == swf::Character::Kind::ShapeKind) {
            flash_DrawShape(renderer, *m_def, ch.shape, placed->matrix, placed->colour);
        } else if (ch.kind == swf::Character::Kind::TextKind) {
            std::string text = ch.text.text;
            GFxValue value;
            const std::string name = flash_VariableName(ch.text.variable.c_str());
            const auto var = m_variables.find(name);
            // Text set through a variable is shown as it is; only a field's initial text goes to
            // the translator.
            if (!name.empty() && var != m_variables.end()) {
                text = var->second.Converted(GFxValue::VT_ConvertString).GetString();
            } else if (translator != nullptr && !text.empty()) {
                std::u16string key = swf::Utf16(text);
                GFxWStringBuffer out;
                // When the translator declines, the movie's text stays.
                if (translator->Translate(&out, key.c_str())) text = flash_Utf8(out.text);
            }
            flash_DrawText(renderer, ch.text, text, flash_FieldFont(*m_def, ch.text.font), placed->matrix,
                           placed->colour);
        }
    }
    renderer->EndDisplay();
}
