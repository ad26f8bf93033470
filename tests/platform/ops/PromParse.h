// A strict reader of the Prometheus text format for the tests: every line
// is a HELP, a TYPE or a sample of the family declared last; a sample's
// labels are quoted with the format's escapes; a value is a number. What
// a scraper would reject is an error here, with the line.
#pragma once

#include <cmath>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qm::ops::test {

struct PromSample {
  std::string name;
  std::map<std::string, std::string> labels;
  double value = 0;
};

// On an error, `types` and `samples` still hold what was read before the bad line, so check
// `error` first.
struct PromParsed {
  std::map<std::string, std::string> types;  // family -> type
  std::vector<PromSample> samples;
  std::string error;  // empty: the whole text is valid

  // Labels must match as a whole set: asking for "h_bucket" without labels does not find
  // h_bucket{le="1"}. An absent sample gives nullopt, which keeps it apart from a sample of 0. The
  // first match wins.
  std::optional<double> Value(const std::string& name, const std::map<std::string, std::string>& labels = {}) const {
    for (auto& s : samples)
      if (s.name == name && s.labels == labels) return s.value;
    return std::nullopt;
  }
};

// The casts matter: passing a negative char to isdigit or isalnum is undefined.
inline bool ValidName(const std::string& n) {
  if (n.empty() || std::isdigit(static_cast<unsigned char>(n[0]))) return false;
  for (char c : n)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != ':') return false;
  return true;
}

// Reads line by line and stops at the first fault; empty text is valid. After "# TYPE a gauge",
// the line a{x="1"} 2 goes like this: the name ends at 1, the key is found at 2 with "=" at 3, the
// value runs from 5 to the quote at 6, "}" is at 7, the space at 8, and the number starts at 9.
inline PromParsed ParseProm(const std::string& text) {
  PromParsed out;
  std::string family;
  std::size_t pos = 0;
  auto bad = [&out](const std::string& line, const std::string& why) {
    out.error = why + ": '" + line + "'";
    return out;
  };
  // This also guards the loop below: with a final newline, every find('\n') succeeds. Without one,
  // nl would be npos and pos would wrap round to 0, reading the text again from the start.
  if (!text.empty() && text.back() != '\n') return bad(text.substr(text.rfind('\n') + 1), "no final newline");
  while (pos < text.size()) {
    const std::size_t nl = text.find('\n', pos);
    const std::string line = text.substr(pos, nl - pos);
    pos = nl + 1;
    if (line.rfind("# HELP ", 0) == 0) continue;
    if (line.rfind("# TYPE ", 0) == 0) {
      const std::string rest = line.substr(7);
      const auto sp = rest.find(' ');
      if (sp == std::string::npos) return bad(line, "TYPE without a type");
      family = rest.substr(0, sp);
      const std::string type = rest.substr(sp + 1);
      if (!ValidName(family)) return bad(line, "bad family name");
      if (type != "counter" && type != "gauge" && type != "histogram" && type != "summary" && type != "untyped")
        return bad(line, "unknown type");
      // `types` keeps each family seen so far, so a repeat is caught even with other families in
      // between.
      if (out.types.count(family)) return bad(line, "family declared twice");
      out.types[family] = type;
      continue;
    }
    if (line.empty() || line[0] == '#') return bad(line, "stray line");
    PromSample s;
    std::size_t i = 0;
    while (i < line.size() && line[i] != '{' && line[i] != ' ') ++i;
    s.name = line.substr(0, i);
    if (!ValidName(s.name)) return bad(line, "bad sample name");
    const std::string type = out.types.count(family) ? out.types[family] : "";
    // Only a histogram may add suffixes: under "# TYPE h histogram" the name h_sum passes, under a
    // gauge h it does not. Before the first TYPE the family is empty, which no valid sample name
    // equals.
    const bool ours = s.name == family || (type == "histogram" && (s.name == family + "_bucket" || s.name == family + "_sum" ||
                                                                   s.name == family + "_count"));
    if (!ours) return bad(line, "sample outside its family '" + family + "'");
    if (i < line.size() && line[i] == '{') {
      ++i;
      while (i < line.size() && line[i] != '}') {
        const auto eq = line.find('=', i);
        if (eq == std::string::npos || eq + 1 >= line.size() || line[eq + 1] != '"') return bad(line, "bad label");
        const std::string key = line.substr(i, eq - i);
        if (!ValidName(key)) return bad(line, "bad label name");
        std::string value;
        std::size_t j = eq + 2;
        // Inside the quotes braces, commas and spaces are plain text. An escape steps over its
        // second character, so \" does not end the value, and j stops on the real closing quote.
        for (; j < line.size() && line[j] != '"'; ++j) {
          if (line[j] == '\\') {
            if (++j >= line.size()) return bad(line, "cut escape");
            if (line[j] == 'n') value += '\n';
            else if (line[j] == '\\' || line[j] == '"') value += line[j];
            else return bad(line, "unknown escape");
          } else {
            value += line[j];
          }
        }
        if (j >= line.size()) return bad(line, "unterminated label value");
        s.labels[key] = value;
        i = j + 1;
        if (i < line.size() && line[i] == ',') ++i;
      }
      if (i >= line.size()) return bad(line, "unterminated labels");
      ++i;
    }
    // Everything after this one space is the value, so "a 1 5" fails: strtod stops at the second
    // space.
    if (i >= line.size() || line[i] != ' ') return bad(line, "no value");
    const std::string v = line.substr(i + 1);
    if (v == "+Inf") s.value = INFINITY;
    else if (v == "-Inf") s.value = -INFINITY;
    else if (v == "NaN") s.value = NAN;
    else {
      char* end = nullptr;
      s.value = std::strtod(v.c_str(), &end);
      // The empty check is needed because strtod leaves `end` at the terminator for "", which
      // would pass as 0.
      if (v.empty() || *end != '\0') return bad(line, "value is not a number");
    }
    out.samples.push_back(std::move(s));
  }
  return out;
}

}  // namespace qm::ops::test
