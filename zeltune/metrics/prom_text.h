// The Prometheus text exposition format: metric families with their HELP and TYPE
// lines, samples with label sets, label values escaped as the format requires.
#pragma once

#include <string>
#include <utility>
#include <vector>

using prom_labels = std::vector<std::pair<std::string, std::string>>;

class prom_text {
public:
    // Declares a family (gauge); its samples are written together under its
    // HELP and TYPE lines, in the order the families were declared.
    void family(const std::string& name, const std::string& help);
    void sample(const std::string& name, const prom_labels& labels, double value);
    std::string text() const;

private:
    struct family_rec {
        std::string name;
        std::string help;
        std::vector<std::string> samples;
    };
    std::vector<family_rec> families_;
};

// A label value as the format writes it: backslash, double quote and line feed escaped.
std::string prom_escape_label(const std::string& value);
