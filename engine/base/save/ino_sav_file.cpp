// The save file and its banner on the console memory: the image to and from
// the blocks, the checksum, reading, writing, creating and deleting. Main
// thread, called from the save device's update.
#include <cstring>
#include <string>

#include "engine/base/log.h"
#include "engine/base/mem.h"
#include "engine/base/save/ino_sav.h"
#include "engine/base/save/ino_sav_local.h"
#include "engine/base/smallfile.h"
#include "platform/nand/nand.h"
#include "platform/os/os_file.h"

namespace {

constexpr uint32_t kSlotWordAt = 0;
constexpr uint32_t kSlotDataAt = 4;
constexpr uint32_t kSlotExtraAt = 4 + INO_Cul_SavDataSize;
// The smallest file whose checksum can be read; anything shorter cannot be
// a save of ours.
constexpr uint32_t kSmallestFile = INO_Cul_SavChecksumOffset + 4 * INO_Cul_SavChecksumWords;

int32_t Platform(int32_t result) {
    revoINO_gst_SavManager.i_LastPlatformResult = result;
    return result;
}

uint8_t* SlotAt(int32_t slot) { return INO_gst_SavManager.p_Image + INO_Cul_SavSlotSize * uint32_t(slot); }

void StoredChecksum(uint32_t* sum) {
    const uint8_t* at = INO_gst_SavManager.p_Image + INO_Cul_SavChecksumOffset;
    for (uint32_t i = 0; i < INO_Cul_SavChecksumWords; ++i) sum[i] = INO_Sav_GetBig32(at + 4 * i);
}

// Title and subtitle of the banner, by locale.
void BannerTexts(uint16_t* title, uint16_t* subtitle) {
    int32_t locale = INO_g_SavHooks.pfn_GetLocaleIndex ? INO_g_SavHooks.pfn_GetLocaleIndex() : 0;
    const char* t = locale == 6 ? "Festavo" : "Zindora";
    const char* s = locale == 6 ? "Korvane" : "Lumeth";
    size_t i = 0;
    for (; t[i] != 0; ++i) title[i] = uint16_t(t[i]);
    title[i] = 0;
    for (i = 0; s[i] != 0; ++i) subtitle[i] = uint16_t(s[i]);
    subtitle[i] = 0;
}

// Texture `index` of a texture file: where its pixels start and how many
// bytes the file holds from there. False for a file that does not hold it.
bool TextureData(const uint8_t* file, uint32_t size, uint32_t index, const uint8_t** data,
                 uint32_t* available) {
    constexpr uint32_t kMagic = 0x0020AF30;
    if (size < 12 || INO_Sav_GetBig32(file) != kMagic) return false;
    uint32_t count = INO_Sav_GetBig32(file + 4);
    uint32_t table = INO_Sav_GetBig32(file + 8);
    if (index >= count || table > size || (size - table) / 8 <= index) return false;
    uint32_t header = INO_Sav_GetBig32(file + table + 8 * index);
    if (header > size || size - header < 12) return false;
    uint32_t offset = INO_Sav_GetBig32(file + header + 8);
    if (offset >= size) return false;
    *data = file + offset;
    *available = size - offset;
    return true;
}

}  // namespace

void INO_Sav_WriteProfile() {
    INO_tdst_SavManager_& m = INO_gst_SavManager;
    if (m.i_CurrentSlot >= 0 && m.i_CurrentSlot < INO_Cl_SavSlotCount) {
        uint8_t* slot = SlotAt(m.i_CurrentSlot);
        INO_Sav_PutBig32(slot + kSlotWordAt, m.aul_SlotWord[m.i_CurrentSlot]);
        memcpy(slot + kSlotDataAt, m.ac_SlotData, INO_Cul_SavDataSize);
        memcpy(slot + kSlotExtraAt, m.ac_SlotExtra, INO_Cul_SavExtraSize);
    }
    uint8_t* global = m.p_Image + INO_Cul_SavGlobalOffset;
    INO_Sav_PutBig32(global, m.ul_GlobalWord);
    memcpy(global + 4, m.ac_GlobalData, INO_Cul_SavDataSize);
    memcpy(global + 4 + INO_Cul_SavDataSize, m.ac_GlobalExtra, INO_Cul_SavExtraSize);
}

