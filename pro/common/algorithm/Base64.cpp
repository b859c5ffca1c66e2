/*
 * Converts bytes to Base64 text and back by packing bits into a group of up to 24 and cutting it
 * again, three bytes against four characters. Neither direction keeps state between calls. The
 * alphabet order is written twice, in base64_chars for encoding and in the ranges of AlphabetIndex
 * for decoding, so the two must change together. Decoding reports no error and returns whatever it
 * had completed.
 */
#include "pro/common/algorithm/Base64.h"

const char base64_chars[65] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

namespace {

// Position of c in the alphabet, or -1.
int AlphabetIndex(unsigned char c)
{
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

}  // namespace

std::string base64_encode(const unsigned char* bytes, unsigned int length)
{
    std::string out;
    out.reserve((size_t(length) + 2) / 3 * 4);
    unsigned int i = 0;
    for (; i + 3 <= length; i += 3) {
        unsigned int group = (unsigned(bytes[i]) << 16) | (unsigned(bytes[i + 1]) << 8) | bytes[i + 2];
        out += base64_chars[(group >> 18) & 0x3F];
        out += base64_chars[(group >> 12) & 0x3F];
        out += base64_chars[(group >> 6) & 0x3F];
        out += base64_chars[group & 0x3F];
    }
    unsigned int rest = length - i;
    if (rest > 0) {
        // The missing bytes count as zero bits: "Ma" gives the values 19, 22 and 4, so "TWE=".
        unsigned int group = unsigned(bytes[i]) << 16;
        if (rest == 2) group |= unsigned(bytes[i + 1]) << 8;
        out += base64_chars[(group >> 18) & 0x3F];
        out += base64_chars[(group >> 12) & 0x3F];
        out += rest == 2 ? base64_chars[(group >> 6) & 0x3F] : '=';
        out += '=';
    }
    return out;
}

std::string base64_decode(const std::string& text)
{
    std::string out;
    out.reserve(text.size() / 4 * 3 + 2);
    unsigned int group = 0;
    int have = 0;
    for (unsigned char c : text) {
        int value = AlphabetIndex(c);
        if (value < 0) break;  // "=" and every other outsider end the data
        group = (group << 6) | unsigned(value);
        if (++have == 4) {
            out += char((group >> 16) & 0xFF);
            out += char((group >> 8) & 0xFF);
            out += char(group & 0xFF);
            group = 0;
            have = 0;
        }
    }
    // Two characters carry 12 bits and three carry 18, so the low 4 or 2 filler bits are shifted
    // out. A lone character has only 6 bits and adds nothing.
    if (have == 2) {
        out += char((group >> 4) & 0xFF);
    } else if (have == 3) {
        out += char((group >> 10) & 0xFF);
        out += char((group >> 2) & 0xFF);
    }
    return out;
}
