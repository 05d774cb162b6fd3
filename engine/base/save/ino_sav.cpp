// The save front end and the console-memory device's state machine. The
// front end keeps the blocks the script library fills; the device turns
// requests into short sequences of states, one step per frame, and stops
// at prompts until the game logic answers. Main thread.
#include "engine/base/save/ino_sav.h"

#include <cstring>

#include "engine/base/log.h"
#include "engine/base/mem.h"
#include "engine/base/save/ino_sav_local.h"
#include "platform/nand/nand.h"

// Saving and loading run as numbered requests followed by one state per frame. INO_i_SavRequest
// copies blocks or picks the slot itself, then hands most codes to the device, where
// revoINO_SavSeti records what a load, save or boot check should do. INO_Save_Update later runs
// that state through revoINO_SavUpdate, which works on the file or waits for i_Answer. A save goes
// from the blocks to the image to the file, and a load goes back the same way. INO_SavInitModule
// has to come first, since it sets the device entries and the image.
INO_tdst_SavManager_ INO_gst_SavManager;
revoINO_tdst_SavManager_ revoINO_gst_SavManager;
INO_tdst_SavHooks INO_g_SavHooks;

namespace {

// Leaves i_Result, ul_Status, i_FileValid and i_Blocked alone, so the game logic can still poll
// the outcome once i_Busy is 0.
void DeviceReset() {
    revoINO_tdst_SavManager_& d = revoINO_gst_SavManager;
    d.i_Operation = INO_e_SavOpNone;
    d.i_Busy = 0;
    d.i_State = INO_e_SavIdle;
    d.i_Answer = 0;
}

// i_Busy stays set during a prompt, and i_Answer is not touched here: callers that need a fresh
// answer clear it themselves.
void EnterPrompt(int32_t state, uint32_t status) {
    revoINO_gst_SavManager.i_State = state;
    revoINO_gst_SavManager.ul_Status = status;
}

// Answer 1 at any prompt: the game goes on without saving.
bool GoOnWithoutSaving() {
    revoINO_tdst_SavManager_& d = revoINO_gst_SavManager;
    if (d.i_Answer != INO_Cl_SavAnswerGoOn) return false;
    d.i_Result = INO_Cl_SavResultWentOn;
    // From here INO_Cl_SavCanSave returns 0 and UpdateWrite leaves the file alone, until a good
    // boot check or a creation lifts the block.
    d.i_Blocked = 1;
    DeviceReset();
    return true;
}

void ErrorWhileCreatingFile() {
    revoINO_tdst_SavManager_& d = revoINO_gst_SavManager;
    // The two prompts differ in what they accept: a retry is taken at INO_e_SavCreateFailed but
    // not at INO_e_SavMemoryCorrupt.
    if (d.i_LastPlatformResult == NAND_RESULT_CORRUPT) {
        EnterPrompt(INO_e_SavMemoryCorrupt, INO_Cul_SavStatusMemoryCorrupt);
    } else {
        EnterPrompt(INO_e_SavCreateFailed, INO_Cul_SavStatusCreateFailed);
    }
    // A retry that failed arrives with its answer still set; left there, it would start the
    // creation again on the next frame.
    d.i_Answer = 0;
}

void CreateFiles() {
    revoINO_tdst_SavManager_& d = revoINO_gst_SavManager;
    uint32_t textureSize = 0;
    uint8_t* texture = INO_Sav_LoadBannerTexture(&textureSize);
    // Read after the load on purpose: a failed load has just stored NAND_RESULT_FATAL_ERROR here,
    // and that sends a null texture to the error prompt.
    int32_t result = d.i_LastPlatformResult;
    if (texture != nullptr) {
        // Raised around the blocking file work, because other threads poll it through
        // INO_i_CheckIfWriting.
        d.i_Accessing.store(1);
        result = INO_Sav_CreateFile(texture, textureSize);
        INO_Sav_FreeBannerTexture(texture);
    }
    // NAND_RESULT_EXISTS counts as success: INO_Sav_CreateFile returns it once the old save has
    // been read with a sound checksum and its banner opens.
    if (result < 0 && result != NAND_RESULT_EXISTS) {
        d.i_Accessing.store(0);
        ErrorWhileCreatingFile();
        return;
    }
    d.i_Result = INO_Cl_SavResultCreated;
    d.i_FileValid = 1;
    DeviceReset();
    d.i_Accessing.store(0);
    d.i_Blocked = 0;
}

void UpdateWrite() {
    revoINO_tdst_SavManager_& d = revoINO_gst_SavManager;
    if (d.i_FileValid && !d.i_Blocked) {
        d.ul_Status = INO_Cul_SavStatusSaving;
        // Must come before INO_Sav_WriteFile, which sums and writes the image alone. Just the
        // current slot and the global block are replaced, so the other two slots keep what the
        // image already held.
        INO_Sav_WriteProfile();
        // INO_Sav_WriteFile sets this again on success, so a later load can use the image as it
        // is. After a failed write it stays 0 and the next load reads the file again.
        d.i_FileRead = 0;
        d.i_Accessing.store(1);
        if (INO_Sav_WriteFile() != 0) {
            d.i_Accessing.store(0);
            // The return value is not enough here: a short write returns INO_Cl_SavShortWrite,
            // while the platform's own result is kept in i_LastPlatformResult.
            if (d.i_LastPlatformResult == NAND_RESULT_CORRUPT) {
                EnterPrompt(INO_e_SavMemoryCorrupt, INO_Cul_SavStatusMemoryCorrupt);
                d.i_Answer = 0;
            } else {
                EnterPrompt(INO_e_SavWriteError, INO_Cul_SavStatusWriteFailed);
            }
            return;
        }
    }
    d.i_Accessing.store(0);
    d.ul_Status = INO_Cul_SavStatusSaved;
    DeviceReset();
}

// Makes sure the image holds the file, then leaves the work to the next frame. A load passes
// through INO_e_SavRead and INO_e_SavLoad and is idle after two updates.
void UpdateRead() {
    revoINO_tdst_SavManager_& d = revoINO_gst_SavManager;
    if (!d.i_FileValid) {
        d.i_State = INO_e_SavWaitValid;
        return;
    }
    if (!d.i_FileRead && INO_Sav_ReadFile() != 0) {
        EnterPrompt(INO_e_SavReadError, INO_Cul_SavStatusReadFailed);
        return;
    }
    switch (d.i_Operation) {
        case INO_e_SavOpSave: d.i_State = INO_e_SavWrite; break;
        case INO_e_SavOpLoad: d.i_State = INO_e_SavLoad; break;
        case 1: d.i_State = 4; break;
        default:
            d.ul_Status = INO_Cul_SavStatusLoaded;
            d.i_State = INO_e_SavIdle;
            break;
    }
}

void UpdateLoad() {
    revoINO_tdst_SavManager_& d = revoINO_gst_SavManager;
    // After UpdateRead i_FileRead is normally 1, so the file is not read a second time.
    if (!d.i_FileValid || (!d.i_FileRead && INO_Sav_ReadFile() != 0)) {
        d.i_FileRead = 0;
        EnterPrompt(INO_e_SavReadError, INO_Cul_SavStatusReadFailed);
        return;
    }
    INO_Sav_ReadProfile();
    d.ul_Status = INO_Cul_SavStatusLoaded;
    DeviceReset();
}

void UpdateBootCheck() {
    revoINO_tdst_SavManager_& d = revoINO_gst_SavManager;
    int32_t result = INO_Sav_CheckAllSavefilesPresence();
    if (result == NAND_RESULT_OK) {
        const int32_t read = INO_Sav_ReadFile();
        // Splits failed reads by whether deleting may be offered. A wrong length gives -257, which
        // is damage and becomes NAND_RESULT_INVALID; a refused open becomes -258 and leads to the
        // read error prompt.
        if (read != 0) result = INO_Sav_IsDamage(read) ? NAND_RESULT_INVALID : INO_Cl_SavUnreadable;
    }
    if (result == NAND_RESULT_OK) {
        INO_Sav_ReadProfile();
        DeviceReset();
        d.ul_Status = INO_Cul_SavStatusIdle;
        d.i_FileValid = 1;
        d.i_Blocked = 0;
    } else if (result == NAND_RESULT_NOEXISTS) {
        // A missing banner arrives here as well as a missing save file; the next frame checks for
        // room before offering to create them.
        d.i_Blocked = 1;
        d.i_State = INO_e_SavSpace;
    } else if (result == NAND_RESULT_INVALID) {
        d.i_Blocked = 1;
        EnterPrompt(INO_e_SavCorrupt, INO_Cul_SavStatusCorrupt);
        d.i_FileValid = 0;
    } else if (result == INO_Cl_SavUnreadable) {
        // Not damage: offering to delete it would lose a save the console
        // memory only may not read now. The game goes on without saving.
        d.i_Blocked = 1;
        EnterPrompt(INO_e_SavReadError, INO_Cul_SavStatusReadFailed);
        d.i_FileValid = 0;
        // A leftover "go on" answer would close this prompt on the next frame, before the game
        // logic had seen it.
        d.i_Answer = 0;
    }
}

void UpdateSpace() {
    revoINO_tdst_SavManager_& d = revoINO_gst_SavManager;
    uint32_t blocks = 0;
    uint32_t inodes = 0;
    // Asks for 11 blocks and 1 inode, or 13 and 2 when the banner cannot be opened.
    INO_Sav_CalculateRequiredFSBlocksAndINodes(&blocks, &inodes);
    uint32_t answer = 0;
    d.i_LastPlatformResult = NANDCheck(blocks, inodes, &answer);
    // The state is unchanged, so the check is made again on the next frame.
    if (d.i_LastPlatformResult != NAND_RESULT_OK) return;
    // Space is tested first, so when both blocks and inodes run short the player is told about
    // space.
    if (answer & (NAND_CHECK_HOME_INSSPACE | NAND_CHECK_SYS_INSSPACE)) {
        EnterPrompt(INO_e_SavNoSpace, INO_Cul_SavStatusNoSpace);
    } else if (answer & (NAND_CHECK_HOME_INSINODE | NAND_CHECK_SYS_INSINODE)) {
        EnterPrompt(INO_e_SavTooManyFiles, INO_Cul_SavStatusTooManyFiles);
    } else {
        EnterPrompt(INO_e_SavAskCreate, INO_Cul_SavStatusAskCreate);
    }
    d.i_Answer = 0;
    d.i_FileValid = 0;
}

void DeleteFilesAndReset() {
    revoINO_tdst_SavManager_& d = revoINO_gst_SavManager;
    INO_Sav_DeleteFile();
    d.i_Result = INO_Cl_SavResultDeleted;
    d.ul_Status = INO_Cul_SavStatusIdle;
    DeviceReset();
}

bool SlotInRange(int32_t value) { return value >= 0 && value < INO_Cl_SavSlotCount; }

}  // namespace

