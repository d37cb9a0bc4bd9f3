#pragma once
// Registry primitives: one per value type and one per key operation. Each opens
// its key relative to `root` (an empty path opens the root itself) in the
// 64-bit view, acts, and closes the key again. Reads write their output only
// on success.
#include "core/config_inf.h"
#include "core/seam.h"
#include "platform/unique_resource.h"
#include "platform/win.h"

#include <cstdint>
#include <memory>
#include <string>

namespace Device::Config {

// KEY_WOW64_64KEY: added to every access mask passed to RegOpenKeyExW and
// RegCreateKeyExW.
REGSAM RegistryView() noexcept;

// Open for reading (fails when missing) or create (with missing parents).
LSTATUS OpenRegistryKey(HKEY root, const std::wstring& subKey, REGSAM access, HKEY* key) noexcept;
LSTATUS CreateRegistryKey(HKEY root, const std::wstring& subKey, REGSAM access, HKEY* key) noexcept;

// Only a REG_DWORD of at most 4 bytes reads.
bool ReadRegistryDword(HKEY root, const std::wstring& subKey, const std::wstring& name,
                       uint32_t& value);
bool WriteRegistryDword(HKEY root, const std::wstring& subKey, const std::wstring& name,
                        uint32_t value);
// Several values of one key through a single open (a reader of many settings
// pays for one key open, not one each). Each entry's `read` says whether its
// value read by the rule of ReadRegistryDword; `value` is written only then.
// False, with no entry read, when the key does not open.
struct DwordRead {
    const wchar_t* name;
    uint32_t value = 0;
    bool read = false;
};
bool ReadRegistryDwords(HKEY root, const std::wstring& subKey, DwordRead* reads, size_t count);
// A key that is read often, kept open between reads instead of being opened
// and closed for each. Each read gives what ReadRegistryDword on the same
// path gives at that moment: a missing key is looked for again on every read,
// and a held key that the registry reports deleted is dropped and the path
// opened anew (a key created again under the same path is another key).
// Reads may run on several threads at once.
class HeldRegistryKey {
  public:
    HeldRegistryKey(HKEY root, std::wstring subKey);
    HeldRegistryKey(const HeldRegistryKey&) = delete;
    HeldRegistryKey& operator=(const HeldRegistryKey&) = delete;

    bool ReadDword(const wchar_t* name, uint32_t& value);

  private:
    const HKEY root_;
    const std::wstring subKey_;
    // Read and replaced with the atomic shared_ptr functions: a reader keeps
    // the key it queries open even while another thread drops it.
    std::shared_ptr<const platform::UniqueRegKey> key_;
};

// Accepts REG_SZ, REG_EXPAND_SZ (returned unexpanded) and REG_BINARY (bytes
// taken as UTF-16); the text ends at the first NUL or with the data.
bool ReadRegistryString(HKEY root, const std::wstring& subKey, const std::wstring& name,
                        std::wstring& value);
bool WriteRegistryString(HKEY root, const std::wstring& subKey, const std::wstring& name,
                         const std::wstring& value);
bool ReadRegistryBinary(HKEY root, const std::wstring& subKey, const std::wstring& name,
                        ByteList& value);
bool WriteRegistryBinary(HKEY root, const std::wstring& subKey, const std::wstring& name,
                         const ByteList& value);
bool ReadRegistryMultiString(HKEY root, const std::wstring& subKey, const std::wstring& name,
                             StringList& value);
bool WriteRegistryMultiString(HKEY root, const std::wstring& subKey, const std::wstring& name,
                              const StringList& value);

// An empty sub key path fails at once. A missing key is created, and the
// deletion of the missing value then fails.
bool DeleteRegistryValue(HKEY root, const std::wstring& subKey, const std::wstring& name);
// Removes parent\name with everything below it, depth first. Fails when the
// parent does not open, when the name is empty, or when parent\name is still
// there afterwards; a key that did not exist counts as removed.
bool DeleteRegistryKeyTree(HKEY root, const std::wstring& parent, const std::wstring& name);

// Seam: Wine's registry does not enforce a key's DACL, so a removal that the
// registry refuses can only be shown by replacing the deletion call. Holds
// RegDeleteKeyW unless a test swaps it.
using RegistryKeyDeleter = LSTATUS (*)(HKEY parent, const wchar_t* name);
zozad::Seam<RegistryKeyDeleter>& RegistryKeyDeleterSeam() noexcept;

// Empty the list first, then list the direct sub keys (value names) of
// key\subKey; entries that fail to enumerate are skipped.
bool EnumRegistrySubKeys(HKEY key, const std::wstring& subKey, StringList& names);
bool EnumRegistryValueNames(HKEY key, const std::wstring& subKey, StringList& names);

// A REG_DWORD below HKEY_LOCAL_MACHINE, read directly: never redirected and
// never mapped to another user. 0, or 0x22001001 when the key does not open or
// the value is missing or of another type.
ConfigResult ReadMachineDword(const std::wstring& subKey, const std::wstring& name,
                              uint32_t& value);

}  // namespace Device::Config
