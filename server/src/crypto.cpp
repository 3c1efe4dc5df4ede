/*
 * Collects the service's cryptography on top of libsodium: random tokens, codes and UUIDs, hex and
 * base64 helpers, and a data key read from or created in a private file. The key file's 32 bytes
 * are split into three sub-keys, one sealing values with XChaCha20-Poly1305 bound to a context,
 * one keying HMAC hashes of codes, and one producing a check value. PasswordHasher runs Argon2id
 * behind a counting semaphore, with an RAII slot that keeps waiting and running counts and gives
 * up after a bounded wait. initCrypto() is expected to run before the rest.
 */
#include "crypto.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace quillkey::cloud {

namespace {

// Exactly eight bytes with no terminating NUL; changing them changes every derived sub-key, so
// existing sealed values and code hashes would no longer match.
constexpr char kKdfContext[crypto_kdf_CONTEXTBYTES] = {'q', 'k', 'c', 'l', 'o', 'u', 'd', '1'};

std::string toHex(const unsigned char* data, std::size_t size)
{
    // sodium_bin2hex writes a terminating NUL, so the buffer is one longer and then trimmed; 16
    // bytes give a 33-byte buffer and 32 hex digits.
    std::string hex(size * 2 + 1, '\0');
    sodium_bin2hex(hex.data(), hex.size(), data, size);
    hex.resize(size * 2);
    return hex;
}

// Closes its descriptor on every way out of a scope.
class FileDescriptor
{
public:
    explicit FileDescriptor(int fd)
        : m_fd(fd)
    { }
    ~FileDescriptor()
    {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    [[nodiscard]] int get() const { return m_fd; }
    [[nodiscard]] bool valid() const { return m_fd >= 0; }
    // Closes now and tells whether that worked (a write is only durable once close succeeded).
    bool close()
    {
        const int fd = std::exchange(m_fd, -1);
        return ::close(fd) == 0;
    }

private:
    int m_fd;
};

// Ciphertext is not secret, so a plain table decoder will do; libsodium's constant-time one was
// the largest single cost of listing accounts.
bool decodeBase64(std::string_view text, std::vector<unsigned char>& out, std::size_t& size)
{
    // Built once; every byte outside the standard alphabet maps to -1 and is rejected below.
    static const auto table = [] {
        std::array<signed char, 256> values {};
        values.fill(-1);
        const std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (std::size_t i = 0; i < alphabet.size(); ++i) {
            values[static_cast<unsigned char>(alphabet[i])] = static_cast<signed char>(i);
        }
        return values;
    }();
    while (!text.empty() && text.back() == '=') {
        text.remove_suffix(1);
    }
    // One leftover character carries only 6 bits, which cannot end any valid encoding.
    if (text.size() % 4 == 1) {
        return false;
    }
    // An upper bound on the decoded size; 43 characters give room for 32 bytes, and `size` reports
    // what was actually written.
    out.resize(text.size() * 3 / 4);
    size = 0;
    unsigned value = 0;
    int bits = 0;
    for (const char c : text) {
        const int digit = table[static_cast<unsigned char>(c)];
        if (digit < 0) {
            return false;
        }
        value = (value << 6) | static_cast<unsigned>(digit);
        bits += 6;
        // Each digit adds 6 bits; once 8 are pending the top byte is emitted, and any final
        // leftover bits are dropped.
        if (bits >= 8) {
            bits -= 8;
            out[size++] = static_cast<unsigned char>((value >> bits) & 0xFF);
        }
    }
    return true;
}

std::string systemMessage(const std::string& what, const std::string& path)
{
    return what + " " + path + ": " + std::strerror(errno);
}

void createPrivateFolders(const std::filesystem::path& folder)
{
    if (folder.empty() || std::filesystem::exists(folder)) {
        return;
    }
    // Parents are created first, each with mode 0700; EEXIST is tolerated in case another process
    // made the folder meanwhile.
    createPrivateFolders(folder.parent_path());
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        throw CryptoError(systemMessage("cannot create folder", folder.string()));
    }
}

void readExactly(int fd, unsigned char* data, std::size_t size, const std::string& path)
{
    std::size_t done = 0;
    while (done < size) {
        const auto got = ::read(fd, data + done, size - done);
        // A read interrupted by a signal is retried; end of file or an error throws.
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            throw CryptoError("data key file " + path + " is shorter than 32 bytes");
        }
        done += static_cast<std::size_t>(got);
    }
}

} // namespace

std::string base64Encode(std::string_view bytes, Base64 variant)
{
    const int sodiumVariant
        = variant == Base64::UrlNoPadding ? sodium_base64_VARIANT_URLSAFE_NO_PADDING : sodium_base64_VARIANT_ORIGINAL;
    // The encoded length includes a terminating NUL, which the strlen trim below removes.
    std::string text(sodium_base64_encoded_len(bytes.size(), sodiumVariant), '\0');
    sodium_bin2base64(
        text.data(), text.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), sodiumVariant);
    text.resize(std::strlen(text.c_str()));
    return text;
}