void revoINO_SavModuleInit() {
    revoINO_tdst_SavManager_& d = revoINO_gst_SavManager;
    d.i_LastPlatformResult = NANDInit();
    d.ul_Status = INO_Cul_SavStatusIdle;
    d.i_State = INO_e_SavIdle;
    d.i_Result = INO_Cl_SavResultNone;
    d.i_Answer = 0;
    d.i_Busy = 0;
    d.i_Operation = INO_e_SavOpNone;
    d.i_Accessing.store(0);
    d.i_FileValid = 0;
    d.i_FileRead = 0;
    d.i_CreationUnfinished = 0;
    // Saving starts blocked, with no valid file: a boot check or a creation has to succeed first.
    d.i_Blocked = 1;
    // With no known sum, the first read is judged by the file's own checksum alone; later reads
    // must also match the sum remembered from the last read or write.
    d.i_ChecksumKnown = 0;
}

void revoINO_SavModuleClose() {}

void revoINO_SavUpdate() {
    revoINO_tdst_SavManager_& d = revoINO_gst_SavManager;
    switch (d.i_State) {
        case INO_e_SavWrite: UpdateWrite(); break;
        case INO_e_SavRead: UpdateRead(); break;
        case INO_e_SavLoad: UpdateLoad(); break;
        case INO_e_SavBootCheck: UpdateBootCheck(); break;
        case INO_e_SavSpace: UpdateSpace(); break;
        case INO_e_SavCorrupt:
            d.i_Blocked = 1;
            if (d.i_Answer == INO_Cl_SavAnswerDelete) {
                DeleteFilesAndReset();
            } else if (d.i_Answer == INO_Cl_SavAnswerGoOn) {
                d.i_Result = INO_Cl_SavResultWentOn;
            }
            break;
        case INO_e_SavAskCreate:
            if (!GoOnWithoutSaving() && d.i_Answer == INO_Cl_SavAnswerCreate) CreateFiles();
            break;
        case INO_e_SavNoSpace:
        case INO_e_SavTooManyFiles:
            if (!GoOnWithoutSaving() && d.i_Answer == INO_Cl_SavAnswerDataManager) {
                // The hook may be empty; the prompt still ends with the data manager result.
                if (INO_g_SavHooks.pfn_ReturnToDataManager) INO_g_SavHooks.pfn_ReturnToDataManager();
                d.i_Result = INO_Cl_SavResultDataManager;
                d.ul_Status = INO_Cul_SavStatusIdle;
                DeviceReset();
            }
            break;
        case INO_e_SavWriteError:
        case INO_e_SavReadError: (void)GoOnWithoutSaving(); break;
        case INO_e_SavCreateFailed:
        case INO_e_SavMemoryCorrupt:
            // Has to run before GoOnWithoutSaving, which clears the answer. It deletes the
            // temporary banner, and the save file too if i_CreationUnfinished is set, so that a
            // half-made save is not left behind.
            if (d.i_Answer == INO_Cl_SavAnswerGoOn) INO_Sav_AbandonCreation();
            if (!GoOnWithoutSaving() && d.i_State == INO_e_SavCreateFailed && d.i_Answer == INO_Cl_SavAnswerRetry) {
                CreateFiles();
            }
            break;
        default: break;
    }
}

