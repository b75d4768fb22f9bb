/*
 * Binds the transmitter functions to the slots of one constant table and keeps a changeable copy,
 * through which callers reach them. A scoped object overwrites that copy as a whole and restores
 * the earlier contents when it ends.
 */
#include "frame/transmitters.h"

#include "federal/broadcast.h"
#include "federal/cra_return.h"
#include "federal/edoc.h"
#include "federal/netfile.h"
#include "federal/pad.h"
#include "federal/t1013.h"
#include "federal/t2_return.h"
#include "federal/t2_submit.h"
#include "federal/t3_rest.h"
#include "provincial/alberta_return.h"
#include "provincial/quebec_co17.h"
#include "provincial/quebec_mandate.h"
#include "provincial/quebec_supporting.h"
#include "provincial/quebec_tp1.h"

#include "host/progress.h"

namespace kx {
namespace {

// Each transmitter's issue puts its entry point into its slot here.
const TransmitterTable kBuiltIn = {
    .broadcast = TransmitBroadcast,
    .t1013 = TransmitT1013,
    .pad = TransmitPad,
    .craReturn = TransmitCraReturn,
    .edoc = TransmitEDoc,
    .netfile = TransmitNetfile,
    .t2Return = TransmitT2Return,
    .t2Attachments = TransmitT2Attachments,
    .t2Submit = SubmitT2Netfile,
    .t3Rest = TransmitT3Rest,
    .quebecCorporate = TransmitQuebecCorporate,
    .quebecTp1 = TransmitQuebecTp1,
    .checkSupportingDocuments = CheckSupportingDocuments,
    .sendSupportingDocuments = SendSupportingDocuments,
    .quebecMandate = TransmitQuebecMandate,
    .alberta = TransmitAlbertaReturn,
};

// The copy is made on the first call, so swaps leave kBuiltIn intact.
TransmitterTable& InUse() {
  static TransmitterTable table = kBuiltIn;
  return table;
}

}  // namespace

const TransmitterTable& BuiltInTransmitters() { return kBuiltIn; }

// Refers to the live table, so a reference kept across a swap sees the new slots.
const TransmitterTable& Transmitters() { return InUse(); }

// The initialiser saves the old table before the body overwrites it.
ScopedTransmitters::ScopedTransmitters(const TransmitterTable& table) : previous_(InUse()) { InUse() = table; }

// Nested scopes must end in reverse order, or an outer scope's table comes back after that scope
// is gone.
ScopedTransmitters::~ScopedTransmitters() { InUse() = previous_; }

}  // namespace kx
