#pragma once
// Shared by the log writer tests: the log folder of the test prefix, the
// settings key, and reading a component's files back.
#include "core/log_file_parser.h"
#include "core/log_record.h"
#include "location/config_root.h"
#include "log/log_writer.h"
#include "platform/unique_resource.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <fstream>
#include <string>
#include <vector>

namespace logtest {

inline std::wstring LogDir() {
    return Device::Config::GetInstallDirectory() + L"\\logs\\";
}

// The settings key shared by every component.
inline std::wstring SettingsKey() {
    return Device::Config::GetConfigRoot() + L"\\DeploymentOptions";
}

inline void SetSetting(const wchar_t* name, DWORD value) {
    platform::UniqueRegKey key;
    ASSERT_EQ(::RegCreateKeyExW(HKEY_LOCAL_MACHINE, SettingsKey().c_str(), 0, nullptr, 0,
                                KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr, key.put(), nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(::RegSetValueExW(key.get(), name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                               sizeof(value)),
              ERROR_SUCCESS);
}

inline void ClearSettings() {
    platform::UniqueRegKey key;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, SettingsKey().c_str(), 0,
                        KEY_ALL_ACCESS | KEY_WOW64_64KEY, key.put()) != ERROR_SUCCESS)
        return;
    for (const wchar_t* name : {L"LogLevel", L"LogFileSize", L"LogObfuscationEnabled",
                                L"LogFileCount", L"LogSyncEnabled", L"WindowsEventLogEnabled"})
        ::RegDeleteValueW(key.get(), name);
}

// Creates the installation's log folder and removes every file of the component.
inline void PrepareLogDir(const std::wstring& component) {
    const std::wstring install = Device::Config::GetInstallDirectory();
    ::CreateDirectoryW(install.c_str(), nullptr);
    ::CreateDirectoryW((install + L"logs").c_str(), nullptr);
    WIN32_FIND_DATAW data;
    platform::UniqueFind find(::FindFirstFileW((LogDir() + component + L"*").c_str(), &data));
    if (!find) return;
    do {
        const std::wstring path = LogDir() + data.cFileName;
        if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            ::RemoveDirectoryW(path.c_str());
        else
            ::DeleteFileW(path.c_str());
    } while (::FindNextFileW(find.get(), &data));
}

inline std::vector<std::wstring> ListNames(const std::wstring& pattern) {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW data;
    platform::UniqueFind find(::FindFirstFileW((LogDir() + pattern).c_str(), &data));
    if (!find) return names;
    do names.push_back(data.cFileName);
    while (::FindNextFileW(find.get(), &data));
    std::sort(names.begin(), names.end());
    return names;
}

inline std::vector<uint8_t> ReadBytes(const std::wstring& path) {
    platform::UniqueFile file(::CreateFileW(path.c_str(), GENERIC_READ,
                                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                            nullptr, OPEN_EXISTING, 0, nullptr));
    std::vector<uint8_t> bytes;
    if (!file) return bytes;
    LARGE_INTEGER size{};
    ::GetFileSizeEx(file.get(), &size);
    bytes.resize(static_cast<size_t>(size.QuadPart));
    DWORD got = 0;
    if (!bytes.empty())
        ::ReadFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr);
    bytes.resize(got);
    return bytes;
}

// Reads a file in its format; damage shows up as lines starting with "DAMAGE".
inline std::vector<std::wstring> ReadLines(const std::wstring& path) {
    const bool scrambled = path.size() > 4 && path.substr(path.size() - 4) == L".enl";
    logging::LogFileParser parser(scrambled ? logging::LogFileFormat::kScrambled
                                            : logging::LogFileFormat::kPlain);
    parser.Feed(ReadBytes(path));
    parser.Finish();
    std::vector<std::wstring> lines;
    for (auto& item : parser.TakeItems())
        lines.push_back(item.kind == logging::LogReadItem::Kind::kDamage ? L"DAMAGE " + item.text
                                                                         : item.text);
    return lines;
}

// A log file in the plain or scrambled format holding these lines as they
// are, as a file planted in the folder would (the writer itself escapes the
// control characters of a caller's text).
inline void WriteLogFile(const std::wstring& path, const std::vector<std::wstring>& lines,
                         bool scrambled) {
    std::vector<uint8_t> bytes(std::begin(logging::kByteOrderMark),
                               std::end(logging::kByteOrderMark));
    for (const std::wstring& line : lines) {
        const auto record =
            scrambled ? logging::EncodeScrambledRecord(line) : logging::EncodePlainLine(line);
        bytes.insert(bytes.end(), record.begin(), record.end());
    }
    platform::UniqueFile f(
        ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    DWORD n = 0;
    ASSERT_TRUE(f &&
                ::WriteFile(f.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr));
}

// A rotated file with only the byte order mark; files made one after another
// get distinct creation times.
inline void MakeRotated(const std::wstring& name) {
    platform::UniqueFile f(::CreateFileW((LogDir() + name).c_str(), GENERIC_WRITE, 0, nullptr,
                                         CREATE_ALWAYS, 0, nullptr));
    ASSERT_TRUE(f);
    DWORD n = 0;
    ::WriteFile(f.get(), "\xFF\xFE", 2, &n, nullptr);
    ::Sleep(20);
}

inline int32_t Log(logging::CLogWriter& w, uint32_t levelWord, int32_t error, int32_t line,
                   const wchar_t* tag, const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    const int32_t r = w.Log(levelWord, error, line, tag, format, args);
    va_end(args);
    return r;
}

// Fresh log folder and settings for one component.
class LogDirFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        ClearSettings();
        PrepareLogDir(Component());
    }
    void TearDown() override {
        ClearSettings();
        PrepareLogDir(Component());
    }
    virtual std::wstring Component() const { return L"Scribe"; }
    static constexpr int32_t kScribe = 4;
    std::wstring Current(bool scrambled = false) const {
        return LogDir() + L"\\" + Component() + (scrambled ? L".enl" : L".log");
    }
};

}  // namespace logtest
