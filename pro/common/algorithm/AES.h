#pragma once

#include <cstdint>

// AES block cipher (FIPS-197) for 128-, 192- and 256-bit keys; one 16-byte
// block per call, no chaining.
struct aes_context {
    uint32_t erk[64];  // encryption round keys
    uint32_t drk[64];  // decryption round keys (equivalent inverse cipher)
    int nr;            // number of rounds: 10, 12 or 14
};

// Builds the process-wide tables; safe to call from any thread, any number
// of times (they are built once). aes_set_key calls it.
void aes_gen_tables();
// 0 on success; 1 for a bit count other than 128, 192 or 256 (keys unset).
int aes_set_key(aes_context* ctx, const unsigned char* key, int nbits);
void aes_encrypt(const aes_context* ctx, const unsigned char input[16], unsigned char output[16]);
void aes_decrypt(const aes_context* ctx, const unsigned char input[16], unsigned char output[16]);
