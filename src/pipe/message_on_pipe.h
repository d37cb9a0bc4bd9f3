#pragma once
// Putting one message on an open pipe handle and taking one off it.
#include "core/vesk_message.h"
#include "pipe/named_pipe_base.h"

#include <memory>

namespace GlobalFunction {

// Finalises the header and sends it, then the body (always with the exchange
// time-out). 0 on success, -1 on failure; a failed header send sends no body.
// A small frame sent with the exchange time-out goes out in one write.
int32_t SendMessageOnPipe(CNamedPipeBase& pipe, PipeHandle handle, CVESKMessage& message,
                          int32_t timeoutMs);
// The next message, built by the catalogue's factory; null when the read fails,
// the header is bad (checksum, negative or oversized body length; nothing more
// is read then) or the id is unknown. `nothingRead`, when given, tells whether
// the message failed before a single byte of it arrived.
std::unique_ptr<CVESKMessage> ReceiveMessageOnPipe(CNamedPipeBase& pipe, PipeHandle handle,
                                                   int32_t timeoutMs, bool* nothingRead = nullptr);

}  // namespace GlobalFunction
