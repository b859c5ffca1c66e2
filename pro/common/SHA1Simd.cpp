// SHA-1 block engines for processors without SHA instructions: the rounds
// stay in general registers, while the message schedule is computed in
// vector registers, four words at a time (SSSE3), or four words of two
// blocks at a time (AVX2, one block in each 128-bit half). The schedule,
// with the round constant added, goes to a small table on the stack that
// the rounds read; it is computed some rounds ahead of them, so the vector
// unit works while the scalar one does the rounds.
//
// Words 16 to 31 follow the definition, W[t] = rol1(W[t-3] ^ W[t-8] ^
// W[t-14] ^ W[t-16]), four at a time: the fourth of them needs the first
// (t-3), which is taken as 0 and made good afterwards, as rol1 is linear
// over xor. From word 32 on the equivalent form W[t] = rol2(W[t-6] ^
// W[t-16] ^ W[t-28] ^ W[t-32]) has no word inside its own group of four.
//
// Only this file is built for these instructions (per-function target
// attributes), and SHA1.cpp calls in here only after checking the CPU.
#include "pro/common/SHA1.h"

#if defined(__x86_64__)

#include <immintrin.h>

#include <utility>

#define KIV_SSSE3_TARGET __attribute__((target("ssse3")))
#define KIV_AVX2_TARGET __attribute__((target("avx2,bmi,bmi2")))

namespace {

constexpr uint32_t kK1 = 0x5A827999u;
constexpr uint32_t kK2 = 0x6ED9EBA1u;
constexpr uint32_t kK3 = 0x8F1BBCDCu;
constexpr uint32_t kK4 = 0xCA62C1D6u;

inline uint32_t Rol(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// The round constant of the rounds a schedule group of four words feeds.
constexpr uint32_t GroupConstant(int group) { return group < 5 ? kK1 : group < 10 ? kK2 : group < 15 ? kK3 : kK4; }

// ---- the schedule, four words in a 128-bit register ----

// Lanes hold words in message order (word 4i in lane 0); loading takes
// each word big-endian.
KIV_SSSE3_TARGET inline __m128i Load4(const unsigned char* p)
{
    const __m128i swap = _mm_set_epi8(12, 13, 14, 15, 8, 9, 10, 11, 4, 5, 6, 7, 0, 1, 2, 3);
    return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), swap);
}

KIV_SSSE3_TARGET inline __m128i Rol4(__m128i x, int n)
{
    return _mm_or_si128(_mm_slli_epi32(x, n), _mm_srli_epi32(x, 32 - n));
}

// Words 4i..4i+3 for i in 4..7, from the groups i-4, i-3, i-2, i-1.
KIV_SSSE3_TARGET inline __m128i Early4(__m128i w16, __m128i w12, __m128i w8, __m128i w4)
{
    // W[t-14] straddles two groups; W[t-3] of the last lane is W[t] of the
    // first, not known yet: a 0 shifts in.
    const __m128i x = _mm_xor_si128(_mm_xor_si128(w16, _mm_alignr_epi8(w12, w16, 8)),
                                    _mm_xor_si128(w8, _mm_srli_si128(w4, 4)));
    // The first lane's word, rol1 of its x, enters the last lane's x: one
    // more rol1 there, so rol2 of the first lane's x.
    return _mm_xor_si128(Rol4(x, 1), Rol4(_mm_slli_si128(x, 12), 2));
}

// Words 4i..4i+3 for i in 8..19, from the groups i-8, i-7, i-4, i-2, i-1.
KIV_SSSE3_TARGET inline __m128i Late4(__m128i w32, __m128i w28, __m128i w16, __m128i w8, __m128i w4)
{
    const __m128i x =
        _mm_xor_si128(_mm_xor_si128(_mm_alignr_epi8(w4, w8, 8), w16), _mm_xor_si128(w28, w32));
    return Rol4(x, 2);
}

// ---- the same for two blocks, one in each half of a 256-bit register ----

KIV_AVX2_TARGET inline __m256i Load8(const unsigned char* low, const unsigned char* high)
{
    const __m256i swap = _mm256_set_epi8(12, 13, 14, 15, 8, 9, 10, 11, 4, 5, 6, 7, 0, 1, 2, 3,  //
                                         12, 13, 14, 15, 8, 9, 10, 11, 4, 5, 6, 7, 0, 1, 2, 3);
    const __m256i both = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(low))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(high)), 1);
    return _mm256_shuffle_epi8(both, swap);
}

KIV_AVX2_TARGET inline __m256i Rol8(__m256i x, int n)
{
    return _mm256_or_si256(_mm256_slli_epi32(x, n), _mm256_srli_epi32(x, 32 - n));
}

