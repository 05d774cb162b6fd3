// Names of a graph: the string hash, the id lookups over the dynamic
// enumerations and the property registers, and the recognised properties
// the animation driving finds by name.
#include <cstring>

#include "engine/anim/ag_graph.h"
#include "engine/base/log.h"
#include "engine/base/math/bas.h"

// Turns names into small ids by storing and comparing their CRC32 instead of the text. A graph has
// tables of hashes for its enumerations and one register of property hashes per group; a name's id
// is its position in the table. GetDynamicEnumId and GetPropertyId share one search that can also
// append. MapRecognizedProperties uses both to resolve the fixed list of names below, taking the
// group's id first because it selects the register to search.
template <>
const AG_RecognizedNames::Entry AG_RecognizedNames::s_Entries[16] = {
    {"Unblockable", AG_e_Unblockable},
    {"BlendFreeze", AG_e_BlendFreeze},
    {"BlendRealFreeze", AG_e_BlendRealFreeze},
    {"BlendStopMagicBox", AG_e_BlendStopMagicBox},
    {"BlendDifferential", AG_e_BlendDifferential},
    {"BlendPropressive", AG_e_BlendPropressive},
    {"BlendEaseIn", AG_e_BlendEaseIn},
    {"BlendEaseOut", AG_e_BlendEaseOut},
    {"BlendTime", AG_e_BlendTime},
    {"MirrorAnim", AG_e_MirrorAnim},
    {"InterruptableAfter", AG_e_InterruptableAfter},
    {"EntryPoint", AG_e_EntryPoint},
    {"NoGravity", AG_e_NoGravity},
    {"DynamicSpeed", AG_e_DynamicSpeed},
    {"TimeBeforeNext", AG_e_TimeBeforeNext},
    {"HeadTracking", AG_e_HeadTracking},
};

template <>
const char* AG_RecognizedNames::GetName(eRecognizedProperties value) {
    for (const Entry& entry : s_Entries) {
        if (entry.value == value) return entry.name;
    }
    return nullptr;
}

namespace {

// The group each recognised property lives in, in the table's order.
enum Group : int { kAttackInfo, kAnimators, kInterruption, kSystem, kPhysic, kCondition, kGroups };
constexpr const char* kGroupNames[kGroups] = {"AttackInfo", "Animators", "Interruption",
                                              "System",     "Physic",    "Condition"};
constexpr Group kGroupOf[AG_AnimGraph::kRecognized] = {
    kAttackInfo, kAnimators, kAnimators,   kAnimators, kAnimators, kAnimators, kAnimators, kAnimators,
    kAnimators,  kAnimators, kInterruption, kSystem,   kPhysic,    kPhysic,    kCondition, kAnimators};

// The index of the name's hash in the table; with create, a name not held
// is appended while there is room. -1 when not found or full (*full set).
int FindOrAdd(uint32_t* count, uint32_t* hashes, const char* name, int create, bool* full) {
    const uint32_t hash = crc32(name);
    // The count is capped, so the search stays inside the table whatever the stored count says.
    const uint32_t held = *count < AG_AnimGraph::kNamesPerTable ? *count : AG_AnimGraph::kNamesPerTable;
    for (uint32_t i = 0; i < held; ++i) {
        // Only hashes are compared, so two names with the same hash share an id. This return
        // leaves *full unwritten, which is why callers start it at false.
        if (hashes[i] == hash) return static_cast<int>(i);
    }
    *full = false;
    if (create == 0) return -1;
    if (held >= AG_AnimGraph::kNamesPerTable) {
        *full = true;
        return -1;
    }
    // Ids are positions, so entries are only added at the end. In a table holding 5 names a new
    // one gets id 5 and the count becomes 6.
    hashes[held] = hash;
    *count = held + 1;
    return static_cast<int>(held);
}

}  // namespace

uint32_t crc32(const char* name) {
    if (name == nullptr) return 0;
    return BAS_g_CRC32.Get_CRC(name, static_cast<uint32_t>(std::strlen(name)));
}

int AG_AnimGraph::GetDynamicEnumId(eDynamicEnum which, const char* name, int create) {
    // A bad table or a null name gives -1 without a log line, the same answer as a name not found.
    if (name == nullptr || which < 0 || which >= static_cast<int>(kDynamicEnums)) return -1;
    AG_DynamicEnum& table = ast_DynamicEnums[which];
    bool full = false;
    const int id = FindOrAdd(&table.ul_Count, table.aul_Hashes, name, create, &full);
    if (full) {
        LOG_Msg(1, 3,
                "AG_AnimGraph::GetDynamicEnumId, max id definition reach for the eDynamicEnum %i, contact a coder!\n",
                static_cast<int>(which));
    }
    return id;
}

int AG_AnimGraph::GetPropertyId(unsigned int group, const char* name, int create) {
    // The group is unsigned, so a -1 passed by mistake becomes a huge value and is refused here
    // too.
    if (group >= kPropertyRegisters) {
        LOG_Msg(1, 2, "AG_AnimGraph::GetPropertyId, Invalid group id. Property name='%s'\n",
                name != nullptr ? name : "");
        return -1;
    }
    stPropertyRegister& table = ast_PropertyRegisters[group];
    bool full = false;
    const int id = FindOrAdd(&table.ul_Count, table.aul_Hashes, name, create, &full);
    if (full) {
        LOG_Msg(1, 3, "AG_AnimGraph::GetPropertyId, Unable to add more properties in the group. Property name='%s'\n",
                name);
    }
    return id;
}

void AG_AnimGraph::MapRecognizedProperties() {
    int groupIds[kGroups];
    // Looked up with create 0, so mapping never adds names to the graph's tables. Each group is
    // resolved once, although several properties share it.
    for (int g = 0; g < kGroups; ++g) groupIds[g] = GetDynamicEnumId(AG_e_DynamicEnumGroups, kGroupNames[g], 0);
    for (uint32_t i = 0; i < kRecognized; ++i) {
        const Group group = kGroupOf[i];
        AG_ReconProperty& entry = ast_Recognized[i];
        entry.l_GroupId = groupIds[group];
        // Tested before the id is cast to unsigned. The entry gets -1 in both fields, and the loop
        // goes on with the others.
        if (groupIds[group] < 0) {
            entry.l_PropertyId = -1;
            LOG_Msg(1, 2, "AG_AnimGraph::MapRecognizedProperties, Group %s do not exist\n", kGroupNames[group]);
            continue;
        }
        // The group's id in the enumeration is also the index of its register. The loop index
        // serves both as position in kGroupOf and as enum value, so the two must keep the same
        // order. A property not found is stored as -1 without a log line.
        entry.l_PropertyId = GetPropertyId(static_cast<unsigned int>(groupIds[group]),
                                           AG_RecognizedNames::GetName(static_cast<eRecognizedProperties>(i)), 0);
    }
}
