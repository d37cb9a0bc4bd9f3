#pragma once
// Who is at the client end of a connected request pipe.
#include "platform/win.h"
#include "vault/request_handler.h"

namespace veskaccess {

// Learns who is at the client end of `pipe` (after its request was read, and
// only when the request needs to know): the process id from the pipe, the
// user from the client's token at no more than its default impersonation
// level (identification is enough), the image from the process. Fields it
// cannot learn stay empty.
void ReadPipeCaller(HANDLE pipe, Caller& caller);

}  // namespace veskaccess
