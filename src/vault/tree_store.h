#pragma once
// A configuration store over a VaultTree: the typed reads and writes and the
// lists, written once. How the tree is guarded and how a change is made to
// last (a journal file, or memory) is the derived store's. Plain C++.
#include "core/config_inf.h"
#include "vault/vault_changes.h"

#include <memory>
#include <type_traits>
#include <utility>

namespace veskaccess {

// A call of a callable that the caller keeps alive for the call's length;
// nothing is copied or allocated.
template <class Signature>
class TreeFunction;
template <class R, class... Args>
class TreeFunction<R(Args...)> {
  public:
    template <class F, class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, TreeFunction>>>
    TreeFunction(F&& f) noexcept  // NOLINT: converts from any callable, as std::function does
        : object_(const_cast<void*>(static_cast<const void*>(std::addressof(f)))),
          call_([](void* o, Args... args) -> R {
              return (*static_cast<std::remove_reference_t<F>*>(o))(std::forward<Args>(args)...);
          }) {}
    R operator()(Args... args) const { return call_(object_, std::forward<Args>(args)...); }

  private:
    void* object_;
    R (*call_)(void*, Args...);
};

class CVaultTreeStore : public Device::Config::CConfigInfStore {
  public:
    using ConfigResult = Device::Config::ConfigResult;

    explicit CVaultTreeStore(int32_t kind) : kind_(kind) {}

    int32_t GetConfigInfType() final { return kind_; }
    bool IsSubKeyExisted(int32_t root, const std::wstring& subKey) final;
    ConfigResult GetSubKeyList(int32_t root, const std::wstring& subKey, StringList& names) final;
    ConfigResult GetSubValueNameList(int32_t root, const std::wstring& subKey,
                                     StringList& names) final;
    ConfigResult CreateSubKey(int32_t root, const std::wstring& subKey,
                              const std::wstring& name) final;
    ConfigResult RemoveSubKey(int32_t root, const std::wstring& subKey,
                              const std::wstring& name) final;
    ConfigResult RemoveValue(int32_t root, const std::wstring& subKey,
                             const std::wstring& valueName) final;
    ConfigResult SetIntValue(int32_t root, const std::wstring& subKey,
                             const std::wstring& valueName, int32_t value) final;
    ConfigResult GetIntValue(int32_t root, const std::wstring& subKey,
                             const std::wstring& valueName, int32_t& value) final;
    ConfigResult SetStringValue(int32_t root, const std::wstring& subKey,
                                const std::wstring& valueName, const std::wstring& value) final;
    ConfigResult GetStringValue(int32_t root, const std::wstring& subKey,
                                const std::wstring& valueName, std::wstring& value) final;
    ConfigResult SetBinaryValue(int32_t root, const std::wstring& subKey,
                                const std::wstring& valueName, const ByteList& value) final;
    ConfigResult GetBinaryValue(int32_t root, const std::wstring& subKey,
                                const std::wstring& valueName, ByteList& value) final;
    ConfigResult SetMultiStringValue(int32_t root, const std::wstring& subKey,
                                     const std::wstring& valueName, const StringList& value) final;
    ConfigResult GetMultiStringValue(int32_t root, const std::wstring& subKey,
                                     const std::wstring& valueName, StringList& value) final;

  protected:
    ~CVaultTreeStore() override = default;

    int32_t Kind() const noexcept { return kind_; }

    using TreeRead = TreeFunction<ConfigResult(const VaultTree&)>;
    using TreeDecision = TreeFunction<VaultChange(const VaultTree&)>;
    // Runs `read` on the tree with the store's guard held; a store that serves
    // nobody answers kVaultStoreUnavailable instead.
    virtual ConfigResult ReadTree(TreeRead read) = 0;
    // Decides a change on the guarded tree and makes it: the change's answer,
    // or the result of appending its record.
    virtual ConfigResult ChangeTree(TreeDecision decide) = 0;

  private:
    ConfigResult SetValue(int32_t root, const std::wstring& subKey, const std::wstring& name,
                          VaultValue value);
    // Copies the value of that name and type out with `take`, or answers
    // kConfigValueMissing.
    template <class Take>
    ConfigResult GetValue(int32_t root, const std::wstring& subKey, const std::wstring& name,
                          VaultValue::Type type, Take&& take);

    const int32_t kind_;
};

}  // namespace veskaccess
