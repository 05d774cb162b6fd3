// Shared by the callback machinery's tests: the sound memory running, a test
// game whose callback functions count their calls and answer from tables the
// test sets, and the teardown of the server, the factory and the micro
// manager in the engine's shutdown order.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "sound/base/tests/snd_test_support.h"
#include "sound/playback/snd_callback_client.h"
#include "sound/playback/snd_micro.h"

namespace sndtest {

// The callback signatures have no room for a pointer to the test, so counters and answers live in
// one static instance that the static functions reach through Get.
struct TestGame {
    int position = 0;
    int speed = 0;
    int extraCoef = 0;
    int occObst = 0;
    int rolloff = 0;
    int mttPos = 0;
    int mttOccObst = 0;
    int mttRolloff = 0;
    int switchValue = 0;
    int microPosition = 0;
    int microNormal = 0;
    // What the functions answer.
    SND_tdstVectorFloat positionAnswer{1.0f, 2.0f, 3.0f};
    float pitch = 1.0f, pan = 64.0f, volume = 1.0f;
    int32_t occObstAnswer = 1;
    uint32_t mttEntries = 4;
    int32_t mttOccAnswer = 1;
    SND_tdstVectorFloat microNormalAnswer{0.0f, 0.0f, 1.0f};

    static TestGame& Get() {
        static TestGame game;
        return game;
    }
    // Assigns a fresh object, which puts the counters at zero and the answers back to their
    // defaults in one step. A new member needs only an initialiser to be covered.
    static void Reset() { Get() = TestGame(); }

    static void Position(void*, void*, SND_tdstVectorFloat& out) {
        ++Get().position;
        out = Get().positionAnswer;
    }
    // A second position function, to see a table exchanged.
    static void OtherPosition(void*, void*, SND_tdstVectorFloat& out) {
        ++Get().position;
        out = {-1.0f, -1.0f, -1.0f};
    }
    static void Speed(void*, void*, SND_tdstVectorFloat& out) {
        ++Get().speed;
        out = {0.5f, 0.0f, 0.0f};
    }
    static void ExtraCoef(void*, void*, uint32_t, float& pitch, float& pan, float& volume) {
        ++Get().extraCoef;
        pitch = Get().pitch;
        pan = Get().pan;
        volume = Get().volume;
    }
    // Writes its block whatever it is about to answer. With a zero answer, any cleared value a
    // test sees was therefore cleared by the callback object.
    static int32_t OccObst(void*, void*, SND_tdstOccObstParam& out) {
        ++Get().occObst;
        out.ulNbOcclusionGroups = 3;
        out.aulOcclusionGroups[0] = 0xABCD;
        out.fObstruction = 0.75f;
        return Get().occObstAnswer;
    }
    static int32_t Rolloff(void*, void*, uint32_t& rolloff) {
        ++Get().rolloff;
        rolloff = 0x70000001u;
        return 1;
    }
    // Sets the count alone and leaves the entries untouched, so a test can claim more entries than
    // a block holds without anything being written out of range.
    static void MttPos(void*, void*, SND_tdstMultitrack3DPosParam& out) {
        ++Get().mttPos;
        out.ulNbEntries = Get().mttEntries;
    }
    static int32_t MttOccObst(void*, void*, SND_tdstMultitrack3DOccObstParam& out) {
        ++Get().mttOccObst;
        out.ulNbEntries = 2;
        out.entries[0].ulTrackId = 9;
        out.entries[0].occObst.fObstruction = 0.5f;
        return Get().mttOccAnswer;
    }
    static int32_t MttRolloff(void*, void*, SND_tdstMultitrack3DRolloffParam& out) {
        ++Get().mttRolloff;
        out.ulNbEntries = 1;
        out.entries[0] = {0x70000002u, 3};
        return 1;
    }
    static int32_t Switch(void*, void*, uint32_t id) {
        ++Get().switchValue;
        return static_cast<int32_t>(id * 10);
    }
    // Zero on purpose: normalising it would give {1, 0, 0}, so a position that was wrongly
    // normalised shows up.
    static void MicroPosition(void*, void*, SND_tdstVectorFloat& out) {
        ++Get().microPosition;
        out = {0.0f, 0.0f, 0.0f};
    }
    static void MicroNormal(void*, void*, SND_tdstVectorFloat& out) {
        ++Get().microNormal;
        out = Get().microNormalAnswer;
    }
};

class CallbackTest : public SoundBaseTest {
protected:
    // The game is static and outlives each test, so what the last one left in it must be cleared
    // here.
    void SetUp() override {
        SoundBaseTest::SetUp();
        TestGame::Reset();
    }
    void TearDown() override {
        // The micro manager goes first because its map holds references to callback objects, and a
        // dying shared object takes its key out of the server, which must still exist. The base
        // class comes last, as it ends the sound memory.
        CDynamicSingleton<Vusk::MicroManager>::DestroyInstance();
        CDynamicSingleton<Vusk::CallbackServer>::DestroyInstance();
        CDynamicSingleton<Vusk::FlyweightManagerFactory>::DestroyInstance();
        Vusk::Private::ObjectManager::ReleaseInstance();
        SoundBaseTest::TearDown();
    }
    static Vusk::CallbackServer& Server() { return *Vusk::TheCallbackServer(); }
    static TestGame& Game() { return TestGame::Get(); }
    // Made-up addresses that serve as keys and are never followed. Types and objects may coincide,
    // Type(1) and Object(256) both being 0x1000, so compare them only with their own sort.
    static void* Type(uintptr_t n) { return reinterpret_cast<void*>(0x1000 * n); }
    static void* Object(uintptr_t n) { return reinterpret_cast<void*>(0x10 * n); }
};

}  // namespace sndtest
