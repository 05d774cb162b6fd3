// The text module's start and close, the console language, the queue of
// world text keys and the loading of one world's bank. Loading runs on the
// loading thread (main or world loader), ordered by the loader's critical
// sections.
#include <cstring>

#include "engine/base/bigfile/big.h"
#include "engine/base/keyref/loa.h"
#include "engine/base/loa/loa_read.h"
#include "engine/base/log.h"
#include "engine/base/mem.h"
#include "engine/world/object/obj_reader.h"
#include "engine/world/text/text.h"
#include "platform/sc/sc.h"

namespace Text {

// Builds the text banks of worlds and owns the four lists behind them. Initialize creates the
// lists and picks the language. Keys queued afterwards wait in the key list until
// LoadQueuedWorldTXTs passes control to it. CLoader::LoadWorld makes one bank in two stages: file
// callbacks turn the world's file into records and their strings files into entries, then texts
// requested from the shared text list are filled from those entries and added to the bank. The
// queue and unload functions test their list for null, so before Initialize or after Shutdown they
// do nothing.
CTextList* g_pclTextList = nullptr;
CWorldList* g_pclWorldList = nullptr;
CKeyList* g_pclKeyList = nullptr;
COneTextList* g_pclOneTextList = nullptr;

// ---------------------------------------------------------------------------
// Start, close and the console language
// ---------------------------------------------------------------------------

void Initialize() {
    // The language module comes first because the locale detection at the end of this function
    // works on its current territory.
    Language::Initialize();
    // Each list is made only when its pointer is null, so a second call keeps the existing lists
    // and their contents and only repeats the language steps.
    if (g_pclTextList == nullptr) g_pclTextList = new CTextList();
    if (g_pclWorldList == nullptr) g_pclWorldList = new CWorldList();
    if (g_pclKeyList == nullptr) g_pclKeyList = new CKeyList();
    if (g_pclOneTextList == nullptr) g_pclOneTextList = new COneTextList(0);
    if (g_pclTextList == nullptr || g_pclWorldList == nullptr || g_pclKeyList == nullptr ||
        g_pclOneTextList == nullptr) {
        // A missing list is reported but does not stop the start. The functions that use the lists
        // test each pointer before they follow it.
        LOG_Msg(0, 2, "Text: no memory for the text lists\n");
    }
    DetectPlatformLocale();
}

// The banks and texts are emptied while all the lists still exist, and only then are the lists
// deleted. Each pointer goes back to null, which lets a later Initialize build new lists and turns
// calls made in between into no-ops.
void Shutdown() {
    UnloadAll();
    delete g_pclKeyList;
    g_pclKeyList = nullptr;
    delete g_pclWorldList;
    g_pclWorldList = nullptr;
    delete g_pclTextList;
    g_pclTextList = nullptr;
    delete g_pclOneTextList;
    g_pclOneTextList = nullptr;
    Language::Shutdown();
}

// Only the low byte of the code decides, so 0x100 plus a language code gives the same result as
// the code alone. A code without a case of its own falls back to English, so the result is always
// a usable language.
uint32_t LanguageFromConsoleCode(uint32_t code) {
    switch (code & 0xFF) {
        case SC_LANG_JAPANESE: return Language::e_Japanese;
        case SC_LANG_GERMAN: return Language::e_German;
        case SC_LANG_FRENCH: return Language::e_French;
        case SC_LANG_SPANISH: return Language::e_Spanish;
        case SC_LANG_ITALIAN: return Language::e_Italian;
        case SC_LANG_DUTCH: return Language::e_Dutch;
        default: return Language::e_English;  // English and every other console language
    }
}

void DetectPlatformLocale_Wii() {
    (void)Language::SetCurrentTerritory(Language::e_Territory_Default);
    // Fetched after the switch to the default territory, because the language and locale below are
    // set on whichever territory is current. Without one, the language settings stay as they were.
    Language::CTerritory* territory = Language::GetCurrentTerritory();
    if (territory == nullptr) return;
    const uint32_t language = LanguageFromConsoleCode(SCGetLanguage());
    (void)territory->SetCurrentLanguage(language);
    (void)territory->SetLocale(language, language);
}

void DetectPlatformLocale() { DetectPlatformLocale_Wii(); }

// Marks a key as binarized and writes the text bank language plus one into the language field.
// Bank 0 therefore stores 1 and bank 2 stores 3, so a converted key has a nonzero field even for
// the first bank. The parts are joined with OR, not added: converting a key again under the same
// bank changes nothing, but under another bank it would mix the two numbers.
uint32_t ConvertKeyToBinarizedForm(uint32_t key) {
    // Bank 0 stands when there is no current territory or the territory has no current locale.
    uint32_t bank = 0;
    if (Language::CTerritory* territory = Language::GetCurrentTerritory()) {
        if (const Language::CLocale* locale = territory->GetCurrentLocale()) bank = locale->GetTextBankLanguage();
    }
    return key | C_BinarizedFlag | ((bank + 1) << C_BinarizedLanguageShift);
}

// ---------------------------------------------------------------------------
// The queue and the banks
// ---------------------------------------------------------------------------

void QueueWorldTXTForLoading(uint32_t key) {
    // Key 0 means no text and is dropped here, so it does not reach the queue.
    if (g_pclKeyList == nullptr || key == 0) return;
    (void)g_pclKeyList->Add(key);
}

void LoadQueuedWorldTXTs() {
    if (g_pclKeyList != nullptr) g_pclKeyList->Load();
}

void UnloadWorldTXT(uint32_t key) {
    if (g_pclWorldList != nullptr) (void)g_pclWorldList->Unload(key);
}

// Worlds go before texts, because the banks hold references to texts that belong to the text list.
// Keys still waiting in the queue are left alone.
void UnloadAll() {
    if (g_pclWorldList != nullptr) g_pclWorldList->Clear();
    if (g_pclTextList != nullptr) g_pclTextList->Clear();
}

// ---------------------------------------------------------------------------
// Loading one world's bank
// ---------------------------------------------------------------------------

namespace {

// Reads a whole file from the default archive. The length is zeroed first, so a missing manager or
// archive gives null together with length 0.
const char* ReadFile(uint32_t key, uint32_t* length) {
    *length = 0;
    BFManager* manager = BFManager::GetInstance();
    BFArchive* archive = manager != nullptr ? manager->GetDefaultBF() : nullptr;
    return archive != nullptr ? archive->ReadFileTmp(key, length, 1, 0) : nullptr;
}

// Two values stand for "no file": 0 and C_NoKey. Neither may become a file reference, since the
// loader would be asked to find it.
bool ValidKey(uint32_t key) { return key != 0 && key != C_NoKey; }

}  // namespace

CWorld* CLoader::LoadWorld(uint32_t key, CTextList* textList) {
    // One key for the presence test, the speed-mode bin file and the file
    // reference: in speed mode a reference under any other key would read
    // the stream to its end looking for a record that is not there.
    const uint32_t binarized = ConvertKeyToBinarizedForm(key);
    BFManager* manager = BFManager::GetInstance();
    // A world without a text file in the current language is turned away here, before any
    // reference is made, so it gives null without a missing-file report.
    if (manager == nullptr || !manager->IsFilePresent(binarized)) return nullptr;
    // Speed mode has to be open before the reference is made and stay open until the resolve is
    // done. The matching end below tests the same flag.
    if (LOA_gb_SpeedMode) manager->BeginSpeedMode(binarized);
    CFormatTXT* txt = nullptr;
    // Only records the request. The resolve that follows runs the callback and stores its result
    // in txt, and the strings files the callback asks for are filled by the same resolve, so the
    // records are complete when the loop below reads them.
    _LOA_MakeFileRef(binarized, &txt, &CLoader::LoadCallback_TXT, LOA_C_ReportMissing, nullptr);
    LOA_Resolve();
    if (LOA_gb_SpeedMode) manager->EndSpeedMode();

    // The bank carries the plain key, not the binarized one, so it is known by the same key
    // whatever the language.
    CWorld* bank = new CWorld(key);
    if (bank == nullptr) {
        LOG_Msg(0, 2, "Text: no memory for the bank of world text %08x\n", key);
        // The parsed file belongs to this function once it is resolved, so every way out from here
        // on has to delete it.
        delete txt;
        return nullptr;
    }
    if (txt != nullptr) {
        for (uint32_t i = 0; i < txt->m_ulCount; ++i) {
            CFormatTXG* txg = txt->GetTXG(i);
            // Without a text list or a record there is no text, and the entry is skipped. This
            // also means textList is not null wherever it is used further down.
            CText* text = textList != nullptr && txg != nullptr
                              ? textList->RequestReference(txg->m_ulTextKey)
                              : nullptr;
            if (text == nullptr) continue;
            text->LoadFromTXUFile(txg->m_pTXU);
            // The reference requested above passes to the bank when it takes the text. When
            // AddText refuses, the reference is given back here, or the text would stay counted
            // with no holder.
            if (!bank->AddText(text)) textList->ReleaseReference(text);
        }
        delete txt;
    }
    // When the file was present but could not be parsed, the bank is returned empty. Null is kept
    // for a file that is absent or for lack of memory.
    return bank;
}

// Turns a world's text file into a CFormatTXT. The file has no count of its own: the number of
// records comes from its length, and bytes left over after the last whole record are ignored. A
// file too short for one record gives an empty object, not a failure.
uintptr_t CLoader::LoadCallback_TXT(uint32_t key) {
    uint32_t length = 0;
    const char* data = ReadFile(key, &length);
    if (data == nullptr) return 0;
    const uint32_t count = length / C_TXGFileBytes;
    CFormatTXT* txt = new CFormatTXT();
    if (txt == nullptr) return 0;
    if (count != 0) {
        txt->m_ppItems = static_cast<CFormatTXG**>(
            _MEM_p_Alloc(count * static_cast<uint32_t>(sizeof(CFormatTXG*)), "Text::TXT"));
        if (txt->m_ppItems == nullptr) {
            delete txt;
            return 0;
        }
        for (uint32_t i = 0; i < count; ++i) {
            txt->m_ppItems[i] = new CFormatTXG();
            if (txt->m_ppItems[i] == nullptr) {
                // Only the first i records exist at this point, so the count is set to i before
                // the object is deleted.
                txt->m_ulCount = i;
                delete txt;
                return 0;
            }
        }
        txt->m_ulCount = count;
    }
    // Every record exists before any reference points into one.
    OBJ_cl_Reader r(data, count * C_TXGFileBytes);
    for (uint32_t i = 0; i < count; ++i) {
        CFormatTXG* txg = txt->m_ppItems[i];
        txg->m_ulTextKey = r.U32();
        const uint32_t stringsKey = r.U32();
        // A text without a strings file keeps its record, and its strings pointer stays as the
        // constructor left it.
        if (ValidKey(stringsKey)) {
            // The loader keeps the address of m_pTXU until the resolve. Each record is its own
            // allocation, so that address stays valid as long as the record lives.
            _LOA_MakeFileRef(stringsKey, &txg->m_pTXU, &CLoader::LoadCallback_TXU, LOA_C_ReportMissing, nullptr);
        }
    }
    return reinterpret_cast<uintptr_t>(txt);
}

// Turns a strings file into a CFormatTXU. The file is an entry count, then one id and one offset
// per entry, then the string data the offsets count from. Everything is checked before the first
// allocation, so a bad file needs no cleanup.
uintptr_t CLoader::LoadCallback_TXU(uint32_t key) {
    uint32_t length = 0;
    const char* data = ReadFile(key, &length);
    if (data == nullptr) return 0;
    OBJ_cl_Reader r(data, length);
    const uint32_t count = r.U32();
    // This must come before the table size is worked out: a count the file cannot hold would make
    // the product below overflow or the subtraction wrap to a huge data size.
    if (r.Failed() || !r.NeedCount(count, C_TXUEntryFileBytes)) {
        LOG_Msg(0, 2, "Text: strings file %08x of %u bytes is shorter than its %u entries\n", key, length, count);
        return 0;
    }
    // Two entries of two words each give 4 + 16 = 20, so in a 32-byte file the strings take the
    // last 12 bytes.
    const uint32_t table = 4 + count * C_TXUEntryFileBytes;
    const uint32_t dataBytes = length - table;
    const char* strings = data + table;
    // Every string starts inside the data and ends there.
    OBJ_cl_Reader check(data + 4, count * C_TXUEntryFileBytes);
    for (uint32_t i = 0; i < count; ++i) {
        check.U32();
        const uint32_t offset = check.U32();
        // The offset is compared first, so that the length given to memchr cannot wrap. With 12
        // data bytes, offset 12 is refused and offset 11 passes only if that last byte is the
        // terminator. With no data bytes, every offset is refused.
        if (offset >= dataBytes || std::memchr(strings + offset, 0, dataBytes - offset) == nullptr) {
            LOG_Msg(0, 2, "Text: string %u of strings file %08x lies outside its data\n", i, key);
            return 0;
        }
    }
    CFormatTXU* txu = new CFormatTXU();
    if (txu == nullptr) return 0;
    bool ok = true;
    if (dataBytes != 0) {
        txu->m_pData = _MEM_p_Alloc(dataBytes, "Text::Strings");
        ok = txu->m_pData != nullptr;
        // The strings are copied as one block and the entries point into it, so they share its
        // lifetime and are not freed one by one.
        if (ok) std::memcpy(txu->m_pData, strings, dataBytes);
        txu->m_ulDataWord = dataBytes;
    }
    if (ok && count != 0) {
        txu->m_ppEntries = static_cast<CEntry**>(
            _MEM_p_Alloc(count * static_cast<uint32_t>(sizeof(CEntry*)), "Text::Entries"));
        ok = txu->m_ppEntries != nullptr;
    }
    // A second pass over the same table, now that each offset is known to be good.
    OBJ_cl_Reader entries(data + 4, count * C_TXUEntryFileBytes);
    for (uint32_t i = 0; ok && i < count; ++i) {
        auto* entry = static_cast<CEntry*>(_MEM_p_Alloc(sizeof(CEntry), "Text::Entry"));
        if (entry == nullptr) {
            ok = false;
            break;
        }
        entry->ul_Id = entries.U32();
        entry->sz_String = static_cast<const char*>(txu->m_pData) + entries.U32();
        txu->m_ppEntries[i] = entry;
        // The count grows with each finished entry, so a failure halfway leaves it naming only
        // entries that exist when the object is deleted.
        txu->m_ulEntryCount = i + 1;
    }
    if (!ok) {
        LOG_Msg(0, 2, "Text: no memory for strings file %08x\n", key);
        delete txu;
        return 0;
    }
    return reinterpret_cast<uintptr_t>(txu);
}

}  // namespace Text
