#include "gamelogic/gl_panel.h"

#include <cstdio>
#include <cstring>

#include "platform/os/os.h"
#include "script/library/ai_interface.h"

namespace GameLogic {
namespace {

constexpr int kFlashLayer = 1;
int g_title = 0;  // layer identifiers, 0: none
int g_panel = 0;

// The library takes texts as writable strings, as compiled game logic hands
// over its own buffers.
char* Text(char* buffer, size_t size, const char* text) {
    std::strncpy(buffer, text, size - 1);
    buffer[size - 1] = 0;
    return buffer;
}

// A clip with one Flash layer playing the package's movie; 0 when it did not
// open (the disc has no such movie).
int OpenMovie(const char* file) {
    const int clip = AI_EvalFunc_Interface_CreateClip_C();
    const int layer = AI_EvalFunc_Interface_Clip_AddLayer_C(nullptr, clip, kFlashLayer);
    char name[64];
    if (layer == 0 || AI_EvalFunc_Interface_Layer_SetFileByName_C(layer, Text(name, sizeof name, file)) == 0 ||
        AI_EvalFunc_Interface_Layer_Activate_C(layer) == 0) {
        OSReport("dance: the interface movie %s does not open\n", file);
        return 0;
    }
    (void)AI_EvalFunc_Interface_Layer_Resume_C(layer);
    return layer;
}

// A world-list load or a restart clears every clip: a layer gone is made anew.
void Forget(int* layer) {
    if (*layer != 0 && AI_EvalFunc_Interface_IsALayer_C(*layer) == 0) *layer = 0;
}

}  // namespace

void Panel_ShowTitle() {
    Forget(&g_title);
    if (g_title == 0) g_title = OpenMovie("title");
}

void Panel_ShowScores() {
    Forget(&g_title);
    Forget(&g_panel);
    if (g_title != 0) {
        (void)AI_EvalFunc_Interface_Layer_Deactivate_C(g_title);
        g_title = 0;
    }
    if (g_panel == 0) g_panel = OpenMovie("panel");
}

void Panel_SetScore(const char* move, float score, int32_t recognised, int32_t count) {
    Forget(&g_panel);
    if (g_panel == 0) return;
    char name[16], text[64];
    std::snprintf(text, sizeof text, "%.2f", double(score));
    (void)AI_EvalFunc_Interface_Layer_SetVariableAsString_C(g_panel, Text(name, sizeof name, "score"), text);
    char value[64];
    (void)AI_EvalFunc_Interface_Layer_SetVariableAsString_C(g_panel, Text(name, sizeof name, "move"),
                                                          Text(value, sizeof value, move));
    std::snprintf(text, sizeof text, "%d of %d recognised", int(recognised), int(count));
    (void)AI_EvalFunc_Interface_Layer_SetVariableAsString_C(g_panel, Text(name, sizeof name, "total"), text);
}

}  // namespace GameLogic
