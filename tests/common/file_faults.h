#pragma once
// File calls that fail on purpose: with a FileFault in scope, the Nth call
// through the platform's file seam that touches a chosen folder fails with a
// realistic error (a write refused for a full disk has put half its bytes
// first), or the process "crashes" there: that call and every later one on the
// folder leave the disk as it is (a write may have put a part of its bytes
// first). Calls elsewhere pass untouched and are not counted.
#include "platform/file_ops.h"
#include "platform/unique_resource.h"
#include "platform/win.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cwchar>
#include <iterator>
#include <map>
#include <set>
#include <string>

namespace testutil {
namespace file_faults {

// The fault in force: the `failAt`th call on the folder `prefix` (by a path
// below it, or on a handle opened there) fails.
struct Injector {
    std::wstring prefix;
    long failAt = 0;
    long calls = 0;
    std::set<HANDLE> ours;

    DWORD error = ERROR_DISK_FULL;
    bool everyWrite = false;  // every WriteFile fails too, however many calls came first

    // The crash: from the `crashAt`th call on, nothing more reaches the disk.
    long crashAt = 0;
    // How much of a write at the crash reached the disk.
    enum class Tear { kNothing, kHalf, kAllButOne } tear = Tear::kNothing;
    bool dead = false;
    const char* crashKind = nullptr;  // the call that crashed

