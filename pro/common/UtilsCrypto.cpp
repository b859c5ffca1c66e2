// AES-128 in ECB mode with zero padding, carried as Base64: the cipher
// wrappers of the pick-code exchange.
#include <cstring>

#include "pro/common/Utils.h"
#include "pro/common/algorithm/AES.h"
#include "pro/common/algorithm/Base64.h"

namespace {

const size_t kBlock = 16;

// The first 16 bytes of the key text; a shorter text is zero-filled.
void SetKey(aes_context& context, const std::string& key)
{
    unsigned char raw[kBlock] = {0};
    std::memcpy(raw, key.data(), key.size() < kBlock ? key.size() : kBlock);
    aes_set_key(&context, raw, 128);
}

// Runs the cipher over every 16-byte block of the input; a last partial
// block is zero-filled first. The result is the input's length rounded up
// to whole blocks.
template <typename BlockFn>
std::string EachBlock(const std::string& input, BlockFn fn)
{
    const size_t blocks = (input.size() + kBlock - 1) / kBlock;
    std::string out(blocks * kBlock, '\0');
    const unsigned char* in = reinterpret_cast<const unsigned char*>(input.data());
    unsigned char* dst = reinterpret_cast<unsigned char*>(&out[0]);
    for (size_t b = 0; b < blocks; ++b) {
        size_t offset = b * kBlock;
        size_t available = input.size() - offset;
        if (available >= kBlock) {
            fn(in + offset, dst + offset);
        } else {
            unsigned char last[kBlock] = {0};
            std::memcpy(last, in + offset, available);
            fn(last, dst + offset);
        }
    }
    return out;
}

}  // namespace

std::string Utils::EncryptAES(const std::string& plain, const std::string& key)
{
    aes_context context;
    SetKey(context, key);
    return EachBlock(plain, [&](const unsigned char* in, unsigned char* dst) {
        aes_encrypt(&context, in, dst);
    });
}

std::string Utils::DecryptAES(const std::string& cipher, const std::string& key)
{
    aes_context context;
    SetKey(context, key);
    return EachBlock(cipher, [&](const unsigned char* in, unsigned char* dst) {
        aes_decrypt(&context, in, dst);
    });
}

std::string Utils::Base64Encode(const std::string& text)
{
    return base64_encode(reinterpret_cast<const unsigned char*>(text.data()),
                         static_cast<unsigned int>(text.size()));
}

std::string Utils::Base64Decode(const std::string& text) { return base64_decode(text); }
