// The exported web-bridge exchange: a C-linkage shell over the bridge routine.
#include "acks/web_bridge.h"
#include "kxwefile.h"

extern "C" {

int EfileDownLoad(void* block) { return kx::bridge::WebBridgeExchange(block); }

}  // extern "C"
