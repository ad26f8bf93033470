/*
 * Passes loads and shows on to the provider until Detach clears it; a new load drops the previous
 * card first.
 */
#include "platform/ads/HouseInterstitial.h"

#include <memory>

#include "platform/ads/HouseAdProvider.h"

namespace qm {

void HouseInterstitial::DoLoad(const AdRequest& /*request*/) {
  card_.reset();
  if (!provider_) return;
  provider_->StartLoad(std::static_pointer_cast<HouseInterstitial>(shared_from_this()), MakePoster());
}

void HouseInterstitial::DoShow() {
  if (!provider_ || !card_) return;
  provider_->ShowCard(*card_, MakePoster());
}

}  // namespace qm