// Byte shifts and alignr work within each half, so each block keeps to its
// own.
KIV_AVX2_TARGET inline __m256i Early8(__m256i w16, __m256i w12, __m256i w8, __m256i w4)
{
    const __m256i x = _mm256_xor_si256(_mm256_xor_si256(w16, _mm256_alignr_epi8(w12, w16, 8)),
                                       _mm256_xor_si256(w8, _mm256_srli_si256(w4, 4)));
    return _mm256_xor_si256(Rol8(x, 1), Rol8(_mm256_slli_si256(x, 12), 2));
}

KIV_AVX2_TARGET inline __m256i Late8(__m256i w32, __m256i w28, __m256i w16, __m256i w8, __m256i w4)
{
    const __m256i x =
        _mm256_xor_si256(_mm256_xor_si256(_mm256_alignr_epi8(w4, w8, 8), w16), _mm256_xor_si256(w28, w32));
    return Rol8(x, 2);
}

}  // namespace

// ---- the rounds ----

// Round functions. In the first and the third the two terms share no bit,
// so their sum is their or: the compiler may add each on its own.
#define KIV_F1(b, c, d) (((b) & (c)) + (~(b) & (d)))
#define KIV_F2(b, c, d) ((b) ^ (c) ^ (d))
#define KIV_F3(b, c, d) (((b) & (c)) + ((d) & ((b) ^ (c))))

// One round, with the roles of the five words passed in rather than moved:
// what depends on the new A of the round before (rol5 of it) is added last,
// so that a round adds two steps to the chain from one A to the next.
#define KIV_ROUND(f, a, b, c, d, e, t) \
    e += WK(t);                        \
    e += f(b, c, d);                   \
    e += Rol(a, 5);                    \
    b = Rol(b, 30)

// Five rounds bring the roles back to where they were. HOOK(g) is the
// schedule work that goes along with rounds 5g..5g+4.
#define KIV_ROUNDS5(f, g)                     \
    HOOK(g);                                  \
    KIV_ROUND(f, a, b, c, d, e, 5 * (g));     \
    KIV_ROUND(f, e, a, b, c, d, 5 * (g) + 1); \
    KIV_ROUND(f, d, e, a, b, c, 5 * (g) + 2); \
    KIV_ROUND(f, c, d, e, a, b, 5 * (g) + 3); \
    KIV_ROUND(f, b, c, d, e, a, 5 * (g) + 4)

#define KIV_ROUNDS80                                                                    \
    KIV_ROUNDS5(KIV_F1, 0);                                                             \
    KIV_ROUNDS5(KIV_F1, 1);                                                             \
    KIV_ROUNDS5(KIV_F1, 2);                                                             \
    KIV_ROUNDS5(KIV_F1, 3);                                                             \
    KIV_ROUNDS5(KIV_F2, 4);                                                             \
    KIV_ROUNDS5(KIV_F2, 5);                                                             \
    KIV_ROUNDS5(KIV_F2, 6);                                                             \
    KIV_ROUNDS5(KIV_F2, 7);                                                             \
    KIV_ROUNDS5(KIV_F3, 8);                                                             \
    KIV_ROUNDS5(KIV_F3, 9);                                                             \
    KIV_ROUNDS5(KIV_F3, 10);                                                            \
    KIV_ROUNDS5(KIV_F3, 11);                                                            \
    KIV_ROUNDS5(KIV_F2, 12);                                                            \
    KIV_ROUNDS5(KIV_F2, 13);                                                            \
    KIV_ROUNDS5(KIV_F2, 14);                                                            \
    KIV_ROUNDS5(KIV_F2, 15);                                                            \
    state[0] += a;                                                                      \
    state[1] += b;                                                                      \
    state[2] += c;                                                                      \
    state[3] += d;                                                                      \
    state[4] += e

// ---- SSSE3: one block at a time ----

KIV_SSSE3_TARGET void SHA1CompressSsse3(uint32_t state[5], const unsigned char* blocks, size_t count)
{
    if (count == 0) return;
    // W + K of the block's 80 rounds; the next block's first 16 are put in
    // while the last rounds of this one run.
    alignas(16) uint32_t wk[80];
    // The last eight groups of schedule words, group i in w[i % 8].
    __m128i w[8];
    __m128i next[4];

#define KIV_STORE4(i, value) \
    _mm_store_si128(reinterpret_cast<__m128i*>(wk + 4 * (i)), _mm_add_epi32((value), _mm_set1_epi32(int(GroupConstant(i)))))
#define KIV_EARLY(i) \
    w[(i)&7] = Early4(w[((i)-4) & 7], w[((i)-3) & 7], w[((i)-2) & 7], w[((i)-1) & 7]); \
    KIV_STORE4(i, w[(i)&7])
#define KIV_LATE(i)                                                                                              \
    w[(i)&7] = Late4(w[((i)-8) & 7], w[((i)-7) & 7], w[((i)-4) & 7], w[((i)-2) & 7], w[((i)-1) & 7]); \
    KIV_STORE4(i, w[(i)&7])
#define KIV_LOAD_NEXT(i)                                  \
    if (more) {                                           \
        next[(i)&3] = Load4(blocks + 64 + 16 * ((i)&3));  \
        KIV_STORE4((i)&3, next[(i)&3]);                   \
    }
// Group g of rounds computes schedule group g + 4, which rounds 4g + 16 on
// use; the last four groups read the next block.
#define HOOK(g)                     \
    do {                            \
        if ((g) < 4) {              \
            KIV_EARLY((g) + 4);     \
        } else if ((g) < 16) {      \
            KIV_LATE((g) + 4);      \
        }                           \
        if ((g) >= 12) {            \
            KIV_LOAD_NEXT((g)-12);  \
        }                           \
    } while (0)
#define WK(t) wk[(t)]

    for (int i = 0; i < 4; ++i) {
        w[i] = Load4(blocks + 16 * i);
        KIV_STORE4(i, w[i]);
    }
    for (; count > 0; --count, blocks += 64) {
        const bool more = count > 1;
        uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
        KIV_ROUNDS80;
        if (more)
            for (int i = 0; i < 4; ++i) w[i] = next[i];
    }

#undef WK
#undef HOOK
#undef KIV_LOAD_NEXT
#undef KIV_LATE
#undef KIV_EARLY
#undef KIV_STORE4
}

