#pragma once

#include <string>

// Base64 with the standard alphabet and "=" padding, no line breaks.
extern const char base64_chars[65];

std::string base64_encode(const unsigned char* bytes, unsigned int length);
// Decodes up to the first "=" or the first character outside the alphabet;
// the rest of the text is ignored.
std::string base64_decode(const std::string& text);
