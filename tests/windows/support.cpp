/*
 * Gives the Windows tests scratch folders and whole-file access: TempFolder takes its name from
 * uniqueName and deletes the folder recursively when destroyed, and the byte helpers work in
 * binary mode and throw runtime_error on failure.
 */
#include "support.h"

#include <atomic>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <windows.h>

namespace quillkey::test {

std::wstring uniqueName(const std::wstring& prefix)
{
    // Process id, tick count and an atomic counter together keep names apart across programs, runs
    // and threads.
    static std::atomic<unsigned> counter {0};
    return prefix + L"-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(GetTickCount64()) + L"-"
        + std::to_wstring(++counter);
}

TempFolder::TempFolder()
    : m_path(std::filesystem::temp_directory_path() / uniqueName(L"quillkey-test"))
{
    std::filesystem::create_directories(m_path);
}

TempFolder::~TempFolder()
{
    // The error_code overload does not throw, which a destructor needs; a folder that cannot be
    // removed is left behind.
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

std::filesystem::path programFolder()
{
    // Room for an extended-length path; resize trims the buffer to the length returned.
    std::wstring path(32768, L'\0');
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    path.resize(length);
    return std::filesystem::path(path).parent_path();
}

std::string readBytes(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot open " + file.string());
    }
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeBytes(const std::filesystem::path& file, const std::string& bytes)
{
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        throw std::runtime_error("cannot write " + file.string());
    }
}

} // namespace quillkey::test
