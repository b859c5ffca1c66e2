#pragma once

#include <random>
#include <string>

// Reproducible pseudo-random bytes for digest and archive fixtures.
inline std::string RandomData(size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::string data(n, '\0');
    for (auto& c : data) c = char(rng() & 0xFF);
    return data;
}
