// The effects manager: a world's three lists of special effects (screen
// fades, flares, bars, time effects, object and text effects and the other
// kinds), made by kind and id, set by parameter number, drawn and aged once
// a frame in their pass, and freed with their world; and the scratch game
// object and mesh every effect kind draws through. Main thread only: adds
// and parameter changes from scripts, drawing from the world render, frees
// from world close and re-initialisation.
#pragma once

#include <cstdint>

#include "engine/base/math/mth.h"

struct OBJ_tdst_GameObject_;
struct GEO_tdst_Object_;
struct GRO_tdst_Struct_;
struct WOR_tdst_World_;

// One effect: a node of a world's effect list. A list is a pointer to its
// first node, null when empty.
struct GFX_tdst_List_ {
    int8_t c_Type;  // kind, 1 to 27
    uint16_t uw_Flags;
    uint16_t uw_Id;
    void* p_Data;  // the kind's record, owned by the node
    GRO_tdst_Struct_* pst_Material;
    OBJ_tdst_GameObject_* pst_Owner;
    GFX_tdst_List_* pst_Next;
    float f_LifeTime;  // seconds
};

// Node flags.
constexpr uint16_t GFX_Cuw_Shown = 0x01;
constexpr uint16_t GFX_Cuw_Pass0Blend = 0x02;
constexpr uint16_t GFX_Cuw_Pass0Transparent = 0x04;
constexpr uint16_t GFX_Cuw_FreeWhenFinished = 0x08;
constexpr uint16_t GFX_Cuw_Finished = 0x80;
constexpr uint16_t GFX_Cuw_RelativeToOwner = 0x100;
constexpr uint16_t GFX_Cuw_ScreenPoint = 0x200;

// Where a world keeps its lists (WOR_tdst_World_::apst_GFX), and the pass
// each is drawn in: the ordinary list (ids 1024 to 2047) in the 3-D scene,
// the sorted list (ids below 1024, the one scripts fill) in the screen
// stage, the transparent list (2048 and above) after the transparent flush.
constexpr int GFX_Ci_OrdinaryList = 0;
constexpr int GFX_Ci_SortedList = 1;
constexpr int GFX_Ci_TransparentList = 2;
constexpr int GFX_Ci_SortedIdEnd = 1024;
constexpr int GFX_Ci_OrdinaryIdEnd = 2048;
constexpr int GFX_Ci_TransparentIdEnd = 0x10000;  // the 16-bit ids' end
// The lifetime a node starts with (bit pattern 0x7F7FFFF8).
constexpr float GFX_Cf_Forever = 3.4028220e38f;
// World re-initialisation: keep the effects whose owner survives it.
constexpr int GFX_Ci_FreeReinitMode = 20;
constexpr uint32_t GFX_Cul_OwnerDiesOnReinit = 0x04000000;

// The effect kinds, as stored in the worlds and named by the scripts.
enum GFX_eKind : int8_t {
    GFX_Line = 1, GFX_Lightning, GFX_Desintegrate, GFX_Flare, GFX_ComplexFlare, GFX_Smoke, GFX_Table, GFX_Speed,
    GFX_Spark, GFX_Water, GFX_Fade, GFX_Profiler, GFX_Explode, GFX_BorderFade, GFX_Diaphragm, GFX_Carte, GFX_Gao,
    GFX_Sun, GFX_Str, GFX_Ripple, GFX_AnotherFlare, GFX_SandGenerator, GFX_Bar, GFX_Interface, GFX_TransitionFade,
    GFX_Zelvar, GFX_Pillar, GFX_KindEnd
};

extern GFX_tdst_List_* GFX_gpst_Current;
extern GFX_tdst_List_** GFX_ppst_CurrentList;
extern uint16_t GFX_sguw_Id;
extern uint16_t GFX_sguw_IdTrans;

// ---------------------------------------------------------------------------
// The lists (gfx_manager.cpp)
// ---------------------------------------------------------------------------

