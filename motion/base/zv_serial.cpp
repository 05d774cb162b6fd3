// The recognition library's serial buffer and readable header, and the
// registration of this folder's persistable types.
#include "motion/base/zv_serial.h"

#include "motion/base/kq_containers.h"
#include "motion/base/kq_matrix.h"

namespace zv {

// The literal repeats the text of kMakerName, kVersionString, kToolProductLine and kLegalNotice
// instead of being built from them, so a change to one of those needs the same change here.
const char* makerVersionLine() {
    return "Kiviq motion team v1.1.207-r45639 Gestura motion tools. Made for this game only; not "
           "for redistribution.";
}

readableHeader::readableHeader() : readableHeader(Kiviq::string()) {}

readableHeader::readableHeader(const Kiviq::string& pathText)
    : copyrightInfo(kProductLine), path(pathText), version(makerVersionLine()) {
    copyrightInfo += "\n";
    copyrightInfo += kMakerName;
    copyrightInfo += ". ";
    copyrightInfo += kLegalNotice;
    copyrightInfo += "\n";
}

void readableHeader::persist(Kiviq::archive& ar) {
    ar.persist("copyrightInfo", copyrightInfo);
    ar.persist("path", path);
    ar.persist("version", version);
}

void readableHeader::archiveVersionData(Kiviq::archive& ar, const Kiviq::string& pathText) {
    if (ar.isWriting()) {
        readableHeader* header = Kiviq::kqNew<readableHeader>(pathText);
        if (!header) {
            // Fails the archive before any of the version record is written.
            ar.setFailed("out of kit memory for the readable header");
            return;
        }
        // Must precede persistVersion(), which writes the record together with its metadata.
        ar.getVersion().setMetaData(header);
    }
    ar.persistVersion();
}

serial::serial() { libraryName = "Gestura"; }

void serial::persistVersionData(Kiviq::archive& ar) {
    // Registers the header's type first, so that a read can make the object behind the record's
    // metadata pointer.
    readableHeader::getR2();
    readableHeader::archiveVersionData(ar, Kiviq::string());
}

void useBasePersistables() {
    readableHeader::getR2();
    Kiviq::matrixDynamic<int>::getR2();
    Kiviq::matrixDynamic<float>::getR2();
    Kiviq::consolePersistMap<Kiviq::string, int>::getR2();
    Kiviq::consolePersistMap<Kiviq::string, Kiviq::string>::getR2();
}

}  // namespace zv
