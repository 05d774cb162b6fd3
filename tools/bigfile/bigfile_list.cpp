// "bigfile list": opens an archive with the engine's reader, the archive's
// folder standing for the disc, and prints its header, its files (with
// branch tables resolved for this platform), its world lists and version
// tag, and the records of every bin file listed in its size group, streamed
// in speed mode.
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/bigfile/bigfile_cli_local.h"
#include "engine/base/bigfile/bigcomp.h"
#include "engine/base/keyref/loa.h"
#include "foundation/byte_order.h"
#include "engine/base/loa/loa_read.h"
#include "engine/base/mem.h"
#include "engine/testing/bigfile_session.h"

namespace {

struct Listed {
    uint32_t key;
    uint64_t position;
};

void Collect(uint32_t key, uint64_t position, void* user) {
    // The user pointer must be the vector that BigfileList hands to VisitKeys; nothing checks its
    // type.
    static_cast<std::vector<Listed>*>(user)->push_back(Listed{key, position});
}

uint32_t Le32(const uint8_t* b) { return Vorn::ReadLe32(b); }

// Walks the bin file record by record (header, then data) without a key
// check and prints the first records.
void ListBin(BFManager& manager, BFArchive& archive, uint32_t key) {
    constexpr uint32_t kShown = 16;
    // Every way out of the loop is a break, so EndSpeedMode below is reached on errors too.
    manager.BeginSpeedMode(key);
    uint32_t records = 0;
    uint64_t bytes = 0;
    for (;;) {
        // Stop at the end mark once every decoded byte is taken, rather
        // than asking past it (which the reader rightly logs as an error).
        const bool atEnd = BFArchive::sm_iDecodeStop == BIGcomp_e_EndMark &&
                           static_cast<uint64_t>(BFArchive::sm_iDecompressedSize) <= BFArchive::sm_ul64ReadSeek;
        if (atEnd) break;
        char* head = manager.IOFetchBuffer(sizeof(LOA_tdstBinFileHeader_), &archive);
        if (head == nullptr) break;
        LOA_tdstBinFileHeader_ record{};
        // The header has to be decoded first, as its ul_Size says how many bytes the next fetch
        // must take.
        _LOA_ReadBinFileHeader(&head, &record, LOA_eBinFlags_Field);
        // The data itself is not looked at; fetching it moves the stream on to the next header. A
        // record whose data cannot be fetched is not counted.
        if (manager.IOFetchBuffer(record.ul_Size, &archive) == nullptr) break;
        // Only the first 16 records are printed, but all of them go into the totals.
        if (records < kShown) std::printf("    record %08x  %u bytes\n", record.ul_Key, record.ul_Size);
        ++records;
        bytes += record.ul_Size;
    }
    // Taken before EndSpeedMode, so the verdict describes the stream as the loop left it.
    const BFArchive::eError end = archive.GetLastError();
    // An exhausted bin is accepted as an end, but only together with the end mark and with no
    // decoded bytes left over. A stream that stops in the middle of a record therefore does not
    // pass.
    const bool clean = (end == BFArchive::e_Ok || end == BFArchive::e_BinExhausted) &&
                       BFArchive::sm_iDecodeStop == BIGcomp_e_EndMark &&
                       static_cast<uint64_t>(BFArchive::sm_iDecompressedSize) <= BFArchive::sm_ul64ReadSeek;
    manager.EndSpeedMode();
    std::printf("    %u records, %" PRIu64 " bytes of data: %s\n", records, bytes,
                clean ? "ends at its end mark" : BFArchive::ErrorText(end));
}

// Text files show their first line; index and other files their kind.
std::string Describe(uint32_t key, const char* data, uint32_t length) {
    // Decided by key alone, before the data is looked at, so an index file is named as such even
    // when it could not be read.
    if (key >= 0xFC000001u && key <= 0xFC000009u) return "index file";
    if (data == nullptr) return "unreadable";
    bool text = length > 0;
    for (uint32_t i = 0; text && i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(data[i]);
        // One byte outside printable ASCII, newline and tab makes the file "data". That includes
        // '\r', so text with Windows line ends is not shown as text; nor is an empty file.
        text = (c >= 32 && c < 127) || c == '\n' || c == '\t';
    }
    if (!text) return "data";
    constexpr size_t kShown = 40;
    std::string line(data, length);
    line = line.substr(0, line.find('\n'));
    // A line of 40 characters is shown whole; one of 41 loses its last character to the dots.
    if (line.size() > kShown) line = line.substr(0, kShown) + "...";
    return "text \"" + line + "\"";
}

}  // namespace

