#pragma once
// Cached class objects of the two classes and the class-object lookup.
#include "platform/win.h"

#include <unknwn.h>

namespace policy {

// The class object for clsid, asked for iid; CLASS_E_CLASSNOTAVAILABLE for
// any class the library does not implement (CompReg included).
HRESULT GetClassObject(REFCLSID clsid, REFIID iid, void** ppv) noexcept;

}  // namespace policy
