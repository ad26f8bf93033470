/*
 * Forwards each load and show to the provider, with a new poster, until Detach clears provider_.
 */
#include "platform/ads/ScriptedInterstitial.h"

#include "platform/ads/ScriptedAdProvider.h"

namespace qm {

void ScriptedInterstitial::DoLoad(const AdRequest& request) {
  if (provider_) provider_->Load(MakePoster(), request);
}

void ScriptedInterstitial::DoShow() {
  if (provider_) provider_->Shown(MakePoster());
}

}  // namespace qm
