#include "dpapi_file_store.h"

// The other system headers build on windows.h.
// clang-format off
#include <windows.h>
#include <dpapi.h>
#include <knownfolders.h>
#include <shlobj.h>
// clang-format on

#include <algorithm>
#include <stdexcept>

namespace quillkey::win32 {

namespace {

// Largest piece passed to ReadFile or WriteFile in one call, 65536 bytes.
constexpr DWORD kChunk = 64 * 1024;

// Closes a handle when it goes out of scope.
class Handle
{
public:
    explicit Handle(HANDLE handle)
        : m_handle(handle)
    { }
    ~Handle() { close(); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    // Both INVALID_HANDLE_VALUE (CreateFileW's failure value) and null count as no handle.
    [[nodiscard]] bool valid() const { return m_handle != INVALID_HANDLE_VALUE && m_handle != nullptr; }
    [[nodiscard]] HANDLE get() const { return m_handle; }
    void close()
    {
        if (valid()) {
            CloseHandle(m_handle);
        }
        // Resetting to INVALID_HANDLE_VALUE makes a second close() do nothing, which write relies
        // on when abandon closes a file that is already closed.
        m_handle = INVALID_HANDLE_VALUE;
    }

private:
    HANDLE m_handle;
};

// DPAPI's output buffer, wiped before it goes back to the system (it may hold the plain text).
class LocalBlob
{
public:
    DATA_BLOB blob {};
    LocalBlob() = default;
    ~LocalBlob()
    {
        if (blob.pbData) {
            SecureZeroMemory(blob.pbData, blob.cbData);
            LocalFree(blob.pbData);
        }
    }
    LocalBlob(const LocalBlob&) = delete;
    LocalBlob& operator=(const LocalBlob&) = delete;
};

// The blob only points into the caller's bytes without copying them, so those bytes must outlive
// every use of the blob.
DATA_BLOB blobOf(std::string_view bytes)
{
    DATA_BLOB blob;
    blob.cbData = static_cast<DWORD>(bytes.size());
    // DPAPI takes a non-const pointer but does not write through it.
    blob.pbData = reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()));
    return blob;
}

bool validKey(std::string_view key)
{
    // Empty keys, keys over 100 characters and keys starting with '.' are refused, and only the
    // listed characters pass. The key therefore stays a plain file name in the folder: "vault"
    // becomes "vault.dpapi", while "../x" and "a/b" throw.
    if (key.empty() || key.size() > 100 || key.front() == '.') {
        return false;
    }
    return std::all_of(key.begin(), key.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'
            || c == '.';
    });
}

[[noreturn]] void fail(DpapiFileStore::Failure failure, const std::string& operation, DWORD code)
{
    throw DpapiFileStore::StoreError(failure, operation, code);
}

} // namespace

DpapiFileStore::DpapiFileStore()
    : DpapiFileStore(Options {})
{ }

DpapiFileStore::DpapiFileStore(Options options)
    : m_options(std::move(options))
{
    if (m_options.folder.empty()) {
        m_options.folder = defaultFolder();
    }
    // Trailing slashes are dropped so pathFor adds exactly one '\'. The size > 3 bound keeps a
    // root such as "C:\" (3 characters) whole, while "D:\data\\" becomes "D:\data".
    while (m_options.folder.size() > 3 && (m_options.folder.back() == L'\\' || m_options.folder.back() == L'/')) {
        m_options.folder.pop_back();
    }
}

std::wstring DpapiFileStore::defaultFolder()
{
    PWSTR path = nullptr;
    const HRESULT result = SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_DEFAULT, nullptr, &path);
    if (FAILED(result) || !path) {
        CoTaskMemFree(path);
        // The HRESULT itself is passed as the error code; CoTaskMemFree accepts a null path.
        throw Win32Error("SHGetKnownFolderPath(LocalAppData)", static_cast<unsigned long>(result));
    }
    std::wstring folder(path);
    CoTaskMemFree(path);
    return folder + L"\\quillkey";
}