void initCrypto()
{
    if (sodium_init() < 0) {
        throw CryptoError("libsodium could not be initialised");
    }
}

std::string randomToken()
{
    unsigned char bytes[32];
    // 32 random bytes encode to 43 unpadded base64url characters; the raw bytes are wiped
    // afterwards.
    randombytes_buf(bytes, sizeof bytes);
    auto text
        = base64Encode(std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes), Base64::UrlNoPadding);
    sodium_memzero(bytes, sizeof bytes);
    return text;
}

std::string randomCode()
{
    char text[8];
    // randombytes_uniform draws from 0 to 999999 without bias and %06u pads with zeros, so 4521
    // becomes "004521"; eight bytes hold six digits and the NUL.
    std::snprintf(text, sizeof text, "%06u", static_cast<unsigned>(randombytes_uniform(1000000)));
    return text;
}

std::string randomUuid()
{
    unsigned char b[16];
    randombytes_buf(b, sizeof b);
    // Sets the version nibble to 4 and the variant bits to binary 10.
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
    const auto hex = toHex(b, sizeof b);
    return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-"
        + hex.substr(20);
}

std::string sha256Hex(std::string_view data)
{
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(data.data()), data.size());
    return toHex(digest, sizeof digest);
}

bool constantTimeEquals(std::string_view a, std::string_view b)
{
    // Unequal lengths return at once, so only the contents are compared in constant time.
    if (a.size() != b.size()) {
        return false;
    }
    return a.empty() || sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

DataKey DataKey::loadOrCreate(const std::string& path)
{
    std::array<unsigned char, kSize> bytes {};
    // O_NOFOLLOW refuses a symbolic link as the key file itself.
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    // Only a missing file leads to creation; any other open failure throws below.
    if (!fd.valid() && errno == ENOENT) {
        createPrivateFolders(std::filesystem::path(path).parent_path());
        // O_EXCL fails rather than overwrite a file another process created in between.
        FileDescriptor created(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!created.valid()) {
            throw CryptoError(systemMessage("cannot create data key file", path));
        }
        randombytes_buf(bytes.data(), bytes.size());
        // Write, fsync and close must all succeed; otherwise the file is removed so a later start
        // does not find a short key, which the size check would refuse.
        const bool ok = ::write(created.get(), bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size())
            && ::fsync(created.get()) == 0 && created.close();
        if (!ok) {
            ::unlink(path.c_str());
            throw CryptoError(systemMessage("cannot write data key file", path));
        }
        auto key = fromBytes(bytes);
        sodium_memzero(bytes.data(), bytes.size());
        return key;
    }
    if (!fd.valid()) {
        throw CryptoError(systemMessage("cannot open data key file", path));
    }
    struct stat info
    {
    };
    // Checks the already opened descriptor, so the file inspected is the one read.
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        throw CryptoError("data key file " + path + " is not a regular file");
    }
    if ((info.st_mode & 077) != 0) {
        throw CryptoError("data key file " + path + " may be read by others; make it mode 0600");
    }
    if (info.st_size != static_cast<off_t>(kSize)) {
        throw CryptoError("data key file " + path + " must hold exactly 32 bytes");
    }
    readExactly(fd.get(), bytes.data(), bytes.size(), path);
    auto key = fromBytes(bytes);
    sodium_memzero(bytes.data(), bytes.size());
    return key;
}

DataKey DataKey::fromBytes(const std::array<unsigned char, kSize>& bytes)
{
    DataKey key;
    // Sub-key ids 1, 2 and 3 under one context give three independent keys from the same master
    // bytes.
    crypto_kdf_derive_from_key(key.m_sealKey.data(), key.m_sealKey.size(), 1, kKdfContext, bytes.data());
    crypto_kdf_derive_from_key(key.m_codeKey.data(), key.m_codeKey.size(), 2, kKdfContext, bytes.data());
    crypto_kdf_derive_from_key(key.m_checkKey.data(), key.m_checkKey.size(), 3, kKdfContext, bytes.data());
    return key;
}

DataKey::~DataKey()
{
    sodium_memzero(m_sealKey.data(), m_sealKey.size());
    sodium_memzero(m_codeKey.data(), m_codeKey.size());
    sodium_memzero(m_checkKey.data(), m_checkKey.size());
}

std::string DataKey::seal(std::string_view plaintext, std::string_view context) const
{
    constexpr auto nonceSize = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
    // Room for a 24-byte nonce, the ciphertext and a 16-byte tag; a 10-byte plaintext makes 50
    // bytes, 68 base64 characters after "v1.".
    std::vector<unsigned char> out(nonceSize + plaintext.size() + crypto_aead_xchacha20poly1305_ietf_ABYTES);
    randombytes_buf(out.data(), nonceSize);
    unsigned long long cipherSize = 0;
    // The random nonce at the front of `out` is passed as the public nonce and `context` as
    // additional data, so opening needs the same context.
    crypto_aead_xchacha20poly1305_ietf_encrypt(out.data() + nonceSize, &cipherSize,
        reinterpret_cast<const unsigned char*>(plaintext.data()), plaintext.size(),
        reinterpret_cast<const unsigned char*>(context.data()), context.size(), nullptr, out.data(), m_sealKey.data());
    return "v1." + base64Encode(std::string_view(reinterpret_cast<const char*>(out.data()), nonceSize + cipherSize));
}

