// Save games on the console memory: one save file of three slots and a
// global block, and its banner. The game logic drives it with numbered
// requests and polls the answers; a state machine advanced once a frame by
// the input update does the work and stops at prompts until the game logic
// answers. Main thread only, except INO_i_CheckIfWriting, which any thread
// may read (the reset manager and the HOME menu wait on it).
#pragma once

#include <atomic>
#include <cstdint>

// ---------------------------------------------------------------------------
// The save file "QZ_SAVE", written whole; every word big-endian:
//
//   offset   size        content
//   0        41,828 x 3  three slots: slot word (u32), slot data, slot extra
//   125,484  4           global word
//   125,488  41,024      global data
//   166,512  800         global extra
//   167,312  32          checksum: eight u32 over bytes 0 .. 167,311
//   167,344  16          zero
// ---------------------------------------------------------------------------
constexpr uint32_t INO_Cul_SavDataSize = 41024;
constexpr uint32_t INO_Cul_SavExtraSize = 800;
constexpr int32_t INO_Cl_SavSlotCount = 3;
constexpr uint32_t INO_Cul_SavSlotSize = 4 + INO_Cul_SavDataSize + INO_Cul_SavExtraSize;
constexpr uint32_t INO_Cul_SavGlobalOffset = INO_Cul_SavSlotSize * INO_Cl_SavSlotCount;
constexpr uint32_t INO_Cul_SavChecksumOffset =
    INO_Cul_SavGlobalOffset + 4 + INO_Cul_SavDataSize + INO_Cul_SavExtraSize;
constexpr uint32_t INO_Cul_SavChecksumWords = 8;
constexpr uint32_t INO_Cul_SavFileSize = 167360;
static_assert(INO_Cul_SavSlotSize == 41828);
static_assert(INO_Cul_SavGlobalOffset == 125484);
static_assert(INO_Cul_SavChecksumOffset == 167312);
static_assert(INO_Cul_SavChecksumOffset + 32 + 16 == INO_Cul_SavFileSize);

constexpr const char* INO_Csz_SavFileName = "QZ_SAVE";
constexpr const char* INO_Csz_SavBannerName = "banner.bin";
constexpr const char* INO_Csz_SavBannerTemp = "/tmp/banner.bin";
constexpr const char* INO_Csz_SavBannerTexture = "bannericons.tpl";
constexpr uint32_t INO_Cul_SavBannerSize = 29344;

// Requests of INO_i_SavRequest.
constexpr int32_t INO_Cl_SavBackup = 1;
constexpr int32_t INO_Cl_SavRestore = 2;
constexpr int32_t INO_Cl_SavIsBusy = 0x20000020;
constexpr int32_t INO_Cl_SavGetStatus = 0x20000030;
constexpr int32_t INO_Cl_SavClearSlots = 0x20000040;
constexpr int32_t INO_Cl_SavLoad = 0x20000050;
constexpr int32_t INO_Cl_SavSave = 0x20000060;
constexpr int32_t INO_Cl_SavNothing = 0x20000070;
constexpr int32_t INO_Cl_SavClose = 0x20000080;
constexpr int32_t INO_Cl_SavBootCheck = 0x20000090;
constexpr int32_t INO_Cl_SavCanSave = 0x200000A0;
constexpr int32_t INO_Cl_SavGetResult = 0x200000B0;
constexpr int32_t INO_Cl_SavAnswer = 0x20000100;
constexpr int32_t INO_Cl_SavDelete = 0x20000200;
constexpr int32_t INO_Cl_SavCanSave2 = 0x20000400;

// Status codes (INO_Cl_SavGetStatus).
constexpr uint32_t INO_Cul_SavStatusIdle = 0x10000000;
constexpr uint32_t INO_Cul_SavStatusLoadAsked = 0x10000010;
constexpr uint32_t INO_Cul_SavStatusAskCreate = 0x10000040;
constexpr uint32_t INO_Cul_SavStatusNoSpace = 0x10000050;
constexpr uint32_t INO_Cul_SavStatusWriteFailed = 0x10000060;
constexpr uint32_t INO_Cul_SavStatusReadFailed = 0x10000070;
constexpr uint32_t INO_Cul_SavStatusSaved = 0x10000090;
constexpr uint32_t INO_Cul_SavStatusLoaded = 0x100000A0;
constexpr uint32_t INO_Cul_SavStatusCorrupt = 0x10000180;
constexpr uint32_t INO_Cul_SavStatusSaving = 0x10000190;
constexpr uint32_t INO_Cul_SavStatusTooManyFiles = 0x10000800;
constexpr uint32_t INO_Cul_SavStatusCreateFailed = 0x10000A00;
constexpr uint32_t INO_Cul_SavStatusMemoryCorrupt = 0x10000B00;

// The game logic's answers to a prompt (INO_Cl_SavAnswer).
constexpr int32_t INO_Cl_SavAnswerGoOn = 1;
constexpr int32_t INO_Cl_SavAnswerCreate = 2;
constexpr int32_t INO_Cl_SavAnswerDelete = 3;
constexpr int32_t INO_Cl_SavAnswerRetry = 4;
constexpr int32_t INO_Cl_SavAnswerDataManager = 5;

