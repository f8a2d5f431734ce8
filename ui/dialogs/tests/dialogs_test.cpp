// The dialog base, its controls and the face buttons on the offscreen
// platform: fonts per display, the title text, the up-down control, and
// buttons checked on the pixels they paint.
#include <QApplication>
#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGridLayout>
#include <QMenuBar>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include "ui/dialogs/cce_dlg.h"
#include "ui/dialogs/dialog_helpers.h"
#include "ui/dialogs/ex_controls.h"
#include "ui/dialogs/face_button.h"
#include "ui/dialogs/faces.h"
#include "ui/platform/testing/gui_harness.h"

using namespace ui::dialogs;

namespace {

// A strip whose every pixel names where it stands: red 0, 80 or 160 for the
// face, green = 2 x column, blue = 2 x row (so a drawn pixel says which face
// pixel it was copied from).
QImage CodedStrip() {
  QImage strip(3 * kFaceSide, kFaceSide, QImage::Format_ARGB32);
  for (int y = 0; y < kFaceSide; ++y) {
    for (int x = 0; x < 3 * kFaceSide; ++x) {
      strip.setPixel(x, y, qRgb(80 * (x / kFaceSide), 2 * (x % kFaceSide), 2 * y));
    }
  }
  return strip;
}

struct Source {
  int face, x, y;
  bool operator==(const Source&) const = default;
};

Source Decode(QRgb pixel) { return {qRed(pixel) / 80, qGreen(pixel) / 2, qBlue(pixel) / 2}; }

// The face pixel a button pixel must come from, written out for each kind of
// size: corners below 96, caps and a one-column middle above.
int SourceAlong(int at, int length) {
  if (length <= kFaceSide) return at < length / 2 ? at : at + kFaceSide - length;
  if (at < kFaceCap) return at;
  if (at >= length - kFaceCap) return at - (length - kFaceSide);
  return kFaceCap;
}

class DialogCounter : public CceDlg {
 public:
  DialogCounter() : CceDlg(142) {
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new CExEdit(1020, "94.0"));
    layout->addWidget(new CExStatic(kTitleId, "Preferences"));
    layout->addWidget(OkCancelRow(this));
  }
  int inits = 0;

 protected:
  void OnInitDialog() override { ++inits; }
};

}  // namespace

class DialogsTest : public QObject {
  Q_OBJECT

 private slots:
  void FontsFollowTheDisplaysPixelsPerInch() {
    DialogCounter dialog;
    // At 120 dpi: 15 pixels for 9 point, 13 for 8 point; at 96: 12 and 11.
    const struct {
      int dpi, nine, eight;
    } displays[] = {{120, 15, 13}, {96, 12, 11}};
    for (const auto& d : displays) {
      dialog.CreateFonts(d.dpi);
      QCOMPARE(dialog.FontDpi(), d.dpi);
      QCOMPARE(dialog.Font(CceDlg::kFont9).pixelSize(), d.nine);
      QCOMPARE(dialog.Font(CceDlg::kFont9Bold).pixelSize(), d.nine);
      QCOMPARE(dialog.Font(CceDlg::kFont8).pixelSize(), d.eight);
      QCOMPARE(dialog.Font(CceDlg::kFont8Bold).pixelSize(), d.eight);
      QCOMPARE(dialog.Font(CceDlg::kFont9Bold).weight(), QFont::Bold);
      QCOMPARE(dialog.Font(CceDlg::kFont8).weight(), QFont::Normal);
      // The metrics kept are those of the fonts made.
      QVERIFY(dialog.Metrics(CceDlg::kFont9).height() > dialog.Metrics(CceDlg::kFont8).height());
      QCOMPARE(dialog.Metrics(CceDlg::kFont9).height(), QFontMetrics(dialog.Font(CceDlg::kFont9)).height());
      QCOMPARE(dialog.font().pixelSize(), d.nine);
    }
    // The face is the named one where installed, else an installed sans.
    const QString face = DialogFace();
    QVERIFY(QFontDatabase::families().contains(face, Qt::CaseInsensitive));
    if (!QFontDatabase::families().contains(kDialogFace)) QVERIFY(face != kDialogFace);
    QCOMPARE(QFontInfo(dialog.Font(CceDlg::kFont9)).family().toLower(), face.toLower());
  }

