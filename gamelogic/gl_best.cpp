// The routine's best score in the save. The save works a step a frame and
// stops at questions: a missing file is created, a damaged one deleted and
// made again, and any other trouble lets the game go on without saving.
#include "gamelogic/gl_best.h"

#include <bit>

#include "engine/base/save/ino_sav.h"
#include "gamelogic/gl_routine_keys.h"
#include "platform/os/os.h"
#include "script/library/ai_save.h"

namespace GameLogic {
namespace {

// The save slot the routine uses.
constexpr int32_t kSlot = 0;

float Best(const int32_t* v) { return std::bit_cast<float>(v[kRoutineBestScore]); }

bool Busy() { return AI_EvalFunc_SAVERequest_C(INO_Cl_SavIsBusy, 0) != 0; }

uint32_t Status() { return static_cast<uint32_t>(AI_EvalFunc_SAVERequest_C(INO_Cl_SavGetStatus, 0)); }

void Answer(int32_t answer) { (void)AI_EvalFunc_SAVERequest_C(INO_Cl_SavAnswer, answer); }

// The questions the save may stop at, and the answer that goes on; false
// when the save is not waiting for one.
bool Answered(int32_t* v, uint32_t status) {
    switch (status) {
        case INO_Cul_SavStatusAskCreate: Answer(INO_Cl_SavAnswerCreate); return true;
        case INO_Cul_SavStatusCorrupt:
            if (v[kRoutineSaveStep] == kSaveCheckingAgain) {
                OSReport("dance: the save is still damaged after it was deleted; the best score is not kept\n");
                Answer(INO_Cl_SavAnswerGoOn);
                v[kRoutineSaveStep] = kSaveOff;
                return true;
            }
            OSReport("dance: the save is damaged; it is made again\n");
            Answer(INO_Cl_SavAnswerDelete);
            v[kRoutineSaveStep] = kSaveDeleting;
            return true;
        case INO_Cul_SavStatusReadFailed:
            // At the start the save stops here only for a file it may not
            // read, and its own line already names the file and why: a
            // second line would say less of the same.
            if (v[kRoutineSaveStep] == kSaveChecking || v[kRoutineSaveStep] == kSaveCheckingAgain) {
                Answer(INO_Cl_SavAnswerGoOn);
                v[kRoutineSaveStep] = kSaveOff;
                return true;
            }
            [[fallthrough]];
        case INO_Cul_SavStatusNoSpace:
        case INO_Cul_SavStatusTooManyFiles:
        case INO_Cul_SavStatusWriteFailed:
        case INO_Cul_SavStatusCreateFailed:
        case INO_Cul_SavStatusMemoryCorrupt:
            OSReport("dance: no save (status %08x); the best score is not kept\n", status);
            Answer(INO_Cl_SavAnswerGoOn);
            v[kRoutineSaveStep] = kSaveOff;
            return true;
        default: return false;
    }
}

}  // namespace

void Best_Step(int32_t* v) {
    switch (v[kRoutineSaveStep]) {
        case kSaveBoot:
        case kSaveBootAgain:
            (void)AI_EvalFunc_SAVERequest_C(INO_Cl_SavBootCheck, kSlot);
            v[kRoutineSaveStep] = v[kRoutineSaveStep] == kSaveBoot ? kSaveChecking : kSaveCheckingAgain;
            break;
        case kSaveChecking:
        case kSaveCheckingAgain:
            // Busy while working and while waiting for an answer; the
            // status keeps its last value once the work is done.
            if (Busy()) {
                (void)Answered(v, Status());
                break;
            }
            if (AI_EvalFunc_SAVERequest_C(INO_Cl_SavCanSave, 0) == 0) {
                v[kRoutineSaveStep] = kSaveOff;
                break;
            }
            AI_EvalFunc_SAVEUnvalidate_C();
            v[kRoutineSaveStep] = kSaveReady;
            if (Best(v) > 0.0f) OSReport("dance: best score so far %.2f\n", double(Best(v)));
            else OSReport("dance: no best score yet\n");
            break;
        case kSaveDeleting:
            if (!Busy()) v[kRoutineSaveStep] = kSaveBootAgain;
            break;
        case kSaveWriting:
            if (Busy()) {
                (void)Answered(v, Status());
                break;
            }
            if (Status() != INO_Cul_SavStatusSaved) {
                OSReport("dance: the best score was not written (status %08x)\n", Status());
                v[kRoutineSaveStep] = kSaveOff;
                break;
            }
            OSReport("dance: best score %.2f written to the save\n", double(Best(v)));
            v[kRoutineSaveStep] = kSaveReady;
            break;
        default: break;
    }
}

void Best_Offer(int32_t* v, float total) {
    OSReport("dance: total score %.2f\n", double(total));
    if (v[kRoutineSaveStep] != kSaveReady) {
        OSReport("dance: the save is not ready; the best score is not kept\n");
        return;
    }
    if (!(total > Best(v))) {
        OSReport("dance: best score stays %.2f\n", double(Best(v)));
        return;
    }
    v[kRoutineBestScore] = std::bit_cast<int32_t>(total);
    AI_EvalFunc_SAVEValidate_C();
    (void)AI_EvalFunc_SAVERequest_C(INO_Cl_SavSave, kSlot);
    v[kRoutineSaveStep] = kSaveWriting;
    OSReport("dance: new best score %.2f\n", double(total));
}

}  // namespace GameLogic
