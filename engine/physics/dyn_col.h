// Dynamics and collision as the engine's frame calls them. Not built yet:
// every call does nothing.
#pragma once

struct WOR_tdst_World_;
struct TAB_tdst_PFtable_;
struct OBJ_tdst_GameObject_;
struct DYN_tdst_Dyna_;
struct MATH_tdst_Vector_;

void DYN_InitModule();
void DYN_CloseModule();
void DYN_MainCall(WOR_tdst_World_* world);
void COL_InitModule();
void COL_MainCall(WOR_tdst_World_* world);
void COL_ComputeSticking(WOR_tdst_World_* world);
void COL_UpdateOldMatrix(WOR_tdst_World_* world);
void REC_MainCall(WOR_tdst_World_* world, int unused);
// The speed of a dynamics record.
void DYN_GetSpeedVector(DYN_tdst_Dyna_* dyna, MATH_tdst_Vector_* out);
// The dynamics' speed factor (1 without dynamics) and the horizontal part
// of its speed, which root motion writes.
float DYN_f_GetSpeedFactor(DYN_tdst_Dyna_* dyna);
void DYN_SetHorizontalSpeedComponent(DYN_tdst_Dyna_* dyna, const MATH_tdst_Vector_* speed);
// Puts an object's collision back to its start (re-initialisation).
void COL_Reinit(OBJ_tdst_GameObject_* object);

namespace SnP {
class Manager {
public:
    static Manager* sm_pInstance;
    void Update(int first);
    void UpdateFromActiveObjects(TAB_tdst_PFtable_* table);
    void Reinit();
    void RemoveObject(OBJ_tdst_GameObject_* object, int flag);
    void AddObject(OBJ_tdst_GameObject_* object, int flag);
};
}  // namespace SnP