void INO_Sav_ReadProfile() {
    INO_tdst_SavManager_& m = INO_gst_SavManager;
    if (m.i_CurrentSlot >= 0 && m.i_CurrentSlot < INO_Cl_SavSlotCount) {
        const uint8_t* slot = SlotAt(m.i_CurrentSlot);
        m.aul_SlotWord[m.i_CurrentSlot] = INO_Sav_GetBig32(slot + kSlotWordAt);
        memcpy(m.ac_SlotData, slot + kSlotDataAt, INO_Cul_SavDataSize);
        memcpy(m.ac_SlotExtra, slot + kSlotExtraAt, INO_Cul_SavExtraSize);
    }
    const uint8_t* global = m.p_Image + INO_Cul_SavGlobalOffset;
    m.ul_GlobalWord = INO_Sav_GetBig32(global);
    memcpy(m.ac_GlobalData, global + 4, INO_Cul_SavDataSize);
    memcpy(m.ac_GlobalExtra, global + 4 + INO_Cul_SavDataSize, INO_Cul_SavExtraSize);
}

int32_t INO_Sav_WriteFile() {
    INO_tdst_SavManager_& m = INO_gst_SavManager;
    revoINO_tdst_SavManager_& d = revoINO_gst_SavManager;
    // The sum becomes the known one only once the file holds it: a write
    // that fails leaves the previous file in place, and that file must not
    // then read as changed behind the program's back.
    uint32_t sum[INO_Cul_SavChecksumWords];
    INO_ComputeCRC(sum, m.p_Image, INO_Cul_SavChecksumOffset);
    for (uint32_t i = 0; i < INO_Cul_SavChecksumWords; ++i)
        INO_Sav_PutBig32(m.p_Image + INO_Cul_SavChecksumOffset + 4 * i, sum[i]);

    NANDFileInfo info;
    int32_t result = Platform(NANDOpen(INO_Csz_SavFileName, &info, NAND_ACCESS_WRITE));
    if (result != NAND_RESULT_OK) {
        LOG_Msg(0, 1, "NANDOpen: Could not open '%s' for writing (%d)\n", INO_Csz_SavFileName, result);
        return result;
    }
    uint32_t size = (m.ul_ImageSize + 31) & ~31u;
    int32_t written = NANDWrite(&info, m.p_Image, size);
    int32_t closed = NANDClose(&info);
    if (written != int32_t(size)) {
        Platform(written);
        LOG_Msg(0, 1, "NANDWrite: '%s' cut short (%d of %u bytes)\n", INO_Csz_SavFileName, written, size);
        return INO_Cl_SavShortWrite;
    }
    if (closed != NAND_RESULT_OK) {
        LOG_Msg(0, 1, "NANDClose: '%s' not kept (%d)\n", INO_Csz_SavFileName, closed);
        return Platform(closed);
    }
    memcpy(d.aul_Checksum, sum, sizeof sum);
    d.i_ChecksumKnown = 1;
    d.i_FileRead = 1;
    return 0;
}

int32_t INO_Sav_ReadFile() {
    INO_tdst_SavManager_& m = INO_gst_SavManager;
    revoINO_tdst_SavManager_& d = revoINO_gst_SavManager;
    NANDFileInfo info;
    int32_t result = Platform(NANDOpen(INO_Csz_SavFileName, &info, NAND_ACCESS_READ));
    if (result != NAND_RESULT_OK) {
        LOG_Msg(0, 1, "NANDOpen: Could not open '%s' for reading\n", INO_Csz_SavFileName);
        return result;
    }
    uint32_t length = 0;
    result = Platform(NANDGetLength(&info, &length));
    if (result != NAND_RESULT_OK) {
        (void)NANDClose(&info);
        return result;
    }
    if (length > m.ul_ImageSize || length < kSmallestFile) {
        (void)NANDClose(&info);
        LOG_Msg(0, 1, "Save '%s' has a wrong length (%u bytes)\n", INO_Csz_SavFileName, length);
        return INO_Cl_SavUnsound;
    }
    int32_t got = NANDRead(&info, m.p_Image, length);
    (void)NANDClose(&info);
    if (got != int32_t(length)) {
        Platform(got);
        return got < 0 ? got : (got == 0 ? INO_Cl_SavUnsound : got);
    }
    uint32_t stored[INO_Cul_SavChecksumWords];
    StoredChecksum(stored);
    if (d.i_ChecksumKnown && !INO_bCheckCRC(d.aul_Checksum, stored)) {
        LOG_Msg(0, 1, "Save '%s' changed since it was last read or written\n", INO_Csz_SavFileName);
        return INO_Cl_SavUnsound;
    }
    uint32_t sum[INO_Cul_SavChecksumWords];
    INO_ComputeCRC(sum, m.p_Image, INO_Cul_SavChecksumOffset);
    memcpy(d.aul_Checksum, sum, sizeof sum);
    d.i_ChecksumKnown = 1;
    if (!INO_bCheckCRC(sum, stored)) {
        LOG_Msg(0, 1, "Save '%s' fails its checksum\n", INO_Csz_SavFileName);
        return INO_Cl_SavUnsound;
    }
    d.i_FileRead = 1;
    return 0;
}

