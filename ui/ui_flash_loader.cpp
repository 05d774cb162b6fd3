// Movie files from the Flash package of the bigfile, "CLIP" wrappers and
// their zlib textures, and the kit's memory files. Every count, offset and
// size read from the package or a wrapper is checked against the bytes
// present before anything is read through it.
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <strings.h>

#include "engine/base/bigfile/big.h"
#include "engine/base/mem.h"
#include "platform/os/os.h"
#include "render/gx/gxi_init.h"
#include "sound/base/snd_stream.h"
#include "ui/ui_flash.h"

CFlashLoader* CFlashLoader::sm_pInstance = nullptr;
// The loader borrows this buffer and doesn't free it. A content pointer equal to it therefore
// means "not ours": such a file gets no block to free.
void* CFlashLoader::sm_pSharedBuffer = nullptr;

namespace {

// An entry is a name field of 64 bytes, a size word at 64 and an offset word at 68.
constexpr uint32_t kEntryBytes = 72;
constexpr uint32_t kHeadBytes = 8;

uint32_t Le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// A name field of 64 bytes equals `name` when its bytes up to the first 0
// (or all 64) are name's.
bool NameEquals(const uint8_t* field, const char* name) {
    // The length test comes first so that the comparison stays inside the field. A name of exactly
    // 64 characters fills it and has no terminator to look for.
    const size_t n = std::strlen(name);
    if (n > 64) return false;
    if (std::memcmp(field, name, n) != 0) return false;
    return n == 64 || field[n] == 0;
}

}  // namespace

bool UI_FindPackageEntry(const uint8_t* head, uint32_t headSize, uint32_t contentLength, const char* name,
                         uint32_t* offset, uint32_t* length, uint32_t* examined) {
    *examined = 0;
    // The head must hold the two leading words and the whole table; contentLength is the size of
    // the entire package, against which the file's own bytes are checked.
    if (headSize < kHeadBytes || headSize > contentLength) return false;
    if (static_cast<int32_t>(Le32(head)) < 1) return false;
    const uint32_t count = Le32(head + 4);
    // The sum is done in 64 bits because a large count times 72 would wrap in 32 and could pass
    // the test below.
    const uint64_t tableEnd = kHeadBytes + uint64_t(count) * kEntryBytes;
    if (tableEnd > contentLength || tableEnd > headSize) return false;
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* entry = head + kHeadBytes + size_t(i) * kEntryBytes;
        // The matching entry is counted too: a hit on the third entry leaves 3, and a miss in a
        // full table leaves count.
        ++*examined;
        if (!NameEquals(entry, name)) continue;
        const uint32_t size = Le32(entry + 64);
        // Offsets count from the end of the table. With 2 entries the table ends at 8 + 2 * 72 =
        // 152, so an offset word of 100 puts the file at 252. Once start + size is known to fit
        // contentLength, start also fits the 32-bit result.
        const uint64_t start = tableEnd + Le32(entry + 68);
        if (start + size > contentLength) return false;
        *offset = static_cast<uint32_t>(start);
        *length = size;
        return true;
    }
    return false;
}

// ------------------------------------------------------------------ loader
void CFlashLoader::Initialize() {
    // A second call keeps the existing loader and its textures.
    if (sm_pInstance == nullptr) sm_pInstance = new CFlashLoader();
    gs_pfnPlaySoundEventFunction = GFx_PlaySoundEvent;
}

void CFlashLoader::Shutdown() {
    delete sm_pInstance;
    sm_pInstance = nullptr;
    gs_pfnPlaySoundEventFunction = nullptr;
}

CFlashLoader::~CFlashLoader() {
    // Textures handed out by GetTexture have left the list by now, so only those nobody collected
    // are freed here.
    for (uint32_t i = 0; i < m_count; ++i) _MEM_Free(m_textures[i].pixels);
    _MEM_Free(m_textures);
}

