#pragma once
// How much each ordinary user has added to the machine-wide registry through
// the service. The registry does not say who wrote what, so the service counts
// as writes come in: a value new to the registry costs its name, its data and
// a fixed overhead, an overwrite what its data grows by, a new key its path.
// Removing a value gives its cost back to whoever removes it. The counts live
// as long as the service runs. Plain C++.
#include "core/config_inf.h"

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace veskaccess {

// What each key and value costs beside its name and data, as the stores of
// kinds 1 and 2 count it.
inline constexpr uint64_t kMachineEntryBytes = 64;

class MachineGrowthLedger {
  public:
    explicit MachineGrowthLedger(uint64_t perUserBytes) : perUser_(perUserBytes) {}

    // Sets `bytes` against `user`'s share; false (and nothing set) when the
    // share would be passed.
    bool Reserve(const std::wstring& user, uint64_t bytes);
    // Gives `bytes` back (a reservation the write did not use, or what the
    // user removed); a user's count never goes below zero.
    void Release(const std::wstring& user, uint64_t bytes);
    uint64_t Used(const std::wstring& user) const;
    uint64_t PerUser() const { return perUser_; }

  private:
    const uint64_t perUser_;
    mutable std::mutex mutex_;
    std::unordered_map<std::wstring, uint64_t> used_;
};

// Bytes of a stored value's data, read through the store's typed reads (the
// type `likely` first); nullopt when the value is absent (or unreadable).
std::optional<uint64_t> StoredValueBytes(Device::Config::CConfigInf& store, int32_t root,
                                         const std::wstring& key, const std::wstring& name,
                                         int likely);

// Data bytes of each kind of value as a store keeps them.
inline uint64_t TextBytes(const std::wstring& text) {
    return 2ull * (text.size() + 1);
}
uint64_t ListBytes(const Device::Config::StringList& list);

}  // namespace veskaccess
