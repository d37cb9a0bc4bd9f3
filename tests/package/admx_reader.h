#pragma once
// The package tests' own reader of the administrative templates, apart from
// the generator and the manifest it reads: a small XML parser that refuses
// what is not well-formed, and the registry writes that the Group Policy
// client makes for a policy of the .admx when it is enabled with a value or
// disabled. Plain C++ (UTF-8 in, UTF-8 out).
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace admx {

struct Element {
    std::string name;  // without a namespace prefix
    std::map<std::string, std::string> attributes;
    std::vector<Element> children;
    std::string text;  // character data directly inside, entities decoded

    const Element* Child(const std::string& childName) const;
    std::vector<const Element*> Children(const std::string& childName) const;
    std::string Attribute(const std::string& attribute) const;  // "" when absent
    // Every element below (and including) this one, in document order.
    void Walk(std::vector<const Element*>& out) const;
};

struct Document {
    bool ok = false;
    std::string error;  // "offset 120: '</policy>' closes '<elements>'"
    Element root;
};

// A document with an XML declaration, comments, one root element, matched
// tags, quoted and unique attributes and the five predefined entities and
// character references; anything else is an error.
Document ParseXml(const std::string& text);

// One registry write: set a DWORD or a string, or delete the value.
struct RegistryWrite {
    enum Kind { kDword, kString, kDelete } kind = kDelete;
    std::string key;  // as in the template, below HKEY_LOCAL_MACHINE
    std::string valueName;
    uint32_t dword = 0;
    std::string text;
};

// A policy of the template as the Group Policy client applies it.
struct Policy {
    std::string name, key, valueName;
    const Element* element = nullptr;  // the <policy>
};

class Templates {
  public:
    // Both documents must be well-formed; `error` says why not.
    bool Load(const std::string& admxText, const std::string& admlText, std::string& error);

    const Element& Admx() const { return admx_.root; }
    const Element& Adml() const { return adml_.root; }
    std::optional<Policy> FindPolicy(const std::string& name) const;
    // The string table's text for "$(string.ID)" (or a bare ID); nullopt when missing.
    std::optional<std::string> String(const std::string& reference) const;

    // What enabling the policy with `value` writes: its enabledValue, and its
    // one element's value (decimal: the number, which must lie in the
    // element's range; enum: the item whose display text is `value`; text:
    // `value`). Empty with `error` set when the value does not fit.
    std::vector<RegistryWrite> Enable(const Policy& policy, const std::string& value,
                                      std::string& error) const;
    // What disabling writes: its disabledValue, or else the removal of the
    // policy's and its elements' values.
    std::vector<RegistryWrite> Disable(const Policy& policy) const;

  private:
    Document admx_, adml_;
    std::map<std::string, std::string> strings_;
};

}  // namespace admx
