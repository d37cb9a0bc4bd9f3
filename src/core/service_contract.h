#pragma once
// What the library relies on from the vault service: its identity with the
// service control manager, where its installation is recorded, and the pipes
// it serves. Plain C++: no platform headers here.
#include <cstdint>

namespace vesk::contract {

// Name under which the service is registered with the service control manager.
inline constexpr wchar_t kServiceName[] = L"VESKAccess";
// Below HKEY_LOCAL_MACHINE: the service's key; its "ImagePath" names the
// executable, whose directory is the installation directory.
inline constexpr wchar_t kServiceKeyPath[] = L"SYSTEM\\CurrentControlSet\\Services\\VESKAccess";
inline constexpr wchar_t kImagePathValue[] = L"ImagePath";
// The service counts as running only in this state (SERVICE_RUNNING).
inline constexpr uint32_t kServiceRunningState = 4;

// The request pipe; one connection carries one exchange: request frame,
// exactly one reply frame, the end marker, close.
inline constexpr wchar_t kRequestPipeName[] = L"\\\\.\\pipe\\VESK_NamedPipe";
// Sent by the client after the reply: the empty message with this id.
inline constexpr uint32_t kEndMarkerMessageId = 1007;
// The monitor pipe is this prefix, "-" and the session id in hexadecimal; the
// library computes the name but never connects.
inline constexpr wchar_t kMonitorPipePrefix[] = L"\\\\.\\pipe\\VESKMON_NamedPipe";
inline constexpr wchar_t kMonitorPipeSeparator[] = L"-";

// A configuration reply's body starts with this signed 32-bit result; for the
// existence query, 0 means the key exists.
inline constexpr int32_t kReplyResultOk = 0;

// The last field of every configuration request: which of the service's
// stores it acts on. Kind 0 is the machine-wide registry below the
// configuration root, which ordinary processes may not write themselves.
inline constexpr int32_t kStoreKindMachineRegistry = 0;
inline constexpr int32_t kStoreKindService1 = 1;
inline constexpr int32_t kStoreKindService2 = 2;

// The root key value under which administrators reach (to read and remove)
// the current-user entries of kinds 1 and 2 that an earlier version kept for
// all users alike; each user has received a copy of them.
inline constexpr int32_t kLegacyCurrentUserRoot = 0x4C454731;

}  // namespace vesk::contract
