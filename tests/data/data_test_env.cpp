/*
 * Gives each test three fresh temporary directories, points the platform layer at two of them as
 * bundle and save area, and deletes the three afterwards. The put and look helpers join a relative
 * name to one of those roots and share the two binary file functions, so line ends reach the disk
 * and come back unchanged.
 */
#include "data_test_env.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/platform_paths.h"
#include "support/test_env.h"

namespace {
void Put(const std::string& path, const std::string& bytes) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}
std::string Get(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return "<missing>";
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}
}  // namespace

void FileRootsTest::SetUp() {
    m_bundle = Test_MakeTempDir("bundle");
    m_save = Test_MakeTempDir("save");
    m_outside = Test_MakeTempDir("outside");
    Platform_SetBundle(m_bundle);
    Platform_SetSaveArea(m_save);
}

void FileRootsTest::TearDown() {
    // With an error_code a failed removal is recorded here instead of throwing out of the
    // teardown.
    std::error_code ec;
    for (auto* dir : {&m_bundle, &m_save, &m_outside}) std::filesystem::remove_all(*dir, ec);
}

void FileRootsTest::PutBundle(const std::string& name, const std::string& bytes) { Put(m_bundle + "/" + name, bytes); }
void FileRootsTest::PutSave(const std::string& name, const std::string& bytes) { Put(m_save + "/" + name, bytes); }
std::string FileRootsTest::SaveFile(const std::string& name) const { return Get(m_save + "/" + name); }
std::string FileRootsTest::BundleFile(const std::string& name) const { return Get(m_bundle + "/" + name); }
