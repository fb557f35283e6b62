// Loading extension classes from a game's folder: the class that passes every
// check, and each refusal (wrong ABI version or class name, a file others may
// write, a link leading out, a copy in a writable folder of the game).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/native_library.h"
#include "support/test_env.h"

namespace {

void Install(const std::string& from, const std::string& to, mode_t mode = 0755) {
    std::filesystem::create_directories(std::filesystem::path(to).parent_path());
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
    chmod(to.c_str(), mode);
}

TEST(NativeLibrary, AClassOfTheBundleLoadsWithItsDescriptor) {
    const std::string bundle = Test_MakeTempDir("ext_class_good");
    Install(WF_EXT_CLASS_SO, bundle + "/ExtTest.so");
    NativeLibrary* library = nullptr;
    std::string why;
    const WfExtClass* c = ExtensionClass_Load(bundle, "ExtTest", {}, &library, &why);
    ASSERT_TRUE(c) << why;
    EXPECT_STREQ(c->className, "ExtTest");
    EXPECT_GT(c->methodCount, 10);
    NativeLibrary_Close(library);
}

TEST(NativeLibrary, RefusesWhatFailsAnyCheck) {
    const std::string bundle = Test_MakeTempDir("ext_class_refused");
    const std::string outside = Test_MakeTempDir("ext_class_outside");
    Install(WF_EXT_BAD_ABI_SO, bundle + "/ExtBadAbi.so");
    Install(WF_EXT_WRONG_NAME_SO, bundle + "/ExtWrongName.so");
    Install(WF_EXT_CLASS_SO, bundle + "/Writable.so", 0775);
    Install(WF_EXT_CLASS_SO, outside + "/ExtTest.so");
    ASSERT_EQ(symlink((outside + "/ExtTest.so").c_str(), (bundle + "/Linked.so").c_str()), 0);
    Install(WF_EXT_CLASS_SO, bundle + "/save/ExtTest.so");
    Install(WF_EXT_EXTERNAL_SO, bundle + "/NoEntry.so");
    const struct {
        const char* className;
        const char* why;  // part of the reason
    } cases[] = {
        {"ExtBadAbi", "ABI version 99"},
        {"ExtWrongName", "describes the class SomeOtherClass"},
        {"Writable", "group or others may write"},
        {"Linked", "a link leads outside"},
        {"Absent", "no such file"},
        {"NoEntry", "exports no"},
        {"../ext_class_outside/ExtTest", "not a class name"},
    };
    for (const auto& k : cases) {
        NativeLibrary* library = nullptr;
        std::string why;
        EXPECT_EQ(ExtensionClass_Load(bundle, k.className, {}, &library, &why), nullptr) << k.className;
        EXPECT_EQ(library, nullptr);
        EXPECT_NE(why.find(k.why), std::string::npos) << k.className << ": " << why;
    }
    // A library in a folder the game writes, even inside the bundle.
    std::string why;
    EXPECT_EQ(NativeLibrary_Open(bundle, "save/ExtTest.so", {bundle + "/save"}, &why), nullptr);
    EXPECT_NE(why.find("writable area"), std::string::npos) << why;
    // The same path when that folder is not the game's: allowed.
    NativeLibrary* library = NativeLibrary_Open(bundle, "save/ExtTest.so", {}, &why);
    EXPECT_TRUE(library) << why;
    NativeLibrary_Close(library);
    // An absolute path outside the bundle.
    EXPECT_EQ(NativeLibrary_Open(bundle, outside + "/ExtTest.so", {}, &why), nullptr);
}

}  // namespace
