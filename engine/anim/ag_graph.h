// Animation graphs: the bank of clips and poses a character's animation
// driving draws on, loaded from one bigfile file (versions 0 to 8), shared
// by the objects whose data name its key and destroyed with the last of
// them by the graph manager; the names of its tables are 32-bit hashes.
// Every record of a graph comes from one of its pools, sized once from the
// file's header; each pool locks around its own allocations. The manager
// and the graphs take no lock: the main thread and the world loader thread,
// which never run at the same time, create and destroy them.
#pragma once

#include <cstdint>

#include "foundation/container/object_pool.h"
#include "foundation/container/sac_rbtree.h"
#include "foundation/container/sac_vector.h"

class AG_AnimGraph;
class OBJ_cl_Reader;
struct OBJ_tdst_GameObject_;

// Why a graph or fight-matrix file was not taken. The refused calls (a
// graph already loaded, no buffer, no bytes) leave everything as it was;
// the others leave the graph unloaded and empty.
enum AG_tden_LoadResult_ : int32_t {
    AG_e_LoadOk = 0,
    AG_e_LoadRefused,    // already loaded, no buffer or no bytes
    AG_e_LoadVersion,    // a version this program does not read
    AG_e_LoadTruncated,  // a field runs past the end of the file
    AG_e_LoadBadCount,   // a count or table size the file cannot hold
    AG_e_LoadNoMemory,
};
const char* AG_LoadResultText(AG_tden_LoadResult_ result);

constexpr uint32_t AG_C_LatestVersion = 8;
constexpr uint32_t AG_C_NoKey = 0xFFFFFFFFu;

// ---------------------------------------------------------------------------
// Records of a graph (ag_graph.cpp, ag_load.cpp)
// ---------------------------------------------------------------------------

// An event of a clip; the loader never makes any.
struct tTagEvent {
    uint32_t ul_Tag;
};

template <int Words>
struct DcBitfield {
    uint32_t aul_Words[Words];
};

struct DfTriggerAnalog {
    uint32_t ul_Value;
    float f_Value;
};

struct AG_Property {
    uint32_t ul_PropertyId;
    float f_Value;
};

struct AG_GroupProperties {
    AG_Property** dpst_Properties;  // the list, in file order; null when empty
    uint32_t ul_NbProperties;
    uint64_t ull_Value;
    int32_t l_GroupId;  // -1 at creation

    // Reads the record at the reader; its properties come from the graph's
    // pool (one that cannot be had is read and dropped).
    AG_tden_LoadResult_ LoadBinary(OBJ_cl_Reader& reader, int version, AG_AnimGraph* graph);
    // Gives its properties back to the graph's pool and frees the list.
    void Clear(AG_AnimGraph* graph);
};

struct AG_RelatedClips {
    int16_t aw_Clips[32];
    uint8_t auc_Bytes[32];
};

struct AG_ReceiveInfo {
    int16_t w_Value;
    uint32_t ul_Value;
};

struct DfTriggerBind {
    DcBitfield<2> ast_Bits[4];
    Vorn::SacMap<int32_t, DfTriggerAnalog> map_Analog;  // one entry per key
    DfTriggerBind* pst_Next;                            // the clip's chain
    uint32_t ul_Packed;  // a file byte in each of the high and low halves

    DfTriggerBind() : ast_Bits{}, pst_Next(nullptr), ul_Packed(0) {}
    AG_tden_LoadResult_ LoadBinary(OBJ_cl_Reader& reader, int version);
};

struct DfTagClip {
    AG_AnimGraph* pst_Graph;
    uint32_t ul_ClipId;
    DfTriggerBind* pst_FirstTriggerBind;
    char ac_ShortName[8];
    int16_t w_Value;           // -1 at creation
    uint8_t uc_FirstByte;      // 1 at creation
    uint8_t uc_SecondByte;     // 64 at creation
    float af_Values[3];        // -1, 0, 1 at creation
    AG_ReceiveInfo st_ReceiveInfo;
    uint8_t uc_AfterReceive;
    uint32_t ul_Value;
    uint16_t auw_Values[2];
    AG_GroupProperties** dpst_Groups;  // the list, in file order; null when empty
    uint32_t ul_NbGroups;
    uint32_t ul_GroupValue;  // kept with the group properties, cleared with them
    int16_t aw_Values[4];    // -1, -1, 10, 0 at creation
    float f_Value;
    tTagEvent** dpst_Events;  // the event list; null when empty
    uint16_t uw_NbEvents;
    AG_RelatedClips* pst_RelatedClips;  // null when none
    uint16_t uw_LastValue;

    void Init();
    AG_tden_LoadResult_ LoadBinary(OBJ_cl_Reader& reader, int version);
    void UnLoad();
    void DeleteTriggerBindSequence();
    void DeleteAllEvents();
    void EmptyGroupProperties();
    // The event at that position of the list; null past its end or with no list.
    tTagEvent* GetEvent(unsigned int position) const;
};

