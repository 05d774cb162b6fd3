// The script waypoint functions: a network's root, the network of a
// waypoint, the next waypoint by one of seven choice rules, and a waypoint
// that leads to a given one. Waypoints are game objects (identity 0x40000)
// with per-network link lists (engine/world/way.h). Main thread.
#pragma once

struct OBJ_tdst_GameObject_;
struct WAY_tdst_Network_;

// Choice rules of AI_EvalFunc_WAYNetNextWP_C.
enum AI_tden_WayRule_ : int {
    AI_e_WayFirst = 0,        // the first link
    AI_e_WayRandom = 1,       // a random link (generator 0)
    AI_e_WayShortest = 2,     // the shortest link, the first on ties
    AI_e_WayObjectSight = 3,  // best along the moving object's sight
    AI_e_WayRootSight = 4,    // best along the network root's sight
    AI_e_WaySpeed = 5,        // best along the moving object's speed
    AI_e_WayNumbered = 6,     // link number parameter
};

// Null for a null network.
OBJ_tdst_GameObject_* AI_EvalFunc_WAYRootGet_C(WAY_tdst_Network_* network);
WAY_tdst_Network_* AI_EvalFunc_WAYNetOfObj_C(OBJ_tdst_GameObject_* waypoint);
// Rules 3 to 5 take a non-zero parameter as a mask of link flags.
OBJ_tdst_GameObject_* AI_EvalFunc_WAYNetNextWP_C(OBJ_tdst_GameObject_* object, WAY_tdst_Network_* network,
                                                 OBJ_tdst_GameObject_* current, int rule, int parameter);
OBJ_tdst_GameObject_* AI_EvalFunc_WAYNetPrevWP_C(OBJ_tdst_GameObject_* object, WAY_tdst_Network_* network,
                                                 OBJ_tdst_GameObject_* waypoint);
// Depth first from start; each waypoint is searched once, so a network
// with cycles ends too, with the waypoint the plain depth-first order finds.
OBJ_tdst_GameObject_* WAYNetPrevWP_Rec(OBJ_tdst_GameObject_* start, WAY_tdst_Network_* network,
                                       OBJ_tdst_GameObject_* target);
