/*
 * Parses a subset of XML into an Element tree and uses the tree to read a Group Policy ADMX/ADML
 * pair and turn a named policy into registry writes. Parser walks the text once with a single
 * position, recursing for each element, and keeps only the first error together with the byte
 * offset where it stopped. Templates::Load has to succeed before the other methods are used: it
 * keeps both trees and builds the string table from the ADML. FindPolicy returns a Policy that
 * points into the stored ADMX tree, and Enable and Disable read that element's enabledValue,
 * disabledValue and elements children.
 */
#include "admx_reader.h"

#include "core/utf16le.h"

#include <cstdlib>

namespace admx {
namespace {

// Holds a reference to the text, so the text has to outlive the Parser; ParseXml keeps it alive
// for the whole of Parse.
class Parser {
  public:
    explicit Parser(const std::string& text) : s_(text) {}

    Document Parse() {
        Document doc;
        // Skips a UTF-8 byte order mark; the XML declaration after it is skipped without being
        // checked.
        if (s_.compare(0, 3, "\xEF\xBB\xBF") == 0) pos_ = 3;
        if (s_.compare(pos_, 5, "<?xml") == 0) {
            const size_t end = s_.find("?>", pos_);
            if (end == std::string::npos) return Fail(doc, "unterminated XML declaration");
            pos_ = end + 2;
        }
        if (!Misc()) return Fail(doc, error_);
        if (pos_ >= s_.size() || s_[pos_] != '<') return Fail(doc, "no root element");
        if (!ParseElement(doc.root)) return Fail(doc, error_);
        if (!Misc()) return Fail(doc, error_);
        // Only blanks and comments may follow the root element.
        if (pos_ != s_.size()) return Fail(doc, "content after the root element");
        doc.ok = true;
        return doc;
    }