// The path is cut at its first dot, backslashes become slashes, and the part after the last slash
// is the name: "ui\menu\main.swf" gives "main". The name buffer must hold kMaxPath + 1 bytes. If
// first is given, it receives an empty string.
void CFlashLoader::ExtractFileName(char* first, char* name, const char* path) {
    char copy[kMaxPath + 1];
    size_t n = 0;
    for (; path[n] != 0 && path[n] != '.' && n < kMaxPath; ++n) copy[n] = path[n] == '\\' ? '/' : path[n];
    copy[n] = 0;
    if (first != nullptr) first[0] = 0;
    const char* slash = std::strrchr(copy, '/');
    std::strcpy(name, slash != nullptr ? slash + 1 : copy);
}

// Looks the name up in the package's table and reads just that file. The result is either the
// shared buffer, which the next load may overwrite, or a fresh block that the caller must free.
// Null means not found or not readable, with size 0.
uint8_t* CFlashLoader::GetFileContentFromBF(const char* name, uint32_t* size) {
    *size = 0;
    m_examined = 0;
    if (SND_fn_bIsAStreamReading()) {
        OSHostDetail("!!WARNING!! There is a FLASH load of '%s' while streaming music... bug/Crash can happen!!WARNING!!\n",
                 name);
    }
    BFManager* manager = BFManager::GetInstance();
    BFArchive* archive = manager != nullptr ? manager->GetDefaultBF() : nullptr;
    if (archive == nullptr || !archive->IsFilePresent(BinFileFlashPackageKey)) return nullptr;
    const uint32_t contentLength = archive->GetFileLength(BinFileFlashPackageKey, 0);
    // Three words are read: the archive's own length word, then the package's two leading words.
    // That is why the count sits at byte 8 here but at byte 4 in the table head.
    uint8_t words[4 + kHeadBytes];
    if (contentLength < kHeadBytes) return nullptr;
    const uint64_t position = archive->ReadNoSeek(BinFileFlashPackageKey, words, sizeof words);
    if (position == 0) return nullptr;  // nothing read
    const uint32_t count = Le32(words + 8);
    // The table's size is known only after the count, so the head is read in two steps: 12 bytes
    // first, then the whole table. Being no larger than contentLength, headSize survives the cast
    // to 32 bits.
    const uint64_t headSize = kHeadBytes + uint64_t(count) * kEntryBytes;
    if (static_cast<int32_t>(Le32(words + 4)) < 1 || headSize > contentLength) return nullptr;
    auto* head = static_cast<uint8_t*>(_MEM_p_Alloc(static_cast<uint32_t>(headSize), "FLASH::Table"));
    if (head == nullptr) return nullptr;
    uint32_t offset = 0, length = 0;
    // ReadNoSeek gave the position of the length word, so the package's content starts 4 bytes
    // later. The same 4 is added when the file itself is read.
    const bool found = archive->ReadAtPos(position + 4, head, static_cast<uint32_t>(headSize)) != 0 &&
                       UI_FindPackageEntry(head, static_cast<uint32_t>(headSize), contentLength, name, &offset,
                                           &length, &m_examined);
    _MEM_Free(head);
    if (!found) return nullptr;
    uint8_t* block;
    // The shared buffer is used whenever the file fits, which saves an allocation. A larger file,
    // or a missing buffer, takes the heap.
    if (length <= kSharedBufferBytes && sm_pSharedBuffer != nullptr) {
        block = static_cast<uint8_t*>(sm_pSharedBuffer);
    } else {
        if (sm_pSharedBuffer != nullptr) {
            OSReport("NOT enough RAM to use GXIAfterFx buffer to load '%s' (%d)...\n", name, int(length));
        }
        // An empty file still gets a block of one byte, so that null keeps meaning failure.
        block = static_cast<uint8_t*>(_MEM_p_Alloc(length != 0 ? length : 1, "FLASH::File"));
        if (block == nullptr) return nullptr;
    }
    if (length != 0 && archive->ReadAtPos(position + 4 + offset, block, length) == 0) {
        if (block != sm_pSharedBuffer) _MEM_Free(block);
        return nullptr;
    }
    *size = length;
    return block;
}

