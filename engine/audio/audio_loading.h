// The loading manager: which sound packages exist, from the audio
// information file read at the audio layer's start, and the package loads
// of the worlds that name them. Main thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>

// Where the file is read on the disc.
constexpr const char* AUDIO_C_AudioInfoFile = "sound/bin/AudioInfo.bin";

enum class AudioInfoResult : int32_t {
    Ok = 0,
    NoCount = 1,     // shorter than its count word: no key
    ShortKeys = 2,   // ends before its count of keys: the keys before the end are kept
};
// The keys of an audio information file's bytes (count, then the keys, all
// 32-bit little-endian); repeats are kept once. Never reads past size.
[[nodiscard]] AudioInfoResult AUDIO_ReadAudioInfo(const uint8_t* data, size_t size, std::set<uint32_t>* keys);

class CLoadingManager {
public:
    static CLoadingManager* ms_pInstance;

    static void CreateInstance();
    static void DeleteInstance();
    // Reads the audio information file; a missing file leaves no key.
    void Initialize();
    void LoadAudioInfoFile();
    // The adapter's package handle for a listed key; 0, and nothing loaded,
    // for any other key.
    void* LoadPackage(uint32_t key, int32_t mode);
    void UnloadPackage(void* package);
    // Package loads end inside LoadPackage: nothing to do.
    void DoLoading() {}
    bool IsListed(uint32_t key) const { return m_Keys.count(key) != 0; }
    size_t KeyCount() const { return m_Keys.size(); }

private:
    std::set<uint32_t> m_Keys;
};
