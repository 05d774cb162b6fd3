// Shared by the interface's tests: a bigfile holding a Flash package and a
// text package, the GX device on the software rasteriser, the languages,
// and the interface manager with its Flash player started over them.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/testing/bigfile_session.h"
#include "foundation/testing/temp_folder.h"
#include "tools/flash/flash_writer.h"
#include "ui/ui.h"

class GXInterface;

namespace uitest {

using Bytes = FlashWriter::Bytes;

// A movie of the writer's source; fails the test when it does not compile.
Bytes Movie(const std::string& source);

// The "title" movie: 640 x 448 at 60 frames a second, 8 frames, a red
// stage and a text field bound to "score".
Bytes TitleMovie();

class InterfaceTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Starts everything over a package of these entries (and a text
    // package when texts is not empty; French is the console's language).
    void Start(const std::vector<FlashWriter::PackageEntry>& entries, const Bytes& texts = {});
    // A clip with one Flash layer of the file, activated and resumed.
    Interface::CClipLayer_Flash* OpenLayer(const char* file);

    testkit::TempFolder m_folder{"ui_flash"};
    BigfileSession m_session;
    GXInterface* m_device = nullptr;
    CInterfaceManager* m_manager = nullptr;
    bool m_started = false;
};

}  // namespace uitest
