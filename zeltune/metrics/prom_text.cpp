/*
 * Builds Prometheus text exposition output in memory: family() declares a gauge family, sample()
 * formats one line and files it under the first family with the same name, and text() writes each
 * family's HELP and TYPE lines followed by its samples. A family has to be declared before its
 * samples, because a sample whose name matches no family is dropped without a message.
 */
#include "zeltune/metrics/prom_text.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

std::string prom_escape_label(const std::string& value)
{
    std::string out;
    for (char c : value) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '"')
            out += "\\\"";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

namespace {

// HELP text escapes backslash and line feed only.
std::string escape_help(const std::string& help)
{
    std::string out;
    for (char c : help) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

// Integral values below 1e15 in magnitude print without a fraction, so 16.0 gives "16". Other
// values use the fewest significant digits, from 15 to 17, that strtod reads back as the same
// double, so 0.1 prints as "0.1" rather than a 17-digit form.
std::string number(double v)
{
    if (std::isnan(v))
        return "NaN";
    if (std::isinf(v))
        return v > 0 ? "+Inf" : "-Inf";
    char buf[32];
    if (v == std::floor(v) && std::fabs(v) < 1e15) {
        std::snprintf(buf, sizeof buf, "%.0f", v);
        return buf;
    }
    for (int precision = 15; precision <= 17; ++precision) {
        std::snprintf(buf, sizeof buf, "%.*g", precision, v);
        if (std::strtod(buf, nullptr) == v)
            break;
    }
    return buf;
}

}  // namespace

void prom_text::family(const std::string& name, const std::string& help)
{
    families_.push_back({name, help, {}});
}

void prom_text::sample(const std::string& name, const prom_labels& labels, double value)
{
    for (family_rec& f : families_) {
        if (f.name != name)
            continue;
        std::string line = name;
        if (!labels.empty()) {
            line += '{';
            for (size_t i = 0; i < labels.size(); ++i) {
                if (i)
                    line += ',';
                line += labels[i].first + "=\"" + prom_escape_label(labels[i].second) + '"';
            }
            line += '}';
        }
        line += ' ' + number(value) + '\n';
        f.samples.push_back(std::move(line));
        return;
    }
}

std::string prom_text::text() const
{
    std::string out;
    for (const family_rec& f : families_) {
        out += "# HELP " + f.name + ' ' + escape_help(f.help) + '\n';
        out += "# TYPE " + f.name + " gauge\n";
        for (const std::string& s : f.samples)
            out += s;
    }
    return out;
}
