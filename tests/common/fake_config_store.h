/*
 * FakeConfigStore keeps values in a map keyed by root, subkey and value name, each holding a
 * variant of the four value types, and a separate set of existing keys per root. Every public
 * method takes the single mutex. The typed setters and getters funnel into the Set and Get
 * templates: Set creates the key chain and overwrites the variant, while Get records the read
 * before looking it up. Every write checks the injected failure code first. RemoveSubKey erases
 * keys and values below a path by prefix. Key lists come from the key set and value-name lists
 * from the value map.
 */
#pragma once
// Test helper: an in-memory configuration store. Values are typed like
// registry values; reading a value with another type fails like the registry
// store does (kConfigValueMissing), and a failed Get leaves the output alone.
// Keys and names are compared exactly (the registry would ignore case).
// Every value read is recorded so that tests can tell what a caller looked at.
// Thread-safe, so racing callers may share one.
#include "core/config_inf.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

namespace testutil {

class FakeConfigStore final : public Device::Config::CConfigInfStore {
  public:
    using ConfigResult = Device::Config::ConfigResult;
    using StringList = Device::Config::StringList;
    using ByteList = Device::Config::ByteList;

    // The defaulted <=> compares root, then subKey, then valueName. It orders the value map and
    // gives WasRead its equality.
    struct ValueRef {
        int32_t root;
        std::wstring subKey;
        std::wstring valueName;
        auto operator<=>(const ValueRef&) const = default;
    };

    // kind is only reported back by GetConfigInfType; it changes no behaviour of the store.
    explicit FakeConfigStore(int32_t kind = Device::Config::kStoreRegistry) : kind_(kind) {}

    // When non-zero, every Set/Create/Remove returns it and changes nothing.
    void FailWritesWith(ConfigResult code) {
        std::lock_guard g(lock_);
        // Writes test the code for non-zero, so passing zero turns the injection off again.
        writeFailure_ = code;
    }
    // Value reads (Get...Value) made so far, in order.
    std::vector<ValueRef> Reads() const {
        std::lock_guard g(lock_);
        // Returns a copy, so callers can walk it without holding the lock.
        return reads_;
    }
    bool WasRead(int32_t root, const std::wstring& subKey, const std::wstring& name) const {
        // Searches a copy taken through Reads, so the lock is not held during the search.
        const auto r = Reads();
        return std::find(r.begin(), r.end(), ValueRef{root, subKey, name}) != r.end();
    }
    void ClearReads() {
        std::lock_guard g(lock_);
        reads_.clear();
    }
    // Leaves the injected write failure and the kind as they are.
    void Clear() {
        std::lock_guard g(lock_);
        values_.clear();
        keys_.clear();
        reads_.clear();
    }
    bool HasValue(int32_t root, const std::wstring& subKey, const std::wstring& name) const {
        std::lock_guard g(lock_);
        // Unlike the Get methods, this check is not recorded in Reads.
        return values_.count({root, subKey, name}) != 0;
    }

    int32_t GetConfigInfType() override { return kind_; }

    bool IsSubKeyExisted(int32_t root, const std::wstring& subKey) override {
        std::lock_guard g(lock_);
        // An empty subKey is the root and always exists. Any other key exists only once
        // CreateSubKey, a Set or one of its descendants has added it.
        return subKey.empty() || keys_.count({root, subKey}) != 0;
    }
    ConfigResult GetSubKeyList(int32_t root, const std::wstring& subKey,
                               StringList& names) override {
        std::lock_guard g(lock_);
        names.clear();
        // Only direct children are listed. With keys "A", "A\B" and "A\B\C", listing "A" uses the
        // prefix "A\": "A\B" leaves "B", which is kept, while "A\B\C" leaves "B\C", which is
        // skipped. "A" itself is too short to match. The names come out in the set's sorted order.
        const std::wstring prefix = subKey.empty() ? L"" : subKey + L"\\";
        for (const auto& [r, path] : keys_) {
            if (r != root || path.size() <= prefix.size() || path.compare(0, prefix.size(), prefix))
                continue;
            const std::wstring rest = path.substr(prefix.size());
            if (rest.find(L'\\') == std::wstring::npos) names.push_back(rest);
        }
        return Device::Config::kConfigOk;
    }
    ConfigResult GetSubValueNameList(int32_t root, const std::wstring& subKey,
                                     StringList& names) override {
        std::lock_guard g(lock_);
        names.clear();
        // The key's existence is not checked, so an unknown subKey gives kConfigOk and an empty
        // list.
        for (const auto& [ref, v] : values_)
            if (ref.root == root && ref.subKey == subKey) names.push_back(ref.valueName);
        return Device::Config::kConfigOk;
    }
    ConfigResult CreateSubKey(int32_t root, const std::wstring& subKey,
                              const std::wstring& name) override {
        std::lock_guard g(lock_);
        if (writeFailure_) return writeFailure_;
        // Creating a key that already exists succeeds again. With both parts empty, Join gives ""
        // and nothing is added.
        AddKeyLocked(root, Join(subKey, name));
        return Device::Config::kConfigOk;
    }
    ConfigResult RemoveSubKey(int32_t root, const std::wstring& subKey,
                              const std::wstring& name) override {
        std::lock_guard g(lock_);
        if (writeFailure_) return writeFailure_;
        const std::wstring path = Join(subKey, name);
        // Matches the path itself or anything under it at a backslash. Removing "A\B" therefore
        // takes "A\B\C" but keeps "A\BC".
        const auto below = [&](const std::wstring& p) {
            return p == path || (p.size() > path.size() && !p.compare(0, path.size(), path) &&
                                 p[path.size()] == L'\\');
        };
        // Existence is judged from keys_ only; a key that was never added fails even if nothing
        // would need removing.
        if (keys_.count({root, path}) == 0) return Device::Config::kConfigKeyFailed;
        std::erase_if(keys_, [&](const auto& k) { return k.first == root && below(k.second); });
        std::erase_if(values_,
                      [&](const auto& v) { return v.first.root == root && below(v.first.subKey); });
        return Device::Config::kConfigOk;
    }
    ConfigResult RemoveValue(int32_t root, const std::wstring& subKey,
                             const std::wstring& valueName) override {
        std::lock_guard g(lock_);
        if (writeFailure_) return writeFailure_;
        // erase returns the number removed, 0 or 1, which picks the result.
        return values_.erase({root, subKey, valueName}) ? Device::Config::kConfigOk
                                                        : Device::Config::kConfigKeyFailed;
    }

