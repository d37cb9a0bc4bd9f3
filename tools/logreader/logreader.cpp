// logreader: prints the library's log files (plain ".log" and scrambled ".enl")
// as UTF-8 text, a component's rotated files oldest first and then its current
// file, optionally filtered by level and text, and can keep following the
// current file across rotations.
#include "cli.h"
#include "core/log_file_parser.h"
#include "core/names.h"
#include "location/config_root.h"
#include "platform/unique_resource.h"
#include "policy/library_startup.h"

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <memory>
#include <string>
#include <vector>

namespace {

using logging::LogFileFormat;
using logging::LogFileParser;
using logging::LogFilter;
using logging::LogReadItem;

constexpr const wchar_t* kUsage =
    L"usage: logreader [--level N] [--text TEXT] [--follow] [--dir DIR] TARGET...\n"
    L"  TARGET     a log file (.log plain, .enl scrambled), or a component name\n"
    L"             (Keywarden, VESKAccess, Lookout, Tally, Scribe): its rotated files,\n"
    L"             oldest first, then its current file, read from DIR\n"
    L"  --dir DIR  folder of the component files (default: the installation's logs folder)\n"
    L"  --level N  only lines of level N or more important (rotation notices always show)\n"
    L"  --text T   only lines that contain T (case-insensitive)\n"
    L"  --follow   keep printing lines appended to the last target, across rotations\n"
    L"Output is UTF-8; control characters (TAB too) and bidirectional formatting\n"
    L"characters are shown as \\xHH or \\uHHHH, and a backslash that would read as\n"
    L"such an escape as \\x5C. Damaged or cut-off stretches are reported in place as\n"
    L"'logreader: damage in FILE at offset N (M bytes): REASON'.\n"
    L"examples:\n"
    L"  logreader --level 3 Keywarden\n"
    L"  logreader --text pmsRet --follow Keywarden\n"
    L"  logreader \"C:\\Program Files\\Orvantis\\logs\\VESKAccess.enl\"\n"
    L"Exit code: 0 read cleanly, 1 damage was reported, 2 bad usage or unreadable file.\n";
constexpr wchar_t kTool[] = L"logreader";

struct Options {
    LogFilter filter;
    bool follow = false;
    std::wstring dir;
    std::vector<std::wstring> targets;
};

class Output {
  public:
    Output() : out_(::GetStdHandle(STD_OUTPUT_HANDLE)) {
        DWORD mode = 0;
        if (::GetConsoleMode(out_, &mode)) ::SetConsoleOutputCP(CP_UTF8);
    }
    void Write(const std::string& utf8) {
        DWORD written = 0;
        ::WriteFile(out_, utf8.data(), static_cast<DWORD>(utf8.size()), &written, nullptr);
    }
    void Line(std::wstring_view text) { Write(logging::ToUtf8(cli::Line(text))); }

  private:
    HANDLE out_;
};

struct Reader {
    Output out;
    LogFilter filter;
    bool damaged = false;