  void DialogStartMakesFontsForItsDisplayAndColoursTheTitle() {
    DialogCounter dialog;
    dialog.CreateFonts(300);  // not this display's: the start makes them again
    QMenu* more = dialog.AddMenu("More");
    more->addAction("Diagnostics...");
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QCOMPARE(dialog.inits, 1);
    QCOMPARE(dialog.FontDpi(), dialog.logicalDpiY());
    QCOMPARE(dialog.Font(CceDlg::kFont9).pixelSize(), FontPixelHeight(9, dialog.logicalDpiY()));
    auto* title = FindControl<CExStatic>(&dialog, CceDlg::kTitleId);
    QVERIFY(title != nullptr);
    QCOMPARE(title->palette().color(QPalette::WindowText), dialog.palette().color(QPalette::Highlight));
    QVERIFY(dialog.MenuBar() != nullptr);
    QCOMPARE(dialog.MenuBar()->actions().front()->text(), QString("More"));
    dialog.hide();
    dialog.show();
    QCOMPARE(dialog.inits, 1);  // once per dialog, not per show
    QCOMPARE(dialog.objectName(), QString("142"));
    QVERIFY(FindControl<CExEdit>(&dialog, 1020) != nullptr);
    QVERIFY(FindControl<QPushButton>(&dialog, kOkName) != nullptr);
    QVERIFY(FindControl<QPushButton>(&dialog, kCancelName) != nullptr);
    dialog.reject();
  }

  void SpinStepsWhatTheBuddyShowsWithinItsRange() {
    QWidget host;
    auto* grid = new QGridLayout(&host);
    const SpinEdit pair = AddLabelledSpin(grid, 0, "Calibrator SPL:", 1020, 1022);
    CExEdit* edit = FindControl<CExEdit>(&host, 1020);
    auto* spin = FindControl<CExSpinButtonCtrl>(&host, 1022);
    QVERIFY(edit == pair.edit && spin == pair.spin);
    QCOMPARE(spin->Buddy(), edit);
    spin->SetRange(0, 1200);  // tenths of a dB
    spin->SetScale(10, 1);
    spin->SetPos(940);
    QCOMPARE(edit->text(), QString("94.0"));
    QSignalSpy moved(spin, &CExSpinButtonCtrl::PositionChanged);
    spin->findChild<QToolButton*>("up")->click();
    QCOMPARE(edit->text(), QString("94.1"));
    QCOMPARE(moved.count(), 1);
    QCOMPARE(moved.front().front().toInt(), 941);
    // A typed value is stepped from, and the range holds.
    const struct {
      const char* typed;
      int steps;
      const char* shown;
    } cases[] = {{"80.04", -1, "79.9"}, {"150", 1, "120.0"}, {"-3", -1, "0.0"},
                 {"abc", 1, "0.1"},  // no number: from the last position (0)
                 {" 55.55 ", 1, "55.7"}};
    for (const auto& c : cases) {
      edit->setText(c.typed);
      spin->Step(c.steps);
      QCOMPARE(edit->text(), QString(c.shown));
    }
    // Up and Down in the edit step too.
    edit->setText("94.0");
    QTest::keyClick(edit, Qt::Key_Down);
    QCOMPARE(edit->text(), QString("93.9"));
    QTest::keyClick(edit, Qt::Key_Up);
    QTest::keyClick(edit, Qt::Key_Up);
    QCOMPARE(spin->Pos(), 941);
  }

  void ButtonFacesCapsAndCornersOnPixels() {
    // Each size kind, pixel by pixel against the face pixel it must show.
    const struct {
      int width, height;
      bool enabled, down;
      int face;
    } cases[] = {
        {200, 60, true, false, 0},   // caps and a stretched middle
        {60, 40, true, true, 1},     // four corners, pressed face
        {96, 96, false, false, 2},   // the face as it is, disabled
        {96, 50, true, false, 0},    // top and bottom parts
    };
    for (const auto& c : cases) {
      CBitmapButton button(101, QString());
      button.SetStrip(CodedStrip());
      button.resize(c.width, c.height);
      button.setEnabled(c.enabled);
      button.setDown(c.down);
      const QImage shown = button.Render();
      for (int y = 0; y < c.height; ++y) {
        for (int x = 0; x < c.width; ++x) {
          const Source expected{c.face, SourceAlong(x, c.width), SourceAlong(y, c.height)};
          if (!(Decode(shown.pixel(x, y)) == expected)) {
            QFAIL(qPrintable(QString("%1x%2 at %3,%4 shows face %5 %6,%7")
                                 .arg(c.width).arg(c.height).arg(x).arg(y)
                                 .arg(Decode(shown.pixel(x, y)).face)
                                 .arg(Decode(shown.pixel(x, y)).x).arg(Decode(shown.pixel(x, y)).y)));
          }
        }
      }
    }
  }

