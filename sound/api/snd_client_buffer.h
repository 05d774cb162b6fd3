// Client-buffer voices on the command side: sounds whose path the game
// feeds, each holding one buffer of the sound manager's client buffers, the
// list the sound frame walks to publish their positions and to keep their
// volume on their type's and volume line's, and its end with the engine.
// Everything runs where sound commands execute; the client buffers take
// the tool lock themselves, the repositories their own locks.
#pragma once

#include <cstdint>

#include "sound/api/snd_api.h"
#include "sound/api/snd_node_list.h"

struct _SoundParam;

namespace Vusk::Private {

class ClientBufferVoice {
public:
    static constexpr int32_t kNoBuffer = -1;

    // Joins the tail of the voice list and enters the client buffer's
    // handle in its repository. bufferId: the key of the voice's buffer in
    // the sound manager's client buffers (kNoBuffer for none); the voice
    // deletes that buffer with itself.
    ClientBufferVoice(int32_t bufferId, void* objectType, void* clientBuffer);
    ~ClientBufferVoice();
    ClientBufferVoice(const ClientBufferVoice&) = delete;
    ClientBufferVoice& operator=(const ClientBufferVoice&) = delete;

    // Seconds; -1.0 without a buffer, or for one the client buffers do not
    // hold.
    float GetPosition() const;
    // The last parameters again, so that the type's and volume line's
    // changes reach the buffer.
    void UpdateVolume();
    void SetParam(const SND_tdstClientBufferParam& param);
    // The play parameters of the buffer; the given ones become the last.
    void ComputeSoundParam(_SoundParam& out, const SND_tdstClientBufferParam& param);

    int32_t GetBufferId() const { return m_lBufferId; }
    void* GetClientBuffer() const { return m_pClientBuffer; }
    const SND_tdstClientBufferParam& GetLastParam() const { return m_stLastParam; }

    ClientBufferVoice* pNext = nullptr;
    ClientBufferVoice* pPrevious = nullptr;
    NodeList<ClientBufferVoice>* pOwner = nullptr;

private:
    int32_t m_lBufferId;
    void* m_pObjectType;
    void* m_pClientBuffer;
    // Unchanged pitch, 0 dB, centre until the game sets its own.
    SND_tdstClientBufferParam m_stLastParam{1.0f, 0.0f, 64};
};

// The voices in the order they were made; owns them.
class ClientBufferVoiceList {
public:
    ClientBufferVoiceList() = default;
    ~ClientBufferVoiceList();
    ClientBufferVoiceList(const ClientBufferVoiceList&) = delete;
    ClientBufferVoiceList& operator=(const ClientBufferVoiceList&) = delete;

    // Made on first use; null only when the sound memory has no room.
    static ClientBufferVoiceList* Instance();
    static ClientBufferVoiceList* Peek();
    // Destroys every voice with the list; nothing when there is none.
    static void DestroyInstance();

    NodeList<ClientBufferVoice> m_Voices;
};

// -1.0 for a null voice.
float SND_GetPosClientBufferImpl(const ClientBufferVoice* voice);
// Once a sound frame, in list order: each voice's position to the
// repository, then its volume.
void UpdateClientBuffersInfo();

}  // namespace Vusk::Private
