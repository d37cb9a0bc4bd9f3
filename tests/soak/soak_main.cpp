// soak_vault.exe [--minutes N | --seconds N] [--clients K] [--seed S]
// (see soak_driver.cpp); --client ... is the role of the processes it starts.
#include "soak.h"

#include "platform/win.h"
#include "policy/library_startup.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Prints the offending argument when there is one, then the usage text, and returns 2. wmain
// subtracts 2 for --help or /?, so asking for help exits with 0.
int Usage(const wchar_t* bad) {
    if (bad) std::fwprintf(stderr, L"soak_vault: bad argument %ls\n", bad);
    std::fwprintf(stderr,
                  L"usage: soak_vault [--minutes N | --seconds N] [--clients K] [--seed S]\n"
                  L"  N: 0.1 to 120 minutes (default 3); K: 1 to 16 client processes (default "
                  L"4)\n");
    return 2;
}

// Accepts only text that wcstod consumes to its end and that lies within low to high inclusive:
// "5x" stops at the x and "" leaves end at text, so both fail.
bool Number(const wchar_t* text, double low, double high, double& out) {
    wchar_t* end = nullptr;
    out = std::wcstod(text, &end);
    return end != text && *end == L'\0' && out >= low && out <= high;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    policy::StartLibrary();
    soak::DriverOptions driver;
    driver.seed = ::GetTickCount();
    soak::ClientOptions client;
    bool isClient = false;
    // Every flag takes a value, so a flag in the last place, an unknown flag or a value out of
    // range ends the run with Usage's 2. For example, --clients 2.5 passes Number but fails the
    // whole-number test.
    for (int i = 1; i < argc; ++i) {
        const std::wstring flag = argv[i];
        if (flag == L"--help" || flag == L"/?") return Usage(nullptr) - 2;
        if (i + 1 >= argc) return Usage(argv[i]);
        const wchar_t* value = argv[++i];
        double n = 0;
        if (flag == L"--minutes" && Number(value, 0.1, 120, n))
            driver.seconds = n * 60;
        else if (flag == L"--seconds" && Number(value, 6, 7200, n))
            driver.seconds = n;
        else if (flag == L"--clients" && Number(value, 1, 16, n) && n == static_cast<int>(n))
            driver.clients = static_cast<int>(n);
        else if (flag == L"--seed" && Number(value, 0, 4294967295.0, n))
            driver.seed = client.seed = static_cast<uint32_t>(n);
        else if (flag == L"--client" && Number(value, 0, 15, n))
            client.index = static_cast<int>(n), isClient = true;
        else if (flag == L"--dir")
            client.dir = value;
        else if (flag == L"--stop-event")
            client.stopEvent = value;
        else
            return Usage(flag.c_str());
    }
    // The driver passes the folder without its trailing backslash, so it is put back here before
    // the client builds its paths.
    if (!client.dir.empty() && client.dir.back() != L'\\') client.dir += L'\\';
    return isClient ? soak::RunClient(client) : soak::RunDriver(driver);
}