  void CaptionMovesWhenPressedAndStaysWhenDisabled() {
    QImage plain(3 * kFaceSide, kFaceSide, QImage::Format_ARGB32);
    plain.fill(qRgb(0, 0, 128));
    CBitmapButton button(102, "Start");
    button.SetStrip(plain);
    button.SetCaptionColor(Qt::white);
    QFont font = button.font();
    font.setPixelSize(20);
    button.setFont(font);
    button.resize(200, 60);
    auto captionBox = [](const QImage& image) {
      QRect box;
      for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
          if (qRed(image.pixel(x, y)) > 128) box |= QRect(x, y, 1, 1);
      return box;
    };
    const QRect normal = captionBox(button.Render());
    QVERIFY(!normal.isEmpty());
    QVERIFY(QRect(0, 0, 200, 60).contains(normal));
    // Centred within a pixel or two either way.
    QVERIFY(qAbs(normal.center().x() - 100) <= 2);
    QVERIFY(qAbs(normal.center().y() - 30) <= 2);
    button.setDown(true);
    QCOMPARE(button.State(), FaceState::Pressed);
    const int shift = CaptionShiftPx(button.logicalDpiY());
    QCOMPARE(captionBox(button.Render()), normal.translated(shift, shift));
    button.setDown(false);
    button.setEnabled(false);
    QCOMPARE(button.State(), FaceState::Disabled);
    QCOMPARE(captionBox(button.Render()), normal);
    // Clipped to the button: a long caption stays inside it.
    button.setText("A caption far too long for a button of two hundred pixels");
    const QImage clipped = button.Render();
    QCOMPARE(clipped.size(), QSize(200, 60));
  }

  void SchemeFacesKeepTheirRoundedCornersAtAnySize() {
    for (int scheme = 0; scheme < kFaceSchemes; ++scheme) {
      const QImage strip = SchemeFaceStrip(scheme);
      QCOMPARE(strip.size(), QSize(3 * kFaceSide, kFaceSide));
      CBitmapButton button(103, "Rec");
      button.SetStrip(strip);
      button.SetCaptionColor(SchemeFaceColors(scheme).caption);
      for (const QSize size : {QSize(200, 60), QSize(60, 40), QSize(96, 96)}) {
        button.resize(size);
        for (const bool enabled : {true, false}) {
          button.setEnabled(enabled);
          const QImage shown = button.Render();
          // Outside the rounded corners nothing is drawn; the middle of the
          // left edge and the centre are the face.
          QCOMPARE(qAlpha(shown.pixel(0, 0)), 0);
          QCOMPARE(qAlpha(shown.pixel(size.width() - 1, size.height() - 1)), 0);
          QVERIFY(qAlpha(shown.pixel(size.width() / 2, 4)) > 100);
          QVERIFY(qAlpha(shown.pixel(2, size.height() / 2)) > 100);
        }
      }
    }
    // One picture of every scheme's three faces at 200 x 60, for the eye.
    QImage gallery(3 * 210 + 10, kFaceSchemes * 70 + 10, QImage::Format_ARGB32);
    gallery.fill(qRgb(40, 40, 40));
    QPainter painter(&gallery);
    for (int scheme = 0; scheme < kFaceSchemes; ++scheme) {
      for (int state = 0; state < kFaceCount; ++state) {
        QFont font = painter.font();
        font.setPixelSize(20);
        DrawFaceButton(painter, SchemeFaceStrip(scheme), QRect(10 + 210 * state, 10 + 70 * scheme, 200, 60),
                       static_cast<FaceState>(state), "Start", font, SchemeFaceColors(scheme).caption, 96);
      }
    }
    painter.end();
    QVERIFY(gallery.save(ui::platform::testing::ScreenshotDir() + "/face_buttons.png"));
    QCOMPARE(SchemeName(0), QString("Black with White Text"));
    QCOMPARE(SchemeName(2), QString("Blue with Yellow Text"));
    QCOMPARE(SchemeName(7), SchemeName(0));
    QCOMPARE(NeutralFaceStrip().size(), QSize(3 * kFaceSide, kFaceSide));
  }
};

QTEST_MAIN(DialogsTest)
#include "dialogs_test.moc"
