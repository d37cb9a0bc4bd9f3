// The soak driver. VESKAccess.exe runs under the service control manager,
// registered as the service itself from a private folder: the client
// processes then reach it with the library exactly as shipped, since the
// library trusts the process the service manager reports as the service, and
// a restarted service is found again under its new process id. (Measured
// under Wine: after TerminateProcess the manager reports the service stopped
// and StartService runs it again; the console service would need every
// client told each new process id through the test seam instead.)
//
// The run's time T is cut in quarters. The service is killed (TerminateProcess,
// the Windows kill -9) and restarted at random moments during the middle
// half; the first and the last quarter each run one service process under the
// full load. Its handle count and private bytes are sampled throughout and
// must be flat, which here means both of:
//  - within the first and within the last quarter (one process each), the
//    median of the last third of the samples exceeds the median of the first
//    third by no more than the tolerance: nothing grows with requests served;
//  - the median of the last quarter exceeds that of the first by no more than
//    the tolerance: nothing grows from one service process to the next (what
//    the stores or the log folder keep).
// Tolerance: handles 16 + 4 per client (connections in flight each hold a
// pipe instance and an event or two), private bytes 2 MiB + 10% (the heap's
// own slack, and the stores' values, which the clients keep rewriting at
// different lengths). The first samples of a process (its first two seconds,
// or 1/16 of the run when shorter) are its start-up and are not compared.
#include "soak.h"

#include "common/process_resources.h"
#include "common/service_harness.h"
#include "common/temp_dir.h"
#include "core/log_file_parser.h"
#include "core/service_contract.h"
#include "platform/unique_resource.h"
#include "platform/win.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace soak {

namespace {

using Clock = std::chrono::steady_clock;

// However long the run (a kill is at least 0.3 s after the last restart).
constexpr long long kMaxKills = 10000;

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// ---- the run's installation: folder, Config.ini, log settings ---------------

std::wstring ConfigRoot() {
    return std::wstring(L"SOFTWARE\\") + kProductKey;
}

void DeleteConfigRoot() {
    ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, ConfigRoot().c_str());
    ::RegDeleteKeyExW(HKEY_LOCAL_MACHINE, ConfigRoot().c_str(), KEY_WOW64_64KEY, 0);
}

bool SetDword(HKEY key, const wchar_t* name, DWORD value) {
    return ::RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                            sizeof value) == ERROR_SUCCESS;
}

// Every component logs into the run's logs folder, rotating at a few KiB.
bool PrepareInstallation(const std::wstring& dir) {
    if (!::CreateDirectoryW(dir.c_str(), nullptr) ||
        !::CreateDirectoryW((dir + L"Data").c_str(), nullptr) ||
        !::CreateDirectoryW((dir + L"logs").c_str(), nullptr))
        return false;
    if (!::WritePrivateProfileStringW(L"ConfigInf", L"RootKey", kProductKey,
                                      (dir + L"Data\\Config.ini").c_str()))
        return false;
    DeleteConfigRoot();
    platform::UniqueRegKey key;
    if (::RegCreateKeyExW(HKEY_LOCAL_MACHINE, (ConfigRoot() + L"\\DeploymentOptions").c_str(), 0,
                          nullptr, 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr, key.put(),
                          nullptr) != ERROR_SUCCESS)
        return false;
    return SetDword(key.get(), L"LogLevel", 3) && SetDword(key.get(), L"LogFileSize", 16) &&
           SetDword(key.get(), L"LogFileCount", 4);
}

// ---- the service ---------------------------------------------------------------

uint32_t ServiceProcessId() {
    platform::UniqueServiceHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!manager) return 0;
    platform::UniqueServiceHandle service(
        ::OpenServiceW(manager.get(), vesk::contract::kServiceName, SERVICE_QUERY_STATUS));
    SERVICE_STATUS_PROCESS status{};
    DWORD needed = 0;
    if (!service ||
        !::QueryServiceStatusEx(service.get(), SC_STATUS_PROCESS_INFO,
                                reinterpret_cast<BYTE*>(&status), sizeof status, &needed))
        return 0;
    return status.dwCurrentState == SERVICE_RUNNING ? status.dwProcessId : 0;
}

// One process of the service, as the driver watches and kills it.
struct ServiceRun {
    platform::UniqueHandle process;
    uint32_t pid = 0;
    double startedAt = 0;
};

