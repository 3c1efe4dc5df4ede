#pragma once

#include "win32_error.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quillkey::win32 {

// The per-user secure store on Windows: one file per key in the user's local (not roaming)
// application data folder, encrypted with DPAPI for the current user. The Credential Manager cannot
// hold it: it caps a secret at 2,560 bytes and the vault document grows to hundreds of kilobytes.
//
// A write goes to a temporary file beside the target, is flushed to the disk and then swapped in,
// so a crash or a failed write leaves the previous text whole. A missing file is "no text"; a file
// that cannot be read or decrypted (another user's, another machine's, damaged) is an error, never
// "no text": the caller would otherwise start over and overwrite the data.
class DpapiFileStore
{
public:
    // The steps of a write, for the fault hook.
    enum class Step { Write, Flush, Swap };

    struct Options
    {
        // Where the files live; empty means defaultFolder().
        std::wstring folder;
        // Mixed into the encryption (with the key) so that another program of the same user cannot
        // simply ask DPAPI to open the files, and a file renamed to another key does not open.
        std::string entropy = "quillkey secure store v1";
        // For tests: called before each step of a write (for Step::Write before every piece, with
        // the bytes written so far); a non-zero Win32 error code fails that step as if the system
        // had returned it.
        std::function<unsigned long(Step step, std::size_t written)> fault;
    };

    // What kind of failure a StoreError is, so callers can say it in their own words.
    enum class Failure { Read, Decrypt, Encrypt, Write, TooLarge };

    class StoreError : public Win32Error
    {
    public:
        StoreError(Failure failure, const std::string& operation, unsigned long code)
            : Win32Error(operation, code)
            , m_failure(failure)
        { }
        [[nodiscard]] Failure failure() const { return m_failure; }

    private:
        Failure m_failure;
    };

    // Files above this size are refused rather than read into memory.
    static constexpr std::size_t kMaxFileSize = 64u * 1024u * 1024u;

    // In the default folder with the default entropy.
    DpapiFileStore();
    explicit DpapiFileStore(Options options);

    // The text (bytes) under the key, or none when there is no file for it. Throws StoreError.
    [[nodiscard]] std::optional<std::string> read(std::string_view key) const;
    // Replaces the text under the key, creating the folder when needed. Throws StoreError; the
    // previous text is then still there.
    void write(std::string_view key, std::string_view text) const;

    [[nodiscard]] const std::wstring& folder() const { return m_options.folder; }
    // The file of a key. Keys are letters, digits, '_', '-' and '.' (not first), at most 100 of
    // them; anything else throws std::invalid_argument.
    [[nodiscard]] std::wstring pathFor(std::string_view key) const;

    // "%LOCALAPPDATA%\quillkey": the same folder the app keeps its lock and legacy files in.
    // Throws Win32Error when the system does not know the folder.
    [[nodiscard]] static std::wstring defaultFolder();

private:
    [[nodiscard]] std::string entropyFor(std::string_view key) const;
    [[nodiscard]] unsigned long fault(Step step, std::size_t written) const;

    Options m_options;
};

} // namespace quillkey::win32
