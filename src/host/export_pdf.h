// The suite's PDF exporter: renders what a client's print queue holds for a return into a PDF file
// (the CO-17 return and its annex are sent to the authority as such files).
#pragma once

// The client file a document belongs to.
struct ClientFileIdentity {
  long familyId = 0;
  long clientId = 0;
  int reserved = 0;
};

// Results of ExportSinglePDF (0 is success).
enum : int {
  KXP_OK = 0,
  KXP_NOTHING_TO_RENDER = 1,  // the client's print queue holds none of the items named
  KXP_WRITE_FAILED = 2,       // the PDF could not be written (nothing is left at the path)
  KXP_BAD_ARGUMENT = 3,       // a null path or item list
  KXP_DB = 4,                 // no data folder open, or the database failed
};

// Writes a PDF of the client's print-queue items named in `items` (item names separated by commas,
// as the mapping value gives them, e.g. "CO17" or "CO17A,CO17B"): a title line with the items and the
// client, then each element of the items' XML that holds text, as "Name: text" lines, on as many
// A4 pages as it takes. `language` 'F' gives the French title; `flag`, `text1` and `text2` are
// accepted as the suite passes them. The file is written whole or not at all (written beside the
// path, then renamed).
int ExportSinglePDF(const ClientFileIdentity& client, const char* path, const char* items, char language, bool flag,
                    const char* text1, const char* text2);
