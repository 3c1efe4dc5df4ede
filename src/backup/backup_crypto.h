#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <array>
#include <optional>

namespace quillkey {

// What turning a backup password into a key costs (Argon2id): passes over the memory, and memory.
struct KdfParams
{
    quint32 opsLimit = 0;
    quint32 memLimitKiB = 0;

    friend bool operator==(const KdfParams&, const KdfParams&) = default;
};

// A key derived from a backup password, with the salt and cost it was derived with. The password
// itself is never kept; each copy of the key is wiped when it goes.
class BackupKey
{
public:
    static constexpr int kKeyBytes = 32;
    static constexpr int kSaltBytes = 16;
    // libsodium's interactive limits (2 passes, 64 MiB): paid once per password, not per backup.
    static const KdfParams kDefaultKdf;
    static constexpr int kMinimumPasswordLength = 8;

    // The message for a new password that is too short or not repeated the same; none when it is fine.
    [[nodiscard]] static std::optional<QString> checkNewPassword(const QString& password, const QString& repeated);

    // Derives with a new random salt. Throws FormatError for an empty password, StateError when the
    // memory for the derivation is missing.
    [[nodiscard]] static BackupKey derive(const QString& password, KdfParams params = kDefaultKdf);
    // Derives with the given salt: the salt of a backup being opened.
    [[nodiscard]] static BackupKey derive(const QString& password, QByteArrayView salt, KdfParams params);

    // The form kept in the secure store between runs: JSON text of the key, its salt and cost.
    [[nodiscard]] QString toRecord() const;
    // None for a blank record or one this version cannot read.
    [[nodiscard]] static std::optional<BackupKey> fromRecord(const QString& record);

    [[nodiscard]] const QByteArray& salt() const { return m_salt; }
    [[nodiscard]] KdfParams params() const { return m_params; }
    [[nodiscard]] const unsigned char* bytes() const { return m_key.data(); }

    BackupKey(const BackupKey& other) = default;
    BackupKey& operator=(const BackupKey& other) = default;
    ~BackupKey();

private:
    BackupKey() = default;

    std::array<unsigned char, kKeyBytes> m_key {};
    QByteArray m_salt;
    KdfParams m_params;
};

// The encrypted backup file: ASCII armour around a binary envelope.
//
//   -----BEGIN QUILLKEY ENCRYPTED BACKUP-----
//   base64, 64 characters a line
//   -----END QUILLKEY ENCRYPTED BACKUP-----
//
// The envelope (integers little-endian): the header "QKBACKUP", version (u16), KDF id (u8, 1 =
// Argon2id 1.3), cipher id (u8, 1 = XChaCha20-Poly1305), ops limit (u32), memory limit in KiB
// (u32), salt (16), nonce (24), key check (16), ciphertext length (u32); then the ciphertext, whose
// associated data is the whole 80-byte header; then a BLAKE2b-256 checksum of everything before it.
// The checksum tells a damaged copy from a wrong password, and the key check (a keyed hash of a
// fixed text) tells a wrong password from a changed file. Text is armoured because the file import
// reads text: a backup goes through the same pick-a-file import as every other format.
namespace BackupCrypto {

inline constexpr int kVersion = 1;
inline constexpr int kHeaderBytes = 80;

inline const QString kNotBackup = QStringLiteral("所选文件不是岚钥加密备份。");
inline const QString kTruncated = QStringLiteral("备份文件不完整，可能在复制时被截断。");
inline const QString kDamaged = QStringLiteral("备份文件已损坏或被改动，无法恢复。");
inline const QString kNewerVersion = QStringLiteral("这个备份来自更新版本的岚钥，请先更新岚钥再恢复。");
inline const QString kWrongPassword = QStringLiteral("备份密码不正确。");
inline const QString kNoPassword = QStringLiteral("请输入备份密码。");

// Whether the text (white space and a byte-order mark around it allowed) starts as a backup does.
// Says nothing about whether it is whole.
[[nodiscard]] bool looksLikeBackup(QByteArrayView text);

// The file's text for the plaintext, under the key, with a fresh random nonce.
[[nodiscard]] QByteArray seal(QByteArrayView plaintext, const BackupKey& key);

// The plaintext of a file, with the key derived from the password and the file's salt and cost.
// Throws FormatError with one of the messages above.
[[nodiscard]] QByteArray open(QByteArrayView file, const QString& password);
// The same with a key already derived; a file sealed under another salt or cost counts as damaged.
[[nodiscard]] QByteArray open(QByteArrayView file, const BackupKey& key);

} // namespace BackupCrypto

} // namespace quillkey
