/*
 * Checks how persistent classes are named, registered and found again by name. A class gets its
 * traits object through getR2, and typeManager then answers lookups: findTypeTraits gives null for
 * an unknown name, while getTypeTraits also raises a fatal message. Streams carry the same names,
 * so a changed spelling would make stored data unreadable. A close drops the registrations, after
 * which getR2 has to build them anew.
 */
#include <gtest/gtest.h>

#include <string>

#include "motion/base/kq_containers.h"
#include "motion/base/kq_matrix.h"
#include "motion/base/kq_persistent.h"
#include "motion/base/tests/kq_test_archive.h"
#include "motion/base/tests/kq_test_kit.h"

namespace {

using namespace Kiviq;
using kqtest::fatals;
using kqtest::kitTest;
using kqtest::printed;

class thing : public persistent {
    KQ_PERSISTENT_TYPE(thing, "thing")
};

class derivedThing : public thing {
    KQ_PERSISTENT_TYPE(derivedThing, "derivedThing")
};

// Not related to thing, so its traits object can claim the same name for a different class.
class twin : public persistent {
    KQ_PERSISTENT_TYPE(twin, "twin")
};

using KitTypeNames = kitTest;

TEST_F(KitTypeNames, BuiltFromTheClassNamesWithoutBlanks) {
    // Basic types are named by width, int as int32 and short as int16; a pointer becomes ptr<...>,
    // and two parameters are joined by a colon. The name pointers are gathered first and compared
    // later, so each text has to stay valid while the others are built.
    struct Case {
        const char* name;
        const char* expected;
    } cases[] = {
        {matrixDynamic<float>::getTypeNameStatic(), "matrixDynamic<float>"},
        {matrixDynamic<int>::getTypeNameStatic(), "matrixDynamic<int32>"},
        {consolePersistList<int>::getTypeNameStatic(), "consolePersistList<int32>"},
        {consolePersistList<short>::getTypeNameStatic(), "consolePersistList<int16>"},
        {consolePersistList<string>::getTypeNameStatic(), "consolePersistList<string>"},
        {consolePersistList<thing*>::getTypeNameStatic(), "consolePersistList<ptr<thing>>"},
        {consolePersistList<matrixDynamic<float>*>::getTypeNameStatic(),
         "consolePersistList<ptr<matrixDynamic<float>>>"},
        {persistPair<int, float>::getTypeNameStatic(), "persistPair<int32:float>"},
        {consolePersistMap<string, int>::getTypeNameStatic(), "consolePersistMap<string:int32>"},
        {consolePersistMap<string, string>::getTypeNameStatic(), "consolePersistMap<string:string>"},
        {consolePersistMap<short, float>::getTypeNameStatic(), "consolePersistMap<int16:float>"},
        {consolePersistList<consolePersistList<int>>::getTypeNameStatic(),
         "consolePersistList<consolePersistList<int32>>"},
        {consolePersistList<consolePersistList<persistPair<int, float>>>::getTypeNameStatic(),
         "consolePersistList<consolePersistList<persistPair<int32:float>>>"},
        {propertyMap::getTypeNameStatic(), "propertyMap"},
        {version::getTypeNameStatic(), "version"},
        {zv::readableHeader::getTypeNameStatic(), "readableHeader"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_STREQ(c.name, c.expected);
    }
}

TEST_F(KitTypeNames, DynamicNameComesFromTheObject) {
    // With no object to ask, the name is that of the static type. With one, the object's own class
    // decides, even through a pointer to its base.
    EXPECT_STREQ(typeTraits<persistent>::getTypeNameStatic(nullptr), "persistent");
    derivedThing derived;
    const thing* asBase = &derived;
    EXPECT_STREQ(typeTraits<thing>::getTypeNameStatic(asBase), "derivedThing");
    matrixDynamic<int> matrix;
    EXPECT_STREQ(matrix.getTypeName(), "matrixDynamic<int32>");
}

using KitRegistry = kitTest;

TEST_F(KitRegistry, RegisteringTwiceMakesOneTraitsObject) {
    typeTraitsBase* first = thing::getR2();
    EXPECT_EQ(thing::getR2(), first);
    EXPECT_EQ(typeManager::getTypeTraits("thing"), first);
    // createNew gives a void pointer, so getPersistent has to turn it into a persistent pointer
    // before a virtual call. deleteVoid is the counterpart that frees it.
    void* made = first->createNew();
    ASSERT_NE(made, nullptr);
    EXPECT_STREQ(first->getPersistent(made)->getTypeName(), "thing");
    first->deleteVoid(made);
    thing instance;
    const typeTraitsBase* r1 = instance._r1_();
    EXPECT_NE(r1, first) << "_r1_ is a second traits object";
    EXPECT_STREQ(r1->name, "thing");
}

TEST_F(KitRegistry, FirstRegisteredTraitsKeepsItsName) {
    // A new traits object is only pending until a lookup validates it. older and newer are both
    // pending at the first lookup, which meets newer first and gives it the name. late is
    // validated at the second lookup, when the name is already taken.
    persistentTypeTraits<thing> older("dup");
    persistentTypeTraits<twin> newer("dup");
    EXPECT_EQ(typeManager::findTypeTraits("dup"), &newer)
        << "both pending at one validation: the list is walked newest first";
    persistentTypeTraits<derivedThing> late("dup");
    EXPECT_EQ(typeManager::findTypeTraits("dup"), &newer) << "a later one stays unregistered";
    // The three traits objects are on the stack, so the registry is emptied while they still
    // exist.
    typeManager::freeRegisteredTypes();
}

TEST_F(KitRegistry, UnknownNamesFromDataAreNotFatal) {
    thing::getR2();
    EXPECT_EQ(typeManager::findTypeTraits("int32"), nullptr) << "basic names are not classes";
    EXPECT_EQ(typeManager::findTypeTraits("nothing"), nullptr);
    EXPECT_TRUE(fatals.empty());
}

TEST_F(KitRegistry, UnknownNamesFromCodeAreFatal) {
    fatalExpected = true;
    // Both cases print the same text, so the line given with the message tells which check raised
    // it. The case without a registry has to come first, as thing::getR2 creates one.
    struct Case {
        bool registerFirst;
        int line;
        const char* why;
    } cases[] = {
        {false, 108, "no registry yet"},
        {true, 119, "a registry without that name"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        fatals.clear();
        printed.clear();
        if (c.registerFirst) thing::getR2();
        EXPECT_EQ(typeManager::getTypeTraits("int32"), nullptr);
        EXPECT_EQ(fatals.size(), 1u);
        EXPECT_EQ(consoleExceptionUtil::lastMessageLine, c.line);
        // rfind from position 0 tests for a prefix, so text printed after the message, such as the
        // halt line, does not matter.
        EXPECT_EQ(printed.rfind("Kiviq: Unknown type 'int32' in typeManager::getTypeTraits.\n", 0), 0u);
    }
}

TEST_F(KitRegistry, DictionaryStartsWithTheBasicNames) {
    stringToIntMap map;
    typeDictionary::init(map);
    // The position is the type index used in streams, from int8 at 0 to string at 12, so the first
    // class gets 13. Inserting or moving a name would shift the indexes in data already written.
    const char* names[] = {"int8",  "uint8", "int16",  "uint16", "int32",      "uint32", "int64",
                           "uint64", "bool", "float", "double", "longDouble", "string"};
    ASSERT_EQ(map.getSize(), 13);
    for (int i = 0; i < 13; ++i) EXPECT_STREQ(map.getName(i), names[i]);
}

TEST_F(KitRegistry, CloseReleasesEverythingAndReopenRebuilds) {
    thing::getR2();
    consolePersistList<int>::getR2();
    EXPECT_STREQ(typeManager::getTypeTraits("consolePersistList<int32>")->name,
                 "consolePersistList<int32>");
    // Cleanup runs while the heap is still there to take the memory back; only then is the heap
    // forgotten, and no host block may remain.
    cleanupObject::cleanupAll();
    kqForgetDefaultHeap();
    EXPECT_EQ(kqtest::host.outstanding, 0);
    ASSERT_TRUE(kqBuildDefaultHeap(kqtest::countingAllocate, kqtest::countingFree));
    EXPECT_EQ(typeManager::findTypeTraits("thing"), nullptr) << "nothing survives a close";
    // getR2 ran once before the close, so it must not hand back the traits object that the close
    // released.
    consolePersistList<int>::getR2();
    EXPECT_NE(typeManager::findTypeTraits("consolePersistList<int32>"), nullptr);
}

}  // namespace