std::wstring DpapiFileStore::pathFor(std::string_view key) const
{
    if (!validKey(key)) {
        throw std::invalid_argument("secure store key must be letters, digits, '_', '-' or '.'");
    }
    // For example, key "vault" maps to "<folder>\vault.dpapi".
    return m_options.folder + L'\\' + widen(std::string(key)) + L".dpapi";
}

std::string DpapiFileStore::entropyFor(std::string_view key) const
{
    std::string entropy = m_options.entropy;
    // The NUL keeps the boundary between the two parts, so entropy "ab" with key "c" differs from
    // "a" with "bc". With the defaults and key "vault", the bytes are "quillkey secure store v1",
    // a NUL, then "vault".
    entropy.push_back('\0');
    entropy.append(key);
    return entropy;
}

unsigned long DpapiFileStore::fault(Step step, std::size_t written) const
{
    // Without a hook every step reports 0, meaning no injected error.
    return m_options.fault ? m_options.fault(step, written) : 0;
}

std::optional<std::string> DpapiFileStore::read(std::string_view key) const
{
    const std::wstring path = pathFor(key);
    // Sharing delete lets a writer swap the file while someone still reads the old one.
    Handle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
        FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) {
        const DWORD error = GetLastError();
        // Only a missing file or folder means no text; any other open failure, such as access
        // denied, throws Read.
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
            return std::nullopt;
        }
        fail(Failure::Read, "CreateFileW (open for reading)", error);
    }
    LARGE_INTEGER size {};
    if (!GetFileSizeEx(file.get(), &size)) {
        fail(Failure::Read, "GetFileSizeEx", GetLastError());
    }
    // The size is checked before the buffer is allocated, so a file over 64 MiB never gets read
    // into memory.
    if (size.QuadPart < 0 || static_cast<unsigned long long>(size.QuadPart) > kMaxFileSize) {
        fail(Failure::TooLarge, "reading a file above the size limit", ERROR_FILE_TOO_LARGE);
    }
    std::string encrypted(static_cast<std::size_t>(size.QuadPart), '\0');
    std::size_t done = 0;
    while (done < encrypted.size()) {
        DWORD got = 0;
        const DWORD want = static_cast<DWORD>(std::min<std::size_t>(encrypted.size() - done, kChunk));
        if (!ReadFile(file.get(), encrypted.data() + done, want, &got, nullptr)) {
            fail(Failure::Read, "ReadFile", GetLastError());
        }
        // A read of 0 bytes means end of file. If the file shrank after GetFileSizeEx, the buffer
        // is cut to what was actually read.
        if (got == 0) {
            break;
        }
        done += got;
    }
    encrypted.resize(done);

    DATA_BLOB input = blobOf(encrypted);
    const std::string entropyText = entropyFor(key);
    DATA_BLOB entropy = blobOf(entropyText);
    LocalBlob output;
    SetLastError(ERROR_SUCCESS);
    // An empty file throws Decrypt with ERROR_INVALID_DATA instead of being read as no text.
    if (encrypted.empty()
        || !CryptUnprotectData(&input, nullptr, &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &output.blob)) {
        const DWORD error = encrypted.empty() ? static_cast<DWORD>(ERROR_INVALID_DATA) : GetLastError();
        fail(Failure::Decrypt, "CryptUnprotectData", error);
    }
    // The plain bytes are copied out; LocalBlob's destructor then wipes and frees DPAPI's buffer.
    return std::string(reinterpret_cast<const char*>(output.blob.pbData), output.blob.cbData);
}

