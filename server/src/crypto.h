#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <semaphore>
#include <stdexcept>
#include <string>
#include <string_view>

namespace quillkey::cloud {

enum class Base64 { Standard, UrlNoPadding };
// The one base64 encoder: sealed values, tokens and mail (standard, padded, by default).
[[nodiscard]] std::string base64Encode(std::string_view bytes, Base64 variant = Base64::Standard);

// Must run once before any other function here (initialises libsodium).
void initCrypto();

// 256 random bits as 43 characters of unpadded base64url: the bearer tokens.
[[nodiscard]] std::string randomToken();
// Six decimal digits, uniformly drawn.
[[nodiscard]] std::string randomCode();
// A random version-4 UUID in its 36-character lower-case form.
[[nodiscard]] std::string randomUuid();
[[nodiscard]] std::string sha256Hex(std::string_view data);
[[nodiscard]] bool constantTimeEquals(std::string_view a, std::string_view b);

class CryptoError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The service's data key (32 random bytes in a file of mode 0600). Sub-keys derived from it seal
// account records (XChaCha20-Poly1305) and key the hashes of e-mailed codes.
class DataKey
{
public:
    static constexpr std::size_t kSize = 32;

    // Reads the key file, or creates it (mode 0600, parent folders 0700) when it does not exist.
    // Refuses a file of the wrong size or one that others may read.
    [[nodiscard]] static DataKey loadOrCreate(const std::string& path);
    [[nodiscard]] static DataKey fromBytes(const std::array<unsigned char, kSize>& bytes);

    DataKey(const DataKey&) = default;
    DataKey& operator=(const DataKey&) = default;
    ~DataKey();

    // "v1." + base64(nonce || ciphertext); `context` is bound to the ciphertext (row identity)
    // so a sealed value cannot be moved to another row.
    [[nodiscard]] std::string seal(std::string_view plaintext, std::string_view context) const;
    // Throws CryptoError when the value was altered, moved or sealed under another key.
    [[nodiscard]] std::string open(std::string_view sealed, std::string_view context) const;
    // Keyed hash (HMAC-SHA-256, hex) for codes: a database dump cannot be brute-forced offline.
    [[nodiscard]] std::string codeHash(std::string_view message) const;
    // Identifies the key without revealing it; stored in the database to catch a wrong key file.
    [[nodiscard]] std::string checkValue() const;

private:
    DataKey() = default;
    std::array<unsigned char, 32> m_sealKey {};
    std::array<unsigned char, 32> m_codeKey {};
    std::array<unsigned char, 32> m_checkKey {};
};

class HasherBusy : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Argon2id password hashes. At most `concurrency` hashes run at once so a flood of sign-ins
// cannot take every core from the sync requests; a caller waits at most `maxWait` for a slot.
class PasswordHasher
{
public:
    PasswordHasher(int concurrency, std::chrono::milliseconds maxWait);

    [[nodiscard]] std::string hash(std::string_view password);
    [[nodiscard]] bool verify(const std::string& encoded, std::string_view password);
    // Spends the same work as a real verification, for unknown addresses.
    void verifyDummy(std::string_view password);

    [[nodiscard]] int waiting() const { return m_waiting.load(); }
    [[nodiscard]] int running() const { return m_running.load(); }

    static constexpr unsigned long long kOpsLimit = 2;
    static constexpr std::size_t kMemLimit = 19ULL * 1024 * 1024;

private:
    class Slot;
    std::counting_semaphore<1024> m_slots;
    std::atomic<int> m_waiting {0};
    std::atomic<int> m_running {0};
    std::chrono::milliseconds m_maxWait;
    std::string m_dummyHash;
};

} // namespace quillkey::cloud
