/*
 * Turns registry-script text into a Script tree. Tokens splits the text into bare words and
 * single-quoted strings, and Parser walks those tokens by recursive descent, one Block call per
 * braced level, filling Root, Key and Value records. Parsing stops at the first error, and the
 * ParseResult then carries only the message with ok false, never a partial script. The
 * two-argument Parse runs ApplyReplacements on the raw text first, so substituted values pass
 * through the tokenizer, which undoes their doubled quotes.
 */
#include "core/registry_script.h"

#include "core/names.h"

namespace policy::registry_script {
namespace {

using zozad::EqualsIgnoreCase;

// The quoted flag keeps a quoted '{', '=', 'val' or disposition word as plain text rather than
// syntax.
struct Token {
    std::wstring text;
    bool quoted = false;
};

class Tokens {
  public:
    explicit Tokens(std::wstring_view text) : text_(text) {}

    // Reads the next token; false at the end or on an unterminated quote.
    bool Next(Token& t) {
        Skip();
        // Reset first so a failed read leaves an empty token behind.
        t = {};
        if (pos_ >= text_.size()) return false;
        // Inside quotes a doubled quote is one quote and white space is kept: 'it''s a' reads as
        // "it's a".
        if (text_[pos_] == L'\'') {
            t.quoted = true;
            ++pos_;
            for (;;) {
                if (pos_ >= text_.size()) {
                    // Remembered so callers can tell an unterminated quote from the plain end of
                    // the text after Next returns false.
                    broken_ = true;
                    return false;
                }
                const wchar_t c = text_[pos_++];
                if (c == L'\'') {
                    if (pos_ < text_.size() && text_[pos_] == L'\'') {
                        t.text += L'\'';
                        ++pos_;
                        continue;
                    }
                    return true;
                }
                t.text += c;
            }
        }
        while (pos_ < text_.size() && !std::iswspace(text_[pos_])) t.text += text_[pos_++];
        // A bare token runs to the next white space, so braces and '=' count only when spaced
        // apart: "CLSID{" is one key name.
        return true;
    }
    // Looks ahead by rewinding pos_ only; broken_ is not rewound, so an unterminated quote met by
    // a peek is still reported later.
    bool Peek(Token& t) {
        const size_t saved = pos_;
        const bool ok = Next(t);
        pos_ = saved;
        return ok;
    }
    bool broken() const { return broken_; }

  private:
    void Skip() {
        while (pos_ < text_.size() && std::iswspace(text_[pos_])) ++pos_;
    }
    std::wstring_view text_;
    size_t pos_ = 0;
    bool broken_ = false;
};

bool IsBrace(const Token& t, wchar_t brace) {
    return !t.quoted && t.text.size() == 1 && t.text[0] == brace;
}

class Parser {
  public:
    explicit Parser(std::wstring_view text) : tokens_(text) {}

    ParseResult Run() {
        ParseResult r;
        Token t;
        // Every top-level token must be a root name followed by its braced block.
        while (tokens_.Next(t)) {
            Root root;
            root.name = t.text;
            if (t.quoted || !IsRootName(t.text)) return Fail(L"unknown root key '" + t.text + L"'");
            if (!Expect(L'{')) return Fail(L"'{' expected after " + root.name);
            if (!Block(root.keys)) return Fail(error_);
            r.script.roots.push_back(std::move(root));
        }
        // The loop also ends on an unterminated quote, which Next reports only through broken().
        if (tokens_.broken()) return Fail(L"unterminated quoted text");
        r.ok = true;
        return r;
    }

  private:
    // Short and long names are accepted in any case; the root keeps the name as written.
    static bool IsRootName(const std::wstring& name) {
        for (const wchar_t* n : {L"HKCR", L"HKCU", L"HKLM", L"HKU", L"HKEY_CLASSES_ROOT",
                                 L"HKEY_CURRENT_USER", L"HKEY_LOCAL_MACHINE", L"HKEY_USERS"})
            if (EqualsIgnoreCase(name, n)) return true;
        return false;
    }

    // A fresh result, so a failed parse returns an empty script.
    ParseResult Fail(const std::wstring& why) {
        ParseResult r;
        r.error = why;
        return r;
    }

    // The token is consumed even when it is not the brace.
    bool Expect(wchar_t brace) {
        Token t;
        return tokens_.Next(t) && IsBrace(t, brace);
    }

