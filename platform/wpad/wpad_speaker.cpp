// The remotes' speaker stream: what may be sent and the packets sent, kept
// for tests, and the speaker's 4-bit ADPCM encoder (WENC). The stream is fed
// from an alarm, in interrupt context: everything here runs under the
// interrupt lock.
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "platform/wpad/wenc.h"
#include "platform/wpad/wpad_host.h"
#include "platform/wpad/wpad_local.h"

namespace {

constexpr uint32_t kMaxPacket = 20;
std::vector<std::vector<uint8_t>> g_packets[WPAD_MAX_CONTROLLERS];

}  // namespace

bool WPADCanSendStreamData(int32_t channel) {
    WPADLock lock;
    const WPADChannelState* c = wpad_Channel(channel);
    return c != nullptr && c->connected && c->speakerOn && c->speakerPlaying;
}

int32_t WPADSendStreamData(int32_t channel, const void* data, uint32_t length) {
    WPADLock lock;
    const WPADChannelState* c = wpad_Channel(channel);
    if (c == nullptr || !c->connected) return WPAD_ERR_NO_CONTROLLER;
    if (!c->speakerPlaying || data == nullptr || length == 0 || length > kMaxPacket) return WPAD_ERR_INVALID;
    const auto* bytes = static_cast<const uint8_t*>(data);
    g_packets[channel].emplace_back(bytes, bytes + length);
    return WPAD_ERR_NONE;
}

std::vector<std::vector<uint8_t>> WPADHostTakeSpeakerPackets(int32_t channel) {
    WPADLock lock;
    std::vector<std::vector<uint8_t>> out;
    if (channel >= 0 && channel < WPAD_MAX_CONTROLLERS) out.swap(g_packets[channel]);
    return out;
}

namespace {

// The step adapts by these factors (of 256) after each magnitude code.
constexpr int32_t kStepScale[8] = {230, 230, 230, 230, 307, 409, 512, 614};
constexpr int32_t kMinStep = 127;
constexpr int32_t kMaxStep = 24576;

}  // namespace

int32_t WENCGetEncodeData(WENCInfo* info, uint32_t flag, const int16_t* pcm, int32_t samples, uint8_t* out) {
    if (info == nullptr || pcm == nullptr || out == nullptr || samples <= 0) return 0;
    if (flag == WENC_FLAG_FIRST) {
        info->predicted = 0;
        info->step = kMinStep;
    }
    int32_t predicted = info->predicted, step = info->step;
    for (int32_t i = 0; i < samples; ++i) {
        int32_t diff = pcm[i] - predicted;
        uint32_t code = diff < 0 ? 8u : 0u;
        int32_t magnitude = std::min(7, (std::abs(diff) * 4) / step);
        code |= static_cast<uint32_t>(magnitude);
        int32_t delta = ((2 * magnitude + 1) * step) / 8;
        predicted = std::clamp(predicted + ((code & 8) != 0 ? -delta : delta), -32768, 32767);
        step = std::clamp((step * kStepScale[magnitude]) >> 8, kMinStep, kMaxStep);
        if (i % 2 == 0) out[i / 2] = static_cast<uint8_t>(code << 4);
        else out[i / 2] |= static_cast<uint8_t>(code);
    }
    info->predicted = predicted;
    info->step = step;
    return (samples + 1) / 2;
}
