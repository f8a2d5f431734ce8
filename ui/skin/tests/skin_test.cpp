// Tests of the skin controls, pages, views and the keypad popup on the
// offscreen platform.
#include <QDialog>
#include <QMenuBar>
#include <QFontMetrics>
#include <QPainter>
#include <QTest>

#include "skin_tests.h"
#include "ui/platform/testing/gui_harness.h"
#include "ui/skin/art.h"
#include "ui/skin/keypad.h"
#include "ui/skin/page_frame.h"
#include "ui/skin/skin.h"
#include "ui/skin/skin_view.h"

using namespace ui::skin;
namespace harness = ui::platform::testing;

namespace {

QPoint Centre(const SkinRect& r) { return QPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2); }

bool HasColour(const QImage& image, const QRect& area, QRgb colour) {
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) {
      if ((image.pixel(x, y) & 0xFFFFFF) == (colour & 0xFFFFFF)) return true;
    }
  }
  return false;
}

}  // namespace

void SkinTest::init() { ClearBitmaps(); }

void SkinTest::ButtonTapRulesInViewsAndPopups() {
  QStringList calls;
  auto record = [&calls](int id, int state) { calls << QString("%1:%2").arg(id).arg(state); };
  CSkinView view;
  view.resize(200, 100);
  CSkinPage* page = view.AddPage(std::make_unique<CSkinPage>(0, &view));
  CSkinButton* a = page->AddButton(1, record, {10, 10, 50, 50}, 0);
  CSkinButton* b = page->AddButton(2, record, {60, 10, 100, 50}, 0);
  view.show();

  // Starts on a, ends where there is no control: released, nothing called.
  QTest::mousePress(&view, Qt::LeftButton, Qt::NoModifier, QPoint(20, 20));
  QVERIFY(a->Pressed());
  QTest::mouseRelease(&view, Qt::LeftButton, Qt::NoModifier, QPoint(150, 80));
  QVERIFY(!a->Pressed());
  QVERIFY(calls.isEmpty());

  // Ends over b: the view clicks b, not a.
  harness::Slide(&view, QPoint(20, 20), QPoint(70, 20));
  QCOMPARE(calls, QStringList({"2:0"}));
  QVERIFY(!a->Pressed() && !b->Pressed());

  // An ordinary tap: momentary buttons report the released state.
  calls.clear();
  harness::Tap(&view, QPoint(20, 20));
  QCOMPARE(calls, QStringList({"1:0"}));

  // Popup rules: ending on another control clicks nothing.
  calls.clear();
  TapTracker popup(TapTracker::Mode::Popup);
  popup.Press(page, 20, 20);
  popup.Release(page, 70, 20);
  QVERIFY(calls.isEmpty());
  QVERIFY(popup.Pressed() == nullptr);
  popup.Press(page, 20, 20);
  popup.Release(page, 30, 30);
  QCOMPARE(calls, QStringList({"1:0"}));
  // Outside every control nothing is pressed.
  QVERIFY(page->HitTest(55, 20) == nullptr);
  QVERIFY(page->HitTest(50, 20) == nullptr);  // right edge lies outside
  QVERIFY(page->HitTest(49, 49) == a);
}

void SkinTest::LatchingButtonTogglesAndKeepsItsImage() {
  QImage pressedLook(20, 20, QImage::Format_RGB32);
  pressedLook.fill(QColor(0, 255, 0));
  SetBitmap(160, pressedLook);
  std::vector<int> states;
  CSkinPage page(0, nullptr);
  CSkinButton* latch =
      page.AddButton(5, [&states](int, int s) { states.push_back(s); }, {0, 0, 20, 20}, -160);
  QVERIFY(latch->Latching());
  QCOMPARE(latch->Image(), 160);
  TapTracker taps(TapTracker::Mode::View);
  auto draw = [&page]() {
    QImage picture(40, 40, QImage::Format_RGB32);
    picture.fill(Qt::black);
    QPainter painter(&picture);
    page.Draw(painter);
    return picture;
  };
  taps.Press(&page, 5, 5);
  taps.Release(&page, 5, 5);
  QVERIFY(latch->Latched() && latch->Pressed());
  QCOMPARE(draw().pixelColor(10, 10), QColor(0, 255, 0));  // shown while latched
  taps.Press(&page, 5, 5);
  taps.Release(&page, 5, 5);
  QVERIFY(!latch->Latched() && !latch->Pressed());
  QCOMPARE(draw().pixelColor(10, 10), QColor(Qt::black));
  QCOMPARE(states, std::vector<int>({1, 0}));

  // Without its image a pressed button draws nothing.
  CSkinButton* plain = page.AddButton(6, {}, {20, 20, 40, 40}, 999);
  plain->Press();
  QCOMPARE(draw().pixelColor(30, 30), QColor(Qt::black));
}

