// Localised text banks per world: a reference-counted table of texts shared
// by all worlds, a table of loaded world banks, and the queue of world text
// keys that world loading fills and then loads in one go; also the list of
// translation entries that the Flash font configuration fills. The main
// thread and the world loader thread both reach the queue and the load; no
// lock is taken here, the loader's own critical sections order the calls.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/world/text/language.h"

namespace Text {

// ---------------------------------------------------------------------------
// World text files (little-endian in the bigfile), looked up under the
// binarised key (ConvertKeyToBinarizedForm):
//
//   TXT (world text file): length / 8 entries of
//     +0 text key (u32)  +4 TXU file key (u32; 0 or 0xFFFFFFFF: no strings)
//   TXU (one text's strings):
//     +0 entry count n (u32)
//     +4 n x { string id (u32), offset of its string in the data (u32) }
//     then the data to the end of the file: zero-terminated strings. Every
//     offset lies inside the data and its string ends there.
// ---------------------------------------------------------------------------

constexpr uint32_t C_NoKey = 0xFFFFFFFFu;
constexpr uint32_t C_TXGFileBytes = 8;
constexpr uint32_t C_TXUEntryFileBytes = 8;
constexpr uint32_t C_BinarizedFlag = 0x00080000u;
constexpr uint32_t C_BinarizedLanguageShift = 20;

// One string of a text. The string lies in the owning text's data.
struct CEntry {
    uint32_t ul_Id;
    const char* sz_String;
};

// Texts and lists live on the engine heap; a failed allocation gives null.
struct CEngineHeap {
    static void* operator new(std::size_t size) noexcept;
    static void operator delete(void* p) noexcept;
};

// A list whose array grows by exactly one entry per insertion. Clear()
// deletes every item in order (DeleteItem), frees the array and empties it.
template <typename T>
class CList : public CEngineHeap {
public:
    CList() = default;
    CList(const CList&) = delete;
    CList& operator=(const CList&) = delete;
    virtual ~CList();
    virtual void DeleteItem(T item) = 0;
    virtual void Clear();

    // False (logged, list unchanged) when memory is out.
    [[nodiscard]] bool Add(T item);
    uint32_t GetCount() const { return m_ulCount; }
    T Get(uint32_t index) const { return m_pItems[index]; }

protected:
    // Moves the last element into the slot (the item itself is not deleted).
    void RemoveAt(uint32_t index);

    T* m_pItems = nullptr;
    uint32_t m_ulCount = 0;
};

class CFormatTXU;

class CText : public CList<CEntry*> {
public:
    explicit CText(uint32_t key) : m_ulKey(key) {}
    ~CText() override { Clear(); }
    void DeleteItem(CEntry* entry) override;
    // Also frees the data and sets the data word to 0.
    void Clear() override;
    // Takes the TXU's entries, count, data and data word (the TXU's fields
    // become 0). Strings the text already held are freed first. Null: nothing.
    void LoadFromTXUFile(CFormatTXU* txu);