struct DfTagPose {
    uint16_t uw_TagId;
    uint16_t uw_First;
    uint16_t uw_Zero;
    uint16_t uw_Second;
    AG_AnimGraph* pst_Graph;
    uint8_t uc_FightMatrix;  // at creation the low byte of the database's default pose byte
    uint32_t ul_Value;       // 2 at creation
    AG_GroupProperties* pst_Group;  // null when none

    void Init();
    void SetTagId(uint16_t id) { uw_TagId = id; }
    AG_tden_LoadResult_ LoadBinary(OBJ_cl_Reader& reader, int version);
    void UnLoad();
};

enum eDynamicEnum : int32_t { AG_e_DynamicEnum0 = 0, AG_e_DynamicEnum1 = 1, AG_e_DynamicEnumGroups = 2 };

enum eRecognizedProperties : int32_t {
    AG_e_Unblockable = 0,
    AG_e_BlendFreeze,
    AG_e_BlendRealFreeze,
    AG_e_BlendStopMagicBox,
    AG_e_BlendDifferential,
    AG_e_BlendPropressive,
    AG_e_BlendEaseIn,
    AG_e_BlendEaseOut,
    AG_e_BlendTime,
    AG_e_MirrorAnim,
    AG_e_InterruptableAfter,
    AG_e_EntryPoint,
    AG_e_NoGravity,
    AG_e_DynamicSpeed,
    AG_e_TimeBeforeNext,
    AG_e_HeadTracking,
};

// A fixed table of (name, value) pairs.
template <class E, int Count, int None>
class DfStringMapper {
public:
    struct Entry {
        const char* name;
        E value;
    };
    // The name of a value, or null for one not in the table.
    static const char* GetName(E value);
    static const Entry s_Entries[Count];
};
using AG_RecognizedNames = DfStringMapper<eRecognizedProperties, 16, -1>;
template <>
const AG_RecognizedNames::Entry AG_RecognizedNames::s_Entries[16];
template <>
const char* AG_RecognizedNames::GetName(eRecognizedProperties value);

// The hash of a name: 0 for null; else the table CRC-32 (reflected, from
// all ones, no final inversion) of its characters without the terminator.
uint32_t crc32(const char* name);

// ---------------------------------------------------------------------------
// The graph (ag_graph.cpp, ag_load.cpp, ag_names.cpp)
// ---------------------------------------------------------------------------

class AG_AnimGraph {
public:
    static constexpr uint32_t kNameSize = 12;  // 11 characters and a terminator
    static constexpr uint32_t kLookupSize = 2000;
    static constexpr uint32_t kFirstSmallTable = 26;
    static constexpr uint32_t kSecondSmallTable = 9;
    static constexpr uint32_t kDynamicEnums = 3;
    static constexpr uint32_t kPropertyRegisters = 32;
    static constexpr uint32_t kRecognized = 16;
    static constexpr uint32_t kNamesPerTable = 64;

    struct AG_DynamicEnum {
        uint32_t ul_Count;
        uint32_t aul_Hashes[kNamesPerTable];
        AG_tden_LoadResult_ LoadBinary(OBJ_cl_Reader& reader, int version);
    };
    struct stPropertyRegister {
        uint32_t ul_Count;
        uint32_t aul_Hashes[kNamesPerTable];
        AG_tden_LoadResult_ LoadBinary(OBJ_cl_Reader& reader, int version);
    };
    struct AG_ReconProperty {
        int32_t l_GroupId;
        int32_t l_PropertyId;
        AG_tden_LoadResult_ LoadBinary(OBJ_cl_Reader& reader, int version);
    };

    // Construction and destruction belong to the manager (ag_mgr.cpp): a
    // graph takes a reference on the fight-matrix database for its life.
    AG_AnimGraph();
    virtual ~AG_AnimGraph();
    AG_AnimGraph(const AG_AnimGraph&) = delete;
    AG_AnimGraph& operator=(const AG_AnimGraph&) = delete;

    // Fills an empty graph from a graph file. A failed load leaves the
    // graph unloaded and empty and says why in one log line.
    [[nodiscard]] AG_tden_LoadResult_ LoadBinary(char* buffer, unsigned long size);
    void UnLoadBank();
    bool IsLoaded() const { return ul_Loaded != 0; }

    // Null: no change; 11 characters at most, else refused with a log line.
    void SetName(const char* name);

