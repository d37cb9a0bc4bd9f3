#pragma once
// The one exception type that carries an HRESULT. It is raised where the
// library cannot reach a COM component it depends on, and turned back into
// its HRESULT at the automation boundary.
#include <cstdint>
#include <exception>

namespace policy {

class ComError : public std::exception {
  public:
    explicit ComError(int32_t hr) noexcept : hr_(hr) {}
    int32_t hr() const noexcept { return hr_; }
    const char* what() const noexcept override { return "COM error"; }

  private:
    int32_t hr_;
};

}  // namespace policy
