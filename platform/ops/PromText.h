// Writes the Prometheus text exposition format (version 0.0.4): one HELP
// and one TYPE line per family, then its samples. Names and label values
// are the caller's; label values are escaped here, so a room code or a
// refusal reason can never break a line.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qm::ops {

using Labels = std::vector<std::pair<std::string, std::string>>;

class PromText {
 public:
  // Samples of one family follow its Family() call.
  void Family(std::string_view name, std::string_view type, std::string_view help);
  void Sample(std::string_view name, double value, const Labels& labels = {});
  void Sample(std::string_view name, std::uint64_t value, const Labels& labels = {});
  // `bounds` ascending upper bounds; `counts[i]` observations in bucket i
  // alone (counts.size() == bounds.size() + 1, the last one above every
  // bound). Written cumulatively, with +Inf, _sum and _count.
  void Histogram(std::string_view name, std::string_view help, std::span<const double> bounds,
                 std::span<const std::uint64_t> counts, double sum);
  const std::string& Text() const { return out_; }

 private:
  void Line(std::string_view name, const Labels& labels, const std::string& value);
  std::string out_;
};

std::string EscapeLabelValue(std::string_view v);
// Shortest text that reads back as the same double; NaN and infinities as Prometheus spells them.
std::string FormatValue(double v);

}  // namespace qm::ops
