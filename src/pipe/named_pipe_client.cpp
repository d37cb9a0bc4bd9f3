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

// The service closes a connection at once when the caller's process or user
// already has its share; it also closes one whose request it read but could
// not answer (out of memory). The client cannot tell the two apart: it may
// have written its request before the service hung up either way. Both are
// tried again. A request either reads or sets something to a given state, so
// a repeat gives the same outcome; only a removal that was made before the
// connection was lost reports then that the value or key is missing, a
// failure, as the lost exchange would have been without the retry.
std::unique_ptr<CVESKMessage> CNamedPipeClient::Require(CVESKMessage& request,
                                                        const std::wstring& pipeName) {
    // Read once: opening attempts and attempts after a closed connection
    // share it, so it bounds the whole exchange.
    int32_t attemptsLeft = RetryBudget();
    for (int32_t closed = 0;;) {
        PipeHandle handle = InvalidPipeHandle();
        if (OpenClientPipe(handle, pipeName, attemptsLeft) == -1) {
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
        bool closedBeforeReply = false;
        std::unique_ptr<CVESKMessage> reply = Exchange(handle, request, closedBeforeReply);
        ClosePipe(handle);
        if (!closedBeforeReply) return reply;
        ++closed;
        // Opened again after the wait a busy pipe gets, unless the budget is
        // spent or the stop event is set meanwhile.
        if (attemptsLeft == 0 || !pipe_transport::ReopenWaitSeam().Get()(GetStopEvent())) {
            WriteLog(kLog, logging::kLevelFailure, 0, __LINE__, L"CNamedPipeClient::Require",
                     L"ERROR: The service closed %d connections without a reply.",
                     static_cast<int>(closed));
            return nullptr;
        }
    }
}

std::unique_ptr<CVESKMessage> CNamedPipeClient::Exchange(PipeHandle handle, CVESKMessage& request,
                                                         bool& closedBeforeReply) {
    if (GlobalFunction::SendMessageOnPipe(*this, handle, request, vesk::kExchangeTimeoutMs) != 0) {
        closedBeforeReply = ServerEndClosed(handle);
        return nullptr;
    }
    bool nothingRead = false;
    std::unique_ptr<CVESKMessage> reply =
        GlobalFunction::ReceiveMessageOnPipe(*this, handle, vesk::kExchangeTimeoutMs, &nothingRead);
    // The server is gone: an end marker would only fail as well.
    if (!reply && nothingRead && ServerEndClosed(handle)) {
        closedBeforeReply = true;
        return nullptr;
    }
    CVESKMsgRequestEnd end;
    GlobalFunction::SendMessageOnPipe(*this, handle, end, vesk::kExchangeTimeoutMs);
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
