/*
 * Assembles the fixed-width T2 header record from single print-queue fields, each fetched by
 * number and copied to its offset, and returns the display text separately.
 */
#include "host/t2_print_header.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "host/print_queue.h"

namespace {

std::string Field(long familyId, long clientId, int field) {
  // The error is not examined; the zeroed buffer makes a lookup that writes nothing read as empty.
  char buffer[256] = {};
  int error = 0;
  GetFieldFromPrintQFirst(familyId, clientId, 0, t2_print_header::kForm, field, buffer, sizeof buffer, &error);
  return buffer;
}

// Longer values are cut and no null is added; shorter ones rely on the record having been zeroed.
void Put(char* record, std::size_t offset, std::size_t width, const std::string& value) {
  std::memcpy(record + offset, value.data(), value.size() < width ? value.size() : width);
}

}  // namespace

int GetPrintQ_HdrEx_T2(long familyId, long clientId, char* record, std::size_t recordSize, char* text,
                       std::size_t textSize) {
  namespace h = t2_print_header;
  if (!record || recordSize < h::kSize || !text || textSize == 0) return 3;
  std::memset(record, 0, h::kSize);
  text[0] = '\0';
  // Client 0 stands for the client whose number is the family's.
  if (clientId == 0) clientId = familyId;
  const std::string yearEnd = Field(familyId, clientId, 1);
  // The year end is the one required field.
  if (yearEnd.empty()) return 1;
  Put(record, h::kYearEndOffset, 10, yearEnd);
  // The blank after the date keeps the record readable as one text up to the name.
  record[10] = ' ';
  Put(record, h::kBusinessNumberOffset, h::kBusinessNumberSize, Field(familyId, clientId, 2));
  Put(record, h::kUserNumberOffset, h::kUserNumberSize, Field(familyId, clientId, 5));
  Put(record, h::kServiceUserTypeOffset, h::kServiceUserTypeSize, Field(familyId, clientId, 6));
  Put(record, h::kServiceUserSequenceOffset, h::kServiceUserSequenceSize, Field(familyId, clientId, 7));
  // One byte is held back so the name always ends in a null.
  Put(record, h::kNameOffset, h::kSize - h::kNameOffset - 1, Field(familyId, clientId, 3));
  std::snprintf(text, textSize, "%s", Field(familyId, clientId, 4).c_str());
  return 0;
}
