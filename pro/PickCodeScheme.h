#pragma once

#include <string>

namespace pro {

// ===========================================================================
// The pick-code key scheme: the contract with the pick-code endpoint.
// The endpoint must hold exactly this table and these rules; the request,
// the response and the loopback endpoint of the tests include this header,
// so that every side shares them.
//
// Shared settings: the pick-code key K (16 hexadecimal digits, used as the
// 16-byte AES-128 key text) and the secure string length L (between
// kMinSecureLength and kMaxSecureLength).
//
// A message (the request's form, or the reply's JSON object) carries:
//   "pickcode"  10 characters: the derived key's first character (its
//               recipe's mark), the capital letter that encodes the letter
//               index, and 8 characters of the secure string S from any
//               start.
//   "picktime"  kPickTimePrefix and three groups of three decimal digits,
//               one per drawn offset (the encodings below).
//   "psize"     the payload's length in bytes (it cuts the zero padding).
//   "enp"       Base64 of AES-128-ECB(payload, derived key), zero padded.
//   "mask"      Base64 of AES-128-ECB(5 random characters + reverse(S), K).
//   "token"     lower-case MD5 hex of pickcode + picktime + psize + K.
// The request also carries "secure" = "2"; its payload is the styled JSON
// object {"client_version":"3.0","file_answer":..,"pick_code":..}. The
// reply puts "enp" and "mask" URL-encoded into its object; its payload has
// "State", and "Code"/"Message" or "FileName", "Sha1", "mdkiv",
// "FileSize" and "DownloadUrl" (a list of objects with "Url").
//
// S is L characters of 0-9, a-z, A-Z. The derived key is 16 characters:
// its recipe's mark, then the recipe's parts in order: a filler character,
// the letter ('A' + letter index, the index in 0..25), or a piece of S: the
// `length` characters at drawn offset number `offset` (0..2), in the given
// letter case. Each offset is drawn in 0..L - its piece's length, so every
// piece lies inside S.
//
// The pick code's first character selects the recipe (`selector`); a
// character that is no recipe's selector takes the default recipe (selector
// '\0'). The receiver of a message finds the recipe from the first
// character of "pickcode": every mark selects its own recipe.
//
// Encodings, per recipe, with m the mark's character code and i the letter
// index:
//   letter:    'A' + (letterFactor * i + letterAddend) mod 26
//   offset n:  (offsetFactor[n] * offset + offsetAddend[n] + m + i) mod 1000
// The factors are invertible modulo 26 and 1000, so each value decodes to
// exactly one number; a decoded offset past its bound is refused.
// ===========================================================================
namespace pickcode {

constexpr int kKeyLength = 16;
constexpr int kLetterCount = 26;
constexpr int kOffsetCount = 3;
constexpr int kGroupModulus = 1000;  // each offset travels as three decimal digits
constexpr char kPickTimePrefix = '4';
constexpr int kPickCodeFieldLength = 10;
constexpr int kPickTimeFieldLength = 1 + 3 * kOffsetCount;
constexpr int kWindowLength = 8;  // characters of S in "pickcode"
constexpr int kMaskLead = 5;      // random characters in front of reverse(S)
constexpr int kMinSecureLength = 16;
constexpr int kMaxSecureLength = 512;

enum class PartKind { Filler, Letter, Piece };
enum class LetterCase { Keep, Upper, Lower };

struct Part {
    PartKind kind;
    char filler;  // Filler
    int offset;   // Piece: number of the drawn offset
    int length;   // Piece
    LetterCase letterCase;
};

constexpr Part Fill(char c) { return Part{PartKind::Filler, c, 0, 0, LetterCase::Keep}; }
constexpr Part Letter() { return Part{PartKind::Letter, 0, 0, 0, LetterCase::Keep}; }
constexpr Part Piece(int offset, int length, LetterCase letterCase)
{
    return Part{PartKind::Piece, 0, offset, length, letterCase};
}

constexpr int kMaxParts = 8;

struct Recipe {
    char selector;  // '\0': the default recipe
    char mark;      // the key's first character
    int partCount;
    Part parts[kMaxParts];
    int letterFactor;
    int letterAddend;
    int offsetFactor[kOffsetCount];
    int offsetAddend[kOffsetCount];
};

constexpr LetterCase kKeep = LetterCase::Keep;
constexpr LetterCase kUpper = LetterCase::Upper;
constexpr LetterCase kLower = LetterCase::Lower;

// The recipe table. Changing a row changes the wire format.
inline constexpr Recipe kRecipes[] = {
    {'c', 'c', 5, {Piece(0, 5, kUpper), Letter(), Fill('7'), Piece(1, 4, kKeep), Piece(2, 4, kLower)},
     7, 4, {13, 29, 37}, {101, 57, 233}},
    {'h', 'h', 5, {Piece(1, 6, kLower), Fill('Q'), Piece(0, 3, kKeep), Letter(), Piece(2, 4, kUpper)},
     11, 19, {21, 9, 43}, {310, 88, 5}},
    {'m', 'm', 6, {Letter(), Piece(2, 5, kKeep), Fill('x'), Fill('2'), Piece(0, 4, kUpper), Piece(1, 3, kLower)},
     5, 23, {17, 31, 7}, {66, 420, 199}},
    {'r', 'r', 5, {Piece(0, 4, kLower), Piece(2, 4, kUpper), Letter(), Piece(1, 5, kKeep), Fill('9')},
     9, 2, {27, 11, 19}, {512, 7, 340}},
    {'w', 'w', 5, {Fill('Z'), Piece(1, 5, kUpper), Piece(0, 5, kKeep), Letter(), Piece(2, 3, kLower)},
     15, 11, {33, 23, 3}, {145, 610, 77}},
    {'\0', 'p', 5, {Piece(2, 4, kKeep), Letter(), Piece(0, 6, kUpper), Fill('e'), Piece(1, 3, kLower)},
     3, 17, {19, 41, 29}, {238, 16, 903}},
};
constexpr int kRecipeCount = static_cast<int>(sizeof(kRecipes) / sizeof(kRecipes[0]));

constexpr int Modulo(long long value, int modulus)
{
    long long r = value % modulus;
    return static_cast<int>(r < 0 ? r + modulus : r);
}

// The inverse of `factor` modulo `modulus`; 0 when there is none.
constexpr int InverseModulo(int factor, int modulus)
{
    for (int x = 1; x < modulus; ++x) {
        if (Modulo(static_cast<long long>(factor) * x, modulus) == 1) return x;
    }
    return 0;
}

constexpr const Recipe& RecipeFor(char selector)
{
    for (int r = 0; r < kRecipeCount; ++r) {
        if (kRecipes[r].selector != '\0' && kRecipes[r].selector == selector) return kRecipes[r];
    }
    for (int r = 0; r < kRecipeCount; ++r) {
        if (kRecipes[r].selector == '\0') return kRecipes[r];
    }
    return kRecipes[0];
}

// Length of the piece cut at drawn offset `which`.
constexpr int PieceLength(const Recipe& recipe, int which)
{
    for (int p = 0; p < recipe.partCount; ++p) {
        if (recipe.parts[p].kind == PartKind::Piece && recipe.parts[p].offset == which) return recipe.parts[p].length;
    }
    return 0;
}

// Largest offset `which` may take in a secure string of `secureLength`.
constexpr int OffsetBound(const Recipe& recipe, int which, int secureLength)
{
    return secureLength - PieceLength(recipe, which);
}

constexpr bool SecureLengthUsable(long long secureLength)
{
    return secureLength >= kMinSecureLength && secureLength <= kMaxSecureLength;
}

// ---- checks of the table, at compile time ----
constexpr bool TableIsSound()
{
    int defaults = 0;
    for (int r = 0; r < kRecipeCount; ++r) {
        const Recipe& recipe = kRecipes[r];
        if (recipe.selector == '\0') {
            ++defaults;
        } else if (recipe.selector < 'a' || recipe.selector > 'z') {
            return false;
        }
        if (&RecipeFor(recipe.mark) != &recipe) return false;  // the mark names the recipe
        if (recipe.partCount < 1 || recipe.partCount > kMaxParts) return false;
        int length = 1;  // the mark
        int pieces[kOffsetCount] = {0, 0, 0};
        for (int p = 0; p < recipe.partCount; ++p) {
            const Part& part = recipe.parts[p];
            if (part.kind == PartKind::Piece) {
                if (part.offset < 0 || part.offset >= kOffsetCount || part.length < 1) return false;
                if (part.length > kMinSecureLength) return false;
                ++pieces[part.offset];
                length += part.length;
            } else {
                ++length;
            }
        }
        if (length != kKeyLength) return false;
        for (int n = 0; n < kOffsetCount; ++n) {
            if (pieces[n] != 1) return false;  // every drawn offset cuts exactly one piece
            if (InverseModulo(recipe.offsetFactor[n], kGroupModulus) == 0) return false;
            if (kMaxSecureLength - PieceLength(recipe, n) >= kGroupModulus) return false;
        }
        if (InverseModulo(recipe.letterFactor, kLetterCount) == 0) return false;
    }
    return defaults == 1 && kWindowLength <= kMinSecureLength;
}
static_assert(TableIsSound(), "the pick-code recipe table breaks its own rules");

// ---- the rules, shared by both ends ----

// The 16-character key; false (key untouched) when a number is out of its
// bound or the secure string is too short for the recipe.
inline bool BuildKey(const Recipe& recipe, const std::string& secure, int letterIndex,
                     const int offsets[kOffsetCount], std::string& key)
{
    if (letterIndex < 0 || letterIndex >= kLetterCount) return false;
    const int secureLength = static_cast<int>(secure.size());
    for (int n = 0; n < kOffsetCount; ++n) {
        if (offsets[n] < 0 || offsets[n] > OffsetBound(recipe, n, secureLength)) return false;
    }
    std::string out(1, recipe.mark);
    for (int p = 0; p < recipe.partCount; ++p) {
        const Part& part = recipe.parts[p];
        switch (part.kind) {
        case PartKind::Filler:
            out += part.filler;
            break;
        case PartKind::Letter:
            out += static_cast<char>('A' + letterIndex);
            break;
        case PartKind::Piece:
            for (char c : secure.substr(static_cast<size_t>(offsets[part.offset]), static_cast<size_t>(part.length))) {
                if (part.letterCase == LetterCase::Upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
                if (part.letterCase == LetterCase::Lower && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
                out += c;
            }
            break;
        }
    }
    key = out;
    return true;
}

inline char EncodeLetter(const Recipe& recipe, int letterIndex)
{
    return static_cast<char>('A' + Modulo(static_cast<long long>(recipe.letterFactor) * letterIndex + recipe.letterAddend,
                                          kLetterCount));
}

// False for a character that is not a capital letter.
inline bool DecodeLetter(const Recipe& recipe, char letter, int& letterIndex)
{
    if (letter < 'A' || letter > 'Z') return false;
    letterIndex = Modulo(static_cast<long long>(InverseModulo(recipe.letterFactor, kLetterCount)) *
                             (letter - 'A' - recipe.letterAddend),
                         kLetterCount);
    return true;
}

inline int EncodeOffset(const Recipe& recipe, int which, int offset, int letterIndex)
{
    return Modulo(static_cast<long long>(recipe.offsetFactor[which]) * offset + recipe.offsetAddend[which] +
                      static_cast<unsigned char>(recipe.mark) + letterIndex,
                  kGroupModulus);
}

inline int DecodeOffset(const Recipe& recipe, int which, int group, int letterIndex)
{
    return Modulo(static_cast<long long>(InverseModulo(recipe.offsetFactor[which], kGroupModulus)) *
                      (static_cast<long long>(group) - recipe.offsetAddend[which] -
                       static_cast<unsigned char>(recipe.mark) - letterIndex),
                  kGroupModulus);
}

inline std::string EncodePickTime(const Recipe& recipe, int letterIndex, const int offsets[kOffsetCount])
{
    std::string out(1, kPickTimePrefix);
    for (int n = 0; n < kOffsetCount; ++n) {
        int group = EncodeOffset(recipe, n, offsets[n], letterIndex);
        out += static_cast<char>('0' + group / 100);
        out += static_cast<char>('0' + group / 10 % 10);
        out += static_cast<char>('0' + group % 10);
    }
    return out;
}

// The three offsets of a "picktime"; false when it is not the prefix and
// nine digits. The offsets are not checked against their bounds here.
inline bool DecodePickTime(const Recipe& recipe, const std::string& pickTime, int letterIndex,
                           int offsets[kOffsetCount])
{
    if (pickTime.size() != static_cast<size_t>(kPickTimeFieldLength) || pickTime[0] != kPickTimePrefix) return false;
    for (int n = 0; n < kOffsetCount; ++n) {
        int group = 0;
        for (int d = 0; d < 3; ++d) {
            char c = pickTime[static_cast<size_t>(1 + 3 * n + d)];
            if (c < '0' || c > '9') return false;
            group = group * 10 + (c - '0');
        }
        offsets[n] = DecodeOffset(recipe, n, group, letterIndex);
    }
    return true;
}

// The pick-code key must be 16 hexadecimal digits; anything else (an
// unconfigured, empty key above all) would protect nothing.
inline bool KeyUsable(const std::string& key)
{
    if (key.size() != static_cast<size_t>(kKeyLength)) return false;
    for (char c : key) {
        bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex) return false;
    }
    return true;
}


// The key of known numbers for the recipe that `selector` (a pick code's
// first character, or none) names; "" when a number is out of its bound.
inline std::string KeyFor(const std::string& selector, const std::string& secure, int letterIndex,
                          const int offsets[kOffsetCount])
{
    std::string key;
    if (!BuildKey(RecipeFor(selector.empty() ? '\0' : selector[0]), secure, letterIndex, offsets, key))
        return std::string();
    return key;
}

}  // namespace pickcode

}  // namespace pro
