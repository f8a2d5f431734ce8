// Locale-independent numbers, the header date and line splitting.
#include "apps/rm61/files/text_format.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>

namespace apps::rm61 {

// Rounding takes two passes. The first pass prints precision + 24 decimals. If the first dropped
// digit is 5 and every digit after it is 0, the value is an exact tie, so it is nudged one step
// away from zero. The second pass then rounds it up. For 15.625 at precision 2, the first pass
// reads "15.625000…0"; nextafter gives just above 15.625, which prints "15.63" instead of
// to_chars' round-to-even "15.62". Width only pads with blanks on the left and never truncates.
std::string Fixed(double value, int precision, int width) {
  // Non-finite values become -999 before rounding, so precision 2 gives "-999.00".
  if (!std::isfinite(value)) value = -999.0;
  // Fixed notation of a large double can need over 300 integer digits plus precision + 24
  // decimals.
  char text[400];
  // An exact half (15.625 to two places) rounds away from zero, as the
  // files of the analyser's earlier versions have it, not to even.
  {
    const auto [end, ec] = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, precision + 24);
    if (ec == std::errc()) {
      const std::string_view digits(text, static_cast<size_t>(end - text));
      const size_t point = digits.find('.');
      if (point != std::string_view::npos && digits.size() > point + 1 + precision &&
          digits[point + 1 + precision] == '5' &&
          digits.find_first_not_of('0', point + 2 + precision) == std::string_view::npos) {
        value = std::nextafter(value, value < 0 ? -HUGE_VAL : HUGE_VAL);
      }
    }
  }
  const auto [end, ec] = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, precision);
  std::string s = ec == std::errc() ? std::string(text, end) : std::string("-999");
  // to_chars writes "-0.00" for tiny negatives as printf does; keep it.
  if (static_cast<int>(s.size()) < width) s.insert(0, static_cast<size_t>(width) - s.size(), ' ');
  return s;
}

std::string Decimal(long long value) { return std::to_string(value); }

// Skips blanks and tabs and a single '+', which from_chars rejects. Parsing stops at the first
// character that cannot continue the number. *used counts from the start of text, skipped blanks
// included, so a caller can check what follows. Exponents such as "1e9" are taken.
bool ParseNumber(std::string_view text, double& value, size_t* used) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  size_t start = i;
  if (i < text.size() && text[i] == '+') start = ++i;
  const auto [end, ec] = std::from_chars(text.data() + start, text.data() + text.size(), value);
  if (ec != std::errc() || !std::isfinite(value)) return false;
  // from_chars takes "inf" and "nan" as numbers; files never hold them.
  if (used != nullptr) *used = static_cast<size_t>(end - text.data());
  return true;
}

// Parses into long long so the range check does not depend on the platform's long width.
// "2147483648" is refused, and value is left untouched on any failure.
bool ParseInteger(std::string_view text, long& value, size_t* used) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  if (i < text.size() && text[i] == '+') ++i;
  long long v = 0;
  const auto [end, ec] = std::from_chars(text.data() + i, text.data() + text.size(), v);
  if (ec != std::errc() || v < -2147483648LL || v > 2147483647LL) return false;
  value = static_cast<long>(v);
  if (used != nullptr) *used = static_cast<size_t>(end - text.data());
  return true;
}

// Uses the local time zone and LC_TIME names. strftime returns 0 when the text does not fit,
// giving an empty string.
std::string LongDateTime(std::time_t when) {
  std::tm local{};
  localtime_r(&when, &local);
  char text[200];
  const size_t n = std::strftime(text, sizeof text, "%A, %d %B %Y %H:%M:%S", &local);
  return std::string(text, n);
}

// Empty text gives zero lines and true. A lone "\n" gives one empty line, and a final line feed
// starts no extra line. A carriage return is dropped only just before a line feed or at the end of
// the text, and the length limit applies after that. The views point into text, which must outlive
// lines.
bool SplitLines(std::string_view text, std::vector<std::string_view>& lines, size_t maxLine, size_t maxLines,
                size_t* badLine) {
  lines.clear();
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    const size_t next = end == std::string_view::npos ? text.size() : end + 1;
    if (end == std::string_view::npos) end = text.size();
    size_t stop = end;
    if (stop > start && text[stop - 1] == '\r') --stop;
    if (stop - start > maxLine || lines.size() >= maxLines) {
      if (badLine != nullptr) *badLine = lines.size() + 1;
      return false;
    }
    lines.push_back(text.substr(start, stop - start));
    start = next;
  }
  return true;
}

// Reading stops once more than maxBytes bytes are held, then trims to maxBytes + 1, so size() >
// maxBytes marks a file that is too large. For example, with maxBytes 100, one 16384-byte block
// ends the loop and the text is cut to 101 bytes. Reads interrupted by a signal (EINTR) are
// retried.
bool ReadTextFile(const std::string& path, size_t maxBytes, std::string& text, std::string& error) {
  text.clear();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = "cannot open " + path + ": " + std::strerror(errno);
    return false;
  }
  char block[16384];
  while (text.size() <= maxBytes) {
    const ssize_t n = ::read(fd, block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = "cannot read " + path + ": " + std::strerror(errno);
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    text.append(block, static_cast<size_t>(n));
  }
  ::close(fd);
  if (text.size() > maxBytes + 1) text.resize(maxBytes + 1);
  return true;
}

// Text of blanks only gives an empty view.
std::string_view Trim(std::string_view text) {
  const char* blanks = " \t\r\n";
  const size_t first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  const size_t last = text.find_last_not_of(blanks);
  return text.substr(first, last - first + 1);
}

}  // namespace apps::rm61
