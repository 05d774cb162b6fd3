// The routine's interface layers (the title, the score panel, the results):
// Flash movies of the disc's package, opened through the interface
// functions. Main thread.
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
int g_results = 0;

// The library takes texts as writable strings, as compiled game logic hands
// over its own buffers.
char* Text(char* buffer, size_t size, const char* text) {
    std::snprintf(buffer, size, "%s", text);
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

// A variable of a movie's layer, when the layer is up.
void SetLayerText(int* layer, const char* variable, const char* value) {
    Forget(layer);
    if (*layer == 0) return;
    char name[16], text[96];
    (void)AI_EvalFunc_Interface_Layer_SetVariableAsString_C(*layer, Text(name, sizeof name, variable),
                                                          Text(text, sizeof text, value));
}

void SetPanelText(const char* variable, const char* value) { SetLayerText(&g_panel, variable, value); }

void TakeDown(int* layer) {
    Forget(layer);
    if (*layer != 0) (void)AI_EvalFunc_Interface_Layer_Deactivate_C(*layer);
    *layer = 0;
}

}  // namespace

void Panel_ShowTitle() {
    Forget(&g_title);
    TakeDown(&g_results);
    if (g_title == 0) g_title = OpenMovie("title");
}

void Panel_ShowScores() {
    TakeDown(&g_title);
    Forget(&g_panel);
    if (g_panel == 0) g_panel = OpenMovie("panel");
}

void Panel_SetScore(const char* move, const char* result, float score, int32_t recognised, int32_t count) {
    char text[64];
    SetPanelText("move", move);
    SetPanelText("result", result);
    std::snprintf(text, sizeof text, "%.2f", double(score));
    SetPanelText("score", text);
    std::snprintf(text, sizeof text, "%d of %d recognised", int(recognised), int(count));
    SetPanelText("total", text);
}

void Panel_SetCaption(const char* caption) { SetPanelText("caption", caption); }

void Panel_ShowResults(const char* const* lines, int32_t count, const char* total, const char* best) {
    TakeDown(&g_panel);
    Forget(&g_results);
    if (g_results == 0) g_results = OpenMovie("results");
    for (int32_t i = 0; i < 6; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "line%d", int(i + 1));
        SetLayerText(&g_results, name, i < count ? lines[i] : "");
    }
    SetLayerText(&g_results, "total", total);
    SetLayerText(&g_results, "best", best);
}

}  // namespace GameLogic
