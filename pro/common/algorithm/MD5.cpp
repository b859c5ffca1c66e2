/*
 * Computes MD5 digests incrementally. Every update overload ends in the one for unsigned char,
 * which counts the bits, fills _buffer and passes each complete 64-byte block to transform, which
 * folds it into _state. digest() runs final() only when _finished is false, so repeated calls
 * reuse _digest until an update or reset clears the flag. The object has no lock, and even
 * digest() and toString() write to its members.
 */
#include "pro/common/algorithm/MD5.h"

#include <cstring>

// The bytes after 0x80 are zero-initialised. final() takes between 1 and 64 bytes from here, so
// the array must not be shorter.
const unsigned char MD5::PADDING[64] = {0x80};
const char MD5::HEX[16] = {'0', '1', '2', '3', '4', '5', '6', '7',
                           '8', '9', 'a', 'b', 'c', 'd', 'e', 'f'};

namespace {

// floor(2^32 * |sin(i + 1)|)
const uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

// Left rotations per round, four per group of sixteen steps.
const int kShift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

// The amounts in kShift run from 4 to 23, so neither shift reaches 0 or 32; shifting a 32-bit
// value by 32 would be undefined.
inline uint32_t Rol(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

}  // namespace

MD5::MD5() { reset(); }

MD5::MD5(const void* input, size_t length)
{
    reset();
    update(input, length);
}

MD5::MD5(const std::string& text)
{
    reset();
    update(text);
}

MD5::MD5(std::ifstream& stream)
{
    reset();
    update(stream);
}

void MD5::reset()
{
    _finished = false;
    _count[0] = _count[1] = 0;
    _state[0] = 0x67452301;
    _state[1] = 0xefcdab89;
    _state[2] = 0x98badcfe;
    _state[3] = 0x10325476;
    std::memset(_buffer, 0, sizeof _buffer);
    std::memset(_digest, 0, sizeof _digest);
}

void MD5::update(const void* input, size_t length)
{
    update(static_cast<const unsigned char*>(input), length);
}

void MD5::update(const std::string& text)
{
    update(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

void MD5::update(std::ifstream& stream)
{
    if (stream.fail() || stream.bad()) return;
    char piece[BUFFER_SIZE];
    // Ends at the end of the file and also on a read error, which sets the
    // fail flag without the end-of-file one.
    do {
        stream.read(piece, BUFFER_SIZE);
        std::streamsize got = stream.gcount();
        // The last read usually comes up short and sets the fail flag, yet its bytes still count:
        // 2500 bytes arrive as 1024, 1024 and 452.
        if (got > 0) update(reinterpret_cast<const unsigned char*>(piece), size_t(got));
    } while (stream.good());
    stream.close();
}

void MD5::update(const unsigned char* input, size_t length)
{
    _finished = false;
    if (length == 0) return;
    // Bytes already waiting in _buffer, taken from the bit count before this input is added to it.
    size_t index = (_count[0] >> 3) & 0x3F;
    uint32_t bitsLow = uint32_t(length << 3);
    _count[0] += bitsLow;
    // A sum smaller than what was added means the low word wrapped, so one is carried. The bits
    // that length << 3 pushes out of 32 are added separately: 2^29 bytes add 0 to the low word and
    // 1 to the high word.
    if (_count[0] < bitsLow) ++_count[1];
    _count[1] += uint32_t(length >> 29);

    size_t partLength = 64 - index;
    size_t i = 0;
    if (length >= partLength) {
        // Completes the block begun by earlier updates first, as blocks must be hashed in message
        // order; whole blocks after it are read straight from the input.
        std::memcpy(&_buffer[index], input, partLength);
        transform(_buffer);
        for (i = partLength; i + 63 < length; i += 64) transform(&input[i]);
        index = 0;
    }
    // Keeps the tail, at most 63 bytes, for the next update or for final().
    std::memcpy(&_buffer[index], &input[i], length - i);
}

// The pointer leads into this object: it dies with it, and the bytes change at a reset or at the
// next digest after more input.
const unsigned char* MD5::digest()
{
    if (!_finished) {
        _finished = true;
        final();
    }
    return _digest;
}

void MD5::final()
{
    // Pads a copy of the running state so that later updates continue the
    // message itself; the buffered bytes must survive too.
    uint32_t savedState[4];
    uint32_t savedCount[2];
    unsigned char savedBuffer[64];
    std::memcpy(savedState, _state, sizeof _state);
    std::memcpy(savedCount, _count, sizeof _count);
    std::memcpy(savedBuffer, _buffer, sizeof _buffer);

    unsigned char bits[8];
    // The length must be taken before the padding, because update() counts padding bytes as well.
    encode(_count, bits, 8);
    size_t index = (_count[0] >> 3) & 0x3F;
    // Pads to 56 bytes modulo 64, leaving 8 for the length. With 3 bytes buffered that is 53; with
    // 56 buffered there is no room left, so 64 are added and a second block is used.
    size_t padLength = index < 56 ? 56 - index : 120 - index;
    update(PADDING, padLength);
    update(bits, 8);
    encode(_state, _digest, 16);

    std::memcpy(_state, savedState, sizeof _state);
    std::memcpy(_count, savedCount, sizeof _count);
    std::memcpy(_buffer, savedBuffer, sizeof _buffer);
    // The two updates above cleared the flag, so it is set again here; otherwise each digest()
    // would repeat the padding.
    _finished = true;
}

void MD5::transform(const unsigned char block[64])
{
    uint32_t x[16];
    decode(block, x, 64);
    uint32_t a = _state[0], b = _state[1], c = _state[2], d = _state[3];
    // Each step mixes in one word of the block, and each round visits all sixteen in its own
    // order. Step 17, for example, is in round 1, takes word (5 * 17 + 1) % 16 = 6 and rotates by
    // 9.
    for (int step = 0; step < 64; ++step) {
        int round = step / 16;
        uint32_t f;
        int k;
        switch (round) {
        case 0:
            f = (b & c) | (~b & d);
            k = step;
            break;
        case 1:
            f = (b & d) | (c & ~d);
            k = (5 * step + 1) % 16;
            break;
        case 2:
            f = b ^ c ^ d;
            k = (3 * step + 5) % 16;
            break;
        default:
            f = c ^ (b | ~d);
            k = (7 * step) % 16;
            break;
        }
        uint32_t next = b + Rol(a + f + x[k] + kSine[step], kShift[round][step % 4]);
        a = d;
        d = c;
        c = b;
        b = next;
    }
    // Added to the old state rather than replacing it, which chains each block to those before it.
    _state[0] += a;
    _state[1] += b;
    _state[2] += c;
    _state[3] += d;
}

void MD5::encode(const uint32_t* input, unsigned char* output, size_t length)
{
    // Writes the low byte first whatever the byte order of the machine; length counts bytes and
    // must be a multiple of 4.
    for (size_t i = 0, j = 0; j < length; ++i, j += 4) {
        output[j] = (unsigned char)(input[i] & 0xff);
        output[j + 1] = (unsigned char)((input[i] >> 8) & 0xff);
        output[j + 2] = (unsigned char)((input[i] >> 16) & 0xff);
        output[j + 3] = (unsigned char)((input[i] >> 24) & 0xff);
    }
}

void MD5::decode(const unsigned char* input, uint32_t* output, size_t length)
{
    for (size_t i = 0, j = 0; j < length; ++i, j += 4) {
        output[i] = uint32_t(input[j]) | (uint32_t(input[j + 1]) << 8) | (uint32_t(input[j + 2]) << 16) |
                    (uint32_t(input[j + 3]) << 24);
    }
}

std::string MD5::bytesToHexString(const unsigned char* input, size_t length)
{
    std::string text;
    text.reserve(length * 2);
    for (size_t i = 0; i < length; ++i) {
        text += HEX[input[i] >> 4];
        text += HEX[input[i] & 0x0f];
    }
    return text;
}

std::string MD5::toString() { return bytesToHexString(digest(), 16); }