CFlashFile* CFlashLoader::OpenFile(const char* path) {
    // The length limit protects the local name buffer, which ExtractFileName fills.
    if (path == nullptr || std::strlen(path) > kMaxPath) return nullptr;
    char name[kMaxPath + 1];
    ExtractFileName(nullptr, name, path);
    uint32_t size = 0;
    uint8_t* content = GetFileContentFromBF(name, &size);
    if (content == nullptr) return nullptr;
    // A wrapper is recognised by its first four bytes, not by its name. Anything else is passed on
    // whole as the movie.
    if (size > 4 && std::memcmp(content, "CLIP", 4) == 0) return OpenCompressedFile(path, name, content, size);
    auto* file = new CFlashFile();
    // The file takes over a heap block and frees it on Close; for the shared buffer it gets null
    // and only points into it.
    file->SetFileContent(content, size, false, content != sm_pSharedBuffer ? content : nullptr);
    return file;
}

// A wrapper holds the magic, a header that depends on the version, the textures, and last the
// movie. The textures go into the loader's list and the returned file covers the movie bytes
// alone. Each failure frees the block if it is ours; textures added before the failure stay in the
// list.
CFlashFile* CFlashLoader::OpenCompressedFile(const char*, const char*, uint8_t* content, uint32_t size) {
    void* own = content != sm_pSharedBuffer ? content : nullptr;
    // The magic and the three words the rest is counted from.
    if (size < 16) {
        _MEM_Free(own);
        return nullptr;
    }
    if (own == nullptr) AfterFX_TextureInit();
    uint32_t at = 0;
    bool ok = true;
    // A read past the end clears ok and moves to the end, so later reads fail as well. Several
    // words can thus be read in a row and ok tested once.
    const auto read = [&]() -> uint32_t {
        if (size - at < 4) {
            ok = false;
            at = size;
            return 0;
        }
        const uint32_t v = Le32(content + at);
        at += 4;
        return v;
    };
    at = 4;
    const uint32_t version = read();
    const uint32_t swfLength = read();
    const uint32_t textures = read();
    if (ok && version >= 2) {
        // Version 3 and up has one more word before the list, which is read only to step over it.
        if (version >= 3) (void)read();
        const uint32_t n = read();
        // The product needs 64 bits: a count of 0x40000000 times 4 would wrap to 0 and pass.
        if (ok && uint64_t(n) * 4 > size - at) ok = false;
        else at += n * 4;
    }
    if (!ok || version == 0) {
        _MEM_Free(own);
        return nullptr;
    }
    for (uint32_t t = 0; t < textures && ok; ++t) {
        constexpr uint32_t kFixed = 64 + 12 + 1024 + 4;
        // The fixed part of a texture is 1104 bytes: the name, three words, 1024 bytes that are
        // skipped, and the stored size. Checking it once covers the reads up to the stored size.
        if (size - at < kFixed) {
            ok = false;
            break;
        }
        char name[65];
        std::memcpy(name, content + at, 64);
        name[64] = 0;
        at += 64;
        const uint32_t unpacked = read();
        const uint32_t width = read();
        const uint32_t height = read();
        at += 1024;
        const uint32_t stored = read();
        if (stored > size - at) {
            ok = false;
            break;
        }
        if (unpacked != 0 && stored != 0) {
            // AddTexture frees the packed data it is given, so it needs a block of its own and not
            // a pointer into content. If there is no memory for it, the texture is left out but
            // the movie still opens.
            auto* packed = static_cast<uint8_t*>(_MEM_p_Alloc(stored, "FLASH::Packed"));
            if (packed != nullptr) {
                std::memcpy(packed, content + at, stored);
                AddTexture(name, packed, stored, unpacked, nullptr, width, height);
            }
        }
        at += stored;
    }
    if (!ok || swfLength > size - at) {
        _MEM_Free(own);
        return nullptr;
    }
    auto* file = new CFlashFile();
    // The movie starts in the middle of the block, so the file gets both pointers: one to read
    // from and the block's start to free.
    file->SetFileContent(content + at, swfLength, false, own);
    return file;
}

