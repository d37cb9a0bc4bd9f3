#pragma once
// Test helper: the log lines a capture has seen, kept for the test to read.
// Each kind of line has one store for the process (lines arrive from any
// thread); plain C++, so the portable layers' native tests use it too.
#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

namespace testutil {

// `Line` has `tag` and `message` members.
template <class Line>
class CapturedLines {
  public:
    static void Record(const Line& line) {
        Store& s = TheStore();
        std::lock_guard guard(s.lock);
        s.lines.push_back(line);
    }
    static void Clear() {
        Store& s = TheStore();
        std::lock_guard guard(s.lock);
        s.lines.clear();
    }

    std::vector<Line> Lines() const {
        Store& s = TheStore();
        std::lock_guard guard(s.lock);
        return s.lines;
    }
    std::vector<std::wstring> Messages(const std::wstring& tag) const {
        std::vector<std::wstring> out;
        for (const auto& l : Lines())
            if (l.tag == tag) out.push_back(l.message);
        return out;
    }
    bool Contains(const std::wstring& tag, const std::wstring& message) const {
        const auto m = Messages(tag);
        return std::find(m.begin(), m.end(), message) != m.end();
    }

  private:
    struct Store {
        std::mutex lock;
        std::vector<Line> lines;
    };
    static Store& TheStore() {
        static Store* store = new Store;  // never destroyed: logging may run at exit
        return *store;
    }
};

}  // namespace testutil
