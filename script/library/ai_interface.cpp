// The script library's interface functions over the interface manager, and
// the translation of the texts they hand to movies. Main thread.
#include "script/library/ai_interface.h"

#include <cstring>
#include <string>

#include "engine/base/cs.h"
#include "engine/base/mem.h"
#include "script/library/ai_time.h"
#include "ui/ui.h"

namespace {

// Lets scripts drive interface clips and layers by number: a call turns the identifier into an
// object through the interface manager, acts on it, and answers 0, 0.0 or null when it is not
// found. Identifier 0 is refused before the search, so the calls that create something can return
// 0 for failure. Texts holding "ID_" identifiers are translated into 16-bit strings kept in a
// table here. Those strings live until AI_FreeGPPFlashStrings empties the table, so they must not
// be used after it.
Interface::CClip* GetClip(int id) {
    CInterfaceManager* m = CInterfaceManager::GetInstance();
    return m != nullptr && id != 0 ? m->FindClipByUniqueIdentifier(uint32_t(id)) : nullptr;
}

Interface::CClipLayer* GetLayer(int id) {
    CInterfaceManager* m = CInterfaceManager::GetInstance();
    return m != nullptr && id != 0 ? m->FindLayerByUniqueIdentifier(uint32_t(id)) : nullptr;
}

// An empty name counts as missing, just like a null one.
bool NamePresent(const char* name) { return name != nullptr && name[0] != 0; }

// The texts translated since the last engine call began.
char16_t* g_pszGPPFlashString[AI_Cl_MaxFlashStrings] = {};
// Both the number of strings held and the next free slot; each slot below it owns one allocated
// buffer.
int32_t g_iIndexOfCurrentFlashString = 0;

constexpr size_t kIdentifierRoom = 256;
// Counts the terminator, so at most 511 characters of a translation are used.
constexpr int32_t kTranslationRoom = 512;

void AppendWidened(std::u16string* out, const char* from, const char* to) {
    // The step through unsigned char keeps bytes above 127 positive: where char is signed, 0xE9
    // would otherwise become 0xFFE9 instead of 0x00E9.
    for (const char* c = from; c < to; ++c) out->push_back(static_cast<char16_t>(static_cast<unsigned char>(*c)));
}

// The identifier [from, to) in the current language; one of 255 characters
// or more is dropped, and one without entry stays itself.
void AppendTranslation(std::u16string* out, const char* from, const char* to) {
    const size_t length = static_cast<size_t>(to - from);
    // The key must fit its fixed buffer with a terminator. When it is too long nothing is
    // appended, not even the identifier.
    if (length >= kIdentifierRoom - 1) return;
    char16_t key[kIdentifierRoom];
    for (size_t i = 0; i < length; ++i) key[i] = static_cast<char16_t>(static_cast<unsigned char>(from[i]));
    key[length] = 0;
    FontConfig* config = g_pGFxHelper != nullptr ? g_pGFxHelper->GetFontConfig() : nullptr;
    // Without a font configuration there is nothing to translate with, so the identifier itself
    // becomes the text.
    if (config == nullptr) {
        out->append(key, length);
        return;
    }
    char16_t translation[kTranslationRoom];
    // Should the look-up write nothing, the append below then reads an empty string and not
    // uninitialised memory.
    translation[0] = 0;
    config->GetTranslationItem(key, translation, kTranslationRoom);
    // Guarantees an end inside the buffer, since the append reads up to the first zero.
    translation[kTranslationRoom - 1] = 0;
    out->append(translation);
}

// The nearer of the next '<' and the next ' ' at or after `from`, or null.
const char* NextSeparator(const char* from) {
    const char* lt = std::strchr(from, '<');
    const char* sp = std::strchr(from, ' ');
    if (lt == nullptr) return sp;
    if (sp == nullptr) return lt;
    // In "a b<c" the space comes before the '<', so the space is returned.
    return lt < sp ? lt : sp;
}

}  // namespace