    void Print(const std::wstring& path, std::vector<LogReadItem> items) {
        for (const LogReadItem& item : items) {
            if (item.kind == LogReadItem::Kind::kDamage) {
                damaged = true;
                out.Line(L"logreader: damage in " + path + L" at offset " +
                         std::to_wstring(item.offset) + L" (" + std::to_wstring(item.length) +
                         L" bytes): " + item.text);
            } else if (logging::PassesFilter(filter, item.text)) {
                out.Line(item.text);
            }
        }
    }
};

LogFileFormat FormatOf(const std::wstring& path) {
    return zozad::EndsWithIgnoreCase(path, L".enl") ? LogFileFormat::kScrambled
                                                    : LogFileFormat::kPlain;
}

platform::UniqueFile OpenShared(const std::wstring& path) {
    // Share everything so that writers can keep appending, rotating and pruning.
    return platform::UniqueFile(::CreateFileW(
        path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}

// Feeds everything that can be read now; false on a read error.
bool Drain(HANDLE file, LogFileParser& parser) {
    std::vector<uint8_t> chunk(1 << 16);
    for (;;) {
        DWORD got = 0;
        if (!::ReadFile(file, chunk.data(), static_cast<DWORD>(chunk.size()), &got, nullptr))
            return false;
        if (got == 0) return true;
        parser.Feed(std::span<const uint8_t>(chunk.data(), got));
    }
}

bool IsComponentName(const std::wstring& target) {
    if (target.find_first_of(L"\\/:.") != std::wstring::npos) return false;
    return !target.empty();
}

std::wstring JoinPath(const std::wstring& dir, const std::wstring& name) {
    if (dir.empty()) return name;
    return dir.back() == L'\\' || dir.back() == L'/' ? dir + name : dir + L"\\" + name;
}

// The component's files in reading order, full paths.
std::vector<std::wstring> ComponentFiles(const std::wstring& dir, const std::wstring& component) {
    std::vector<logging::ListedLogFile> listed;
    WIN32_FIND_DATAW data;
    platform::UniqueFind find(::FindFirstFileW(JoinPath(dir, component + L"*").c_str(), &data));
    if (find) {
        do {
            if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
            const uint64_t written =
                (static_cast<uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
                data.ftLastWriteTime.dwLowDateTime;
            listed.push_back({data.cFileName, written});
        } while (::FindNextFileW(find.get(), &data));
    }
    std::vector<std::wstring> paths;
    for (const std::wstring& name : logging::OrderComponentFiles(listed, component))
        paths.push_back(JoinPath(dir, name));
    return paths;
}

bool SameFile(HANDLE a, HANDLE b) {
    BY_HANDLE_FILE_INFORMATION ia{}, ib{};
    if (!::GetFileInformationByHandle(a, &ia) || !::GetFileInformationByHandle(b, &ib))
        return false;
    // The file index alone: both files are in one folder, Wine reports volume
    // serial 0 through a handle whose file was renamed since it was opened, and
    // its creation time follows the file's last change.
    return ia.nFileIndexHigh == ib.nFileIndexHigh && ia.nFileIndexLow == ib.nFileIndexLow;
}

std::wstring FileNameOf(const std::wstring& path) {
    const size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

// Rotated files (full paths, oldest first) of the component whose current
// file is `path`, in the same format.
std::vector<std::wstring> RotatedFiles(const std::wstring& path) {
    const std::wstring name = FileNameOf(path);
    const std::wstring dir = path.substr(0, path.size() - name.size());
    const size_t dot = name.find_last_of(L'.');
    if (dot == std::wstring::npos) return {};
    const std::wstring component = name.substr(0, dot);
    const std::wstring extension = name.substr(dot);
    std::vector<std::wstring> rotated;
    for (const std::wstring& file : ComponentFiles(dir, component)) {
        const std::wstring fileName = FileNameOf(file);
        if (zozad::EqualsIgnoreCase(fileName, name)) continue;
        if (fileName.size() > extension.size() && zozad::EndsWithIgnoreCase(fileName, extension))
            rotated.push_back(file);
    }
    return rotated;
}

void ReadWhole(Reader& reader, const std::wstring& path) {
    platform::UniqueFile file = OpenShared(path);
    if (!file) return;
    LogFileParser parser(FormatOf(path));
    Drain(file.get(), parser);
    parser.Finish();
    reader.Print(path, parser.TakeItems());
}

// Keeps printing what is appended to `path`, until the process is stopped.
// When a rotation moves the file aside, the rest of it is read through the
// open handle; files rotated in between (several rotations between two looks)
// are read whole, oldest first; then the new file at `path` is taken up.
[[noreturn]] void Follow(Reader& reader, const std::wstring& path, platform::UniqueFile file,
                         std::unique_ptr<LogFileParser> parser) {
    std::vector<std::wstring> known = RotatedFiles(path);
    for (;;) {
        if (file) {
            Drain(file.get(), *parser);
            parser->Flush();
            reader.Print(path, parser->TakeItems());
        }
        ::Sleep(100);
        platform::UniqueFile now = OpenShared(path);
        if (!now) continue;  // between the rename and the new file
        if (file && SameFile(file.get(), now.get())) continue;
        if (file) {
            Drain(file.get(), *parser);
            parser->Finish();
            reader.Print(path, parser->TakeItems());
        }
        for (const std::wstring& rotated : RotatedFiles(path)) {
            if (std::find(known.begin(), known.end(), rotated) != known.end()) continue;
            platform::UniqueFile candidate = OpenShared(rotated);
            // The one about to be followed was rotated meanwhile: what was
            // rotated after it is newer than it, and is read on a later look,
            // once it has been read through its handle.
            if (candidate && SameFile(now.get(), candidate.get())) break;
            known.push_back(rotated);
            // The file just drained is read through its handle too.
            if (!candidate || (file && SameFile(file.get(), candidate.get()))) continue;
            ReadWhole(reader, rotated);
        }
        file = std::move(now);  // read from its start
        parser = std::make_unique<LogFileParser>(FormatOf(path));
    }
}

// Empty when the arguments are good; otherwise the one line that says what is wrong.
std::wstring ParseArgs(int argc, wchar_t** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        const std::wstring a = argv[i];
        std::wstring v;
        auto value = [&]() {
            if (i + 1 >= argc) return false;
            v = argv[++i];
            return true;
        };
        if (a == L"--follow" || a == L"-f") {
            o.follow = true;
        } else if (a == L"--level" || a == L"--text" || a == L"--dir") {
            if (!value()) return a + L" needs a value";
            if (a == L"--level") {
                wchar_t* end = nullptr;
                const long level = std::wcstol(v.c_str(), &end, 10);
                if (v.empty() || *end != 0 || level < 0 || level > 65535)
                    return L"'" + v + L"' is not a level (a number from 0 to 65535)";
                o.filter.maxLevel = static_cast<int>(level);
            } else {
                (a == L"--text" ? o.filter.text : o.dir) = v;
            }
        } else if (a.rfind(L"--", 0) == 0) {
            return L"unknown option '" + a + L"' (--level, --text, --follow or --dir)";
        } else {
            o.targets.push_back(a);
        }
    }
    return o.targets.empty() ? L"no log file or component given" : L"";
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    policy::StartLibrary();
    for (int i = 1; i < argc; ++i)
        if (cli::IsHelp(argv[i])) return cli::Help(kUsage);
    Options options;
    if (const std::wstring problem = ParseArgs(argc, argv, options); !problem.empty())
        return cli::BadUsage(kTool, problem);
    if (options.dir.empty()) options.dir = Device::Config::GetInstallDirectory() + L"logs";

    // Expand components into their files; the last target is the one followed.
    std::vector<std::wstring> files;
    std::wstring followPath;
    for (const std::wstring& target : options.targets) {
        if (IsComponentName(target)) {
            const auto paths = ComponentFiles(options.dir, target);
            files.insert(files.end(), paths.begin(), paths.end());
            followPath = JoinPath(options.dir, target + L".log");
            for (auto it = paths.rbegin(); it != paths.rend(); ++it) {
                const std::wstring name = it->substr(it->find_last_of(L"\\/") + 1);
                if (zozad::EqualsIgnoreCase(name, target + L".log") ||
                    zozad::EqualsIgnoreCase(name, target + L".enl")) {
                    followPath = *it;
                    break;
                }
            }
        } else {
            files.push_back(target);
            followPath = target;
        }
    }

    Reader reader;
    reader.filter = options.filter;
    int result = cli::kExitDone;
    for (size_t i = 0; i < files.size(); ++i) {
        const std::wstring& path = files[i];
        if (files.size() > 1) reader.out.Line(L"==> " + path + L" <==");
        platform::UniqueFile file = OpenShared(path);
        if (!file) {
            cli::Write(STD_ERROR_HANDLE, cli::Line(L"logreader: cannot open " + path + L": " +
                                                   cli::SystemMessage(::GetLastError())));
            result = cli::kExitFailed;
            continue;
        }
        auto parser = std::make_unique<LogFileParser>(FormatOf(path));
        if (!Drain(file.get(), *parser)) {
            cli::Write(STD_ERROR_HANDLE, cli::Line(L"logreader: cannot read " + path + L": " +
                                                   cli::SystemMessage(::GetLastError())));
            result = cli::kExitFailed;
        }
        if (options.follow && i + 1 == files.size() && path == followPath)
            Follow(reader, path, std::move(file), std::move(parser));
        parser->Finish();
        reader.Print(path, parser->TakeItems());
    }
    if (options.follow)
        Follow(reader, followPath, {}, std::make_unique<LogFileParser>(FormatOf(followPath)));
    if (result == cli::kExitDone && reader.damaged) result = cli::kExitCaveat;
    return result;
}
