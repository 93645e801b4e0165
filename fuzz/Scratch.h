#pragma once
// A folder of the fuzz run's own under the temporary folder, removed with its contents at exit.
#include <cstdlib>
#include <filesystem>
#include <string>

struct Scratch
{
    std::filesystem::path folder;
    Scratch()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "hollowmere-fuzz-XXXXXX").string();
        folder = ::mkdtemp(pattern.data());
    }
    ~Scratch()
    {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
};
