// Save games: the boot check, creation, saving and loading through the
// requests and the frame update; refused files and the prompts; a save cut
// by a fault at every 4 KiB boundary leaves the previous save loadable.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/base/save/ino_sav.h"
#include "engine/base/save/ino_sav_local.h"
#include "engine/testing/engine_memory.h"
#include "platform/dvd/dvd.h"
#include "platform/nand/nand.h"

namespace {

// A texture file of two textures (the banner image and its icon), each
// filled with one byte value.
std::vector<uint8_t> TwoTextureFile() {
    // The order is the one the banner checks rely on: index 0, the banner image, is filled with
    // 0xB0 and index 1, the icon, with 0xB1.
    const uint32_t sizes[2] = {NAND_BANNER_TEXTURE_SIZE, NAND_BANNER_ICON_SIZE};
    // Room for everything ahead of the pixels, 100 bytes in all: a 12-byte head, two 8-byte
    // entries at 12 and 20, then two 36-byte headers at 28 and 64.
    std::vector<uint8_t> file(12 + 16 + 2 * 36, 0);
    // Asks the vector for its data pointer on each call, because the resize in the loop may move
    // the bytes; a pointer taken once up front could be left dangling.
    auto put = [&](uint32_t at, uint32_t v) { INO_Sav_PutBig32(file.data() + at, v); };
    put(0, 0x0020AF30);
    put(4, 2);
    put(8, 12);
    for (uint32_t i = 0; i < 2; ++i) {
        uint32_t header = 28 + 36 * i;
        put(12 + 8 * i, header);
        // Taken before the file grows, so it is where this texture's bytes will start: 100 for the
        // first, 100 + NAND_BANNER_TEXTURE_SIZE for the second.
        uint32_t data = uint32_t(file.size());
        put(header + 8, data);
        file.resize(file.size() + sizes[i], uint8_t(0xB0 + i));
    }
    return file;
}

// Counted at namespace scope because the hook that raises it is a lambda without captures and so
// cannot reach the fixture. SetUp puts it back to 0 for each test.
int32_t g_dataManagerCalls = 0;

// Gives each test its own temporary folder, with one subfolder as the disc and one as the console
// memory, and drives the module as the game would: a request posts the work and the frame update
// carries it out. State is read back through requests, straight from the module's globals, or from
// the host files.
class SaveTest : public EngineBaseMemoryTest {
protected:
    // The order matters: engine memory first, then the disc's contents, then DVDInit over them,
    // then the console memory without faults, and the module's start last. A fatal assertion here
    // keeps the test body from running.
    void SetUp() override {
        EngineBaseMemoryTest::SetUp();
        // A writable array and not a string literal, since mkdtemp writes the chosen name over the
        // X's.
        char pattern[] = "/tmp/save_test_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        std::filesystem::create_directories(root_ + "/disc");
        WriteDisc("bannericons.tpl", TwoTextureFile());
        ASSERT_TRUE(DVDHostSetRoot((root_ + "/disc").c_str()));
        DVDInit();
        ASSERT_TRUE(NANDHostSetRoot((root_ + "/nand").c_str()));
        NANDHostClearFaults();
        g_dataManagerCalls = 0;
        // The first hook stays null; only the second, which opens the console's data management,
        // is watched.
        INO_g_SavHooks = INO_tdst_SavHooks{nullptr, [] { ++g_dataManagerCalls; }};
        StartProgram();
    }
    // Undoes SetUp with the engine memory last. An image still held after the module closes is
    // freed while that memory is up, and the pointer is cleared because the manager is a global
    // that outlives the test.
    void TearDown() override {
        INO_SavCloseModule();
        if (INO_gst_SavManager.p_Image != nullptr) _MEM_Free(INO_gst_SavManager.p_Image);
        INO_gst_SavManager.p_Image = nullptr;
        INO_g_SavHooks = INO_tdst_SavHooks{};
        NANDHostClearFaults();
        std::filesystem::remove_all(root_);
        EngineBaseMemoryTest::TearDown();
    }

