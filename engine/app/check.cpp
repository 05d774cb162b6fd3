// The disc-error thread and the gate every disc user waits at. The thread
// reads the drive every pass; while the disc is unreadable it pauses the
// game (clock, sound, video, vibration), draws the message for the
// console's language and keeps the other threads waiting in
// CHECK_MediaError; when the drive recovers it shows the wait text once and
// puts everything back. The message is shared under a lock; the error
// values are atomics; the foundation's remembered error is per thread.
#include <iconv.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "engine/app/app_connect.h"
#include "engine/app/eng.h"
#include "engine/app/hbm_glue.h"
#include "engine/app/reset.h"
#include "engine/audio/audio_manager.h"
#include "engine/base/timemanager.h"
#include "foundation/vorn_error.h"
#include "platform/ax/ax.h"
#include "platform/dvd/dvd.h"
#include "platform/os/os.h"
#include "platform/vi/vi.h"
#include "render/gx/gxi_err.h"
#include "render/gx/gxi_hwstates.h"
#include "render/gx/gxi_init.h"
#include "ui/ui.h"

std::atomic<int32_t> INO_gi_DiscError{0};
std::atomic<int32_t> bVornError{0};
CHECK_tdst_Screen CHECK_gst_Screen = {&GXI_ErrBegin, &GXI_ErrPrint, &GXI_ErrPrintVC, &GXI_ErrEnd};