void SkinTest::DuplicateIdsAddNothing() {
  CSkinPage page(0, nullptr);
  QVERIFY(page.AddButton(1, {}, {0, 0, 10, 10}, 0) != nullptr);
  QVERIFY(page.AddText(1, {0, 0, 10, 10}, "x") == nullptr);
  QVERIFY(page.AddMeter(1, {0, 0, 10, 10}) == nullptr);
  QVERIFY(AddStrip(&page, 1, nullptr, {0, 0, 10, 10}) == nullptr);
  QCOMPARE(int(page.Controls().size()), 1);
}

void SkinTest::TextCentresWithTheSmallFontForLoweredRuns() {
  CSkinPage page(0, nullptr);
  const SkinRect rect{0, 0, 160, 30};
  CSkinText* text = page.AddText(1, rect, QString("LA") + QChar(3) + "EQs");
  text->SetColor(Qt::white);
  const int normal = QFontMetrics(text->NormalFont()).horizontalAdvance("LA");
  const int small = QFontMetrics(text->SmallFont()).horizontalAdvance("EQs");
  QVERIFY(small < QFontMetrics(text->NormalFont()).horizontalAdvance("EQs"));
  const std::vector<int> starts = text->RunStarts();
  QCOMPARE(int(starts.size()), 2);
  QCOMPARE(starts[0], 80 - (normal + small) / 2);
  QCOMPARE(starts[1], starts[0] + normal);

  QImage picture(160, 60, QImage::Format_RGB32);
  picture.fill(Qt::black);
  QPainter painter(&picture);
  page.Draw(painter);
  painter.end();
  // The lowered run starts at 0.6 of the height: nothing of it above row 18.
  const QRect lowerColumns(starts[1], 0, small, 18);
  bool above = false;
  for (int y = 0; y < 18; ++y)
    for (int x = lowerColumns.left(); x <= lowerColumns.right(); ++x)
      above = above || qGray(picture.pixel(x, y)) > 128;
  QVERIFY(!above);
  bool below = false;
  for (int y = 18; y < 40; ++y)
    for (int x = lowerColumns.left(); x <= lowerColumns.right(); ++x)
      below = below || qGray(picture.pixel(x, y)) > 128;
  QVERIFY(below);
  // Hidden texts draw nothing; left-aligned ones start at the left edge.
  text->SetLeftAligned(true);
  QCOMPARE(text->RunStarts()[0], 0);
  text->SetHidden(true);
  QImage blank(160, 60, QImage::Format_RGB32);
  blank.fill(Qt::black);
  QPainter again(&blank);
  page.Draw(again);
  again.end();
  QVERIFY(!HasColour(blank, blank.rect(), qRgb(255, 255, 255)));
}

void SkinTest::MeterFillsFromTheBottom() {
  QImage bar(20, 100, QImage::Format_RGB32);
  bar.fill(QColor(0, 200, 0));
  SetBitmap(CSkinMeter::kBarImage, bar);
  CSkinPage page(0, nullptr);
  CSkinMeter* meter = page.AddMeter(1, {10, 0, 30, 100});
  auto draw = [&page]() {
    QImage picture(40, 100, QImage::Format_RGB32);
    picture.fill(Qt::black);
    QPainter painter(&picture);
    page.Draw(painter);
    return picture;
  };
  meter->SetValue(0.25);
  QImage p = draw();
  QCOMPARE(p.pixelColor(15, 74), QColor(Qt::black));
  QCOMPARE(p.pixelColor(15, 75), QColor(0, 200, 0));
  QCOMPARE(p.pixelColor(15, 99), QColor(0, 200, 0));
  meter->SetValue(1.0);
  QCOMPARE(draw().pixelColor(15, 0), QColor(0, 200, 0));
  meter->SetValue(0.0);
  QVERIFY(!HasColour(draw(), QRect(0, 0, 40, 100), qRgb(0, 200, 0)));
  meter->SetValue(1.7);  // more than full stays full
  QCOMPARE(draw().pixelColor(15, 0), QColor(0, 200, 0));
}

