// SHA-1 block engine on the CPU's SHA instructions. Only this file is built
// for them (per-function target attributes), so the rest of the library runs
// on any x86-64; SHA1.cpp calls in here only after checking the CPU.
#include "pro/common/SHA1.h"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#define KIV_SHA_TARGET __attribute__((target("sha,sse4.1")))

KIV_SHA_TARGET void SHA1CompressHardware(uint32_t state[5], const unsigned char* blocks, size_t count)
{
    // Lanes hold words in reverse order (A in the top lane), so every block
    // is byte-reversed as a whole: big-endian words, W0 on top.
    const __m128i reverse = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);

    __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0x1B);
    __m128i e0 = _mm_set_epi32(int(state[4]), 0, 0, 0);

    for (; count > 0; --count, blocks += 64) {
        const __m128i abcdSaved = abcd;
        const __m128i eSaved = e0;
        __m128i m0 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks)), reverse);
        __m128i m1 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks + 16)), reverse);
        __m128i m2 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks + 32)), reverse);
        __m128i m3 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks + 48)), reverse);
        __m128i e;
        __m128i prev;

// Four rounds with round function f on schedule words m. sha1nexte derives
// this group's E from the state before the previous group.
#define KIV_ROUNDS4(m, f)                       \
    e = _mm_sha1nexte_epu32(prev, (m));         \
    prev = abcd;                                \
    abcd = _mm_sha1rnds4_epu32(abcd, e, (f))
// Next four schedule words from the previous sixteen, in place of the oldest.
#define KIV_NEXT(a, b, c, d) \
    a = _mm_sha1msg2_epu32(_mm_xor_si128(_mm_sha1msg1_epu32((a), (b)), (c)), (d))

        // Rounds 0-3: E is added to the first words directly.
        e = _mm_add_epi32(e0, m0);
        prev = abcd;
        abcd = _mm_sha1rnds4_epu32(abcd, e, 0);
        KIV_ROUNDS4(m1, 0);
        KIV_ROUNDS4(m2, 0);
        KIV_ROUNDS4(m3, 0);
        KIV_NEXT(m0, m1, m2, m3);
        KIV_ROUNDS4(m0, 0);  // rounds 16-19
        KIV_NEXT(m1, m2, m3, m0);
        KIV_ROUNDS4(m1, 1);
        KIV_NEXT(m2, m3, m0, m1);
        KIV_ROUNDS4(m2, 1);
        KIV_NEXT(m3, m0, m1, m2);
        KIV_ROUNDS4(m3, 1);
        KIV_NEXT(m0, m1, m2, m3);
        KIV_ROUNDS4(m0, 1);
        KIV_NEXT(m1, m2, m3, m0);
        KIV_ROUNDS4(m1, 1);  // rounds 36-39
        KIV_NEXT(m2, m3, m0, m1);
        KIV_ROUNDS4(m2, 2);
        KIV_NEXT(m3, m0, m1, m2);
        KIV_ROUNDS4(m3, 2);
        KIV_NEXT(m0, m1, m2, m3);
        KIV_ROUNDS4(m0, 2);
        KIV_NEXT(m1, m2, m3, m0);
        KIV_ROUNDS4(m1, 2);
        KIV_NEXT(m2, m3, m0, m1);
        KIV_ROUNDS4(m2, 2);  // rounds 56-59
        KIV_NEXT(m3, m0, m1, m2);
        KIV_ROUNDS4(m3, 3);
        KIV_NEXT(m0, m1, m2, m3);
        KIV_ROUNDS4(m0, 3);
        KIV_NEXT(m1, m2, m3, m0);
        KIV_ROUNDS4(m1, 3);
        KIV_NEXT(m2, m3, m0, m1);
        KIV_ROUNDS4(m2, 3);
        KIV_NEXT(m3, m0, m1, m2);
        KIV_ROUNDS4(m3, 3);  // rounds 76-79
#undef KIV_NEXT
#undef KIV_ROUNDS4

        e0 = _mm_sha1nexte_epu32(prev, eSaved);
        abcd = _mm_add_epi32(abcd, abcdSaved);
    }

    _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_shuffle_epi32(abcd, 0x1B));
    state[4] = uint32_t(_mm_extract_epi32(e0, 3));
}

#else

// No SHA instructions on this architecture; SHA1HardwareAvailable() is false
// and this is never called.
void SHA1CompressHardware(uint32_t state[5], const unsigned char* blocks, size_t count)
{
    SHA1CompressPortable(state, blocks, count);
}

#endif