// Queries return their value; commands and unknown codes return 0, so a 0 does not show that a
// command was understood.
int32_t revoINO_SavSeti(int32_t code, int32_t value) {
    revoINO_tdst_SavManager_& d = revoINO_gst_SavManager;
    switch (code) {
        case INO_Cl_SavIsBusy: return d.i_Busy ? 1 : 0;
        case INO_Cl_SavGetStatus: return int32_t(d.ul_Status);
        case INO_Cl_SavLoad:
            d.ul_Status = INO_Cul_SavStatusLoadAsked;
            d.i_Busy = 1;
            d.i_Operation = INO_e_SavOpLoad;
            d.i_State = d.i_FileValid ? INO_e_SavRead : INO_e_SavWaitValid;
            return 0;
        case INO_Cl_SavSave:
            d.ul_Status = INO_Cul_SavStatusSaving;
            d.i_Busy = 1;
            d.i_Operation = INO_e_SavOpSave;
            d.i_State = INO_e_SavWrite;
            return 0;
        case INO_Cl_SavBootCheck:
            d.i_Busy = 1;
            d.i_State = INO_e_SavBootCheck;
            return 0;
        case INO_Cl_SavCanSave:
        case INO_Cl_SavCanSave2: return d.i_Blocked ? 0 : 1;
        case INO_Cl_SavGetResult: return d.i_Result;
        case INO_Cl_SavAnswer: d.i_Answer = value; return 0;
        // Deletes inside the request instead of at the next update, and drops any operation or
        // prompt in progress.
        case INO_Cl_SavDelete: DeleteFilesAndReset(); return 0;
        default: return 0;
    }
}

