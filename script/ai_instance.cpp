// Instances and models over their lives: re-initialisation, duplication and
// freeing. Main thread; instance allocation and freeing run in critical
// section 0.
#include <cstring>

#include "engine/base/bigfile/big.h"
#include "engine/base/cs.h"
#include "engine/base/mem.h"
#include "script/ai_managers.h"
#include "script/ai_runtime.h"
#include "script/ai_world_access.h"

using Section = CriticalSections::AutoSection;

// Drops an address from the bigfile manager's records; a null address or a missing manager makes
// it do nothing. The free functions below call it ahead of releasing an instance, a description or
// a model, so that the manager is not left naming freed memory.
static void AI_ForgetAddress(const void* address) {
    if (BFManager::GetInstance() != nullptr && address != nullptr) {
        BFManager::GetInstance()->DeleteAddress(reinterpret_cast<uintptr_t>(address));
    }
}

// MEM2 first, MEM1 when MEM2 is exhausted.
static uint8_t* AI_puc_AllocInitValues(uint32_t size) {
    void* block = _MEM_p_Alloc2(size, "AI init values");
    if (block == nullptr) block = _MEM_p_Alloc(size, "AI init values");
    return static_cast<uint8_t*>(block);
}

// A variable's type index: the stored field when the model is resolved, else
// the translation of the stored id.
static int32_t AI_i_VarTypeIndex(const AI_tdst_Model_* model, const AI_tdst_VarInfo_* var) {
    return model->uc_Resolved != 0 ? var->w_Type : AI_uw_IdToIndex(var->w_Type);
}

// Restarts an instance from its model: tracks, waits, pending state and bindings first, then the
// variables from their initial values. `full` matters for the universe instance alone, where 0
// limits the copy to variables flagged AI_C_VarPartialReinit.
void AI_ReinitInstance(AI_tdst_Instance_* instance, int full) {
    if (instance == nullptr || instance->pst_Model == nullptr) return;
    const AI_tdst_Model_* model = instance->pst_Model;
    const AI_tdst_VarDes_* des = model->pst_VarDes;
    const bool universe = instance == AIW_pst_UniverseInstance();
    // The universe instance keeps its tracks, waits and bindings even when `full` is 1; just its
    // variable values are rewritten below.
    if (!universe) {
        for (int32_t t = 0; t < AI_C_TrackCount; ++t) {
            AI_tdst_Function_* function = des != nullptr ? des->apst_TrackFunctions[t] : nullptr;
            instance->apst_Functions[t] = function;
            if (function != nullptr) {
                // Nodes win over a compiled body: a function holding both starts at its first
                // node, and AI_C_CompiledStart marks a track whose function has a body alone.
                if (function->pst_Nodes != nullptr) {
                    instance->apst_CurrentNode[t] = function->pst_Nodes;
                } else if (function->pfn_Body != nullptr) {
                    instance->apst_CurrentNode[t] = AI_C_CompiledStart;
                }
            }
            instance->af_Wait[t] = 0.0f;
        }
        instance->c_Pending = 0;
        _MEM_Free(instance->pst_Bindings);
        // Cleared with the free because the instance lives on, and AI_FreeInstance will free the
        // same field later.
        instance->pst_Bindings = nullptr;
        instance->l_NbBindings = 0;
    }
    if (des == nullptr || instance->puc_Values == nullptr) return;
    // The instance's own block wins over the model's. AI_DuplicateInstance gives its copy such a
    // block; should that allocation fail, the model's shared one serves here.
    const uint8_t* source = instance->puc_InitValues != nullptr ? instance->puc_InitValues : des->puc_InitValues;
    if (source == nullptr) return;
    for (uint32_t v = 0; v < des->ul_NbVars; ++v) {
        const AI_tdst_VarInfo_& var = des->pst_Vars[v];
        if (universe && full == 0 && (var.w_Flags & AI_C_VarPartialReinit) == 0) continue;
        // Held in 64 bits so that offset plus size cannot wrap: offset 0xFFFFFFFC and size 8 give
        // 0x100000004, which fails the test below, where 32 bits would give 4.
        const uint64_t size = AI_ul_VarSize(&var, AI_i_VarTypeIndex(model, &var));
        // The loader checked every variable against the block's size.
        if (var.ul_Offset + size > des->ul_InitValuesSize) continue;
        std::memcpy(instance->puc_Values + var.ul_Offset, source + var.ul_Offset, size);
    }
}

