#pragma once

#include "platform/clock.h"
#include "transfer/file_import.h"

#include <QByteArray>
#include <QCoro/QCoroTask>

#include <optional>

namespace quillkey {

class Navigator;
class VaultStore;

// The settings page's file import: the usual reader and add step, and for an encrypted backup the
// page that asks for its password first (it stays open on a wrong one).
namespace BackupRestore {

// A picked file's bytes into the vault. None when the user left the password page. Throws the
// reader's or the store's failure; nothing is stored then.
[[nodiscard]] QCoro::Task<std::optional<FileImportOutcome>> importBytes(
    Navigator& navigator, VaultStore& store, QByteArray bytes, Clock clock = systemClock());

} // namespace BackupRestore

} // namespace quillkey
