// The logger's job-file reader from arbitrary bytes: the whole-file parse
// stays inside the input and keeps its items in order, and the windowed
// reader that `rm61ctl leq` uses gives the same items, error and offset.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "apps/levmon/leq_file.h"

using apps::levmon::LeqFileReader;
using apps::levmon::LeqItem;
using apps::levmon::LeqParse;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const LeqParse parse = apps::levmon::ParseLeq(data, size);
  if (parse.errorOffset > size) std::abort();
  if (parse.error.empty() && parse.truncated) std::abort();
  size_t last = 0;
  for (size_t i = 0; i < parse.items.size(); ++i) {
    const LeqItem& item = parse.items[i];
    if (item.offset >= size || (i > 0 && item.offset <= last)) std::abort();
    if (!parse.error.empty() && item.offset >= parse.errorOffset) std::abort();
    last = item.offset;
  }

  const int fd = ::memfd_create("leq-fuzz", MFD_CLOEXEC);
  if (fd < 0) std::abort();
  if (size > 0 && ::write(fd, data, size) != static_cast<ssize_t>(size)) std::abort();
  LeqFileReader reader;
  std::string error;
  if (!reader.Open("/proc/self/fd/" + std::to_string(fd), error)) std::abort();
  LeqItem item;
  size_t count = 0;
  while (reader.Next(item)) {
    if (count >= parse.items.size()) std::abort();
    const LeqItem& whole = parse.items[count++];
    if (item.kind != whole.kind || item.offset != whole.offset || item.job != whole.job ||
        item.area != whole.area || item.marker != whole.marker || item.testNumber != whole.testNumber)
      std::abort();
  }
  if (count != parse.items.size() || reader.Error() != parse.error ||
      reader.ErrorOffset() != parse.errorOffset || reader.Truncated() != parse.truncated)
    std::abort();
  ::close(fd);
  return 0;
}
