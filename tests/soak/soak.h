#pragma once
// The soak run's two roles, both in soak_vault.exe: the driver (the service,
// the kills, the checks at the end) and a client process it starts.
#include <cstdint>
#include <string>

namespace soak {

// The configuration root the run's service and clients use (from Config.ini
// in the run's installation folder), apart from any other test's.
inline constexpr wchar_t kProductKey[] = L"Halvern\\PellmarkSoak";

struct DriverOptions {
    double seconds = 180;
    int clients = 4;
    uint32_t seed = 0;
};

struct ClientOptions {
    int index = 0;
    uint32_t seed = 0;
    std::wstring dir;        // the run's folder, ending in a backslash
    std::wstring stopEvent;  // set when the clients are to check and report
};

// What a client found, as it writes it to <dir>client<index>.txt.
struct ClientReport {
    long long operations = 0;
    long long acknowledged = 0;  // writes and deletes answered with 0
    long long checks = 0;        // reads and lists compared with the model, the last look included
    long long checked = 0;       // values checked at the end whose state was acknowledged
    long long lost = 0;          // reads (during the run or at the end) the model rules out
    long long unexpected = 0;    // answers that are neither 0, -1 nor the store's "missing"
};

int RunDriver(const DriverOptions& options);
int RunClient(const ClientOptions& options);

std::wstring ClientReportPath(const std::wstring& dir, int index);

}  // namespace soak
