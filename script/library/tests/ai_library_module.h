// The library test module's entry points, the scene it works on and the
// benchmark's mix: a
// shared object that links nothing of ours and calls every library function
// by name, resolved by the module linker from the test program's exports.
#pragma once

#include <cstdint>

#include "engine/base/math/mth.h"

struct OBJ_tdst_GameObject_;
struct WAY_tdst_Network_;
struct AI_tdst_Function_;
struct AI_tdst_Model_;
struct AI_tdst_Message_;
struct SCR_tt_Trigger_;

// Objects the test makes; results the module writes.
struct LibScene {
    OBJ_tdst_GameObject_* me;       // scripted, the running object
    OBJ_tdst_GameObject_* other;    // scripted, receives messages
    OBJ_tdst_GameObject_* father;
    OBJ_tdst_GameObject_* child;    // may join a hierarchy
    OBJ_tdst_GameObject_* owner;    // owns a group holding `other`
    WAY_tdst_Network_* network;     // root -> waypoint
    OBJ_tdst_GameObject_* waypoint;
    AI_tdst_Function_* function;
    AI_tdst_Model_* model;          // the model of `me`

    OBJ_tdst_GameObject_* meSeen;
    OBJ_tdst_GameObject_* copy;
    int32_t destroyCopy;
    int32_t destroyMe;
    char name[32];
    int32_t control;
    int32_t colour;
    int32_t moduloInt;
    float round;
    MATH_tdst_Vector_ rotated;
    MATH_tdst_Vector_ childPosition;
    OBJ_tdst_GameObject_* previousFather;
    int32_t messageId;
    int32_t changeNow;
    int32_t isModel;
    OBJ_tdst_GameObject_* nextWaypoint;
    OBJ_tdst_GameObject_* previousWaypoint;
    int32_t reinit;
    int32_t loadResult;
    // Services: no clock, no universe; a format, a comparison, the languages.
    int32_t timerWithoutClock;
    int32_t elapsedWithoutClock;
    char formatted[16];
    int32_t stringsEqual;
    int32_t languageCount;
    int32_t homeLock;   // no HOME layer in the test program: 0
    int32_t ranking;    // the sum of every ranking answer
    int32_t videoSlot;  // no video player yet: -1
    // Scene services: a light to colour, a view to aim, a trigger to fire.
    OBJ_tdst_GameObject_* light;  // with a light record
    SCR_tt_Trigger_* trigger;     // runs a function that sets the trigger result to 7
    OBJ_tdst_GameObject_* viewObject;
    float focale;
    int32_t triggerValid;
    int32_t triggerRun;
    int32_t triggerResult;
    int32_t bvType;
    int32_t dynOff;
    int32_t dynFlags;
    int32_t generator;     // no particle resource: 0
    int32_t ringDistance;  // the ray that meets nothing: 1
    int32_t beamFound;     // no beam: 0
    // Interface and audio: no interface manager and no sound in the test
    // program, so every clip and layer call finds nothing.
    int32_t interfaceSum;    // the sum of every interface answer: 0
    int32_t interfaceString; // the string getter's null: 1
    int32_t audioGlobal;     // sound not started: 0
    int32_t audioBankEvent;  // `me` has no sound bank: -1
    uint32_t audioBankId;    // and no event id: 0xFFFFFFFF
    int32_t audioFade;       // a fade time of master type 2 stored: 1
    int32_t audioFadeBadType;  // master type 7: 0
    int32_t audioAnim;         // sound not started: -1
    int32_t textVisualSum;     // `me` has no text visual: 0
};

// The benchmark's mix: `rounds` rounds of ten library calls on one object
// that receives messages; the checksum keeps the results.
struct LibMix {
    OBJ_tdst_GameObject_* object;
    int32_t rounds;
    float checksum;
};
constexpr int32_t LIB_C_MixCallsPerRound = 10;

// Every name the module refers to, as resolved in the module.
struct LibName {
    const char* name;
    const void* address;
};
using LIB_tdpfn_Names = const LibName* (*)(int32_t* count);
using LIB_tdpfn_CallEvery = void (*)(LibScene* scene);
using LIB_tdpfn_Mix = void (*)(LibMix* mix);
constexpr char LIB_C_NamesEntry[] = "LIB_Names";
constexpr char LIB_C_CallEveryEntry[] = "LIB_CallEveryFunction";
constexpr char LIB_C_MixEntry[] = "LIB_Mix";