    uint32_t GetKey() const { return m_ulKey; }
    int32_t GetReferenceCount() const { return m_lRefCount; }
    const void* GetData() const { return m_pData; }
    uint32_t GetDataWord() const { return m_ulDataWord; }

private:
    friend class CTextList;
    uint32_t m_ulKey;
    int32_t m_lRefCount = 1;
    void* m_pData = nullptr;
    uint32_t m_ulDataWord = 0;
};

class CWorld : public CList<CText*> {
public:
    explicit CWorld(uint32_t key) : m_ulKey(key) {}
    ~CWorld() override { Clear(); }
    // Releases the text's reference on the shared table.
    void DeleteItem(CText* text) override;
    // Appends; null is refused (false).
    [[nodiscard]] bool AddText(CText* text);
    uint32_t GetKey() const { return m_ulKey; }

private:
    uint32_t m_ulKey;  // the world's text key (not binarised)
};

class CTextList : public CList<CText*> {
public:
    ~CTextList() override { Clear(); }
    void DeleteItem(CText* text) override;
    // Key 0xFFFFFFFF: null. A text with this key gains a reference; else a
    // new text (reference count 1) is appended. Null when memory is out.
    CText* RequestReference(uint32_t key);
    // One reference less; at 0 or below the text is deleted and the last
    // element moves into its place. Null: nothing.
    void ReleaseReference(CText* text);
};

class CWorldList : public CList<CWorld*> {
public:
    ~CWorldList() override { Clear(); }
    void DeleteItem(CWorld* world) override;
    // Key 0xFFFFFFFF: null. A bank already loaded under the key is returned
    // again; otherwise CLoader::LoadWorld, appended when it gives a bank.
    CWorld* Load(uint32_t key);
    // Key 0xFFFFFFFF: 0. Deletes the first bank with the key (its texts
    // released), moves the last into its place and returns 1; none: 0.
    int Unload(uint32_t key);
};

class CKeyList : public CList<uint32_t> {
public:
    ~CKeyList() override { Clear(); }
    void DeleteItem(uint32_t) override {}
    // CWorldList::Load on the world list for each key in order, then Clear.
    void Load();
};

struct _TEXT_tdst_OneText {
    char* sz_Name;
    char** dsz_Strings;  // one per language
};

class COneTextList : public CList<_TEXT_tdst_OneText*> {
public:
    explicit COneTextList(uint32_t languageCount) : m_ulLanguageCount(languageCount) {}
    ~COneTextList() override { Clear(); }
    // Frees the name, each of the language-count strings, the string array
    // and the entry (all engine heap).
    void DeleteItem(_TEXT_tdst_OneText* entry) override;
    uint32_t GetLanguageCount() const { return m_ulLanguageCount; }

private:
    uint32_t m_ulLanguageCount;
};

// ---------------------------------------------------------------------------
// Loader records. Their destructors free what they hold, tell the bigfile
// manager to forget their address, and free themselves (delete).
// ---------------------------------------------------------------------------

class CFormatTXU : public CEngineHeap {
public:
    ~CFormatTXU();
    uint32_t m_ulEntryCount = 0;
    CEntry** m_ppEntries = nullptr;
    void* m_pData = nullptr;
    uint32_t m_ulDataWord = 0;
};

class CFormatTXG : public CEngineHeap {
public:
    ~CFormatTXG();
    uint32_t m_ulTextKey = 0;
    CFormatTXU* m_pTXU = nullptr;
};

class CFormatTXT : public CEngineHeap {
public:
    ~CFormatTXT();
    // Null without items or for an index at or beyond the count.
    CFormatTXG* GetTXG(uint32_t index) const;
    uint32_t m_ulCount = 0;
    CFormatTXG** m_ppItems = nullptr;
};

class CLoader {
public:
    // The bank of one world's texts (keyed by `key`, not binarised), or
    // null when the bigfile has no file under the binarised key. The
    // presence test, speed mode and the file reference all use the
    // binarised key.
    static CWorld* LoadWorld(uint32_t key, CTextList* textList);
    // Load callbacks of the world text file and of one text's strings
    // (0 when the file is absent or malformed, with a log line).
    static uintptr_t LoadCallback_TXT(uint32_t key);
    static uintptr_t LoadCallback_TXU(uint32_t key);
};

extern CTextList* g_pclTextList;
extern CWorldList* g_pclWorldList;
extern CKeyList* g_pclKeyList;
// Replaced, filled and deleted by the Flash font configuration.
extern COneTextList* g_pclOneTextList;

// Language::Initialize, the four lists that are still null, then the
// console's language.
void Initialize();
// UnloadAll, the four lists destroyed, Language::Shutdown.
void Shutdown();
// Key 0 or no key list: nothing; otherwise appended (0xFFFFFFFF too).
void QueueWorldTXTForLoading(uint32_t key);
void LoadQueuedWorldTXTs();
void UnloadWorldTXT(uint32_t key);
// Clears the world list, then the text list.
void UnloadAll();
// key | 0x00080000 | ((b + 1) << 20), b the text-bank language of the
// current locale (0 when there is none).
uint32_t ConvertKeyToBinarizedForm(uint32_t key);
// The current territory takes the console's language (SCGetLanguage).
void DetectPlatformLocale();
void DetectPlatformLocale_Wii();
// The language for a console language code (low eight bits).
uint32_t LanguageFromConsoleCode(uint32_t code);

}  // namespace Text

namespace Text {
extern template class CList<CEntry*>;
extern template class CList<CText*>;
extern template class CList<CWorld*>;
extern template class CList<uint32_t>;
extern template class CList<_TEXT_tdst_OneText*>;
}  // namespace Text
