/*
 * Keeps a per-user byte count of machine-wide registry growth under one mutex, and sizes stored
 * values so callers can price a write. Reserve checks a user's share before the count is raised;
 * Release gives bytes back and forgets a user whose count reaches zero.
 */
#include "vault/machine_growth.h"

#include <algorithm>

namespace veskaccess {

using namespace Device::Config;

bool MachineGrowthLedger::Reserve(const std::wstring& user, uint64_t bytes) {
    const std::lock_guard<std::mutex> lock(mutex_);
    uint64_t& used = used_[user];
    // The test cannot overflow: with a share of 100 and 60 already used, a request for 50 is
    // refused because 60 > 100 - 50.
    if (bytes > perUser_ || used > perUser_ - bytes) return false;
    used += bytes;
    return true;
}

void MachineGrowthLedger::Release(const std::wstring& user, uint64_t bytes) {
    const std::lock_guard<std::mutex> lock(mutex_);
    const auto it = used_.find(user);
    if (it == used_.end()) return;
    // Clamping keeps a count from wrapping below zero.
    it->second -= std::min(it->second, bytes);
    if (it->second == 0) used_.erase(it);
}

uint64_t MachineGrowthLedger::Used(const std::wstring& user) const {
    const std::lock_guard<std::mutex> lock(mutex_);
    const auto it = used_.find(user);
    return it == used_.end() ? 0 : it->second;
}

uint64_t ListBytes(const StringList& list) {
    uint64_t bytes = 2;  // the closing terminator
    for (const auto& s : list) bytes += TextBytes(s);
    return bytes;
}

std::optional<uint64_t> StoredValueBytes(CConfigInf& store, int32_t root, const std::wstring& key,
                                         const std::wstring& name, int likely) {
    // 0: number, 1: text, 2: bytes, 3: list; the likely type is tried first.
    for (int i = 0; i < 4; ++i) {
        // With likely 2 the order is bytes, list, number, text.
        const int type = (likely + i) % 4;
        switch (type) {
            case 0: {
                int32_t v = 0;
                if (store.GetIntValue(root, key, name, v) == kConfigOk) return sizeof v;
                break;
            }
            case 1: {
                std::wstring v;
                if (store.GetStringValue(root, key, name, v) == kConfigOk) return TextBytes(v);
                break;
            }
            case 2: {
                ByteList v;
                if (store.GetBinaryValue(root, key, name, v) == kConfigOk) return v.size();
                break;
            }
            default: {
                StringList v;
                if (store.GetMultiStringValue(root, key, name, v) == kConfigOk) return ListBytes(v);
                break;
            }
        }
    }
    // A value that none of the four typed reads accepts counts as absent.
    return std::nullopt;
}

}  // namespace veskaccess
