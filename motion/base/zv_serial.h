// The recognition library's own serial buffer: the checksummed buffer with a
// readable header as the version record's metadata, and the library's
// revision facts and human-readable texts that the header, the banner and
// the version lines print. One thread at a time.
#pragma once

#include "motion/base/kq_archive.h"
#include "motion/base/kq_serial.h"

namespace zv {

// Revision facts. The running library records kSourceRevision at open;
// classifier buffers older than kMinimumClassifierRevision are refused.
inline constexpr unsigned int kSourceRevision = 45639;
inline constexpr unsigned int kMinimumClassifierRevision = 36696;
inline constexpr const char* kVersionString = "1.1.207-r45639";

// Texts of our own for the header and the banner; they name no real maker.
inline constexpr const char* kMakerName = "Kiviq motion team";
inline constexpr const char* kProductLine = "Gestura motion recognition library";
inline constexpr const char* kToolProductLine = "Gestura motion tools";
inline constexpr const char* kLegalNotice = "Made for this game only; not for redistribution.";
inline constexpr const char* kBannerTitle = "Kiviq motion team - Gestura";
inline constexpr const char* kBannerNotice = "For use inside this game only";

// The development-tool version line that every written header carries:
// maker, "v" and the version string, tool product line, legal notice.
const char* makerVersionLine();

// A human-readable header in front of every form that this library writes;
// nothing reads its texts back.
class readableHeader : public Kiviq::persistent {
    KQ_PERSISTENT_TYPE(readableHeader, "readableHeader")

public:
    readableHeader();
    explicit readableHeader(const Kiviq::string& path);

    // "copyrightInfo", "path", "version", in that order.
    void persist(Kiviq::archive& ar) override;
    // Writing: a new header for path becomes the metadata of the archive's
    // version record (which owns it). Both ways: then the record itself.
    static void archiveVersionData(Kiviq::archive& ar, const Kiviq::string& path);

    Kiviq::string copyrightInfo;
    Kiviq::string path;
    Kiviq::string version;
};

// The serial buffer of the recognition library ("Gestura" in its version
// warnings), with the readable header.
class serial : public Kiviq::bufferWithChecksumSerializer {
public:
    serial();
    void persistVersionData(Kiviq::archive& ar) override;
};

// Registers every type of this folder that a form may hold behind a general
// pointer: the readable header, the int and float matrices and the two maps
// of the property map. Call after the kit opens, before reading.
void useBasePersistables();

}  // namespace zv
