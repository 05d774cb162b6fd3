// The recognition tests' kit fixture.
#include "motion/recognition/tests/support/kit_fixture.h"

#include "motion/base/zv_serial.h"
#include "motion/recognition/classifier_check.h"
#include "motion/recognition/feature.h"

namespace recogtest {

void kitTest::SetUp() {
    kqtest::kitTest::SetUp();
    // A fatal assertion in the base SetUp only leaves that function, so this check stops the
    // registration from running after a failed start.
    if (HasFatalFailure()) return;
    zv::zvFeature::counter = 0;
    zv::useBasePersistables();
    zv::useRecognitionPersistables();
}

}  // namespace recogtest
