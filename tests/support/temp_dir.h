// A folder of a test's own under the system's temporary folder, removed with all it holds
// when the test is done, and the small file helpers that tests use in it.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>

namespace testsupport {

class TTempDir {
public:
    // Makes a new empty folder whose name begins with Prefix; a name already taken (by
    // another test running at the same time) is never reused.
    explicit TTempDir(const std::string &Prefix = "tav-test");
    ~TTempDir();
    TTempDir(const TTempDir &) = delete;
    TTempDir &operator=(const TTempDir &) = delete;

    const std::filesystem::path &Path() const { return Root; }
    // The path of Name inside the folder (nothing is made).
    std::string File(const std::string &Name) const;
    // Writes Content (any bytes) to Name inside the folder; its path.
    std::string Write(const std::string &Name, const std::string &Content) const;

private:
    std::filesystem::path Root;
};

// The whole content of the file at Path; empty when it cannot be read.
std::string ReadFile(const std::string &Path);
// All that was written to Stream (a std::tmpfile standing in for stdout or stderr).
std::string Written(std::FILE *Stream);

} // namespace testsupport