// Starts the service (again), waiting while the manager still sees the
// killed process; false after about 30 s.
bool StartService(testutil::ScmVaultService& service, ServiceRun& run, double now) {
    for (int i = 0; i < 300; ++i) {
        if (service.Start()) {
            run.pid = ServiceProcessId();
            run.process.reset(::OpenProcess(
                PROCESS_QUERY_INFORMATION | PROCESS_VM_READ | PROCESS_TERMINATE | SYNCHRONIZE,
                FALSE, run.pid));
            run.startedAt = now;
            if (run.process) return true;
        }
        ::Sleep(100);
    }
    return false;
}

bool Kill(ServiceRun& run) {
    if (!run.process || !::TerminateProcess(run.process.get(), 9)) return false;
    const bool ended = ::WaitForSingleObject(run.process.get(), 10000) == WAIT_OBJECT_0;
    run.process.reset();
    return ended;
}

// ---- resource samples --------------------------------------------------------

struct Sample {
    double at;
    uint32_t pid;
    double handles;
    double privateBytes;
};

bool TakeSample(const ServiceRun& run, double now, Sample& s) {
    if (!run.process) return false;
    const long handles = testutil::ProcessHandleCount(run.pid);
    const uint64_t privateBytes = testutil::ProcessPrivateBytes(run.process.get());
    if (handles <= 0 || privateBytes == 0) return false;
    s = {now, run.pid, static_cast<double>(handles), static_cast<double>(privateBytes)};
    return true;
}

double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The samples of one quarter's process, without its start-up.
std::vector<Sample> QuarterSamples(const std::vector<Sample>& all, double from, double to,
                                   double warmUp) {
    std::vector<Sample> out;
    uint32_t pid = 0;
    double firstSeen = 0;
    for (const Sample& s : all) {
        if (s.at < from || s.at >= to) continue;
        if (s.pid != pid) {  // the quarter's own process is the one that runs it through
            out.clear();
            pid = s.pid;
            firstSeen = s.at;
        }
        out.push_back(s);
    }
    // The process's first moments are its start-up.
    const double started = from == 0 ? 0 : firstSeen;
    out.erase(std::remove_if(out.begin(), out.end(),
                             [&](const Sample& s) { return s.at < started + warmUp; }),
              out.end());
    return out;
}

struct Flatness {
    bool flat = true;
    std::string text;
};

// See the head of the file.
void CheckFlat(const std::vector<Sample>& first, const std::vector<Sample>& last,
               double Sample::*field, double tolerance, double slack, const char* what, double unit,
               Flatness& out) {
    auto values = [&](const std::vector<Sample>& v, size_t from, size_t to) {
        std::vector<double> x;
        for (size_t i = from; i < to && i < v.size(); ++i) x.push_back(v[i].*field);
        return x;
    };
    auto allowed = [&](double base) { return base + tolerance + slack * base; };
    char line[200];
    const double a = Median(values(first, 0, first.size()));
    const double b = Median(values(last, 0, last.size()));
    std::snprintf(line, sizeof line, "%s %.1f -> %.1f", what, a / unit, b / unit);
    out.text += out.text.empty() ? line : std::string(", ") + line;
    if (b > allowed(a)) {
        out.flat = false;
        out.text += " (grew from the first quarter to the last)";
    }
    for (const auto* q : {&first, &last}) {
        const size_t third = q->size() / 3;
        if (third == 0) continue;
        const double early = Median(values(*q, 0, third));
        const double late = Median(values(*q, q->size() - third, q->size()));
        if (late > allowed(early)) {
            out.flat = false;
            std::snprintf(line, sizeof line, " (grew within the %s quarter: %.1f -> %.1f)",
                          q == &first ? "first" : "last", early / unit, late / unit);
            out.text += line;
        }
    }
}

// ---- logs ----------------------------------------------------------------------

std::vector<uint8_t> ReadWholeFile(const std::wstring& path) {
    std::vector<uint8_t> bytes;
    const platform::UniqueFile f(::CreateFileW(path.c_str(), GENERIC_READ,
                                               FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                               OPEN_EXISTING, 0, nullptr));
    if (!f) return bytes;
    uint8_t piece[65536];
    DWORD got = 0;
    while (::ReadFile(f.get(), piece, sizeof piece, &got, nullptr) && got > 0)
        bytes.insert(bytes.end(), piece, piece + got);
    return bytes;
}