    // The next clip of the array (its index in *index when given); the
    // first clip when the array is full.
    DfTagClip* CreateClip(char* name, unsigned short* index);
    DfTagPose* CreatePose(unsigned int tagId);
    // A record from its pool, initialised; null (with a log line) when the
    // pool is exhausted.
    DfTriggerBind* CreateTriggerBind();
    AG_RelatedClips* CreateRelatedClip();
    AG_GroupProperties* CreateGroupProperties();
    AG_Property* CreateProperty();
    // Back to the pool; null is ignored.
    void DestroyEvent(tTagEvent* event);
    void DestroyTriggerBind(DfTriggerBind* bind);
    void DestroyRelatedClip(AG_RelatedClips* related);
    void DestroyGroupProperties(AG_GroupProperties* group);
    void DestroyProperty(AG_Property* property);

    // Ids by name hash (ag_names.cpp): -1 when not found (or, with create,
    // when the table is full or the arguments are out of range).
    int GetDynamicEnumId(eDynamicEnum which, const char* name, int create);
    int GetPropertyId(unsigned int group, const char* name, int create);
    void MapRecognizedProperties();

    char ac_Name[kNameSize];
    uint32_t ul_FightMatrixKey;  // 0 or AG_C_NoKey: none
    int32_t l_RefCount;

    DfTagClip* pst_Clips;
    DfTagPose* pst_Poses;
    uint16_t uw_NbClips;
    uint16_t uw_NbPoses;
    uint16_t uw_ClipCapacity;
    uint16_t uw_PoseCapacity;
    uint16_t* puw_SecondIndex;
    uint16_t uw_NbSecondIndex;
    uint16_t auw_Lookup[kLookupSize];
    uint16_t auw_FirstSmall[kFirstSmallTable];
    uint16_t auw_SecondSmall[kSecondSmallTable];

    Vorn::BasicObjectPool<tTagEvent> st_EventPool;
    Vorn::BasicObjectPool<DfTriggerBind> st_TriggerBindPool;
    Vorn::BasicObjectPool<AG_RelatedClips> st_RelatedClipsPool;
    Vorn::BasicObjectPool<AG_GroupProperties> st_GroupPropertiesPool;
    Vorn::BasicObjectPool<AG_Property> st_PropertyPool;

    float af_Values[2];
    uint16_t* puw_FirstIndex;
    uint32_t ul_NbFirstIndex;
    uint32_t ul_NbFirstIndexCopy;
    uint32_t ul_Loaded;

    AG_DynamicEnum ast_DynamicEnums[kDynamicEnums];
    stPropertyRegister ast_PropertyRegisters[kPropertyRegisters];
    AG_ReconProperty ast_Recognized[kRecognized];

private:
    AG_tden_LoadResult_ LoadBody(OBJ_cl_Reader& reader, uint32_t version);
    void ClearTables();
};

// ---------------------------------------------------------------------------
// The manager and object linking (ag_mgr.cpp)
// ---------------------------------------------------------------------------

class AG_AnimGraphMgr {
public:
    virtual ~AG_AnimGraphMgr();

    // The manager, made on first use; null only when it cannot be allocated.
    static AG_AnimGraphMgr* Get();
    // The graph of that name (case ignored) when one exists, else a new one.
    AG_AnimGraph* CreateAnimGraph(const char* name);
    // A new named graph appended to the list; null when it cannot be had.
    AG_AnimGraph* CreateNewAnimGraph(const char* name);
    AG_AnimGraph* GetAnimGraph(const char* name);
    // 1 when the graph was listed (every entry holding it goes), else 0.
    int RemoveAnimGraph(AG_AnimGraph* graph);
    // Releases one reference; at none left the graph is unlisted, forgotten
    // by the bigfile manager and deleted, and the manager goes with its
    // last graph. Null is ignored.
    void DestroyAnimGraph(AG_AnimGraph* graph);

    uint32_t GetCount() const { return m_Graphs.Size(); }

    static AG_AnimGraphMgr* s_AnimGraphMgr;

private:
    Vorn::BaseSacVector<AG_AnimGraph*> m_Graphs;  // in creation order
};

// The load callback of graph keys: the loaded graph (kept, empty, when its
// file was refused), or 0 when the key has no bytes.
uintptr_t AG_ul_AnimGraphLoadingCallback(uint32_t key);
// Counts the object's reference on its current graph. Every holder counts,
// with or without an action kit, so that a release never frees a graph
// another object still holds.
void AG_LinkPossibleAGtoGAO(OBJ_tdst_GameObject_* object);
// The object's current graph; null without the animation bit or a record.
AG_AnimGraph* ANI_p_GetAnimGraph(OBJ_tdst_GameObject_* object);
// Returns the object to its initial graph, releasing the current one.
void AG_UseInitialAnimGraph(OBJ_tdst_GameObject_* object);
// The graph step of an object's animation release: back to the initial
// graph, then the graph it ends on is released through the manager.
void AG_ReleaseObjectAnimGraph(OBJ_tdst_GameObject_* object);
// Installs the calls above in the game-object services; the close takes
// them out again.
void AG_InitModule();
void AG_CloseModule();
