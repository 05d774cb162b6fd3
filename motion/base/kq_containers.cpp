// The property map's persisted form; the container templates live in the
// header.
#include "motion/base/kq_containers.h"

namespace Kiviq {

void propertyMap::persist(archive& ar) {
    ar.persist("intProperties", intProperties);
    ar.persist("stringProperties", stringProperties);
}

}  // namespace Kiviq
