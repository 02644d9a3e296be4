// A test's own temporary folder.
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <system_error>

namespace testsupport {

namespace fs = std::filesystem;

// Gives a test a folder that it alone made, and removes it with the object. The name joins prefix,
// clock value and a process-wide counter, and only a create_directory that really made the folder
// settles it. If every attempt fails, the test is marked failed and Root stays empty, which the
// destructor checks before deleting.
TTempDir::TTempDir(const std::string &Prefix) {
    // create_directory reports a name that exists: the loop moves on to another, so that
    // two tests (or two test programs) never share a folder.
    static std::atomic<unsigned> counter{0};
    const fs::path base = fs::temp_directory_path();
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const fs::path candidate =
            base / (Prefix + "-" + std::to_string(stamp) + "-" + std::to_string(counter++));
        std::error_code ec;
        if (fs::create_directory(candidate, ec)) {
            Root = candidate;
            return;
        }
    }
    ADD_FAILURE() << "no temporary folder could be made under " << base;
}

TTempDir::~TTempDir() {
    // With an error code remove_all reports a failure there instead of throwing out of the
    // destructor.
    std::error_code ec;
    if (!Root.empty())
        fs::remove_all(Root, ec);
}

std::string TTempDir::File(const std::string &Name) const {
    return (Root / Name).string();
}

std::string TTempDir::Write(const std::string &Name, const std::string &Content) const {
    const std::string path = File(Name);
    // The temporary stream closes at the end of this statement, so the content is written out
    // before the path is returned.
    std::ofstream(path, std::ios::binary) << Content;
    return path;
}

std::string ReadFile(const std::string &Path) {
    std::ifstream in(Path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string Written(std::FILE *Stream) {
    std::fflush(Stream);
    std::rewind(Stream);
    std::string text;
    // An int, so that a 0xFF byte is not mistaken for EOF.
    for (int c; (c = std::fgetc(Stream)) != EOF;)
        text += static_cast<char>(c);
    return text;
}

} // namespace testsupport
