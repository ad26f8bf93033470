// What an advert load asks for. The game only ever sends the default one:
// no keywords, no targeting, no test devices.
#pragma once

#include <string>
#include <vector>

namespace qm {

struct AdRequest {
  std::vector<std::string> keywords;
  std::vector<std::string> testDevices;
  bool targeted = false;

  static AdRequest Default() { return {}; }
};

}  // namespace qm
