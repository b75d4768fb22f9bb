// Result files read from E_IN: decoding, then every accessor a reader of the decoded parts uses.
// A decoded file written back gives its first bytes unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "acks/result_records.h"

namespace {

// Keeps the accessors' results alive so the calls are not optimised away.
volatile std::size_t gSink;

void Touch(const std::string& text) { gSink = gSink + text.size(); }

void WalkHeader(const kx::TransmissionHeader& h) {
  gSink = gSink + static_cast<std::size_t>(h.ReturnFamily()) + static_cast<std::size_t>(h.Valid()) +
          static_cast<std::size_t>(h.DocumentKind()) + static_cast<std::size_t>(h.IsoDate());
  Touch(h.ReceiverCode());
  Touch(h.SecondaryId());
  Touch(h.ReceiverId());
  Touch(h.SenderId());
  Touch(h.SenderCode());
  Touch(h.GroupControl());
  Touch(h.Confirmation());
  Touch(h.StatusText());
  Touch(h.StatusMessage());
  gSink = gSink + static_cast<std::size_t>(h.DocumentTime()) + static_cast<std::size_t>(h.ProcessTime()) +
          static_cast<std::size_t>(h.TransmissionNumber()) + static_cast<std::size_t>(h.SecondaryNumber()) +
          static_cast<std::size_t>(h.TaxYear()) + static_cast<std::size_t>(h.TransmissionKind()) +
          static_cast<std::size_t>(h.RecordCount()) + static_cast<std::size_t>(h.AcceptedCount()) +
          static_cast<std::size_t>(h.RejectedCount());
  if (kx::DocumentKindName(h.DocumentKind())) gSink = gSink + 1;
}

void WalkResult(const kx::ReturnResult& r) {
  Touch(r.Reference());
  Touch(r.Name1());
  Touch(r.Name2());
  gSink = gSink + static_cast<std::size_t>(r.KindWord()) + static_cast<std::size_t>(r.ReturnType()) +
          static_cast<std::size_t>(r.ClientNumber()) + static_cast<std::size_t>(r.StatusCode()) +
          static_cast<std::size_t>(r.Amount1()) + static_cast<std::size_t>(r.Amount2());
  const int count = r.ErrorCount();
  if (count < 0 || count > kx::ReturnResult::kMaxErrors) std::abort();
  // The stored count may be anything: the slots are read by it, and one past it on either side.
  const int32_t stored = r.ErrorCountField();
  for (int i = -1; i <= count; ++i) {
    const std::string code = r.ErrorCode(i);
    const std::string message = r.ErrorMessage(i);
    if (code.size() > kx::ReturnResult::kErrorCodeWidth || message.size() > kx::ReturnResult::kErrorMessageWidth) {
      std::abort();
    }
  }
  Touch(r.ErrorCode(static_cast<int>(stored)));
  Touch(r.ErrorMessage(static_cast<int>(stored)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  kx::ResultFile file;
  std::string error;
  if (!kx::DecodeResultFile(bytes, &file, &error)) {
    if (error.empty() || size >= kx::kResultFileSize) std::abort();
    return 0;
  }
  if (size < kx::kResultFileSize || file.tag.size() != kx::kResultFileTagSize) std::abort();
  WalkHeader(file.header);
  WalkResult(file.result);
  if (kx::EncodeResultFile(file.tag, file.header, file.result) != bytes.substr(0, kx::kResultFileSize)) std::abort();
  return 0;
}
