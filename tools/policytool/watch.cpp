#include "watch.h"

#include "location/config_root.h"
#include "location/registry_primitives.h"
#include "platform/unique_resource.h"
#include "platform/win.h"
#include "report_facts.h"

namespace kwpolicy {

namespace {

Observation Look(const SettingDescription& setting) {
    const SettingRow row = ReadSetting(setting);
    if (!row.error.empty()) return {L"?", row.error};
    return {row.value, row.why};
}

constexpr DWORD kNotifyFilter = REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_LAST_SET;

// The configuration root's key, armed to set `event` at the next change in
// it or below it. Every arming on one key handle uses the same flags: Wine
// keeps the first arming's subtree flag and filter for a handle.
class RootWatch {
  public:
    explicit RootWatch(HANDLE event) : event_(event) {}
    // False while the root key does not exist (or cannot be watched).
    bool Arm() {
        if (!key_ &&
            Device::Config::OpenRegistryKey(HKEY_LOCAL_MACHINE, Device::Config::GetConfigRoot(),
                                            KEY_NOTIFY, key_.put()) != ERROR_SUCCESS)
            return false;
        if (::RegNotifyChangeKeyValue(key_.get(), TRUE, kNotifyFilter, event_, TRUE) ==
            ERROR_SUCCESS)
            return true;
        // Deleted since it was opened: a key created again under the path is
        // another key, opened at the next arming.
        key_.reset();
        return false;
    }

  private:
    HANDLE event_;
    platform::UniqueRegKey key_;
};

}  // namespace

std::wstring WatchLine(const std::wstring& time, const std::wstring& id, const Observation& now,
                       const Observation* before) {
    std::wstring line = time + L"  " + id + L" = " + now.value + L" (" + now.why + L")";
    if (before) line += L"; was " + before->value + L" (" + before->why + L")";
    return line;
}

bool RunWatch(const std::vector<SettingDescription>& settings, void* stop,
              const std::function<void(const std::wstring&)>& print) {
    platform::UniqueHandle changed(::CreateEventW(nullptr, FALSE, FALSE, nullptr));
    if (!changed) return false;
    bool polls = false;
    for (const SettingDescription& s : settings) polls = polls || s.machinePolicy;

    RootWatch root(changed.get());
    bool armed = root.Arm();
    std::vector<Observation> last;
    for (const SettingDescription& s : settings) {
        last.push_back(Look(s));
        print(WatchLine(LocalTimeText(true), s.id, last.back(), nullptr));
    }
    const HANDLE waits[2] = {changed.get(), static_cast<HANDLE>(stop)};
    for (;;) {
        // Without a root key there is nothing to be told about; look again
        // at the poll interval until it appears.
        const DWORD timeout = polls || !armed ? kLookoutPollMs : INFINITE;
        const DWORD woke = ::MsgWaitForMultipleObjects(2, waits, FALSE, timeout, QS_ALLINPUT);
        if (woke == WAIT_OBJECT_0 + 1 || woke == WAIT_FAILED) break;
        if (woke == WAIT_OBJECT_0 + 2) {
            // COM's window messages for this apartment.
            MSG msg;
            while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageW(&msg);
            continue;
        }
        // Armed again before looking, so that a change made while looking
        // wakes the next round.
        armed = root.Arm();
        for (size_t i = 0; i < settings.size(); ++i) {
            Observation now = Look(settings[i]);
            if (now.value == last[i].value && now.why == last[i].why) continue;
            print(WatchLine(LocalTimeText(true), settings[i].id, now, &last[i]));
            last[i] = std::move(now);
        }
    }
    return true;
}

}  // namespace kwpolicy
