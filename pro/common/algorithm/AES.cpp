#include "pro/common/algorithm/AES.h"

#include <mutex>

namespace {

// The tables follow from the field GF(2^8) with the polynomial 0x11B. They
// are written once, under call_once, before any key set-up reads them.
uint32_t FSb[256];  // S-box
uint32_t RSb[256];  // inverse S-box
uint32_t FT0[256], FT1[256], FT2[256], FT3[256];  // S-box and MixColumns
uint32_t RT0[256], RT1[256], RT2[256], RT3[256];  // inverse S-box and InvMixColumns
uint32_t KT0[256], KT1[256], KT2[256], KT3[256];  // InvMixColumns alone, for round keys
uint32_t RCON[10];

std::once_flag g_tablesOnce;

inline uint32_t Rotr8(uint32_t x) { return (x >> 8) | (x << 24); }
inline uint32_t XTime(uint32_t x) { return ((x << 1) ^ ((x & 0x80) ? 0x1B : 0x00)) & 0xFF; }

void BuildTables()
{
    int powTable[256];
    int logTable[256] = {0};
    // 3 generates the multiplicative group.
    for (int i = 0, x = 1; i < 256; ++i) {
        powTable[i] = x;
        logTable[x] = i;
        x = (x ^ int(XTime(uint32_t(x)))) & 0xFF;
    }
    auto mul = [&](int a, int b) -> uint32_t {
        return (a && b) ? uint32_t(powTable[(logTable[a] + logTable[b]) % 255]) : 0;
    };

    for (int i = 0, x = 1; i < 10; ++i) {
        RCON[i] = uint32_t(x) << 24;
        x = int(XTime(uint32_t(x)));
    }

    FSb[0x00] = 0x63;
    RSb[0x63] = 0x00;
    for (int i = 1; i < 256; ++i) {
        // Multiplicative inverse, then the affine transformation.
        int x = powTable[255 - logTable[i]];
        int y = x;
        for (int k = 0; k < 4; ++k) {
            y = ((y << 1) | (y >> 7)) & 0xFF;
            x ^= y;
        }
        x ^= 0x63;
        FSb[i] = uint32_t(x);
        RSb[x] = uint32_t(i);
    }

    for (int i = 0; i < 256; ++i) {
        uint32_t s = FSb[i];
        uint32_t s2 = XTime(s);
        uint32_t s3 = s2 ^ s;
        FT0[i] = (s2 << 24) ^ (s << 16) ^ (s << 8) ^ s3;
        FT1[i] = Rotr8(FT0[i]);
        FT2[i] = Rotr8(FT1[i]);
        FT3[i] = Rotr8(FT2[i]);

        int r = int(RSb[i]);
        RT0[i] = (mul(0x0E, r) << 24) ^ (mul(0x09, r) << 16) ^ (mul(0x0D, r) << 8) ^ mul(0x0B, r);
        RT1[i] = Rotr8(RT0[i]);
        RT2[i] = Rotr8(RT1[i]);
        RT3[i] = Rotr8(RT2[i]);
    }
    for (int i = 0; i < 256; ++i) {
        KT0[i] = RT0[FSb[i]];
        KT1[i] = RT1[FSb[i]];
        KT2[i] = RT2[FSb[i]];
        KT3[i] = RT3[FSb[i]];
    }
}

inline uint32_t LoadBE(const unsigned char* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

inline void StoreBE(uint32_t v, unsigned char* p)
{
    p[0] = (unsigned char)(v >> 24);
    p[1] = (unsigned char)(v >> 16);
    p[2] = (unsigned char)(v >> 8);
    p[3] = (unsigned char)v;
}

inline uint32_t SubWord(uint32_t w)
{
    return (FSb[w >> 24] << 24) | (FSb[(w >> 16) & 0xFF] << 16) | (FSb[(w >> 8) & 0xFF] << 8) |
           FSb[w & 0xFF];
}

}  // namespace

void aes_gen_tables() { std::call_once(g_tablesOnce, BuildTables); }

int aes_set_key(aes_context* ctx, const unsigned char* key, int nbits)
{
    int nk;
    switch (nbits) {
    case 128: nk = 4; break;
    case 192: nk = 6; break;
    case 256: nk = 8; break;
    default: return 1;
    }
    aes_gen_tables();
    ctx->nr = nk + 6;
    const int words = 4 * (ctx->nr + 1);

    uint32_t* rk = ctx->erk;
    for (int i = 0; i < nk; ++i) rk[i] = LoadBE(key + 4 * i);
    for (int i = nk; i < words; ++i) {
        uint32_t t = rk[i - 1];
        if (i % nk == 0)
            t = SubWord((t << 8) | (t >> 24)) ^ RCON[i / nk - 1];
        else if (nk > 6 && i % nk == 4)
            t = SubWord(t);
        rk[i] = rk[i - nk] ^ t;
    }

    // Decryption keys: the rounds in reverse, InvMixColumns on the inner ones.
    uint32_t* dk = ctx->drk;
    for (int j = 0; j < 4; ++j) dk[j] = rk[4 * ctx->nr + j];
    for (int round = ctx->nr - 1; round >= 1; --round) {
        for (int j = 0; j < 4; ++j) {
            uint32_t w = rk[4 * round + j];
            dk[4 * (ctx->nr - round) + j] =
                KT0[w >> 24] ^ KT1[(w >> 16) & 0xFF] ^ KT2[(w >> 8) & 0xFF] ^ KT3[w & 0xFF];
        }
    }
    for (int j = 0; j < 4; ++j) dk[4 * ctx->nr + j] = rk[j];
    return 0;
}

void aes_encrypt(const aes_context* ctx, const unsigned char input[16], unsigned char output[16])
{
    const uint32_t* rk = ctx->erk;
    uint32_t s0 = LoadBE(input) ^ rk[0];
    uint32_t s1 = LoadBE(input + 4) ^ rk[1];
    uint32_t s2 = LoadBE(input + 8) ^ rk[2];
    uint32_t s3 = LoadBE(input + 12) ^ rk[3];
    for (int round = 1; round < ctx->nr; ++round) {
        rk += 4;
        uint32_t t0 = FT0[s0 >> 24] ^ FT1[(s1 >> 16) & 0xFF] ^ FT2[(s2 >> 8) & 0xFF] ^ FT3[s3 & 0xFF] ^ rk[0];
        uint32_t t1 = FT0[s1 >> 24] ^ FT1[(s2 >> 16) & 0xFF] ^ FT2[(s3 >> 8) & 0xFF] ^ FT3[s0 & 0xFF] ^ rk[1];
        uint32_t t2 = FT0[s2 >> 24] ^ FT1[(s3 >> 16) & 0xFF] ^ FT2[(s0 >> 8) & 0xFF] ^ FT3[s1 & 0xFF] ^ rk[2];
        uint32_t t3 = FT0[s3 >> 24] ^ FT1[(s0 >> 16) & 0xFF] ^ FT2[(s1 >> 8) & 0xFF] ^ FT3[s2 & 0xFF] ^ rk[3];
        s0 = t0;
        s1 = t1;
        s2 = t2;
        s3 = t3;
    }
    rk += 4;
    auto last = [](uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t k) {
        return ((FSb[a >> 24] << 24) | (FSb[(b >> 16) & 0xFF] << 16) | (FSb[(c >> 8) & 0xFF] << 8) |
                FSb[d & 0xFF]) ^ k;
    };
    StoreBE(last(s0, s1, s2, s3, rk[0]), output);
    StoreBE(last(s1, s2, s3, s0, rk[1]), output + 4);
    StoreBE(last(s2, s3, s0, s1, rk[2]), output + 8);
    StoreBE(last(s3, s0, s1, s2, rk[3]), output + 12);
}

void aes_decrypt(const aes_context* ctx, const unsigned char input[16], unsigned char output[16])
{
    const uint32_t* rk = ctx->drk;
    uint32_t s0 = LoadBE(input) ^ rk[0];
    uint32_t s1 = LoadBE(input + 4) ^ rk[1];
    uint32_t s2 = LoadBE(input + 8) ^ rk[2];
    uint32_t s3 = LoadBE(input + 12) ^ rk[3];
    for (int round = 1; round < ctx->nr; ++round) {
        rk += 4;
        uint32_t t0 = RT0[s0 >> 24] ^ RT1[(s3 >> 16) & 0xFF] ^ RT2[(s2 >> 8) & 0xFF] ^ RT3[s1 & 0xFF] ^ rk[0];
        uint32_t t1 = RT0[s1 >> 24] ^ RT1[(s0 >> 16) & 0xFF] ^ RT2[(s3 >> 8) & 0xFF] ^ RT3[s2 & 0xFF] ^ rk[1];
        uint32_t t2 = RT0[s2 >> 24] ^ RT1[(s1 >> 16) & 0xFF] ^ RT2[(s0 >> 8) & 0xFF] ^ RT3[s3 & 0xFF] ^ rk[2];
        uint32_t t3 = RT0[s3 >> 24] ^ RT1[(s2 >> 16) & 0xFF] ^ RT2[(s1 >> 8) & 0xFF] ^ RT3[s0 & 0xFF] ^ rk[3];
        s0 = t0;
        s1 = t1;
        s2 = t2;
        s3 = t3;
    }
    rk += 4;
    auto last = [](uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t k) {
        return ((RSb[a >> 24] << 24) | (RSb[(b >> 16) & 0xFF] << 16) | (RSb[(c >> 8) & 0xFF] << 8) |
                RSb[d & 0xFF]) ^ k;
    };
    StoreBE(last(s0, s3, s2, s1, rk[0]), output);
    StoreBE(last(s1, s0, s3, s2, rk[1]), output + 4);
    StoreBE(last(s2, s1, s0, s3, rk[2]), output + 8);
    StoreBE(last(s3, s2, s1, s0, rk[3]), output + 12);
}
