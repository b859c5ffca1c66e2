// Text, number, display, URL and JSON helpers of the helper class.
#include <json/json.h>
#include <sys/random.h>
#include <sys/types.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>

#include "pro/common/Utils.h"

namespace {

// A digit's position is its value: '7' is 7, 'A' is 10, 'a' is 36. The 62 symbols set the largest
// base ChangeHex accepts, and ChangeHexValue must keep the same order.
const char kDigits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
const char kDec2Hex[] = "0123456789ABCDEF";

// Tests fixed ASCII ranges, so the locale has no say and bytes from 0x80 up never count. The URL
// encoders therefore escape every byte of a multi-byte character.
bool IsAsciiAlnum(unsigned char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Writes '%' and two uppercase hex digits: 0x2F becomes "%2F". The parameter must stay unsigned,
// since a negative char shifted right would index before the table.
void AppendPercent(std::string& out, unsigned char c)
{
    out += '%';
    out += kDec2Hex[c >> 4];
    out += kDec2Hex[c & 0x0F];
}

bool IsTrimChar(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Digit value of the base-conversion alphabet; any other byte counts as
// byte - 61 (so 'a' is 36).
int ChangeHexValue(unsigned char c)
{
    // Bytes below 61 that are not decimal digits come out negative here (':' gives -3); ChangeHex
    // raises those to 0 before dividing.
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    return static_cast<int>(c) - 61;
}

// Picks the shortest form by range, then spreads the bits six at a time over the trailing bytes:
// 0x20AC becomes E2 82 AC. It checks nothing, so the caller must first refuse surrogates and
// values above 0x10FFFF, as StringW2S does.
void AppendUtf8(std::string& out, unsigned long cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Drops the fraction and clamps to the range of long long, because casting a double outside that
// range is undefined behaviour.
long long TruncateReal(double value)
{
    // NaN fails both range comparisons below and would reach the cast, so it has to be caught
    // first.
    if (std::isnan(value)) return 0;
    // This literal rounds to 2^63 as a double, one more than LLONG_MAX, so the comparison must be
    // >= and not >.
    if (value >= 9223372036854775807.0) return LLONG_MAX;
    if (value <= -9223372036854775808.0) return LLONG_MIN;
    return static_cast<long long>(value);
}

// The int counterpart of TruncateReal: 2.9 gives 2, -2.9 gives -2, NaN gives 0, and values beyond
// either end stick to INT_MAX or INT_MIN.
int TruncateToInt(double value)
{
    if (std::isnan(value)) return 0;
    if (value >= 2147483647.0) return INT_MAX;
    if (value <= -2147483648.0) return INT_MIN;
    return static_cast<int>(value);
}

const Json::Value& NullValue()
{
    // Allocated once and never deleted, so references handed out by the JSON lookups stay valid
    // even while other static objects are being destroyed.
    static const Json::Value* null = new Json::Value;
    return *null;
}

}  // namespace

// ---------------------------------------------------------------- numbers

std::string Utils::StringI2S(long long value)
{
    // The longest value, LLONG_MIN, takes 20 characters and the terminator, so 32 bytes always
    // suffice.
    char buf[32];
    snprintf(buf, sizeof(buf), "%lld", value);
    return buf;
}

long long Utils::StringS2I(const std::string& text)
{
    // strtoll reads what "%lld" reads (blanks, sign, digits) and saturates
    // instead of overflowing.
    return std::strtoll(text.c_str(), nullptr, 10);
}

// Reads an optional sign and "0x" prefix and stops at the first character that is no hex digit:
// "1Fz" gives 31. Text without a leading number gives 0, and values too large saturate.
long Utils::StringHex2Dec(const std::string& text)
{
    return std::strtol(text.c_str(), nullptr, 16);
}

// Splits at the first dash, and a missing side reads as 0: "0-499" gives 0 and 499, "500-" gives
// 500 and 0, "-500" gives 0 and 500. Without a dash it returns false and leaves both outputs
// untouched.
bool Utils::GetNumFromRange(const std::string& text, long long& first, long long& second)
{
    std::string::size_type dash = text.find('-');
    if (dash == std::string::npos) return false;
    first = StringS2I(text.substr(0, dash));
    second = StringS2I(text.substr(dash + 1));
    return true;
}

// ---------------------------------------------------------------- UTF-8 codec
// A direct codec: switching the process locale is racy across threads and
// the Chinese locale may not be installed at all.

std::wstring Utils::StringS2W(const std::string& text)
{
    // Each code point becomes one wchar_t, which relies on the 32-bit wchar_t of Linux. One bad
    // sequence rejects the whole text, and the empty result then looks the same as that of empty
    // input.
    std::wstring out;
    out.reserve(text.size());
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data());
    const unsigned char* end = p + text.size();
    while (p < end) {
        unsigned char c = *p;
        unsigned long cp;
        int extra;
        if (c < 0x80) {
            cp = c;
            // The number of continuation bytes that must follow the lead byte; the mask beside
            // each case strips the length marker and keeps the payload bits.
            extra = 0;
        } else if (c >= 0xC2 && c <= 0xDF) {
            // The range starts at 0xC2 because 0xC0 and 0xC1 could only begin overlong forms of
            // ASCII characters.
            cp = c & 0x1F;
            extra = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            cp = c & 0x0F;
            extra = 2;
        } else if (c >= 0xF0 && c <= 0xF4) {
            cp = c & 0x07;
            extra = 3;
        } else {
            return std::wstring();
        }
        // The lead byte and its continuation bytes need extra + 1 bytes, so a sequence cut off at
        // the end is refused before p[i] could read past it.
        if (end - p <= extra) return std::wstring();
        for (int i = 1; i <= extra; ++i) {
            unsigned char cc = p[i];
            if ((cc & 0xC0) != 0x80) return std::wstring();
            // Each continuation byte adds six bits. For E4 BD A0, cp goes from 4 to 0x13D to
            // 0x4F60.
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Overlong forms, surrogates and values past the Unicode range.
        if ((extra == 2 && cp < 0x800) || (extra == 3 && cp < 0x10000) || cp > 0x10FFFF ||
            (cp >= 0xD800 && cp <= 0xDFFF)) {
            return std::wstring();
        }
        out += static_cast<wchar_t>(cp);
        p += extra + 1;
    }
    return out;
}

// The reverse of StringS2W, with the same all-or-nothing rule: one surrogate or out-of-range value
// empties the whole result.
std::string Utils::StringW2S(const std::wstring& text)
{
    std::string out;
    out.reserve(text.size());
    for (wchar_t wc : text) {
        // Going through unsigned int turns a negative wchar_t into a huge value, which the range
        // test below then refuses.
        unsigned long cp = static_cast<unsigned long>(static_cast<unsigned int>(wc));
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::string();
        AppendUtf8(out, cp);
    }
    return out;
}

// Hands the bytes back unchanged, as StringU2G does, so the text keeps whatever encoding it came
// in.
std::string Utils::StringG2U(const std::string& text) { return text; }

std::string Utils::StringU2G(const std::string& text) { return text; }

std::string Utils::UnicodeEncode(const std::wstring& text)
{
    std::string out;
    char buf[24];
    for (wchar_t wc : text) {
        snprintf(buf, sizeof(buf), "\\u%04X", static_cast<unsigned int>(wc));
        out += buf;
    }
    return out;
}

// ---------------------------------------------------------------- case, trimming

std::string Utils::StringToLowerCase(std::string text)
{
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

std::string Utils::StringToUpperCase(std::string text)
{
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
}

std::string Utils::StringLRTrim(std::string text)
{
    std::string::size_type first = 0;
    while (first < text.size() && IsTrimChar(text[first])) ++first;
    // Text made only of blanks is returned as it is.
    if (first == text.size()) return text;
    std::string::size_type last = text.size();
    while (last > first && IsTrimChar(text[last - 1])) --last;
    return text.substr(first, last - first);
}

// Strips spaces and tabs at both ends but keeps line breaks. Text of nothing but blanks gives an
// empty string, whereas StringLRTrim returns such text as it is.
std::string Utils::StringTrimBlanks(const std::string& text)
{
    std::string::size_type first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return std::string();
    std::string::size_type last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

bool Utils::HoldsControlBytes(const std::string& text)
{
    for (char c : text) {
        // Where char is signed, bytes from 0x80 up are negative and would pass as below 0x20; the
        // cast keeps UTF-8 text from being reported. Tab, line breaks and embedded zero bytes do
        // count.
        unsigned char b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7F) return true;
    }
    return false;
}

// Takes either letter case and returns -1 for anything else, which UrlDecode uses to recognise a
// broken escape.
int Utils::HexDigitValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Removes blanks everywhere, not just at the ends: " a b\n" becomes "ab".
std::string Utils::StringTrim(std::string text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (!IsTrimChar(c)) out += c;
    }
    return out;
}

// True only for well-structured text with at least one byte from 0x80 up, so empty and pure ASCII
// text give false. It checks lead and continuation bytes but not the values they encode: C0 80
// passes here, while StringS2W refuses it.
bool Utils::StringIsUTF8(const std::string& text)
{
    if (text.empty()) return false;
    int expected = 0;
    bool high = false;
    for (unsigned char c : text) {
        if (c >= 0x80) high = true;
        if (expected > 0) {
            if ((c & 0xC0) != 0x80) return false;
            --expected;
            continue;
        }
        if (c < 0x80) continue;
        int ones = 0;
        // The count of leading one bits is the sequence length: 0xE4 is 11100100, so three bytes,
        // two of them still to come. For 0xFF the mask shifts down to 0, which ends the loop.
        for (unsigned char mask = 0x80; mask != 0 && (c & mask); mask >>= 1) ++ones;
        if (ones < 2) return false;  // a continuation byte where none is expected
        expected = ones - 1;
    }
    // A nonzero count means that the text ended in the middle of a character.
    return expected == 0 && high;
}

// ---------------------------------------------------------------- hex, split, replace

std::string Utils::StringS2Hex(const std::string& text)
{
    std::string out;
    out.reserve(text.size() * 2);
    for (unsigned char c : text) {
        out += kDec2Hex[c >> 4];
        out += kDec2Hex[c & 0x0F];
    }
    return out;
}

std::string Utils::StringHex2S(const std::string& text)
{
    // Two characters make one byte, so an odd length cannot be paired and yields an empty result.
    if (text.size() % 2 != 0) return std::string();
    std::string out;
    out.reserve(text.size() / 2);
    // A pair that holds no hexadecimal number repeats the byte before it.
    unsigned int value = 0;
    for (std::string::size_type i = 0; i < text.size(); i += 2) {
        char pair[3] = {text[i], text[i + 1], 0};
        sscanf(pair, "%x", &value);
        out += static_cast<char>(value & 0xFF);
    }
    return out;
}

std::string Utils::StringW2Hex(const std::wstring&) { return std::string(); }

// Reverses bytes, not characters, so multi-byte UTF-8 sequences do not survive it; ChangeHex uses
// it on plain digits.
std::string Utils::StringReverse(const std::string& text)
{
    return std::string(text.rbegin(), text.rend());
}

void Utils::StringReplace(std::string& text, const std::string& from, const std::string& to)
{
    if (from.empty()) return;  // nothing to find; searching for "" would never end
    std::string::size_type pos = 0;
    while ((pos = text.find(from, pos)) != std::string::npos) {
        text.replace(pos, from.size(), to);
        // Skips the inserted text. Otherwise replacing "a" with "aa" would keep finding its own
        // output and never end.
        pos += to.size();
    }
}

// Keeps empty pieces at the start and in the middle but drops one at the end: ",a,,b," gives "",
// "a", "", "b". Empty text gives no pieces, and an empty separator gives the whole text as one.
std::vector<std::string> Utils::StringSplit(const std::string& text, const std::string& separator)
{
    std::vector<std::string> pieces;
    if (text.empty()) return pieces;
    if (separator.empty()) {
        pieces.push_back(text);
        return pieces;
    }
    std::string::size_type start = 0;
    std::string::size_type pos;
    while ((pos = text.find(separator, start)) != std::string::npos) {
        pieces.push_back(text.substr(start, pos - start));
        start = pos + separator.size();
    }
    if (start < text.size()) pieces.push_back(text.substr(start));
    return pieces;
}

// Unlike the narrow overload, this one keeps the last piece even when it is empty, so there is
// always at least one: "a,b," gives "a", "b", "", and empty text gives one empty piece.
std::vector<std::wstring> Utils::StringSplit(const std::wstring& text, const std::wstring& separator)
{
    std::vector<std::wstring> pieces;
    std::wstring::size_type start = 0;
    if (!separator.empty()) {
        std::wstring::size_type pos;
        while ((pos = text.find(separator, start)) != std::wstring::npos) {
            pieces.push_back(text.substr(start, pos - start));
            start = pos + separator.size();
        }
    }
    pieces.push_back(text.substr(start));
    return pieces;
}

// ---------------------------------------------------------------- base conversion

std::string Utils::ChangeHex(const std::string& number, int fromBase, int toBase)
{
    if (fromBase < 2 || fromBase > 62 || toBase < 2 || toBase > 62) return std::string();
    // Digits are kept as values, so an unexpected byte cannot index past
    // the alphabet; for valid digits this is the long division on text.
    std::vector<int> digits;
    digits.reserve(number.size());
    // Bytes below '0' would drive the remainder negative without bound.
    for (unsigned char c : number) digits.push_back(std::max(0, ChangeHexValue(c)));

    std::string out;
    for (;;) {
        std::vector<int> quotient;
        quotient.reserve(digits.size());
        // Stays small however long the number is, since it is reduced below toBase after each
        // digit.
        long long remainder = 0;
        for (int d : digits) {
            remainder = remainder * fromBase + d;
            if (remainder < toBase) {
                quotient.push_back(0);
            } else {
                quotient.push_back(static_cast<int>(remainder / toBase));
                remainder %= toBase;
            }
        }
        std::vector<int>::size_type lead = 0;
        while (lead < quotient.size() && quotient[lead] == 0) ++lead;
        // Without dropping the leading zeros the quotient would never become empty, and that is
        // what ends the loop.
        quotient.erase(quotient.begin(), quotient.begin() + static_cast<long>(lead));
        out += kDigits[remainder];
        if (quotient.empty()) break;
        digits.swap(quotient);
    }
    // The digits were collected lowest first, so they are turned round here; letters come out in
    // lowercase.
    return StringToLowerCase(StringReverse(out));
}

// ---------------------------------------------------------------- display

std::string Utils::GetShowSize(long long bytes)
{
    char buf[64];
    if (bytes < 1024) {
        snprintf(buf, sizeof(buf), "%lldB", bytes);
    } else if (bytes <= 0xFFFFFLL) {
        snprintf(buf, sizeof(buf), "%.2fKB", static_cast<double>(bytes) / 1024.0);
    } else if (bytes <= 0x3FFFFFFFLL) {
        snprintf(buf, sizeof(buf), "%.2fMB", static_cast<double>(bytes) / 1048576.0);
    } else if (bytes <= 0xFFFFFFFFFFLL) {
        snprintf(buf, sizeof(buf), "%.2fGB", static_cast<double>(bytes) / 1073741824.0);
    } else {
        snprintf(buf, sizeof(buf), "%.2fTB", static_cast<double>(bytes) / 1099511627776.0);
    }
    return buf;
}

// Pads each part to two digits, and hours run on without wrapping into days: 3661 gives "01:01:01"
// and 360000 gives "100:00:00".
std::string Utils::SecondToHour(long seconds)
{
    long parts[3] = {seconds / 3600, (seconds % 3600) / 60, seconds % 60};
    std::string out;
    for (int i = 0; i < 3; ++i) {
        if (i > 0) out += ':';
        if (parts[i] <= 9) out += '0';
        out += StringI2S(parts[i]);
    }
    return out;
}

// ---------------------------------------------------------------- URL coding

std::string Utils::UrlEncode(const std::string& text)
{
    std::string out;
    out.reserve(text.size() * 3);
    for (unsigned char c : text) {
        if (IsAsciiAlnum(c)) {
            out += static_cast<char>(c);
        } else {
            AppendPercent(out, c);
        }
    }
    return out;
}

// Turns valid %XX escapes into bytes and copies the rest, so "%zz" stays as it is. A '+' is not
// read as a space, so this does not fully undo FormEncode.
std::string Utils::UrlDecode(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    std::string::size_type i = 0;
    // An escape needs two characters after the '%', so the loop stops while both can still be
    // read; the last one or two characters are appended as they stand after it.
    while (i + 2 < text.size()) {
        int hi = HexDigitValue(text[i + 1]);
        int lo = HexDigitValue(text[i + 2]);
        if (text[i] == '%' && hi >= 0 && lo >= 0) {
            out += static_cast<char>(hi * 16 + lo);
            i += 3;
        } else {
            out += text[i];
            ++i;
        }
    }
    out.append(text, i, std::string::npos);
    return out;
}

// Escapes the UTF-8 bytes, not the wide characters. Text that StringW2S cannot convert gives an
// empty result.
std::wstring Utils::UrlEncode(const std::wstring& text) { return StringS2W(UrlEncode(StringW2S(text))); }

std::wstring Utils::UrlDecode(const std::wstring& text) { return StringS2W(UrlDecode(StringW2S(text))); }

// Form-style coding: a space becomes '+', so a real '+' has to be escaped as "%2B" to stay
// distinct.
std::string Utils::FormEncode(const std::string& text)
{
    std::string out;
    out.reserve(text.size() * 3);
    for (unsigned char c : text) {
        if (IsAsciiAlnum(c) || c == '*' || c == '-' || c == '.' || c == '_') {
            out += static_cast<char>(c);
        } else if (c == ' ') {
            out += '+';
        } else {
            AppendPercent(out, c);
        }
    }
    return out;
}

// ---------------------------------------------------------------- random, rounding

int Utils::GetRandomNum(int a, int b)
{
    // Equal arguments would make span 0 and the modulo below a division by zero.
    if (a == b) return a;
    // Widened to long long because the distance between two ints, such as INT_MIN and INT_MAX, can
    // overflow an int.
    long long lo = a < b ? a : b;
    long long hi = a < b ? b : a;
    // The system's random source: these numbers feed keys and names, which
    // the C generator (unseeded, the same in every run) would make guessable.
    const unsigned long long span = static_cast<unsigned long long>(hi - lo);
    // The largest multiple of span that fits. Values at or above it are drawn again, so each
    // remainder is equally likely.
    const unsigned long long limit = ~0ULL - (~0ULL % span);  // no bias toward small values
    unsigned long long value = 0;
    for (;;) {
        ssize_t got = getrandom(&value, sizeof value, 0);
        if (got == static_cast<ssize_t>(sizeof value) && value < limit) break;
        // An interrupted call, a short read or a value past the limit goes round the loop again;
        // other errors take the fallback.
        if (got < 0 && errno != EINTR) {
            // No random source at all: the numbers stay in range.
            value = static_cast<unsigned long long>(GetTickTime()) * 6364136223846793005ULL;
            break;
        }
    }
    return static_cast<int>(lo + static_cast<long long>(value % span));
}

int Utils::Floor(double value) { return TruncateToInt(value); }

int Utils::Ceil(double value)
{
    int truncated = TruncateToInt(value);
    // Truncation already rounds negative numbers up, so only a value above its truncated form
    // needs one more: 2.1 gives 3, -2.5 gives -2. The INT_MAX test keeps the addition from
    // overflowing.
    if (value > static_cast<double>(truncated) && truncated != INT_MAX) return truncated + 1;
    return truncated;
}

// ---------------------------------------------------------------- JSON
// Replies come from the network: nothing here may throw, whatever the kind
// of node.

long long Utils::GetIntFromJsonValue(const Json::Value& value)
{
    // Switching on the stored type means each accessor meets only its own kind; JsonCpp throws
    // when asked for a conversion it cannot make.
    switch (value.type()) {
    case Json::realValue:
        return TruncateReal(value.asDouble());
    case Json::uintValue: {
        Json::UInt64 u = value.asUInt64();
        // Unsigned values above LLONG_MAX are clamped, as the cast would otherwise turn them
        // negative.
        return u > static_cast<Json::UInt64>(LLONG_MAX) ? LLONG_MAX : static_cast<long long>(u);
    }
    case Json::intValue:
        return value.asInt64();
    case Json::booleanValue:
        return value.asBool() ? 1 : 0;
    case Json::stringValue:
        return StringS2I(value.asString());
    default:  // null, arrays and objects
        return 0;
    }
}

std::string Utils::GetStringFromJsonValue(const Json::Value& value)
{
    switch (value.type()) {
    case Json::realValue:
        // Real numbers lose their fraction: 3.9 gives "3".
        return StringI2S(TruncateReal(value.asDouble()));
    case Json::intValue:
        return StringI2S(value.asInt64());
    case Json::uintValue: {
        char buf[32];
        // StringI2S takes a signed value, so the upper half of the unsigned range needs its own
        // format.
        snprintf(buf, sizeof(buf), "%llu", static_cast<unsigned long long>(value.asUInt64()));
        return buf;
    }
    case Json::stringValue:
        return value.asString();
    case Json::booleanValue:
        return value.asBool() ? "true" : "false";
    default:  // null, arrays and objects
        return std::string();
    }
}

std::string Utils::GetJsonStringFromMap(std::map<std::string, std::string> members)
{
    // Starts as a null node and becomes an object with the first member, so an empty map is
    // written as "null". Members come out in key order.
    Json::Value root;
    for (const auto& member : members) root[member.first] = member.second;
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "   ";
    builder["emitUTF8"] = true;
    return Json::writeString(builder, root) + "\n";
}

// Returns a reference into node, valid only as long as node lives and is not changed, or the
// shared null value. Since null is accepted as input too, lookups can be chained without checking
// each step.
const Json::Value& Utils::GetJsonMember(const Json::Value& node, const std::string& key)
{
    if (!node.isObject()) return NullValue();
    // Unlike operator[] on a non-const value, find does not insert a missing key. Passing both
    // ends of the key lets it contain zero bytes.
    const Json::Value* found = node.find(key.data(), key.data() + key.size());
    return found ? *found : NullValue();
}

// Like GetJsonMember, yields the shared null value when node is no array or the index is past its
// end.
const Json::Value& Utils::GetJsonElement(const Json::Value& node, unsigned int index)
{
    if (!node.isArray() || index >= node.size()) return NullValue();
    return node[static_cast<Json::ArrayIndex>(index)];
}

// Objects count as 0 here, although JsonCpp's size() would give their number of members, so a loop
// over elements does not run on them.
unsigned int Utils::GetJsonArraySize(const Json::Value& node)
{
    return node.isArray() ? node.size() : 0;
}

bool Utils::GetBoolFromJsonValue(const Json::Value& value)
{
    switch (value.type()) {
    case Json::booleanValue:
        return value.asBool();
    case Json::intValue:
        return value.asInt64() != 0;
    case Json::uintValue:
        return value.asUInt64() != 0;
    case Json::realValue:
        return value.asDouble() != 0.0;
    case Json::stringValue: {
        const char* begin = nullptr;
        const char* end = nullptr;
        // Only emptiness counts, so the strings "false" and "0" are both true. getString exposes
        // the stored text without copying it.
        return value.getString(&begin, &end) && end != begin;
    }
    case Json::arrayValue:
    case Json::objectValue:
        return value.size() > 0;
    default:
        return false;
    }
}

// Returns false on malformed text and then leaves root as it was, because parsing goes into a
// local value first. Comments in the text are accepted, a trailing comma such as in [1,] is not.
bool Utils::ParseJson(const std::string& text, Json::Value& root)
{
    Json::CharReaderBuilder builder;
    builder["collectComments"] = true;
    builder["allowComments"] = true;
    builder["allowTrailingCommas"] = false;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value parsed;
    std::string errors;
    bool ok = false;
    try {
        // The reader throws past its nesting limit; a hostile body is just
        // a body that does not parse.
        ok = reader->parse(text.data(), text.data() + text.size(), &parsed, &errors);
    } catch (const std::exception&) {
        ok = false;
    }
    if (!ok) return false;
    // Reached only after a complete parse; swapping avoids copying the whole tree.
    root.swap(parsed);
    return true;
}
