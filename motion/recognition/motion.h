// The recognition library's data: stored samples, sequences of them, motions
// (raw samples, the reduced samples derived from them and the map between
// the two, with metadata, a class and an identity) and embedded motions (a
// motion with the bounds of the move inside its raw samples). Classifiers
// keep their training arrays as motions; motion sets gather them. Objects
// live on the kit heap. One thread at a time: the identity counter is an
// unguarded global.
#pragma once

#include <cstdint>

#include "motion/base/kq_containers.h"
#include "motion/recognition/acc_state.h"

namespace zv {

// One stored sample.
class motionElement : public zvAccState, public Kiviq::persistent {
    KQ_PERSISTENT_TYPE(motionElement, "motionElement")
public:
    static constexpr unsigned minPersistedBytes = 12;

    motionElement() = default;
    explicit motionElement(const zvAccState& s) : zvAccState(s) {}
    motionElement(const motionElement& other) = default;
    motionElement& operator=(const motionElement& other) = default;
    motionElement& operator=(const zvAccState& s) {
        static_cast<zvAccState&>(*this) = s;
        return *this;
    }

    // "accX", "accY", "accZ".
    void persist(Kiviq::archive& ar) override;
};

// Stored samples in time order.
class motionData : public Kiviq::consolePersistList<motionElement> {
    KQ_PERSISTENT_TYPE(motionData, "motionData")
public:
    // The list form: "size", then the elements.
    void persist(Kiviq::archive& ar) override;
};

// A motion's name and its named properties.
class metadata : public Kiviq::persistent {
    KQ_PERSISTENT_TYPE(metadata, "metadata")
public:
    metadata() = default;
    explicit metadata(const Kiviq::string& motionName) : name(motionName) {}

    // "name"; "pm" only in data of revision 39085 or later (older data keeps
    // an empty property map).
    void persist(Kiviq::archive& ar) override;
    const Kiviq::string& getName() const { return name; }

    Kiviq::string name;
    Kiviq::propertyMap pm;
};

class motion : public Kiviq::persistent {
    KQ_PERSISTENT_TYPE(motion, "motion")
public:
    // The most raw samples one recording stores.
    static constexpr int maxMotionElements = 2500;
    // The next motion identity: 0 at program start, never reset.
    static uint32_t counter;

    // No metadata when name is null; a new identity; controller type unset.
    motion(const char* name, short classID);
    explicit motion(short classID = zvUndeterminedClass);
    ~motion() override;
    motion(const motion&) = delete;
    motion& operator=(const motion&) = delete;

    // "graw", "gproc", "proc2RawMap", "md". Data of revision 38000 or older
    // that carries metadata has its reduced samples derived again. Class,
    // identity and controller type are not persisted.
    void persist(Kiviq::archive& ar) override;

    // The metadata's name, or "<unknown>" without metadata or with an empty
    // name.
    const char* getName() const;
    metadata* getMetadata() const { return md; }
    // Takes ownership of m (kit heap), deleting the metadata held before.
    void setMetadata(metadata* m);

    static int allocateMotionID();
    // Derives gproc and proc2RawMap again from graw, as recording would.
    void reSample();

    motionData graw;
    motionData gproc;
    // Per reduced sample: the raw index of the last raw sample it averages.
    Kiviq::consolePersistList<int> proc2RawMap;
    short classID;
    int motionID;
    int controllerType = -1;

private:
    metadata* md = nullptr;
};

// A recording: all its raw samples, the move's bounds inside them and other
// stretches that hold background movement.
class embeddedMotion : public motion {
    KQ_PERSISTENT_TYPE(embeddedMotion, "embeddedMotion")
public:
    static constexpr unsigned kUnset = 0xFFFFFFFFu;

    // An inclusive range of raw indices.
    class motionBounds : public Kiviq::persistent {
        KQ_PERSISTENT_TYPE(motionBounds, "motionBounds")
    public:
        static constexpr unsigned minPersistedBytes = 8;
        motionBounds() = default;
        motionBounds(unsigned start, unsigned stop) : startIndex(start), stopIndex(stop) {}
        // "startIndex", "stopIndex".
        void persist(Kiviq::archive& ar) override;

        unsigned startIndex = kUnset;
        unsigned stopIndex = kUnset;
    };

    embeddedMotion(const char* name, short classID) : motion(name, classID) {}
    embeddedMotion() : motion(zvUndeterminedClass) {}

    // The motion's fields, "motionStart", "motionEnd", then
    // "backgroundMotions" (read only from data newer than revision 38308).
    void persist(Kiviq::archive& ar) override;

    void setRawMotionStart(unsigned index) { motionStart = index; }
    void setRawMotionEnd(unsigned index) { motionEnd = index; }
    bool rawMotionStartIsSet() const { return motionStart != kUnset; }
    bool rawMotionEndIsSet() const { return motionEnd != kUnset; }
    unsigned getRawMotionStart() const { return motionStart; }
    unsigned getRawMotionEnd() const { return motionEnd; }

    Kiviq::consolePersistList<motionBounds> backgroundMotions;

private:
    unsigned motionStart = kUnset;
    unsigned motionEnd = kUnset;
};

// What recording derives from raw samples: the reduced samples and, for each,
// the raw index where its run ended. Only the first maxMotionElements raw
// samples count; a final run of more than 8 samples is flushed when anything
// was emitted before it.
void reduceRawSamples(const motionData& raw, motionData& gproc,
                      Kiviq::consolePersistList<int>& proc2RawMap);

}  // namespace zv
