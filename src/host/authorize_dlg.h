// The authorisation dialog: a modal confirmation with a text, built from one of the host's dialog
// templates (2008: the Alberta authorisation), answered with OK or Cancel.
#pragma once

#include <string>

class EfileAuthorizeDlg {
 public:
  EfileAuthorizeDlg(std::string text, int templateId) : text_(std::move(text)), templateId_(templateId) {}
  // Shows the dialog through the host's user interface; IDOK or IDCANCEL.
  int DoModal();
  const std::string& Text() const { return text_; }
  int TemplateId() const { return templateId_; }

 private:
  std::string text_;
  int templateId_;
};
