// The text module's lists: the shared reference-counted text table, world
// banks, the queue of world text keys and the translation entries. No lock
// here: the world loader's critical sections order the callers.
#include <cstring>

#include "engine/base/bigfile/big.h"
#include "engine/base/log.h"
#include "engine/base/mem.h"
#include "engine/world/text/text.h"

namespace Text {

// Stores the texts, banks and queued keys, and decides when each is freed. Loading the queue
// passes its keys to the world list, which returns a bank it already has or asks CLoader for one
// and appends it. Banks hold counted references into the shared text table, so dropping a bank
// releases its texts, and a text is deleted with its last reference. Banks must therefore go
// before the text table. Removal moves the last element into the gap, so an index is not stable
// across a removal.
void* CEngineHeap::operator new(std::size_t size) noexcept {
    return _MEM_p_Alloc(static_cast<uint32_t>(size), "Text::List");
}
void CEngineHeap::operator delete(void* p) noexcept { _MEM_Free(p); }

// ---------------------------------------------------------------------------
// CList
// ---------------------------------------------------------------------------

template <typename T>
CList<T>::~CList() {
    // Frees the array only. The derived part is already gone here, so DeleteItem cannot be called;
    // each derived destructor calls Clear first for that reason.
    _MEM_Free(m_pItems);
    m_pItems = nullptr;
    m_ulCount = 0;
}

template <typename T>
void CList<T>::Clear() {
    // DeleteItem may reach back into this list (a text's last release):
    // detach the items first.
    T* items = m_pItems;
    const uint32_t count = m_ulCount;
    m_pItems = nullptr;
    m_ulCount = 0;
    // The list already reads as empty during this loop, so a release that comes back to it finds
    // nothing to remove or delete twice.
    for (uint32_t i = 0; i < count; ++i) DeleteItem(items[i]);
    _MEM_Free(items);
}

template <typename T>
bool CList<T>::Add(T item) {
    // The result goes into a local first: on failure the old array is still valid and still owned
    // by the list.
    void* grown = _MEM_p_Realloc(m_pItems, (m_ulCount + 1) * static_cast<uint32_t>(sizeof(T)));
    if (grown == nullptr) {
        LOG_Msg(0, 2, "Text: no memory for entry %u of a list\n", m_ulCount);
        return false;
    }
    m_pItems = static_cast<T*>(grown);
    m_pItems[m_ulCount++] = item;
    return true;
}

template <typename T>
void CList<T>::RemoveAt(uint32_t index) {
    if (index >= m_ulCount) return;
    // Order is not kept: removing index 0 from a, b, c leaves c, b. The caller must hold its own
    // pointer to the removed item if it still has to delete it.
    m_pItems[index] = m_pItems[m_ulCount - 1];
    --m_ulCount;
    if (m_ulCount == 0) {
        _MEM_Free(m_pItems);
        m_pItems = nullptr;
    }
}

// The template bodies exist only in this file and the header declares these instantiations extern,
// so a list of a new item type needs a line in both places.
template class CList<CEntry*>;
template class CList<CText*>;
template class CList<CWorld*>;
template class CList<uint32_t>;
template class CList<_TEXT_tdst_OneText*>;

// ---------------------------------------------------------------------------
// Texts and banks
// ---------------------------------------------------------------------------

void CText::DeleteItem(CEntry* entry) { _MEM_Free(entry); }

void CText::Clear() {
    // Frees the entry records. Their strings are not freed one by one, as they point into the data
    // block released next.
    CList<CEntry*>::Clear();
    _MEM_Free(m_pData);
    m_pData = nullptr;
    m_ulDataWord = 0;
}

void CText::LoadFromTXUFile(CFormatTXU* txu) {
    if (txu == nullptr) return;
    // A text shared with a world loaded earlier is filled again: its
    // previous strings would otherwise be lost without being freed.
    Clear();
    m_pItems = txu->m_ppEntries;
    m_ulCount = txu->m_ulEntryCount;
    m_pData = txu->m_pData;
    m_ulDataWord = txu->m_ulDataWord;
    // The text owns these blocks now. Without the reset, the record's destructor would free them a
    // second time.
    txu->m_ppEntries = nullptr;
    txu->m_ulEntryCount = 0;
    txu->m_pData = nullptr;
    txu->m_ulDataWord = 0;
}

void CWorld::DeleteItem(CText* text) {
    // The release reads the count inside the text, so the text must still exist; this is why banks
    // are cleared before the table.
    if (g_pclTextList != nullptr) g_pclTextList->ReleaseReference(text);
}

// On false nothing has been stored or released, so the caller still holds its reference.
bool CWorld::AddText(CText* text) { return text != nullptr && Add(text); }

void CTextList::DeleteItem(CText* text) { delete text; }

CText* CTextList::RequestReference(uint32_t key) {
    if (key == C_NoKey) return nullptr;
    for (uint32_t i = 0; i < m_ulCount; ++i) {
        if (m_pItems[i]->m_ulKey == key) {
            m_pItems[i]->m_lRefCount++;
            return m_pItems[i];
        }
    }
    // The class's operator new is noexcept, so a failed allocation gives null and the constructor
    // is not run.
    CText* text = new CText(key);
    if (text == nullptr) return nullptr;
    if (!Add(text)) {
        delete text;
        return nullptr;
    }
    return text;
}

void CTextList::ReleaseReference(CText* text) {
    if (text == nullptr) return;
    if (--text->m_lRefCount > 0) return;
    for (uint32_t i = 0; i < m_ulCount; ++i) {
        if (m_pItems[i] != text) continue;
        // Taken out of the list before deletion, so the table never holds a pointer to a freed
        // text.
        RemoveAt(i);
        DeleteItem(text);
        return;
    }
}

void CWorldList::DeleteItem(CWorld* world) { delete world; }

CWorld* CWorldList::Load(uint32_t key) {
    if (key == C_NoKey) return nullptr;
    for (uint32_t i = 0; i < m_ulCount; ++i) {
        if (m_pItems[i]->GetKey() == key) return m_pItems[i];
    }
    CWorld* bank = CLoader::LoadWorld(key, g_pclTextList);
    if (bank == nullptr) return nullptr;
    if (!Add(bank)) {
        // Deleting the bank also releases the references it took on its texts.
        delete bank;
        return nullptr;
    }
    return bank;
}

int CWorldList::Unload(uint32_t key) {
    if (key == C_NoKey) return 0;
    for (uint32_t i = 0; i < m_ulCount; ++i) {
        CWorld* bank = m_pItems[i];
        if (bank->GetKey() != key) continue;
        RemoveAt(i);
        DeleteItem(bank);
        return 1;
    }
    return 0;
}

void CKeyList::Load() {
    for (uint32_t i = 0; i < m_ulCount; ++i) {
        // A key without a bank is passed over, and the queue is emptied afterwards either way, so
        // a failed key is not tried again.
        if (g_pclWorldList != nullptr) (void)g_pclWorldList->Load(m_pItems[i]);
    }
    Clear();
}

void COneTextList::DeleteItem(_TEXT_tdst_OneText* entry) {
    if (entry == nullptr) return;
    _MEM_Free(entry->sz_Name);
    if (entry->dsz_Strings != nullptr) {
        // The array must hold exactly the language count of pointers, as no length is stored with
        // it.
        for (uint32_t i = 0; i < m_ulLanguageCount; ++i) _MEM_Free(entry->dsz_Strings[i]);
        _MEM_Free(entry->dsz_Strings);
    }
    _MEM_Free(entry);
}

// ---------------------------------------------------------------------------
// Loader records
// ---------------------------------------------------------------------------

static void DropAddress(const void* p) {
    // The manager may be absent, in which case there is no address to forget.
    if (BFManager* manager = BFManager::GetInstance()) manager->DeleteAddress(reinterpret_cast<uintptr_t>(p));
}

CFormatTXU::~CFormatTXU() {
    // After a text has taken over the entries this loop does nothing.
    for (uint32_t i = 0; m_ppEntries != nullptr && i < m_ulEntryCount; ++i) _MEM_Free(m_ppEntries[i]);
    _MEM_Free(m_ppEntries);
    _MEM_Free(m_pData);
    DropAddress(this);
}

CFormatTXG::~CFormatTXG() {
    delete m_pTXU;
    DropAddress(this);
}

CFormatTXT::~CFormatTXT() {
    // Two entries naming one strings file share its record: freed once.
    for (uint32_t i = 0; m_ppItems != nullptr && i < m_ulCount; ++i) {
        for (uint32_t j = 0; j < i && m_ppItems[i]->m_pTXU != nullptr; ++j) {
            // The earliest item keeps the shared record and later ones lose it. If items 0, 1 and
            // 2 share one, 1 and 2 are set to null against 0.
            if (m_ppItems[j]->m_pTXU == m_ppItems[i]->m_pTXU) m_ppItems[i]->m_pTXU = nullptr;
        }
    }
    // A separate pass, because deleting during the comparison would leave later items compared
    // with freed ones.
    for (uint32_t i = 0; m_ppItems != nullptr && i < m_ulCount; ++i) delete m_ppItems[i];
    _MEM_Free(m_ppItems);
    DropAddress(this);
}

CFormatTXG* CFormatTXT::GetTXG(uint32_t index) const {
    if (m_ppItems == nullptr || index >= m_ulCount) return nullptr;
    return m_ppItems[index];
}

}  // namespace Text