    enum class Act { kPass, kFail, kDead };
    // What becomes of this call of the folder.
    Act Next(const char* kind) {
        if (dead) return Act::kDead;
        ++calls;
        if (calls == crashAt) {
            dead = true;
            crashKind = kind;
            return Act::kDead;
        }
        return calls == failAt ? Act::kFail : Act::kPass;
    }
};
inline Injector* g_injector = nullptr;

inline const platform::FileOps& Real() {
    return platform::RealFileOps();
}
inline bool OursPath(LPCWSTR path) {
    return g_injector && path &&
           std::wcsncmp(path, g_injector->prefix.c_str(), g_injector->prefix.size()) == 0;
}
inline bool OursHandle(HANDLE h) {
    return g_injector && g_injector->ours.count(h) != 0;
}
// True (with the error set) when this call is the one to fail, or comes at or
// after the crash: the caller then leaves the disk as it is.
inline bool FailsNow(const char* kind) {
    switch (g_injector->Next(kind)) {
        case Injector::Act::kPass:
            return false;
        case Injector::Act::kFail:
            ::SetLastError(g_injector->error);
            return true;
        case Injector::Act::kDead:
            break;
    }
    // What the dead code sees does not matter (nobody hears its answer); a
    // failure keeps it from going further.
    ::SetLastError(ERROR_IO_DEVICE);
    return true;
}

inline HANDLE WINAPI Create(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES sa,
                            DWORD disposition, DWORD flags, HANDLE tmpl) {
    if (!OursPath(path)) {
        const HANDLE h = Real().createFile(path, access, share, sa, disposition, flags, tmpl);
        if (g_injector) g_injector->ours.erase(h);  // a value reused elsewhere
        return h;
    }
    if (FailsNow("CreateFile")) return INVALID_HANDLE_VALUE;
    const HANDLE h = Real().createFile(path, access, share, sa, disposition, flags, tmpl);
    if (h != INVALID_HANDLE_VALUE) g_injector->ours.insert(h);
    return h;
}
inline BOOL WINAPI Read(HANDLE f, LPVOID b, DWORD n, LPDWORD got, LPOVERLAPPED o) {
    if (OursHandle(f) && FailsNow("ReadFile")) {
        if (got) *got = 0;
        return FALSE;
    }
    return Real().readFile(f, b, n, got, o);
}
inline BOOL WINAPI Write(HANDLE f, LPCVOID b, DWORD n, LPDWORD put, LPOVERLAPPED o) {
    if (!OursHandle(f)) return Real().writeFile(f, b, n, put, o);
    Injector& in = *g_injector;
    const bool wasDead = in.dead;
    const Injector::Act act = in.everyWrite ? Injector::Act::kFail : in.Next("WriteFile");
    if (act == Injector::Act::kPass) return Real().writeFile(f, b, n, put, o);
    if (put) *put = 0;
    if (act == Injector::Act::kDead) {
        // At the crash itself a torn write has put a part of its bytes first.
        DWORD keep = 0;
        if (!wasDead && in.tear == Injector::Tear::kHalf) keep = n / 2;
        if (!wasDead && in.tear == Injector::Tear::kAllButOne && n > 0) keep = n - 1;
        DWORD unused = 0;
        if (keep > 0) Real().writeFile(f, b, keep, &unused, o);
        ::SetLastError(ERROR_IO_DEVICE);
        return FALSE;
    }
    const DWORD error = in.error;
    // A full disk takes what fits before it refuses the rest.
    if (error == ERROR_DISK_FULL && n > 1) Real().writeFile(f, b, n / 2, put, o);
    ::SetLastError(error);
    return FALSE;
}
inline BOOL WINAPI Flush(HANDLE f) {
    if (OursHandle(f) && FailsNow("FlushFileBuffers")) return FALSE;
    return Real().flushFileBuffers(f);
}
inline BOOL WINAPI Seek(HANDLE f, LARGE_INTEGER d, PLARGE_INTEGER pos, DWORD m) {
    if (OursHandle(f) && FailsNow("SetFilePointerEx")) return FALSE;
    return Real().setFilePointerEx(f, d, pos, m);
}
inline BOOL WINAPI Truncate(HANDLE f) {
    if (OursHandle(f) && FailsNow("SetEndOfFile")) return FALSE;
    return Real().setEndOfFile(f);
}
inline BOOL WINAPI Size(HANDLE f, PLARGE_INTEGER s) {
    if (OursHandle(f) && FailsNow("GetFileSizeEx")) return FALSE;
    return Real().getFileSizeEx(f, s);
}
inline BOOL WINAPI Move(LPCWSTR from, LPCWSTR to, DWORD flags) {
    if (OursPath(from) && FailsNow("MoveFileEx")) return FALSE;
    return Real().moveFileEx(from, to, flags);
}
inline BOOL WINAPI Copy(LPCWSTR from, LPCWSTR to, BOOL failIfExists) {
    if (OursPath(from) && FailsNow("CopyFile")) return FALSE;
    return Real().copyFile(from, to, failIfExists);
}
inline BOOL WINAPI Delete(LPCWSTR path) {
    if (OursPath(path) && FailsNow("DeleteFile")) return FALSE;
    return Real().deleteFile(path);
}
inline BOOL WINAPI SetInfo(HANDLE f, FILE_INFO_BY_HANDLE_CLASS c, LPVOID info, DWORD size) {
    if (OursHandle(f) && FailsNow("SetFileInformationByHandle")) return FALSE;
    return Real().setFileInformationByHandle(f, c, info, size);
}
inline BOOL WINAPI GetInfo(HANDLE f, FILE_INFO_BY_HANDLE_CLASS c, LPVOID info, DWORD size) {
    if (OursHandle(f) && FailsNow("GetFileInformationByHandleEx")) return FALSE;
    return Real().getFileInformationByHandleEx(f, c, info, size);
}
inline HANDLE WINAPI FindFirst(LPCWSTR pattern, LPWIN32_FIND_DATAW data) {
    if (OursPath(pattern) && FailsNow("FindFirstFile")) return INVALID_HANDLE_VALUE;
    return Real().findFirstFile(pattern, data);
}
inline const platform::FileOps kFaulty{&Create,   &Read,    &Write,    &Flush, &Seek,
                                       &Truncate, &Size,    &Move,     &Copy,  &Delete,
                                       &SetInfo,  &GetInfo, &FindFirst};

}  // namespace file_faults

// The errors a sweep fails each call with, in turn.
inline constexpr DWORD kFileErrors[] = {ERROR_DISK_FULL, ERROR_ACCESS_DENIED,
                                        ERROR_SHARING_VIOLATION, ERROR_IO_DEVICE};

// Swaps the failing table in for its scope; Calls() counts the folder's calls
// (failAt 0: none fails).
class FileFault {
  public:
    FileFault(const std::wstring& folder, long failAt, DWORD error = ERROR_DISK_FULL)
        : seam_(platform::FileOpsSeam(), &file_faults::kFaulty) {
        injector_.prefix = folder;
        injector_.failAt = failAt;
        injector_.error = error;
        file_faults::g_injector = &injector_;
    }
    ~FileFault() { file_faults::g_injector = nullptr; }
    FileFault(const FileFault&) = delete;
    FileFault& operator=(const FileFault&) = delete;
    // Counts from here and fails the `failAt`th call (handles opened before
    // stay known, so a store opened cleanly can be failed afterwards).
    void Arm(long failAt, DWORD error) {
        injector_.calls = 0;
        injector_.failAt = failAt;
        injector_.error = error;
    }
    // Every write into the folder fails with `error` from here (0: none).
    void FailEveryWrite(DWORD error) {
        injector_.everyWrite = error != 0;
        injector_.error = error;
    }
    long Calls() const { return injector_.calls; }

