#pragma once

#include <random>
#include <string>

#include "tests/common/FileFixture.h"

// Reproducible pseudo-random bytes for digest and archive fixtures.
inline std::string RandomData(size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::string data(n, '\0');
    for (auto& c : data) c = char(rng() & 0xFF);
    return data;
}

// A temporary folder in which tests make files by name.
class TempFilesTest : public TempFolderTest {
protected:
    std::string Make(const std::string& name, const std::string& data)
    {
        std::string path = At(name);
        WriteText(path, data);
        return path;
    }
};
