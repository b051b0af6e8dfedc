// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes.
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include <random>

namespace vantorel::test {

class TempDir {
public:
    TempDir() {
        std::random_device random;
        // Up to 100 names are tried; create_directory returns false when the name already exists,
        // so a clash moves on to a fresh pair of random numbers instead of sharing a directory.
        for (int attempt = 0; attempt < 100; ++attempt) {
            path_ = std::filesystem::temp_directory_path() /
                    ("vantorel-test-" + std::to_string(random()) + std::to_string(random()));
            if (std::filesystem::create_directory(path_)) return;
        }
        throw std::runtime_error("cannot create a temporary directory");
    }
    // Every step reports through `ignored` instead of throwing, so the destructor never throws;
    // the walk below stops at its first error.
    ~TempDir() {
        std::error_code ignored;
        // Read-only fixtures must not keep their directory alive, nor a
        // read-only file itself (Windows refuses to delete one).
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ignored);
        for (std::filesystem::recursive_directory_iterator entry(path_, ignored), end; !ignored && entry != end;
             entry.increment(ignored)) {
            // Links are skipped so that permissions change only on entries inside the directory,
            // never on what a link points to.
            if (!entry->is_symlink(ignored))
                std::filesystem::permissions(entry->path(), std::filesystem::perms::owner_write,
                                             std::filesystem::perm_options::add, ignored);
        }
        // remove_all is still tried even when the permission walk above stopped early.
        ignored.clear();
        std::filesystem::remove_all(path_, ignored);
    }
    // Not copyable, so each directory is removed by exactly one object.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& Path() const { return path_; }
    // Joins a name under the directory and gives it as a string, the form ReadBytes, WriteBytes
    // and the store take.
    std::string operator/(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

inline std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    // Binary mode keeps "\r\n" exactly as stored, which comparisons against kFaultOriginal depend
    // on.
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void WriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    // Checked after writing, so a failed open and a failed write both throw.
    if (!out) throw std::runtime_error("cannot write " + path);
}

// Names in a directory, sorted.
inline std::vector<std::string> Listing(const std::filesystem::path& directory) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory))
        names.push_back(entry.path().filename().string());
    // Sorted, so comparing with an expected listing does not depend on the order the directory
    // gives.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace vantorel::test