struct LogCheck {
    int files = 0;
    int damaged = 0;
    long long lines = 0;
    std::wstring firstDamage;
};

LogCheck ParseLogs(const std::wstring& dir) {
    LogCheck check;
    WIN32_FIND_DATAW fd;
    const platform::UniqueFind find(::FindFirstFileW((dir + L"*").c_str(), &fd));
    if (!find) return check;
    do {
        if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
        const std::wstring name = fd.cFileName;
        const bool scrambled =
            name.size() > 4 && _wcsicmp(name.c_str() + name.size() - 4, L".enl") == 0;
        const std::vector<uint8_t> bytes = ReadWholeFile(dir + name);
        logging::LogFileParser parser(scrambled ? logging::LogFileFormat::kScrambled
                                                : logging::LogFileFormat::kPlain);
        parser.Feed(bytes);
        parser.Finish();
        ++check.files;
        bool damaged = false;
        for (const auto& item : parser.TakeItems()) {
            if (item.kind == logging::LogReadItem::Kind::kLine) {
                ++check.lines;
                continue;
            }
            if (!damaged && check.firstDamage.empty())
                check.firstDamage =
                    name + L" at " + std::to_wstring(item.offset) + L": " + item.text;
            damaged = true;
        }
        check.damaged += damaged;
    } while (::FindNextFileW(find.get(), &fd));
    return check;
}

// ---- clients -------------------------------------------------------------------

platform::UniqueHandle StartClient(int index, const std::wstring& dir, uint32_t seed,
                                   const std::wstring& stopEvent) {
    std::wstring cmd = L"\"" + testutil::ThisExe() + L"\" --client " + std::to_wstring(index) +
                       L" --seed " + std::to_wstring(seed) + L" --dir \"" +
                       dir.substr(0, dir.size() - 1) + L"\" --stop-event " + stopEvent;
    STARTUPINFOW si{sizeof si};
    PROCESS_INFORMATION pi{};
    if (!::CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                          &pi))
        return {};
    ::CloseHandle(pi.hThread);
    return platform::UniqueHandle(pi.hProcess);
}

bool ReadReport(const std::wstring& dir, int index, ClientReport& r, std::string& details) {
    FILE* f = _wfopen(ClientReportPath(dir, index).c_str(), L"r");
    if (!f) return false;
    const bool ok =
        std::fscanf(f, "%lld %lld %lld %lld %lld %lld\n", &r.operations, &r.acknowledged, &r.checks,
                    &r.checked, &r.lost, &r.unexpected) == 6;
    char line[1024];
    while (std::fgets(line, sizeof line, f))
        details += "  client " + std::to_string(index) + ": " + line;
    std::fclose(f);
    return ok;
}

}  // namespace

