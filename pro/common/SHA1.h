#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// SHA-1 (FIPS 180-1) over a context record that lives on the caller's stack.
struct SHA1Context {
    uint32_t Message_Digest[5];     // H0..H4; the digest once computed
    uint32_t Length_Low;            // message length in bits, low word
    uint32_t Length_High;           // message length in bits, high word
    unsigned char Message_Block[64];  // block being filled
    int Message_Block_Index;        // bytes now in Message_Block
    int Computed;                   // 1 once padded and final
    int Corrupted;                  // 1 once input was refused; no digest
};

void SHA1Reset(SHA1Context* context);
// Absorbs bytes. Input after the digest was computed, or a message of 2^64
// bits or more, marks the context corrupted.
void SHA1Input(SHA1Context* context, const unsigned char* bytes, unsigned int length);
// 0 for a corrupted context; otherwise pads once and returns 1.
int SHA1Result(SHA1Context* context);
// The digest of a finished context as 40 upper-case hexadecimal digits.
std::string SHA1DigestText(const SHA1Context& context);
void SHA1PadMessage(SHA1Context* context);
// Compresses Message_Block into the digest and resets the block index.
void SHA1ProcessMessageBlock(SHA1Context* context);

// ---- block engines ----
// Each compresses `count` whole 64-byte blocks into `state`. The portable
// one always exists; the others use instructions of the CPU and may only
// be called when SHA1EngineAvailable() says so: the vector ones compute the
// message schedule in SSSE3 (four words at a time) or AVX2 registers (four
// words of two blocks at a time), the hardware one uses the SHA
// instructions.
void SHA1CompressPortable(uint32_t state[5], const unsigned char* blocks, size_t count);
void SHA1CompressSsse3(uint32_t state[5], const unsigned char* blocks, size_t count);
void SHA1CompressAvx2(uint32_t state[5], const unsigned char* blocks, size_t count);
void SHA1CompressHardware(uint32_t state[5], const unsigned char* blocks, size_t count);

enum class SHA1Engine { Portable, Ssse3, Avx2, Hardware };
// "portable", "ssse3", "avx2", "sha".
const char* SHA1EngineName(SHA1Engine engine);
bool SHA1EngineAvailable(SHA1Engine engine);
bool SHA1HardwareAvailable();
// The engine digests use unless told otherwise: the fastest the CPU offers.
SHA1Engine SHA1FastestEngine();
// The fastest engine without the SHA instructions: what a processor that
// lacks them but is otherwise this one would use.
SHA1Engine SHA1FastestVectorEngine();
// Makes every digest of the process use `engine`, so that tests and
// benchmarks can compare them; false (and nothing changes) when the CPU
// lacks it. SHA1UseFastestEngine() goes back to the default.
bool SHA1ForceEngine(SHA1Engine engine);
void SHA1UseFastestEngine();
// The engine digests use now.
SHA1Engine SHA1CurrentEngine();
