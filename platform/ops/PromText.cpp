/*
 * Builds metric text by appending to one string, out_, so the order of the calls is the order of
 * the output. Sample and Histogram turn their numbers into text and hand them to Line, which
 * writes one finished sample per call. Histogram starts its own family, so no Family call goes
 * before it.
 */
#include "platform/ops/PromText.h"

#include <charconv>
#include <cmath>

namespace qm::ops {

std::string EscapeLabelValue(std::string_view v) {
  std::string out;
  out.reserve(v.size());
  for (char c : v) {
    // Works on input characters, so a backslash added here is not escaped a second time: a"b
    // becomes a\"b.
    if (c == '\\') out += "\\\\";
    else if (c == '"') out += "\\\"";
    else if (c == '\n') out += "\\n";
    else out += c;
  }
  return out;
}

std::string FormatValue(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  char buf[64];
  // The shortest form of a double takes far fewer than 64 characters, so the conversion cannot run
  // out of room.
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

void PromText::Family(std::string_view name, std::string_view type, std::string_view help) {
  out_ += "# HELP ";
  out_ += name;
  out_ += ' ';
  // HELP escapes only backslash and newline.
  for (char c : help) {
    if (c == '\\') out_ += "\\\\";
    else if (c == '\n') out_ += "\\n";
    else out_ += c;
  }
  out_ += "\n# TYPE ";
  out_ += name;
  out_ += ' ';
  out_ += type;
  out_ += '\n';
}

void PromText::Line(std::string_view name, const Labels& labels, const std::string& value) {
  out_ += name;
  if (!labels.empty()) {
    out_ += '{';
    for (std::size_t i = 0; i < labels.size(); ++i) {
      if (i) out_ += ',';
      out_ += labels[i].first;
      out_ += "=\"";
      out_ += EscapeLabelValue(labels[i].second);
      out_ += '"';
    }
    out_ += '}';
  }
  out_ += ' ';
  out_ += value;
  out_ += '\n';
}

void PromText::Sample(std::string_view name, double value, const Labels& labels) { Line(name, labels, FormatValue(value)); }

void PromText::Sample(std::string_view name, std::uint64_t value, const Labels& labels) {
  Line(name, labels, std::to_string(value));
}

void PromText::Histogram(std::string_view name, std::string_view help, std::span<const double> bounds,
                         std::span<const std::uint64_t> counts, double sum) {
  Family(name, "histogram", help);
  const std::string bucket = std::string(name) + "_bucket";
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < bounds.size(); ++i) {
    // Bounds {1, 5} with counts {2, 3, 1} give 2 for le="1", 5 for le="5" and 6 for +Inf. A
    // missing count adds zero.
    total += i < counts.size() ? counts[i] : 0;
    Line(bucket, {{"le", FormatValue(bounds[i])}}, std::to_string(total));
  }
  if (counts.size() > bounds.size()) total += counts[bounds.size()];
  Line(bucket, {{"le", "+Inf"}}, std::to_string(total));
  Line(std::string(name) + "_sum", {}, FormatValue(sum));
  Line(std::string(name) + "_count", {}, std::to_string(total));
}

}  // namespace qm::ops