void AI_ReinitUniverse() {
    if (AIHypervisor::Instance() != nullptr) AIHypervisor::Instance()->ResetRequested();
    AI_ReinitInstance(AIW_pst_UniverseInstance(), 1);
}

// Bytewise copy into a block the caller owns. An absent source, a count of 0 and a failed
// allocation all give null. T must be trivially copyable, as no constructor runs.
template <class T>
static T* AI_p_CopyArray(const T* source, uint32_t count, const char* tag) {
    if (source == nullptr || count == 0) return nullptr;
    T* copy = static_cast<T*>(_MEM_p_Alloc(static_cast<uint32_t>(sizeof(T) * count), tag));
    if (copy != nullptr) std::memcpy(copy, source, sizeof(T) * count);
    return copy;
}

// Gives `copy` an instance of its own on the same model. Its variables start from the initial
// values, not from the source's current ones.
void AI_DuplicateInstance(OBJ_tdst_GameObject_* source, OBJ_tdst_GameObject_* copy, int) {
    if (source == nullptr || copy == nullptr || !AIW_b_HasExtended(source)) return;
    const AI_tdst_Instance_* from = AIW_pst_Instance(source);
    if (from == nullptr) return;
    Section section(CriticalSections::ScriptRuntime);
    auto* instance = static_cast<AI_tdst_Instance_*>(_MEM_p_Alloc(sizeof(AI_tdst_Instance_), "AI instance"));
    if (instance == nullptr) return;
    *instance = *from;
    // The struct copy above took over the source's pointers. The owned ones are cleared at once,
    // or freeing the copy would free the source's blocks as well.
    instance->pst_Bindings = nullptr;
    instance->l_NbBindings = 0;
    instance->puc_Values = nullptr;
    instance->puc_InitValues = nullptr;
    instance->pst_OwnVarDes = nullptr;
    AI_tdst_Model_* model = instance->pst_Model;
    const AI_tdst_VarDes_* des = model != nullptr ? model->pst_VarDes : nullptr;
    if (des != nullptr && des->ul_InitValuesSize != 0) {
        const uint32_t size = des->ul_InitValuesSize;
        instance->puc_Values = static_cast<uint8_t*>(_MEM_p_Alloc(size, "AI values"));
        instance->puc_InitValues = AI_puc_AllocInitValues(size);
        // The source's own initial values are passed on when it has them, so a later
        // reinitialisation takes the copy back to the same state as the source.
        const uint8_t* init = from->puc_InitValues != nullptr ? from->puc_InitValues : des->puc_InitValues;
        if (instance->puc_Values != nullptr && init != nullptr) std::memcpy(instance->puc_Values, init, size);
        if (instance->puc_InitValues != nullptr && init != nullptr) std::memcpy(instance->puc_InitValues, init, size);
    }
    if (from->pst_OwnVarDes != nullptr) {
        const AI_tdst_VarDes_* own = from->pst_OwnVarDes;
        auto* des2 = static_cast<AI_tdst_VarDes_*>(_MEM_p_Alloc(sizeof(AI_tdst_VarDes_), "AI vars"));
        if (des2 != nullptr) {
            // Pairs, callbacks and track functions stay null from this clear. The arrays copied
            // below are separate blocks because AI_FreeVarDes frees them with their description.
            std::memset(des2, 0, sizeof(*des2));
            des2->ul_HeaderWord = own->ul_HeaderWord;
            des2->ul_InitValuesSize = own->ul_InitValuesSize;
            des2->puc_InitValues = AI_p_CopyArray(own->puc_InitValues, own->ul_InitValuesSize, "AI vars");
            des2->ul_NbVars = own->ul_NbVars;
            des2->pst_Vars = AI_p_CopyArray(own->pst_Vars, own->ul_NbVars, "AI vars");
            des2->pst_Names = AI_p_CopyArray(own->pst_Names, own->ul_NbVars, "AI vars");
        }
        instance->pst_OwnVarDes = des2;
    }
    // Counterpart of the decrement in AI_FreeInstance. Without it, freeing one of two instances
    // could bring the count to zero and release a model still in use.
    if (model != nullptr) ++model->uw_NbInstances;
    AIW_SetInstance(copy, instance);
    // Comes last, as it needs the model and values in place. The struct copy carried over the
    // source's current nodes and waits, and this sets the copy's tracks from the model again.
    AI_ReinitInstance(instance, 0);
}

