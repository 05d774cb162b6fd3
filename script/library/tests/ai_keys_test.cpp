// Look-ups by key in the script library and in the runtime's view of the
// engine's objects: a key names a record only when its file was loaded as
// that kind of record. A file of another kind under the key (a script
// function where an object is wanted, an object where a function is) gives
// none, never its bytes read as the wrong record.
#include "engine/base/bigfile/big.h"
#include "engine/base/keyref/loa.h"
#include "engine/world/object/obj.h"
#include "script/ai_load.h"
#include "script/ai_world_access.h"
#include "script/library/ai_object.h"
#include "script/library/ai_trigger.h"
#include "script/library/tests/ai_library_rig.h"

namespace libtest {
namespace {

using KeyKindTest = LibraryTest;

// A file of some kind no look-up here asks for.
uintptr_t LoadSomethingElse(uint32_t) { return 0; }

TEST_F(KeyKindTest, EachLookUpByKeyTakesOnlyAFileLoadedAsItsOwnKind) {
    OBJ_tdst_GameObject_* object = Make(0);
    AI_tdst_Function_* function = Function([] { return 0; });
    struct Site {
        const char* what;
        LOA_tdpfnul_Callback own;    // the kind it asks for
        uintptr_t ownRecord;         // a record of that kind
        uintptr_t (*lookUp)(uint32_t key);  // what the key names there; 0: none
    };
    const Site sites[] = {
        {"the library's object by key", &OBJ_ul_GameObjectCallback, reinterpret_cast<uintptr_t>(object),
         [](uint32_t key) { return reinterpret_cast<uintptr_t>(AI_EvalFunc_OBJGetByKey_C(static_cast<int>(key))); }},
        {"the script's game-object constants", &OBJ_ul_GameObjectCallback, reinterpret_cast<uintptr_t>(object),
         [](uint32_t key) {
             const uintptr_t a = AIW_ul_LoadedGameObject(key);
             return a == BAS_Cul_NotFound ? uintptr_t{0} : a;
         }},
        {"a trigger's function", &AI_ul_CallbackLoadFunction, reinterpret_cast<uintptr_t>(function),
         [](uint32_t key) {
             SCR_tt_Trigger_ trigger{};
             trigger.ul_FunctionKey = key;
             trigger.uc_Enabled = 1;
             AI_ResolveTrigger(0, &trigger, 0);
             return reinterpret_cast<uintptr_t>(SCR_Trigger_GetFunction(&trigger));
         }},
    };
    constexpr uint32_t kOwn = 0x3F0000A1, kOther = 0x3F0000A2, kObjectAsOther = 0x3F0000A3, kMissing = 0x3F0000A4;
    // Records of the other kinds: an object where a function is asked for,
    // and for every site a file of a kind none asks for.
    alignas(16) static uint8_t elsewhere[256];
    for (const Site& s : sites) {
        SCOPED_TRACE(s.what);
        BFManager& manager = *BFManager::GetInstance();
        LOA_RecordAddressOfKind(kOwn, s.ownRecord, s.own);
        LOA_RecordAddressOfKind(kOther, reinterpret_cast<uintptr_t>(elsewhere), &LoadSomethingElse);
        const bool wantsObject = s.own == &OBJ_ul_GameObjectCallback;
        const uintptr_t wrongRecord =
            wantsObject ? reinterpret_cast<uintptr_t>(function) : reinterpret_cast<uintptr_t>(object);
        LOA_RecordAddressOfKind(kObjectAsOther, wrongRecord,
                                wantsObject ? &AI_ul_CallbackLoadFunction : &OBJ_ul_GameObjectCallback);
        EXPECT_EQ(s.lookUp(kOwn), s.ownRecord) << "its own kind";
        EXPECT_EQ(s.lookUp(kOther), 0u) << "a file of another kind";
        EXPECT_EQ(s.lookUp(kObjectAsOther), 0u) << "a record of another kind the library knows";
        EXPECT_EQ(s.lookUp(kMissing), 0u) << "a key not loaded";
        manager.DeleteAddress(s.ownRecord);
        manager.DeleteAddress(reinterpret_cast<uintptr_t>(elsewhere));
        manager.DeleteAddress(wrongRecord);
    }
}

}  // namespace
}  // namespace libtest