    ConfigResult SetIntValue(int32_t root, const std::wstring& subKey,
                             const std::wstring& valueName, int32_t value) override {
        // The variant alternative follows the argument type, so a value stored through SetIntValue
        // can be read back only through GetIntValue.
        return Set(root, subKey, valueName, value);
    }
    ConfigResult GetIntValue(int32_t root, const std::wstring& subKey,
                             const std::wstring& valueName, int32_t& value) override {
        return Get(root, subKey, valueName, value);
    }
    ConfigResult SetStringValue(int32_t root, const std::wstring& subKey,
                                const std::wstring& valueName, const std::wstring& value) override {
        return Set(root, subKey, valueName, value);
    }
    ConfigResult GetStringValue(int32_t root, const std::wstring& subKey,
                                const std::wstring& valueName, std::wstring& value) override {
        return Get(root, subKey, valueName, value);
    }
    ConfigResult SetBinaryValue(int32_t root, const std::wstring& subKey,
                                const std::wstring& valueName, const ByteList& value) override {
        return Set(root, subKey, valueName, value);
    }
    ConfigResult GetBinaryValue(int32_t root, const std::wstring& subKey,
                                const std::wstring& valueName, ByteList& value) override {
        return Get(root, subKey, valueName, value);
    }
    ConfigResult SetMultiStringValue(int32_t root, const std::wstring& subKey,
                                     const std::wstring& valueName,
                                     const StringList& value) override {
        return Set(root, subKey, valueName, value);
    }
    ConfigResult GetMultiStringValue(int32_t root, const std::wstring& subKey,
                                     const std::wstring& valueName, StringList& value) override {
        return Get(root, subKey, valueName, value);
    }

  private:
    using Value = std::variant<int32_t, std::wstring, ByteList, StringList>;

    // ("", "X") gives "X", ("A", "") gives "A", and ("A", "B") gives "A\B".
    static std::wstring Join(const std::wstring& subKey, const std::wstring& name) {
        if (subKey.empty()) return name;
        if (name.empty()) return subKey;
        return subKey + L"\\" + name;
    }
    // A key exists together with every key above it.
    void AddKeyLocked(int32_t root, const std::wstring& path) {
        // For "A\B\C", the loop inserts "A" and then "A\B", and the line after it inserts "A\B\C".
        // An empty path inserts nothing.
        for (size_t at = path.find(L'\\'); at != std::wstring::npos; at = path.find(L'\\', at + 1))
            keys_.insert({root, path.substr(0, at)});
        if (!path.empty()) keys_.insert({root, path});
    }
    template <class T>
    ConfigResult Set(int32_t root, const std::wstring& subKey, const std::wstring& name,
                     const T& value) {
        std::lock_guard g(lock_);
        if (writeFailure_) return writeFailure_;
        // Setting a value also creates its subkey and every key above it, so IsSubKeyExisted is
        // true afterwards.
        AddKeyLocked(root, subKey);
        // Overwrites any earlier value of that name, even one of another type.
        values_[{root, subKey, name}] = value;
        return Device::Config::kConfigOk;
    }
    template <class T>
    ConfigResult Get(int32_t root, const std::wstring& subKey, const std::wstring& name, T& value) {
        std::lock_guard g(lock_);
        // The read is recorded before the lookup, so missing and wrongly typed reads also appear
        // in Reads.
        reads_.push_back({root, subKey, name});
        const auto it = values_.find({root, subKey, name});
        // A value of another type fails with the same code as a missing one, and value is not
        // touched.
        if (it == values_.end() || !std::holds_alternative<T>(it->second))
            return Device::Config::kConfigValueMissing;
        value = std::get<T>(it->second);
        return Device::Config::kConfigOk;
    }

    const int32_t kind_;
    // mutable so that the const Reads and HasValue can lock it.
    mutable std::mutex lock_;
    std::map<ValueRef, Value> values_;
    // Each entry pairs a root with a key's full path; ancestors are entries of their own.
    std::set<std::pair<int32_t, std::wstring>> keys_;
    std::vector<ValueRef> reads_;
    ConfigResult writeFailure_ = Device::Config::kConfigOk;
};

}  // namespace testutil
