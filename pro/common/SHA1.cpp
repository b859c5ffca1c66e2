/*
 * Computes SHA-1 digests piece by piece and picks, at run time, the block compressor that does the
 * work. A context goes through SHA1Reset, then SHA1Input as often as needed, then SHA1Result,
 * which pads it; after that SHA1DigestText can print it. Whole blocks reach the chosen engine
 * through Compress, either from the context's buffer or straight from the caller's memory. The
 * engine choice is one process-wide atomic, whereas a context has no locking, so two threads must
 * not work on the same one at once.
 */
#include "pro/common/SHA1.h"

#include <atomic>
#include <cstring>

#if defined(__x86_64__)
#include <cpuid.h>
#endif

namespace {

// n must lie between 1 and 31, since a shift by 32 is undefined; the callers here pass 1, 5 and
// 30.
inline uint32_t Rol(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// Built from single bytes, so p needs no alignment and the host's byte order does not matter: 01
// 02 03 04 gives 0x01020304.
inline uint32_t LoadBE32(const unsigned char* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

struct CpuFeatures {
    bool ssse3 = false;
    bool avx2 = false;  // with BMI1 and BMI2, and the system keeping the wide registers
    bool sha = false;   // with SSSE3 and SSE4.1
};

CpuFeatures DetectFeatures()
{
    CpuFeatures found;
#if defined(__x86_64__)
    unsigned int a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return found;
    // The leaf 1 bits are copied out now because the leaf 7 query overwrites a to d.
    const bool ssse3 = (c & (1u << 9)) != 0;
    const bool sse41 = (c & (1u << 19)) != 0;
    const bool osxsave = (c & (1u << 27)) != 0;
    const bool avx = (c & (1u << 28)) != 0;
    // Stored before leaf 7 is asked for, so a CPU without that leaf can still use the SSSE3
    // engine.
    found.ssse3 = ssse3;
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return found;
    const bool avx2 = (b & (1u << 5)) != 0;
    const bool bmi1 = (b & (1u << 3)) != 0;
    const bool bmi2 = (b & (1u << 8)) != 0;
    found.sha = ssse3 && sse41 && (b & (1u << 29)) != 0;
    // The 256-bit registers are usable only when the system saves them
    // (XCR0 has the SSE and AVX states).
    if (osxsave && avx && avx2 && bmi1 && bmi2) {
        unsigned int low = 0, high = 0;
        // xgetbv faults unless the system has enabled it, so it runs only after the osxsave test.
        __asm__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
        // Both bits must be set: a low word of 7 passes, 3 does not.
        found.avx2 = (low & 6u) == 6u;
    }
#endif
    return found;
}

const CpuFeatures& Features()
{
    // The static's initializer runs once even if several threads arrive together; later calls just
    // read the result.
    static const CpuFeatures features = DetectFeatures();
    return features;
}

typedef void (*CompressFunction)(uint32_t state[5], const unsigned char* blocks, size_t count);

// Does not check the CPU: the caller must pass an engine that SHA1EngineAvailable accepts.
CompressFunction FunctionOf(SHA1Engine engine)
{
    switch (engine) {
    case SHA1Engine::Hardware:
        return SHA1CompressHardware;
    case SHA1Engine::Avx2:
        return SHA1CompressAvx2;
    case SHA1Engine::Ssse3:
        return SHA1CompressSsse3;
    case SHA1Engine::Portable:
        break;
    }
    return SHA1CompressPortable;
}

// The engine in use; -1 until first asked, then the fastest unless forced.
std::atomic<int> g_engine{-1};

SHA1Engine Current()
{
    int engine = g_engine.load(std::memory_order_relaxed);
    if (engine < 0) {
        int expected = -1;
        // If another thread stores an engine after the load above, this exchange fails and leaves
        // that choice alone; the reload then picks up whichever value won.
        g_engine.compare_exchange_strong(expected, int(SHA1FastestEngine()));
        engine = g_engine.load(std::memory_order_relaxed);
    }
    return SHA1Engine(engine);
}

void Compress(uint32_t state[5], const unsigned char* blocks, size_t count)
{
    // The engine is looked up on each call, so a change can take effect in the middle of a
    // message. That does no harm, as the engines share the same five-word state between calls.
    FunctionOf(Current())(state, blocks, count);
}

}  // namespace

const char* SHA1EngineName(SHA1Engine engine)
{
    switch (engine) {
    case SHA1Engine::Hardware:
        return "sha";
    case SHA1Engine::Avx2:
        return "avx2";
    case SHA1Engine::Ssse3:
        return "ssse3";
    case SHA1Engine::Portable:
        break;
    }
    return "portable";
}

bool SHA1EngineAvailable(SHA1Engine engine)
{
    switch (engine) {
    case SHA1Engine::Hardware:
        return Features().sha;
    case SHA1Engine::Avx2:
        return Features().avx2;
    case SHA1Engine::Ssse3:
        return Features().ssse3;
    case SHA1Engine::Portable:
        break;
    }
    return true;
}

bool SHA1HardwareAvailable() { return SHA1EngineAvailable(SHA1Engine::Hardware); }

SHA1Engine SHA1FastestEngine()
{
    return SHA1EngineAvailable(SHA1Engine::Hardware) ? SHA1Engine::Hardware : SHA1FastestVectorEngine();
}

SHA1Engine SHA1FastestVectorEngine()
{
    if (SHA1EngineAvailable(SHA1Engine::Avx2)) return SHA1Engine::Avx2;
    if (SHA1EngineAvailable(SHA1Engine::Ssse3)) return SHA1Engine::Ssse3;
    return SHA1Engine::Portable;
}

bool SHA1ForceEngine(SHA1Engine engine)
{
    // Checked before the store, so g_engine never names an engine whose instructions this CPU
    // lacks.
    if (!SHA1EngineAvailable(engine)) return false;
    g_engine.store(int(engine));
    return true;
}

void SHA1UseFastestEngine() { g_engine.store(int(SHA1FastestEngine())); }

SHA1Engine SHA1CurrentEngine() { return Current(); }

void SHA1CompressPortable(uint32_t state[5], const unsigned char* blocks, size_t count)
{
    for (; count > 0; --count, blocks += 64) {
        // Sixteen words suffice because each new word replaces the one sixteen rounds older. For t
        // = 16 the macro reads w[13], w[8], w[2] and w[0], then overwrites w[0].
        uint32_t w[16];
        for (int i = 0; i < 16; ++i) w[i] = LoadBE32(blocks + 4 * i);
        uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];

// One round: f is the round function of (b, c, d), k its constant. From
// round 16 on, the schedule word is computed in place in a 16-word ring.
#define KIV_SHA1_W(t) \
    ((t) < 16 ? w[(t)] \
              : (w[(t)&15] = Rol(w[((t) + 13) & 15] ^ w[((t) + 8) & 15] ^ w[((t) + 2) & 15] ^ w[(t)&15], 1)))
#define KIV_SHA1_ROUND(t, f, k)                                   \
    do {                                                          \
        uint32_t temp = Rol(a, 5) + (f) + e + KIV_SHA1_W(t) + (k); \
        e = d;                                                    \
        d = c;                                                    \
        c = Rol(b, 30);                                           \
        b = a;                                                    \
        a = temp;                                                 \
    } while (0)

#pragma GCC unroll 20
        for (int t = 0; t < 20; ++t) KIV_SHA1_ROUND(t, (b & c) | (~b & d), 0x5A827999u);
#pragma GCC unroll 20
        for (int t = 20; t < 40; ++t) KIV_SHA1_ROUND(t, b ^ c ^ d, 0x6ED9EBA1u);
#pragma GCC unroll 20
        for (int t = 40; t < 60; ++t) KIV_SHA1_ROUND(t, (b & c) | (b & d) | (c & d), 0x8F1BBCDCu);
#pragma GCC unroll 20
        for (int t = 60; t < 80; ++t) KIV_SHA1_ROUND(t, b ^ c ^ d, 0xCA62C1D6u);
#undef KIV_SHA1_ROUND
#undef KIV_SHA1_W

        // Adding the state from before the block chains the blocks together, so they must be
        // compressed in message order.
        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
        state[4] += e;
    }
}

// Also makes a finished or corrupted context usable again. Message_Block keeps its old bytes,
// which are harmless because an index of 0 marks none of them as valid.
void SHA1Reset(SHA1Context* context)
{
    context->Length_Low = 0;
    context->Length_High = 0;
    context->Message_Block_Index = 0;
    context->Message_Digest[0] = 0x67452301u;
    context->Message_Digest[1] = 0xEFCDAB89u;
    context->Message_Digest[2] = 0x98BADCFEu;
    context->Message_Digest[3] = 0x10325476u;
    context->Message_Digest[4] = 0xC3D2E1F0u;
    context->Computed = 0;
    context->Corrupted = 0;
}

// Expects all 64 bytes of Message_Block to be filled, and leaves the message length alone.
void SHA1ProcessMessageBlock(SHA1Context* context)
{
    Compress(context->Message_Digest, context->Message_Block, 1);
    context->Message_Block_Index = 0;
}

void SHA1Input(SHA1Context* context, const unsigned char* bytes, unsigned int length)
{
    // Returns before the state check, so an empty call after the digest is computed does not
    // corrupt the context.
    if (length == 0) return;
    if (context->Computed || context->Corrupted) {
        context->Corrupted = 1;
        return;
    }

    // The bit count is a 64-bit number kept in two words. Bytes are taken
    // until the count wraps; the byte that wraps it is still stored, and the
    // context is then corrupted, exactly as absorbing byte by byte would.
    uint64_t bits = (uint64_t(context->Length_High) << 32) | context->Length_Low;
    // With bits at 2^64 - 8, ~bits is 7, so the result is 1 byte; with bits at 0 it is 2^61.
    uint64_t untilWrap = (~bits) / 8 + 1;  // bytes that bring the count to 2^64
    size_t take = length;
    bool wraps = false;
    if (untilWrap <= take) {
        take = size_t(untilWrap);
        wraps = true;
    }
    bits += uint64_t(take) * 8;
    context->Length_Low = uint32_t(bits);
    context->Length_High = uint32_t(bits >> 32);

    size_t index = size_t(context->Message_Block_Index);
    // Tops up a partly filled block first, to keep the bytes in order. With index 60 and 10 new
    // bytes, 4 complete the block and 6 are left for the steps below.
    if (index > 0) {
        size_t fill = 64 - index;
        if (fill > take) fill = take;
        std::memcpy(context->Message_Block + index, bytes, fill);
        index += fill;
        bytes += fill;
        take -= fill;
        context->Message_Block_Index = int(index);
        if (index == 64) SHA1ProcessMessageBlock(context);
    }
    // If bytes remain here the buffer is empty, so whole blocks are compressed from the caller's
    // memory without a copy: 130 bytes make 2 blocks and leave 2 bytes.
    if (take >= 64) {
        size_t whole = take / 64;
        Compress(context->Message_Digest, bytes, whole);
        bytes += whole * 64;
        take -= whole * 64;
    }
    // The test matters when the input only partly filled the buffer: take is then 0, and setting
    // the index from it would drop the buffered bytes.
    if (take > 0) {
        std::memcpy(context->Message_Block, bytes, take);
        context->Message_Block_Index = int(take);
    }
    if (wraps) context->Corrupted = 1;
}

// Must run once per message, as SHA1Result ensures through Computed; a second call would compress
// another padding block and change the digest.
void SHA1PadMessage(SHA1Context* context)
{
    int index = context->Message_Block_Index;
    // There is room for this byte because SHA1Input compresses a full block at once, leaving the
    // index at 63 or less.
    context->Message_Block[index++] = 0x80;
    // The length needs bytes 56 to 63. An index of 55 becomes 56 and still fits in one block; 56
    // becomes 57, so this block is zero-filled and compressed and the length goes into another.
    if (index > 56) {
        std::memset(context->Message_Block + index, 0, size_t(64 - index));
        SHA1ProcessMessageBlock(context);
        index = 0;
    }
    std::memset(context->Message_Block + index, 0, size_t(56 - index));
    uint32_t high = context->Length_High;
    uint32_t low = context->Length_Low;
    for (int i = 0; i < 4; ++i) {
        context->Message_Block[56 + i] = (unsigned char)(high >> (24 - 8 * i));
        context->Message_Block[60 + i] = (unsigned char)(low >> (24 - 8 * i));
    }
    SHA1ProcessMessageBlock(context);
}

int SHA1Result(SHA1Context* context)
{
    // Tested before Computed, so input added after a finished digest makes later calls return 0.
    if (context->Corrupted) return 0;
    if (!context->Computed) {
        SHA1PadMessage(context);
        context->Computed = 1;
    }
    return 1;
}

// Reads Message_Digest as it stands, so call it only after SHA1Result has returned 1; before that
// the words are an intermediate state.
std::string SHA1DigestText(const SHA1Context& context)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string text(40, '0');
    for (int word = 0; word < 5; ++word) {
        uint32_t value = context.Message_Digest[word];
        // Takes the highest four bits first, with shifts from 28 down to 0, so 0x67452301 prints
        // as 67452301.
        for (int nibble = 0; nibble < 8; ++nibble)
            text[size_t(word * 8 + nibble)] = kHex[(value >> (28 - 4 * nibble)) & 0xF];
    }
    return text;
}
