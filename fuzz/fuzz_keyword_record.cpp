// The keyword record reader over arbitrary bytes: every entry it hands out must lie inside the bytes
// given, it never hands out more entries than the header counts, and an invalid record has none.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "host/keyword_record.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  keyword_record::Reader reader(data, size);
  const char* begin = reinterpret_cast<const char*>(data);
  const char* end = begin + size;
  keyword_record::Entry entry;
  uint32_t read = 0;
  while (reader.Next(&entry)) {
    ++read;
    if (!reader.Valid() || read > reader.Count()) std::abort();
    if (!entry.text.empty() && (entry.text.data() < begin || entry.text.data() + entry.text.size() > end)) {
      std::abort();
    }
  }
  if (!reader.Valid() && (read != 0 || reader.Corrupt())) std::abort();
  // Once the walk has stopped it stays stopped.
  if (reader.Next(&entry)) std::abort();
  return 0;
}
