// Temporary folders of the tests: one a test object owns, and a fixture that runs each test
// in a fresh working folder of its own. Both are removed with everything in them.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <unistd.h>

#include "tests/support/file_bytes.h"

namespace vorl_test {

// A fresh folder named after `tag` under the system's temporary folder.
inline std::filesystem::path make_temp_dir(const std::string& tag)
{
    std::string templ = (std::filesystem::temp_directory_path() / ("vorl-" + tag + "-XXXXXX")).string();
    if (!mkdtemp(templ.data()))
        throw std::runtime_error("mkdtemp failed");
    return templ;
}

class TempDir {
public:
    explicit TempDir(const std::string& tag = "test") : path_(make_temp_dir(tag)) {}
    ~TempDir()
    {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::string str() const { return path_.string(); }
    // The folder as a data folder text, ending in '/'.
    std::string dir() const { return path_.string() + "/"; }
    std::string operator/(const std::string& name) const { return (path_ / name).string(); }
    std::string file(const std::string& name) const { return *this / name; }

private:
    std::filesystem::path path_;
};

} // namespace vorl_test

// Each test runs in a fresh working folder, so relative paths land there too.
class WorkDirTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        previous_ = std::filesystem::current_path();
        dir_ = vorl_test::make_temp_dir("work");
        std::filesystem::current_path(dir_);
    }

    void TearDown() override
    {
        std::filesystem::current_path(previous_);
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

    static std::string read_file(const std::filesystem::path& path) { return vorl_test::read_file(path.string()); }

    std::filesystem::path dir_;
    std::filesystem::path previous_;
};
