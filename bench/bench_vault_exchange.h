#pragma once
// The floor of one vault-service exchange: open, request, reply header and
// body, end marker, close - the platform calls the exchange cannot do without,
// with its time bound, on one event created once and reused (as the client
// reuses its transfer events). The reply must carry a result of 0.
#include "bench_common.h"
#include "core/vesk_catalogue.h"
#include "platform/unique_resource.h"
#include "platform/win.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace bench {

// A finalized request as the wire carries it: header, then body.
inline std::vector<uint8_t> WireFrame(const CVESKMessage& request) {
    uint8_t raw[vesk::kHeaderBytes];
    vesk::EncodeHeader(request.Header(), raw);
    const size_t bodyBytes = static_cast<size_t>(request.Body().GetLength());
    std::vector<uint8_t> frame(sizeof raw + bodyBytes);
    std::memcpy(frame.data(), raw, sizeof raw);
    if (bodyBytes) std::memcpy(frame.data() + sizeof raw, request.Body().GetData(), bodyBytes);
    return frame;
}

inline bool RawVaultExchange(const wchar_t* pipe, HANDLE event,
                             const std::vector<uint8_t>& request) {
    platform::UniqueFile h;
    for (int i = 0; i < 100; ++i) {
        h.reset(::CreateFileW(pipe, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OVERLAPPED, nullptr));
        if (h || ::GetLastError() != ERROR_PIPE_BUSY) break;
        ::WaitNamedPipeW(pipe, 1000);
    }
    if (!h) return false;
    std::vector<uint8_t> out(request);
    uint8_t header[vesk::kHeaderBytes], body[64];
    if (!Bounded(h.get(), event, true, out.data(), static_cast<DWORD>(out.size())) ||
        !Bounded(h.get(), event, false, header, sizeof header))
        return false;
    const auto rh = vesk::DecodeHeader(header);
    if (rh.BodyLength < 4 || rh.BodyLength > 64 ||
        !Bounded(h.get(), event, false, body, static_cast<DWORD>(rh.BodyLength)) ||
        body[0] | body[1] | body[2] | body[3])
        return false;
    vesk::VESKMsgHeader end;
    end.MessageId = CVESKMsgRequestEnd::kId;
    end.Checksum = static_cast<int32_t>(vesk::HeaderChecksum(end));
    vesk::EncodeHeader(end, header);
    return Bounded(h.get(), event, true, header, sizeof header);
}

}  // namespace bench
