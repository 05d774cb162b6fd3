// Persistable objects of the kit: the base class, the type-traits objects
// that create, delete and persist an instance through void*, the rules that
// name a type in the serial form, and the registry that finds a type by
// name. Ownership: traits objects and built names belong to their class's
// registration and are freed by the kit's close (the static-cleanup list);
// the registry only refers to them. No locks.
//
// Making a class persistable (kq_archive.h has the ownership rules):
//
//   class motionThing : public Kiviq::persistent {
//       KQ_PERSISTENT_TYPE(motionThing, "motionThing")
//   public:
//       motionThing() { parts.setElementsOwned(true); }
//       ~motionThing() override;              // kqDelete what it owns
//       void persist(Kiviq::archive& ar) override {   // one walk, both ways
//           ar.persist("name", name);
//           ar.persistOwnedPointer("segmenter", segmenter);  // owned
//           ar.persistPointer("shared", shared);             // borrowed
//           ar.persist("parts", parts);       // list of owned pointers
//           if (ar.versionID() >= 39085) ar.persist("extra", extra);
//       }
//   };
//
// Objects are made with kqNew and deleted with kqDelete (kq_heap.h). A class
// that a serial form can hold behind a pointer of a more general type (the
// root behind persistent*) must be registered before it is read: call
// motionThing::getR2() once after the kit opens.
#pragma once

#include <initializer_list>
#include <type_traits>

#include "motion/base/kq_heap.h"
#include "motion/base/kq_message.h"
#include "motion/base/kq_string.h"

namespace Kiviq {

class archive;
class typeTraitsBase;

class persistent {
public:
    persistent() = default;
    persistent(const persistent&) = default;
    persistent& operator=(const persistent&) = default;
    virtual ~persistent();

    // Writes or reads the object's fields; the base has none.
    virtual void persist(archive& ar);
    // The traits object of the object's own class.
    virtual const typeTraitsBase* _r1_() const;
    // The persisted type name of the object's own class.
    virtual const char* getTypeName() const;

    static const char* getTypeNameStatic() { return "persistent"; }
    static typeTraitsBase* getR2();
};

// Creates, sizes, deletes and persists instances of one class through void*.
// Construction with a name links the object into the pending registration
// list (the registry takes it in at its next lookup).
class typeTraitsBase {
public:
    explicit typeTraitsBase(const char* typeName);
    virtual ~typeTraitsBase();
    typeTraitsBase(const typeTraitsBase&) = delete;
    typeTraitsBase& operator=(const typeTraitsBase&) = delete;

    // A default instance on the kit heap; null when out of memory or when the
    // class cannot be built by default (an abstract base).
    virtual void* createNew() const = 0;
    virtual void* placeNew(void* at) const = 0;
    virtual int getSize() const = 0;
    // Destroys an instance made by createNew and returns it to the kit heap.
    virtual void deleteVoid(void* object) const = 0;
    // The instance seen as a persistent (instances come from createNew).
    virtual persistent* getPersistent(void* object) const = 0;
    // The object as this class, or null when it is of another class.
    virtual void* getFromPersistent(persistent* object) const = 0;
    virtual void persist(archive& ar, void* object) const = 0;

    typeTraitsBase* next = nullptr;  // pending registration list
    const char* name;                // not owned

protected:
    struct unlinked {};
    typeTraitsBase(const char* typeName, unlinked) : name(typeName) {}
};

template <class T>
class persistentTypeTraits : public typeTraitsBase {
    static_assert(std::is_base_of_v<persistent, T>, "only persistent classes have type traits");

public:
    explicit persistentTypeTraits(const char* typeName) : typeTraitsBase(typeName) {}
    // A copy that is not linked into the pending list.
    explicit persistentTypeTraits(const typeTraitsBase& other)
        : typeTraitsBase(other.name, unlinked{}) {}