    // The process stops dead at the `at`th call from here: that call (a write
    // with the part of its bytes `tear` says) and every later call on the
    // folder leave the disk as it is, and fail for the code that is still
    // running; a real crash would give it no answer at all.
    void Crash(long at, file_faults::Injector::Tear tear) {
        injector_.calls = 0;
        injector_.failAt = 0;
        injector_.crashAt = at;
        injector_.tear = tear;
    }
    bool Crashed() const { return injector_.dead; }
    // The call that crashed ("WriteFile", ...), nullptr before the crash.
    const char* CrashKind() const { return injector_.crashKind; }

  private:
    file_faults::Injector injector_;
    zozad::ScopedSeam<const platform::FileOps*> seam_;
};

using Tear = file_faults::Injector::Tear;

// The crash sweep: `run(n, tear)` runs the workload from the start with the
// crash at its `n`th file call and checks what a fresh start finds; it returns
// the kind of call that crashed, or nullptr when the workload ended first. N
// goes 1, 2, ... until then; a crash at a write is also run with the write
// torn (half of it, all but its last byte on disk). Stops at the first point
// with a failed check. Prints the points per kind of call once.
template <class Run>
long CrashSweep(const std::string& name, Run run) {
    std::map<std::string, long> kinds;
    long points = 0;
    for (long n = 1; !::testing::Test::HasFailure(); ++n) {
        const char* kind = run(n, Tear::kNothing);
        if (kind == nullptr) break;
        ++points;
        ++kinds[kind];
        if (std::string(kind) != "WriteFile") continue;
        for (const Tear tear : {Tear::kHalf, Tear::kAllButOne})
            if (!::testing::Test::HasFailure()) run(n, tear);
    }
    std::string each;
    for (const auto& [kind, count] : kinds)
        each += (each.empty() ? "" : ", ") + kind + " " + std::to_string(count);
    std::printf("crash sweep (%s): %ld points (%s); each WriteFile also torn two ways\n",
                name.c_str(), points, each.c_str());
    return points;
}

// Every file in the folder opens with no sharing: no handle to it is left.
inline void ExpectNoHandleOpen(const std::wstring& dir, const wchar_t* pattern,
                               const std::string& where) {
    WIN32_FIND_DATAW fd;
    const platform::UniqueFind find(::FindFirstFileW((dir + pattern).c_str(), &fd));
    if (!find) return;
    do {
        if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
        const platform::UniqueFile f(::CreateFileW((dir + fd.cFileName).c_str(),
                                                   GENERIC_READ | GENERIC_WRITE | DELETE, 0,
                                                   nullptr, OPEN_EXISTING, 0, nullptr));
        EXPECT_TRUE(f) << where << ": "
                       << std::string(fd.cFileName, fd.cFileName + std::wcslen(fd.cFileName))
                       << " is still open, error " << ::GetLastError();
    } while (::FindNextFileW(find.get(), &fd));
}

}  // namespace testutil
