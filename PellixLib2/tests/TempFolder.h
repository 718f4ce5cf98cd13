#pragma once

// A temporary folder that the test removes with everything in it.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <unistd.h>

// The temporary folders that this process made and has not removed yet, removed as it exits too:
// a test's child process ends with std::exit, which destroys the test's locals and fixture not.
class LiveTempFolders
{
public:
    static LiveTempFolders& instance()
    {
        static LiveTempFolders live;
        return live;
    }
    ~LiveTempFolders()
    {
        // A forked child inherits its parent's list: the parent's folders are left to the parent.
        for (const auto& [path, creator] : fFolders) {
            if (creator == getpid()) {
                std::error_code ignored;
                std::filesystem::remove_all(path, ignored);
            }
        }
    }
    LiveTempFolders(const LiveTempFolders&) = delete;
    LiveTempFolders& operator=(const LiveTempFolders&) = delete;

    void add(const std::filesystem::path& path)
    {
        std::lock_guard lock(fLock);
        fFolders[path] = getpid();
    }
    void remove(const std::filesystem::path& path)
    {
        std::lock_guard lock(fLock);
        fFolders.erase(path);
    }

private:
    LiveTempFolders() = default;

    std::mutex fLock;
    std::map<std::filesystem::path, pid_t> fFolders;
};

class TempFolder
{
public:
    TempFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "pellix-XXXXXX").string();
        if (!mkdtemp(pattern.data())) {
            ADD_FAILURE() << "no temporary folder";
        }
        fPath = pattern;
        LiveTempFolders::instance().add(fPath);
    }
    ~TempFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(fPath, ignored);
        LiveTempFolders::instance().remove(fPath);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return fPath; }
    std::string operator/(const std::string& name) const { return (fPath / name).string(); }

    // Writes `content` as the file `name`; answers its path.
    std::string write(const std::string& name, const std::string& content) const
    {
        std::string file = *this / name;
        std::ofstream(file, std::ios::binary) << content;
        return file;
    }

    static std::string read(const std::string& file)
    {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

private:
    std::filesystem::path fPath;
};
