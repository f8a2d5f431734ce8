// 24-bit BMP encoding of captures.
#include "ui/platform/bmp.h"

#include <QFile>
#include <QPainter>

namespace ui::platform {
namespace {

void Put16(std::vector<uint8_t>& out, size_t at, uint32_t v) {
  out[at] = static_cast<uint8_t>(v);
  out[at + 1] = static_cast<uint8_t>(v >> 8);
}

void Put32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

int BmpRowBytes(int width) { return (3 * width + 3) / 4 * 4; }

std::vector<uint8_t> EncodeBmp24(const QImage& source) {
  const QImage image = source.convertToFormat(QImage::Format_RGB32);
  const int width = image.width();
  const int height = image.height();
  const uint32_t rowBytes = static_cast<uint32_t>(BmpRowBytes(width));
  const uint32_t pixelBytes = rowBytes * static_cast<uint32_t>(height);
  std::vector<uint8_t> out(54 + pixelBytes, 0);
  out[0] = 'B';
  out[1] = 'M';
  Put32(out, 2, 54 + pixelBytes);
  Put32(out, 10, 54);
  Put32(out, 14, 40);
  Put32(out, 18, static_cast<uint32_t>(width));
  Put32(out, 22, static_cast<uint32_t>(height));
  Put16(out, 26, 1);
  Put16(out, 28, 24);
  Put32(out, 30, 0);
  Put32(out, 34, pixelBytes);
  Put32(out, 38, 3780);
  Put32(out, 42, 3780);
  for (int y = 0; y < height; ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(height - 1 - y));
    uint8_t* row = out.data() + 54 + static_cast<size_t>(y) * rowBytes;
    for (int x = 0; x < width; ++x) {
      row[3 * x] = static_cast<uint8_t>(qBlue(line[x]));
      row[3 * x + 1] = static_cast<uint8_t>(qGreen(line[x]));
      row[3 * x + 2] = static_cast<uint8_t>(qRed(line[x]));
    }
  }
  return out;
}

QImage PadWidthToFour(const QImage& image) {
  const int width = (image.width() + 3) / 4 * 4;
  if (width == image.width()) return image;
  QImage padded(width, image.height(), QImage::Format_RGB32);
  padded.fill(Qt::black);
  QPainter painter(&padded);
  painter.drawImage(0, 0, image);
  return padded;
}

bool WriteBmp24(const QString& path, const QImage& image) {
  const std::vector<uint8_t> bytes = EncodeBmp24(image);
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
  const qint64 written = file.write(reinterpret_cast<const char*>(bytes.data()),
                                    static_cast<qint64>(bytes.size()));
  file.close();
  return written == static_cast<qint64>(bytes.size()) && file.error() == QFile::NoError;
}

}  // namespace ui::platform
