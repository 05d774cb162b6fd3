// The audio information file and the package loads it allows.
#include "engine/audio/audio_loading.h"

#include <vector>

#include "engine/audio/audio_vusk.h"
#include "platform/os/os.h"
#include "sound/base/snd_file.h"

// Initialize fills the key set from the disc file, and LoadPackage asks that set before it passes
// a key to the adapter. If the file is missing or unreadable the set gains no key, so unlisted
// keys give null without reaching the adapter.
CLoadingManager* CLoadingManager::ms_pInstance = nullptr;

namespace {

// Far above any disc's package count; a larger file is not a list of keys.
constexpr uint32_t kAudioInfoMaxBytes = 1u << 20;

}  // namespace

void CLoadingManager::CreateInstance() {
    if (ms_pInstance == nullptr) ms_pInstance = new CLoadingManager();
}

void CLoadingManager::DeleteInstance() {
    delete ms_pInstance;
    ms_pInstance = nullptr;
}

void CLoadingManager::Initialize() { LoadAudioInfoFile(); }

void CLoadingManager::LoadAudioInfoFile() {
    const SndFileHandle file = SND_fn_hOpenFileReadSnd(AUDIO_C_AudioInfoFile);
    if (file == SND_C_InvalidFileHandle) return;
    const uint32_t size = SND_fn_ulGetFileSize(file);
    std::vector<uint8_t> bytes;
    // The size is tested before the buffer is allocated. An empty file skips the read and goes on
    // to the parser, which answers NoCount.
    bool read = size <= kAudioInfoMaxBytes;
    if (read && size != 0) {
        bytes.resize(size);
        read = SND_fn_ulReadFileSnd(file, size, bytes.data(), nullptr) == size;
    }
    SND_fn_vCloseFileSnd(file);
    if (!read) {
        OSReport("audio: %s cannot be read (%u bytes); no sound package will load\n", AUDIO_C_AudioInfoFile, size);
        return;
    }
    // Keys are added to the set without clearing it first.
    switch (AUDIO_ReadAudioInfo(bytes.data(), bytes.size(), &m_Keys)) {
        case AudioInfoResult::Ok: break;
        case AudioInfoResult::NoCount:
            OSReport("audio: %s has no key count (%u bytes); no sound package will load\n", AUDIO_C_AudioInfoFile,
                     size);
            break;
        case AudioInfoResult::ShortKeys:
            // ShortKeys implies at least 4 bytes, so the subtraction cannot wrap: 14 bytes give
            // (14 - 4) / 4 = 2 keys, repeats included.
            OSReport("audio: %s ends before its count of keys; the %u keys before its end are kept\n",
                     AUDIO_C_AudioInfoFile, static_cast<uint32_t>((size - 4) / 4));
            break;
    }
}

void* CLoadingManager::LoadPackage(uint32_t key, int32_t mode) {
    return IsListed(key) ? CVuskInterface::LoadPackage(key, mode) : nullptr;
}

// Takes the handle, not the key, so the key list is not consulted.
void CLoadingManager::UnloadPackage(void* package) { (void)CVuskInterface::UnloadPackage(package); }
