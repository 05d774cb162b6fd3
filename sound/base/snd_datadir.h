// Where the sound data files are read from: one master data directory, any
// number of partial data directories, and the current language as a
// sub-directory of each. A file name resolves to the first of partial
// directories, their language directories, the master and its language
// directory at which the file exists. Stored directories use '/' and end with
// it (an empty master excepted).
#pragma once

#include <cstdint>

constexpr uint32_t SND_C_DirectoryBytes = 256;

// Engine start and end.
void InitSndDataImpl();
void DesInitSndDataImpl();
void InitMasterDirectory();
void PurgeAllDirectoriesImpl();

// The changes themselves; the public calls, which first let every pending
// command finish, live with the command transport.
void SND_fn_vSetMasterDirectoryImpl(const char* path);
void SND_fn_vAddPartialDirectoryImpl(const char* path);
// A change from one language to another reloads the localised data.
void SND_fn_vSetCurrentLanguageImpl(const char* language);
void SND_fn_vSetCurrentLangDirectory(const char* language);
// The current language, "" when none.
const char* SND_fn_csGetCurrentLangDirectory();
const char* SND_fn_csGetMasterDirectory();
uint32_t SND_fn_ulGetPartialDirectoryCount();

bool fn_bGeneratePath(const char* directory, const char* name, char* out, uint32_t size, bool withLanguage);
// Never fails: falls back to the bare name. A name from data that would leave
// the data roots (a drive, a network path or a ".." step)
// resolves to the empty path, which no file answers.
void SND_fn_vResolveFileName(const char* name, char* out, uint32_t outSize);
bool SND_fn_bIsDataDirectoryImpl(const char* path);