void DpapiFileStore::write(std::string_view key, std::string_view text) const
{
    const std::wstring path = pathFor(key);
    // Plain text is capped at half the file limit (32 MiB), leaving room for the encryption's
    // overhead.
    if (text.size() > kMaxFileSize / 2) {
        fail(Failure::TooLarge, "writing a text above the size limit", ERROR_FILE_TOO_LARGE);
    }

    DATA_BLOB input = blobOf(text);
    const std::string entropyText = entropyFor(key);
    DATA_BLOB entropy = blobOf(entropyText);
    LocalBlob encrypted;
    // Encrypting before touching the disk means a failure here leaves the folder and the old file
    // untouched. "quillkey" is the description stored inside the blob.
    if (!CryptProtectData(
            &input, L"quillkey", &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &encrypted.blob)) {
        fail(Failure::Encrypt, "CryptProtectData", GetLastError());
    }

    const int created = SHCreateDirectoryExW(nullptr, m_options.folder.c_str(), nullptr);
    // A folder that already exists is not an error.
    if (created != ERROR_SUCCESS && created != ERROR_ALREADY_EXISTS && created != ERROR_FILE_EXISTS) {
        fail(Failure::Write, "SHCreateDirectoryExW", static_cast<DWORD>(created));
    }

    // One temporary name per key: a file left by a crashed write is simply written over, and two
    // writers of the same key cannot both hold it (no sharing).
    const std::wstring temporary = path + L".tmp";
    Handle file(
        CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) {
        fail(Failure::Write, "CreateFileW (temporary file)", GetLastError());
    }
    // Closes and deletes the temporary file before throwing Write, so after any later failure only
    // the old target remains.
    const auto abandon = [&](const std::string& operation, DWORD error) {
        file.close();
        DeleteFileW(temporary.c_str());
        fail(Failure::Write, operation, error);
    };

    std::size_t written = 0;
    while (written < encrypted.blob.cbData) {
        // The hook runs before every piece. For example, a 150,000-byte blob is written as 65536,
        // 65536 and 18928 bytes, with the hook seeing written = 0, 65536 and 131072.
        if (const DWORD injected = fault(Step::Write, written)) {
            abandon("WriteFile", injected);
        }
        const DWORD piece = std::min<DWORD>(encrypted.blob.cbData - static_cast<DWORD>(written), kChunk);
        DWORD put = 0;
        // A write that reports 0 bytes counts as a failure, so the loop cannot spin without
        // progress.
        if (!WriteFile(file.get(), encrypted.blob.pbData + written, piece, &put, nullptr) || put == 0) {
            abandon("WriteFile", GetLastError());
        }
        written += put;
    }
    if (const DWORD injected = fault(Step::Flush, written)) {
        abandon("FlushFileBuffers", injected);
    }
    // The data is flushed before the swap so the new bytes are on disk before the name points to
    // them.
    if (!FlushFileBuffers(file.get())) {
        abandon("FlushFileBuffers", GetLastError());
    }
    // The file must be closed before the swap: it was opened without sharing, so ReplaceFileW or
    // MoveFileExW could not otherwise take it.
    file.close();

    if (const DWORD injected = fault(Step::Swap, written)) {
        abandon("ReplaceFileW", injected);
    }
    // ReplaceFileW keeps the replaced file's identity (security, attributes); the first write has
    // nothing to replace and moves the file into place, as does a write whose target vanished.
    const bool exists = GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
    if (exists
        && ReplaceFileW(path.c_str(), temporary.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr)) {
        return;
    }
    // ReplaceFileW failing with ERROR_FILE_NOT_FOUND means the target vanished after the attribute
    // check, so the code falls through to the move. Any other failure abandons the write.
    if (exists && GetLastError() != ERROR_FILE_NOT_FOUND) {
        abandon("ReplaceFileW", GetLastError());
    }
    // MOVEFILE_REPLACE_EXISTING covers a target that reappeared meanwhile; MOVEFILE_WRITE_THROUGH
    // returns only once the move is on disk.
    if (!MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        abandon("MoveFileExW", GetLastError());
    }
}

} // namespace quillkey::win32