int32_t revoINO_isAccessingDisc() { return revoINO_gst_SavManager.i_Accessing.load(); }

void INO_SavInitModule() {
    INO_tdst_SavManager_& m = INO_gst_SavManager;
    // Kept across the memset so that a second start reuses the buffer instead of leaking it.
    uint8_t* image = m.p_Image;
    memset(static_cast<void*>(&m), 0, sizeof m);
    m.p_Image = image;
    // The memset left 0, which would name the first slot; with -1 the profile copies skip the slot
    // and move just the global block.
    m.i_CurrentSlot = -1;
    m.st_Device = INO_tdst_SavDevice{&revoINO_SavModuleInit, &revoINO_SavModuleClose, &revoINO_SavUpdate,
                                      &revoINO_SavSeti};
    // INO_i_SavCreateTempBuffer: made once, zeroed at every start.
    if (m.p_Image == nullptr) {
        // The size is a multiple of 32 (5,230 x 32), so the rounding in INO_Sav_WriteFile does not
        // reach past the buffer.
        m.p_Image = static_cast<uint8_t*>(_MEM_p_AllocAlign(INO_Cul_SavFileSize, 32, "INO::SavImage"));
    }
    m.ul_ImageSize = m.p_Image != nullptr ? INO_Cul_SavFileSize : 0;
    if (m.p_Image != nullptr) memset(m.p_Image, 0, INO_Cul_SavFileSize);
    else LOG_Msg(0, 2, "Save: no memory for the save image; saving is off\n");
    m.st_Device.pfn_Init();
}