// Results (INO_Cl_SavGetResult).
constexpr int32_t INO_Cl_SavResultNone = -1;
constexpr int32_t INO_Cl_SavResultWentOn = 1;
constexpr int32_t INO_Cl_SavResultCreated = 2;
constexpr int32_t INO_Cl_SavResultDeleted = 3;
constexpr int32_t INO_Cl_SavResultDataManager = 5;

// Results of reading and writing the file beside the console memory's own.
constexpr int32_t INO_Cl_SavShortWrite = -256;
constexpr int32_t INO_Cl_SavUnsound = -257;
// There, but the console memory may not read it (no permission, a link or a
// folder in its place): no damage, so it is left as it is.
constexpr int32_t INO_Cl_SavUnreadable = -258;

// Device states.
enum INO_tden_SavState : int32_t {
    INO_e_SavIdle = 0,
    INO_e_SavWaitValid = 1,
    INO_e_SavWrite = 2,
    INO_e_SavRead = 3,
    INO_e_SavLoad = 5,
    INO_e_SavBootCheck = 6,
    INO_e_SavSpace = 7,
    INO_e_SavCorrupt = 12,
    INO_e_SavAskCreate = 13,
    INO_e_SavNoSpace = 14,
    INO_e_SavTooManyFiles = 15,
    INO_e_SavWriteError = 16,
    INO_e_SavReadError = 17,
    INO_e_SavMemoryCorrupt = 18,
    INO_e_SavCreateFailed = 20,
};

enum INO_tden_SavOperation : int32_t { INO_e_SavOpNone = 0, INO_e_SavOpLoad = 2, INO_e_SavOpSave = 3 };

// The device's four entries.
struct INO_tdst_SavDevice {
    void (*pfn_Init)();
    void (*pfn_Close)();
    void (*pfn_Update)();
    int32_t (*pfn_Request)(int32_t code, int32_t value);
};

// The front end. The blocks are the script library's; it copies them to and
// from its variables.
struct INO_tdst_SavManager_ {
    INO_tdst_SavDevice st_Device;
    uint8_t* p_Image;  // INO_Cul_SavFileSize bytes, aligned to 32, owned
    uint32_t ul_ImageSize;
    uint32_t aul_SlotWord[INO_Cl_SavSlotCount];
    uint32_t ul_GlobalWord;
    int32_t i_CurrentSlot;  // 0 to 2, -1 none
    uint8_t ac_GlobalData[INO_Cul_SavDataSize];
    uint8_t ac_SlotData[INO_Cul_SavDataSize];
    uint8_t ac_SlotBackup[INO_Cul_SavDataSize];
    uint8_t ac_SlotExtra[INO_Cul_SavExtraSize];
    uint8_t ac_GlobalExtra[INO_Cul_SavExtraSize];
    uint32_t aul_WordBackup[INO_Cl_SavSlotCount + 1];
};
extern INO_tdst_SavManager_ INO_gst_SavManager;

// The console-memory device.
struct revoINO_tdst_SavManager_ {
    int32_t i_Operation;  // INO_tden_SavOperation
    int32_t i_State;      // INO_tden_SavState
    int32_t i_Result;
    uint32_t ul_Status;
    int32_t i_Answer;
    std::atomic<int32_t> i_Accessing;  // read by other threads
    int32_t i_Busy;
    int32_t i_FileValid;
    int32_t i_FileRead;
    int32_t i_Blocked;
    int32_t i_LastPlatformResult;
    int32_t i_ChecksumKnown;
    uint32_t aul_Checksum[INO_Cul_SavChecksumWords];
    // The save file in place was made by a creation not yet finished.
    int32_t i_CreationUnfinished;
};
extern revoINO_tdst_SavManager_ revoINO_gst_SavManager;

// What the save needs from layers above it, filled by the program at start:
// the current locale's index (banner texts) and the console's data
// management request. An empty entry means locale 0 and no request.
struct INO_tdst_SavHooks {
    int32_t (*pfn_GetLocaleIndex)();
    void (*pfn_ReturnToDataManager)();
};
extern INO_tdst_SavHooks INO_g_SavHooks;

void INO_SavInitModule();
void INO_SavCloseModule();
void INO_SavReinit();
void INO_Save_Update();
int32_t INO_i_SavRequest(int32_t code, int32_t value);
int32_t INO_i_CheckIfWriting();

// The device's entries.
void revoINO_SavModuleInit();
void revoINO_SavModuleClose();
void revoINO_SavUpdate();
int32_t revoINO_SavSeti(int32_t code, int32_t value);
int32_t revoINO_isAccessingDisc();

// Eight accumulators over the big-endian words of `data` (size a multiple
// of 4), into `sum`.
void INO_ComputeCRC(uint32_t* sum, const uint8_t* data, uint32_t size);
bool INO_bCheckCRC(const uint32_t* a, const uint32_t* b);