  private:
    // The offset reported is pos_ where parsing stopped, counting the byte order mark if there was
    // one.
    Document& Fail(Document& doc, const std::string& what) {
        doc.ok = false;
        doc.error = "offset " + std::to_string(pos_) + ": " + what;
        return doc;
    }
    // Keeps the first message only and always returns false, so callers can write return
    // Error(...) and the innermost cause survives.
    bool Error(const std::string& what) {
        if (error_.empty()) error_ = what;
        return false;
    }
    void Space() {
        while (pos_ < s_.size() &&
               (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\r' || s_[pos_] == '\n'))
            ++pos_;
    }
    // Blanks and comments between markup outside the root.
    bool Misc() {
        for (;;) {
            Space();
            if (s_.compare(pos_, 4, "<!--") != 0) return true;
            if (!Comment()) return false;
        }
    }
    bool Comment() {
        // Searches from just past "<!--", so "<!---->" closes at once. Any "--" found before the
        // closing "-->" is rejected, as in "<!-- a -- b -->".
        const size_t end = s_.find("-->", pos_ + 4);
        if (end == std::string::npos) return Error("unterminated comment");
        if (s_.find("--", pos_ + 4) < end) return Error("'--' inside a comment");
        pos_ = end + 3;
        return true;
    }
    // Accepts any byte at or above 0x80, so UTF-8 encoded names pass without further checking.
    static bool NameChar(char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '_' || c == '-' || c == '.' || c == ':' ||
               static_cast<unsigned char>(c) >= 0x80;
    }
    bool Name(std::string& out) {
        const size_t start = pos_;
        while (pos_ < s_.size() && NameChar(s_[pos_])) ++pos_;
        // A name may not be empty and may not start with a digit, '-' or '.'; when pos_ equals
        // start, the || stops before reading s_[start].
        if (pos_ == start || (s_[start] >= '0' && s_[start] <= '9') || s_[start] == '-' ||
            s_[start] == '.')
            return Error("expected a name");
        out = s_.substr(start, pos_ - start);
        return true;
    }
    // Drops everything up to the first colon, so "xs:policy" becomes "policy". Only element names
    // go through this; attribute names keep their prefix.
    static std::string Local(const std::string& name) {
        const size_t colon = name.find(':');
        return colon == std::string::npos ? name : name.substr(colon + 1);
    }
    // Character data up to `stop` (not included), with references decoded;
    // '<' is not allowed in it and '&' only as a reference.
    bool CharData(char stop, std::string& out) {
        // Stops at stop or at the end of the text, and the caller tells the two apart. Inside a
        // quoted attribute the other kind of quote is plain data.
        while (pos_ < s_.size() && s_[pos_] != stop) {
            const char c = s_[pos_];
            if (c == '<') return Error("'<' in character data");
            if (c != '&') {
                out += c;
                ++pos_;
                continue;
            }
            const size_t semi = s_.find(';', pos_);
            // Rejects a reference with more than nine characters between '&' and ';'; for example,
            // "&#x10FFFF;" is exactly at the limit.
            if (semi == std::string::npos || semi - pos_ > 10) return Error("bad reference");
            const std::string ref = s_.substr(pos_ + 1, semi - pos_ - 1);
            static const std::map<std::string, char> kEntities{
                {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
            if (const auto it = kEntities.find(ref); it != kEntities.end()) {
                out += it->second;
            } else if (ref.size() > 1 && ref[0] == '#') {
                char* end = nullptr;
                const bool hex = ref[1] == 'x';
                // "&#65;" and "&#x41;" both give 'A'. An uppercase "X" is read in base 10 and
                // stops at the 'X', so it is rejected; "&#x;" parses as 0 and is rejected too.
                const unsigned long cp =
                    std::strtoul(ref.c_str() + (hex ? 2 : 1), &end, hex ? 16 : 10);
                if (*end != '\0' || cp == 0 || cp > 0x10FFFF)
                    return Error("bad character reference");
                zozad::AppendUtf8(static_cast<uint32_t>(cp), out);
            } else {
                return Error("unknown entity '&" + ref + ";'");
            }
            pos_ = semi + 1;
        }
        return true;
    }
    bool ParseElement(Element& e) {
        // Expects pos_ at the '<'.
        ++pos_;  // '<'
        std::string qname;
        if (!Name(qname)) return false;
        e.name = Local(qname);
        for (;;) {
            // Remembers the position before the blanks, so that an attribute written straight
            // after the name or after a closing quote, as in b="1"c="2", is rejected.
            const size_t before = pos_;
            Space();
            if (pos_ >= s_.size()) return Error("unterminated start tag <" + qname + ">");
            if (s_.compare(pos_, 2, "/>") == 0) {
                pos_ += 2;
                return true;
            }
            if (s_[pos_] == '>') {
                ++pos_;
                break;
            }
            if (pos_ == before) return Error("expected a blank between attributes");
            std::string attribute;
            if (!Name(attribute)) return false;
            Space();
            if (pos_ >= s_.size() || s_[pos_] != '=')
                return Error("expected '=' after " + attribute);
            ++pos_;
            Space();
            if (pos_ >= s_.size() || (s_[pos_] != '"' && s_[pos_] != '\''))
                return Error("attribute " + attribute + " is not quoted");
            const char quote = s_[pos_++];
            std::string value;
            if (!CharData(quote, value)) return false;
            if (pos_ >= s_.size()) return Error("unterminated attribute " + attribute);
            ++pos_;
            // Attributes are keyed by their full name, prefix included, and a duplicate fails the
            // parse.
            if (!e.attributes.emplace(attribute, value).second)
                return Error("attribute " + attribute + " given twice");
        }
        // All text between children and comments is joined into e.text as it stands, blanks
        // included.
        for (;;) {
            if (!CharData('<', e.text)) return false;
            if (pos_ >= s_.size()) return Error("<" + qname + "> is not closed");
            if (s_.compare(pos_, 4, "<!--") == 0) {
                if (!Comment()) return false;
            } else if (s_.compare(pos_, 2, "</") == 0) {
                pos_ += 2;
                std::string closing;
                if (!Name(closing)) return false;
                Space();
                // The end tag has to repeat the full qualified name, not only the local part.
                if (closing != qname) return Error("</" + closing + "> closes <" + qname + ">");
                if (pos_ >= s_.size() || s_[pos_] != '>') return Error("unterminated end tag");
                ++pos_;
                return true;
            } else if (s_.compare(pos_, 2, "<!") == 0 || s_.compare(pos_, 2, "<?") == 0) {
                return Error("unexpected markup");
            } else {
                e.children.emplace_back();
                if (!ParseElement(e.children.back())) return false;
            }
        }
    }

    const std::string& s_;
    size_t pos_ = 0;
    std::string error_;
};

// Turns "$(string.Name)" into "Name" and returns any other text unchanged; an empty reference
// fails the compare before back() is reached.
std::string StripReference(const std::string& reference, const char* kind) {
    const std::string prefix = std::string("$(") + kind + ".";
    if (reference.compare(0, prefix.size(), prefix) == 0 && reference.back() == ')')
        return reference.substr(prefix.size(), reference.size() - prefix.size() - 1);
    return reference;
}

// Accepts only plain decimal digits, at most 10 of them, with a value no larger than 4294967295.
// So "4294967296", "-1", "+1" and "" all give nullopt.
std::optional<uint32_t> Number(const std::string& text) {
    if (text.empty() || text.size() > 10 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    const unsigned long long v = std::strtoull(text.c_str(), nullptr, 10);
    if (v > 0xFFFFFFFFull) return std::nullopt;
    return static_cast<uint32_t>(v);
}

// The write a <enabledValue>/<disabledValue>/<value> holds: <decimal value=N/>
// or <string>TEXT</string>; <delete/> removes the value.
std::optional<RegistryWrite> ValueWrite(const Element& holder, const std::string& key,
                                        const std::string& valueName) {
    // When the holder has more than one kind of child, decimal is tried first, then string, then
    // delete.
    RegistryWrite w;
    w.key = key;
    w.valueName = valueName;
    if (const Element* d = holder.Child("decimal")) {
        const auto n = Number(d->Attribute("value"));
        if (!n) return std::nullopt;
        w.kind = RegistryWrite::kDword;
        w.dword = *n;
    } else if (const Element* s = holder.Child("string")) {
        w.kind = RegistryWrite::kString;
        w.text = s->text;
    } else if (holder.Child("delete")) {
        w.kind = RegistryWrite::kDelete;
    } else {
        return std::nullopt;
    }
    return w;
}

}  // namespace

// Returns the first child with that name, or null; the pointer stays valid only while the tree is
// left unchanged.
const Element* Element::Child(const std::string& childName) const {
    for (const Element& c : children)
        if (c.name == childName) return &c;
    return nullptr;
}

std::vector<const Element*> Element::Children(const std::string& childName) const {
    std::vector<const Element*> out;
    for (const Element& c : children)
        if (c.name == childName) out.push_back(&c);
    return out;
}

std::string Element::Attribute(const std::string& attribute) const {
    const auto it = attributes.find(attribute);
    return it == attributes.end() ? std::string() : it->second;
}

// Adds this element and then its descendants in document order (pre-order).
void Element::Walk(std::vector<const Element*>& out) const {
    out.push_back(this);
    for (const Element& c : children) c.Walk(out);
}

Document ParseXml(const std::string& text) {
    return Parser(text).Parse();
}

// Parses both texts before checking either one. error is only ever set here, never cleared, so it
// has to be empty on entry for the call to succeed.
bool Templates::Load(const std::string& admxText, const std::string& admlText, std::string& error) {
    admx_ = ParseXml(admxText);
    adml_ = ParseXml(admlText);
    if (!admx_.ok)
        error = "ZOZAD.admx: " + admx_.error;
    else if (!adml_.ok)
        error = "ZOZAD.adml: " + adml_.error;
    else if (admx_.root.name != "policyDefinitions")
        error = "ZOZAD.admx: root is " + admx_.root.name;
    else if (adml_.root.name != "policyDefinitionResources")
        error = "ZOZAD.adml: root is " + adml_.root.name;
    if (!error.empty()) return false;
    // A missing resources or stringTable element leaves the string table empty and still counts as
    // success.
    const Element* resources = adml_.root.Child("resources");
    const Element* table = resources ? resources->Child("stringTable") : nullptr;
    for (const Element* s : table ? table->Children("string") : std::vector<const Element*>{})
        if (!strings_.emplace(s->Attribute("id"), s->text).second) {
            error = "string " + s->Attribute("id") + " is defined twice";
            return false;
        }
    return true;
}

// Returns the first policy with that name. Its element pointer refers into admx_, so it becomes
// stale once Load runs again.
std::optional<Policy> Templates::FindPolicy(const std::string& name) const {
    const Element* policies = admx_.root.Child("policies");
    for (const Element* p : policies ? policies->Children("policy") : std::vector<const Element*>{})
        if (p->Attribute("name") == name)
            return Policy{name, p->Attribute("key"), p->Attribute("valueName"), p};
    return std::nullopt;
}

// Accepts either a "$(string.X)" reference or a bare id.
std::optional<std::string> Templates::String(const std::string& reference) const {
    const auto it = strings_.find(StripReference(reference, "string"));
    if (it == strings_.end()) return std::nullopt;
    return it->second;
}

// Writes the enabledValue first, then one write for each child of elements, and every child uses
// the same value text. Each failure clears the result and sets error; a result that is still empty
// sets error but is returned as it is.
std::vector<RegistryWrite> Templates::Enable(const Policy& policy, const std::string& value,
                                             std::string& error) const {
    std::vector<RegistryWrite> writes;
    if (const Element* enabled = policy.element->Child("enabledValue")) {
        const auto w = ValueWrite(*enabled, policy.key, policy.valueName);
        if (!w) {
            error = "unreadable enabledValue";
            return {};
        }
        writes.push_back(*w);
    }
    const Element* elements = policy.element->Child("elements");
    for (const Element& e : elements ? elements->children : std::vector<Element>{}) {
        RegistryWrite w;
        w.key = e.Attribute("key").empty() ? policy.key : e.Attribute("key");
        w.valueName = e.Attribute("valueName");
        if (e.name == "decimal") {
            const auto n = Number(value);
            const auto min = Number(e.Attribute("minValue"));
            const auto max = Number(e.Attribute("maxValue"));
            // A bound is enforced only when its attribute parses as a number; for example, value
            // 70 with bounds 0 and 60 gives "'70' is outside 0 to 60".
            if (!n || (min && *n < *min) || (max && *n > *max)) {
                error = "'" + value + "' is outside " + e.Attribute("minValue") + " to " +
                        e.Attribute("maxValue");
                return {};
            }
            w.kind = RegistryWrite::kDword;
            w.dword = *n;
        } else if (e.name == "enum") {
            bool found = false;
            // Compares each item's resolved display name with value; an unresolved name is nullopt
            // and never equal. If several items match, the last one wins.
            for (const Element* item : e.Children("item")) {
                if (String(item->Attribute("displayName")) != value) continue;
                const Element* holder = item->Child("value");
                const auto iw = holder ? ValueWrite(*holder, w.key, w.valueName) : std::nullopt;
                if (!iw) {
                    error = "unreadable item value";
                    return {};
                }
                w = *iw;
                found = true;
            }
            if (!found) {
                error = "no item '" + value + "'";
                return {};
            }
        } else if (e.name == "text") {
            w.kind = RegistryWrite::kString;
            w.text = value;
        } else {
            error = "element <" + e.name + "> is not read here";
            return {};
        }
        writes.push_back(w);
    }
    if (writes.empty()) error = "the policy writes nothing when enabled";
    return writes;
}

std::vector<RegistryWrite> Templates::Disable(const Policy& policy) const {
    // A disabledValue is the only write; if it cannot be read, the result is empty and no error is
    // given.
    if (const Element* disabled = policy.element->Child("disabledValue")) {
        const auto w = ValueWrite(*disabled, policy.key, policy.valueName);
        return w ? std::vector<RegistryWrite>{*w} : std::vector<RegistryWrite>{};
    }
    std::vector<RegistryWrite> writes;
    // Without a disabledValue, the policy's own value is deleted if it has a name, and each
    // element's value is deleted under its own key or the policy's key.
    if (!policy.valueName.empty())
        writes.push_back({RegistryWrite::kDelete, policy.key, policy.valueName, 0, {}});
    const Element* elements = policy.element->Child("elements");
    for (const Element& e : elements ? elements->children : std::vector<Element>{})
        writes.push_back({RegistryWrite::kDelete,
                          e.Attribute("key").empty() ? policy.key : e.Attribute("key"),
                          e.Attribute("valueName"),
                          0,
                          {}});
    return writes;
}

}  // namespace admx