void SkinTest::KeypadPopupTypedAndCleared() {
  QWidget owner;
  owner.resize(800, 480);
  owner.show();
  auto keyAt = [](int id) {
    for (const KeypadKey& k : KeypadKeys())
      if (k.id == id) return Centre(k.rect);
    return QPoint();
  };
  QString shown;
  harness::OnNextModal([&](QDialog* dialog) {
    auto* keypad = static_cast<CKeypadPopup*>(dialog);
    for (int digit : {1, 2, 3}) harness::Tap(dialog, keyAt(KeypadKey::kFirstDigit + digit));
    shown = keypad->Entry().Text();
    harness::SaveScreenshot(dialog, "skin_keypad");
    harness::Tap(dialog, keyAt(KeypadKey::kClear));
    harness::Tap(dialog, keyAt(KeypadKey::kOk));
  });
  CKeypadPopup keypad(&owner, 80);
  QCOMPARE(keypad.RunModal({150, 150, 305, 390}), int(QDialog::Accepted));
  QCOMPARE(shown, QString("23"));
  QCOMPARE(keypad.Result(), 0);
  QCOMPARE(keypad.size(), QSize(155, 240));

  // A tap that slides off a digit types nothing in a popup.
  harness::OnNextModal([&](QDialog* dialog) {
    harness::Slide(dialog, keyAt(KeypadKey::kFirstDigit + 7), keyAt(KeypadKey::kFirstDigit + 8));
    harness::Tap(dialog, keyAt(KeypadKey::kFirstDigit + 5));
    harness::Tap(dialog, keyAt(KeypadKey::kOk));
  });
  CKeypadPopup second(&owner, 40);
  second.RunModal({150, 150, 305, 390});
  QCOMPARE(second.Result(), 5);  // "40" + "5" keeps "05"
}

void SkinTest::ViewSwitchesPagesAndChartWindows() {
  CSkinView view;
  view.resize(300, 200);
  CSkinPage* first = view.AddPage(std::make_unique<CSkinPage>(0, &view));
  CSkinPage* second = view.AddPage(std::make_unique<CSkinPage>(0, &view));
  CSkinStrip* strip = AddStrip(second, 10, &view, {10, 10, 210, 110});
  CSkinBar* bars = AddBar(first, 11, &view, {10, 10, 210, 110});
  view.show();
  QVERIFY(view.CurrentPage() == first);
  QVERIFY(!strip->Chart()->isVisible());
  QVERIFY(bars->Chart()->isVisible());
  view.ShowPage(second);
  QVERIFY(view.CurrentPage() == second);
  QVERIFY(strip->Chart()->isVisible());
  QVERIFY(!bars->Chart()->isVisible());
  QCOMPARE(strip->Chart()->geometry(), QRect(10, 10, 200, 100));
}

void SkinTest::NotificationsReachKindThreeControls() {
  CSkinPage page(0, nullptr);
  int got = -1;
  auto control = std::make_unique<CSkinControl>(CSkinControl::kNotified, SkinRect{0, 0, 5, 5}, 4,
                                                &page, [&got](int, int v) { got = v; });
  page.Add(std::move(control));
  page.AddText(5, {0, 0, 5, 5}, "t");
  page.Notify(4, 77);
  QCOMPARE(got, 77);
  QCOMPARE(page.Find(4)->NotifiedValue(), 77);
  page.Notify(5, 12);  // a text takes no notifications
  QCOMPARE(got, 77);
}

namespace {

// A page that counts its updates.
class CountingPage : public CSkinPage {
 public:
  CountingPage(QWidget* owner, int* updates) : CSkinPage(0, owner), updates_(updates) {}
  void Update() override {
    ++*updates_;
    CSkinPage::Update();
  }

 private:
  int* updates_;
};

}  // namespace

void SkinTest::FrameIsFixedAndViewTicks() {
  CPageFrame frame;
  frame.menuBar()->addMenu("File ");
  auto* view = new CSkinView;
  frame.SetView(view);
  QCOMPARE(frame.size(), QSize(800, 480));
  QCOMPARE(frame.minimumSize(), frame.maximumSize());
  QCOMPARE(view->size(), QSize(800, 480 - frame.menuBar()->sizeHint().height()));
  QCOMPARE(view->minimumSize(), view->maximumSize());
  QVERIFY(frame.acceptDrops());
  int updates = 0;
  view->AddPage(std::make_unique<CountingPage>(view, &updates));
  frame.show();
  // The display tick updates the current page until it is stopped.
  view->StartTicking(20);
  QVERIFY(view->Ticking());
  QTRY_VERIFY_WITH_TIMEOUT(updates >= 3, 10000);
  view->StopTicking();
  const int stopped = updates;
  QTest::qWait(100);
  QCOMPARE(updates, stopped);
}
