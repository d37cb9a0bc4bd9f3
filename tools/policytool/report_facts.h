#pragma once
// Gathers the report's facts on this machine: the installation, the vault
// service and its journals, the settings with their sources, the stores and
// the logs. Reads only; the one file it creates (to see whether the log folder
// takes files) is gone when its handle closes. Needs COM on the calling
// thread for the machine policies.
#include "report.h"
#include "setting_list.h"

#include <vector>

namespace kwpolicy {

Report GatherReport(const std::vector<SettingDescription>& settings);

// One setting's effective value, where it came from and whether it fits.
SettingRow ReadSetting(const SettingDescription& setting);

// The local time as "YYYY-MM-DD HH:MM:SS" (with milliseconds when asked).
std::wstring LocalTimeText(bool milliseconds);

}  // namespace kwpolicy