// Names are compared without regard to case and over 64 characters at most. The index holds only
// until the next RemoveAt, which shifts later entries down.
int32_t CFlashLoader::FindTexture(const char* name) const {
    if (name == nullptr) return -1;
    for (uint32_t i = 0; i < m_count; ++i) {
        if (strncasecmp(m_textures[i].name, name, 64) == 0) return int32_t(i);
    }
    return -1;
}

// Takes ownership of packed and palette and frees both whatever the outcome; the caller must not
// touch them afterwards. Returns 1 once the unpacked pixels are in the list.
int CFlashLoader::AddTexture(const char* name, uint8_t* packed, uint32_t packedSize, uint32_t unpackedSize,
                             void* palette, uint32_t width, uint32_t height) {
    // Textures are the display's 4-bit blocks: bounded by the largest a
    // texture of the display may be.
    constexpr uint32_t kMaxUnpacked = 1024u * 1024u;
    uint8_t* pixels = unpackedSize <= kMaxUnpacked ? static_cast<uint8_t*>(_MEM_p_Alloc(unpackedSize, "FLASH::Tex"))
                                                   : nullptr;
    // In: the room in pixels. Out: the bytes zlib really wrote, which may be fewer and become the
    // texture's size.
    uLongf got = unpackedSize;
    const bool inflated = pixels != nullptr && uncompress(pixels, &got, packed, packedSize) == Z_OK;
    _MEM_Free(packed);
    _MEM_Free(palette);
    if (!inflated) {
        _MEM_Free(pixels);
        return 0;
    }
    // The two bytes of each 16-bit word change places: 01 02 03 04 becomes 02 01 04 03. With an
    // odd count the last byte stays as it is.
    for (uLongf i = 0; i + 1 < got; i += 2) std::swap(pixels[i], pixels[i + 1]);
    // A name already listed has its pixels replaced in the same slot, so names stay unique and
    // FindTexture has one answer.
    const int32_t existing = FindTexture(name);
    if (existing >= 0) {
        Texture& t = m_textures[existing];
        _MEM_Free(t.pixels);
        t.pixels = pixels;
        t.size = static_cast<uint32_t>(got);
        t.width = width;
        t.height = height;
        return 1;
    }
    if (m_count == m_capacity) {
        void* grown = m_textures != nullptr ? _MEM_p_Realloc(m_textures, (m_capacity + 8) * sizeof(Texture))
                                            : _MEM_p_Alloc((m_capacity + 8) * sizeof(Texture), "FLASH::Table");
        // When growing fails, the old list and its capacity stay in force and only the new texture
        // is lost.
        if (grown == nullptr) {
            _MEM_Free(pixels);
            return 0;
        }
        m_textures = static_cast<Texture*>(grown);
        m_capacity += 8;
    }
    Texture& t = m_textures[m_count++];
    std::snprintf(t.name, sizeof t.name, "%.64s", name);
    t.pixels = pixels;
    t.size = static_cast<uint32_t>(got);
    t.width = width;
    t.height = height;
    return 1;
}

void CFlashLoader::RemoveAt(uint32_t index) {
    // Closes the gap and keeps the order: with 5 textures and index 1, three entries move. The
    // pixels aren't freed here; the caller has to free them or hand them on first.
    std::memmove(&m_textures[index], &m_textures[index + 1], (m_count - index - 1) * sizeof(Texture));
    --m_count;
}

// Hands the pixels over: the entry leaves the list and the caller owns the block, so a second call
// for the same name returns 0. The palette is always null.
int CFlashLoader::GetTexture(const char* name, uint8_t** pixels, uint32_t* size, void** palette, uint32_t* width,
                             uint32_t* height) {
    *pixels = nullptr;
    *size = *width = *height = 0;
    if (palette != nullptr) *palette = nullptr;
    const int32_t i = FindTexture(name);
    if (i < 0) return 0;
    *pixels = m_textures[i].pixels;
    *size = m_textures[i].size;
    *width = m_textures[i].width;
    *height = m_textures[i].height;
    RemoveAt(uint32_t(i));
    return 1;
}