    // Keys and named values up to the closing brace.
    bool Block(std::vector<Key>& keys, std::vector<Value>* values = nullptr) {
        Token t;
        for (;;) {
            if (!tokens_.Next(t)) {
                error_ = tokens_.broken() ? L"unterminated quoted text" : L"'}' missing";
                return false;
            }
            // For the block opened by Run, values is null, so "val" directly under a root is
            // rejected below.
            if (IsBrace(t, L'}')) return true;
            if (IsBrace(t, L'{') || IsBrace(t, L'=')) {
                error_ = L"key name expected, found '" + t.text + L"'";
                return false;
            }
            // Only a bare "val" starts a named value; a quoted 'val' is a key name.
            if (!t.quoted && EqualsIgnoreCase(t.text, L"val")) {
                if (!values) {
                    error_ = L"'val' outside a key";
                    return false;
                }
                Value v;
                if (!tokens_.Next(t)) {
                    error_ = L"value name expected after 'val'";
                    return false;
                }
                // A value name may be bare or quoted; a quoted '' gives an empty name.
                v.name = t.text;
                if (!Expect(L'=')) {
                    error_ = L"'=' expected after value name '" + v.name + L"'";
                    return false;
                }
                if (!TypedValue(v)) return false;
                values->push_back(std::move(v));
                continue;
            }
            Key k;
            // A disposition word must be bare and is followed by the key name, so a key actually
            // named "Delete" has to be quoted.
            if (!t.quoted) {
                if (EqualsIgnoreCase(t.text, L"NoRemove"))
                    k.disposition = Disposition::kNoRemove;
                else if (EqualsIgnoreCase(t.text, L"ForceRemove"))
                    k.disposition = Disposition::kForceRemove;
                else if (EqualsIgnoreCase(t.text, L"Delete"))
                    k.disposition = Disposition::kDelete;
                if (k.disposition != Disposition::kNormal && !tokens_.Next(t)) {
                    error_ = L"key name expected";
                    return false;
                }
            }
            // The name read after a disposition word may itself be a brace or '='.
            if (!t.quoted && (IsBrace(t, L'{') || IsBrace(t, L'}') || IsBrace(t, L'='))) {
                error_ = L"key name expected, found '" + t.text + L"'";
                return false;
            }
            k.name = t.text;
            // Only a quoted '' can give an empty name here.
            if (k.name.empty()) {
                error_ = L"empty key name";
                return false;
            }
            Token next;
            // The optional "= type data" must come before the optional child block; in the other
            // order the '=' lands inside the block and fails there.
            if (tokens_.Peek(next) && IsBrace(next, L'=')) {
                tokens_.Next(next);
                Value v;
                if (!TypedValue(v)) return false;
                k.defaultValue = std::move(v);
            }
            if (tokens_.Peek(next) && IsBrace(next, L'{')) {
                tokens_.Next(next);
                // The nested block gets this key's value list, so its "val" lines belong to this
                // key.
                if (!Block(k.children, &k.values)) return false;
            }
            keys.push_back(std::move(k));
        }
    }

    bool TypedValue(Value& v) {
        Token type, data;
        if (!tokens_.Next(type) || type.quoted) {
            error_ = L"value type expected";
            return false;
        }
        const std::wstring& kind = type.text;
        // Zero or more quoted strings follow; the first unquoted token ends the list and is left
        // for Block. A comma is consumed only as a token of its own, so "'a','b'" stops after 'a'.
        if (EqualsIgnoreCase(kind, L"m")) {
            v.type = ValueType::kMultiString;
            // m 'a', 'b' or m 'a' 'b'
            for (;;) {
                Token s;
                if (!tokens_.Peek(s) || !s.quoted) break;
                tokens_.Next(s);
                std::wstring text = s.text;
                v.strings.push_back(text);
                Token comma;
                if (tokens_.Peek(comma) && !comma.quoted && comma.text == L",") tokens_.Next(comma);
            }
            return true;
        }
        // Every other type takes exactly one quoted data token.
        if (!tokens_.Next(data) || !data.quoted) {
            error_ = L"quoted data expected after type '" + type.text + L"'";
            return false;
        }
        if (EqualsIgnoreCase(kind, L"s")) {
            v.type = ValueType::kString;
            v.text = data.text;
        } else if (EqualsIgnoreCase(kind, L"e")) {
            v.type = ValueType::kExpandString;
            v.text = data.text;
        } else if (EqualsIgnoreCase(kind, L"d")) {
            v.type = ValueType::kDword;
            if (!ParseNumber(data.text, v.number)) {
                error_ = L"number expected, found '" + data.text + L"'";
                return false;
            }
        } else if (EqualsIgnoreCase(kind, L"b")) {
            v.type = ValueType::kBinary;
            if (!ParseBytes(data.text, v.bytes)) {
                error_ = L"hex bytes expected, found '" + data.text + L"'";
                return false;
            }
        } else {
            error_ = L"unknown value type '" + type.text + L"'";
            return false;
        }
        return true;
    }

