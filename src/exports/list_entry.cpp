// The exported transmission list: a C-linkage shell over the list window.
#include "kxwefile.h"
#include "reports/ef_list.h"

extern "C" {

bool EfileListReports(void) { return kx::EfileListReports(); }

}  // extern "C"
