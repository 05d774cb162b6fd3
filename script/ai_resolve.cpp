// Resolution of loaded script data: keys inside node arrays and values
// blocks become the addresses of the loaded files, ids become indices, and
// instances are completed with their values blocks. Resolution changes the
// data in place; the models' and node arrays' resolved flags keep it from
// running twice. Values blocks keep 32-bit words: everything a script value
// names lives in the engine arenas below 4 GiB (docs/porting.md).
#include <cstring>

#include "engine/base/bigfile/big.h"
#include "engine/base/keyref/loa.h"
#include "engine/base/cs.h"
#include "engine/base/mem.h"
#include "platform/os/os.h"
#include "script/ai_engine_hooks.h"
#include "script/ai_load.h"
#include "script/ai_managers.h"
#include "script/ai_runtime.h"
#include "script/ai_world_access.h"

// Turns loaded script data into what the runtime works on. AI_pst_LoadInstance drives the
// sequence: it loads the instance, resolves the model's node arrays and default values, completes
// the instance and re-initialises it. The model has to come before the instance, because the
// instance copies default values that must already be resolved. AI_ul_RealResolveOneRef decides
// what a single word becomes, and the walks over nodes, variables and messages all rely on it.
static constexpr uint32_t kSoundEventNone = 0xFFFFFFFFu;
static constexpr uint32_t kSoundEventTopBits = 0xF0000000u;