// ---- AVX2: two blocks at a time ----

KIV_AVX2_TARGET void SHA1CompressAvx2(uint32_t state[5], const unsigned char* blocks, size_t count)
{
    if (count == 0) return;
    // W + K of two blocks: group i of the first at wk[8i], of the second at
    // wk[8i + 4]. The pair's table is read by its rounds while the next
    // pair's is filled.
    alignas(32) uint32_t tables[2][160];
    uint32_t* wk = tables[0];
    uint32_t* fill = tables[1];
    __m256i w[8];

#define KIV_STORE8(i, value)                                     \
    _mm256_store_si256(reinterpret_cast<__m256i*>(fill + 8 * (i)), \
                       _mm256_add_epi32((value), _mm256_set1_epi32(int(GroupConstant(i)))))
#define KIV_SCHEDULE8(i)                                                                                  \
    do {                                                                                                  \
        if ((i) < 4)                                                                                      \
            w[(i)&7] = Load8(low + 16 * (i), high + 16 * (i));                                            \
        else if ((i) < 8)                                                                                 \
            w[(i)&7] = Early8(w[((i)-4) & 7], w[((i)-3) & 7], w[((i)-2) & 7], w[((i)-1) & 7]);             \
        else                                                                                              \
            w[(i)&7] = Late8(w[((i)-8) & 7], w[((i)-7) & 7], w[((i)-4) & 7], w[((i)-2) & 7], w[((i)-1) & 7]); \
        KIV_STORE8(i, w[(i)&7]);                                                                          \
    } while (0)

    // The first pair's table before any round; a lone last block fills
    // both halves.
    const unsigned char* low = blocks;
    const unsigned char* high = count > 1 ? blocks + 64 : blocks;
    for (int i = 0; i < 20; ++i) KIV_SCHEDULE8(i);

    for (;;) {
        const bool pair = count > 1;
        const size_t taken = pair ? 2 : 1;
        std::swap(wk, fill);
        // The next pair, if any, is scheduled along the rounds of this
        // one: its first ten groups with the first block, the rest with
        // the second.
        const bool more = count > taken;
        low = blocks + 64 * taken;
        high = count > taken + 1 ? low + 64 : low;
        {
#define HOOK(g)                   \
    do {                          \
        if (more && (g) < 10) {   \
            KIV_SCHEDULE8(g);     \
        }                         \
    } while (0)
#define WK(t) wk[8 * ((t) >> 2) + ((t)&3)]
            uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
            KIV_ROUNDS80;
#undef WK
#undef HOOK
        }
        if (pair) {
#define HOOK(g)                      \
    do {                             \
        if (more && (g) < 10) {      \
            KIV_SCHEDULE8((g) + 10); \
        }                            \
    } while (0)
#define WK(t) wk[8 * ((t) >> 2) + 4 + ((t)&3)]
            uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
            KIV_ROUNDS80;
#undef WK
#undef HOOK
        }
        count -= taken;
        blocks += 64 * taken;
        if (!more) break;
    }

#undef KIV_SCHEDULE8
#undef KIV_STORE8
}

#undef KIV_ROUNDS80
#undef KIV_ROUNDS5
#undef KIV_ROUND
#undef KIV_F3
#undef KIV_F2
#undef KIV_F1

#else

// No such instructions on this architecture; SHA1EngineAvailable() says so
// and these are never chosen.
void SHA1CompressSsse3(uint32_t state[5], const unsigned char* blocks, size_t count)
{
    SHA1CompressPortable(state, blocks, count);
}

void SHA1CompressAvx2(uint32_t state[5], const unsigned char* blocks, size_t count)
{
    SHA1CompressPortable(state, blocks, count);
}

#endif
