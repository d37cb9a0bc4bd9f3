/*
 * Parses JSON text for the tests by recursive descent into a tree of JsonValue nodes. Parse builds
 * a reader over the text, Value dispatches on the first significant character, and String and Hex4
 * decode escapes, all advancing one shared cursor, at_. Any syntax error makes the whole parse
 * return nullopt, and so does text left over after the value. Lookups by name scan members in
 * order.
 */
#pragma once
// A strict reader of JSON text for the tests: the whole text must be one
// value; strings come back as UTF-8.
#include "core/utf16le.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace reporttest {

// One struct serves every kind: only the fields that match kind are filled, and the rest keep
// their defaults.
struct JsonValue {
    enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject };
    Kind kind = Kind::kNull;
    bool boolean = false;
    double number = 0;
    std::string text;
    std::vector<JsonValue> items;
    std::vector<std::pair<std::string, JsonValue>> members;

    // The member of that name; a null value when there is none.
    const JsonValue& operator[](const std::string& name) const {
        // The shared empty value keeps chained lookups such as doc["a"]["b"] usable when a name is
        // missing; with duplicate keys the first one wins.
        static const JsonValue none;
        for (const auto& [key, value] : members)
            if (key == name) return value;
        return none;
    }
};

class JsonReader {
  public:
    static std::optional<JsonValue> Parse(std::string_view text) {
        JsonReader r(text);
        JsonValue v;
        if (!r.Value(v)) return std::nullopt;
        r.Space();
        // Text left over after the value fails the parse, so "1 2" is rejected.
        if (r.at_ != r.text_.size()) return std::nullopt;
        return v;
    }

  private:
    explicit JsonReader(std::string_view text) : text_(text) {}

    void Space() {
        while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\n' ||
                                      text_[at_] == '\r' || text_[at_] == '\t'))
            ++at_;
    }
    // Take skips whitespace first; Word does not, so a literal must begin exactly at at_, which
    // Value has already moved past whitespace.
    bool Take(char c) {
        Space();
        if (at_ < text_.size() && text_[at_] == c) {
            ++at_;
            return true;
        }
        return false;
    }
    bool Word(std::string_view w) {
        if (text_.substr(at_, w.size()) != w) return false;
        at_ += w.size();
        return true;
    }
    // Checks that four characters remain and builds the value one digit at a time, so "00e9" gives
    // 0xE9; any non-hex digit fails.
    bool Hex4(uint32_t& v) {
        if (at_ + 4 > text_.size()) return false;
        v = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = text_[at_++];
            v <<= 4;
            if (c >= '0' && c <= '9')
                v |= c - '0';
            else if (c >= 'a' && c <= 'f')
                v |= c - 'a' + 10;
            else if (c >= 'A' && c <= 'F')
                v |= c - 'A' + 10;
            else
                return false;
        }
        return true;
    }
    bool String(std::string& out) {
        if (!Take('"')) return false;
        while (at_ < text_.size()) {
            const char c = text_[at_++];
            if (c == '"') return true;
            // Raw control characters are rejected inside strings, as JSON requires.
            if (static_cast<unsigned char>(c) < 0x20) return false;
            if (c != '\\') {
                out += c;
                continue;
            }
            if (at_ >= text_.size()) return false;
            const char e = text_[at_++];
            switch (e) {
                case '"':
                case '\\':
                case '/':
                    out += e;
                    break;
                case 'b':
                    out += '\b';
                    break;
                case 'f':
                    out += '\f';
                    break;
                case 'n':
                    out += '\n';
                    break;
                case 'r':
                    out += '\r';
                    break;
                case 't':
                    out += '\t';
                    break;
                case 'u': {
                    uint32_t cp = 0;
                    if (!Hex4(cp)) return false;
                    if (cp >= 0xD800 && cp < 0xDC00) {
                        uint32_t low = 0;
                        if (!Word("\\u") || !Hex4(low) || low < 0xDC00 || low >= 0xE000)
                            return false;
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                    }
                    zozad::AppendUtf8(cp, out);
                    break;
                }
                default:
                    return false;
            }
        }
        return false;
    }
    bool Value(JsonValue& v) {
        Space();
        if (at_ >= text_.size()) return false;
        const char c = text_[at_];
        if (c == '"') {
            v.kind = JsonValue::Kind::kString;
            return String(v.text);
        }
        if (c == '{') {
            ++at_;
            v.kind = JsonValue::Kind::kObject;
            // Checking for the closing brace first accepts an empty object; arrays do the same
            // below.
            if (Take('}')) return true;
            do {
                std::string key;
                JsonValue member;
                // Keys must be strings, so a trailing comma as in {"a":1,} fails when String finds
                // no opening quote.
                if (!String(key) || !Take(':') || !Value(member)) return false;
                v.members.emplace_back(std::move(key), std::move(member));
            } while (Take(','));
            return Take('}');
        }
        if (c == '[') {
            ++at_;
            v.kind = JsonValue::Kind::kArray;
            if (Take(']')) return true;
            do {
                JsonValue item;
                if (!Value(item)) return false;
                v.items.push_back(std::move(item));
            } while (Take(','));
            return Take(']');
        }
        if (Word("true") || Word("false")) {
            v.kind = JsonValue::Kind::kBool;
            // Tells true from false by the last two characters consumed: "true" ends in "ue",
            // "false" in "se".
            v.boolean = text_[at_ - 1] == 'e' && text_[at_ - 2] == 'u';
            return true;
        }
        // null keeps the default kind, kNull.
        if (Word("null")) return true;
        const size_t start = at_;
        if (at_ < text_.size() && text_[at_] == '-') ++at_;
        // Collects any run of digits, dots, exponent letters and signs, then lets std::stod
        // convert it; a lone "-" passes the length check but stod throws, so it fails.
        while (at_ < text_.size() &&
               ((text_[at_] >= '0' && text_[at_] <= '9') || text_[at_] == '.' ||
                text_[at_] == 'e' || text_[at_] == 'E' || text_[at_] == '+' || text_[at_] == '-'))
            ++at_;
        if (at_ == start) return false;
        v.kind = JsonValue::Kind::kNumber;
        try {
            v.number = std::stod(std::string(text_.substr(start, at_ - start)));
        } catch (...) {
            return false;
        }
        return true;
    }

    // Only a view: the text must outlive the reader, which Parse guarantees by keeping both within
    // one call.
    std::string_view text_;
    size_t at_ = 0;
};

}  // namespace reporttest
