// The stub's platform part: it initialises COM on the thread that creates it,
// because the resolved-policy source is a COM component.
#include "policy/policy_mgr_stub.h"

#include "platform/win.h"

#include <objbase.h>

CPolicyMgrStub::CPolicyMgrStub() {
    // The result is not checked: a thread already in another apartment still
    // gets its stub, as does one where COM was initialised before.
    const HRESULT init = ::CoInitialize(nullptr);
    try {
        resolver_ = CreateResolver();
    } catch (...) {
        // The destructor will not run; undo our own initialisation so that a
        // retry on the same thread does not pile them up.
        if (SUCCEEDED(init)) ::CoUninitialize();
        throw;
    }
}

CPolicyMgrStub::~CPolicyMgrStub() {
    resolver_.reset();  // the component goes before COM does
    ::CoUninitialize();
}
