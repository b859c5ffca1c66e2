/*
 * Encrypts and decrypts single 16-byte blocks with AES under 128, 192 or 256-bit keys, using
 * lookup tables computed at run time. aes_set_key must run first: it makes sure the tables are
 * filled, then writes two round-key schedules into the context, one for each direction. Both block
 * functions only read the context and hand their own schedule, tables and box to one shared round
 * loop. Chaining of blocks and padding are left to the caller.
 */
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
    // Multiplies by adding logarithms modulo 255, the order of the group; zero has no logarithm
    // and is answered separately.
    auto mul = [&](int a, int b) -> uint32_t {
        return (a && b) ? uint32_t(powTable[(logTable[a] + logTable[b]) % 255]) : 0;
    };

    for (int i = 0, x = 1; i < 10; ++i) {
        RCON[i] = uint32_t(x) << 24;
        x = int(XTime(uint32_t(x)));
    }

    // Zero has no inverse, so its entry is set by hand and the loop starts at 1.
    FSb[0x00] = 0x63;
    RSb[0x63] = 0x00;
    for (int i = 1; i < 256; ++i) {
        // Multiplicative inverse, then the affine transformation.
        int x = powTable[255 - logTable[i]];
        int y = x;
        // XORs the inverse with its rotations by 1 to 4 bits. For i = 1 the inverse is 1, giving
        // 0x1F, and with 0x63 the entry is 0x7C.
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
        // One MixColumns column, 2s, s, s, 3s from the high byte down: for i = 0, s is 0x63 and
        // the word 0xC66363A5. The other three tables are byte rotations of it, one for each row.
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
        // RT0 applies the inverse S-box to its index, so indexing it through FSb cancels that and
        // leaves InvMixColumns.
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
    // Any other key size fails before the context is touched.
    default: return 1;
    }
    aes_gen_tables();
    ctx->nr = nk + 6;
    // One four-word key for each round plus the initial one: 44, 52 or 60 words.
    const int words = 4 * (ctx->nr + 1);

    uint32_t* rk = ctx->erk;
    for (int i = 0; i < nk; ++i) rk[i] = LoadBE(key + 4 * i);
    for (int i = nk; i < words; ++i) {
        uint32_t t = rk[i - 1];
        // Every nk-th word is rotated left one byte, substituted and given a round constant;
        // 128-bit keys reach i = 40, the last of the ten constants. 256-bit keys also substitute
        // the word halfway between.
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

namespace {

// One block through the round tables T with the final substitution box.
// Column j of a round takes its bytes from columns j, j+step, j+2*step and
// j+3*step: step 1 is ShiftRows, step 3 InvShiftRows.
void RunRounds(const uint32_t* rk, int nr, const uint32_t* const T[4], const uint32_t* box, int step,
               const unsigned char input[16], unsigned char output[16])
{
    uint32_t s[4];
    uint32_t t[4];
    for (int j = 0; j < 4; ++j) s[j] = LoadBE(input + 4 * j) ^ rk[j];
    for (int round = 1; round < nr; ++round) {
        rk += 4;
        for (int j = 0; j < 4; ++j) {
            // With step 3, column 1 draws on columns 1, 0, 3 and 2. Results go to t because the
            // other columns still need the old s.
            t[j] = T[0][s[j] >> 24] ^ T[1][(s[(j + step) & 3] >> 16) & 0xFF] ^
                   T[2][(s[(j + 2 * step) & 3] >> 8) & 0xFF] ^ T[3][s[(j + 3 * step) & 3] & 0xFF] ^ rk[j];
        }
        for (int j = 0; j < 4; ++j) s[j] = t[j];
    }
    rk += 4;
    for (int j = 0; j < 4; ++j) {
        // The last round has no MixColumns, so it uses the plain box.
        uint32_t w = (box[s[j] >> 24] << 24) | (box[(s[(j + step) & 3] >> 16) & 0xFF] << 16) |
                     (box[(s[(j + 2 * step) & 3] >> 8) & 0xFF] << 8) | box[s[(j + 3 * step) & 3] & 0xFF];
        // The input was loaded whole into s at the start, so output may be the same buffer.
        StoreBE(w ^ rk[j], output + 4 * j);
    }
}

const uint32_t* const kForwardTables[4] = {FT0, FT1, FT2, FT3};
const uint32_t* const kReverseTables[4] = {RT0, RT1, RT2, RT3};

}  // namespace

void aes_encrypt(const aes_context* ctx, const unsigned char input[16], unsigned char output[16])
{
    RunRounds(ctx->erk, ctx->nr, kForwardTables, FSb, 1, input, output);
}

void aes_decrypt(const aes_context* ctx, const unsigned char input[16], unsigned char output[16])
{
    // Needs the reversed, transformed schedule; the encryption keys would not fit these tables.
    RunRounds(ctx->drk, ctx->nr, kReverseTables, RSb, 3, input, output);
}
