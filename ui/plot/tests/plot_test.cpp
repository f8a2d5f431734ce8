// The figure library without a display: tick choice and texts, drawing of
// awkward data (gaps, single points, a million points, values far off the
// axis) and the PNG writing.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "ui/plot/plot.h"

namespace {

using namespace ui::plot;

TEST(PlotTicks, NiceStepsInsideTheRange) {
  struct Case {
    double min, max;
    int maxTicks;
    std::vector<double> want;
  };
  const std::vector<Case> cases = {
      {0, 100, 5, {0, 20, 40, 60, 80, 100}},
      {-93, -7, 4, {-80, -60, -40, -20}},
      {0.0, 1.0, 10, {0, 0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 1.0}},
      {-0.3, 0.3, 3, {-0.2, 0, 0.2}},
      {5, 5, 4, {}},  // no range
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.min << ".." << c.max);
    const std::vector<double> got = LinearTicks(c.min, c.max, c.maxTicks);
    ASSERT_EQ(got.size(), c.want.size());
    for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], c.want[i], 1e-9);
  }
  EXPECT_EQ(LogTicks(20, 20000), (std::vector<double>{20, 50, 100, 200, 500, 1000, 2000, 5000, 10000, 20000}));
  EXPECT_EQ(LogTicks(0.01, 1e6), (std::vector<double>{0.01, 0.1, 1, 10, 100, 1000, 1e4, 1e5, 1e6}));
  EXPECT_TRUE(LogTicks(0, 100).empty());
}

TEST(PlotTicks, Texts) {
  EXPECT_EQ(FrequencyText(31.5), "31.5");
  EXPECT_EQ(FrequencyText(125), "125");
  EXPECT_EQ(FrequencyText(1000), "1k");
  EXPECT_EQ(FrequencyText(12500), "12.5k");
  EXPECT_EQ(NumberText(-20, 10), "-20");
  EXPECT_EQ(NumberText(0.4, 0.2), "0.4");
  EXPECT_EQ(NumberText(0.25, 0.05), "0.25");
}

class PlotDraw : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    static int argc = 1;
    static char name[] = "plot_test";
    static char* argv[] = {name, nullptr};
    qputenv("QT_QPA_PLATFORM", "offscreen");
    app_ = new QGuiApplication(argc, argv);
  }
  static void TearDownTestSuite() { delete app_; }
  static QGuiApplication* app_;
};

QGuiApplication* PlotDraw::app_ = nullptr;

long CountColour(const QImage& image, const QColor& colour) {
  long n = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) n += image.pixelColor(x, y) == colour;
  }
  return n;
}

Figure OnePanel(Series series, Axis x, Axis y) {
  Figure f;
  f.title = "test";
  Panel p;
  p.x = x;
  p.y = y;
  p.series.push_back(std::move(series));
  f.panels.push_back(p);
  return f;
}

TEST_F(PlotDraw, AwkwardDataDrawsWithoutHarm) {
  Axis lin{"x", 0, 10};
  Axis level{"dB", -100, 0};
  Axis logx{"Hz", 10, 20000, true};
  const double nan = NAN, inf = INFINITY;
  std::vector<Figure> figures = {
      OnePanel({Series::Kind::Line, "", kData, {}, {}}, lin, level),
      OnePanel({Series::Kind::Line, "", kData, {1}, {-50}}, lin, level),
      OnePanel({Series::Kind::Line, "gaps", kData, {0, 1, 2, 3, 4}, {nan, -10, inf, -20, -1e300}}, lin, level),
      OnePanel({Series::Kind::Bars, "bars", kData, {0, 10, 100, 1000}, {-inf, 1e30, -50, nan}}, logx, level),
      OnePanel({Series::Kind::Bars, "one", kData, {5}, {-20}}, lin, level),
      OnePanel({Series::Kind::Line, "", kData, {1, 2}, {1, 2}}, Axis{"x", 3, 3}, Axis{"y", 1, 1}),
  };
  Figure none;
  figures.push_back(none);
  for (const Figure& f : figures) {
    const QImage image = Render(f);
    EXPECT_EQ(image.size(), QSize(1200, 700));
  }
  // A single bar on a linear axis has a width.
  EXPECT_GT(CountColour(Render(figures[4]), kData), 1000);
}

TEST_F(PlotDraw, ThinnedLineKeepsItsPeaks) {
  // A million points of silence with one sample at the top: the line still
  // reaches the top of the panel.
  Series s{Series::Kind::Line, "", kData};
  const int n = 1 << 20;
  for (int i = 0; i < n; ++i) {
    s.x.push_back(i);
    s.y.push_back(i == 654321 ? 0.0 : -90.0);
  }
  s.lineWidth = 1.0;
  const QImage image = Render(OnePanel(s, Axis{"x", 0, double(n)}, Axis{"dB", -100, 0}));
  int highest = image.height();
  for (int y = 0; y < image.height() && highest == image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QColor p = image.pixelColor(x, y);
      if (p.red() > 150 && p.green() < 80) {
        highest = y;
        break;
      }
    }
  }
  EXPECT_LT(highest, 120);  // the panel's top lies near y = 50
}

TEST_F(PlotDraw, WritesThePictureInPlaceOfAnOldOne) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "ui-plot-test";
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "figure.png").string();
  std::string error;
  Figure f = OnePanel({Series::Kind::Line, "", kData, {0, 10}, {-90, -10}}, Axis{"x", 0, 10}, Axis{"y", -100, 0});
  f.widthPx = 640;
  f.heightPx = 480;
  ASSERT_TRUE(WritePng(f, path, error)) << error;
  f.widthPx = 800;
  ASSERT_TRUE(WritePng(f, path, error)) << error;
  QImage image;
  ASSERT_TRUE(image.load(QString::fromStdString(path), "PNG"));
  EXPECT_EQ(image.size(), QSize(800, 480));
  EXPECT_FALSE(WritePng(f, (dir / "no" / "such.png").string(), error));
  EXPECT_NE(error.find("No such file or directory"), std::string::npos) << error;
  EXPECT_FALSE(WritePng(f, dir.string() + "/", error));
  int entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    (void)e;
    ++entries;
  }
  EXPECT_EQ(entries, 1);  // no temporary file stays behind
  std::filesystem::remove_all(dir);
}

}  // namespace
