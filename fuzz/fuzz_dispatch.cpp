// Any file in E_IN: recognising its kind, the reader the factory makes for it, and a whole read of
// it through the reader interface (header, every unit, every record parsed) as the processing and
// the transmission list's viewer do. No archive is given: a document whose returns live in an
// archived one ends at the cursor, as it does when that document was never archived.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "acks/dispatch.h"
#include "acks/efile_rdr.h"
#include "acks/readers.h"
#include "acks/result_records.h"

namespace {

volatile std::size_t gSink;

void Touch(const std::string& text) { gSink = gSink + text.size(); }

bool KnownKind(int kind) {
  return (kind >= kx::kDocUnknown && kind <= kx::kDocJsonResult) || (kind >= kx::kDocEdi813 && kind <= kx::kDocEdi864);
}

void WalkHeader(const kx::TransmissionHeader& h) {
  Touch(h.ReceiverCode());
  Touch(h.SecondaryId());
  Touch(h.ReceiverId());
  Touch(h.SenderId());
  Touch(h.SenderCode());
  Touch(h.GroupControl());
  Touch(h.Confirmation());
  Touch(h.StatusText());
  Touch(h.StatusMessage());
  gSink = gSink + static_cast<std::size_t>(h.TransmissionNumber()) + static_cast<std::size_t>(h.TaxYear()) +
          static_cast<std::size_t>(h.RecordCount()) + static_cast<std::size_t>(h.DocumentTime());
}

void WalkResult(const kx::ReturnResult& r) {
  Touch(r.Reference());
  Touch(r.Name1());
  Touch(r.Name2());
  gSink = gSink + static_cast<std::size_t>(r.ClientNumber()) + static_cast<std::size_t>(r.StatusCode()) +
          static_cast<std::size_t>(r.SetNumber()) + static_cast<std::size_t>(r.Amount1());
  const int count = r.ErrorCount();
  if (count < 0 || count > kx::ReturnResult::kMaxErrors) std::abort();
  for (int i = 0; i < count; ++i) {
    if (r.ErrorCode(i).size() > kx::ReturnResult::kErrorCodeWidth ||
        r.ErrorMessage(i).size() > kx::ReturnResult::kErrorMessageWidth)
      std::abort();
  }
}

// Every unit through a buffer of `size` bytes. Each unit takes at least one byte of the input, so
// more units than bytes means a reader that stopped advancing.
void WalkUnits(kx::CEfileRdr* reader, int size, std::size_t inputSize) {
  std::vector<char> buffer(static_cast<std::size_t>(size));
  unsigned length = 0;
  std::size_t units = 0;
  for (bool ok = reader->ReadFirstUnit(buffer.data(), size, &length); ok;
       ok = reader->ReadNextUnit(buffer.data(), size, &length)) {
    if (length > static_cast<unsigned>(size)) std::abort();
    if (++units > inputSize + 1) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  kx::CMemFileRdr source;
  source.Attach(bytes.data(), static_cast<int>(bytes.size()), "E_IN/fuzz.dat");

  const int kind = kx::ClassifyDocument(&source);
  if (!KnownKind(kind)) std::abort();
  // The source comes back rewound: the reader starts at the first byte.
  if (size > 0) {
    char first = 0;
    int got = 0;
    if (!source.Read(&first, 1, &got, nullptr) || got != 1 || first != bytes[0]) std::abort();
  }

  int err = 0;
  std::unique_ptr<kx::CEfileRdr> reader(kx::CreateReader(&source, false, &err));
  if (!reader) return 0;
  if (err != 0 || reader->Kind() != kind || reader->Source() != &source) std::abort();

  kx::TransmissionHeader header;
  reader->ReadHeader(&header);
  WalkHeader(header);
  Touch(reader->Damage());
  reader->IsUsable();

  // Where the processing cuts a file of several interchanges: ascending places inside the input.
  const std::vector<long long> starts = kx::InterchangeStarts(&source);
  if (starts.empty() || starts[0] != 0) std::abort();
  for (std::size_t i = 1; i < starts.size(); ++i)
    if (starts[i] <= starts[i - 1] || starts[i] >= static_cast<long long>(size) ||
        bytes.compare(static_cast<std::size_t>(starts[i]), 3, "ISA") != 0)
      std::abort();

  // The transmission-summary walk's buffer, and one too small for most units (they are skipped).
  WalkUnits(reader.get(), 1000, size);
  WalkUnits(reader.get(), 16, size);

  kx::RecordCursor cursor;
  int cursorErr = 0;
  if (cursor.Init(reader.get(), nullptr, &header, &cursorErr)) {
    kx::ReturnResult result;
    std::size_t records = 0;
    long lastSet = 0;
    for (bool more = cursor.First(&result, &cursorErr); more; more = cursor.Next(&result, &cursorErr)) {
      WalkResult(result);
      lastSet = result.SetNumber();
      if (++records > size + 1) std::abort();
    }
    // The EDI readers' search for a set, and a read from where it leaves the reader.
    if (reader->FindTransactionSet(lastSet)) {
      std::vector<char> raw(kx::kMaxRawRecord);
      unsigned length = 0;
      int readErr = 0;
      if (reader->ReadNextRecord(raw.data(), kx::kMaxRawRecord, &length, &readErr)) {
        if (length > static_cast<unsigned>(kx::kMaxRawRecord)) std::abort();
        kx::ReturnResult again;
        reader->ParseRecord(&again, raw.data(), length, &header);
        WalkResult(again);
      }
    }
    reader->FindTransactionSet(-1);
  }
  return 0;
}
