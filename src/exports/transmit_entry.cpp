// The exported batch transmission: a C-linkage shell over the batch driver.
#include "frame/batch_driver.h"
#include "kxwefile.h"

extern "C" {

bool EfileTransmitBatch(int batch, bool* cancelFlag) { return kx::TransmitBatch(batch, cancelFlag); }

}  // extern "C"