    static int HexDigit(wchar_t c) {
        if (c >= L'0' && c <= L'9') return c - L'0';
        if (c >= L'a' && c <= L'f') return c - L'a' + 10;
        if (c >= L'A' && c <= L'F') return c - L'A' + 10;
        return -1;
    }

    // Decimal, or hex after "0x"; signs, empty text and values above 0xFFFFFFFF fail. "0x1F" gives
    // 31; a digit a to f in decimal fails because it is not below the base.
    static bool ParseNumber(const std::wstring& s, uint32_t& out) {
        uint64_t v = 0;
        size_t i = 0;
        unsigned base = 10;
        if (s.size() > 2 && s[0] == L'0' && (s[1] == L'x' || s[1] == L'X')) {
            base = 16;
            i = 2;
        }
        if (i >= s.size()) return false;
        for (; i < s.size(); ++i) {
            const int d = HexDigit(s[i]);
            if (d < 0 || static_cast<unsigned>(d) >= base) return false;
            v = v * base + static_cast<unsigned>(d);
            if (v > 0xFFFFFFFFull) return false;
        }
        out = static_cast<uint32_t>(v);
        return true;
    }

    // Two digits per byte with no separators: "0A1b" gives 0x0A, 0x1B; odd length fails; empty
    // text gives no bytes.
    static bool ParseBytes(const std::wstring& s, std::vector<uint8_t>& out) {
        if (s.size() % 2 != 0) return false;
        for (size_t i = 0; i < s.size(); i += 2) {
            const int hi = HexDigit(s[i]), lo = HexDigit(s[i + 1]);
            if (hi < 0 || lo < 0) return false;
            out.push_back(static_cast<uint8_t>(hi * 16 + lo));
        }
        return true;
    }

    Tokens tokens_;
    // Set by Block and TypedValue at the failing token, then handed to Fail by Run.
    std::wstring error_;
};

}  // namespace

// Scans left to right; %% gives one %, and a value is copied without being scanned again for %.
// Lookup is linear; if two keys match a name regardless of case, the last one in map order is
// used. Replacement also happens outside quotes.
bool ApplyReplacements(std::wstring_view text, const Replacements& replacements, std::wstring& out,
                       std::wstring& error) {
    out.clear();
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != L'%') {
            out += text[i];
            continue;
        }
        const size_t end = text.find(L'%', i + 1);
        if (end == std::wstring_view::npos) {
            error = L"lone '%' in script";
            return false;
        }
        const std::wstring_view name = text.substr(i + 1, end - i - 1);
        if (name.empty()) {
            out += L'%';
        } else {
            const std::wstring* value = nullptr;
            for (const auto& [k, v] : replacements)
                if (EqualsIgnoreCase(k, name)) value = &v;
            if (!value) {
                error = L"unknown replacement '%" + std::wstring(name) + L"%'";
                return false;
            }
            // Doubling quotes keeps a value such as C:\it's inside its quotes: 'C:\it''s'.
            for (const wchar_t c : *value) {
                out += c;
                if (c == L'\'') out += L'\'';
            }
        }
        // The loop's ++i then steps past the closing %.
        i = end;
    }
    return true;
}

ParseResult Parse(std::wstring_view text) {
    return Parser(text).Run();
}

ParseResult Parse(std::wstring_view text, const Replacements& replacements) {
    std::wstring replaced, error;
    // A replacement failure is returned as a failed parse with that message.
    if (!ApplyReplacements(text, replacements, replaced, error)) {
        ParseResult r;
        r.error = error;
        return r;
    }
    return Parse(replaced);
}

}  // namespace policy::registry_script
