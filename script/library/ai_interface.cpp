#include "script/library/ai_interface.h"

#include "engine/base/cs.h"
#include "ui/ui.h"

namespace {

Interface::CClip* GetClip(int id) {
    CInterfaceManager* m = CInterfaceManager::GetInstance();
    return m != nullptr && id != 0 ? m->FindClipByUniqueIdentifier(uint32_t(id)) : nullptr;
}

Interface::CClipLayer* GetLayer(int id) {
    CInterfaceManager* m = CInterfaceManager::GetInstance();
    return m != nullptr && id != 0 ? m->FindLayerByUniqueIdentifier(uint32_t(id)) : nullptr;
}

bool NamePresent(const char* name) { return name != nullptr && name[0] != 0; }

}  // namespace

int AI_EvalFunc_Interface_CreateClip_C() {
    CInterfaceManager* m = CInterfaceManager::GetInstance();
    Interface::CClip* clip = m != nullptr ? m->CreateClip() : nullptr;
    return clip != nullptr ? int(clip->GetUniqueIdentifier()) : 0;
}

int AI_EvalFunc_Interface_IsALayer_C(int id) { return GetLayer(id) != nullptr ? 1 : 0; }

int AI_EvalFunc_Interface_Clip_AddLayer_C(OBJ_tdst_GameObject_* object, int clip, int kind) {
    Interface::CClip* c = GetClip(clip);
    if (c == nullptr) return 0;
    Interface::CClipLayer* layer = c->AddLayer(kind);
    if (layer == nullptr) return 0;
    layer->AttachToObject(object);
    return int(layer->GetUniqueIdentifier());
}

int AI_EvalFunc_Interface_Clip_Hide_C(int clip) {
    Interface::CClip* c = GetClip(clip);
    return c != nullptr ? c->Hide() : 0;
}

int AI_EvalFunc_Interface_Clip_SetPosition_C(int clip, float x, float y) {
    Interface::CClip* c = GetClip(clip);
    return c != nullptr ? c->GetViewport()->SetPosition(x, y) : 0;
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

int AI_EvalFunc_Interface_Layer_SetVariableAsInt_C(int layer, char* name, int value) {
    Interface::CClipLayer* l = GetLayer(layer);
    return l != nullptr && NamePresent(name) ? l->SetVariable(name, value) : 0;
}

int AI_EvalFunc_Interface_Layer_SetVariableAsFloat_C(int layer, char* name, float value) {
    Interface::CClipLayer* l = GetLayer(layer);
    return l != nullptr && NamePresent(name) ? l->SetVariable(name, value) : 0;
}

int AI_EvalFunc_Interface_Layer_SetVariableAsString_C(int layer, char* name, char* text) {
    Interface::CClipLayer* l = GetLayer(layer);
    return l != nullptr && NamePresent(name) && text != nullptr ? l->SetVariable(name, text) : 0;
}

int AI_EvalFunc_Interface_Layer_GetVariableAsInt_C(int layer, char* name) {
    Interface::CClipLayer* l = GetLayer(layer);
    return l != nullptr && name != nullptr ? l->GetVariableAsInt(name) : 0;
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
