/*
 * Asks text_ as an OK/Cancel question; any answer but IDOK becomes IDCANCEL.
 */
#include "host/authorize_dlg.h"

#include "host/host_ui.h"

int EfileAuthorizeDlg::DoModal() {
  const int answer = CurrentHostUi().MessageBox(text_, "Authorisation", MB_OKCANCEL | MB_ICONQUESTION);
  return answer == IDOK ? IDOK : IDCANCEL;
}
