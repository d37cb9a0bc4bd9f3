#pragma once
// Test helper: captures the library's log lines at every level for one test.
#include "log/interim_writer.h"

#include <algorithm>
#include <string>
#include <vector>

namespace testutil {

class LogCapture {
public:
    explicit LogCapture(int level = 4) {
        logging::interim::SetLevel(level);
        logging::interim::Clear();
    }
    ~LogCapture() {
        logging::interim::SetLevel(1);
        logging::interim::Clear();
    }
    std::vector<logging::interim::CapturedLine> Lines() const { return logging::interim::Lines(); }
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
};

}  // namespace testutil
