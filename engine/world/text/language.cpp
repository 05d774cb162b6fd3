// The locales, the territory and the languages' names. Set up and torn
// down on the main thread; read from anywhere.
#include "engine/base/log.h"
#include "engine/base/mem.h"
#include "engine/world/text/language.h"

namespace Language {

CLocale* g_pLocales[e_LocaleCount] = {};
CTerritory* g_pTerritories[e_TerritoryCount] = {};
uint32_t g_eCurrentTerritory = e_Territory_Default;

// Being noexcept, this may return null on a failed allocation: the new expression then skips the
// constructor and yields null, which is what the checks in Initialize rely on.
void* CLocale::operator new(std::size_t size) noexcept {
    return _MEM_p_Alloc(static_cast<uint32_t>(size), "Language::Locale");
}
void CLocale::operator delete(void* p) noexcept { _MEM_Free(p); }
void* CTerritory::operator new(std::size_t size) noexcept {
    return _MEM_p_Alloc(static_cast<uint32_t>(size), "Language::Territory");
}
void CTerritory::operator delete(void* p) noexcept { _MEM_Free(p); }

// The locale slots start at zero, so a language not yet given a locale maps to locale 0.
CTerritory::CTerritory() : m_eCurrentLanguage(e_English), m_aeLocales{} {}

// Only the slot is checked. A locale out of range is stored as it is, and GetCurrentLocale then
// returns null for that language.
int CTerritory::SetLocale(uint32_t language, uint32_t locale) {
    if (language >= e_LanguageSlots) return 0;
    m_aeLocales[language] = locale;
    return 1;
}

// Returns 1 only on a real change: 0 means either a language out of range or the one already
// current.
int CTerritory::SetCurrentLanguage(uint32_t language) {
    if (language >= e_LanguageSlots || language == m_eCurrentLanguage) return 0;
    m_eCurrentLanguage = language;
    return 1;
}

CLocale* CTerritory::GetCurrentLocale() const { return GetLocale(m_aeLocales[m_eCurrentLanguage]); }

namespace {

struct LocaleRow {
    const char* name;
    uint32_t text;
    uint32_t audio;
    uint32_t textBank;
};

// Rows are indexed by locale number, and Initialize maps language n to locale n, so their order
// must follow the language values. A locale may mix languages: Spanish text goes with English
// audio, and Japanese uses the English text bank.
constexpr LocaleRow kLocales[e_LocaleCount] = {
    {"WW_English", e_English, e_English, e_English},
    {"WW_French", e_French, e_French, e_French},
    {"WW_Spanish", e_Spanish, e_English, e_Spanish},
    {"WW_Italian", e_Italian, e_English, e_Italian},
    {"WW_German", e_German, e_English, e_German},
    {"WW_Dutch", e_Dutch, e_English, e_Dutch},
    {"WW_Japanese", e_Japanese, e_Japanese, e_English},
};

}  // namespace

void Initialize() {
    // Releases what an earlier call made, so initialising twice does not leak.
    Shutdown();
    for (uint32_t i = 0; i < e_LocaleCount; ++i) {
        g_pLocales[i] = new CLocale(kLocales[i].name, kLocales[i].text, kLocales[i].audio, kLocales[i].textBank);
        // A failed locale is only logged. Its entry stays null, the others are still made, and
        // GetLocale returns null for it.
        if (g_pLocales[i] == nullptr) LOG_Msg(0, 2, "Language: no memory for locale %s\n", kLocales[i].name);
    }
    CTerritory* territory = new CTerritory();
    if (territory == nullptr) {
        LOG_Msg(0, 2, "Language: no memory for the territory\n");
        // The locales stay usable, but the territory entry is still null from Shutdown, so callers
        // of GetTerritory must expect that.
        return;
    }
    for (uint32_t language = 0; language < e_LocaleCount; ++language) (void)territory->SetLocale(language, language);
    g_pTerritories[e_Territory_Default] = territory;
    g_eCurrentTerritory = e_Territory_Default;
}

void Shutdown() {
    delete g_pTerritories[e_Territory_Default];
    g_pTerritories[e_Territory_Default] = nullptr;
    for (CLocale*& locale : g_pLocales) {
        delete locale;
        locale = nullptr;
    }
}

CLocale* GetLocale(uint32_t locale) { return locale < e_LocaleCount ? g_pLocales[locale] : nullptr; }

// Replaces the pointer without deleting the old one. Shutdown later deletes whatever is in the
// table, so the new one must come from new CLocale or be null.
int SetLocale(uint32_t locale, CLocale* pLocale) {
    if (locale >= e_LocaleCount) return 0;
    g_pLocales[locale] = pLocale;
    return 1;
}

CTerritory* GetTerritory(uint32_t territory) {
    return territory < e_TerritoryCount ? g_pTerritories[territory] : nullptr;
}

int SetTerritory(uint32_t territory, CTerritory* pTerritory) {
    if (territory >= e_TerritoryCount) return 0;
    g_pTerritories[territory] = pTerritory;
    return 1;
}

CTerritory* GetCurrentTerritory() { return GetTerritory(g_eCurrentTerritory); }

// Checks the range only: an entry still empty can be made current, and GetCurrentTerritory then
// returns null.
int SetCurrentTerritory(uint32_t territory) {
    if (territory >= e_TerritoryCount) return 0;
    g_eCurrentTerritory = territory;
    return 1;
}

// English has no case of its own: it shares the default with unknown values, so the result is
// never null.
const char* GetLanguageName(uint32_t language) {
    switch (language) {
        case e_French: return "FRENCH";
        case e_Spanish: return "SPANISH";
        case e_Italian: return "ITALIAN";
        case e_German: return "GERMAN";
        case e_Dutch: return "DUTCH";
        case e_Japanese: return "JAPANESE";
        default: return "ENGLISH";
    }
}

}  // namespace Language
