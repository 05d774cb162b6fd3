// The console's HOME-button menu library, as a host stand-in: a modal
// overlay that draws its layout picture and answers what the player chose. Tests script its answers
// (one per HBMCalc call); run live, the remotes' buttons answer: HOME or B
// closes the menu, 1 returns to the system menu, 2 resets. Main thread.
#pragma once

#include <cstdint>

struct KPADStatus;

// What HBMCalc answers.
enum HBMSelectBtnNum : int32_t {
    HBM_SELECT_NULL = -1,   // the menu stays open
    HBM_SELECT_HOMEBTN = 0, // close the menu, back to the game
    HBM_SELECT_BTN1 = 1,    // return to the system menu
    HBM_SELECT_BTN2 = 2,    // reset
};

// The menu's data block, as the program fills it. The stand-in's layout is
// a texture file whose first texture it draws centred; it is told the
// buffer's size, which the console's library reads from its archive.
struct HBMDataInfo {
    void* layoutBuf;
    uint32_t layoutBufSize;
    void* spkSeBuf;
    void* msgBuf;
    void* configBuf;
    void* mem;
    void (*sound_callback)(int32_t event, int32_t id);
    int32_t backFlag;
    int32_t region;  // the console language
    int32_t cursor;
    uint32_t configBufSize;
    uint32_t memSize;
    float frameDelta;
    float adjustX;
    float adjustY;
};

struct HBMKPadData {
    KPADStatus* kpad;  // the newest status, null when none
    float posX;        // cursor in [-1, 1]
    float posY;
    uint32_t use_devtype;
};

struct HBMControllerData {
    HBMKPadData wiiCon[4];
};

void HBMCreate(const HBMDataInfo* info);
void HBMDelete();
void HBMInit();
HBMSelectBtnNum HBMCalc(const HBMControllerData* controllers);
void HBMDraw();
void HBMSetAdjustFlag(bool wide);
void HBMCreateSound(void* soundData, void* memory, uint32_t size);
void HBMDeleteSound();
void HBMUpdateSound();

// ---------------------------------------------------------------------------
// Host control
// ---------------------------------------------------------------------------

// The answers of the next HBMCalc calls, in order; once used up the menu
// answers from the remotes' buttons. Replaces any answers left.
void HBMHostScriptAnswers(const HBMSelectBtnNum* answers, int32_t count);
struct HBMHostCounts {
    int32_t creates, deletes, inits, calcs, draws, soundCreates, soundDeletes;
    bool created;   // between HBMCreate and HBMDelete
    bool wide;      // the last adjust flag
    int32_t region; // the language of the last HBMCreate
};
HBMHostCounts HBMHostGetCounts();
// Called at every HBMDraw (tests look at the game while the menu is up).
void HBMHostSetDrawHook(void (*hook)());
void HBMHostReset();
