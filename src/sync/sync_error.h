#pragma once

#include "core/errors.h"

#include <QString>

namespace quillkey {

// The seven kinds of a failed sync run, as stored in the sync state and shown by the status card.
namespace sync_kind {
inline const QString kAuth = QStringLiteral("auth");
inline const QString kNetwork = QStringLiteral("network");
inline const QString kTimeout = QStringLiteral("timeout");
inline const QString kServer = QStringLiteral("server");
inline const QString kConflict = QStringLiteral("conflict");
inline const QString kResponse = QStringLiteral("response");
inline const QString kStorage = QStringLiteral("storage");
} // namespace sync_kind

// A status of the accounts resource that tells the run how it failed.
class SyncError : public AppError
{
public:
    explicit SyncError(QString kind)
        : AppError(kind)
        , m_kind(std::move(kind))
    { }
    [[nodiscard]] const QString& kind() const { return m_kind; }

private:
    QString m_kind;
};

// An answer of the accounts resource that cannot be read (no JSON, not a list, not an account, not
// the account that was sent). Kept apart from the store's format errors, which are local.
class AnswerFormatError : public FormatError
{
public:
    using FormatError::FormatError;
};

} // namespace quillkey
