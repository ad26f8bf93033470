/*
 * Tests a text field through typed text, keys and clicks sent to the input, and through direct
 * calls such as SetText and Paste. The fixture keeps one field and the values its change event
 * reports, so tests can check the events as well as the final text. Typed text goes to the focused
 * field when a frame runs, so the helper for typing steps the world and a test has to give the
 * focus first.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "UIFixture.h"
#include "platform/ui/Button.h"
#include "platform/ui/InputField.h"
#include "platform/ui/UIImage.h"

namespace qm::test {
namespace {

class InputFieldTest : public UIFixture {
 protected:
  // A 200x40 field at (50, 50).
  InputField* MakeField(int limit = 0) {
    GameObject* o = Element("Field", {50, 50}, {200, 40});
    o->AddComponent<UIImage>();
    field = o->AddComponent<InputField>();
    field->SetCharacterLimit(limit);
    field->onValueChanged.Subscribe([this](const std::string& v) { changes.push_back(v); });
    return field;
  }
  void Type(const std::string& s) {
    input->TypeText(s);
    Step();
  }
  InputField* field = nullptr;
  std::vector<std::string> changes;
};

TEST_F(InputFieldTest, TypingStopsAtTheCharacterLimitCountingCharactersNotBytes) {
  struct Case {
    const char* name;
    int limit;
    std::vector<std::string> typed;
    std::string result;
  };
  // The accented letters take two bytes each in UTF-8, so a limit of 4 counted in bytes would keep
  // only two of them.
  const Case cases[] = {
      {"one burst", 5, {"abcdefg"}, "abcde"},
      {"one by one", 3, {"a", "b", "c", "d"}, "abc"},
      {"multi-byte letters", 4, {"ÄÖÜßé"}, "ÄÖÜß"},
      {"no limit", 0, {"abcdefghijkl"}, "abcdefghijkl"},
      {"line breaks and tabs dropped", 0, {"ab\ncd\t"}, "abcd"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    // SetUp replaces the world but not this list, so values of the previous case must be cleared
    // by hand.
    changes.clear();
    MakeField(c.limit)->Focus();
    for (const std::string& t : c.typed) Type(t);
    EXPECT_EQ(field->text(), c.result);
    ASSERT_FALSE(changes.empty());
    EXPECT_EQ(changes.back(), c.result);
  }
}

TEST_F(InputFieldTest, AChangedLimitCutsTheTextAndEveryChangeRaisesTheEventOnce) {
  MakeField();
  field->SetText("HELLO");
  field->SetText("HELLO");
  EXPECT_EQ(changes, (std::vector<std::string>{"HELLO"}));
  field->SetCharacterLimit(3);
  EXPECT_EQ(field->text(), "HEL");
  EXPECT_EQ(changes.back(), "HEL");
  // Nothing is left to cut, so setting the same limit again raises no event and the count stays at
  // two.
  field->SetCharacterLimit(3);
  EXPECT_EQ(changes.size(), 2u);
}

TEST_F(InputFieldTest, AListenerThatRewritesTheTextSettlesOnItsValue) {
  MakeField(5);
  // What the join screen does: force upper case from the change event.
  field->onValueChanged.Subscribe([this](const std::string& v) {
    std::string up = v;
    for (char& ch : up) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    field->SetText(up);
  });
  field->Focus();
  Type("ab1x");
  EXPECT_EQ(field->text(), "AB1X");
  // The fixture's listener was added first, so it sees ab1x before the second one rewrites the
  // text. The nested SetText reports AB1X, and the rewrite of that changes nothing, which ends the
  // recursion.
  EXPECT_EQ(changes, (std::vector<std::string>{"ab1x", "AB1X"}));
}

TEST_F(InputFieldTest, BackspaceRemovesOneCharacterAndReturnEndsTheEdit) {
  MakeField();
  std::string ended;
  field->onEndEdit.Subscribe([&](const std::string& v) { ended = v; });
  field->Focus();
  // The second letter is two bytes long, and one Backspace must remove both.
  Type("añ");
  input->TapKey(KeyCode::Backspace);
  Step();
  EXPECT_EQ(field->text(), "a");
  input->TapKey(KeyCode::Backspace);
  Step();
  // This third Backspace meets an empty text and must do nothing.
  input->TapKey(KeyCode::Backspace);
  Step();
  EXPECT_EQ(field->text(), "");
  Type("ok");
  input->TapKey(KeyCode::Return);
  Step();
  EXPECT_FALSE(field->focused());
  EXPECT_EQ(ended, "ok");
  Type("zz");
  EXPECT_EQ(field->text(), "ok");
}

TEST_F(InputFieldTest, APressFocusesTheFieldAndAPressElsewhereTakesTheFocusAway) {
  MakeField();
  InputField* first = field;
  // The fields cover y 50 to 90 and y 150 to 190, both from x 50 to 250; the clicks below aim at
  // the first, the second and neither.
  GameObject* other = Element("Other", {50, 150}, {200, 40});
  other->AddComponent<UIImage>();
  auto* second = other->AddComponent<InputField>();
  Step();
  Type("x");
  EXPECT_EQ(first->text(), "");  // nothing focused yet
  Click({100, 70});
  EXPECT_TRUE(first->focused());
  Type("a");
  Click({100, 170});
  EXPECT_FALSE(first->focused());
  EXPECT_TRUE(second->focused());
  Type("b");
  Click({350, 280});  // empty space
  EXPECT_FALSE(second->focused());
  Type("c");
  EXPECT_EQ(first->text(), "a");
  EXPECT_EQ(second->text(), "b");
}

TEST_F(InputFieldTest, ANonInteractableFieldTakesNoFocusAndNoTyping) {
  MakeField()->interactable = false;
  Step();
  Click({100, 70});
  EXPECT_FALSE(field->focused());
  // A direct call does not go through the focus, so the field itself has to refuse the text.
  field->Type("abc");
  EXPECT_EQ(field->text(), "");
}

TEST_F(InputFieldTest, PasteInsertsAtTheEndWithinTheLimit) {
  MakeField(6);
  field->SetText("ab");
  // There is room for four more characters. The line break is dropped before it can use one up;
  // otherwise the text would end at abcde.
  field->Paste("cd\nefgh");
  EXPECT_EQ(field->text(), "abcdef");
}

TEST_F(InputFieldTest, HidingTheFocusedFieldDropsTheFocus) {
  MakeField()->Focus();
  Step();
  // A frame runs while the field is hidden, and showing it again must not bring the focus back.
  field->gameObject().SetActive(false);
  Step();
  field->gameObject().SetActive(true);
  Type("q");
  EXPECT_EQ(field->text(), "");
}

}  // namespace
}  // namespace qm::test
