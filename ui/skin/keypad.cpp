// The two-digit keypad popup.
#include "ui/skin/keypad.h"

#include "ui/skin/art.h"

namespace ui::skin {

const std::vector<KeypadKey>& KeypadKeys() {
  static const std::vector<KeypadKey> keys = {
      {KeypadKey::kOk, {103, 198, 144, 228}, 0, "OK"},
      {KeypadKey::kClear, {10, 198, 54, 228}, 0, "Clr"},
      {2, {60, 180, 96, 211}, 137, "0"},
      {3, {20, 142, 56, 173}, 145, "1"},
      {4, {60, 142, 96, 173}, 146, "2"},
      {5, {100, 142, 136, 173}, 147, "3"},
      {6, {20, 104, 56, 135}, 148, "4"},
      {7, {60, 104, 96, 135}, 138, "5"},
      {8, {100, 104, 136, 135}, 139, "6"},
      {9, {20, 66, 56, 97}, 140, "7"},
      {10, {60, 66, 96, 97}, 141, "8"},
      {11, {100, 66, 136, 97}, 142, "9"},
      {KeypadKey::kEntry, {65, 20, 140, 52}, 0, ""},
  };
  return keys;
}

CKeypadPopup::CKeypadPopup(QWidget* owner, int value) : CSkinWnd(owner), entry_(value) {
  RegisterKeypadArt();
}

std::unique_ptr<CSkinPage> CKeypadPopup::BuildPage() {
  auto page = std::make_unique<CSkinPage>(kBackground, this);
  for (const KeypadKey& key : KeypadKeys()) {
    if (key.id == KeypadKey::kEntry) {
      text_ = page->AddText(key.id, key.rect, entry_.Text());
      text_->SetColor(QColor(120, 255, 140));
    } else {
      page->AddButton(key.id, [this](int id, int) { OnKey(id); }, key.rect, key.image);
    }
  }
  return page;
}

void CKeypadPopup::OnKey(int id) {
  if (id == KeypadKey::kOk) {
    EndModal(QDialog::Accepted);
    return;
  }
  if (id == KeypadKey::kClear) {
    entry_.Clear();
  } else {
    entry_.Digit(id - KeypadKey::kFirstDigit);
  }
  if (text_ != nullptr) text_->SetText(entry_.Text());
}

void CKeypadPopup::Collect() { result_ = entry_.Value(); }

}  // namespace ui::skin
