// The data directories, the current language and file name resolution.
#include "sound/base/snd_datadir.h"

#include <cstdio>
#include <cstring>

#include "sound/base/snd_dataload.h"
#include "sound/base/snd_file.h"
#include "sound/base/snd_string.h"

namespace {

// Keeps the master directory, the partial directories and the current language in file-level state
// and builds file names from them. A directory passed in goes through Normalise and is stored only
// if it ends with a separator or is empty; the partial list also refuses one that is already
// covered. Resolving a name walks this state, has fn_bGeneratePath build each candidate and takes
// the first one found to exist. The state has no lock of its own, so changes and lookups must not
// overlap.
struct SndDirectory {
    char szPath[SND_C_DirectoryBytes];
    bool operator==(const SndDirectory& other) const { return std::strcmp(szPath, other.szPath) == 0; }
};

char g_szMasterDirectory[SND_C_DirectoryBytes] = "./";
// Built at the first call, so its use does not depend on the order in which static objects of
// different files are initialised.
sndCList<SndDirectory>& PartialDirectories() {
    static sndCList<SndDirectory> list;
    return list;
}
sndCString g_csCurrentLang;

// Copies at most size - 1 characters and the terminator.
void CopyCut(char* out, const char* text, uint32_t size) {
    // Keeps size - 1 from wrapping round to a huge count.
    if (size == 0) return;
    const size_t n = strnlen(text, size - 1);
    std::memcpy(out, text, n);
    out[n] = '\0';
}

// Every separator becomes '/'; false for a path that does not end with one.
bool Normalise(const char* path, char (&out)[SND_C_DirectoryBytes]) {
    CopyCut(out, path, SND_C_DirectoryBytes);
    for (char* p = out; *p != '\0'; ++p) {
        if (*p == '\\') *p = '/';
    }
    const size_t n = std::strlen(out);
    return n == 0 || out[n - 1] == '/';
}

const char* Language() { return g_csCurrentLang.IsEmpty() ? "" : static_cast<const char*>(g_csCurrentLang); }

// directory + language + '/' equals path, ignoring case.
bool IsLanguageDirectory(const char* path, const char* directory) {
    // Callers make sure that a language is set and that the result stays below
    // SND_C_DirectoryBytes, so snprintf does not cut it.
    char candidate[SND_C_DirectoryBytes * 2];
    std::snprintf(candidate, sizeof candidate, "%s%s/", directory, Language());
    return SND_fn_lStriCmp(path, candidate) == 0;
}

}  // namespace

void InitMasterDirectory() { std::snprintf(g_szMasterDirectory, sizeof g_szMasterDirectory, ".%c", SND_fn_cGetDirectorySeparator()); }
void InitSndDataImpl() { InitMasterDirectory(); }

void PurgeAllDirectoriesImpl() {
    InitMasterDirectory();
    PartialDirectories().RemoveAll();
}

void DesInitSndDataImpl() {
    // The purge below leaves the language alone, so it is freed separately.
    g_csCurrentLang.FreeString();
    PurgeAllDirectoriesImpl();
}

void SND_fn_vSetMasterDirectoryImpl(const char* path) {
    if (path == nullptr) return;
    char normalised[SND_C_DirectoryBytes];
    // The path is converted in a local buffer first, so a refused one leaves the present master
    // directory as it was.
    if (Normalise(path, normalised)) CopyCut(g_szMasterDirectory, normalised, SND_C_DirectoryBytes);
}

void SND_fn_vAddPartialDirectoryImpl(const char* path) {
    // While the master directory is the empty path, no partial directory is accepted.
    if (path == nullptr || g_szMasterDirectory[0] == '\0') return;
    SndDirectory directory;
    // Language directories count as known too: with data/ stored and the language english, adding
    // data/english/ changes nothing.
    if (!Normalise(path, directory.szPath) || SND_fn_bIsDataDirectoryImpl(directory.szPath)) return;
    PartialDirectories().AddTail(directory);
}

void SND_fn_vSetCurrentLangDirectory(const char* language) { g_csCurrentLang = language != nullptr ? language : ""; }
const char* SND_fn_csGetCurrentLangDirectory() { return Language(); }
const char* SND_fn_csGetMasterDirectory() { return g_szMasterDirectory; }
uint32_t SND_fn_ulGetPartialDirectoryCount() { return PartialDirectories().GetCount(); }

