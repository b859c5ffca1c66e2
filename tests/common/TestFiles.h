/*
 * Gives a test a scratch folder and helpers that write, read and generate file contents. The
 * folder lives exactly as long as its TempDir object, so that object must outlive the use of paths
 * from file().
 */
#pragma once

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <random>
#include <string>

// A temporary folder for one test, removed with everything in it afterwards.
class TempDir {
public:
    TempDir()
    {
        // mkdtemp replaces the X characters in place, so this must be a writable array. On failure
        // m_path stays empty and ok() is false.
        char pattern[] = "/tmp/kiv_test_XXXXXX";
        char* made = mkdtemp(pattern);
        if (made != nullptr) m_path = made;
    }
    ~TempDir()
    {
        if (!m_path.empty()) {
            std::string command = "rm -rf '" + m_path + "'";
            if (std::system(command.c_str()) != 0) {
            }
        }
    }
    // A copy would remove the same folder a second time.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    bool ok() const { return !m_path.empty(); }
    const std::string& path() const { return m_path; }
    std::string file(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

inline bool WriteFile(const std::string& path, const std::string& data)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
    // fclose runs first, so the file is closed even after a short write. Its result counts too,
    // because buffered bytes may fail to be written only then.
    return std::fclose(f) == 0 && ok;
}

inline std::string ReadFile(const std::string& path)
{
    std::string data;
    FILE* f = std::fopen(path.c_str(), "rb");
    // An unopenable file reads the same as an empty one.
    if (f == nullptr) return data;
    char piece[65536];
    size_t got;
    while ((got = std::fread(piece, 1, sizeof piece, f)) > 0) data.append(piece, got);
    std::fclose(f);
    return data;
}

inline std::string RandomData(size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::string data(n, '\0');
    for (auto& c : data) c = char(rng() & 0xFF);
    return data;
}
