// Fuzzes the save file as the program meets it at start. The input's first
// byte chooses the banner beside it (bits 0-1: 0 in place, 1 missing, 2 a
// good banner cut to a length the other bits choose, 3 the input's own
// bytes); the rest is "QZ_SAVE". The boot check runs with every prompt
// answered "go on" (nothing is created), then a load of every slot; where
// the file was accepted, slot 0 is saved and loaded again and must come back
// as saved. Seeds are files the save path itself wrote (created, then saved
// in each slot), into SAV_FUZZ_SEED_DIR when it is set.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "cmake/fuzz_seeds.h"
#include "engine/base/log.h"
#include "engine/base/mem.h"
#include "engine/base/save/ino_sav.h"
#include "engine/testing/bigfile_session.h"
#include "platform/nand/nand.h"
#include "tools/tpl/tpl_writer.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Never stopped: the disc's file table is destroyed at exit after it.
BigfileSession* g_session = new BigfileSession;
std::string g_root;
Bytes g_banner;  // a banner the save path wrote

std::string HostPath(const char* nandPath) {
    char path[512];
    if (!NANDHostPath(nandPath, path, sizeof path)) std::abort();
    return path;
}

Bytes ReadHost(const char* nandPath) {
    std::ifstream in(HostPath(nandPath), std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

void WriteHost(const char* nandPath, const uint8_t* data, size_t size) {
    std::ofstream out(HostPath(nandPath), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    if (!out) std::abort();
}

void Frames(int n) {
    for (int i = 0; i < n; ++i) INO_Save_Update();
}

uint32_t Status() { return uint32_t(INO_i_SavRequest(INO_Cl_SavGetStatus, 0)); }

void Answer(int32_t answer) {
    (void)INO_i_SavRequest(INO_Cl_SavAnswer, answer);
    Frames(1);
}

void StopSave() {
    INO_SavCloseModule();
    if (INO_gst_SavManager.p_Image != nullptr) _MEM_Free(INO_gst_SavManager.p_Image);
    INO_gst_SavManager.p_Image = nullptr;
}

// The banner texture file the disc holds: the banner picture and its icon.
Bytes BannerTextures() {
    TplWriter::Texture banner;
    banner.format = GX_TF_RGB5A3;
    banner.image = {192, 64, Bytes(192 * 64 * 4, 0x80)};
    TplWriter::Texture icon;
    icon.format = GX_TF_RGB5A3;
    icon.image = {48, 48, Bytes(48 * 48 * 4, 0x40)};
    Bytes file;
    std::string error;
    if (!TplWriter::Build({banner, icon}, &file, &error)) {
        std::fprintf(stderr, "save fuzz: %s\n", error.c_str());
        std::abort();
    }
    return file;
}

// Creates a save on the empty console memory through the boot check, keeps
// its banner, and writes the file after creation and after each slot's save
// as seeds.
void CreateSaveAndSeeds() {
    INO_SavInitModule();
    (void)INO_i_SavRequest(INO_Cl_SavBootCheck, 0);
    Frames(2);
    if (Status() != INO_Cul_SavStatusAskCreate) std::abort();
    Answer(INO_Cl_SavAnswerCreate);
    if (INO_i_SavRequest(INO_Cl_SavGetResult, 0) != INO_Cl_SavResultCreated) std::abort();
    g_banner = ReadHost(INO_Csz_SavBannerName);
    if (g_banner.size() != INO_Cul_SavBannerSize) std::abort();

    const char* folder = fuzzseeds::Folder("SAV_FUZZ_SEED_DIR");
    if (folder != nullptr) (void)fuzzseeds::Write(folder, "created", ReadHost(INO_Csz_SavFileName), {0});
    for (int32_t slot = 0; slot < INO_Cl_SavSlotCount; ++slot) {
        INO_gst_SavManager.aul_SlotWord[slot] = 0x01000000u + uint32_t(slot);
        std::memset(INO_gst_SavManager.ac_SlotData, 0x10 + slot, INO_Cul_SavDataSize);
        std::memset(INO_gst_SavManager.ac_GlobalData, 0x20 + slot, INO_Cul_SavDataSize);
        std::memset(INO_gst_SavManager.ac_SlotExtra, 0x30 + slot, INO_Cul_SavExtraSize);
        if (INO_i_SavRequest(INO_Cl_SavSave, slot) != 0) std::abort();
        Frames(2);
        if (Status() != INO_Cul_SavStatusSaved) std::abort();
        if (folder == nullptr) continue;
        const Bytes file = ReadHost(INO_Csz_SavFileName);
        const std::string name = "saved" + std::to_string(slot);
        (void)fuzzseeds::Write(folder, name, file, {0});
        (void)fuzzseeds::Write(folder, name + "_nobanner", file, {1});
        (void)fuzzseeds::Write(folder, name + "_cutbanner", file, {uint8_t(2 | 7 << 2)});
    }
    StopSave();
}

// A corrupt file's prompt stays up after "go on" (only a delete clears it),
// so there "went on" is the answer taken.
bool AtPrompt() {
    const revoINO_tdst_SavManager_& d = revoINO_gst_SavManager;
    if (d.i_State == INO_e_SavCorrupt) return d.i_Result != INO_Cl_SavResultWentOn;
    return d.i_State >= INO_e_SavCorrupt;
}

// Runs until the device is done, answering "go on" at every prompt.
void SettleGoingOn() {
    for (int i = 0; i < 8 && INO_i_SavRequest(INO_Cl_SavIsBusy, 0) != 0 && !AtPrompt(); ++i) Frames(1);
    for (int i = 0; i < 4 && AtPrompt(); ++i) Answer(INO_Cl_SavAnswerGoOn);
    if (AtPrompt()) {
        std::fprintf(stderr, "save fuzz: \"go on\" did not leave prompt state %d\n",
                     revoINO_gst_SavManager.i_State);
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char pattern[] = "/tmp/save_fuzz_XXXXXX";
    if (mkdtemp(pattern) == nullptr) std::abort();
    g_root = pattern;
    std::filesystem::create_directories(g_root + "/disc");
    const Bytes textures = BannerTextures();
    std::ofstream(g_root + "/disc/bannericons.tpl", std::ios::binary)
        .write(reinterpret_cast<const char*>(textures.data()), std::streamsize(textures.size()));
    if (!g_session->Start((g_root + "/disc").c_str(), 1u << 20)) std::abort();
    if (!NANDHostSetRoot((g_root + "/nand").c_str())) std::abort();
    // Refused files are logged once each: keep the runs quiet.
    LOG_SetSink(nullptr);
    CreateSaveAndSeeds();
    std::atexit([] { std::filesystem::remove_all(g_root); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t selector = data[0];
    WriteHost(INO_Csz_SavFileName, data + 1, size - 1);
    switch (selector & 3) {
        case 0: WriteHost(INO_Csz_SavBannerName, g_banner.data(), g_banner.size()); break;
        case 1: std::filesystem::remove(HostPath(INO_Csz_SavBannerName)); break;
        case 2: WriteHost(INO_Csz_SavBannerName, g_banner.data(), (size_t(selector) >> 2) * 463); break;
        default: WriteHost(INO_Csz_SavBannerName, data + 1, size - 1 < 256 ? size - 1 : 256); break;
    }

    INO_SavInitModule();
    (void)INO_i_SavRequest(INO_Cl_SavBootCheck, 0);
    SettleGoingOn();
    const bool accepted = INO_i_SavRequest(INO_Cl_SavCanSave, 0) == 1;
    for (int32_t slot = 0; slot < INO_Cl_SavSlotCount; ++slot) {
        if (INO_i_SavRequest(INO_Cl_SavLoad, slot) != 0) std::abort();
        SettleGoingOn();
    }
    if (accepted) {
        INO_gst_SavManager.aul_SlotWord[0] = 0x5A5A0000u;
        std::memset(INO_gst_SavManager.ac_SlotData, 0x5A, INO_Cul_SavDataSize);
        if (INO_i_SavRequest(INO_Cl_SavSave, 0) != 0) std::abort();
        SettleGoingOn();
        const bool saved = Status() == INO_Cul_SavStatusSaved;
        std::memset(INO_gst_SavManager.ac_SlotData, 0, INO_Cul_SavDataSize);
        if (INO_i_SavRequest(INO_Cl_SavLoad, 0) != 0) std::abort();
        SettleGoingOn();
        // A file the save accepted and wrote must read back as written.
        if (saved && (Status() != INO_Cul_SavStatusLoaded || INO_gst_SavManager.ac_SlotData[0] != 0x5A ||
                      INO_gst_SavManager.aul_SlotWord[0] != 0x5A5A0000u)) {
            std::fprintf(stderr, "save fuzz: an accepted save did not read back (status %08x)\n", Status());
            std::abort();
        }
    }
    StopSave();
    return 0;
}
