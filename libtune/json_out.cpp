/*
 * Writes json::value trees as compact JSON text: dump makes a string and dump_to walks the variant
 * with a visitor, recursing into arrays and objects. Strings go through append_string, which
 * escapes quotes, backslashes and control bytes, copies each well-formed UTF-8 sequence as it is
 * and escapes any other byte on its own. Doubles go through append_number. set and push turn a
 * null value into an object or array on first use, and objects keep their members in insertion
 * order.
 */
#include "json_out.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace json {

namespace {

// Length of the well-formed UTF-8 sequence at s[i], or 0.
size_t utf8_length(std::string_view s, size_t i)
{
    // Bytes are read as unsigned so that the comparisons with 0x80 and above hold whatever the
    // signedness of char.
    const auto b = [&](size_t k) { return uint8_t(s[k]); };
    const uint8_t c = b(i);
    size_t n;
    uint32_t cp;
    if (c < 0x80)
        return 1;
    // 0xC0 and 0xC1 could only start overlong two-byte forms, and a lone continuation byte (0x80
    // to 0xBF) or 0xF5 and above falls to the else and returns 0.
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
        cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        cp = c & 0x07;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is invalid, so its lead byte is escaped alone.
    if (i + n > s.size())
        return 0;
    for (size_t k = 1; k < n; ++k) {
        if ((b(i + k) & 0xC0) != 0x80)
            return 0;
        // For E2 82 AC: cp starts at 0x2, becomes 0x82, then 0x20AC, which passes the checks
        // below, so the length is 3.
        cp = cp << 6 | (b(i + k) & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not characters.
    if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return n;
}

void append_escape(std::string& out, uint8_t c)
{
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\u%04x", c);
    out += buf;
}

}  // namespace

void append_string(std::string& out, std::string_view s)
{
    out += '"';
    for (size_t i = 0; i < s.size();) {
        const uint8_t c = uint8_t(s[i]);
        switch (c) {
        case '"': out += "\\\""; ++i; continue;
        case '\\': out += "\\\\"; ++i; continue;
        case '\n': out += "\\n"; ++i; continue;
        case '\r': out += "\\r"; ++i; continue;
        case '\t': out += "\\t"; ++i; continue;
        case '\b': out += "\\b"; ++i; continue;
        case '\f': out += "\\f"; ++i; continue;
        default: break;
        }
        if (c < 0x20 || c == 0x7F) {
            append_escape(out, c);
            ++i;
            continue;
        }
        // Only bytes from 0x80 upward reach this check, because smaller ones were copied or
        // escaped above.
        const size_t n = utf8_length(s, i);
        if (n == 0) {
            append_escape(out, c);
            ++i;
            continue;
        }
        out.append(s.substr(i, n));
        i += n;
    }
    out += '"';
}

void append_number(std::string& out, double d)
{
    if (!std::isfinite(d)) {
        out += "null";
        return;
    }
    char buf[32];
    // Tries 15, 16, then 17 significant digits and keeps the first that reads back equal; 0.1
    // stops at 15 as "0.1", and 17 digits is always enough for a double.
    for (int precision = 15; precision <= 17; ++precision) {
        std::snprintf(buf, sizeof buf, "%.*g", precision, d);
        if (std::strtod(buf, nullptr) == d)
            break;
    }
    out += buf;
    // "8" gains ".0" so it reads as a double, while "1e+20" and "2.5" are kept as they are.
    if (!std::strpbrk(buf, ".eEn"))
        out += ".0";
}

value& value::set(std::string_view key, value v)
{
    // Only null converts; on any other non-object kind, std::get throws std::bad_variant_access.
    if (is_null())
        v_ = object_t{};
    object_t& members = std::get<object_t>(v_);
    for (auto& m : members)
        if (m.first == key) {
            m.second = std::move(v);
            return m.second;
        }
    // The returned reference is valid only until the next append, because emplace_back may
    // reallocate the member vector.
    members.emplace_back(std::string(key), std::move(v));
    return members.back().second;
}

value* value::find(std::string_view key)
{
    if (!is_object())
        return nullptr;
    for (auto& m : std::get<object_t>(v_))
        if (m.first == key)
            return &m.second;
    return nullptr;
}

const value* value::find(std::string_view key) const
{
    return const_cast<value*>(this)->find(key);
}

value& value::push(value v)
{
    // As in set, only null converts to an array; other kinds make std::get throw.
    if (is_null())
        v_ = array_t{};
    array_t& items = std::get<array_t>(v_);
    items.push_back(std::move(v));
    return items.back();
}

size_t value::size() const
{
    if (is_array())
        return std::get<array_t>(v_).size();
    if (is_object())
        return std::get<object_t>(v_).size();
    // Null and scalars report 0.
    return 0;
}

void value::dump_to(std::string& out) const
{
    struct visitor {
        std::string& out;
        void operator()(std::monostate) const { out += "null"; }
        void operator()(bool b) const { out += b ? "true" : "false"; }
        void operator()(int64_t n) const { out += std::to_string(n); }
        void operator()(uint64_t n) const { out += std::to_string(n); }
        void operator()(double d) const { append_number(out, d); }
        void operator()(const std::string& s) const { append_string(out, s); }
        void operator()(const array_t& a) const
        {
            out += '[';
            for (size_t i = 0; i < a.size(); ++i) {
                if (i)
                    out += ',';
                a[i].dump_to(out);
            }
            out += ']';
        }
        void operator()(const object_t& o) const
        {
            out += '{';
            for (size_t i = 0; i < o.size(); ++i) {
                if (i)
                    out += ',';
                // Keys get the same escaping as string values.
                append_string(out, o[i].first);
                out += ':';
                o[i].second.dump_to(out);
            }
            out += '}';
        }
    };
    std::visit(visitor{out}, v_);
}

std::string value::dump() const
{
    std::string out;
    dump_to(out);
    return out;
}

}  // namespace json
