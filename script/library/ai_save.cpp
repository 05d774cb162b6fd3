// The universe's saved variables in the save manager's script areas.
//
// Packed form of one area, per flagged variable in description order, with
// no header: the dimension words when the variable has dimensions; then a
// string variable's elements as 4-byte offsets into the string area, or any
// other variable's elements as their raw words. A null string
// element is the offset kNoText. Every word of the area (dimension words,
// offsets, and the 32-bit words that make up each element) is big-endian,
// the console's order, so that a save moves between hosts unchanged.
#include "script/library/ai_save.h"

#include <algorithm>
#include <cstring>

#include "engine/base/mem.h"
#include "engine/base/save/ino_sav.h"
#include "foundation/memory/mem_pages.h"
#include "platform/os/os.h"
#include "script/ai_types.h"
#include "script/ai_world_access.h"

std::vector<char*>* g_WatchStrings = nullptr;

namespace {

constexpr int32_t kStringType = 4;
// The longest text kept, terminator included.
constexpr uint32_t kTextRoom = 40;
constexpr uint32_t kNoText = 0xFFFFFFFFu;

struct Area {
    int16_t flag;
    uint8_t* data;   // INO_Cul_SavDataSize bytes
    char* strings;   // INO_Cul_SavExtraSize bytes
    bool checkOwner;  // the previous text's allocator is asked before the list
    const char* name;
};

Area ProfileArea() {
    return {AI_C_VarSaved, INO_gst_SavManager.ac_SlotData,
            reinterpret_cast<char*>(INO_gst_SavManager.ac_SlotExtra), true, "profile"};
}
Area SecondArea() {
    return {0x400, INO_gst_SavManager.ac_GlobalData,
            reinterpret_cast<char*>(INO_gst_SavManager.ac_GlobalExtra), false, "second"};
}

const AI_tdst_VarDes_* UniverseVars(const AI_tdst_Instance_** instance) {
    *instance = AIW_pst_UniverseInstance();
    if (*instance == nullptr || (*instance)->pst_Model == nullptr || (*instance)->puc_Values == nullptr) {
        OSReport("SAVE: the universe has no script variables\n");
        return nullptr;
    }
    return (*instance)->pst_Model->pst_VarDes;
}

uint32_t ElementSize(const AI_tdst_VarInfo_& var) {
    if (var.w_Type == kStringType) return 4;
    return static_cast<uint32_t>(AI_i_TypeSizeByIndex(var.w_Type));
}

uint64_t PackedSize(const AI_tdst_VarInfo_& var) {
    return 4ull * AI_ul_VarDimensions(var.ul_Shape) + uint64_t{AI_ul_VarElements(var.ul_Shape)} * ElementSize(var);
}

// The packed size of the area's variables, checked against the block.
bool Fits(const AI_tdst_VarDes_* des, const Area& area) {
    uint64_t total = 0;
    for (uint32_t v = 0; v < des->ul_NbVars; ++v) {
        if (des->pst_Vars[v].w_Flags & area.flag) total += PackedSize(des->pst_Vars[v]);
    }
    if (total <= INO_Cul_SavDataSize) return true;
    OSReport("SAVE: the %s area's variables take %llu bytes, more than %u\n", area.name,
             static_cast<unsigned long long>(total), INO_Cul_SavDataSize);
    return false;
}

// A word of the script's values, in the program's order.
uint32_t LoadWord(const uint8_t* p) {
    uint32_t w;
    std::memcpy(&w, p, 4);
    return w;
}
void StoreWord(uint8_t* p, uint32_t w) { std::memcpy(p, &w, 4); }

// A word of the area, big-endian.
uint32_t LoadAreaWord(const uint8_t* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}
void StoreAreaWord(uint8_t* p, uint32_t w) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(w >> (24 - 8 * i));
}
// Every script type is made of 32-bit words (sizes are multiples of 4).
void ToArea(uint8_t* area, const uint8_t* values, uint32_t bytes) {
    for (uint32_t i = 0; i + 4 <= bytes; i += 4) StoreAreaWord(area + i, LoadWord(values + i));
}
void FromArea(uint8_t* values, const uint8_t* area, uint32_t bytes) {
    for (uint32_t i = 0; i + 4 <= bytes; i += 4) StoreWord(values + i, LoadAreaWord(area + i));
}

char* TextAt(uint32_t word) { return reinterpret_cast<char*>(static_cast<uintptr_t>(word)); }