// The result has two forms under one type: the same pointer as the input means unchanged 8-bit
// text, any other pointer means a 16-bit string owned by the table. Callers must compare pointers
// to know which they hold, and must not free the result.
char* AI_STRING_Translate(char* text) {
    if (text == nullptr) return text;
    const char* id = std::strstr(text, "ID_");
    if (id == nullptr) return text;
    // A text that is one bare identifier goes back as it is, still in 8-bit form.
    if (id == text && std::strchr(text, '<') == nullptr && std::strchr(text, ' ') == nullptr) return text;
    // With the table full, the text goes back untranslated, since a new string would have no slot
    // to own it.
    if (g_iIndexOfCurrentFlashString >= AI_Cl_MaxFlashStrings) return text;

    // The input stays as it is: identifiers are read as ranges, not cut in place.
    std::u16string out;
    const char* end = NextSeparator(text);
    while (id != nullptr) {
        // An identifier that starts before the next separator is translated up to it; otherwise
        // the plain text is copied first. For "Press ID_A now", the space at 5 comes before the
        // identifier at 6, so "Press " is copied and the separator moves to 10. The next pass
        // translates "ID_A", no identifier remains, and " now" is added after the loop.
        if (end == nullptr || id < end) {
            const char* stop = end != nullptr ? end : id + std::strlen(id);
            AppendTranslation(&out, id, stop);
            // Both searches start one character on, so the identifier just handled is not found
            // again.
            end = NextSeparator(id + 1);
            id = std::strstr(id + 1, "ID_");
        } else {
            // The plain text before the identifier; the identifier comes next.
            AppendWidened(&out, out.empty() ? text : end, id);
            end = NextSeparator(id + 1);
        }
    }
    // The rest after the last identifier, starting with its separator.
    if (end != nullptr) AppendWidened(&out, end, end + std::strlen(end));

    // One extra character for the terminator, which the copy takes along: 5 characters need 12
    // bytes.
    const size_t bytes = (out.size() + 1) * sizeof(char16_t);
    auto* wide = static_cast<char16_t*>(_MEM_p_Alloc(static_cast<uint32_t>(bytes), "AI_STRING_Translate"));
    // A failed allocation also falls back to the original text and uses no slot.
    if (wide == nullptr) return text;
    std::memcpy(wide, out.c_str(), bytes);
    g_pszGPPFlashString[g_iIndexOfCurrentFlashString++] = wide;
    return reinterpret_cast<char*>(wide);
}

int32_t AI_STRING_TranslatedCount() { return g_iIndexOfCurrentFlashString; }

void AI_FreeGPPFlashStrings() {
    for (int32_t i = 0; i < g_iIndexOfCurrentFlashString; ++i) {
        // Pointers handed out by AI_STRING_Translate become invalid here. Only the slots below the
        // count are visited, since the others hold nothing.
        _MEM_Free(g_pszGPPFlashString[i]);
        g_pszGPPFlashString[i] = nullptr;
    }
    g_iIndexOfCurrentFlashString = 0;
}

int AI_EvalFunc_Interface_CreateClip_C() {
    CInterfaceManager* m = CInterfaceManager::GetInstance();
    Interface::CClip* clip = m != nullptr ? m->CreateClip() : nullptr;
    // 0 stands for failure, whether the manager or the clip is missing.
    return clip != nullptr ? int(clip->GetUniqueIdentifier()) : 0;
}

int AI_EvalFunc_Interface_IsAClip_C(int id) { return GetClip(id) != nullptr ? 1 : 0; }

int AI_EvalFunc_Interface_IsALayer_C(int id) { return GetLayer(id) != nullptr ? 1 : 0; }