// The id, or -1 with nothing made: an id of 1024 or more, one the list holds,
// an unknown kind (0, 27, above 27), a kind whose Create refuses (no suitable
// owner, no memory) or no memory for the node. The list stays sorted by
// decreasing id.
int GFX_i_AddSorted(GFX_tdst_List_** list, char kind, int id, OBJ_tdst_GameObject_* owner);
// Ids from the module's counters, linked at the head; kinds 1 to 22 and 25
// to 27 (the transparent list: not 27); -1 when refused. Each list's ids
// stay in its range (1024 to 2047, 2048 and above) and are never those of
// an effect still in the list; a range all in use refuses the add.
int GFX_i_Add(GFX_tdst_List_** list, char kind, OBJ_tdst_GameObject_* owner);
int GFX_i_AddTransparent(GFX_tdst_List_** list, char kind, OBJ_tdst_GameObject_* owner);
GFX_tdst_List_* GFX_pst_FindById(GFX_tdst_List_** list, int id);
// 1 when a simple flare with its fade-out bit was only marked dying, else 0
// (the node, if any, is unlinked and freed).
int GFX_i_SetDeath(GFX_tdst_List_** list, GFX_tdst_List_* node);
void GFX_Del(GFX_tdst_List_** list, int id);
// Mode 20 keeps the effects whose owner lacks status bit 0x04000000.
void GFX_Free(GFX_tdst_List_** list, int mode);
// Frees the effects the object owns, in the lists of every world of the
// universe: called as the object is deleted, so that no effect draws from
// an owner that is gone (a world-list load destroys a dropped world's
// objects while the super world keeps its lists).
void GFX_RemoveOwner(OBJ_tdst_GameObject_* owner);
// The kind's destroy, the record and the node; does not unlink.
void GFX_FreeOne(GFX_tdst_List_* node);
// Sets or clears flag bit number `bit` (0 to 15) of the effect with the id;
// returns 1 when an effect was found.
int GFX_FlagSet(GFX_tdst_List_** list, int id, int bit, int on);
void GFX_Seti(GFX_tdst_List_** list, int id, int index, int value);
void GFX_Setf(GFX_tdst_List_** list, int id, int index, float value);
// Vector parameters (kind x 1000 + 200 onward): the places, directions and
// ranges the kinds keep in three floats.
void GFX_Setv(GFX_tdst_List_** list, int id, int index, const MATH_tdst_Vector_& value);
// Draws and ages the list in pass 0, 1 or 2.
void GFX_Render(GFX_tdst_List_** list, int pass);
// The deferred flare depth tests of the list.
void GFX_Test(GFX_tdst_List_* list);
// The map effects of the list write their palette again.
void GFX_Attached(GFX_tdst_List_* list);
// The world's three lists (the display device's hooks take a world).
void GFX_TestWorld(WOR_tdst_World_* world);

// ---------------------------------------------------------------------------
// The scratch object and mesh (gfx_geom.cpp)
// ---------------------------------------------------------------------------

extern OBJ_tdst_GameObject_* GFX_gpst_GO;
extern GEO_tdst_Object_* GFX_gpst_Geo;
extern uint32_t GFX_ul_MaxPoints;
extern uint32_t GFX_ul_MaxUVs;
extern uint32_t GFX_ul_MaxElements;
extern uint32_t GFX_aul_MaxTriangles[64];
// First word the colour count, then one colour a point.
extern uint32_t* GFX_pul_RLI;
extern uint32_t GFX_ul_MaxRLI;
constexpr uint32_t GFX_Cul_MaxElements = 64;

// False when the object or an array could not be had; what was there is
// kept and the counts stay as before.
bool GFX_NeedGeomEx(uint32_t points, uint32_t uvs, uint32_t elements, uint32_t triangles, int colours);
bool GFX_NeedGeom(uint32_t points, uint32_t uvs, uint32_t triangles, int colours);
bool GFX_NeedGeomExElem(uint32_t element, uint32_t triangles);
// Frees the scratch object, mesh and colours.
void GFX_End();
