#pragma once

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

// MD5 (RFC 1321). The digest never ends the computation: later updates
// continue the same message and the next digest covers all of it.
class MD5 {
public:
    MD5();
    MD5(const void* input, size_t length);
    explicit MD5(const std::string& text);
    explicit MD5(std::ifstream& stream);

    void update(const void* input, size_t length);
    void update(const std::string& text);
    // Reads the stream to its end in pieces and closes it; a stream already
    // in a failed state adds nothing and is left as it is.
    void update(std::ifstream& stream);

    const unsigned char* digest();
    std::string toString();
    void reset();

private:
    void update(const unsigned char* input, size_t length);
    void final();
    void transform(const unsigned char block[64]);
    static void encode(const uint32_t* input, unsigned char* output, size_t length);
    static void decode(const unsigned char* input, uint32_t* output, size_t length);
    static std::string bytesToHexString(const unsigned char* input, size_t length);

    uint32_t _state[4];
    uint32_t _count[2];  // bits hashed so far, low word first
    unsigned char _buffer[64];
    unsigned char _digest[16];
    bool _finished;

    static const unsigned char PADDING[64];
    static const char HEX[16];
    enum { BUFFER_SIZE = 1024 };
};
