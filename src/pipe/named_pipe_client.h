#pragma once
// The client end of the vault service's pipes: one fresh connection per
// request/reply exchange.
#include "core/service_contract.h"
#include "core/vesk_message.h"
#include "pipe/named_pipe_base.h"

#include <memory>
#include <string>

// The vault service's request pipe, as the client opens it by default.
inline constexpr const wchar_t* kVeskRequestPipeName = vesk::contract::kRequestPipeName;

class CNamedPipeClient : public CNamedPipeBase {
  public:
    CNamedPipeClient();
    ~CNamedPipeClient() override;

    // Opens a connection, sends the request, takes one reply, sends the end
    // marker (also when no usable reply came) and closes. The request stays the
    // caller's; null when there is no connection, the send failed or no usable
    // reply arrived. A connection the service closes before any reply (as it
    // does once this process or its user has its share of connections) is
    // opened again after a second, within the same budget of attempts as a
    // busy pipe.
    std::unique_ptr<CVESKMessage> Require(CVESKMessage& request);
    std::unique_ptr<CVESKMessage> Require(CVESKMessage& request, const std::wstring& pipeName);
    // The reply's leading 32-bit result, -1 when there is no reply or it is short.
    int32_t RequireResult(CVESKMessage& request);
    // The leading 32-bit result of a reply body; -1 for no reply or a short body.
    static int32_t LeadingResult(CVESKMessage* reply);

  private:
    // One exchange on an open connection. `closedBeforeReply`: the server hung
    // up before a byte of the reply came, and no end marker was sent.
    std::unique_ptr<CVESKMessage> Exchange(PipeHandle handle, CVESKMessage& request,
                                           bool& closedBeforeReply);
};
