// The loader keeps a module loaded for as long as any filter it made is alive, and loads a
// relative path from the current folder, never from the system's library path.

#include "platform/module_loader.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <optional>

#include "host_test_support.h"

namespace filterhost::test {
namespace {

// Loads real shared objects through FilterModule and asks the dynamic linker what is still mapped,
// so a module's lifetime is observed from outside the loader. One test lets filters outlive the
// FilterModule that made them, another loads by bare file name, and the last compares failure
// texts. The lifetime test needs the ripple module unloaded when it starts.
constexpr std::uint32_t kRipl = 0x4C504952;

bool IsLoaded(const std::string& path) {
    // RTLD_NOLOAD never maps the file but does take a reference when it is already mapped. Without
    // the dlclose below, the query itself would keep the module loaded.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr) {
        return false;
    }
    dlclose(handle);
    return true;
}

TEST(ModuleLoader, FiltersKeepTheModuleLoadedUntilTheLastIsGone) {
    const std::string path = RippleModulePath();
    ASSERT_FALSE(IsLoaded(path));
    FilterPtr first;
    FilterPtr second;
    {
        Expected<FilterModule> module = FilterModule::Load(path);
        ASSERT_TRUE(module.ok()) << module.reason();
        Expected<FilterPtr> a = module->CreateFilter();
        Expected<FilterPtr> b = module->CreateFilter();
        ASSERT_TRUE(a.ok() && b.ok());
        first = std::move(*a);
        second = std::move(*b);
    }
    // The FilterModule is gone; its filters still run code inside the module.
    ASSERT_TRUE(IsLoaded(path));
    EXPECT_EQ(first->GetId(), kRipl);
    first.reset();
    ASSERT_TRUE(IsLoaded(path));
    EXPECT_STREQ(second->GetIdList(), "RIPL;");
    second.reset();
    EXPECT_FALSE(IsLoaded(path));
}

TEST(ModuleLoader, LoadsARelativePathFromTheCurrentFolder) {
    TempDir dir;
    std::filesystem::copy_file(RippleModulePath(), dir / "ripple-copy.so");
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    Expected<FilterModule> module = FilterModule::Load("ripple-copy.so");
    // Restored before the assertion, which could leave the test early with the process still in
    // the temporary folder.
    std::filesystem::current_path(previous);
    ASSERT_TRUE(module.ok()) << module.reason();
    EXPECT_EQ(module->path(), "ripple-copy.so");
    EXPECT_EQ((*module->CreateFilter())->GetId(), kRipl);
}

TEST(ModuleLoader, ErrorsGiveTheLoadersOwnReason) {
    const Expected<FilterModule> missing = FilterModule::Load("/nonexistent/folder/module.so");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.reason(),
              "cannot load module: /nonexistent/folder/module.so: cannot open shared object file: "
              "No such file or directory");
    // This module does load; the failure comes from looking up the factory, exported there under
    // another name.
    const Expected<FilterModule> no_export = FilterModule::Load(FakeModulePath("no_export"));
    ASSERT_FALSE(no_export.ok());
    EXPECT_NE(no_export.reason().find("undefined symbol: CreateInstance"), std::string::npos)
        << no_export.reason();
}

}  // namespace
}  // namespace filterhost::test