int AI_EvalFunc_Interface_Clip_AddLayer_C(OBJ_tdst_GameObject_* object, int clip, int kind) {
    Interface::CClip* c = GetClip(clip);
    if (c == nullptr) return 0;
    Interface::CClipLayer* layer = c->AddLayer(kind);
    if (layer == nullptr) return 0;
    // The layer is tied to the object before the script learns its identifier.
    layer->AttachToObject(object);
    return int(layer->GetUniqueIdentifier());
}

int AI_EvalFunc_Interface_Clip_ReleaseReference_C(int clip) {
    Interface::CClip* c = GetClip(clip);
    return c != nullptr ? c->ReleaseReference() : 0;
}

int AI_EvalFunc_Interface_Clip_SetRenderingSortOrder_C(int clip, int order) {
    Interface::CClip* c = GetClip(clip);
    return c != nullptr ? c->SetRenderingSortOrder(order) : 0;
}

int AI_EvalFunc_Interface_Clip_Hide_C(int clip) {
    Interface::CClip* c = GetClip(clip);
    return c != nullptr ? c->Hide() : 0;
}

int AI_EvalFunc_Interface_Clip_SetPosition_C(int clip, float x, float y) {
    Interface::CClip* c = GetClip(clip);
    return c != nullptr ? c->GetViewport()->SetPosition(x, y) : 0;
}

int AI_EvalFunc_Interface_Layer_SetRenderTarget_C(int layer, OBJ_tdst_GameObject_* object) {
    Interface::CClipLayer* l = GetLayer(layer);
    // The layer kind is checked before the cast, because only a Flash layer has a render target;
    // other kinds answer 0.
    if (l == nullptr || l->GetLayerType() != Interface::CClip::Flash) return 0;
    return static_cast<Interface::CClipLayer_Flash*>(l)->SetRenderTarget(object) != 0 ? 1 : 0;
}

int AI_EvalFunc_Interface_Layer_ReleaseReference_C(int layer) {
    Interface::CClipLayer* l = GetLayer(layer);
    return l != nullptr ? l->ReleaseReference() : 0;
}

int AI_EvalFunc_Interface_Layer_SetFileByName_C(int layer, char* name) {
    Interface::CClipLayer* l = GetLayer(layer);
    return l != nullptr && name != nullptr ? l->SetFileByName(name) : 0;
}

int AI_EvalFunc_Interface_Layer_Activate_C(int layer) {
    Interface::CClipLayer* l = GetLayer(layer);
    return l != nullptr ? l->Activate() : 0;
}

int AI_EvalFunc_Interface_Layer_Deactivate_C(int layer) {
    Interface::CClipLayer* l = GetLayer(layer);
    if (l == nullptr) return 0;
    // The section object lives until the function returns, so the whole deactivation runs inside
    // the user interface section.
    CriticalSections::AutoSection section(CriticalSections::UserInterface);
    return l->Deactivate();
}

int AI_EvalFunc_Interface_Layer_Show_C(int layer) {
    Interface::CClipLayer* l = GetLayer(layer);
    return l != nullptr ? l->Show() : 0;
}

int AI_EvalFunc_Interface_Layer_Hide_C(int layer) {
    Interface::CClipLayer* l = GetLayer(layer);
    return l != nullptr ? l->Hide() : 0;
}

int AI_EvalFunc_Interface_Layer_SetPosition_C(int layer, float x, float y) {
    Interface::CClipLayer* l = GetLayer(layer);
    return l != nullptr ? l->GetViewport()->SetPosition(x, y) : 0;
}

int AI_EvalFunc_Interface_Layer_SetSize_C(int layer, float x, float y) {
    Interface::CClipLayer* l = GetLayer(layer);
    return l != nullptr ? l->GetViewport()->SetSize(x, y) : 0;
}

int AI_EvalFunc_Interface_Layer_Scale_C(int layer, float x, float y) {
    Interface::CClipLayer* l = GetLayer(layer);
    return l != nullptr ? l->GetViewport()->Scale(x, y) : 0;
}

