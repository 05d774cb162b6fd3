// The font configuration: the font movie, the font map and the translations
// of the text package's column for the current language.
#include <cstring>
#include <utility>

#include "engine/base/bigfile/big.h"
#include "engine/base/mem.h"
#include "engine/world/text/language.h"
#include "ui/ui_flash.h"

namespace {

// The text package's column for each text language (English last).
constexpr uint32_t kColumns[7] = {7, 1, 2, 3, 4, 5, 6};
// The limit is in bytes and includes the terminator: 2046 bytes are 1023 UTF-16 units, so 1022 of
// text. A longer translation is skipped, and its key then reads as untranslated.
constexpr uint32_t kMaxTextBytes = 2046;

// The word is built byte by byte, lowest first, so neither the alignment of p nor the byte order
// of the machine matters: 02 01 00 00 gives 258.
uint32_t Le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

}  // namespace

// On a miss output keeps what it held; callers must go by the return value.
bool FontTranslator::Translate(GFxWStringBuffer* output, const char16_t* key) {
    if (key == nullptr) return false;
    const auto it = m_map.find(std::u16string(key));
    if (it == m_map.end()) return false;
    output->text = it->second;
    return true;
}

// The translator exists from the start, so items can be added without a check. The font map waits
// for the first AddFontMap and the font library for Apply.
FontConfig::FontConfig() : m_translator(new FontTranslator()) {}

FontConfig::~FontConfig() {
    delete m_fontMap;
    delete m_translator;
    delete m_fontLib;
}

bool FontConfig::AddFontMap(const char* alias, const char* font, bool, bool) {
    if (m_fontMap == nullptr) m_fontMap = new GFxFontMap();
    return m_fontMap->MapFont(alias, font, 4, 1.0f);
}

void FontConfig::AddTranslationItem(const char16_t* key, const char16_t* text) {
    m_translator->AddMapping(key, text);
}

// A translation is copied only when it fits whole with its terminator: 5 characters need an
// outputLength of at least 6. If it doesn't fit, output is left as it was.
void FontConfig::GetTranslationItem(const char16_t* key, char16_t* output, int32_t outputLength) {
    if (output == nullptr || key == nullptr || outputLength <= 0) return;
    GFxWStringBuffer found;
    if (m_translator->Translate(&found, key) && !found.text.empty()) {
        if (int64_t(found.text.size()) + 1 <= outputLength) {
            std::memcpy(output, found.text.c_str(), (found.text.size() + 1) * sizeof(char16_t));
        }
        return;
    }
    // With no translation, or an empty one, the key itself is shown, cut to fit and always
    // terminated: "ABCDE" with an outputLength of 4 becomes "ABC".
    int32_t n = 0;
    while (n + 1 < outputLength && key[n] != 0) {
        output[n] = key[n];
        ++n;
    }
    output[n] = 0;
}

void FontConfig::Apply(GFxLoader* loader) {
    // The loader lets go of the old library first, because it is deleted further down when there
    // are font files to load.
    loader->SetState(GFxState::State_FontLib, nullptr);
    loader->SetState(GFxState::State_FontMap, m_fontMap);
    loader->SetState(GFxState::State_Translator, m_translator);
    auto* cache = static_cast<GFxFontCacheManager*>(loader->GetState(GFxState::State_FontCacheManager));
    if (cache != nullptr) cache->SetSteadyCount(0.0f);
    if (m_fontFiles.empty()) return;
    delete m_fontLib;
    m_fontLib = new GFxFontLib();
    loader->SetState(GFxState::State_FontLib, m_fontLib);
    for (const std::string& file : m_fontFiles) {
        Interface::CIString name;
        name.SetTo(file.c_str());
        CFlashFile::QualifyFileName(name);
        GFxMovieDef* definition = name.GetAsAscii(1) != nullptr ? loader->CreateMovie(name.GetAsAscii(1), 0) : nullptr;
        // A font movie that can't be loaded is passed over, and the remaining files still add
        // their fonts.
        if (definition == nullptr) continue;
        m_fontLib->AddFontsFrom(definition, false);
        definition->Release();
    }
}