    // The stream is a temporary, so it is flushed and closed when the statement ends and the file
    // is complete on return.
    void WriteDisc(const std::string& name, const std::vector<uint8_t>& bytes) {
        std::ofstream(root_ + "/disc/" + name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    // A fresh start of the program: the module starts again and forgets
    // what it knew of the file.
    void StartProgram() { INO_SavInitModule(); }
    void Frames(int n) {
        for (int i = 0; i < n; ++i) INO_Save_Update();
    }
    // The request function gives a signed number while the status constants are unsigned; the cast
    // keeps the comparisons between like types.
    uint32_t Status() { return uint32_t(INO_i_SavRequest(INO_Cl_SavGetStatus, 0)); }
    // The request's own result is dropped, so a test learns what the answer did from the status or
    // from INO_Cl_SavGetResult. One frame is enough to carry an answer out, creation included.
    void Answer(int32_t answer) {
        (void)INO_i_SavRequest(INO_Cl_SavAnswer, answer);
        Frames(1);
    }
    std::string HostPath(const char* nandPath) {
        char path[512];
        // EXPECT and not ASSERT, which returns without a value and would not compile in a function
        // that returns a string.
        EXPECT_TRUE(NANDHostPath(nandPath, path, sizeof path));
        return path;
    }
    // A missing file gives an empty vector, just as an empty one does. Tests that must tell the
    // two apart ask the file system with exists.
    std::vector<uint8_t> HostFile(const char* nandPath) {
        std::ifstream in(HostPath(nandPath), std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
    }
    // Replaces the whole content, so a shorter vector really leaves a shorter file. This goes
    // behind the module's back: nothing it remembers of the file is updated.
    void PutHostFile(const char* nandPath, const std::vector<uint8_t>& bytes) {
        std::ofstream(HostPath(nandPath), std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }

    // Boot check on an empty memory, answered "create".
    void BootAndCreate() {
        // The ASSERTs here leave only this helper, not the calling test, which then runs on.
        ASSERT_EQ(INO_i_SavRequest(INO_Cl_SavBootCheck, 0), 0);
        Frames(2);
        ASSERT_EQ(Status(), INO_Cul_SavStatusAskCreate);
        // Saving stays refused while the creation prompt is open; it is allowed only after the
        // file has been made.
        EXPECT_EQ(INO_i_SavRequest(INO_Cl_SavCanSave, 0), 0);
        Answer(INO_Cl_SavAnswerCreate);
        ASSERT_EQ(INO_i_SavRequest(INO_Cl_SavGetResult, 0), INO_Cl_SavResultCreated);
        ASSERT_EQ(INO_i_SavRequest(INO_Cl_SavCanSave, 0), 1);
    }
    // Fills the working memory with a different pattern per area, so that a mix-up shows. With
    // 0x42 the slot word is 0x01020342, the global word 0xA0B0C042, the slot data 0x42, the global
    // data 0xBD and the extra data 0x43. Only the slot word is kept per slot; the other areas are
    // shared, so the Save that follows must name the same slot.
    void FillSlot(int32_t slot, uint8_t value) {
        INO_gst_SavManager.aul_SlotWord[slot] = 0x01020300u + value;
        INO_gst_SavManager.ul_GlobalWord = 0xA0B0C000u + value;
        memset(INO_gst_SavManager.ac_SlotData, value, INO_Cul_SavDataSize);
        memset(INO_gst_SavManager.ac_GlobalData, value ^ 0xFF, INO_Cul_SavDataSize);
        memset(INO_gst_SavManager.ac_SlotExtra, value + 1, INO_Cul_SavExtraSize);
    }
    // Leaves the outcome to the caller, because some tests make the write fail. Busy reads 1
    // between the request and the frame that does the writing.
    void Save(int32_t slot) {
        ASSERT_EQ(INO_i_SavRequest(INO_Cl_SavSave, slot), 0);
        EXPECT_EQ(INO_i_SavRequest(INO_Cl_SavIsBusy, 0), 1);
        Frames(1);
    }
    // Boot check then load of the slot in a fresh program; the slot's first
    // data byte, or -1 when it did not load.
    int LoadInFreshProgram(int32_t slot) {
        // Closing and starting again makes the module forget the file, so what loads afterwards
        // has to come from the console memory.
        INO_SavCloseModule();
        StartProgram();
        (void)INO_i_SavRequest(INO_Cl_SavBootCheck, slot);
        Frames(1);
        // A sound boot check ends idle with saving allowed. A refused file stops here, and its
        // status stays readable for the caller after the -1.
        if (Status() != INO_Cul_SavStatusIdle || INO_i_SavRequest(INO_Cl_SavCanSave, 0) != 1) return -1;
        if (INO_i_SavRequest(INO_Cl_SavLoad, slot) != 0) return -1;
        // A load is given two frames before its status is looked at, where a save needs one.
        Frames(2);
        if (Status() != INO_Cul_SavStatusLoaded) return -1;
        return INO_gst_SavManager.ac_SlotData[0];
    }

    // Holds the disc and nand subfolders; TearDown removes the whole tree.
    std::string root_;
};

TEST_F(SaveTest, BootCheckCreateSaveAndReloadInAFreshProgram) {
    BootAndCreate();
    std::vector<uint8_t> banner = HostFile("banner.bin");
    ASSERT_EQ(banner.size(), INO_Cul_SavBannerSize);
    EXPECT_EQ(INO_Sav_GetBig32(banner.data()), NAND_BANNER_SIGNATURE);
    EXPECT_EQ(INO_Sav_GetBig32(banner.data() + 4), NAND_BANNER_FLAG_NOTCOPY);
    // The text is stored as 16-bit characters, high byte first, ending in a zero character.
    // Spelling out the bytes keeps the check free of the host's byte order.
    const uint8_t zindora[] = {0, 'Z', 0, 'i', 0, 'n', 0, 'd', 0, 'o', 0, 'r', 0, 'a', 0, 0};
    EXPECT_EQ(memcmp(banner.data() + 32, zindora, sizeof zindora), 0);
    // The fill bytes show which texture landed where: the image starts at byte 160 and the icon
    // follows it with no gap.
    EXPECT_EQ(banner[160], 0xB0);
    EXPECT_EQ(banner[160 + NAND_BANNER_TEXTURE_SIZE], 0xB1);

    FillSlot(1, 0x42);
    Save(1);
    EXPECT_EQ(Status(), INO_Cul_SavStatusSaved);
    EXPECT_EQ(INO_i_SavRequest(INO_Cl_SavIsBusy, 0), 0);
    std::vector<uint8_t> file = HostFile(INO_Csz_SavFileName);
    ASSERT_EQ(file.size(), INO_Cul_SavFileSize);
    // The slot word is big-endian at the slot's place; the checksum covers
    // the file up to its own place.
    EXPECT_EQ(INO_Sav_GetBig32(file.data() + INO_Cul_SavSlotSize), 0x01020342u);
    EXPECT_EQ(INO_Sav_GetBig32(file.data() + INO_Cul_SavGlobalOffset), 0xA0B0C042u);
    uint32_t sum[8];
    // Run over the bytes read back from the file, so it also shows that the stored sum was taken
    // over exactly what was written. The function's own arithmetic is checked in the next test.
    INO_ComputeCRC(sum, file.data(), INO_Cul_SavChecksumOffset);
    for (uint32_t i = 0; i < 8; ++i)
        EXPECT_EQ(INO_Sav_GetBig32(file.data() + INO_Cul_SavChecksumOffset + 4 * i), sum[i]);

    EXPECT_EQ(LoadInFreshProgram(1), 0x42);
    EXPECT_EQ(INO_gst_SavManager.aul_SlotWord[1], 0x01020342u);
    EXPECT_EQ(INO_gst_SavManager.ul_GlobalWord, 0xA0B0C042u);
    // The shared areas must come back too: 0x42 ^ 0xFF is 0xBD in the global data, and 0x42 + 1 is
    // 0x43 in the extra data.
    EXPECT_EQ(INO_gst_SavManager.ac_GlobalData[100], 0x42 ^ 0xFF);
    EXPECT_EQ(INO_gst_SavManager.ac_SlotExtra[799], 0x43);
}

TEST_F(SaveTest, ChecksumStartsFromItsSeedsAndRotatesThroughTheAccumulators) {
    uint32_t sum[8];
    // With length 0 no byte is read, so null is allowed and the seeds come out untouched: 17, 94,
    // 277, 566 and so on.
    INO_ComputeCRC(sum, nullptr, 0);
    for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(sum[i], 53 * i * i + 24 * i + 17);
    // Three big-endian words: 1, 256 and 0xFFFFFFFF. They land in accumulators 5, 0 and 3, each
    // three places on from the one before, modulo 8.
    const uint8_t words[12] = {0, 0, 0, 1, 0, 0, 1, 0, 0xFF, 0xFF, 0xFF, 0xFF};
    INO_ComputeCRC(sum, words, sizeof words);
    // Seed 5 is 1325 + 120 + 17 = 1462, and the first word makes it 1463.
    EXPECT_EQ(sum[5], 53u * 25 + 24 * 5 + 17 + 1);
    EXPECT_EQ(sum[0], 17u + 256);
    // Adding 0xFFFFFFFF wraps round in 32 bits and so takes one away: 566 becomes 565.
    EXPECT_EQ(sum[3], 53u * 9 + 24 * 3 + 17 - 1);
}

// A save rewrites the file as a whole, so the slots not being saved have to come from the file's
// bytes as last read or written, not from the working memory.
TEST_F(SaveTest, SavingOneSlotKeepsTheOthersAsLastRead) {
    BootAndCreate();
    FillSlot(0, 0x10);
    Save(0);
    FillSlot(2, 0x30);
    Save(2);
    ASSERT_EQ(LoadInFreshProgram(0), 0x10);
    // Overwrites the shared slot data that held slot 0 after the load. Slot 0 can survive the next
    // save only through the file image.
    FillSlot(1, 0x20);
    Save(1);
    EXPECT_EQ(LoadInFreshProgram(0), 0x10);
    EXPECT_EQ(LoadInFreshProgram(1), 0x20);
    EXPECT_EQ(LoadInFreshProgram(2), 0x30);
}

TEST_F(SaveTest, RequestsOutsideTheSlotsAreRefusedAndChangeNothing) {
    BootAndCreate();
    // A slot that is neither the usual 0 nor one of the refused values, so any change to it would
    // show.
    INO_gst_SavManager.i_CurrentSlot = 1;
    for (int32_t code : {INO_Cl_SavLoad, INO_Cl_SavSave, INO_Cl_SavBootCheck}) {
        // The slots run from 0 to 2; these are the nearest values outside, one on each side.
        for (int32_t slot : {3, -1}) {
            SCOPED_TRACE(code);
            EXPECT_EQ(INO_i_SavRequest(code, slot), -1);
            EXPECT_EQ(INO_gst_SavManager.i_CurrentSlot, 1);
            // Not busy means that the refused request left no work behind for the next frame.
            EXPECT_EQ(INO_i_SavRequest(INO_Cl_SavIsBusy, 0), 0);
        }
    }
}

TEST_F(SaveTest, ACorruptedSaveIsRefusedAndCanBeDeleted) {
    BootAndCreate();
    FillSlot(0, 0x11);
    Save(0);
    std::vector<uint8_t> file = HostFile(INO_Csz_SavFileName);
    struct Case {
        const char* why;
        size_t at;  // byte flipped; SIZE_MAX cuts the file instead
    };
    const Case cases[] = {{"a data byte", 5000},
                          {"a checksum byte", INO_Cul_SavChecksumOffset + 3},
                          {"cut short", SIZE_MAX}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // Starts again from the good bytes, so the cases do not add up and each file has a single
        // fault.
        std::vector<uint8_t> bad = file;
        if (c.at == SIZE_MAX) bad.resize(100000);
        else bad[c.at] ^= 0x01;
        PutHostFile(INO_Csz_SavFileName, bad);
        EXPECT_EQ(LoadInFreshProgram(0), -1);
        EXPECT_EQ(Status(), INO_Cul_SavStatusCorrupt);
        EXPECT_EQ(revoINO_gst_SavManager.i_State, INO_e_SavCorrupt);
        EXPECT_EQ(INO_i_SavRequest(INO_Cl_SavCanSave, 0), 0);
        Answer(INO_Cl_SavAnswerGoOn);
        EXPECT_EQ(INO_i_SavRequest(INO_Cl_SavGetResult, 0), INO_Cl_SavResultWentOn);
        // Going on from a corrupt save keeps the corrupt state, unlike the creation prompts, which
        // go back to idle. The file is left as it is.
        EXPECT_EQ(revoINO_gst_SavManager.i_State, INO_e_SavCorrupt);
    }
    // Answers the prompt left by the last case above, which is still open because going on did not
    // end the corrupt state. Deleting takes the banner along with the save.
    Answer(INO_Cl_SavAnswerDelete);
    EXPECT_EQ(INO_i_SavRequest(INO_Cl_SavGetResult, 0), INO_Cl_SavResultDeleted);
    EXPECT_EQ(Status(), INO_Cul_SavStatusIdle);
    EXPECT_TRUE(HostFile(INO_Csz_SavFileName).empty());
    EXPECT_TRUE(HostFile(INO_Csz_SavBannerName).empty());
}

TEST_F(SaveTest, AFileChangedBehindTheProgramReadsAsUnsound) {
    BootAndCreate();
    FillSlot(0, 0x01);
    Save(0);
    std::vector<uint8_t> older = HostFile(INO_Csz_SavFileName);
    FillSlot(0, 0x02);
    Save(0);
    // Makes the 0x02 file the one the module remembers, before the 0x01 file is put in its place.
    ASSERT_EQ(LoadInFreshProgram(0), 0x02);
    // A whole, sound file, but not the one this program last read.
    PutHostFile(INO_Csz_SavFileName, older);
    // Called directly, not through a request, to see the read's own result. The older file carries
    // a matching checksum, so only the comparison with what was last read can refuse it.
    EXPECT_EQ(INO_Sav_ReadFile(), INO_Cl_SavUnsound);
}

TEST_F(SaveTest, ASaveCutAtEvery4KiBBoundaryLeavesThePreviousSaveLoadable) {
    BootAndCreate();
    FillSlot(0, 0x5A);
    Save(0);
    ASSERT_EQ(Status(), INO_Cul_SavStatusSaved);
    // Runs through 0, 4096, 8192 and so on below the file size; at 0 no byte of the new save gets
    // written.
    for (uint32_t cut = 0; cut < INO_Cul_SavFileSize; cut += 4096) {
        SCOPED_TRACE(cut);
        // Differs from the saved 0x5A, so the byte loaded below tells the old save from the new
        // one.
        FillSlot(0, 0xC3);
        NANDHostCutNextWriteAt(cut);
        Save(0);
        EXPECT_EQ(Status(), INO_Cul_SavStatusWriteFailed);
        // The writing mark must be cleared after a failure as well.
        EXPECT_EQ(INO_i_CheckIfWriting(), 0);
        Answer(INO_Cl_SavAnswerGoOn);
        EXPECT_EQ(INO_i_SavRequest(INO_Cl_SavGetResult, 0), INO_Cl_SavResultWentOn);
        // Also readies the next round: the fresh start lifts the block on saving that going on has
        // set. ASSERT stops at the first cut that loses the save.
        ASSERT_EQ(LoadInFreshProgram(0), 0x5A);
    }
}

TEST_F(SaveTest, PromptsForRoomFilesAndCreationFailures) {
    struct Case {
        const char* why;
        uint32_t freeBlocks, freeInodes;
        // Result forced on the create call, or 0 when the boot check itself is expected to refuse
        // for lack of room.
        int32_t createFault;
        uint32_t status;
        int32_t state;
    };
    const Case cases[] = {
        {"no space", 12, 100, 0, INO_Cul_SavStatusNoSpace, INO_e_SavNoSpace},
        {"too many files", 100, 1, 0, INO_Cul_SavStatusTooManyFiles, INO_e_SavTooManyFiles},
        {"memory corrupt at creation", 100, 100, NAND_RESULT_CORRUPT,
         INO_Cul_SavStatusMemoryCorrupt, INO_e_SavMemoryCorrupt},
        {"creation refused", 100, 100, NAND_RESULT_MAXFILES, INO_Cul_SavStatusCreateFailed, INO_e_SavCreateFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        NANDHostClearFaults();
        // Comes after the clear, which also lifts the limits on free room; the retry at the end of
        // this test relies on that to get past the 12 blocks.
        NANDHostSetFree(c.freeBlocks, c.freeInodes);
        StartProgram();
        (void)INO_i_SavRequest(INO_Cl_SavBootCheck, 0);
        Frames(2);
        if (c.createFault != 0) {
            ASSERT_EQ(Status(), INO_Cul_SavStatusAskCreate);
            // Armed only once the prompt is up, so that it meets the creation started by the
            // answer.
            NANDHostFailNext(NANDHostCall::Create, c.createFault);
            Answer(INO_Cl_SavAnswerCreate);
        }
        EXPECT_EQ(Status(), c.status);
        EXPECT_EQ(revoINO_gst_SavManager.i_State, c.state);
        Answer(INO_Cl_SavAnswerGoOn);
        EXPECT_EQ(INO_i_SavRequest(INO_Cl_SavGetResult, 0), INO_Cl_SavResultWentOn);
        // Back to idle, yet saving stays off: the player went on without a save file.
        EXPECT_EQ(INO_i_SavRequest(INO_Cl_SavCanSave, 0), 0);
        EXPECT_EQ(revoINO_gst_SavManager.i_State, INO_e_SavIdle);
    }

    // Data management from the no-space prompt goes to the console.
    NANDHostSetFree(12, 100);
    StartProgram();
    (void)INO_i_SavRequest(INO_Cl_SavBootCheck, 0);
    Frames(2);
    Answer(INO_Cl_SavAnswerDataManager);
    EXPECT_EQ(g_dataManagerCalls, 1);
    EXPECT_EQ(INO_i_SavRequest(INO_Cl_SavGetResult, 0), INO_Cl_SavResultDataManager);

    // A refused creation can be tried again.
    NANDHostClearFaults();
    StartProgram();
    (void)INO_i_SavRequest(INO_Cl_SavBootCheck, 0);
    Frames(2);
    // Good for one call only, so the retry below succeeds without the faults being cleared.
    NANDHostFailNext(NANDHostCall::Create, NAND_RESULT_MAXFILES);
    Answer(INO_Cl_SavAnswerCreate);
    ASSERT_EQ(Status(), INO_Cul_SavStatusCreateFailed);
    Answer(INO_Cl_SavAnswerRetry);
    EXPECT_EQ(INO_i_SavRequest(INO_Cl_SavGetResult, 0), INO_Cl_SavResultCreated);
    EXPECT_EQ(INO_i_SavRequest(INO_Cl_SavCanSave, 0), 1);
}

TEST_F(SaveTest, MissingBannerWithASaveReadsTheSaveAndSavingOneSlotKeepsTheOthers) {
    BootAndCreate();
    FillSlot(0, 0x77);
    Save(0);
    FillSlot(2, 0x99);
    Save(2);
    std::filesystem::remove(HostPath(INO_Csz_SavBannerName));
    StartProgram();
    (void)INO_i_SavRequest(INO_Cl_SavBootCheck, 1);
    Frames(2);
    // One missing file is enough for the creation prompt, even though the save itself is there.
    ASSERT_EQ(Status(), INO_Cul_SavStatusAskCreate);
    Answer(INO_Cl_SavAnswerCreate);
    EXPECT_EQ(INO_i_SavRequest(INO_Cl_SavGetResult, 0), INO_Cl_SavResultCreated);
    // The answer "create" read the existing save instead of making a new one over it.
    EXPECT_EQ(revoINO_gst_SavManager.i_FileValid, 1);
    // The file's global block came with it, as a sound boot check brings it.
    EXPECT_EQ(INO_gst_SavManager.ul_GlobalWord, 0xA0B0C099u);
    // No slot was loaded in this program, so slots 0 and 2 can reach the new file only through the
    // image read during the creation.
    FillSlot(1, 0x20);
    Save(1);
    ASSERT_EQ(Status(), INO_Cul_SavStatusSaved);
    // The banner is still missing, so the file is looked at directly.
    const std::vector<uint8_t> file = HostFile(INO_Csz_SavFileName);
    ASSERT_EQ(file.size(), INO_Cul_SavFileSize);
    const uint8_t expected[3] = {0x77, 0x20, 0x99};
    for (uint32_t slot = 0; slot < 3; ++slot) {
        SCOPED_TRACE(slot);
        // A slot's block opens with its 4-byte word, so its data starts at byte 4. For slot 2 the
        // data byte is 0x99 and the word 0x01020399.
        EXPECT_EQ(file[INO_Cul_SavSlotSize * slot + 4], expected[slot]);
        EXPECT_EQ(INO_Sav_GetBig32(file.data() + INO_Cul_SavSlotSize * slot), 0x01020300u + expected[slot]);
    }
}

TEST_F(SaveTest, MissingBannerWithAnUnsoundSaveIsAFailedCreation) {
    BootAndCreate();
    FillSlot(0, 0x77);
    Save(0);
    std::vector<uint8_t> file = HostFile(INO_Csz_SavFileName);
    file[5000] ^= 0x01;
    PutHostFile(INO_Csz_SavFileName, file);
    std::filesystem::remove(HostPath(INO_Csz_SavBannerName));
    StartProgram();
    (void)INO_i_SavRequest(INO_Cl_SavBootCheck, 0);
    Frames(2);
    ASSERT_EQ(Status(), INO_Cul_SavStatusAskCreate);
    Answer(INO_Cl_SavAnswerCreate);
    EXPECT_EQ(Status(), INO_Cul_SavStatusCreateFailed);
    EXPECT_EQ(revoINO_gst_SavManager.i_FileValid, 0);
    EXPECT_EQ(INO_i_SavRequest(INO_Cl_SavCanSave, 0), 0);
    // Byte for byte the damaged file: a creation that finds an unsound save fails and does not
    // write over it.
    EXPECT_EQ(HostFile(INO_Csz_SavFileName), file);
}

// A write that fails at any step is reported as failed, and the file it
// left in place still loads in the same program.
TEST_F(SaveTest, AFailedWriteIsReportedAndTheUntouchedSaveStillLoads) {
    struct Case {
        const char* why;
        NANDHostCall call;  // Write with result 0: the write is cut short
        int32_t result;
    };
    const Case cases[] = {{"open refused", NANDHostCall::Open, NAND_RESULT_ACCESS},
                          {"write cut short", NANDHostCall::Write, 0},
                          {"close fails", NANDHostCall::Close, NAND_RESULT_ECC_CRIT},
                          {"memory corrupt at close", NANDHostCall::Close, NAND_RESULT_CORRUPT}};
    BootAndCreate();
    FillSlot(0, 0x5A);
    Save(0);
    ASSERT_EQ(Status(), INO_Cul_SavStatusSaved);
    const std::vector<uint8_t> saved = HostFile(INO_Csz_SavFileName);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        FillSlot(0, 0xC3);
        // A result of 0 is no error to inject, so this case cuts the write after 8192 bytes
        // instead.
        if (c.result == 0) NANDHostCutNextWriteAt(8192);
        else NANDHostFailNext(c.call, c.result);
        Save(0);
        // A corrupt console memory has its own prompt, whichever step reports it; the other
        // failures share one.
        EXPECT_EQ(Status(), c.result == NAND_RESULT_CORRUPT ? INO_Cul_SavStatusMemoryCorrupt
                                                            : INO_Cul_SavStatusWriteFailed);
        // Holds for the close failures too, where the new bytes had already been written: the old
        // file is replaced only after a good close.
        EXPECT_EQ(HostFile(INO_Csz_SavFileName), saved);
        Answer(INO_Cl_SavAnswerGoOn);
        EXPECT_EQ(INO_i_SavRequest(INO_Cl_SavGetResult, 0), INO_Cl_SavResultWentOn);
        // The same program: the load reads the file again and knows it as
        // the one it last wrote. (Going on blocked saving; the next case
        // saves again.)
        INO_gst_SavManager.ac_SlotData[0] = 0;
        // Lifted by hand, because starting the module again would also lose its memory of the last
        // write, which this load depends on.
        revoINO_gst_SavManager.i_Blocked = 0;
        ASSERT_EQ(INO_i_SavRequest(INO_Cl_SavLoad, 0), 0);
        Frames(2);
        EXPECT_EQ(Status(), INO_Cul_SavStatusLoaded);
        EXPECT_EQ(INO_gst_SavManager.ac_SlotData[0], 0x5A);
    }
}

TEST_F(SaveTest, ARetriedCreationIsReportedOnlyWithItsBannerInPlace) {
    (void)INO_i_SavRequest(INO_Cl_SavBootCheck, 0);
    Frames(2);
    ASSERT_EQ(Status(), INO_Cul_SavStatusAskCreate);
    // The save file is written, then the banner cannot be moved home.
    NANDHostFailNext(NANDHostCall::Move, NAND_RESULT_MAXFILES);
    Answer(INO_Cl_SavAnswerCreate);
    ASSERT_EQ(Status(), INO_Cul_SavStatusCreateFailed);
    // The save file is whole although the first move was refused, so the retries have only the
    // banner left to put in place.
    ASSERT_EQ(HostFile(INO_Csz_SavFileName).size(), INO_Cul_SavFileSize);
    EXPECT_TRUE(HostFile(INO_Csz_SavBannerName).empty());

    // Failing again keeps the prompt; the next retry puts the banner home.
    NANDHostFailNext(NANDHostCall::Move, NAND_RESULT_MAXFILES);
    Answer(INO_Cl_SavAnswerRetry);
    EXPECT_EQ(Status(), INO_Cul_SavStatusCreateFailed);
    // A save file being there is not enough to report success; the banner must be home as well.
    EXPECT_NE(INO_i_SavRequest(INO_Cl_SavGetResult, 0), INO_Cl_SavResultCreated);
    Answer(INO_Cl_SavAnswerRetry);
    EXPECT_EQ(INO_i_SavRequest(INO_Cl_SavGetResult, 0), INO_Cl_SavResultCreated);
    EXPECT_EQ(HostFile(INO_Csz_SavBannerName).size(), INO_Cul_SavBannerSize);

    // The next start finds everything and asks nothing.
    StartProgram();
    (void)INO_i_SavRequest(INO_Cl_SavBootCheck, 0);
    Frames(2);
    EXPECT_EQ(Status(), INO_Cul_SavStatusIdle);
    EXPECT_EQ(INO_i_SavRequest(INO_Cl_SavCanSave, 0), 1);
}

// Giving up a creation that failed half way leaves no half-made save in the
// console memory, but never removes a save that was there before it.
TEST_F(SaveTest, AFailedCreationGivenUpLeavesNothingItMade) {
    (void)INO_i_SavRequest(INO_Cl_SavBootCheck, 0);
    Frames(2);
    ASSERT_EQ(Status(), INO_Cul_SavStatusAskCreate);
    NANDHostFailNext(NANDHostCall::Move, NAND_RESULT_MAXFILES);
    Answer(INO_Cl_SavAnswerCreate);
    ASSERT_EQ(Status(), INO_Cul_SavStatusCreateFailed);
    // Makes sure there is something to clean up, or the checks below would pass for nothing.
    ASSERT_FALSE(HostFile(INO_Csz_SavFileName).empty());
    Answer(INO_Cl_SavAnswerGoOn);
    EXPECT_EQ(INO_i_SavRequest(INO_Cl_SavGetResult, 0), INO_Cl_SavResultWentOn);
    // Asks for existence, since an empty leftover file would also read as no bytes.
    EXPECT_FALSE(std::filesystem::exists(HostPath(INO_Csz_SavFileName)));
    EXPECT_FALSE(std::filesystem::exists(HostPath(INO_Csz_SavBannerTemp)));

    // A save whose banner went missing is read, not made: when its banner
    // cannot be put back and the player goes on, the save stays.
    BootAndCreate();
    FillSlot(0, 0x5A);
    Save(0);
    const std::vector<uint8_t> kept = HostFile(INO_Csz_SavFileName);
    std::filesystem::remove(HostPath(INO_Csz_SavBannerName));
    StartProgram();
    (void)INO_i_SavRequest(INO_Cl_SavBootCheck, 0);
    Frames(2);
    ASSERT_EQ(Status(), INO_Cul_SavStatusAskCreate);
    NANDHostFailNext(NANDHostCall::Move, NAND_RESULT_MAXFILES);
    Answer(INO_Cl_SavAnswerCreate);
    ASSERT_EQ(Status(), INO_Cul_SavStatusCreateFailed);
    // The same answer that removed the file above must spare this one: what decides is whether
    // this creation made the save or found it.
    Answer(INO_Cl_SavAnswerGoOn);
    EXPECT_EQ(HostFile(INO_Csz_SavFileName), kept);
}

TEST_F(SaveTest, WithoutTheBannerTextureNoFileIsCreated) {
    std::filesystem::remove(root_ + "/disc/bannericons.tpl");
    // Run again so that the disc is taken as it now stands, without the texture.
    DVDInit();
    (void)INO_i_SavRequest(INO_Cl_SavBootCheck, 0);
    Frames(2);
    Answer(INO_Cl_SavAnswerCreate);
    EXPECT_EQ(Status(), INO_Cul_SavStatusCreateFailed);
    EXPECT_EQ(revoINO_gst_SavManager.i_LastPlatformResult, NAND_RESULT_FATAL_ERROR);
    // The texture has to be read before the save file is made, so failing on it leaves nothing
    // behind.
    EXPECT_TRUE(HostFile(INO_Csz_SavFileName).empty());
}

}  // namespace
