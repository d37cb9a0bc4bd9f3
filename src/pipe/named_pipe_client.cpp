#include "pipe/named_pipe_client.h"

#include "core/vesk_catalogue.h"
#include "core/write_log.h"
#include "pipe/message_on_pipe.h"
#include "pipe/server_trust.h"

namespace {
constexpr int32_t kLog = logging::kVESKAccess;
}

// Nothing happens between entering and leaving: one trace line says both.
CNamedPipeClient::CNamedPipeClient() {
    WriteLog(kLog, logging::kLevelTrace, 0, __LINE__, L"CNamedPipeClient::CNamedPipeClient",
             L"Enter/Exit");
}

CNamedPipeClient::~CNamedPipeClient() {
    WriteLog(kLog, logging::kLevelTrace, 0, __LINE__, L"CNamedPipeClient::~CNamedPipeClient",
             L"Enter/Exit");
}

std::unique_ptr<CVESKMessage> CNamedPipeClient::Require(CVESKMessage& request) {
    static const std::wstring name(vesk::contract::kRequestPipeName);  // built once, not per call
    return Require(request, name);
}

std::unique_ptr<CVESKMessage> CNamedPipeClient::Require(CVESKMessage& request,
                                                        const std::wstring& pipeName) {
    PipeHandle handle = InvalidPipeHandle();
    if (CreateClientPipe(handle, pipeName) == -1) {
        WriteLog(kLog, logging::kLevelFailure, 0, __LINE__, L"CNamedPipeClient::Require",
                 L"ERROR: Unable to create client pipe.");
        return nullptr;
    }
    // Nothing goes to a server that is not the service: no request, and no
    // fallback either, as when the service cannot be reached.
    std::wstring why;
    if (!pipe_transport::IsVaultServer(handle, why)) {
        WriteLog(kLog, logging::kLevelFailure, 0, __LINE__, L"CNamedPipeClient::Require",
                 L"ERROR: Not sending to %s: %s.", pipeName.c_str(), why.c_str());
        ClosePipe(handle);
        return nullptr;
    }
    std::unique_ptr<CVESKMessage> reply;
    if (GlobalFunction::SendMessageOnPipe(*this, handle, request, vesk::kExchangeTimeoutMs) == 0) {
        reply = GlobalFunction::ReceiveMessageOnPipe(*this, handle, vesk::kExchangeTimeoutMs);
        CVESKMsgRequestEnd end;
        GlobalFunction::SendMessageOnPipe(*this, handle, end, vesk::kExchangeTimeoutMs);
    }
    ClosePipe(handle);
    return reply;
}

int32_t CNamedPipeClient::RequireResult(CVESKMessage& request) {
    return LeadingResult(Require(request).get());
}

int32_t CNamedPipeClient::LeadingResult(CVESKMessage* reply) {
    if (!reply) return -1;
    int32_t result = -1;
    try {
        reply->Body().ReadInt(result);
    } catch (const vesk::StreamReadError&) {
        result = -1;
    }
    return result;
}