// Going through memcpy keeps the access valid at whatever alignment a variable's offset gives.
static uint32_t AI_ul_Load32(const char* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
static void AI_Store32(char* p, uint32_t v) { std::memcpy(p, &v, 4); }

// An address as a 32-bit script word.
static uint32_t AI_ul_AddressWord(uintptr_t address) {
    // Cutting a higher address down to 32 bits would give a word that points somewhere else, so it
    // is reported and replaced by AI_C_None.
    if (address > 0xFFFFFFFFu) {
        OSReport("AI resolve: address %p lies above 4 GiB and cannot be a script value\n",
                 reinterpret_cast<void*>(address));
        return AI_C_None;
    }
    return static_cast<uint32_t>(address);
}

bool AI_b_IsARef(int type) {
    return type == AI_C_TypeFileRef || type == AI_C_TypeGameObject || type == AI_C_TypeFileRef2 ||
           type == AI_C_TypeFileRef3 || type == AI_C_TypeSoundEvent;
}

// Both ends of the range count. AI_ResolveFctRef leaves w_Value of such nodes alone instead of
// mapping it from id to index.
bool AI_SpecialWParam(int8_t category) {
    return category >= AI_C_CategFirstSpecial && category <= AI_C_CategLastSpecial;
}

uint32_t AI_ul_RealResolveOneRef(int type, uint32_t value, int) {
    if (value == 0) return 0;
    // Words 1 to 4 in a game object reference are kept as they stand and are not looked up as file
    // keys.
    if (type == AI_C_TypeGameObject && value >= 1 && value <= 4) return value;
    if (type == AI_C_TypeSoundEvent) {
        const bool audio = AI_g_EngineHooks.pfn_IsAudioActive != nullptr && AI_g_EngineHooks.pfn_IsAudioActive();
        // With audio active, 0xF0000012 becomes 0x12. kSoundEventNone carries the same top bits,
        // so it needs its own test; without it, it would come out as 0x0FFFFFFF.
        if (audio && value != kSoundEventNone && (value & kSoundEventTopBits) == kSoundEventTopBits) {
            return value & ~kSoundEventTopBits;
        }
        return value;
    }
    BFManager* manager = BFManager::GetInstance();
    // A key whose file is not valid here, or a key met while there is no manager, falls through
    // and is returned unchanged.
    if (manager != nullptr && manager->IsFileValid(value) != 0) {
        // A game object's key that is loaded as another kind of file names
        // no object.
        return AI_ul_AddressWord(type == AI_C_TypeGameObject ? AIW_ul_LoadedGameObject(value)
                                                             : manager->SearchAddressWithKey(value));
    }
    return value;
}

uint32_t AI_ul_ResolveOneRef(int type, uint32_t value, int flag) {
    return AI_b_IsARef(type) ? AI_ul_RealResolveOneRef(type, value, flag) : value;
}

// Walks the array up to the node whose category is AI_C_CategEnd, which stays untouched. Nothing
// else ends the loop, so the array must have such a node. A function index outside the model
// leaves string constants as offsets.
void AI_ResolveFctRef(AI_tdst_Node_* nodes, AI_tdst_Model_* model, int functionIndex) {
    if (nodes == nullptr) return;
    const AI_tdst_Function_* function = nullptr;
    if (model != nullptr && functionIndex >= 0 && static_cast<uint32_t>(functionIndex) < model->ul_NbFunctions) {
        function = model->ppst_Functions[functionIndex];
    }
    for (AI_tdst_Node_* node = nodes; static_cast<int8_t>(node->c_Byte1) != AI_C_CategEnd; ++node) {
        const int8_t category = static_cast<int8_t>(node->c_Byte1);
        if (category == AI_C_CategConstant) {
            if (model != nullptr && node->w_Value == AI_C_TypeString) {
                if (function != nullptr && function->pc_Strings != nullptr) {
                    // A string constant is stored as an offset into the function's string block:
                    // 0x10 in a 0x40-byte block becomes the block's address plus 0x10. An offset
                    // equal to the size is already outside and gives 0.
                    if (node->ul_Value < function->ul_StringSize) {
                        node->ul_Value = AI_ul_AddressWord(reinterpret_cast<uintptr_t>(function->pc_Strings) +
                                                           node->ul_Value);
                    } else {
                        OSReport("AI resolve: string constant at %u past its %u-byte block\n", node->ul_Value,
                                 function->ul_StringSize);
                        node->ul_Value = 0;
                    }
                }
            } else {
                node->ul_Value = AI_ul_ResolveOneRef(node->w_Value, node->ul_Value, 0);
            }
        }
        // The type id may be replaced only now, because the constant branch above still needs it
        // as an id. The category is mapped from the copy read at the top of the loop.
        if (!AI_SpecialWParam(category)) node->w_Value = static_cast<int16_t>(AI_uw_IdToIndex(node->w_Value));
        node->c_Byte1 = static_cast<uint8_t>(AI_uw_IdToIndex(category));
    }
}

void AI_ResolveAllFctRef(AI_tdst_Model_* model) {
    for (uint32_t i = 0; i < model->ul_NbFunctions; ++i) {
        AI_tdst_Function_* function = model->ppst_Functions[i];
        if (function == nullptr || function->pst_Nodes == nullptr) continue;
        // The mark sits on the array's first node, so an array reached a second time is skipped.
        // Another pass would take indices for ids and addresses for keys.
        if ((function->pst_Nodes[0].c_Byte0 & AI_C_NodeArrayResolved) != 0) continue;
        function->pst_Nodes[0].c_Byte0 |= AI_C_NodeArrayResolved;
        AI_ResolveFctRef(function->pst_Nodes, model, static_cast<int>(i));
    }
}

void AI_ResolveMsg(uint32_t, AI_tdst_MessageVar_* message) {
    message->ul_Sender = AI_ul_RealResolveOneRef(AI_C_TypeGameObject, message->ul_Sender, 0);
    message->ul_Object = AI_ul_RealResolveOneRef(AI_C_TypeGameObject, message->ul_Object, 0);
}

void AI_ResolveTrigger(uint32_t, SCR_tt_Trigger_* trigger, int) {
    // Clearing first means that a trigger with no key, a disabled one, or one whose function is
    // not found ends with no function instead of an old pointer.
    SCR_Trigger_SetFunction(trigger, nullptr);
    if (trigger->ul_FunctionKey == 0 || trigger->uc_Enabled == 0) return;
    const uintptr_t address = LOA_ul_SearchAddressOfKind(trigger->ul_FunctionKey, &AI_ul_CallbackLoadFunction);
    if (address != BAS_Cul_NotFound) SCR_Trigger_SetFunction(trigger, reinterpret_cast<AI_tdst_Function_*>(address));
}

// The stored form names its two objects by 32-bit words and the outgoing message by pointers, so
// both words are resolved and widened. The stored message itself is not changed.
void AI_ResolveTriggerMsg(AI_tdst_MessageOnly* message, const AI_tdst_MessageVar_& stored) {
    auto object = [](uint32_t word) {
        const uint32_t resolved = AI_ul_RealResolveOneRef(AI_C_TypeGameObject, word, 0);
        return reinterpret_cast<OBJ_tdst_GameObject_*>(static_cast<uintptr_t>(resolved));
    };
    message->pst_Sender = object(stored.ul_Sender);
    message->pst_Object = object(stored.ul_Object);
    message->st_VectorA = stored.st_VectorA;
    message->st_VectorB = stored.st_VectorB;
    message->f_A = stored.f_A;
    message->f_B = stored.f_B;
    message->i_A = stored.i_A;
    message->i_B = stored.i_B;
    message->i_Id = stored.i_Id;
}

// Resolves in place the words of a values block that refer to something. With ids nonzero, w_Type
// holds a type id, and the table index is written back once the variable is resolved. With ids
// zero the field already holds an index, so the id is fetched from the type table; an index out of
// range gives id 0.
void AI_ResolveVarRef(void*, char* values, uint32_t valuesSize, AI_tdst_EditorVarInfo_*, AI_tdst_VarInfo_* vars,
                      uint32_t count, int ids) {
    if (values == nullptr || vars == nullptr) return;
    for (uint32_t v = 0; v < count; ++v) {
        AI_tdst_VarInfo_& var = vars[v];
        int32_t type = var.w_Type;
        if (ids == 0) type = (type >= 0 && type < AI_C_NbTypes) ? AI_gast_Types[type].uw_Id : 0;
        const int32_t index = AI_uw_IdToIndex(type);
        const uint64_t size = AI_ul_VarSize(&var, index);
        // The sum is made in 64 bits: an offset of 0xFFFFFFF0 plus a size of 0x20 would wrap to
        // 0x10 in 32 bits and pass the test.
        if (uint64_t{var.ul_Offset} + size > valuesSize) {
            OSReport("AI resolve: variable %u lies outside its %u-byte values\n", v, valuesSize);
            continue;
        }
        // One 32-bit word per dimension comes before the elements: offset 16 with two dimensions
        // puts the first element at byte 24.
        char* element = values + var.ul_Offset + 4 * AI_ul_VarDimensions(var.ul_Shape);
        const uint32_t elements = AI_ul_VarElements(var.ul_Shape);
        if (type == AI_C_TypeMessage) {
            for (uint32_t e = 0; e < elements; ++e, element += sizeof(AI_tdst_MessageVar_)) {
                AI_tdst_MessageVar_ message;
                // The record is resolved in a local copy and written back, so it need not be
                // aligned inside the block.
                std::memcpy(&message, element, sizeof(message));
                AI_ResolveMsg(0, &message);
                std::memcpy(element, &message, sizeof(message));
            }
        } else if (type == AI_C_TypeTrigger) {
            for (uint32_t e = 0; e < elements; ++e, element += sizeof(SCR_tt_Trigger_)) {
                SCR_tt_Trigger_ trigger;
                std::memcpy(&trigger, element, sizeof(trigger));
                AI_ResolveTrigger(0, &trigger, 0);
                std::memcpy(element, &trigger, sizeof(trigger));
            }
        } else if (AI_b_IsARef(type)) {
            for (uint32_t e = 0; e < elements; ++e, element += 4) {
                AI_Store32(element, AI_ul_RealResolveOneRef(type, AI_ul_Load32(element), 0));
            }
        }
        if (ids != 0) var.w_Type = static_cast<int16_t>(index);
    }
}

void AI_ResolveModelRef(AI_tdst_Model_* model) {
    if (model == nullptr || model->uc_Resolved != 0) return;
    AI_ResolveAllFctRef(model);
    AI_tdst_VarDes_* des = model->pst_VarDes;
    if (des != nullptr) {
        AI_ResolveVarRef(model, reinterpret_cast<char*>(des->puc_InitValues), des->ul_InitValuesSize, des->pst_Names,
                         des->pst_Vars, des->ul_NbVars, 1);
    }
    // From here on the types of the model's variables are read as indices.
    // AI_ResolveCarDecHiHiEditor and AI_AllocateSaveBuffer test this flag to choose between the
    // two readings.
    model->uc_Resolved = 1;
}

// Builds the initial values in two layers: the model's defaults first, then the instance's own
// variables over those with the same name key. A variable without an own counterpart, or whose
// counterpart fails the bounds check, keeps the default.
void AI_ResolveCarDecHiHiEditor(AI_tdst_Instance_* instance) {
    AI_tdst_Model_* model = instance->pst_Model;
    if (model == nullptr || model->pst_VarDes == nullptr) return;
    const AI_tdst_VarDes_* des = model->pst_VarDes;
    AI_tdst_VarDes_* own = instance->pst_OwnVarDes;
    if (instance->puc_InitValues != nullptr && des->puc_InitValues != nullptr) {
        std::memcpy(instance->puc_InitValues, des->puc_InitValues, des->ul_InitValuesSize);
    }
    if (own == nullptr || instance->puc_InitValues == nullptr) return;
    // The own values must be resolved before they are copied over, because the merged block is not
    // walked again here.
    AI_ResolveVarRef(instance, reinterpret_cast<char*>(own->puc_InitValues), own->ul_InitValuesSize, own->pst_Names,
                     own->pst_Vars, own->ul_NbVars, 1);
    uint32_t matched = 0;
    for (uint32_t m = 0; m < des->ul_NbVars && matched < own->ul_NbVars; ++m) {
        if (des->pst_Names == nullptr || own->pst_Names == nullptr) break;
        const AI_tdst_VarInfo_& mine = des->pst_Vars[m];
        const uint32_t name = des->pst_Names[m].ul_NameKey;
        for (uint32_t o = 0; o < own->ul_NbVars; ++o) {
            if (own->pst_Names[o].ul_NameKey != name) continue;
            ++matched;
            const AI_tdst_VarInfo_& theirs = own->pst_Vars[o];
            const int32_t typeIndex = model->uc_Resolved != 0 ? mine.w_Type : AI_uw_IdToIndex(mine.w_Type);
            const uint64_t typeSize = static_cast<uint64_t>(AI_i_TypeSizeByIndex(typeIndex));
            const uint64_t dims = AI_ul_VarDimensions(mine.ul_Shape);
            const uint64_t ownOffset = theirs.ul_Offset < own->ul_InitValuesSize ? theirs.ul_Offset : 0;
            const uint64_t mineElements = AI_ul_VarElements(mine.ul_Shape);
            const uint64_t ownElements = AI_ul_VarElements(theirs.ul_Shape);
            // When the shapes differ, only as many elements as both sides have are copied. An own
            // array of 3 four-byte values over a model array of 5 copies 12 bytes and leaves the
            // last 2 elements at their defaults.
            const uint64_t n = theirs.ul_Shape == mine.ul_Shape
                                   ? mineElements
                                   : (ownElements < mineElements ? ownElements : mineElements);
            const uint64_t bytes = n * typeSize;
            // The model's variable was checked at load; the own one is checked here.
            if (mine.ul_Offset + 4 * dims + bytes > des->ul_InitValuesSize ||
                ownOffset + 4 * dims + bytes > own->ul_InitValuesSize) {
                OSReport("AI resolve: an instance's own variable does not fit its values; kept the model's\n");
                continue;
            }
            // An own file without values holds no bytes to copy (and no block).
            if (bytes == 0) continue;
            // Writing starts past the dimension words, so the model's dimensions stay in the block
            // even when the shapes differ.
            std::memcpy(instance->puc_InitValues + mine.ul_Offset + 4 * dims,
                        own->puc_InitValues + ownOffset + 4 * dims, bytes);
        }
    }
}

void AI_InstanceAfterLoading(AI_tdst_Instance_* instance) {
    // An existing values block means the instance is already complete; going on would count it
    // twice and lose the block.
    if (instance == nullptr || instance->pst_Model == nullptr || instance->puc_Values != nullptr) return;
    CriticalSections::AutoSection section(CriticalSections::ScriptRuntime);
    AI_tdst_Model_* model = instance->pst_Model;
    ++model->uw_NbInstances;
    const AI_tdst_VarDes_* des = model->pst_VarDes;
    if (des != nullptr && des->ul_InitValuesSize != 0) {
        const uint32_t size = des->ul_InitValuesSize;
        instance->puc_Values = static_cast<uint8_t*>(_MEM_p_Alloc(size, "AI values"));
        instance->puc_InitValues = static_cast<uint8_t*>(_MEM_p_Alloc2(size, "AI init values"));
        // _MEM_p_Alloc is the fallback when the other allocator has no room. If both fail, the
        // pointer stays null and the copies below are skipped.
        if (instance->puc_InitValues == nullptr) {
            instance->puc_InitValues = static_cast<uint8_t*>(_MEM_p_Alloc(size, "AI init values"));
        }
    }
    if (instance->pst_OwnVarDes != nullptr) {
        AI_ResolveCarDecHiHiEditor(instance);
        // Once merged, the own description is no longer needed. The pointer is cleared with it, so
        // nothing reaches the freed data through the instance.
        AI_FreeVarDes(instance->pst_OwnVarDes);
        instance->pst_OwnVarDes = nullptr;
    } else if (des != nullptr && instance->puc_InitValues != nullptr && des->puc_InitValues != nullptr) {
        std::memcpy(instance->puc_InitValues, des->puc_InitValues, des->ul_InitValuesSize);
    }
}

void AI_ResolveInstanceRef(AI_tdst_Instance_* instance) {
    if (instance == nullptr) return;
    AI_ResolveModelRef(instance->pst_Model);
    AI_InstanceAfterLoading(instance);
}

AI_tdst_Instance_* AI_pst_LoadInstance(uint32_t key) {
    uintptr_t slot = 0;
    // The reference points at a local variable, so LOA_Resolve has to settle it before this
    // function goes on. A slot still at 0 counts as a failed load.
    _LOA_MakeFileRef(key, &slot, &AI_ul_CallbackLoadInstance, LOA_C_ReportMissing | LOA_C_Carried, nullptr);
    LOA_Resolve();
    if (slot == 0 || slot == BAS_Cul_NotFound) return nullptr;
    auto* instance = reinterpret_cast<AI_tdst_Instance_*>(slot);
    AI_ResolveInstanceRef(instance);
    AI_ReinitInstance(instance, 0);
    BFManager* manager = BFManager::GetInstance();
    // Only the instance loaded under the default file's universe key gets a save buffer. The step
    // comes after resolution, when the model and its variables are in place.
    if (manager != nullptr && manager->GetDefaultBF() != nullptr && key == manager->GetDefaultBF()->GetUniverseKey()) {
        AI_AllocateSaveBuffer(instance);
    }
    return instance;
}

// Adds up the sizes of the variables flagged AI_C_VarSaved: saved ones of 4 and 12 bytes with an
// unsaved one of 8 between them ask for 16 bytes.
void AI_AllocateSaveBuffer(AI_tdst_Instance_* instance) {
    if (instance == nullptr || instance->pst_Model == nullptr || instance->pst_Model->pst_VarDes == nullptr) return;
    const AI_tdst_Model_* model = instance->pst_Model;
    const AI_tdst_VarDes_* des = model->pst_VarDes;
    uint64_t total = 0;
    for (uint32_t v = 0; v < des->ul_NbVars; ++v) {
        const AI_tdst_VarInfo_& var = des->pst_Vars[v];
        if ((var.w_Flags & AI_C_VarSaved) == 0) continue;
        total += AI_ul_VarSize(&var, model->uc_Resolved != 0 ? var.w_Type : AI_uw_IdToIndex(var.w_Type));
    }
    FactoryDataManagement::Manager::GetInstance()->AllocateUniverseBuffer(static_cast<uint32_t>(total));
}
