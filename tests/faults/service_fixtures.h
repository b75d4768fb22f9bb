// Fixture texts that more than one table of the fault tests gives the services.
#pragma once

#include <string>

namespace faulttest {

// The CO-17 return of family and client 15 (the year's mapping values, a print queue and one scanned
// attachment at `scan`), its service directory at `directoryUrl`.
inline std::string Co17Fixture(const std::string& directoryUrl, const std::string& scan) {
  return R"({"mapping": {"kx2weq24": {"MRQ_VERSION": "MRQ 2011.11.11", "ANNUAIRE_URL": ")" + directoryUrl +
         R"(", "VersionSW1005": "V5", "VersionSW1006": "V6", "IdPartenaire": "PART",
              "IdLogiciel": "LOGI", "Formulaires": "DeclarationCO17", "FormulairesUrl": "http://co17.example/ns",
              "CleReperageEmetteur": "TRACK", "VersionSW1000": "V0", "noAutorisation": "AUT-9", "PDFCO17": "CO17",
              "PDFCO17ANNEX": "MRQGIFI"}},
            "clients": [{"familyId": 15, "clientId": 15, "programKind": 2, "taxYear": 2024,
              "printQueueFields": [{"form": "T2HDR", "field": 1, "value": "30/06/2024"},
                                   {"form": "T2HDR", "field": 4, "value": "CO-17 2024 Fromagerie Roy"},
                                   {"form": "CO17PJ", "field": 1, "value": ")" +
         scan + R"("}],
              "printQueue": [{"file": "kx2weq24", "item": "CO17", "xml": "<Ligne1>Fromagerie Roy</Ligne1>"},
                             {"file": "kx2weq24", "item": "MRQGIFI", "xml": "<Gifi>100</Gifi>"}]}]})";
}

}  // namespace faulttest
