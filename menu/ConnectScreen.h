// The join-by-code screen: the typed code shows in upper case, a code of
// the wrong length is not sent, and every failure shows as an error line
// that clears 3 seconds after the latest message. The code field has the
// keyboard as soon as the screen opens, and Return there joins.
#pragma once

#include <string>

#include "platform/engine/Component.h"
#include "platform/engine/Event.h"
#include "platform/engine/Ref.h"

namespace qm {

class InputField;
class UIText;
class MenuUI;
struct NetFailure;

class ConnectScreen : public Component {
 public:
  static constexpr const char* kJoinFailedText = "Failed to connect to game!";
  static constexpr float kErrorSeconds = 3;

  Ref<InputField> roomCodeInput;
  Ref<UIText> errorText;
  Ref<MenuUI> menu;

  void OnSetScreen();
  void OnRoomCodeInputChanged();
  void OnConnectButton();
  void SetErrorText(const std::string& textToDisplay);
  void DisableErrorText();

  // The text for a typed code of the wrong length.
  static std::string LengthMessage(int roomCodeLength);

  void Awake() override;
  void Start() override;
  void OnEnable() override;
  void OnDisable() override;

 private:
  void OnJoined();
  void OnJoinFailed(const NetFailure&);

  TimerId clearTimer_ = 0;
  EventToken joinedToken_ = 0, failedToken_ = 0;
};

}  // namespace qm
