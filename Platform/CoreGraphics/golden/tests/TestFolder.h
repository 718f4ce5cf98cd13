#pragma once

// A fresh temporary folder for a test's files, removed with everything in it at the end.

#include <cstdlib>
#include <filesystem>
#include <string>

class TestFolder
{
public:
    TestFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "golden-XXXXXX").string();
        fPath = mkdtemp(pattern.data());
    }
    ~TestFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(fPath, ignored);
    }
    TestFolder(const TestFolder&) = delete;
    TestFolder& operator=(const TestFolder&) = delete;

    const std::filesystem::path& path() const { return fPath; }

private:
    std::filesystem::path fPath;
};