// A file that is there but cannot be opened or read: damage, or a file the
// console memory may not read, which is said in one line naming the file and
// why, and left as it is.
static int32_t NotOpened(const char* name, int32_t result) {
    if (result == NAND_RESULT_CORRUPT || result == NAND_RESULT_ECC_CRIT) return NAND_RESULT_INVALID;
    char host[512];
    const std::string file = OSHostQuoted(NANDHostPath(name, host, sizeof host) ? host : name);
    // An error, not a diagnostic: the player is told in a normal run that
    // the game goes on without saving, and which file to look at.
    const char* why = NANDHostWhyRefused();
    if (why[0] != 0) {
        LOG_Msg(0, 2, "No save: %s cannot be read (%s); it is left as it is, and the game goes on without saving\n",
                file.c_str(), why);
    } else {
        LOG_Msg(0, 2,
                "No save: %s cannot be read (the console memory refused it, result %d); it is left as it is, and "
                "the game goes on without saving\n",
                file.c_str(), result);
    }
    return INO_Cl_SavUnreadable;
}

bool INO_Sav_IsDamage(int32_t readResult) {
    if (readResult == INO_Cl_SavUnsound || readResult == NAND_RESULT_CORRUPT || readResult == NAND_RESULT_ECC_CRIT ||
        readResult > 0)
        return true;
    (void)NotOpened(INO_Csz_SavFileName, readResult);
    return false;
}

int32_t INO_Sav_CheckAllSavefilesPresence() {
    NANDFileInfo info;
    int32_t result = Platform(NANDOpen(INO_Csz_SavFileName, &info, NAND_ACCESS_READ));
    if (result == NAND_RESULT_NOEXISTS) return NAND_RESULT_NOEXISTS;
    if (result != NAND_RESULT_OK) return NotOpened(INO_Csz_SavFileName, result);
    (void)NANDClose(&info);
    result = Platform(NANDOpen(INO_Csz_SavBannerName, &info, NAND_ACCESS_READ));
    if (result == NAND_RESULT_NOEXISTS) return NAND_RESULT_NOEXISTS;
    if (result != NAND_RESULT_OK) return NotOpened(INO_Csz_SavBannerName, result);
    (void)NANDClose(&info);
    return NAND_RESULT_OK;
}

void INO_Sav_CalculateRequiredFSBlocksAndINodes(uint32_t* blocks, uint32_t* inodes) {
    *blocks = 11;
    *inodes = 1;
    NANDFileInfo info;
    if (NANDOpen(INO_Csz_SavBannerName, &info, NAND_ACCESS_READ) == NAND_RESULT_OK) {
        (void)NANDClose(&info);
        return;
    }
    *blocks += 2;
    *inodes += 1;
}

uint8_t* INO_Sav_LoadBannerTexture(uint32_t* size) {
    *size = 0;
    GC_file* file = GC_fOpen(INO_Csz_SavBannerTexture, "rb");
    if (file == nullptr) {
        LOG_Msg(0, 1, "Save banner: cannot open '%s'\n", INO_Csz_SavBannerTexture);
        Platform(NAND_RESULT_FATAL_ERROR);
        return nullptr;
    }
    uint32_t length = file->ul_Length;
    uint8_t* buffer = static_cast<uint8_t*>(_MEM_p_AllocAlign((length + 31) & ~31u, 32, "INO::CHAR::Name"));
    bool ok = buffer != nullptr && GC_fRead(file, buffer, length) == int32_t(length);
    (void)GC_fClose(file);
    if (!ok) {
        if (buffer != nullptr) _MEM_Free(buffer);
        LOG_Msg(0, 1, "Save banner: cannot read '%s'\n", INO_Csz_SavBannerTexture);
        Platform(NAND_RESULT_FATAL_ERROR);
        return nullptr;
    }
    *size = length;
    return buffer;
}

void INO_Sav_FreeBannerTexture(uint8_t* texture) {
    if (texture != nullptr) _MEM_Free(texture);
}