void SND_fn_vSetCurrentLanguageImpl(const char* language) {
    if (language == nullptr) language = "";
    if (SND_fn_lStriCmp(language, Language()) == 0) return;
    // Read before the language changes. Choosing a first language asks for no reload; going from
    // one to another, or to none, does.
    const bool hadLanguage = !g_csCurrentLang.IsEmpty();
    SND_fn_vSetCurrentLangDirectory(language);
    // The new language is already in place, so names resolved during the reload use it.
    if (hadLanguage) SND_fn_vReloadDataForLanguageChange();
}

// On false, out may already hold the directory, with or without the language, so callers must not
// use it as a path.
bool fn_bGeneratePath(const char* directory, const char* name, char* out, uint32_t size, bool withLanguage) {
    if (directory == nullptr || name == nullptr || out == nullptr || size == 0) return false;
    CopyCut(out, directory, size < SND_C_DirectoryBytes ? size : SND_C_DirectoryBytes);
    const size_t used = std::strlen(out);
    if (withLanguage) {
        const size_t language = std::strlen(Language());
        // Room for the language, its '/', the directory and the terminator: english after data/
        // needs 7 + 1 + 5 + 1 = 14 bytes.
        if (size < language + 1 + used + 1) return false;
        std::strcat(out, Language());
        std::strcat(out, "/");
    }
    if (size < std::strlen(name) + std::strlen(out) + 1) return false;
    std::strcat(out, name);
    return true;
}

void SND_fn_vResolveFileName(const char* name, char* out, uint32_t outSize) {
    if (out == nullptr || outSize == 0) return;
    // Cleared before the name is checked, so a null or refused name leaves an empty string.
    std::memset(out, 0, outSize);
    if (name == nullptr || !SND_fn_bStaysInsideDataRoots(name)) return;
    const bool withLanguage = !g_csCurrentLang.IsEmpty();
    char candidate[SND_C_DirectoryBytes];
    // Points at candidate only after a hit, when no further attempt overwrites that buffer.
    const char* found = name;
    // The candidates in order; a candidate too long to build ends the search.
    auto tryAt = [&](const char* directory, bool language, bool& stop) {
        if (!fn_bGeneratePath(directory, name, candidate, sizeof candidate, language)) {
            stop = true;
            return false;
        }
        if (!SND_fn_bTestFileExistSnd(candidate)) return false;
        found = candidate;
        return true;
    };
    bool stop = false;
    bool done = false;
    // With partial directories p/ and q/, master m/, language fr and name a.bin, the order is
    // p/a.bin, q/a.bin, p/fr/a.bin, q/fr/a.bin, m/a.bin, m/fr/a.bin. A plain file thus wins over a
    // localised one at the same level.
    for (int pass = 0; pass < 2 && !done && !stop; ++pass) {
        if (pass == 1 && !withLanguage) break;
        __sndPos* position = PartialDirectories().GetHeadPosition();
        while (position != nullptr && !done && !stop) {
            const SndDirectory& directory = PartialDirectories().GetNext(position);
            done = tryAt(directory.szPath, pass == 1, stop);
        }
    }
    if (!done && !stop) done = tryAt(g_szMasterDirectory, false, stop);
    if (!done && !stop && withLanguage) done = tryAt(g_szMasterDirectory, true, stop);
    if (!done) found = name;
    // The copy keeps one character less than its limit of outSize - 1.
    if (outSize >= 2) CopyCut(out, found, outSize - 1);
}

bool SND_fn_bIsDataDirectoryImpl(const char* path) {
    if (path == nullptr) return false;
    if (SND_fn_lStriCmp(path, g_szMasterDirectory) == 0) return true;
    const bool withLanguage = !g_csCurrentLang.IsEmpty();
    const size_t language = std::strlen(Language());
    if (withLanguage) {
        // The 2 stands for the '/' and the terminator: a language of 7 characters and a master of
        // 247 reach 256 and end the test.
        if (language + std::strlen(g_szMasterDirectory) + 2 >= SND_C_DirectoryBytes) return false;
        if (IsLanguageDirectory(path, g_szMasterDirectory)) return true;
    }
    __sndPos* position = PartialDirectories().GetHeadPosition();
    while (position != nullptr) {
        const SndDirectory& directory = PartialDirectories().GetNext(position);
        if (SND_fn_lStriCmp(path, directory.szPath) == 0) return true;
        if (withLanguage) {
            if (language + std::strlen(directory.szPath) + 2 >= SND_C_DirectoryBytes) return false;
            if (IsLanguageDirectory(path, directory.szPath)) return true;
        }
    }
    return false;
}
