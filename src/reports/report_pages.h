// One archived document's report pages.
#pragma once

#include "reports/report_stream.h"

namespace kx {

class CEfileRdr;
class CEfileArchive;

// Writes the pages of the document `reader` is attached to into `stream`: its header's page(s), one
// group of tags per return (walked through a RecordCursor, so returns that live in an archived
// document come from `archive`), and the closing tags with `pageNumber` (the document's index id).
// True when the document's returns could be walked; its pages are written either way.
bool WriteDocumentReport(report::ReportStream* stream, CEfileRdr* reader, CEfileArchive* archive, int pageNumber,
                         int* err);

}  // namespace kx
