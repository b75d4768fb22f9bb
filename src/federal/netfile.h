// The NETFILE transmitter: an individual return filed by the taxpayer's own identification (social
// insurance number and birth date) instead of a preparer's credentials. The prepared document goes
// out in a SOAP 1.2 envelope; the answer is handed back as it came, unread, for the routing to keep
// in the client's ".RESULT" file. It has no window: failures are described in the answer text.
//
// Everything runs on the caller's thread; nothing is kept between calls but the capture file.
#pragma once

#include <string>

namespace kx {

struct NetfileRequest {
  std::string sin;
  std::string birthDate;
  std::string document;  // everything after the identification elements
  int taxYear = 0;
  bool firstTimeFiler = false;
  std::string testCase;  // empty in production
  bool testMode = false;
};

// The request text: the envelope, the NETFILE request header of the year's mapping file (which opens
// "t1rq:FileReturnRequest"), the identification, the indicators ("t1rq:" first-time-filer element
// before program year 2019, "comm:" from 2019), the test case when there is one, the document and the
// closing tags. Identification values are escaped as element text.
std::string BuildNetfileRequest(const NetfileRequest& request);

// Sends the return. The arguments are those of the routing's NETFILE slot; `language` and the three
// identification texts are not used. True when the exchange completed (whatever the answer says) and
// *answer holds the answer's lines joined; false after a failure, *answer then holding its texts.
bool TransmitNetfile(const std::string& sin, const std::string& birthDate, const std::string& document, char language,
                     int taxYear, bool firstTimeFiler, const std::string& keyword103, const std::string& empty,
                     const std::string& keyword102, const std::string& testCase, std::string* answer);

}  // namespace kx
