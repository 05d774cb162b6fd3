// The type registry of the kit: the pending registration list, the table of
// registered names and their traits, and their release at the kit's close.
#include "motion/base/kq_persistent.h"

namespace Kiviq {

namespace {

// Finds a type's traits object by persisted name or by index. Building a named typeTraitsBase puts
// it on a pending list, and each lookup first runs validate, which moves pending objects into two
// matching tables: theTD gives a name its index, and theTRB holds the traits pointer at that
// index. The tables are made on the kit heap at first use and freed by the cleanup objects, so the
// heap must still be open when cleanupAll runs.
stringToIntMap* theTD = nullptr;
consoleList<typeTraitsBase*>* theTRB = nullptr;

struct cleanupTypeManager : cleanupObject {
    void cleanup() override { typeManager::freeRegisteredTypes(); }
};
struct cleanupRegistrationList : cleanupObject {
    void cleanup() override { typeManager::freeRegistrationList(); }
};

cleanupTypeManager class_typeManager;
cleanupRegistrationList class_registrationList;

// The order must match basicTypeIndex: "int32" is the fifth name because kqInt32 is 4.
const char* const kBasicNames[kqBasicTypeCount] = {
    "int8", "uint8", "int16", "uint16", "int32",      "uint32", "int64",
    "uint64", "bool", "float", "double", "longDouble", "string"};

}  // namespace

persistent::~persistent() = default;

void persistent::persist(archive&) {}

const typeTraitsBase* persistent::_r1_() const { return registration<persistent>::get_r1(); }

const char* persistent::getTypeName() const { return "persistent"; }

typeTraitsBase* persistent::getR2() { return registration<persistent>::getR2(); }

typeTraitsBase* typeManager::registrationList = nullptr;

typeTraitsBase::typeTraitsBase(const char* typeName) : name(typeName) {
    class_registrationList.ref();
    for (typeTraitsBase* pending = typeManager::registrationList; pending; pending = pending->next) {
        // Linking an object a second time would make the list loop back on itself.
        if (pending == this) return;
    }
    next = typeManager::registrationList;
    typeManager::registrationList = this;
}

typeTraitsBase::~typeTraitsBase() = default;

void typeManager::add(const char* name, typeTraitsBase* traits) {
    class_typeManager.ref();
    if (!theTD) theTD = kqNew<stringToIntMap>();
    if (!theTRB) theTRB = kqNew<consoleList<typeTraitsBase*>>();
    if (!theTD || !theTRB || !name) return;
    if (theTD->getIndex(name) != -1) return;
    int index = theTD->add(name);
    // Skipped slots become null: index 2 on a list of one entry gives three slots, with slot 1
    // null.
    if (theTRB->size() <= static_cast<unsigned>(index)) theTRB->resize(static_cast<unsigned>(index) + 1);
    (*theTRB)[static_cast<unsigned>(index)] = traits;
}

void typeManager::validate() {
    typeTraitsBase* pending = registrationList;
    // Detaches the list before walking it. The walk goes from newest to oldest and add keeps the
    // entry a name already has, so of two same-named objects pending together the later-built one
    // is filed.
    registrationList = nullptr;
    while (pending) {
        typeTraitsBase* following = pending->next;
        add(pending->name, pending);
        pending->next = nullptr;
        pending = following;
    }
}

typeTraitsBase* typeManager::getTypeTraits(int index) {
    validate();
    if (!theTRB || index < 0 || static_cast<unsigned>(index) >= theTRB->size()) return nullptr;
    return (*theTRB)[static_cast<unsigned>(index)];
}

typeTraitsBase* typeManager::findTypeTraits(const char* name) {
    validate();
    if (!theTD || !theTRB || !name) return nullptr;
    return getTypeTraits(theTD->getIndex(name));
}

typeTraitsBase* typeManager::getTypeTraits(const char* name) {
    static const char* const kUnknown =
        "Unknown type '%s' in typeManager::getTypeTraits.\nAn IMPLEMENT_PERSISTENCE() may be "
        "missing, or the application's\nmain() procedure may need an KQ_USING_PERSISTENT() "
        "macro.";
    validate();
    if (!theTD || !theTRB) {
        kqFatalAt("typeManager", 108, kUnknown, name ? name : "");
        return nullptr;
    }
    // An unknown name gives index -1, which the index overload turns into null.
    typeTraitsBase* traits = getTypeTraits(theTD->getIndex(name ? name : ""));
    if (!traits) kqFatalAt("typeManager", 119, kUnknown, name ? name : "");
    return traits;
}

void typeManager::freeRegisteredTypes() {
    kqDelete(theTD);
    theTD = nullptr;
    kqDelete(theTRB);
    theTRB = nullptr;
}

// Drops only the head. The nodes belong to their classes' registrations, whose cleanup may have
// freed them already, so they must not be walked here.
void typeManager::freeRegistrationList() { registrationList = nullptr; }

void typeDictionary::init(stringToIntMapBase& map) {
    for (const char* name : kBasicNames) map.add(name);
}

}  // namespace Kiviq