int BigfileList(const char* archivePath) {
    // A bare file name has an empty parent path; made absolute, it yields the folder that the
    // session mounts as the disc.
    const std::filesystem::path path = std::filesystem::absolute(archivePath);
    if (!std::filesystem::is_regular_file(path)) {
        std::fprintf(stderr, "bigfile: no file %s\n", archivePath);
        return 1;
    }
    BigfileSession session;
    // Start can also return false after it has brought the engine up. The session's destructor
    // runs Stop on every return from here on, so no path needs its own cleanup.
    if (!session.Start(path.parent_path().c_str())) {
        std::fprintf(stderr, "bigfile: the engine's reader did not start\n");
        return 1;
    }
    BFManager& manager = session.Manager();
    // The disc root is the archive's folder, so the reader is given the file name without its
    // path.
    const std::string name = path.filename().string();
    BFArchive* archive = manager.OpenArchive(name.c_str(), 1);
    if (archive == nullptr) {
        // OpenArchive gives only null on failure, so a second archive object repeats the open to
        // get an error to print.
        BFArchive probe(1);
        probe.Open(name.c_str(), 1);
        std::fprintf(stderr, "bigfile: %s: %s\n", archivePath, BFArchive::ErrorText(probe.GetLastError()));
        return 1;
    }
    BIG_InitDefaultKeys();
    const BIG_tdst_Header_& h = archive->GetHeader();
    const BIG_tdst_ExtendedHeader_& x = archive->GetExtendedHeader();
    std::printf("%s: bigfile version %u, %u FATs, %u files, %" PRIu64 " bytes, universe key %08x\n",
                name.c_str(), h.ul_Version, h.ul_FatCount, archive->GetFileCount(),
                archive->GetFileSize(), h.ul_UniverseKey);
    if (h.ul_Version >= BIG_C_ExtendedVersion) {
        std::printf("  bigfile id %08x, version-tag key %08x, material %08x, icon %08x\n",
                    x.ul_BigfileId, x.ul_VersionTagKey, x.ul_GMatKey, x.ul_IconKey);
    }
    std::printf("  version tag \"%s\"\n", BIG_gsz_VersionTag);

    std::vector<Listed> files;
    archive->VisitKeys(&Collect, &files);
    std::printf("  key       position  length  content\n");
    for (const Listed& f : files) {
        uint8_t word[4] = {};
        archive->ReadAtPos(f.position, word, 4);
        // The raw word is read from the archive because its top bit tells a branch table from a
        // plain file; the mask removes the flag for the printed length.
        const uint32_t lengthWord = Le32(word);
        std::printf("  %08x  %8" PRIu64 "  %6u  ", f.key, f.position, lengthWord & BIG_C_LengthMask);
        uint32_t length = 0;
        // The flag is tested first, so a branch table is resolved rather than described as data.
        // Next come the bins known to the size group, and whatever is left is described by its
        // content.
        if (lengthWord & BIG_C_BranchFlag) {
            const char* table = archive->ReadFileTmp(f.key, &length, 0, 0);
            const uint32_t target = BFArchive::ResolveBranch(table, length);
            if (target == BIG_C_InvalidKey) {
                std::printf("branch table: no file for platform %u\n", BIG_ul_GetBranchPlatform());
            } else {
                std::printf("branch table: platform %u reads %08x\n", BIG_ul_GetBranchPlatform(), target);
            }
        } else if (archive->GetBinFileSize(f.key) != BIG_C_InvalidKey) {
            std::printf("bin file, %u bytes streamed\n", archive->GetBinFileSize(f.key));
            ListBin(manager, *archive, f.key);
        } else {
            const char* data = archive->ReadFileTmp(f.key, &length, 0, 0);
            std::printf("%s\n", Describe(f.key, data, length).c_str());
        }
    }
    const Vorn::SacVector<uint32_t>& lists = archive->GetWOLKeys();
    for (uint32_t i = 0; i < lists.Size(); ++i) {
        const BIG_tdst_WOLInfo_* info = archive->GetWOLInfo(lists[i]);
        if (info == nullptr) continue;
        std::printf("  world list %08x \"%s\":", lists[i], info->sz_Name);
        for (int32_t m = 0; m < info->i_Count; ++m) std::printf(" %08x", info->pul_Keys[m]);
        std::printf("\n");
    }
    return 0;
}
