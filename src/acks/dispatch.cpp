#include "acks/dispatch.h"

#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "acks/ack_rdr.h"
#include "acks/archive.h"
#include "acks/edi_readers.h"
#include "acks/edi_splitter.h"
#include "acks/efile_rdr.h"
#include "acks/fault_points.h"
#include "acks/readers.h"
#include "acks/record_fields.h"
#include "acks/result_records.h"
#include "acks/xml_readers.h"
#include "frame/module_context.h"
#include "host/apply_unit.h"
#include "host/progress.h"
#include "platform/files.h"
#include "reports/result_recording.h"
#include "transport/encoding.h"

namespace kx {
namespace {

constexpr int kClassifyBytes = 399;
constexpr int kSummaryLineBytes = 1000;
// The header text at this offset names the document's year in some formats.
constexpr std::size_t kYearTextOffset = 82;

bool Contains(const std::string& hay, const char* needle) { return hay.find(needle) != std::string::npos; }
bool StartsWith(const std::string& s, const char* prefix) { return s.compare(0, std::strlen(prefix), prefix) == 0; }

// Decides an interchange's kind from its transaction sets and acknowledged sets.
int ClassifyInterchange(CRdr* source) {
  CEdiRdr edi;
  edi.SetSource(source);
  CEdiSegment seg;
  for (bool ok = edi.First(&seg); ok; ok = edi.Next(&seg)) {
    const int id = SegmentId(seg);
    const std::string e1 = seg.ElementText(1);
    if (id == kSegST) {
      if (e1 == "813") return kDocEdi813;
      if (e1 == "151") return kDocEdi151;
      if (e1 == "864") return kDocEdi864;
    } else if (id == kSegAK2) {
      if (e1 == "151") return kDocEdi997For151;
      if (e1 == "813") return kDocEdi997For813;
      return kDocUnknown;
    }
  }
  return kDocUnknown;
}

int Fail(int* err, int code) {
  if (err) *err = code;
  return code;
}

void Log(CBatchProgressDlg* log, const std::string& line) {
  if (log) log->PostToLog(line);
}

// Set while ProcessIncomingFiles holds a group's unit: a document that needs record files of its own
// in its unit (another year's archive) cannot join it and is left for a unit of its own.
bool g_grouped = false;

// Files a group's unit takes at most: the write lock and the rollback journal stay bounded however
// full E_IN is.
constexpr std::size_t kFilesPerGroup = 200;

}  // namespace

int ClassifyDocument(CRdr* source) {
  if (!source || !source->Rewind()) return kDocUnknown;
  std::string head(kClassifyBytes, '\0');
  int have = 0;
  while (have < kClassifyBytes) {
    int got = 0;
    int err = 0;
    if (!source->Read(head.data() + have, kClassifyBytes - have, &got, &err) || got <= 0) break;
    have += got;
  }
  head.resize(static_cast<std::size_t>(have));
  int kind = kDocUnknown;
  if (have == 0) {
    kind = kDocUnknown;
  } else if (Contains(head, "<ZarvoTransmissionReport")) {
    kind = kDocTransmissionReport;
  } else if (Contains(head, "<ack:EOLPBatchAcknowledgement") || Contains(head, "<Reponse>")) {
    kind = kDocXmlAck;
  } else if (StartsWith(head, "SOAP")) {
    kind = kDocSoapResult;
  } else if (StartsWith(head, "JSON")) {
    kind = kDocJsonResult;
  } else if (StartsWith(head, "ISA")) {
    if (head.size() > 103 && head[3] == head[6] && head[3] == head[103]) kind = ClassifyInterchange(source);
  } else if (StartsWith(head, "013701")) {
    kind = kDocEfileAck;
  } else if (head.size() >= 2 && (head[0] == 'A' || head[0] == 'B') && (head[1] == '1' || head[1] == '2' || head[1] == '7')) {
    kind = kDocLegacyAck;
  } else if (StartsWith(head, "010401") && head.size() >= 56 && head.compare(52, 4, "NEWS") == 0) {
    kind = kDocNewsBulletin;
  } else if (head.size() >= 40 && head.compare(38, 2, "ZZ") == 0) {
    kind = kDocTransmissionSummary;
  }
  source->Rewind();
  return kind;
}

CEfileRdr* CreateReader(CRdr* source, bool ownsSource, int* err) {
  if (err) *err = 0;
  if (!source) return nullptr;
  const int kind = ClassifyDocument(source);
  std::unique_ptr<CEfileRdr> reader;
  switch (kind) {
    case kDocTransmissionReport:
    case kDocXmlAck:
      reader = std::make_unique<CXMLRdr>();
      break;
    case kDocSoapResult:
    case kDocJsonResult:
      reader = std::make_unique<CSoapRdr>();
      break;
    case kDocEfileAck:
      reader = std::make_unique<CAckRdr>();
      break;
    case kDocNewsBulletin:
      reader = std::make_unique<CNewsRdr>();
      break;
    case kDocEdi813:
      reader = std::make_unique<CEdi813Rdr>();
      break;
    case kDocTransmissionSummary:
      reader = std::make_unique<CTsr813Rdr>();
      break;
    case kDocEdi151:
      reader = std::make_unique<CEdi151Rdr>();
      break;
    case kDocEdi997For813:
    case kDocEdi997For151:
      reader = std::make_unique<CEdi997Rdr>();
      break;
    case kDocEdi864:
      reader = std::make_unique<CEdi864Rdr>();
      break;
    default:
      Fail(err, kErrUnknownDocumentKind);
      return nullptr;
  }
  if (!reader->Attach(source, kind, false)) return nullptr;
  // Ownership is taken only once the reader is sure to live, so a failed attach never deletes the
  // caller's source.
  if (ownsSource) reader->Attach(source, kind, true);
  return reader.release();
}

namespace {

// The bytes [from, from + length) of an open file, as a source of their own: one interchange of a file
// that holds several.
class RangeRdr : public CRdr {
 public:
  RangeRdr(int descriptor, long long from, long long length, const char* name)
      : fd_(descriptor), from_(from), length_(length) {
    SetName(name);
  }
  int Length() override { return static_cast<int>(length_); }
  bool Read(void* buffer, int size, int* got, int* err) override {
    if (got) *got = 0;
    if (err) *err = 0;
    if (!buffer || size <= 0 || at_ >= length_) return false;
    const long long want = std::min<long long>(size, length_ - at_);
    const ssize_t n = ::pread(fd_, buffer, static_cast<std::size_t>(want), static_cast<off_t>(from_ + at_));
    if (n < 0) {
      lastError_ = errno;
      if (err) *err = errno;
      return false;
    }
    at_ += n;
    if (got) *got = static_cast<int>(n);
    return n > 0;
  }
  bool Rewind() override {
    at_ = 0;
    return true;
  }

