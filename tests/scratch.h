// Scratch directories of the tests: short and private (mode 0700, a random
// name), under /tmp whatever TMPDIR says, so that the DOS names of paths
// inside them have the same length on every machine. The name is never an
// 8.3 name, so a DOS started in one has its drive C: root right there.
#pragma once

#include <stdlib.h>  // mkdtemp

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

// Makes one and returns its canonical path, or "" when none can be made.
inline std::string makeScratchDirectory() {
    std::error_code error;
    std::string bases[] = {"/tmp", std::filesystem::temp_directory_path(error).string()};
    for (const std::string& base : bases) {
        if (base.empty()) continue;
        std::string pattern = base + "/mx-XXXXXX";
        if (mkdtemp(pattern.data())) return std::filesystem::canonical(pattern, error).string();
    }
    return "";
}

// One for a scope: made at its start, removed with all in it at its end;
// `path` is "" when none could be made.
struct ScratchDirectory {
    std::string path = makeScratchDirectory();
    ScratchDirectory() = default;
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;
    ~ScratchDirectory() {
        std::error_code ignored;
        if (!path.empty()) std::filesystem::remove_all(path, ignored);
    }
};

// A file's bytes (none when it cannot be read), and a file made of bytes.
inline std::vector<uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline void writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// The names in a directory, sorted and joined by spaces ("" for none).
inline std::string namesIn(const std::string& dir) {
    std::vector<std::string> names;
    std::error_code e;
    for (const auto& entry : std::filesystem::directory_iterator(dir, e))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    std::string joined;
    for (const std::string& n : names) joined += (joined.empty() ? "" : " ") + n;
    return joined;
}
