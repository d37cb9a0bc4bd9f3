/*
 * Works out the name of the monitor pipe for the session that this process runs in. The
 * constructor reads the session id from the current process's token and passes it to
 * MonitorPipeName. If the id cannot be read, the name stays empty and only a failure line goes to
 * the log.
 */
#include "pipe/vesk_monitor_api.h"

#include "core/service_contract.h"
#include "core/write_log.h"
#include "platform/unique_resource.h"
#include "platform/win.h"

namespace pipe_transport {

std::wstring MonitorPipeName(uint32_t sessionId) {
    wchar_t hex[9];
    int n = 0;
    // Digits are collected least significant first, then appended in reverse. The do-while gives
    // "0" for session 0, and eight slots hold any 32-bit value. Example: 0x1A collects 'a', '1'
    // and appends "1a".
    do {
        hex[n++] = L"0123456789abcdef"[sessionId & 0xF];
        sessionId >>= 4;
    } while (sessionId != 0);
    std::wstring name =
        std::wstring(vesk::contract::kMonitorPipePrefix) + vesk::contract::kMonitorPipeSeparator;
    while (n > 0) name.push_back(hex[--n]);
    return name;
}

}  // namespace pipe_transport

namespace {

constexpr int32_t kLog = logging::kVESKAccess;
constexpr HRESULT kSevereError = static_cast<HRESULT>(0x80000001);

// Each step that fails returns kSevereError, so the caller uses `session` only after S_OK.
HRESULT ReadSessionId(DWORD& session) {
    platform::UniqueHandle process(
        ::OpenProcess(PROCESS_ALL_ACCESS, FALSE, ::GetCurrentProcessId()));
    if (!process) return kSevereError;
    platform::UniqueHandle token;
    if (!::OpenProcessToken(process.get(), TOKEN_READ, token.put())) return kSevereError;
    DWORD returned = 0;
    if (!::GetTokenInformation(token.get(), TokenSessionId, &session, sizeof session, &returned))
        return kSevereError;
    return S_OK;
}

}  // namespace

CVeskMonitorAPI::CVeskMonitorAPI(CNamedPipeClient& client) : m_client(client) {
    constexpr const wchar_t* kTag = L"CVeskMonitorAPI::CVeskMonitorAPI";
    WriteLog(kLog, logging::kLevelTrace, 0, __LINE__, kTag, L"Enter");
    DWORD session = 0;
    if (SUCCEEDED(ReadSessionId(session))) {
        m_pipeName = pipe_transport::MonitorPipeName(session);
    } else {
        WriteLog(kLog, logging::kLevelFailure, 0, __LINE__, kTag,
                 L"Severe Error. Unable to get the pipe name.");
    }
    WriteLog(kLog, logging::kLevelTrace, 0, __LINE__, kTag, L"Exit");
}

CVeskMonitorAPI::~CVeskMonitorAPI() {
    WriteLog(kLog, logging::kLevelTrace, 0, __LINE__, L"CVeskMonitorAPI::~CVeskMonitorAPI",
             L"Enter/Exit");
}
