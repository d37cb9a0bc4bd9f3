#pragma once
// `kwpolicy watch`: one line per watched setting at the start, then one line
// whenever a setting's effective value or its source changes, until stopped.
// Changes in the registry below the configuration root wake it through a
// registry change notification; Lookout's answers, which nothing announces,
// are polled at a modest interval while a policy is watched.
#include "setting_list.h"

#include <functional>
#include <string>
#include <vector>

namespace kwpolicy {

// What a watcher compares between two looks at a setting.
struct Observation {
    std::wstring value;
    std::wstring why;
};

// "TIME  ID = VALUE (WHY)", with "; was VALUE (WHY)" after a change. Plain C++.
std::wstring WatchLine(const std::wstring& time, const std::wstring& id, const Observation& now,
                       const Observation* before);

inline constexpr unsigned kLookoutPollMs = 2000;

// Runs until `stop` (an event handle) is set; each line goes to `print`
// (without its line end).
// Needs COM on the calling thread. False when the watch cannot start.
bool RunWatch(const std::vector<SettingDescription>& settings, void* stop,
              const std::function<void(const std::wstring&)>& print);

}  // namespace kwpolicy
