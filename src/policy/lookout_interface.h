#pragma once
// The part of Lookout's automation interface that the library calls. Lookout is
// a separate component; only its identities and the virtual-table layout of the
// three queries matter here. Each query takes a reserved flag (always 0), the
// policy identifier, the value and Lookout's error code; the error code is
// in/out so that a preset survives a Lookout that does not set it, also when
// the call is marshalled between apartments.
#include "platform/win.h"

#include <oaidl.h>

namespace LookoutWrapper {

// {6BA4EDF6-F150-40CD-A625-32DB90279BCF}
inline constexpr CLSID kLookoutClsid = {
    0x6ba4edf6, 0xf150, 0x40cd, {0xa6, 0x25, 0x32, 0xdb, 0x90, 0x27, 0x9b, 0xcf}};
// {E63AE46D-34CF-49EB-B2C0-235853E11971}
inline constexpr IID kLookoutPolicyIid = {
    0xe63ae46d, 0x34cf, 0x49eb, {0xb2, 0xc0, 0x23, 0x58, 0x53, 0xe1, 0x19, 0x71}};
// Context for creating Lookout: in-process server and handler, local and remote server.
inline constexpr DWORD kLookoutClsctx =
    CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER;

// Virtual-table positions 7 to 10, after IDispatch.
struct ILookoutPolicy : public IDispatch {
    virtual HRESULT STDMETHODCALLTYPE GetBoolPolicy(LONG reserved, BSTR policyId, LONG* value,
                                                    LONG* errorCode) = 0;  // 7
    virtual HRESULT STDMETHODCALLTYPE GetLongPolicy(LONG reserved, BSTR policyId, LONG* value,
                                                    LONG* errorCode) = 0;  // 8, unused
    virtual HRESULT STDMETHODCALLTYPE GetULongPolicy(LONG reserved, BSTR policyId, ULONG* value,
                                                     LONG* errorCode) = 0;  // 9
    virtual HRESULT STDMETHODCALLTYPE GetStringPolicy(LONG reserved, BSTR policyId, BSTR* value,
                                                      LONG* errorCode) = 0;  // 10
};

}  // namespace LookoutWrapper
