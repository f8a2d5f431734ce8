// CKeypadPopup: the two-digit numeric keypad popup.
#pragma once

#include <QString>

#include <vector>

#include "ui/skin/geometry.h"
#include "ui/skin/skin_view.h"

namespace ui::skin {

struct KeypadKey {
  static constexpr int kOk = 0;
  static constexpr int kClear = 1;
  static constexpr int kFirstDigit = 2;  // "0" is 2, "9" is 11
  static constexpr int kEntry = 12;
  int id;
  SkinRect rect;
  int image;  // pressed look, 0 for none
  QString label;
};

// OK, Clear, the digits 0 to 9 and the entry text, in creation order.
const std::vector<KeypadKey>& KeypadKeys();

class CKeypadPopup : public CSkinWnd {
 public:
  static constexpr int kBackground = 158;
  static constexpr int kWidth = 155;
  static constexpr int kHeight = 240;

  // value: the entry to start with (negative: empty).
  CKeypadPopup(QWidget* owner, int value);
  // The entry as an integer after the modal loop (empty: 0).
  int Result() const { return result_; }
  const KeypadEntry& Entry() const { return entry_; }

 protected:
  std::unique_ptr<CSkinPage> BuildPage() override;
  void Collect() override;

 private:
  void OnKey(int id);
  KeypadEntry entry_;
  CSkinText* text_ = nullptr;
  int result_ = 0;
};

}  // namespace ui::skin
