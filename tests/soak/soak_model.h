#pragma once
// What a soak client may find in a value it owns. An acknowledged write (or
// delete) leaves exactly one possible state; a write that failed may or may
// not have landed, so its state joins the possible ones until the next
// acknowledged change of that value. Plain C++.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace soak {

// nullopt: the value is absent.
using State = std::optional<std::wstring>;

class ValueModel {
  public:
    void Acknowledged(State s) { possible_ = {std::move(s)}; }
    void Failed(State s) {
        if (!Allows(s)) possible_.push_back(std::move(s));
    }
    bool Allows(const State& s) const {
        return std::find(possible_.begin(), possible_.end(), s) != possible_.end();
    }
    // Whether a listing must show the value, must not, or may either way.
    bool MustBePresent() const {
        return std::none_of(possible_.begin(), possible_.end(),
                            [](const State& s) { return !s.has_value(); });
    }
    bool MustBeAbsent() const { return possible_.size() == 1 && !possible_.front(); }
    std::wstring Describe() const {
        std::wstring text;
        for (const State& s : possible_)
            text += (text.empty() ? L"" : L" | ") + (s ? *s : L"absent");
        return text;
    }

  private:
    std::vector<State> possible_{State{}};  // nothing written yet
};

}  // namespace soak
