// A small JSON value and writer for the programs' machine-readable output: objects
// keep their members in insertion order, so every line reads the same way each run.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace json {

class value;
using array_t = std::vector<value>;
using object_t = std::vector<std::pair<std::string, value>>;

class value {
public:
    value() = default;                           // null
    value(std::nullptr_t) {}
    value(bool b) : v_(b) {}
    value(int n) : v_(int64_t(n)) {}
    value(long n) : v_(int64_t(n)) {}
    value(long long n) : v_(int64_t(n)) {}
    value(unsigned n) : v_(uint64_t(n)) {}
    value(unsigned long n) : v_(uint64_t(n)) {}
    value(unsigned long long n) : v_(uint64_t(n)) {}
    value(double d) : v_(d) {}
    value(const char* s) { if (s) v_ = std::string(s); }
    value(std::string s) : v_(std::move(s)) {}
    value(std::string_view s) : v_(std::string(s)) {}

    static value array() { value v; v.v_ = array_t{}; return v; }
    static value object() { value v; v.v_ = object_t{}; return v; }

    bool is_null() const { return std::holds_alternative<std::monostate>(v_); }
    bool is_object() const { return std::holds_alternative<object_t>(v_); }
    bool is_array() const { return std::holds_alternative<array_t>(v_); }

    // Object member: replaces a member of that name or appends one. A null value
    // becomes an object first.
    value& set(std::string_view key, value v);
    // The member of that name, or null.
    value* find(std::string_view key);
    const value* find(std::string_view key) const;
    // Array element appended (a null value becomes an array first); returns it.
    value& push(value v);
    size_t size() const;

    // Compact text, no line end. Text that is not valid UTF-8 keeps its valid
    // sequences; each stray byte is written as the character of that code (\u00XX).
    std::string dump() const;
    void dump_to(std::string& out) const;

private:
    std::variant<std::monostate, bool, int64_t, uint64_t, double, std::string, array_t, object_t> v_;
};

// Appends s as a JSON string literal (quotes included).
void append_string(std::string& out, std::string_view s);
// A double as JSON: shortest text that reads back the same, always with a "." or an
// exponent (8.0, not 8); NaN and infinities have no JSON form and are null.
void append_number(std::string& out, double d);

}  // namespace json
