// 24-bit uncompressed bottom-up BMP files of screen captures.
#pragma once

#include <QImage>
#include <QString>

#include <cstdint>
#include <vector>

namespace ui::platform {

// Bytes per pixel row: 3 x width rounded up to a multiple of 4.
int BmpRowBytes(int width);

// The whole file: 14-byte file header ("BM", file size 54 + rows, two zero
// reserved words, pixel offset 54), 40-byte information header (width,
// positive height, 1 plane, 24 bits, no compression, image size = padded
// rows x height, 3780 pixels per metre both ways, no palette), then the rows
// from the bottom one up, blue-green-red, each padded with zeros to 4 bytes.
std::vector<uint8_t> EncodeBmp24(const QImage& image);

// image widened to a multiple of 4 pixels (black columns on the right), for
// captures whose width is rounded up before they are taken.
QImage PadWidthToFour(const QImage& image);

// Writes EncodeBmp24(image) to path (replacing it); false if it could not be
// created or written completely.
bool WriteBmp24(const QString& path, const QImage& image);

}  // namespace ui::platform
