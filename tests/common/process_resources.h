#pragma once
// What a process holds, for checks that it does not grow: its open handles
// and its private bytes. Under Wine GetProcessHandleCount answers 0 and
// PROCESS_MEMORY_COUNTERS_EX::PrivateUsage is 0, so the handles are counted
// in the system's handle list (SystemHandleInformation) and the private bytes
// read as PagefileUsage, which Windows documents as the same figure.
#include "platform/win.h"

#include <psapi.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace testutil {

// One open handle of a process: its value and the index of its object type.
struct OpenHandle {
    USHORT value;
    BYTE type;
    bool operator==(const OpenHandle&) const = default;
};

// The open handles of process `processId`, read from the system's handle
// list (SystemHandleInformation); nothing when that list cannot be read.
inline std::optional<std::vector<OpenHandle>> ProcessHandles(DWORD processId) {
    struct Entry {
        ULONG ownerPid;
        BYTE objectType;
        BYTE flags;
        USHORT value;
        PVOID object;
        ULONG access;
    };
    struct List {
        ULONG count;
        Entry entries[1];
    };
    using QueryFn = LONG(NTAPI*)(ULONG, PVOID, ULONG, PULONG);
    static const auto query = reinterpret_cast<QueryFn>(reinterpret_cast<void*>(
        ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "NtQuerySystemInformation")));
    constexpr ULONG kSystemHandleInformation = 16;
    constexpr LONG kLengthMismatch = static_cast<LONG>(0xC0000004);
    if (!query) return std::nullopt;
    std::vector<ULONG_PTR> buffer(1 << 14);  // aligned for the entries' pointers
    for (;;) {
        ULONG needed = 0;
        const ULONG bytes = static_cast<ULONG>(buffer.size() * sizeof(ULONG_PTR));
        const LONG status = query(kSystemHandleInformation, buffer.data(), bytes, &needed);
        if (status == kLengthMismatch) {
            buffer.resize(buffer.size() * 2 + needed / sizeof(ULONG_PTR));
            continue;
        }
        if (status != 0) return std::nullopt;
        const auto* list = reinterpret_cast<const List*>(buffer.data());
        std::vector<OpenHandle> out;
        for (ULONG i = 0; i < list->count; ++i)
            if (list->entries[i].ownerPid == processId)
                out.push_back({list->entries[i].value, list->entries[i].objectType});
        return out;
    }
}

// -1 when the system's handle list cannot be read.
inline long ProcessHandleCount(DWORD processId) {
    const auto handles = ProcessHandles(processId);
    return handles ? static_cast<long>(handles->size()) : -1;
}

// 0 when it cannot be read. `process` needs PROCESS_QUERY_INFORMATION and
// PROCESS_VM_READ.
inline uint64_t ProcessPrivateBytes(HANDLE process) {
    PROCESS_MEMORY_COUNTERS_EX memory{};
    memory.cb = sizeof memory;
    if (!::GetProcessMemoryInfo(process, reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&memory),
                                sizeof memory))
        return 0;
    return memory.PrivateUsage != 0 ? memory.PrivateUsage : memory.PagefileUsage;
}

}  // namespace testutil