void Write(const Area& area) {
    const AI_tdst_Instance_* instance = nullptr;
    const AI_tdst_VarDes_* des = UniverseVars(&instance);
    if (des == nullptr || !Fits(des, area)) return;
    uint32_t at = 0;
    uint32_t text = 0;
    for (uint32_t v = 0; v < des->ul_NbVars; ++v) {
        const AI_tdst_VarInfo_& var = des->pst_Vars[v];
        if (!(var.w_Flags & area.flag)) continue;
        const uint8_t* storage = instance->puc_Values + var.ul_Offset;
        const uint32_t header = 4 * AI_ul_VarDimensions(var.ul_Shape);
        ToArea(area.data + at, storage, header);
        at += header;
        const uint8_t* elements = storage + header;
        const uint32_t count = AI_ul_VarElements(var.ul_Shape);
        if (var.w_Type != kStringType) {
            const uint32_t bytes = count * ElementSize(var);
            ToArea(area.data + at, elements, bytes);
            at += bytes;
            continue;
        }
        for (uint32_t e = 0; e < count; ++e, at += 4) {
            const char* source = TextAt(LoadWord(elements + 4 * e));
            if (source == nullptr) {
                StoreAreaWord(area.data + at, kNoText);
                continue;
            }
            uint32_t room = static_cast<uint32_t>(strnlen(source, kTextRoom - 1)) + 1;
            uint32_t copied = room - 1;
            if (text + room > INO_Cul_SavExtraSize) {
                // The last byte of the area ends the cut text and every later one.
                area.strings[INO_Cul_SavExtraSize - 1] = '\0';
                text = std::min(text, INO_Cul_SavExtraSize - 1);
                room = INO_Cul_SavExtraSize - 1 - text;
                copied = room;
            }
            std::memcpy(area.strings + text, source, copied);
            if (copied < room) area.strings[text + copied] = '\0';
            StoreAreaWord(area.data + at, text);
            text += room;
        }
    }
}

// Every string slot of the area names a text that ends inside the string
// area (or is the null mark).
bool Readable(const AI_tdst_VarDes_* des, const Area& area) {
    uint32_t at = 0;
    for (uint32_t v = 0; v < des->ul_NbVars; ++v) {
        const AI_tdst_VarInfo_& var = des->pst_Vars[v];
        if (!(var.w_Flags & area.flag)) continue;
        at += 4 * AI_ul_VarDimensions(var.ul_Shape);
        const uint32_t count = AI_ul_VarElements(var.ul_Shape);
        if (var.w_Type != kStringType) {
            at += count * ElementSize(var);
            continue;
        }
        for (uint32_t e = 0; e < count; ++e, at += 4) {
            const uint32_t offset = LoadAreaWord(area.data + at);
            if (offset == kNoText) continue;
            if (offset >= INO_Cul_SavExtraSize ||
                std::memchr(area.strings + offset, '\0', INO_Cul_SavExtraSize - offset) == nullptr) {
                OSReport("SAVE: the %s area's text offset %u at byte %u is damaged; nothing restored\n",
                         area.name, offset, at);
                return false;
            }
        }
    }
    return true;
}

void Watch(char* before, char* after, bool checkOwner) {
    if (g_WatchStrings == nullptr) return;
    const bool owned = before != nullptr && (!checkOwner || Vorn::MemPageMarker::ValidatePointer(before));
    if (owned && replace(before, after)) return;
    g_WatchStrings->push_back(after);
}

void Read(const Area& area) {
    const AI_tdst_Instance_* instance = nullptr;
    const AI_tdst_VarDes_* des = UniverseVars(&instance);
    if (des == nullptr || !Fits(des, area) || !Readable(des, area)) return;
    uint32_t at = 0;
    for (uint32_t v = 0; v < des->ul_NbVars; ++v) {
        const AI_tdst_VarInfo_& var = des->pst_Vars[v];
        if (!(var.w_Flags & area.flag)) continue;
        // The variable keeps its own dimensions.
        const uint32_t header = 4 * AI_ul_VarDimensions(var.ul_Shape);
        at += header;
        uint8_t* elements = instance->puc_Values + var.ul_Offset + header;
        const uint32_t count = AI_ul_VarElements(var.ul_Shape);
        if (var.w_Type != kStringType) {
            const uint32_t bytes = count * ElementSize(var);
            FromArea(elements, area.data + at, bytes);
            at += bytes;
            continue;
        }
        for (uint32_t e = 0; e < count; ++e, at += 4) {
            const uint32_t offset = LoadAreaWord(area.data + at);
            char* previous = TextAt(LoadWord(elements + 4 * e));
            if (offset == kNoText) {
                StoreWord(elements + 4 * e, 0);
                continue;
            }
            const char* stored = area.strings + offset;
            const size_t bytes = std::strlen(stored) + 1;
            char* copy = static_cast<char*>(_MEM_p_Alloc(static_cast<uint32_t>(bytes), "SAVEUnvalidate"));
            const uintptr_t address = reinterpret_cast<uintptr_t>(copy);
            if (copy == nullptr || address > 0xFFFFFFFFu) {
                // Script values hold 32-bit addresses: the text stays as it was.
                OSReport("SAVE: no memory for a restored text of %zu bytes\n", bytes);
                if (copy != nullptr) _MEM_Free(copy);
                continue;
            }
            std::memcpy(copy, stored, bytes);
            StoreWord(elements + 4 * e, static_cast<uint32_t>(address));
            Watch(previous, copy, area.checkOwner);
        }
    }
}

}  // namespace

void AI_EvalFunc_SAVEValidate_C() { Write(ProfileArea()); }
void AI_EvalFunc_SAVEValidateAl_C() { Write(SecondArea()); }
void AI_EvalFunc_SAVEUnvalidate_C() { Read(ProfileArea()); }
void AI_EvalFunc_SAVEUnvalidateAl_C() { Read(SecondArea()); }

int32_t AI_EvalFunc_SAVERequest_C(int32_t code, int32_t argument) { return INO_i_SavRequest(code, argument); }

int32_t replace(char* before, char* after) {
    if (g_WatchStrings == nullptr) return 0;
    for (char*& s : *g_WatchStrings) {
        if (s == before) {
            s = after;
            return 1;
        }
    }
    return 0;
}
