#pragma once

// Helpers of the mods tests: a data folder of their own with a mods folder in it.

#include <filesystem>
#include <string>

#include "tests/port/host/host_test_util.h"
#include "tests/port/mods/fake_host.h"

namespace mods_test {

namespace fs = std::filesystem;

// A temporary data folder that the mods code sees through data_dir().
class DataDir {
public:
    DataDir() { fake_data_dir_set(tmp_.dir()); }
    ~DataDir() { fake_data_dir_set("./"); }
    std::string path() const { return tmp_.str(); }
    std::string mods() const { return tmp_ / "mods"; }
    // Writes a file below the mods folder, creating its folders.
    void put(const std::string& relative, const std::string& content = "x") const
    {
        const fs::path p = fs::path(mods()) / relative;
        fs::create_directories(p.parent_path());
        host_test::write_file(p.string(), content);
    }

private:
    host_test::TempDir tmp_;
};

} // namespace mods_test