int CFlashLoader::RemoveTexture(const char* name) {
    const int32_t i = FindTexture(name);
    if (i < 0) return 0;
    _MEM_Free(m_textures[i].pixels);
    RemoveAt(uint32_t(i));
    return 1;
}

// -------------------------------------------------------------------- file
void CFlashFile::Release() {
    if (--m_refCount == 0) delete this;
}

void CFlashFile::SetFileContent(const uint8_t* data, uint32_t length, bool copy, void* blockToFree) {
    // The old content goes first, so one file object can be filled again; this also clears the
    // path.
    Close();
    if (copy) {
        auto* own = static_cast<uint8_t*>(_MEM_p_Alloc(length != 0 ? length : 1, "FLASH::File"));
        if (own == nullptr) return;
        std::memcpy(own, data, length);
        m_own = own;
        m_data = own;
        _MEM_Free(blockToFree);
    } else {
        m_data = data;
        m_own = blockToFree;
    }
    m_length = length;
    m_position = 0;
}

int32_t CFlashFile::Read(uint8_t* buffer, int32_t n) {
    if (m_data == nullptr || n <= 0) return 0;
    // The position never exceeds the length, so the rest can't wrap. With 10 bytes left, a request
    // for 16 returns 10, and the next one 0.
    const uint32_t count = std::min<uint32_t>(uint32_t(n), m_length - m_position);
    std::memcpy(buffer, m_data + m_position, count);
    m_position += count;
    return int32_t(count);
}

int32_t CFlashFile::SkipBytes(int32_t n) {
    if (n <= 0) return 0;
    const uint32_t count = std::min<uint32_t>(uint32_t(n), m_length - m_position);
    m_position += count;
    return int32_t(count);
}

int32_t CFlashFile::Seek(int32_t offset, int32_t origin) {
    int64_t position = m_position;
    // Origin 0 counts from the start, 1 from the current position and 2 backwards from the end:
    // length 100 and offset 10 give 90. Results outside the file are clamped to its ends, and an
    // unknown origin leaves the position alone.
    if (origin == 0) position = offset;
    else if (origin == 1) position = int64_t(m_position) + offset;
    else if (origin == 2) position = int64_t(m_length) - offset;
    position = std::clamp<int64_t>(position, 0, m_length);
    m_position = uint32_t(position);
    return int32_t(m_position);
}

bool CFlashFile::Close() {
    _MEM_Free(m_own);
    m_own = nullptr;
    m_data = nullptr;
    m_length = 0;
    m_position = 0;
    m_path[0] = 0;
    return true;
}

// Cuts the extension off at the last dot, so "fonts_enext_fr.swf" becomes "fonts_enext_fr". The
// result is written back into name. Returns 0 for an empty name or one over 515 characters.
int CFlashFile::QualifyFileName(Interface::CIString& name) {
    if (name.IsEmpty() || name.GetLength() > 515) return 0;
    char* text = name.GetAsAscii(1);
    if (text == nullptr) return 0;
    char* dot = std::strrchr(text, '.');
    if (dot != nullptr) {
        if (name.IsAnExternalReference()) {
            // The caller's text is not ours to cut: take a copy first.
            name.InstantiateReference();
            text = name.GetAsAscii(1);
            dot = text != nullptr ? std::strrchr(text, '.') : nullptr;
        }
        if (dot != nullptr) {
            *dot = 0;
            // text points into name itself, so the shortened string is taken out before name is
            // set from it.
            std::string copy = text;
            name.SetTo(copy.c_str());
        }
    }
    return 1;
}

GFile* CFlashFileOpener::OpenFile(const char* path) {
    // Without a loader, that is before Initialize or after Shutdown, every file counts as missing.
    return CFlashLoader::sm_pInstance != nullptr ? CFlashLoader::sm_pInstance->OpenFile(path) : nullptr;
}
