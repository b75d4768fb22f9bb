// The viewer's forms: a title for each form the module fills and a label for each tag on it. The one
// table of names; the layouts take every name from here.
#include <array>
#include <cstring>

#include "report_view.h"

namespace kxhost {

namespace {

struct FormName {
  const char* form;
  const char* title;
};

constexpr auto kForms = std::to_array<FormName>({
    {"T62", "E-file acknowledgement: accepted returns"},
    {"T63", "E-file acknowledgement: rejected returns"},
    {"T64", "E-file acknowledgement: rejected returns (resubmission)"},
    {"T65", "Transmission summary"},
    {"T66", "Functional acknowledgement"},
    {"T67", "Final acknowledgement: accepted returns"},
    {"T68", "Message from the authority"},
    {"T70", "Returns sent"},
    {"T71", "Final acknowledgement: rejected returns"},
    {"T72", "Acknowledgement"},
    {"T73", "Bulletin or web service result"},
    {"T74", "Trust return: web service result"},
});

struct TagName {
  const char* form;  // "" for every form without a name of its own for the tag
  int tag;
  const char* label;
};

constexpr auto kTags = std::to_array<TagName>({
    // Forms whose low tags mean something else.
    {"T68", 1, "Date"}, {"T68", 2, "From"}, {"T68", 3, "Title"}, {"T68", 4, "Message"},
    {"T73", 1, "Date"}, {"T73", 3, "Subject"}, {"T73", 4, "Text"},
    {"T72", 30, "Second name"}, {"T72", 35, "Result"}, {"T72", 60, "Result"},
    // Every form.
    {"", 1, "Date"}, {"", 2, "Sender"}, {"", 3, "Date"}, {"", 4, "Time"}, {"", 5, "Transmission"},
    {"", 6, "Confirmation"}, {"", 8, "Returns"}, {"", 9, "Note"}, {"", 10, "Status"},
    {"", 11, "Status message"}, {"", 20, "Reference"}, {"", 21, "Name"}, {"", 22, "Name (continued)"},
    {"", 23, "Status code"}, {"", 24, "Sender code"}, {"", 30, "Receiver code"}, {"", 31, "Secondary id"},
    {"", 32, "Date"}, {"", 33, "Time"}, {"", 34, "Returns"}, {"", 35, "Result"}, {"", 41, "Error"},
    {"", 42, "Error"}, {"", 43, "Error"}, {"", 44, "Error"}, {"", 45, "Error"}, {"", 46, "Error"},
    {"", 47, "Error"}, {"", 48, "Error"}, {"", 50, "Receiver"}, {"", 51, "Sender"}, {"", 60, "Result"},
    {"", 61, "Detail"}, {"", 100, "Authority"}, {"", 101, "Printed"}, {"", 102, "Confirmation"},
    {"", 10000, "Document"},
});

}  // namespace

std::string FormTitle(const std::string& form) {
  for (const auto& f : kForms)
    if (form == f.form) return f.title;
  return "Form " + form;
}

std::string TagLabel(const std::string& form, int tag) {
  for (const auto& t : kTags)
    if (t.tag == tag && form == t.form) return t.label;
  for (const auto& t : kTags)
    if (t.tag == tag && *t.form == '\0') return t.label;
  return "Tag " + std::to_string(tag);
}

}  // namespace kxhost