    void* createNew() const override {
        if constexpr (std::is_abstract_v<T> || !std::is_default_constructible_v<T>) {
            return nullptr;
        } else {
            return kqNew<T>();
        }
    }
    void* placeNew(void* at) const override {
        if constexpr (std::is_abstract_v<T> || !std::is_default_constructible_v<T>) {
            return nullptr;
        } else {
            return at ? ::new (at) T : at;
        }
    }
    int getSize() const override { return static_cast<int>(sizeof(T)); }
    void deleteVoid(void* object) const override { kqDelete(static_cast<T*>(object)); }
    persistent* getPersistent(void* object) const override { return static_cast<T*>(object); }
    void* getFromPersistent(persistent* object) const override { return dynamic_cast<T*>(object); }
    void persist(archive& ar, void* object) const override;
};

// Persisted names of the basic value types; every formatter's type
// dictionary starts with them at these indices.
enum basicTypeIndex : int {
    kqInt8 = 0,
    kqUint8,
    kqInt16,
    kqUint16,
    kqInt32,
    kqUint32,
    kqInt64,
    kqUint64,
    kqBool,
    kqFloat,
    kqDouble,
    kqLongDouble,
    kqString,
    kqBasicTypeCount
};

// Index and name of each basic type; classes are not basic.
template <class T>
struct basicType {
    static constexpr bool isBasic = false;
};
#define KQ_BASIC_TYPE(T, INDEX, NAME)                         \
    template <>                                               \
    struct basicType<T> {                                     \
        static constexpr bool isBasic = true;                 \
        static constexpr int index = INDEX;                   \
        static const char* name() { return NAME; }            \
    };
KQ_BASIC_TYPE(char, kqInt8, "int8")
KQ_BASIC_TYPE(signed char, kqInt8, "int8")
KQ_BASIC_TYPE(unsigned char, kqUint8, "uint8")
KQ_BASIC_TYPE(short, kqInt16, "int16")
KQ_BASIC_TYPE(unsigned short, kqUint16, "uint16")
KQ_BASIC_TYPE(int, kqInt32, "int32")
KQ_BASIC_TYPE(unsigned int, kqUint32, "uint32")
KQ_BASIC_TYPE(long long, kqInt64, "int64")
KQ_BASIC_TYPE(unsigned long long, kqUint64, "uint64")
KQ_BASIC_TYPE(bool, kqBool, "bool")
KQ_BASIC_TYPE(float, kqFloat, "float")
KQ_BASIC_TYPE(double, kqDouble, "double")
KQ_BASIC_TYPE(long double, kqLongDouble, "longDouble")
KQ_BASIC_TYPE(Kiviq::string, kqString, "string")
#undef KQ_BASIC_TYPE

template <class T>
struct pointerNameTag {};

template <class T>
struct typeName;

// The registration statics of one persistable class: its two traits objects
// and, for a template class, its built name. One cleanup object releases all
// three when the kit closes, so the next open builds them again.
template <class X>
class registration {
public:
    static typeTraitsBase* getR2();
    static const typeTraitsBase* get_r1();
    // The name "tmpl<arg:arg...>", built on first use while the kit is open.
    static const char* templateName(const char* tmpl, std::initializer_list<const char*> args);
    template <class... Args>
    static const char* templateNameOf(const char* tmpl) {
        return templateName(tmpl, {typeName<Args>::get()...});
    }

private:
    struct cleanupRegistration : cleanupObject {
        void cleanup() override;
    };
    static inline typeTraitsBase* r2 = nullptr;
    static inline typeTraitsBase* r1 = nullptr;
    static inline sstring* sVar = nullptr;
    static inline cleanupRegistration cleaner;
};

// The persisted name of T: basic names for basic types, the class's own name
// for classes, "ptr<name>" for a pointer element of a list.
template <class T>
struct typeName {
    static const char* get() {
        if constexpr (basicType<T>::isBasic) {
            return basicType<T>::name();
        } else {
            return T::getTypeNameStatic();
        }
    }
};

template <class T>
struct typeName<T*> {
    static const char* get() {
        return registration<pointerNameTag<T>>::templateName("ptr", {typeName<T>::get()});
    }
};

template <class T>
struct typeTraits {
    static const char* getTypeNameStatic() { return typeName<T>::get(); }
    // The dynamic class's name of a non-null object, else T's own.
    static const char* getTypeNameStatic(const T* object) {
        if constexpr (std::is_base_of_v<persistent, T>) {
            if (object) return object->getTypeName();
        }
        return getTypeNameStatic();
    }
};

// The registry: type name -> traits object, filled from the pending list at
// each lookup. The first traits object registered under a name keeps it.
class typeManager {
public:
    static void add(const char* name, typeTraitsBase* traits);
    static void validate();
    // For names the kit's own code asks for: an unknown name is a fatal
    // message (null when the fatal hook returns).
    static typeTraitsBase* getTypeTraits(const char* name);
    static typeTraitsBase* getTypeTraits(int index);
    // For names read from outside data: null when unknown, never fatal.
    static typeTraitsBase* findTypeTraits(const char* name);
    static void freeRegisteredTypes();
    static void freeRegistrationList();

