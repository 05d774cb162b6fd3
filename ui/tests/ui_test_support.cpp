/*
 * Builds the surroundings an interface test runs in and takes them down again. Movie sources are
 * compiled to SWF bytes, packed into an archive in a temporary folder and opened through a bigfile
 * session; the device, the languages and the interface manager are then started on top. Start must
 * succeed before OpenLayer, which uses the manager it creates.
 */
#include "ui/tests/ui_test_support.h"

#include "engine/base/bigfile/big.h"
#include "engine/world/text/language.h"
#include "render/gx/gx_interface.h"
#include "render/gx/testing/gx_device_rig.h"
#include "tools/bigfile/bigfile_writer.h"

namespace uitest {

Bytes Movie(const std::string& source) {
    Bytes swf;
    std::string error;
    // A failed compile is recorded without ending the test, so the caller still receives swf as
    // the compiler left it.
    EXPECT_TRUE(FlashWriter::CompileMovie(source, &swf, &error)) << error;
    return swf;
}

Bytes TitleMovie() {
    return Movie(
        "movie 640 448 60\n"
        "shape 1 c02020\n  move 0 0\n  line 640 0\n  line 640 448\n  line 0 448\n  close\nend\n"
        "text 2 20 20 400 60 32 ffffffff left score 0\n"
        "place 1 1 0 0\nplace 2 2 0 0\n"
        "frame\nframe\nframe\nframe\nframe\nframe\nframe\nframe\n");
}

void InterfaceTest::SetUp() { ASSERT_TRUE(m_folder.Ok()); }

void InterfaceTest::Start(const std::vector<FlashWriter::PackageEntry>& entries, const Bytes& texts) {
    BigWriter::ArchiveWriter archive;
    archive.AddFile(0xFC000008u, FlashWriter::BuildPackage(entries));
    if (!texts.empty()) archive.AddFile(0xFC000009u, texts);
    std::string error;
    ASSERT_TRUE(archive.WriteFile(m_folder.Path("ui.bf"), &error)) << error;
    ASSERT_TRUE(m_session.Start(m_folder.Root().c_str()));
    ASSERT_NE(m_session.Manager().OpenArchive("ui.bf", 1), nullptr);
    m_device = GXTestRig_Start();
    GDInterface::SetCurrent(m_device);
    Language::Initialize();
    Language::GetCurrentTerritory()->SetCurrentLanguage(1);
    m_manager = new CInterfaceManager();
    CInterfaceManager::m_pInstance = m_manager;
    ASSERT_EQ(m_manager->Initialize(), 1);
    // Reached only when every assertion above held, since a failed one returns at once; without it
    // TearDown does nothing.
    m_started = true;
}

void InterfaceTest::TearDown() {
    if (!m_started) return;
    // Taken down from the top, so the manager shuts down while the languages, device and session
    // still exist.
    m_manager->Shutdown();
    delete m_manager;
    CInterfaceManager::m_pInstance = nullptr;
    Language::Shutdown();
    GDInterface::SetCurrent(nullptr);
    delete m_device;
    GXTestRig_Stop();
    m_session.Stop();
}

Interface::CClipLayer_Flash* InterfaceTest::OpenLayer(const char* file) {
    Interface::CClip* clip = m_manager->CreateClip();
    if (clip == nullptr) return nullptr;
    auto* layer = static_cast<Interface::CClipLayer_Flash*>(clip->AddLayer(Interface::CClip::Flash));
    Interface::CIString name;
    name.SetTo(file);
    // The null test comes first so that the later calls have a layer; a zero from either gives the
    // caller null.
    if (layer == nullptr || layer->SetFileByName(name) == 0 || layer->Activate() == 0) return nullptr;
    if (layer->GetPlayback()->Resume() == 0) return nullptr;
    return layer;
}

}  // namespace uitest
