// Entry points of ZOZAD.dll.
#include "platform/win.h"
#include "policy/dll/class_factory.h"
#include "policy/dll/com_object.h"
#include "policy/dll/registration.h"
#include "policy/kwsdk_module.h"
#include "policy/library_startup.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    switch (reason) {
        case DLL_PROCESS_ATTACH:
            ::DisableThreadLibraryCalls(instance);
            // Init fails only for a null module handle; returning FALSE here makes the loader fail
            // the load.
            if (!policy::Module().Init(instance)) return FALSE;
            policy::StartLibrary();
            return TRUE;
        case DLL_PROCESS_DETACH:
            // On process exit other modules may already be gone; release only on FreeLibrary.
            if (!reserved) policy::ReleaseTypeInfos();
            return TRUE;
        default:
            return TRUE;
    }
}

STDAPI DllGetClassObject(REFCLSID clsid, REFIID iid, void** ppv) {
    return policy::GetClassObject(clsid, iid, ppv);
}

STDAPI DllCanUnloadNow() {
    // The count rises with each live object, with each reference a caller holds on a class object,
    // and with each LockServer(TRUE), so COM unloads the library only when all of these are gone.
    return policy::Module().GetLockCount() == 0 ? S_OK : S_FALSE;
}

STDAPI DllRegisterServer() {
    return policy::RegisterServer();
}

STDAPI DllUnregisterServer() {
    return policy::UnregisterServer();
}

STDAPI DllInstall(BOOL install, LPCWSTR commandLine) {
    // The command line can switch registration to per user before either registering or
    // unregistering.
    return policy::Install(install, commandLine);
}