 private:
  int fd_;
  long long from_;
  long long length_;
  long long at_ = 0;
};

bool IsEdiKind(int kind) {
  return kind == kDocEdi813 || kind == kDocEdi151 || kind == kDocEdi864 || kind == kDocEdi997For813 ||
         kind == kDocEdi997For151;
}

// The applied mark of a document: its kind, its transmission number and a digest of its bytes, so the
// same document arriving again, under any file name, is known.
std::string DocumentKey(CRdr* source, const TransmissionHeader& header) {
  if (!source->Rewind()) return std::string();
  Sha256Hasher hasher;
  std::vector<char> piece(16384);
  for (;;) {
    int got = 0;
    int readErr = 0;
    const bool more = source->Read(piece.data(), static_cast<int>(piece.size()), &got, &readErr);
    if (readErr != 0) return std::string();  // a mark of part of the document would be wrong
    if (!more || got <= 0) break;
    hasher.Feed(piece.data(), static_cast<std::size_t>(got));
  }
  source->Rewind();
  const Sha256Digest digest = hasher.Finish();
  return "doc/" + std::to_string(header.DocumentKind()) + "/" + std::to_string(header.TransmissionNumber()) + "/" +
         HexLower(std::span<const unsigned char>(digest.data(), digest.size()));
}

std::string Called(CRdr* source) { return source->Name()[0] ? source->Name() : std::string("the document"); }

}  // namespace

std::vector<long long> InterchangeStarts(CRdr* source) {
  std::vector<long long> starts{0};
  if (!source) return starts;
  CEdiRdr edi;
  edi.SetSource(source);
  CEdiSegment seg;
  bool first = true;
  for (bool ok = edi.First(&seg); ok; ok = edi.Next(&seg)) {
    if (std::strcmp(seg.ElementText(0), "ISA") != 0) continue;
    if (!first) starts.push_back(edi.SegmentOffset());
    first = false;
  }
  source->Rewind();
  return starts;
}

bool ProcessDocument(CRdr* source, bool archiveIt, CEfileArchive* archive, int* err, CBatchProgressDlg* log) {
  if (err) *err = 0;
  int readerErr = 0;
  std::unique_ptr<CEfileRdr> reader(CreateReader(source, false, &readerErr));
  if (!reader) return Fail(err, readerErr ? readerErr : kErrUnknownDocumentKind) == 0;
  TransmissionHeader header;
  if (!reader->ReadHeader(&header)) {
    // Archived with a zero header and nothing recorded, the document would be gone for nothing.
    Log(log, Called(source) + ": its header cannot be read; nothing of it was recorded and it stays in E_IN.");
    return Fail(err, kErrUnreadableHeader) == 0;
  }
  if (!reader->Damage().empty()) {
    Log(log, Called(source) + ": " + reader->Damage() + "; nothing of it was recorded and it stays in E_IN.");
    return Fail(err, kErrDamagedDocument) == 0;
  }
  // A cut-short result file would apply a partly zero outcome (no errors, no status) to a client; it
  // stays where it is instead, for someone to look at.
  if (auto* soap = dynamic_cast<CSoapRdr*>(reader.get());
      soap && soap->BytesRead() < static_cast<int>(kResultFileSize))
    return Fail(err, kErrTruncatedResult) == 0;

  const ModuleContext& ctx = Context();
  int year = 0;
  if (ctx.programKind == kIndividuals || ctx.programKind == kTrusts) {
    year = header.TaxYear();
  } else {
    const int yy = header.TransmissionNumber() / 10000000;
    year = yy + (yy < 80 ? 2000 : 1900);
  }
  const int textYear = std::atoi(records::GetText(header.Bytes() + kYearTextOffset, 10).c_str());

  // A document whose year is not known (no tax year, no number) is kept in the current year's archive,
  // but is recorded with year 0 as the recording rules have it (no history, no host event for final
  // acknowledgements).
  std::unique_ptr<CEfileArchive> yearArchive;
  CEfileArchive* target = archive;
  if (year < 1980 || year > 2100) {
    year = 0;
  } else if (textYear != ctx.taxYear && year != ctx.taxYear) {
    if (g_grouped) return Fail(err, kErrNeedsOwnUnit) == 0;
    yearArchive = std::make_unique<CEfileArchive>();
    const std::string folder = ctx.dataFolder;
    if (!yearArchive->Open(CEfileArchive::DataPath(folder, ctx.programKind, year).c_str(),
                           CEfileArchive::IndexPath(folder, ctx.programKind, year).c_str())) {
      Log(log, Called(source) + ": " + yearArchive->OpenProblem());
      return Fail(err, kErrNoArchive) == 0;
    }
    if (!yearArchive->RepairNote().empty()) Log(log, yearArchive->RepairNote());
    target = yearArchive.get();
  }
  if (archiveIt && !target) return Fail(err, kErrNoArchive) == 0;

  const std::string key = DocumentKey(source, header);
  if (key.empty()) return Fail(err, kErrCannotOpenFile) == 0;

  // Everything the document changes (its clients, its archive index record and status, its applied
  // mark) is one unit: a crash anywhere before the commit leaves none of it, and the rerun does it all.
  CHostUnit unit;
  CBtrv* joined[1] = {target};
  std::string unitError;
  if (!unit.Begin(joined, target ? 1 : 0, &unitError)) {
    Log(log, Called(source) + ": the client database cannot be written (" + unitError + "); it stays in E_IN.");
    return Fail(err, kErrHostUnit) == 0;
  }
  bool applied = false;
  if (!unit.IsApplied(key, &applied, &unitError)) {
    Log(log, Called(source) + ": " + unitError);
    return Fail(err, kErrHostUnit) == 0;
  }
  // Applied before (a crash after the commit, or the same document sent again): nothing to do, and
  // the caller may remove the file.
  if (applied) return true;

  RecordCursor cursor;
  int cursorErr = 0;
  if (!cursor.Init(reader.get(), target, &header, &cursorErr)) return Fail(err, cursorErr ? cursorErr : kErrCursor) == 0;

  if (archiveIt) {
    int archiveErr = 0;
    if (!target->AddDocument(source, &header, nullptr, &archiveErr)) return Fail(err, archiveErr) == 0;
    target->UpdateStatus(&header);
  }

  ReturnResult result;
  int stepErr = 0;
  for (bool more = cursor.First(&result, &stepErr); more; more = cursor.Next(&result, &stepErr)) {
    int recordErr = kRecordOk;
    RecordReturnResult(&result, &header, year, &recordErr);
    if (recordErr == kRecordNoClient) {
      // A return whose sent set could not be found has no reference; its names then say which set
      // of which interchange it was, the only trace left of it once the file is gone.
      std::string which = result.Reference();
      if (which.empty()) which = result.Name1() + " (" + result.Name2() + ")";
      Log(log, "No client " + std::to_string(result.ClientNumber()) + " for the return " + which + " of " +
                   Called(source));
    } else if (recordErr != kRecordOk && recordErr != kRecordBadArgument) {
      // One return that cannot be recorded keeps the whole document for the next run.
      return Fail(err, kErrRecordBase + recordErr) == 0;
    }
    FaultPoint("return recorded");
  }
  if (!unit.MarkApplied(key, Called(source), &unitError)) {
    Log(log, Called(source) + ": " + unitError);
    return Fail(err, kErrHostUnit) == 0;
  }
  FaultPoint("document ready to commit");
  if (!unit.Commit(&unitError)) {
    Log(log, Called(source) + ": nothing was recorded, the commit failed (" + unitError + "); it stays in E_IN.");
    return Fail(err, kErrHostUnit) == 0;
  }
  FaultPoint("document committed");
  return true;
}

namespace {

// Applies every document of the file at `path`; true when all of them are applied (now or before).
// The file stays where it is.
bool ApplyIncomingFile(const char* path, bool archiveIt, CEfileArchive* archive, int* err, CBatchProgressDlg* log) {
  if (err) *err = 0;
  auto file = std::make_unique<CFileRdr>();
  if (!path || !file->Open(path, false)) {
    if (path && file->LastError() == ELOOP)
      Log(log, std::string(path) + " is a symbolic link; it is not read and stays where it is.");
    return Fail(err, file->LastError() == ELOOP ? kErrSymbolicLink : kErrCannotOpenFile) == 0;
  }
  // A transmitter of another process that records a result on its client itself holds its result file
  // locked until it has; applied now, the client would be recorded twice. It is left for a later run.
  if (::flock(file->Descriptor(), LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
    Log(log, std::string(path) + " is still being recorded by another run; it stays in E_IN for the next one.");
    return Fail(err, kErrFileInUse) == 0;
  }
  int readerErr = 0;
  std::unique_ptr<CEfileRdr> reader(CreateReader(file.get(), false, &readerErr));
  if (!reader) return Fail(err, readerErr ? readerErr : kErrUnknownDocumentKind) == 0;

  bool allDone = true;
  int lastErr = 0;
  auto process = [&](CRdr* document) {
    int docErr = 0;
    if (!ProcessDocument(document, archiveIt, archive, &docErr, log)) {
      allDone = false;
      lastErr = docErr;
    }
  };
  if (reader->Kind() == kDocTransmissionSummary) {
    // Each line is a document of its own, applied once; the file stays while any line is unapplied,
    // and the lines applied already are known again by their marks at the next scan.
    std::vector<char> line(kSummaryLineBytes);
    unsigned length = 0;
    int units = 0;
    for (bool ok = reader->ReadFirstUnit(line.data(), kSummaryLineBytes, &length); ok;
         ok = reader->ReadNextUnit(line.data(), kSummaryLineBytes, &length)) {
      CMemFileRdr unit;
      unit.Attach(line.data(), static_cast<int>(length > static_cast<unsigned>(kSummaryLineBytes) ? kSummaryLineBytes : length), path);
      process(&unit);
      ++units;
    }
    if (units == 0) {
      allDone = false;
      lastErr = kErrUnknownDocumentKind;
    }
  } else if (IsEdiKind(reader->Kind())) {
    // A file may carry several interchanges, each with its own number: each is a document.
    const std::vector<long long> starts = InterchangeStarts(file.get());
    if (starts.size() == 1) {
      process(file.get());
    } else {
      const long long size = file->Length();
      for (std::size_t i = 0; i < starts.size(); ++i) {
        const long long end = i + 1 < starts.size() ? starts[i + 1] : size;
        RangeRdr one(file->Descriptor(), starts[i], end - starts[i], path);
        process(&one);
      }
    }
  } else {
    process(file.get());
  }
  reader.reset();
  file.reset();
  if (!allDone) return Fail(err, lastErr ? lastErr : kErrUnknownDocumentKind) == 0;
  return true;
}

}  // namespace

bool ProcessIncomingFile(const char* path, bool archiveIt, CEfileArchive* archive, int* err, CBatchProgressDlg* log) {
  if (!ApplyIncomingFile(path, archiveIt, archive, err, log)) return false;
  if (!platform::RemoveFile(path)) return Fail(err, kErrCannotDelete) == 0;
  return true;
}

int ProcessIncomingFiles(const std::vector<std::string>& paths, CEfileArchive* archive, CBatchProgressDlg* log,
                         const std::function<bool()>& stop) {
  auto name = [](const std::string& path) { return path.substr(path.rfind('/') + 1); };
  int removed = 0;
  auto notProcessed = [&](const std::string& path, int err) {
    Log(log, name(path) + ": not processed (error " + std::to_string(err) + "), kept in E_IN.");
  };
  auto alone = [&](const std::string& path) {
    int err = 0;
    if (ProcessIncomingFile(path.c_str(), true, archive, &err, log)) ++removed;
    else notProcessed(path, err);
  };
  bool stopped = false;
  auto stopNow = [&] { return stopped = stopped || (stop && stop()); };
  for (std::size_t first = 0; first < paths.size() && !stopped; first += kFilesPerGroup) {
    std::size_t last = std::min(paths.size(), first + kFilesPerGroup);
    CHostUnit group;
    CBtrv* joined[1] = {archive};
    std::string unitError;
    if (!archive || !group.Begin(joined, 1, &unitError)) {
      // No unit for many: each file then tries one of its own, and says why it failed.
      for (std::size_t i = first; i < last && !stopNow(); ++i) alone(paths[i]);
      continue;
    }
    std::vector<std::string> applied;
    std::vector<std::string> ownUnit;
    struct Grouping {
      CEfileArchive* archive;
      explicit Grouping(CEfileArchive* a) : archive(a) {
        archive->DeferFlush(true);
        g_grouped = true;
      }
      ~Grouping() {
        archive->DeferFlush(false);
        g_grouped = false;
      }
    };
    std::optional<Grouping> grouping(archive);
    for (std::size_t i = first; i < last; ++i) {
      if (stopNow()) {
        last = i;
        break;
      }
      int err = 0;
      if (ApplyIncomingFile(paths[i].c_str(), true, archive, &err, log)) applied.push_back(paths[i]);
      else if (err == kErrNeedsOwnUnit) ownUnit.push_back(paths[i]);
      else notProcessed(paths[i], err);
    }
    grouping.reset();
    // The archive's records are on disk before the index records naming them commit.
    bool committed = archive->FlushDeferred();
    if (!committed) unitError = "the archive data file " + archive->FilePath() + " could not be synchronised";
    FaultPoint("group ready to commit");
    committed = committed && group.Commit(&unitError);
    if (!committed) {
      if (first < last)
        Log(log, "The incoming files " + name(paths[first]) + " to " + name(paths[last - 1]) +
                     " were not recorded, the commit failed (" + unitError + "); they stay in E_IN.");
      continue;
    }
    FaultPoint("group committed");
    // Deleted only now: until the commit a crash must find them for the rerun, which the applied
    // marks keep from applying anything twice.
    for (const std::string& path : applied) {
      if (platform::RemoveFile(path)) ++removed;
      else notProcessed(path, kErrCannotDelete);
    }
    for (const std::string& path : ownUnit) {
      if (!stopNow()) alone(path);
    }
  }
  return removed;
}

}  // namespace kx