void AI_FreeInstance(AI_tdst_Instance_* instance, int yield) {
    if (instance == nullptr) return;
    if (yield != 0) AIW_LoaderYield();
    Section section(CriticalSections::ScriptRuntime);
    // An instance with no model (its file named none, or one the bigfile
    // lacks) is freed too: kept, it would stay in the key record after its
    // object went, for the next object naming its key to be handed.
    if (AI_tdst_Model_* model = instance->pst_Model) {
        if (model->uw_NbInstances > 0) --model->uw_NbInstances;
        // A count of 1 drops to 0 and the model is released; a count of 3 drops to 2 and it stays.
        if (model->uw_NbInstances == 0) {
            if (CAIModelManager::GetInstance() != nullptr) CAIModelManager::GetInstance()->ReleaseModel(model);
            instance->pst_Model = nullptr;
        }
    }
    AI_ForgetAddress(instance);
    if (yield != 0) AIW_LoaderYield();
    _MEM_Free(instance->pst_Bindings);
    AI_FreeVarDes(instance->pst_OwnVarDes);
    _MEM_Free(instance->puc_InitValues);
    _MEM_Free(instance->puc_Values);
    _MEM_Free(instance);
}

void AI_FreeFunction(AI_tdst_Function_* function) {
    if (function == nullptr) return;
    _MEM_Free(function->pst_Nodes);
    _MEM_Free(function->pc_Strings);
    _MEM_Free(function);
}

// The functions that the tracks and callbacks point to are not freed here, just the array of
// callback pointers. AI_FreeModel frees functions through the model's own list.
void AI_FreeVarDes(AI_tdst_VarDes_* description) {
    if (description == nullptr) return;
    AI_ForgetAddress(description);
    _MEM_Free(description->puc_InitValues);
    _MEM_Free(description->pst_Vars);
    _MEM_Free(description->pst_Names);
    _MEM_Free(description->pst_Pairs);
    _MEM_Free(description->ppst_Callbacks);
    _MEM_Free(description);
}

void AI_FreeModel(AI_tdst_Model_* model, int yield) {
    if (model == nullptr) return;
    for (uint32_t i = 0; i < model->ul_NbFunctions; ++i) {
        AI_ForgetAddress(model->ppst_Functions[i]);
        if (yield != 0) AIW_LoaderYield();
    }
    AI_ForgetAddress(model);
    AI_FreeVarDes(model->pst_VarDes);
    model->pst_VarDes = nullptr;
    for (uint32_t i = 0; i < model->ul_NbFunctions; ++i) {
        AI_tdst_Function_* function = model->ppst_Functions[i];
        // A slot is null when its entry in the model file had key 0.
        if (function == nullptr) continue;
        // A function loaded for two lists has a count of 2: the first model freed leaves it at 1,
        // the second takes it to 0 and frees it.
        if (function->uw_ShareCount > 0) --function->uw_ShareCount;
        if (function->uw_ShareCount == 0) AI_FreeFunction(function);
    }
    _MEM_Free(model->ppst_Functions);
    _MEM_Free(model);
}

void AI_tdst_VarDes_::fn_ReadRewindFromContinousBuffer(uint8_t* values, const uint8_t* buffer,
                                                       const AI_tdst_VarDes_* description) {
    if (values == nullptr || buffer == nullptr || description == nullptr) return;
    const uint64_t room = description->ul_InitValuesSize;
    const uint32_t word = description->ul_HeaderWord;
    // With the top bit clear, the word is a byte count and the buffer is one straight copy. With
    // it set, the low 31 bits count pairs of destination offset and size, whose bytes lie back to
    // back in the buffer.
    if ((word & 0x80000000u) == 0) {
        // A recorded block longer than the values it was taken from says a
        // different model recorded it: nothing of it fits.
        if (word <= room) std::memcpy(values, buffer, word);
        return;
    }
    if (description->pst_Pairs == nullptr) return;
    const uint32_t pairs = word & 0x7FFFFFFFu;
    for (uint32_t i = 0; i < pairs; ++i) {
        const AI_tdst_VarPair_& pair = description->pst_Pairs[i];
        // The pairs come from the model's file: one that leaves the values
        // is skipped (its bytes in the buffer still), one of negative size
        // ends the unpacking, as nothing after it can be placed.
        if (pair.l_Second < 0) return;
        const auto size = static_cast<uint32_t>(pair.l_Second);
        // With 16 bytes of room and pairs (0, 4), (12, 8) and (8, 4), the second would end at 20
        // and is skipped, yet the third still reads from buffer offset 12.
        if (pair.l_First >= 0 && uint64_t(uint32_t(pair.l_First)) + size <= room)
            std::memcpy(values + pair.l_First, buffer, size);
        buffer += size;
    }
}