int AI_EvalFunc_Interface_Layer_SetVariableAsInt_C(int layer, char* name, int value) {
    Interface::CClipLayer* l = GetLayer(layer);
    // The type of the value picks the SetVariable overload, here the integer one.
    return l != nullptr && NamePresent(name) ? l->SetVariable(name, value) : 0;
}

int AI_EvalFunc_Interface_Layer_SetVariableAsFloat_C(int layer, char* name, float value) {
    Interface::CClipLayer* l = GetLayer(layer);
    return l != nullptr && NamePresent(name) ? l->SetVariable(name, value) : 0;
}

int AI_EvalFunc_Interface_Layer_SetVariableAsString_C(int layer, char* name, char* text) {
    Interface::CClipLayer* l = GetLayer(layer);
    // The text may be empty but not null, while the name must be neither.
    return l != nullptr && NamePresent(name) && text != nullptr ? l->SetVariable(name, text) : 0;
}

int AI_EvalFunc_Interface_Layer_SetVariableAsTransatedString_C(int layer, char* name, char* text) {
    Interface::CClipLayer* l = GetLayer(layer);
    if (l == nullptr || !NamePresent(name) || text == nullptr) return 0;
    char* translated = AI_STRING_Translate(text);
    // An unchanged pointer means the text is still 8-bit. Anything else is a 16-bit string and
    // must go to the wide overload, or it would be read byte by byte.
    if (translated == text) return l->SetVariable(name, text);
    return l->SetVariable(name, reinterpret_cast<char16_t*>(translated));
}

int AI_EvalFunc_Interface_Layer_GetVariableAsInt_C(int layer, char* name) {
    Interface::CClipLayer* l = GetLayer(layer);
    // The reads refuse only a null name and pass an empty one on, unlike the setters. A result of
    // 0 may be the variable's value or a missing layer.
    return l != nullptr && name != nullptr ? l->GetVariableAsInt(name) : 0;
}

float AI_EvalFunc_Interface_Layer_GetVariableAsFloat_C(int layer, char* name) {
    Interface::CClipLayer* l = GetLayer(layer);
    return l != nullptr && name != nullptr ? l->GetVariableAsFloat(name) : 0.0f;
}

char* AI_EvalFunc_Interface_Layer_GetVariableAsString_C(int layer, char* name) {
    Interface::CClipLayer* l = GetLayer(layer);
    // A missing layer or name gives null, not an empty string, so the caller must test for it.
    return l != nullptr && name != nullptr ? l->GetVariableAsString(name).GetAsAscii(1) : nullptr;
}

int AI_EvalFunc_Interface_Layer_Pause_C(int layer) {
    Interface::CClipLayer* l = GetLayer(layer);
    return l != nullptr ? l->GetPlayback()->Pause() : 0;
}

int AI_EvalFunc_Interface_Layer_Resume_C(int layer) {
    Interface::CClipLayer* l = GetLayer(layer);
    return l != nullptr ? l->GetPlayback()->Resume() : 0;
}

int AI_EvalFunc_Interface_Layer_Restart_C(int layer) {
    Interface::CClipLayer* l = GetLayer(layer);
    return l != nullptr ? l->GetPlayback()->Restart() : 0;
}

int AI_EvalFunc_Interface_Layer_SetSpeedByRatio_C(int layer, float ratio) {
    Interface::CClipLayer* l = GetLayer(layer);
    return l != nullptr ? l->GetPlayback()->SetSpeedByRatio(ratio) : 0;
}

int AI_EvalFunc_Interface_Game_Pause_C() {
    CInterfaceManager* m = CInterfaceManager::GetInstance();
    // Pause and resume are the same manager call with 1 and 0.
    return m != nullptr ? m->SetEnginePause(1) : 0;
}

int AI_EvalFunc_Interface_Game_Resume_C() {
    CInterfaceManager* m = CInterfaceManager::GetInstance();
    return m != nullptr ? m->SetEnginePause(0) : 0;
}
