#include "pipe/message_on_pipe.h"

#include "core/vesk_catalogue.h"
#include "core/write_log.h"

#include <algorithm>
#include <cstring>

namespace {
// Requests up to this size (header included) are written in one piece.
constexpr int32_t kOneWriteFrameBytes = 4096;
// A reply's first read takes up to this much.
constexpr int32_t kOneReadFrameBytes = 4096;
}  // namespace

namespace GlobalFunction {

int32_t SendMessageOnPipe(CNamedPipeBase& pipe, PipeHandle handle, CVESKMessage& message,
                          int32_t timeoutMs) {
    message.FinalizeHeader();
    const vesk::VESKMsgHeader& h = message.Header();
    // A header announcing more than the body holds would send bytes from beyond
    // the buffer: refuse it before anything goes out.
    if (h.BodyLength < 0 || h.BodyLength > message.Body().GetLength()) return -1;
    // A small frame whose two parts share one time-out goes out in a single
    // write: the reader sees the same bytes, and the frame costs one transfer
    // (and wakes the reader once) instead of two.
    uint8_t header[vesk::kHeaderBytes];
    vesk::EncodeHeader(h, header);
    if (h.BodyLength <= kOneWriteFrameBytes - vesk::kHeaderBytes &&
        timeoutMs == vesk::kExchangeTimeoutMs) {
        uint8_t frame[kOneWriteFrameBytes];
        std::memcpy(frame, header, sizeof header);
        if (h.BodyLength > 0)
            std::memcpy(frame + vesk::kHeaderBytes, message.Body().GetData(),
                        static_cast<size_t>(h.BodyLength));
        return pipe.SendData(handle, vesk::kHeaderBytes + h.BodyLength, frame, timeoutMs);
    }
    if (pipe.SendData(handle, vesk::kHeaderBytes, header, timeoutMs) != 0) return -1;
    if (h.BodyLength == 0) return 0;
    return pipe.SendData(handle, h.BodyLength, message.Body().GetData(), vesk::kExchangeTimeoutMs);
}

std::unique_ptr<CVESKMessage> ReceiveMessageOnPipe(CNamedPipeBase& pipe, PipeHandle handle,
                                                   int32_t timeoutMs, bool* nothingRead) {
    constexpr const wchar_t* kTag = L"GlobalFunction::ReceiveMessageOnPipe";
    // The service writes a reply's header and body in one piece: one read
    // takes both when the body is small (nothing follows a reply on the pipe).
    // It returns once anything has arrived, so that a failure with nothing
    // read can be told from one part-way through the header.
    uint8_t first[kOneReadFrameBytes];
    int32_t got = pipe.ReceiveSome(handle, 1, sizeof first, first, timeoutMs);
    if (nothingRead) *nothingRead = got == -1;
    if (got == -1) return nullptr;
    if (got < vesk::kHeaderBytes) {
        const int32_t more = pipe.ReceiveSome(handle, vesk::kHeaderBytes - got,
                                              kOneReadFrameBytes - got, first + got, timeoutMs);
        if (more == -1) return nullptr;
        got += more;
    }
    uint8_t raw[vesk::kHeaderBytes];
    std::memcpy(raw, first, sizeof raw);
    const vesk::VESKMsgHeader h = vesk::DecodeHeader(raw);
    if (!CVESKMessage::VerifyHeader(h)) {
        WriteLog(logging::kVESKAccess, logging::kLevelFailure, 0, __LINE__, kTag,
                 L"Recieved the header data with a checksum error.");
        return nullptr;
    }
    if (h.BodyLength < 0 || h.BodyLength > vesk::kMaxBodyLength) {
        WriteLog(logging::kVESKAccess, logging::kLevelFailure, 0, __LINE__, kTag,
                 L"Recieved the data with a body length error.");
        return nullptr;
    }
    if (h.BodyLength == 0) return vesk::CreateMessage(h, 0, nullptr);
    CVESKBinaryData body;
    if (body.Allocate(h.BodyLength) != h.BodyLength) return nullptr;
    const int32_t early = std::min(got - vesk::kHeaderBytes, h.BodyLength);
    std::memcpy(body.GetData(), first + vesk::kHeaderBytes, static_cast<size_t>(early));
    if (early < h.BodyLength &&
        pipe.ReceiveData(handle, h.BodyLength - early, body.GetData() + early, timeoutMs) == -1)
        return nullptr;
    const int32_t n = body.GetLength();
    return vesk::CreateMessage(h, n, body.Detach());
}

}  // namespace GlobalFunction