std::string DataKey::open(std::string_view sealed, std::string_view context) const
{
    constexpr auto nonceSize = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
    if (sealed.substr(0, 3) != "v1.") {
        throw CryptoError("sealed value has an unknown format");
    }
    const auto text = sealed.substr(3);
    // The encoded length always exceeds the decoded length, so this buffer suffices.
    std::vector<unsigned char> raw(text.size());
    std::size_t rawSize = 0;
    // Anything shorter than nonce plus tag (40 bytes) cannot hold a ciphertext.
    if (!decodeBase64(text, raw, rawSize) || rawSize < nonceSize + crypto_aead_xchacha20poly1305_ietf_ABYTES) {
        throw CryptoError("sealed value is malformed");
    }
    std::string plain(rawSize - nonceSize - crypto_aead_xchacha20poly1305_ietf_ABYTES, '\0');
    unsigned long long plainSize = 0;
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(reinterpret_cast<unsigned char*>(plain.data()), &plainSize, nullptr,
            raw.data() + nonceSize, rawSize - nonceSize, reinterpret_cast<const unsigned char*>(context.data()),
            context.size(), raw.data(), m_sealKey.data())
        != 0) {
        throw CryptoError("sealed value does not open under this data key");
    }
    plain.resize(plainSize);
    return plain;
}

std::string DataKey::codeHash(std::string_view message) const
{
    unsigned char mac[crypto_auth_hmacsha256_BYTES];
    crypto_auth_hmacsha256_state state;
    crypto_auth_hmacsha256_init(&state, m_codeKey.data(), m_codeKey.size());
    crypto_auth_hmacsha256_update(&state, reinterpret_cast<const unsigned char*>(message.data()), message.size());
    crypto_auth_hmacsha256_final(&state, mac);
    // 32 MAC bytes become 64 hex digits.
    return toHex(mac, sizeof mac);
}

std::string DataKey::checkValue() const
{
    // A fixed label, so one key file yields the same check value on every start.
    static constexpr std::string_view label = "quillkey-cloud data key check";
    unsigned char mac[crypto_auth_hmacsha256_BYTES];
    crypto_auth_hmacsha256_state state;
    crypto_auth_hmacsha256_init(&state, m_checkKey.data(), m_checkKey.size());
    crypto_auth_hmacsha256_update(&state, reinterpret_cast<const unsigned char*>(label.data()), label.size());
    crypto_auth_hmacsha256_final(&state, mac);
    return toHex(mac, sizeof mac);
}

class PasswordHasher::Slot
{
public:
    explicit Slot(PasswordHasher& owner)
        : m_owner(owner)
    {
        // The waiting count covers only the time spent blocked on the semaphore.
        ++m_owner.m_waiting;
        const bool acquired = m_owner.m_slots.try_acquire_for(m_owner.m_maxWait);
        --m_owner.m_waiting;
        // After m_maxWait without a free slot HasherBusy is thrown, and the destructor does not
        // run, so no slot is released.
        if (!acquired) {
            throw HasherBusy("password hashing is saturated");
        }
        ++m_owner.m_running;
    }
    ~Slot()
    {
        --m_owner.m_running;
        m_owner.m_slots.release();
    }
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;

private:
    PasswordHasher& m_owner;
};

PasswordHasher::PasswordHasher(int concurrency, std::chrono::milliseconds maxWait)
    : m_slots(std::clamp(concurrency, 1, 1024))
    , m_maxWait(maxWait)
{
    // A fixed hash of random bytes; verifying against it costs what a real check costs.
    m_dummyHash = hash(randomToken());
}

std::string PasswordHasher::hash(std::string_view password)
{
    Slot slot(*this);
    char out[crypto_pwhash_STRBYTES];
    // The algorithm and limits are written into the encoded NUL-terminated string that `out`
    // receives.
    if (crypto_pwhash_str_alg(out, password.data(), password.size(), kOpsLimit, kMemLimit, crypto_pwhash_ALG_ARGON2ID13)
        != 0) {
        throw CryptoError("out of memory while hashing a password");
    }
    return out;
}

bool PasswordHasher::verify(const std::string& encoded, std::string_view password)
{
    Slot slot(*this);
    // The limits are read back from `encoded`, so hashes made with other settings still verify.
    return crypto_pwhash_str_verify(encoded.c_str(), password.data(), password.size()) == 0;
}

void PasswordHasher::verifyDummy(std::string_view password)
{
    (void)verify(m_dummyHash, password);
}

} // namespace quillkey::cloud
