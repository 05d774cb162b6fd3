// The ranking functions of a program without a ranking service, and the
// video functions' own checks on the slots the game logic passes.
#include <gtest/gtest.h>

#include "foundation/testing/recorders.h"
#include "script/library/ai_ranking.h"
#include "script/library/ai_video.h"

namespace {

// Calls the ranking functions and expects zero or null from each, then passes good and bad slots
// to the video functions. The two tests share nothing. The video test tells a refusal from an
// accepted call by the reports it collects, so its recorder has to exist before the first call.
TEST(RankingTest, TheServiceIsNeverThereAndWritesNothing) {
    char name[] = "PLAYER";
    const int32_t answers[] = {
        AI_EvalFunc_RNK_RequestConnect_C(),       AI_EvalFunc_RNK_RequestUploadScore_C(1, 2, 3, name),
        AI_EvalFunc_RNK_RequestCheckProfanity_C(name), AI_EvalFunc_RNK_RequestRank_C(1, 2, 3),
        AI_EvalFunc_RNK_RequestTopScores_C(1, 2, 3), AI_EvalFunc_RNK_GetRank_C(),
        AI_EvalFunc_RNK_GetTopListRank_C(0),      AI_EvalFunc_RNK_IsProfanity_C(),
        AI_EvalFunc_RNK_GetLastError_C(),         AI_EvalFunc_RNK_IsOnline_C(),
        AI_EvalFunc_RNK_IsConnecting_C(),         AI_EvalFunc_RNK_IsReady_C(),
        AI_EvalFunc_RNK_HasError_C(),             AI_EvalFunc_RNK_GetNextRequestWaitingTime_C(),
        AI_EvalFunc_RNK_GetWeek_C()};
    for (int32_t answer : answers) EXPECT_EQ(answer, 0);
    EXPECT_EQ(AI_EvalFunc_RNK_GetTopListName_C(0), nullptr);
    // Distinct values whose sum is 50, so one overwritten output shows up in a single check.
    int a = 11, b = 12, c = 13, d = 14;
    float e = 1.5f;
    EXPECT_EQ(AI_EvalFunc_RNK_GetTopListEx_C(0, &a, &b, &c, &d, &e), 0);
    EXPECT_EQ(a + b + c + d, 50) << "the caller's values stay";
    EXPECT_EQ(e, 1.5f);
}

TEST(VideoTest, SlotsOutsideThePlayersTableAreRefused) {
    memtest::ReportRecorder reports;
    // One slot below the table, the first one past its end, and one far outside; the valid slots
    // are 0 to 24.
    for (int slot : {-1, 25, 1000}) {
        SCOPED_TRACE(slot);
        EXPECT_EQ(BINK_EvalFunc_StopVideo_C(slot), 0);
        EXPECT_EQ(BINK_EvalFunc_VideoIsPlaying_C(slot), 0);
        BINK_EvalFunc_SetAlpha_C(slot, 0.5f);
        BINK_EvalFunc_SyncVideoWithAudio_C(slot, 3, 0.0f);
    }
    // Three slots times four calls; each refusal reports once.
    EXPECT_EQ(reports.Seen().size(), 12u) << "one line for each refused call";
    EXPECT_TRUE(reports.Saw("no video slot 25"));
    // A missing file gives -1, unlike a refused slot, which gives 0.
    EXPECT_EQ(BINK_EvalFunc_PlayVideoStretch_C(nullptr, 1, 0, 0, 1, 1), -1);
    EXPECT_TRUE(reports.Saw("no file"));
    // Slots of the table reach the player.
    const size_t before = reports.Seen().size();
    // Slot 24 is the last valid one. It also returns 0, so only the unchanged number of reports
    // proves that it passed the check.
    EXPECT_EQ(BINK_EvalFunc_StopVideo_C(24), 0);
    EXPECT_EQ(reports.Seen().size(), before);
}

}  // namespace
