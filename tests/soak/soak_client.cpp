// A soak client: a random mix of reads, writes, deletes and lists on values of
// its own in the stores of kinds 0, 1 and 2, through the library's vault
// store, with a model of what was acknowledged; at the stop event every value
// is read back and checked against the model.
#include "soak.h"
#include "soak_model.h"

#include "core/config_inf.h"
#include "location/config_root.h"
#include "platform/unique_resource.h"
#include "platform/win.h"
#include "vesk/config_file.h"

#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace soak {

namespace {

using namespace Device::Config;

constexpr ConfigResult kNoReply = static_cast<ConfigResult>(-1);
// Bounds, whatever the run's length.
constexpr long long kMaxOperations = 20'000'000;

struct Slot {
    int32_t kind;
    int32_t root;
    std::wstring key;
    std::wstring name;
    bool text;  // a string value; otherwise an integer
    ValueModel model;
    bool acknowledgedOnce = false;
};

class Client {
  public:
    explicit Client(const ClientOptions& o) : options_(o), random_(o.seed * 7919u + o.index) {
        const std::wstring own = L"Soak\\Client" + std::to_wstring(o.index);
        for (const int32_t kind : {0, 1, 2})
            for (const int32_t root : {0, 1}) {
                if (kind == 0 && root == 1) continue;  // kind 0 is the machine registry only
                const std::wstring key = kind == 0 ? GetConfigRoot() + L"\\" + own : own;
                for (int i = 0; i < 6; ++i)
                    slots_.push_back({kind, root, key, L"V" + std::to_wstring(i), i % 2 == 1, {}});
            }
        for (const int32_t kind : {0, 1, 2}) stores_.emplace_back(kind);
    }

    int Run() {
        platform::UniqueHandle stop(::OpenEventW(SYNCHRONIZE, FALSE, options_.stopEvent.c_str()));
        if (!stop) {
            std::fwprintf(stderr, L"soak client %d: no stop event\n", options_.index);
            return 2;
        }
        while (report_.operations < kMaxOperations &&
               ::WaitForSingleObject(stop.get(), 0) == WAIT_TIMEOUT) {
            ++report_.operations;
            Slot& slot = slots_[Pick(slots_.size())];
            const unsigned what = Pick(100);
            if (what < 40)
                Write(slot);
            else if (what < 55)
                Delete(slot);
            else if (what < 90)
                Read(slot, false);
            else
                List(slot);
        }
        // The run is over and the service stays up: every value reads back.
        for (Slot& slot : slots_) {
            Read(slot, true);
            if (slot.acknowledgedOnce) ++report_.checked;
        }
        return WriteReport() && report_.lost == 0 ? 0 : 1;
    }

  private:
    unsigned Pick(size_t n) { return static_cast<unsigned>(random_() % n); }
    CConfigInf& Store(const Slot& s) { return stores_[static_cast<size_t>(s.kind)]; }

    void Write(Slot& s) {
        const long long seq = ++sequence_;
        State value;
        ConfigResult r;
        if (s.text) {
            // Now and then a longer value, so that the journals grow and compact.
            std::wstring text =
                L"c" + std::to_wstring(options_.index) + L"-" + std::to_wstring(seq);
            if (Pick(20) == 0) text.append(static_cast<size_t>(Pick(4000)), L'x');
            value = text;
            r = Store(s).SetStringValue(s.root, s.key, s.name, text);
        } else {
            const int32_t n = static_cast<int32_t>(seq);
            value = std::to_wstring(n);
            r = Store(s).SetIntValue(s.root, s.key, s.name, n);
        }
        Settle(s, std::move(value), r);
    }
    void Delete(Slot& s) { Settle(s, State{}, Store(s).RemoveValue(s.root, s.key, s.name)); }

    void Settle(Slot& s, State state, ConfigResult r) {
        if (r == kConfigOk) {
            ++report_.acknowledged;
            s.acknowledgedOnce = true;
            s.model.Acknowledged(std::move(state));
            return;
        }
        // Removing what is not there fails without a change; anything else
        // that is not 0 may still have landed.
        if (r != kNoReply && r != kConfigKeyFailed && r != kConfigWriteFailed) Unexpected(s, r);
        s.model.Failed(std::move(state));
    }

    // `final`: the last look, which waits out a service that is not answering.
    void Read(Slot& s, bool final) {
        for (;;) {
            State found;
            ConfigResult r;
            if (s.text) {
                std::wstring text;
                r = Store(s).GetStringValue(s.root, s.key, s.name, text);
                if (r == kConfigOk) found = text;
            } else {
                int32_t n = 0;
                r = Store(s).GetIntValue(s.root, s.key, s.name, n);
                if (r == kConfigOk) found = std::to_wstring(n);
            }
            if (r == kNoReply) {
                if (!final) return;
                // A minute in all for a service that does not answer.
                if (finalWaits_ >= 120) {
                    Lost(s, L"no answer at the end");
                    return;
                }
                ++finalWaits_;
                ::Sleep(500);
                continue;
            }
            if (r != kConfigOk && r != kConfigValueMissing) {
                Unexpected(s, r);
                return;
            }
            ++report_.checks;
            if (!s.model.Allows(found)) Lost(s, L"reads " + (found ? *found : L"absent"));
            return;
        }
    }

    void List(const Slot& s) {
        StringList names;
        if (Store(s).GetSubValueNameList(s.root, s.key, names) != kConfigOk) return;
        ++report_.checks;
        for (const Slot& other : slots_) {
            if (other.kind != s.kind || other.root != s.root) continue;
            bool listed = false;
            for (const auto& n : names) listed = listed || n == other.name;
            if (listed ? other.model.MustBeAbsent() : other.model.MustBePresent())
                Lost(other, listed ? L"listed" : L"not listed");
        }
    }

    void Lost(const Slot& s, const std::wstring& what) {
        if (++report_.lost <= 20)
            details_.push_back(Where(s) + L": " + what + L", acknowledged " + s.model.Describe());
    }
    void Unexpected(const Slot& s, ConfigResult r) {
        wchar_t code[16];
        std::swprintf(code, 16, L"0x%08x", static_cast<unsigned>(r));
        if (++report_.unexpected <= 20) details_.push_back(Where(s) + L": answer " + code);
    }
    std::wstring Where(const Slot& s) const {
        return L"kind " + std::to_wstring(s.kind) + L" root " + std::to_wstring(s.root) + L" " +
               s.key + L" " + s.name;
    }

    bool WriteReport() const {
        FILE* f = _wfopen(ClientReportPath(options_.dir, options_.index).c_str(), L"w");
        if (!f) return false;
        std::fprintf(f, "%lld %lld %lld %lld %lld %lld\n", report_.operations, report_.acknowledged,
                     report_.checks, report_.checked, report_.lost, report_.unexpected);
        for (const auto& d : details_) std::fprintf(f, "%ls\n", d.c_str());
        return std::fclose(f) == 0;
    }

    ClientOptions options_;
    std::mt19937 random_;
    std::vector<Slot> slots_;
    std::vector<CConfigInfFile> stores_;
    long long sequence_ = 0;
    int finalWaits_ = 0;
    ClientReport report_;
    std::vector<std::wstring> details_;
};

}  // namespace

std::wstring ClientReportPath(const std::wstring& dir, int index) {
    return dir + L"client" + std::to_wstring(index) + L".txt";
}

int RunClient(const ClientOptions& options) {
    return Client(options).Run();
}

}  // namespace soak
