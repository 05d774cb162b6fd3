// The program's language settings: seven locales, one territory whose
// current language selects a locale, and the languages' names. The
// current language comes once from the console's system setting
// (Text::DetectPlatformLocale). Read from any subsystem that shows text or
// plays localised sound; set up and torn down on the main thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Language {

enum eLanguages : uint32_t {
    e_English = 0,
    e_French = 1,
    e_Spanish = 2,
    e_Italian = 3,
    e_German = 4,
    e_Dutch = 5,
    e_Japanese = 6,
    e_Slot7 = 7,  // a valid slot with no locale of its own
    e_LanguageSlots = 8,
};

enum eLocales : uint32_t {
    e_Locale_English = 0,
    e_Locale_French = 1,
    e_Locale_Spanish = 2,
    e_Locale_Italian = 3,
    e_Locale_German = 4,
    e_Locale_Dutch = 5,
    e_Locale_Japanese = 6,
    e_LocaleCount = 7,
};

enum eTerritories : uint32_t {
    e_Territory_Default = 0,
    e_TerritoryCount = 1,
};

class CLocale {
public:
    CLocale(const char* name, uint32_t textLanguage, uint32_t audioLanguage, uint32_t textBankLanguage)
        : m_szName(name), m_eTextLanguage(textLanguage), m_eAudioLanguage(audioLanguage),
          m_eTextBankLanguage(textBankLanguage) {}

    const char* GetName() const { return m_szName; }
    uint32_t GetTextLanguage() const { return m_eTextLanguage; }
    uint32_t GetAudioLanguage() const { return m_eAudioLanguage; }
    // Forms the keys of world text files (Text::ConvertKeyToBinarizedForm).
    uint32_t GetTextBankLanguage() const { return m_eTextBankLanguage; }

    // On the engine heap; null when memory is out.
    static void* operator new(std::size_t size) noexcept;
    static void operator delete(void* p) noexcept;

private:
    const char* m_szName;
    uint32_t m_eTextLanguage;
    uint32_t m_eAudioLanguage;
    uint32_t m_eTextBankLanguage;
};

class CTerritory {
public:
    CTerritory();

    uint32_t GetCurrentLanguage() const { return m_eCurrentLanguage; }
    // 0 when the language is above 7, else stores the locale index for
    // that slot and returns 1.
    int SetLocale(uint32_t language, uint32_t locale);
    // 0 when above 7 or already current; otherwise stores it and returns 1.
    int SetCurrentLanguage(uint32_t language);
    uint32_t GetLocaleIndex(uint32_t language) const { return language < e_LanguageSlots ? m_aeLocales[language] : 0; }
    // The locale of the current language's slot (null when none).
    CLocale* GetCurrentLocale() const;

    static void* operator new(std::size_t size) noexcept;
    static void operator delete(void* p) noexcept;

private:
    uint32_t m_eCurrentLanguage;
    uint32_t m_aeLocales[e_LanguageSlots];
};

extern CLocale* g_pLocales[e_LocaleCount];
extern CTerritory* g_pTerritories[e_TerritoryCount];
extern uint32_t g_eCurrentTerritory;  // always 0

// Creates the seven locales and territory 0 (current language 0, locale i
// for language slots 0 to 6, slot 7 keeps 0). Shutdown frees them.
void Initialize();
void Shutdown();

CLocale* GetLocale(uint32_t locale);                 // null above 6
int SetLocale(uint32_t locale, CLocale* pLocale);    // 0 above 6, else 1
CTerritory* GetTerritory(uint32_t territory);        // null but for 0
int SetTerritory(uint32_t territory, CTerritory* pTerritory);
CTerritory* GetCurrentTerritory();
int SetCurrentTerritory(uint32_t territory);         // only 0: 1, else 0
// "FRENCH" ... "JAPANESE" for 1 to 6, "ENGLISH" for any other value.
const char* GetLanguageName(uint32_t language);

}  // namespace Language
