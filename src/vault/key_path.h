#pragma once
// A key path as requests and the vault's stores spell it: components separated
// by backslashes. One rule splits every path: a component is a non-empty run
// between backslashes. An empty run (a doubled, leading or trailing backslash)
// is no component, but it is noticed, since the checks that guard the machine
// registry refuse such a path while the stores read "A\\B\" as A\B.
// Plain C++; iterating allocates nothing, so a path of any depth is cheap.
#include <cstddef>
#include <iterator>
#include <string_view>

namespace veskaccess {

class KeyPath {
  public:
    explicit KeyPath(std::wstring_view text) noexcept : text_(text) {}

    class iterator {
      public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = std::wstring_view;
        using difference_type = std::ptrdiff_t;
        using pointer = const std::wstring_view*;
        using reference = std::wstring_view;

        iterator() = default;
        std::wstring_view operator*() const noexcept { return part_; }
        iterator& operator++() noexcept {
            Next(part_.data() + part_.size() - text_.data());
            return *this;
        }
        bool operator==(const iterator& o) const noexcept { return AtEnd() == o.AtEnd(); }
        bool operator!=(const iterator& o) const noexcept { return !(*this == o); }

      private:
        friend class KeyPath;
        iterator(std::wstring_view text, bool end) noexcept : text_(text) {
            if (!end) Next(0);
        }
        bool AtEnd() const noexcept { return part_.data() == nullptr; }
        // The next component starting at or after `from`.
        void Next(size_t from) noexcept {
            while (from < text_.size() && text_[from] == L'\\') ++from;
            if (from >= text_.size()) {
                part_ = {};
                return;
            }
            size_t end = text_.find(L'\\', from);
            if (end == std::wstring_view::npos) end = text_.size();
            part_ = text_.substr(from, end - from);
        }

        std::wstring_view text_;
        std::wstring_view part_;
    };

    iterator begin() const noexcept { return iterator(text_, false); }
    iterator end() const noexcept { return iterator(text_, true); }

    // The number of components (0 names the root itself), and the longest
    // component's length in characters.
    struct Measure {
        size_t depth = 0;
        size_t longest = 0;
    };
    Measure Measured() const noexcept;
    bool IsRoot() const noexcept { return begin() == end(); }
    // Whether a non-empty text holds an empty run: "\\A", "A\\", "A\\\\B".
    bool HasEmptyComponent() const noexcept;

  private:
    std::wstring_view text_;
};

}  // namespace veskaccess
