#pragma once

#include <string>

namespace login {

// Keeps the remembered credential hash (40 hexadecimal digits, which signs
// in exactly like the password) out of "account.ini". Protect gives the text
// to store in the file, Unprotect turns that text back into the hash.
//
// Two stored forms, chosen per write:
//  - "ss1:"  the hash lives in the desktop's secret service (default
//            collection, attributes application + account); the file holds
//            only this marker.
//  - "sb1:"  followed by URL-safe base64 of nonce || ciphertext: the hash
//            sealed (XChaCha20-Poly1305, bound to the account) with a random
//            per-user key kept in the user's data folder, never beside
//            "account.ini". Used when no secret service is reachable, when
//            its default collection is missing or locked, or when it does
//            not answer in time.
// Every call into the secret service is bounded in time and never opens an
// unlock prompt. All members are thread-safe.
class CredentialProtector {
public:
    CredentialProtector() = delete;

    // The text to store for this account's hash; empty when hash is not 40
    // hexadecimal digits or nothing could protect it (then `error`, when
    // given, gets why the key file could not be had: an errno). Never the
    // hash itself nor anything that looks like 40 hexadecimal digits.
    static std::string Protect(const std::string& account, const std::string& hash, int* error = nullptr);

    // The hash behind a stored text; empty when it cannot be recovered
    // (tampered, other account or key, secret gone, service unreachable).
    // An older plain value of exactly 40 hexadecimal digits comes back as is.
    static std::string Unprotect(const std::string& account, const std::string& stored);

    // Exactly 40 hexadecimal digits (either letter case).
    static bool IsLegacyPlain(const std::string& stored);

    // True when the stored text only points at a secret in the secret service.
    static bool IsInSecretService(const std::string& stored);

    // Removes this account's secret from the secret service, best effort.
    static void Forget(const std::string& account);

    // The per-user key file of the sealed form: $XDG_DATA_HOME/kiv/ (an
    // absolute XDG_DATA_HOME only) or $HOME/.local/share/kiv/, plus
    // "credential.key"; empty when neither variable is usable.
    static std::string KeyFilePath();

    // ---- test seams ----
    // False keeps every call away from the secret service, so only the key
    // file is used. On by default.
    static void SetSecretServiceEnabledForTest(bool enabled);
};

}  // namespace login
