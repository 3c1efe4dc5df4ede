#pragma once

#include <filesystem>
#include <string>

namespace quillkey::test {

// A fresh folder under the temporary folder, removed with everything in it at the end.
class TempFolder
{
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    [[nodiscard]] const std::filesystem::path& path() const { return m_path; }
    [[nodiscard]] std::wstring native() const { return m_path.wstring(); }

private:
    std::filesystem::path m_path;
};

// The folder of the running test program (the helper program lives beside it).
[[nodiscard]] std::filesystem::path programFolder();

// A whole file's bytes, and writing them.
[[nodiscard]] std::string readBytes(const std::filesystem::path& file);
void writeBytes(const std::filesystem::path& file, const std::string& bytes);

// A name no other run uses at the same time.
[[nodiscard]] std::wstring uniqueName(const std::wstring& prefix);

} // namespace quillkey::test