int RunDriver(const DriverOptions& o) {
    wchar_t temp[MAX_PATH + 1] = {};
    ::GetTempPathW(MAX_PATH, temp);
    const std::wstring dir =
        std::wstring(temp) + L"zozad_soak_" + std::to_wstring(::GetCurrentProcessId()) + L"\\";
    if (!PrepareInstallation(dir)) {
        std::fwprintf(stderr, L"soak: cannot prepare %ls (error %lu)\n", dir.c_str(),
                      ::GetLastError());
        return 2;
    }
    std::mt19937 random(o.seed);
    auto uniform = [&](double a, double b) {
        return std::uniform_real_distribution<double>(a, b)(random);
    };
    const double T = o.seconds;
    const double warmUp = std::min(2.0, T / 16);
    bool ok = true;
    std::string problems;
    auto problem = [&](const std::string& text) {
        ok = false;
        problems += "  " + text + "\n";
    };

    ClientReport total;
    long long kills = 0;
    std::vector<Sample> samples;
    LogCheck logs;
    Flatness flat;
    {
        testutil::ScmVaultService service(dir);
        ServiceRun run;
        const auto start = Clock::now();
        if (!service.registered() || !StartService(service, run, 0)) {
            std::fwprintf(stderr, L"soak: the service did not start under the service manager\n");
            DeleteConfigRoot();
            return 2;
        }
        const std::wstring stopName =
            L"Local\\ZozadSoakStop" + std::to_wstring(::GetCurrentProcessId());
        platform::UniqueHandle stop(::CreateEventW(nullptr, TRUE, FALSE, stopName.c_str()));
        std::vector<platform::UniqueHandle> clients;
        for (int i = 0; i < o.clients; ++i) {
            clients.push_back(StartClient(i, dir, o.seed, stopName));
            if (!clients.back()) problem("client " + std::to_string(i) + " did not start");
        }

        double nextKill = T / 4 + uniform(0.3, 3.0);
        while (ok) {
            const double now = SecondsSince(start);
            if (now >= T) break;
            Sample s;
            if (TakeSample(run, now, s)) samples.push_back(s);
            if (now >= nextKill && now < 3 * T / 4 && kills < kMaxKills) {
                if (!Kill(run)) problem("the service could not be killed");
                ++kills;
                if (!StartService(service, run, SecondsSince(start)))
                    problem("the service did not start again after kill " + std::to_string(kills));
                nextKill = SecondsSince(start) + uniform(0.3, 3.0);
            }
            for (size_t i = 0; i < clients.size(); ++i)
                if (clients[i] && ::WaitForSingleObject(clients[i].get(), 0) == WAIT_OBJECT_0) {
                    problem("client " + std::to_string(i) + " ended early");
                    clients[i].reset();
                }
            ::Sleep(200);
        }

        // The clients read everything back while the service stays up.
        ::SetEvent(stop.get());
        for (size_t i = 0; i < clients.size(); ++i) {
            if (!clients[i]) continue;
            if (::WaitForSingleObject(clients[i].get(), 120000) != WAIT_OBJECT_0) {
                ::TerminateProcess(clients[i].get(), 1);
                problem("client " + std::to_string(i) + " did not finish its checks");
            }
            ClientReport r;
            std::string details;
            if (!ReadReport(dir, static_cast<int>(i), r, details)) {
                problem("client " + std::to_string(i) + " left no report");
                continue;
            }
            total.operations += r.operations;
            total.acknowledged += r.acknowledged;
            total.checks += r.checks;
            total.checked += r.checked;
            total.lost += r.lost;
            total.unexpected += r.unexpected;
            if (!details.empty()) problems += details;
        }
        if (!service.Stop()) problem("the service did not stop on request");

        const auto first = QuarterSamples(samples, 0, T / 4, warmUp);
        const auto last = QuarterSamples(samples, 3 * T / 4, T + 1, warmUp);
        if (first.size() < 3 || last.size() < 3) problem("too few resource samples");
        CheckFlat(first, last, &Sample::handles, 16 + 4.0 * o.clients, 0, "handles", 1, flat);
        CheckFlat(first, last, &Sample::privateBytes, 2.0 * (1 << 20), 0.10, "private MiB", 1 << 20,
                  flat);
        if (!flat.flat) problem("the service's resources are not flat: " + flat.text);
    }
    logs = ParseLogs(dir + L"logs\\");
    if (logs.files == 0) problem("no log file was written");
    if (logs.damaged != 0)
        problem("damaged log files: " + std::to_string(logs.damaged) + ", first " +
                std::string(logs.firstDamage.begin(), logs.firstDamage.end()));
    if (total.lost != 0) problem("acknowledged state lost or contradicted");
    if (total.checked == 0) problem("nothing was acknowledged");

    std::printf(
        "soak: %.0f s, %d clients, %lld operations, %lld kills, %lld acknowledged writes and "
        "deletes, %lld reads and lists checked against them, %lld acknowledged values read "
        "back at the end, lost %lld, unexpected answers %lld; logs %d files %lld lines %d "
        "damaged; service %s: %s\n",
        T, o.clients, total.operations, kills, total.acknowledged, total.checks, total.checked,
        total.lost, total.unexpected, logs.files, logs.lines, logs.damaged,
        flat.flat ? "flat" : "NOT flat", flat.text.c_str());
    if (!problems.empty()) std::printf("%s", problems.c_str());
    DeleteConfigRoot();
    if (ok)
        testutil::RemoveFolderTree(dir);
    else
        std::printf("soak: the run's folder is kept: %ls (seed %u)\n", dir.c_str(), o.seed);
    std::fflush(stdout);
    return ok ? 0 : 1;
}

}  // namespace soak
