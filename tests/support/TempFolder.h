// A fresh folder under the system's temporary directory for one test or one
// peer, removed with everything in it when the holder goes (also after a
// failed assertion). The constructor throws std::runtime_error when the
// folder was not made, so no test runs on a folder that is not there.
#pragma once

#include <filesystem>
#include <string>

namespace kbo::test {

class TempFolder {
public:
    // Makes <temp>/<prefix>-XXXXXX.
    explicit TempFolder(const std::string& prefix = "kbo-test");
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& Path() const { return path_; }
    std::string String() const { return path_.string(); }
    // A name inside the folder.
    std::string File(const std::string& name) const { return (path_ / name).string(); }
    std::u16string WideFile(const std::string& name) const { return (path_ / name).u16string(); }
    // Writes a file of these bytes into the folder; returns its path.
    std::string Write(const std::string& name, const std::string& bytes) const;
    // The folder as a raw prefix ending with "/".
    std::u16string Prefix() const { return path_.u16string() + u"/"; }
    // Leaves the folder on disk when the holder goes (to look at after a run).
    void Keep() { keep_ = true; }

private:
    std::filesystem::path path_;
    bool keep_ = false;
};

}  // namespace kbo::test