void INO_SavCloseModule() {
    (void)INO_i_SavRequest(INO_Cl_SavClose, 0);
    if (INO_gst_SavManager.st_Device.pfn_Close) INO_gst_SavManager.st_Device.pfn_Close();
    // The image goes with the module: on the host the engine's memory may
    // close and start again behind it (tests, full restarts), and a kept
    // pointer would then be zeroed into another heap's blocks.
    if (INO_gst_SavManager.p_Image != nullptr) {
        _MEM_Free(INO_gst_SavManager.p_Image);
        // A null pointer stops INO_Save_Update and makes the next INO_SavInitModule allocate
        // again.
        INO_gst_SavManager.p_Image = nullptr;
        INO_gst_SavManager.ul_ImageSize = 0;
    }
}

void INO_SavReinit() {}

void INO_Save_Update() {
    // Without the image there is nothing to save or load: the device stays
    // blocked and never touches the console memory.
    if (INO_gst_SavManager.p_Image == nullptr) return;
    if (INO_gst_SavManager.st_Device.pfn_Update) INO_gst_SavManager.st_Device.pfn_Update();
}

int32_t INO_i_SavRequest(int32_t code, int32_t value) {
    INO_tdst_SavManager_& m = INO_gst_SavManager;
    switch (code) {
        case INO_Cl_SavBackup:
            // The backup covers the current slot's data and the words; the global data and both
            // extra blocks are not in it.
            memcpy(m.ac_SlotBackup, m.ac_SlotData, INO_Cul_SavDataSize);
            // Sized by the three slot words, because the backup array has a fourth entry that
            // holds the global word.
            memcpy(m.aul_WordBackup, m.aul_SlotWord, sizeof m.aul_SlotWord);
            m.aul_WordBackup[INO_Cl_SavSlotCount] = m.ul_GlobalWord;
            return 0;
        case INO_Cl_SavRestore:
            memcpy(m.ac_SlotData, m.ac_SlotBackup, INO_Cul_SavDataSize);
            memcpy(m.aul_SlotWord, m.aul_WordBackup, sizeof m.aul_SlotWord);
            m.ul_GlobalWord = m.aul_WordBackup[INO_Cl_SavSlotCount];
            return 0;
        case INO_Cl_SavClearSlots:
            memset(m.aul_SlotWord, 0, sizeof m.aul_SlotWord);
            m.i_CurrentSlot = -1;
            break;
        case INO_Cl_SavLoad:
            // A value of 3 or -1 is refused before anything changes, and the device is not asked.
            if (!SlotInRange(value)) return -1;
            m.i_CurrentSlot = value;
            // Cleared before the device reads, so a load that fails leaves zeros and not the
            // previous slot's data.
            memset(m.ac_GlobalData, 0, INO_Cul_SavDataSize);
            memset(m.ac_SlotData, 0, INO_Cul_SavDataSize);
            break;
        case INO_Cl_SavSave:
        case INO_Cl_SavBootCheck:
            // The boot check needs a slot too, because on success it copies that slot from the
            // image into the blocks.
            if (!SlotInRange(value)) return -1;
            m.i_CurrentSlot = value;
            break;
        case INO_Cl_SavClose: (void)INO_i_SavRequest(INO_Cl_SavNothing, 0); break;
        default: break;
    }
    return m.st_Device.pfn_Request ? m.st_Device.pfn_Request(code, value) : 0;
}

int32_t INO_i_CheckIfWriting() { return revoINO_isAccessingDisc(); }

// Despite the name, this is eight running sums that wrap at 32 bits. The seeds start 17, 94, 277,
// so a file of zeros does not pass. Changing a seed or the step would make existing saves fail.
void INO_ComputeCRC(uint32_t* sum, const uint8_t* data, uint32_t size) {
    for (uint32_t i = 0; i < INO_Cul_SavChecksumWords; ++i) sum[i] = 53 * i * i + 24 * i + 17;
    uint32_t k = 5;
    for (uint32_t at = 0; at + 4 <= size; at += 4) {
        sum[k] += INO_Sav_GetBig32(data + at);
        // Steps through 5, 0, 3, 6, 1, 4, 7, 2 and back to 5, so each sum takes every eighth word.
        k = (k + 3) % INO_Cul_SavChecksumWords;
    }
}

bool INO_bCheckCRC(const uint32_t* a, const uint32_t* b) {
    for (uint32_t i = 0; i < INO_Cul_SavChecksumWords; ++i) {
        if (a[i] != b[i]) return false;
    }
    return true;
}