// Builds "/tmp/banner.bin"; 0 or the platform's result.
static int32_t CreateBannerFile(const uint8_t* texture, uint32_t textureSize) {
    const uint8_t* banner = nullptr;
    const uint8_t* icon = nullptr;
    uint32_t bannerBytes = 0;
    uint32_t iconBytes = 0;
    if (!TextureData(texture, textureSize, 0, &banner, &bannerBytes) ||
        !TextureData(texture, textureSize, 1, &icon, &iconBytes)) {
        LOG_Msg(0, 1, "Save banner: '%s' does not hold two textures\n", INO_Csz_SavBannerTexture);
        return Platform(NAND_RESULT_FATAL_ERROR);
    }
    int32_t result = Platform(NANDCreate(INO_Csz_SavBannerTemp, NAND_PERM_OWNER_READ | NAND_PERM_OWNER_WRITE, 0));
    // One left by an attempt whose move failed is written over: its
    // "exists" must not pass for a banner in place.
    if (result != NAND_RESULT_OK && result != NAND_RESULT_EXISTS) return result;
    NANDFileInfo info;
    result = Platform(NANDOpen(INO_Csz_SavBannerTemp, &info, NAND_ACCESS_WRITE));
    if (result != NAND_RESULT_OK) return result;

    auto* block = static_cast<NANDBanner*>(_MEM_p_AllocAlign(sizeof(NANDBanner), 32, "INO::NANDBanner"));
    if (block == nullptr) {
        (void)NANDClose(&info);
        return Platform(NAND_RESULT_ALLOC_FAILED);
    }
    memset(block, 0, sizeof(NANDBanner));
    uint16_t title[NAND_BANNER_COMMENT_CHARS];
    uint16_t subtitle[NAND_BANNER_COMMENT_CHARS];
    BannerTexts(title, subtitle);
    NANDInitBanner(block, NAND_BANNER_FLAG_NOTCOPY, title, subtitle);
    memcpy(block->bannerTexture, banner,
           bannerBytes < NAND_BANNER_TEXTURE_SIZE ? bannerBytes : NAND_BANNER_TEXTURE_SIZE);
    memcpy(block->iconTexture[0], icon, iconBytes < NAND_BANNER_ICON_SIZE ? iconBytes : NAND_BANNER_ICON_SIZE);
    static_assert(NANDBannerSize(1) == INO_Cul_SavBannerSize);
    int32_t written = NANDWrite(&info, block, INO_Cul_SavBannerSize);
    _MEM_Free(block);
    int32_t closed = NANDClose(&info);
    if (written != int32_t(INO_Cul_SavBannerSize)) return Platform(written < 0 ? written : NAND_RESULT_UNKNOWN);
    return Platform(closed);
}

int32_t INO_Sav_CreateFile(const uint8_t* bannerTexture, uint32_t textureSize) {
    revoINO_tdst_SavManager_& d = revoINO_gst_SavManager;
    INO_Sav_WriteProfile();
    int32_t result = Platform(NANDCreate(INO_Csz_SavFileName, NAND_PERM_OWNER_READ | NAND_PERM_OWNER_WRITE, 0));
    const bool existed = result == NAND_RESULT_EXISTS;
    // A retry finds the file this creation made and goes on from it.
    if (result == NAND_RESULT_OK) d.i_CreationUnfinished = 1;
    if (existed) {
        // A save without its banner: its slots are read, not taken on
        // trust, so that the next save of one slot keeps the others. A file
        // that does not read is a failed creation, never a valid save.
        result = INO_Sav_ReadFile();
        if (result != 0) return result < 0 ? result : NAND_RESULT_UNKNOWN;
        INO_Sav_ReadProfile();
    } else {
        if (result != NAND_RESULT_OK) return result;
        result = INO_Sav_WriteFile();
        if (result != 0) return result < 0 ? result : NAND_RESULT_UNKNOWN;
    }
    // A creation retried after its banner failed to move finds the save
    // file already there: the save only counts as created once the banner
    // is in place too, or every later start would ask to create it again.
    NANDFileInfo info;
    if (existed && NANDOpen(INO_Csz_SavBannerName, &info, NAND_ACCESS_READ) == NAND_RESULT_OK) {
        (void)NANDClose(&info);
        d.i_FileValid = 1;
        d.i_CreationUnfinished = 0;
        return NAND_RESULT_EXISTS;
    }
    result = CreateBannerFile(bannerTexture, textureSize);
    if (result != NAND_RESULT_OK) return result;
    char home[NAND_MAX_PATH];
    result = Platform(NANDGetHomeDir(home));
    if (result != NAND_RESULT_OK) return result;
    result = Platform(NANDMove(INO_Csz_SavBannerTemp, home));
    if (result != NAND_RESULT_OK) return result;
    d.i_FileValid = 1;
    d.i_CreationUnfinished = 0;
    return 0;
}

void INO_Sav_AbandonCreation() {
    revoINO_tdst_SavManager_& d = revoINO_gst_SavManager;
    (void)NANDDelete(INO_Csz_SavBannerTemp);
    if (d.i_CreationUnfinished) {
        (void)NANDDelete(INO_Csz_SavFileName);
        d.i_ChecksumKnown = 0;
    }
    d.i_CreationUnfinished = 0;
}

void INO_Sav_DeleteFile() {
    char home[NAND_MAX_PATH];
    (void)NANDGetHomeDir(home);
    for (const char* name : {INO_Csz_SavFileName, INO_Csz_SavBannerName, "ZINDORA"}) {
        Platform(NANDDelete(name));
    }
    revoINO_gst_SavManager.i_ChecksumKnown = 0;
}