void FontConfig::Withdraw(GFxLoader* loader) {
    const std::pair<GFxState::StateType, GFxState*> mine[] = {
        {GFxState::State_FontLib, m_fontLib},
        {GFxState::State_FontMap, m_fontMap},
        {GFxState::State_Translator, m_translator},
    };
    for (const auto& [type, state] : mine) {
        // A state is cleared only while the loader still holds this object's own pointer, so one
        // that somebody else has installed since stays in place.
        if (state != nullptr && loader->GetState(type) == state) loader->SetState(type, nullptr);
    }
}

// The package is two words, columns and entries, and then for each entry a key followed by one
// text per column. False means the data ended too early; items read up to that point stay in
// config.
bool UI_ReadTextPackage(const uint8_t* data, uint32_t size, uint32_t column, FontConfig* config) {
    if (size < 8) return false;
    const uint32_t columns = Le32(data);
    const uint32_t entries = Le32(data + 4);
    uint32_t at = 8;
    // A text of the package: its length word, then as many bytes, which
    // hold UTF-16 with its terminator.
    const auto text = [&](std::u16string* out) -> bool {
        // The position never passes size, so this subtraction can't wrap; the length is tested the
        // same way before the position moves.
        if (size - at < 2) return false;
        const uint32_t length = uint32_t(data[at]) | uint32_t(data[at + 1]) << 8;
        at += 2;
        if (length > size - at) return false;
        if (out != nullptr) {
            out->clear();
            for (uint32_t i = 0; i + 1 < length; i += 2) {
                const char16_t c = static_cast<char16_t>(data[at + i] | data[at + i + 1] << 8);
                if (c == 0) break;
                out->push_back(c);
            }
        }
        at += length;
        return true;
    };
    std::u16string key, translation;
    for (uint32_t e = 0; e < entries; ++e) {
        if (!text(&key)) return false;
        // Texts vary in length and have no index, so every column must be walked to reach the next
        // key. A column number outside the package picks nothing, and the result is still true.
        for (uint32_t j = 0; j < columns; ++j) {
            const uint32_t lengthAt = at;
            const bool chosen = j == column;
            if (!text(chosen ? &translation : nullptr)) return false;
            const uint32_t length = uint32_t(data[lengthAt]) | uint32_t(data[lengthAt + 1]) << 8;
            if (chosen && length <= kMaxTextBytes) config->AddTranslationItem(key.c_str(), translation.c_str());
        }
    }
    return true;
}

void CGFxHelper::LoadAndActivateFontConfig() {
    Language::CTerritory* territory = Language::GetCurrentTerritory();
    Language::CLocale* locale = territory != nullptr ? territory->GetCurrentLocale() : nullptr;
    const uint32_t language = locale != nullptr ? locale->GetTextLanguage() : 0;
    // Language 0 reads column 7 and languages 1 to 6 read the column of their own number. Without
    // a locale the language counts as 0.
    const uint32_t column = language < 7 ? kColumns[language] : language;
    // A released configuration leaves nothing of its own installed.
    if (m_fontConfig != nullptr) m_fontConfig->Withdraw(&m_loader);
    delete m_fontConfig;
    m_fontConfig = new FontConfig();
    m_fontConfig->AddFontFile("fonts_enext_fr.swf");
    m_fontConfig->AddFontMap("$TitleFont", "Milford", false, false);
    m_fontConfig->AddFontMap("$NormalFont", "LiteraDMed", false, false);
    m_fontConfig->AddFontMap("$SmallFont", "SCORE", false, false);
    BFManager* manager = BFManager::GetInstance();
    if (manager == nullptr) return;
    manager->SelectBinaryArchive(BinFileTextPackageKey);
    BFArchive* archive = manager->GetDefaultBF();
    if (archive == nullptr || !archive->IsFilePresent(BinFileTextPackageKey)) return;
    const uint32_t length = archive->GetFileLength(BinFileTextPackageKey, 0);
    auto* block = static_cast<uint8_t*>(_MEM_p_Alloc(length + 4, "FLASH::Texts"));
    if (block == nullptr) return;
    if (archive->ReadNoSeek(BinFileTextPackageKey, block, length + 4) != 0) {
        // The first word read is the archive's length word.
        UI_ReadTextPackage(block + 4, length, column, m_fontConfig);
    }
    // The items were passed on from local strings, not from pointers into the block, so it can go
    // before Apply.
    _MEM_Free(block);
    m_fontConfig->Apply(&m_loader);
}