namespace {

constexpr uint32_t kStackBytes = 4096;
constexpr int32_t kPriority = 10;
constexpr uint32_t kPollMs = 200;

OSThread CHECK_Thread;
uint8_t CHECK_ThreadStack[kStackBytes];
std::atomic<int32_t> CHECK_Init{0};
std::atomic<int32_t> g_stop{0};
std::atomic<int32_t> g_episodes{0};
// The game's thread: the one that started the disc-error thread (the
// program's main thread, which draws every frame). The disc-error thread
// takes the clock, the sound, the video and the graphics state over only
// once the game has stopped at the gate (or after a second, for a game
// stuck elsewhere), so that the two threads never work on them at once. The
// other disc users that wait at the gate (the drive's reading threads, a
// loading thread) do not count: the game may be drawing a frame meanwhile.
std::atomic<OSThread*> g_gameThread{nullptr};
// Raised by the game at the gate once it has seen an episode there: it does
// not leave before that episode ends.
std::atomic<bool> g_gameHeld{false};
constexpr int32_t kTakeOverWaitMs = 1000;
std::mutex g_messageLock;
char g_message[CHECK_Cl_MessageLines][CHECK_Cl_MessageChars];
thread_local uint32_t t_rememberedError = 0;

bool OnDiscErrorThread() { return CHECK_Init.load() != 0 && OSGetCurrentThread() == &CHECK_Thread; }

bool OnGameThread() {
    const OSThread* game = g_gameThread.load();
    return game != nullptr && OSGetCurrentThread() == game;
}

// Per-episode marks, touched by the disc-error thread only.
bool s_audioPaused = false;
bool s_videoPaused = false;
bool s_hwKept = false;
GXI_HW_States poHwStates;
int32_t bVibrationActive = 0;

enum class MessageLanguage { English, French, Spanish, Italian, German, Japanese, None };

MessageLanguage LanguageOf(int32_t locale) {
    switch (locale) {
        case 0: case 5: return MessageLanguage::English;
        case 1: return MessageLanguage::French;
        case 2: return MessageLanguage::Spanish;
        case 3: return MessageLanguage::Italian;
        case 4: return MessageLanguage::German;
        case 6: return MessageLanguage::Japanese;
        default: return MessageLanguage::None;
    }
}

// The texts are written here in UTF-8 and put on screen in the console
// font's encodings: Latin-1 for Western texts, Shift-JIS for Japanese.
struct Texts {
    const char* lines[CHECK_Cl_MessageLines];
};

const Texts kInsert[] = {
    {{"Please insert", "the Zindora Disc."}},
    {{"Veuillez insérer", "le disque Zindora."}},
    {{"Inserta el disco", "de Zindora."}},
    {{"Inserisci il disco", "di Zindora."}},
    {{"Bitte schiebe die", "Zindora-Disc ein."}},
    {{"Festavo", "のディスクを入れてください"}},
};
const Texts kRead[] = {
    {{"The Disc could not be read.", "Please refer to the", "Wii Operations Manual", "for details."}},
    {{"Impossible de lire le disque.", "Veuillez vous référer au mode", "d'emploi Wii pour", "plus de détails."}},
    {{"No se puede leer el disco.", "Consulta el manual de instrucciones", "de la consola Wii para obtener más",
      "información."}},
    {{"Impossibile leggere il disco.", "Per maggiori informazioni, consulta", "il manuale di istruzioni della",
      "console Wii."}},
    {{"Diese Disc kann nicht gelesen", "werden. Bitte lies die ", "Wii-Bedienungsanleitung, um",
      "weitere Informationen zu", "erhalten."}},
    {{"ディスクを読めませんでした。", "くわしくはWii本体の",
      "取扱説明書をお読みください。"}},
};
const Texts kFatal[] = {
    {{"An error has occurred.", "Press the EJECT Button,", "remove the Disc, and turn off", "the power to the console.",
      "Please refer to the Wii Operations", "Manual for details."}},
    {{"Une erreur est survenue.", "Appuyez sur le bouton EJECT,", "retirez le disque et", "éteignez la console.",
      "Veuillez vous référer au mode", "d'emploi Wii pour ", "plus de détails."}},
    {{"Se ha producido un error.", "Pulsa el Botón EJECT, extrae", "el disco y apaga la consola.",
      "Consulta el manual de", "instrucciones de la consola Wii", "para obtener más información."}},
    {{"Si è verificato un errore.", "Premi il pulsante EJECT, estrai", "il disco e spegni la console.",
      "Per maggiori informazioni,", "consulta il manuale di", "istruzioni della console Wii."}},
    {{"Ein Fehler ist aufgetreten.", "Drücke den Ausgabeknopf,", "entnimm die Disc und schalte",
      "die Wii-Konsole aus. Bitte lies", "die Wii-Bedienungsanleitung,", "um weitere Informationen zu", "erhalten."}},
    {{"エラーが発生しました。", "イジェクトボタンを押して",
      "ディスクを取り出してから、", "本体の電源をOFFにして",
      "本体の取扱説明書の指示", "に従ってください。"}},
};

// UTF-8 to the console font's encoding; an unconvertible text is copied as
// it is, cut at the line's length.
void Encode(const char* text, bool japanese, char* out) {
    out[0] = 0;
    iconv_t cd = iconv_open(japanese ? "SHIFT_JIS" : "ISO-8859-1", "UTF-8");
    if (cd != reinterpret_cast<iconv_t>(-1)) {
        char* in = const_cast<char*>(text);
        size_t inLeft = strlen(text);
        char* dst = out;
        size_t outLeft = CHECK_Cl_MessageChars - 1;
        size_t done = iconv(cd, &in, &inLeft, &dst, &outLeft);
        iconv_close(cd);
        if (done != static_cast<size_t>(-1) && inLeft == 0) {
            *dst = 0;
            return;
        }
    }
    snprintf(out, CHECK_Cl_MessageChars, "%s", text);
}

int32_t GroupOf(int32_t status) {
    switch (status) {
        case DVD_STATE_END: case DVD_STATE_BUSY: case DVD_STATE_MOTOR_STOPPED: case DVD_STATE_PAUSING:
            return CHECK_Cl_NoError;
        case DVD_STATE_NO_DISK: return CHECK_Cl_NoDisc;
        case DVD_STATE_WRONG_DISK: return CHECK_Cl_WrongDisc;
        case DVD_STATE_RETRY: return CHECK_Cl_ReadError;
        default: return CHECK_Cl_Fatal;
    }
}

void DrawWait(int32_t locale) {
    CHECK_gst_Screen.pfn_Begin();
    for (int i = 0; i < CHECK_Cl_MessageLines; ++i) CHECK_gst_Screen.pfn_Print(" ");
    CHECK_gst_Screen.pfn_PrintVC(CHECK_WaitText(locale));
    CHECK_gst_Screen.pfn_End();
}

void DrawMessage(const char lines[CHECK_Cl_MessageLines][CHECK_Cl_MessageChars]) {
    CHECK_gst_Screen.pfn_Begin();
    for (int i = 0; i < CHECK_Cl_MessageLines; ++i) CHECK_gst_Screen.pfn_Print(" ");
    for (int i = 0; i < CHECK_Cl_MessageLines; ++i) {
        if (lines[i][0] != 0) CHECK_gst_Screen.pfn_PrintVC(lines[i]);
    }
    CHECK_gst_Screen.pfn_End();
}

void PauseClock() {
    if (CTimeManager* clock = CTimeManager::GetInstance()) (void)clock->Lock();
}
void ResumeClock() {
    CTimeManager* clock = CTimeManager::GetInstance();
    if (clock != nullptr && clock->GetPauseCount() > 0) (void)clock->Unlock();
}

// One episode pass's once-only work. The sound's message runs the audio
// layer's frame work, which reads the clock, and the video player is the
// main loop's too: the takeover waits for the game at the gate before any
// of them, not only before the clock and the graphics.
void StartEpisode(int32_t error) {
    const bool fatal = error == CHECK_Cl_Fatal;
    if (!s_hwKept) CHECK_WaitForTheGame();
    if (!s_audioPaused && CAudioManager::IsActive() && !fatal) {
        CAudioManager::SendMessage(AUDIO_Cl_MsgPauseAll, K_SoundEventId_None, nullptr, AUDIO_Cl_TypeAll, nullptr);
        AXSetAuxAReturnVolume(0);
        AXSetAuxBReturnVolume(0);
        AXSetAuxCReturnVolume(0);
        s_audioPaused = true;
    }
    if (CAudioManager::IsActive()) AIStopDMA();
    if (!s_videoPaused) {
        BIKSuspendPlayingVideo(1, 1);
        VIWaitForRetrace();
        s_videoPaused = true;
    }
    if (!s_hwKept) {
        PauseClock();
        poHwStates = g_GXI_HW_States;
        GXI_ResetNeutralStatesForExternalPlugins();
        bVibrationActive = INO_GetVibrationState();
        INO_SetVibrationState(0);
        s_hwKept = true;
    }
}

void EndEpisode(int32_t locale) {
    DrawWait(locale);
    ResumeClock();
    GXI_ResetNeutralStatesForExternalPlugins();
    GXI_HW_States_Init();
    GX_GXRestoreHwStates(&poHwStates);
    INO_SetVibrationState(bVibrationActive);
    s_hwKept = false;
    // A program that is ending keeps its sound and video stopped.
    const bool ending = RESET_IsEnding();
    if (s_audioPaused && !ending && CAudioManager::IsActive() && INO_gi_DiscError.load() != CHECK_Cl_Fatal) {
        CAudioManager::SendMessage(AUDIO_Cl_MsgResumeAll, K_SoundEventId_None, nullptr, AUDIO_Cl_TypeAll, nullptr);
    }
    s_audioPaused = false;
    if (!ending && CAudioManager::IsActive()) AIStartDMA();
    if (s_videoPaused && !ending) {
        BIKSuspendPlayingVideo(0, 1);
        s_videoPaused = false;
    }
    // The game leaves the gate only now, the sound and the video given back:
    // the sound's message runs the audio layer's frame work, the main loop's.
    bVornError.store(0);
    g_episodes.fetch_add(1);
}

// The game carries a console request out itself at the gate, where it may
// hold locks the request's steps take (the audio layer's); the disc-error
// thread carries one out only for a game that has not come to the gate for a
// second (held in a wait of its own), as its takeover of the screen waits a
// second for the game.
constexpr auto kGameCarriesOutWithin = std::chrono::seconds(1);
std::chrono::steady_clock::time_point s_requestSeen{};
bool s_requestPending = false;

void CarryOutForAStuckGame() {
    if (!RESET_SystemWantAReset() || RESET_IsEnding()) {
        s_requestPending = false;
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    if (!s_requestPending) {
        s_requestPending = true;
        s_requestSeen = now;
    }
    // Tried, not waited for: while the game carries it out, this thread's
    // next pass (50 ms on) finds the end under way, where the guard's
    // second caller would sleep a second that the program's end waits for.
    if (now - s_requestSeen >= kGameCarriesOutWithin) (void)RESET_TryCarryOut();
}

void* internalCHECK_MediaError(void*) {
    while (!g_stop.load()) {
        OSSleepMilliseconds(50);
        CarryOutForAStuckGame();
        // An ending program starts no episode: its threads unwind through the
        // gate, which an episode would hold again (the disc still out) as
        // soon as the last one let them go.
        if (ENG_gb_ExitApplication.load() || RESET_IsEnding()) continue;
        const int32_t locale = APP_GetCurrentLocaleIndex();
        int32_t counter = 0;
        do {
            if (g_stop.load()) return nullptr;
            if (HBM_IsMenuOpen()) {
                OSSleepMilliseconds(16);
                continue;
            }
            const int32_t status = DVDGetDriveStatus();
            char lines[CHECK_Cl_MessageLines][CHECK_Cl_MessageChars] = {};
            const int32_t group = CHECK_FillMessage(status, locale, lines);
            {
                std::lock_guard<std::mutex> guard(g_messageLock);
                memcpy(g_message, lines, sizeof g_message);
            }
            if (group == CHECK_Cl_NoError) {
                if (counter != 0) {
                    if (status != DVD_STATE_BUSY) counter = 0;
                } else if (status == DVD_STATE_BUSY && !DVDIsDiskIdentified()) {
                    counter = 1;
                }
                if (counter == 0) INO_gi_DiscError.store(CHECK_Cl_NoError);
            } else {
                INO_gi_DiscError.store(group);
                counter = 1;
            }
            if (counter == 1) {
                bVornError.store(1);
                VIWaitForRetrace();
                const int32_t error = INO_gi_DiscError.load();
                StartEpisode(error);
                GXI_HW_States_Init();
                if (CTimeManager* clock = CTimeManager::GetInstance()) clock->Update();
                if (lines[0][0] != 0) {
                    if (error != CHECK_Cl_Fatal) APP_VornInput_Update();
                    DrawMessage(lines);
                } else {
                    CHECK_ShowWait();
                }
                // A fatal error hears only power, the console's own switch.
                CarryOutForAStuckGame();
                if (ENG_gb_ExitApplication.load() || RESET_IsEnding()) break;
            }
        } while (counter != 0);
        if (bVornError.load()) EndEpisode(locale);
    }
    return nullptr;
}

// The wait of the gate: no episode up and no request pending. On the console
// a pending request switches the machine off or restarts it, so the wait
// never ends there; on a PC it ends the program, whose threads must leave
// every wait to close what they opened. The waiter carries the request out
// itself (it may hold a lock the request's steps take) and lets go once an
// end is under way, also one that another thread is carrying out, and an
// episode the disc-error thread ended for it.
// A thread inside the audio layer's locks passes without waiting, as its
// wait could never end: the disc-error thread's pause of the sound and a
// request's steps take those locks (the frame's own gate, once the locks are
// let go, waits instead). So does the thread carrying a request out, whose
// steps may come here: the end it waits for is its own.
void WaitOutEpisode() {
    if (CAudioManager::IsHeldByThisThread() || RESET_IsCarryingOutOnThisThread()) return;
    const bool discThread = OnDiscErrorThread();
    const bool game = OnGameThread();
    for (;;) {
        const bool episode = bVornError.load() != 0;
        if (game && episode) g_gameHeld.store(true);
        const bool request = RESET_SystemWantAReset();
        bool ending = RESET_IsEnding();
        if (request && !ending && !discThread) ending = RESET_TryCarryOut();
        const bool leaves = (ending && !episode) || g_stop.load() || (!episode && !request);
        if (leaves && !game) break;
        if (leaves) {
            // The mark is lowered before a last look at the episode flag,
            // which the disc-error thread raises before it looks at the
            // mark: a new episode either finds the game gone or keeps it.
            g_gameHeld.store(false);
            if (g_stop.load() || bVornError.load() == 0) break;
            continue;
        }
        OSSleepMilliseconds(kPollMs);
    }
}

}  // namespace

const char* CHECK_WaitText(int32_t locale) {
    switch (locale) {
        case 1: return "...Chargement...";
        case 2: return "...Cargando...";
        case 3: return "...Caricamento...";
        case 4: return "...Laden...";
        default: return "...Loading...";
    }
}

int32_t CHECK_FillMessage(int32_t driveStatus, int32_t locale,
                          char lines[CHECK_Cl_MessageLines][CHECK_Cl_MessageChars]) {
    memset(lines, 0, CHECK_Cl_MessageLines * CHECK_Cl_MessageChars);
    const int32_t group = GroupOf(driveStatus);
    const MessageLanguage language = LanguageOf(locale);
    if (group == CHECK_Cl_NoError || language == MessageLanguage::None) return group;
    const Texts* table = group == CHECK_Cl_Fatal ? kFatal : group == CHECK_Cl_ReadError ? kRead : kInsert;
    const Texts& texts = table[static_cast<int>(language)];
    for (int i = 0; i < CHECK_Cl_MessageLines && texts.lines[i] != nullptr; ++i) {
        Encode(texts.lines[i], language == MessageLanguage::Japanese, lines[i]);
    }
    return group;
}

void CHECK_CopyMessage(char lines[CHECK_Cl_MessageLines][CHECK_Cl_MessageChars]) {
    std::lock_guard<std::mutex> guard(g_messageLock);
    memcpy(lines, g_message, sizeof g_message);
}

int32_t CHECK_GetEpisodeCount() { return g_episodes.load(); }

void CHECK_EnableMediaError() {
    if (CHECK_Init.exchange(1) != 0) return;
    g_stop.store(0);
    g_gameHeld.store(false);
    g_gameThread.store(OSGetCurrentThread());
    AIInit(nullptr);
    Vorn::Error::ms_threadErrorCallback.store(&VORN_ErrorCallback, std::memory_order_release);
    OSCreateThread(&CHECK_Thread, &internalCHECK_MediaError, nullptr, CHECK_ThreadStack + kStackBytes, kStackBytes,
                   kPriority, 0);
    OSResumeThread(&CHECK_Thread);
}

void CHECK_Shutdown() {
    if (CHECK_Init.load() == 0) return;
    g_stop.store(1);
    OSJoinThread(&CHECK_Thread, nullptr);
    Vorn::Error::ms_threadErrorCallback.store(&Vorn::Error::DefaultErrorCallback, std::memory_order_release);
    bVornError.store(0);
    INO_gi_DiscError.store(0);
    g_gameThread.store(nullptr);
    g_gameHeld.store(false);
    CHECK_Init.store(0);
}


void CHECK_WaitForTheGame() {
    if (!OnDiscErrorThread()) return;
    for (int32_t ms = 0; ms < kTakeOverWaitMs && !g_gameHeld.load() && !g_stop.load(); ++ms)
        OSSleepMilliseconds(1);
}

void CHECK_MediaError() {
    if (OnDiscErrorThread() || INO_gi_DiscError.load() == CHECK_Cl_Fatal) return;
    WaitOutEpisode();
}

void CHECK_MediaErrorBlock() { WaitOutEpisode(); }

bool CHECK_IsMediaError() {
    const int32_t status = DVDGetDriveStatus();
    return !(status == DVD_STATE_END || status == DVD_STATE_BUSY || status == DVD_STATE_MOTOR_STOPPED ||
             status == DVD_STATE_PAUSING);
}

void CHECK_ShowWait() {
    APP_VornInput_Update();
    if (OnDiscErrorThread()) CarryOutForAStuckGame();
    else RESET_CheckForConsoleReset();
    DrawWait(APP_GetCurrentLocaleIndex());
}

void VORN_ErrorCallback(bool read, uint32_t& code) {
    if (read) code = t_rememberedError;
    else t_rememberedError = code;
    // An ending program's reads fail for good: their pause would only hold
    // the end back.
    if (code != 0 && !RESET_IsEnding() && CHECK_IsMediaError()) {
        OSSleepMilliseconds(100);
        if (!OnDiscErrorThread()) WaitOutEpisode();
    }
}
