#include "platform/ov_mutex.h"

#include "core/write_log.h"
#include "platform/module_path.h"
#include "platform/windows_version.h"

#include <sddl.h>

COvMutex::COvMutex() : modulePath_(GetModuleFilePath()) {
    Create(nullptr);
}

COvMutex::COvMutex(const wchar_t* name) : modulePath_(GetModuleFilePath()) {
    Create(name);
}

COvMutex::~COvMutex() {
    if (mutex_) ::ReleaseMutex(mutex_.get());  // not owned: fails harmlessly
}

void COvMutex::Create(const wchar_t* name) {
    if (mutex_) return;
    name_ = name ? name : L"";

    SECURITY_DESCRIPTOR sd;
    ::InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION);
    ::SetSecurityDescriptorDacl(&sd, TRUE, nullptr, FALSE);  // no access restriction
    SECURITY_ATTRIBUTES sa{sizeof(sa), &sd, FALSE};

    // Low integrity, no write-up: low-integrity processes may open it as well.
    platform::UniqueLocalMem label;
    if (IsWindowsVersion6()) {
        PSECURITY_DESCRIPTOR converted = nullptr;
        if (::ConvertStringSecurityDescriptorToSecurityDescriptorW(
                L"S:(ML;;NW;;;LW)", SDDL_REVISION_1, &converted, nullptr)) {
            label.reset(converted);
            BOOL present = FALSE;
            BOOL defaulted = FALSE;
            PACL sacl = nullptr;
            if (::GetSecurityDescriptorSacl(converted, &present, &sacl, &defaulted) && present)
                ::SetSecurityDescriptorSacl(&sd, TRUE, sacl, FALSE);
        }
    }

    mutex_.reset(::CreateMutexW(&sa, FALSE, name));
    const DWORD error = ::GetLastError();
    if (!mutex_) {
        WriteLog(logging::kKeywarden, 3, 0, __LINE__, L"COvMutex::Create()",
                 L"%s Create Mutex %s fail, Err=%d", modulePath_.c_str(), name_.c_str(),
                 static_cast<int>(error));
    } else if (error == ERROR_ALREADY_EXISTS) {
        WriteLog(logging::kKeywarden, 4, 0, __LINE__, L"COvMutex::Create()",
                 L"Mutex %s already exist.", name_.c_str());
    }
}

COvMutex& ProcessWideOvMutex() {
    // Made by the composition root when the library loads (after the log sink
    // is plugged: a failed creation logs), destroyed at unload.
    static COvMutex mutex;
    return mutex;
}