    static typeTraitsBase* registrationList;
};

namespace typeDictionary {
// Adds the 13 basic names, so that a fresh map holds them at 0 to 12.
void init(stringToIntMapBase& map);
}  // namespace typeDictionary

// Declares the registration members of a non-template persistable class.
#define KQ_PERSISTENT_TYPE(X, NAME)                                                          \
public:                                                                                      \
    static const char* getTypeNameStatic() { return NAME; }                                  \
    const char* getTypeName() const override { return NAME; }                                \
    static ::Kiviq::typeTraitsBase* getR2() { return ::Kiviq::registration<X>::getR2(); }     \
    const ::Kiviq::typeTraitsBase* _r1_() const override {                                   \
        return ::Kiviq::registration<X>::get_r1();                                           \
    }                                                                                        \
                                                                                             \
private:

// Declares the registration members of a persistable class template whose
// name is built from its arguments, e.g. KQ_PERSISTENT_TEMPLATE(matrixDynamic,
// "matrixDynamic", T).
#define KQ_PERSISTENT_TEMPLATE(X, TEMPLATE_NAME, ...)                                        \
public:                                                                                      \
    static const char* getTypeNameStatic() {                                                 \
        return ::Kiviq::registration<X>::template templateNameOf<__VA_ARGS__>(TEMPLATE_NAME); \
    }                                                                                        \
    const char* getTypeName() const override { return getTypeNameStatic(); }                 \
    static ::Kiviq::typeTraitsBase* getR2() { return ::Kiviq::registration<X>::getR2(); }     \
    const ::Kiviq::typeTraitsBase* _r1_() const override {                                   \
        return ::Kiviq::registration<X>::get_r1();                                           \
    }                                                                                        \
                                                                                             \
private:

template <class T>
void persistentTypeTraits<T>::persist(archive& ar, void* object) const {
    getPersistent(object)->persist(ar);
}

template <class X>
typeTraitsBase* registration<X>::getR2() {
    cleaner.ref();
    if (!r2) r2 = kqNew<persistentTypeTraits<X>>(typeTraits<X>::getTypeNameStatic());
    return r2;
}

template <class X>
const typeTraitsBase* registration<X>::get_r1() {
    cleaner.ref();
    if (!r1) {
        typeTraitsBase* registered = getR2();
        if (registered) r1 = kqNew<persistentTypeTraits<X>>(*registered);
    }
    return r1;
}

template <class X>
const char* registration<X>::templateName(const char* tmpl,
                                          std::initializer_list<const char*> args) {
    cleaner.ref();
    if (!sVar) sVar = kqNew<sstring>();
    if (!sVar) return tmpl;
    if (sVar->empty()) {
        sVar->add(tmpl);
        sVar->add("<");
        bool firstArg = true;
        for (const char* arg : args) {
            if (!firstArg) sVar->add(":");
            sVar->add(arg);
            firstArg = false;
        }
        sVar->add(">");
    }
    return sVar->c_str();
}

template <class X>
void registration<X>::cleanupRegistration::cleanup() {
    kqDelete(r1);
    r1 = nullptr;
    kqDelete(r2);
    r2 = nullptr;
    kqDelete(sVar);
    sVar = nullptr;
}

}  // namespace Kiviq
