// A season's data folder for the client list's measurements: N clients of one family each, in the
// host's own tables, written in one transaction (the import's per-client cost is measured apart, and a
// folder of 50,000 clients made through it would dominate every run). Every tenth client has been
// sent: of those, most accepted with a confirmation line, some rejected with an error line, a few
// awaiting the answer; each sent client has two audit events. Every client has a T1 in the print queue,
// one in twenty a TP-1 as well. Names and SINs vary as an office's do.
#pragma once

#include <cstdio>
#include <cstring>
#include <string>

#include "database.h"
#include "host/summary.h"
#include "print_queue_store.h"
#include "summary_store.h"
#include "host_session.h"

namespace kxbench {

inline bool MakeClientListFolder(const std::string& folder, int clients, std::string* error) {
  if (!kxhost::InitDataFolder(folder, kxhost::SetupValues(), error)) return false;
  sqlite3* db = kxhost::CurrentDatabase();
  static const char* const kFirst[] = {"Jean", "Marie", "Luc", "Anne", "Sophie", "Paul", "Nadia", "Omar", "Chloe", "Yves"};
  static const char* const kLast[] = {"Gagnon", "Roy", "Cote", "Bouchard", "Gauthier", "Morin", "Lavoie", "Fortin",
                                      "Ouellet", "Tremblay", "Pelletier", "Belanger", "Levesque", "Bergeron"};
  try {
    kxhost::print_queue::EnsureTables(db);
    kxhost::Transaction tx(db);
    kxhost::Statement item(db, "INSERT INTO print_queue_items VALUES (?1, ?2, ?3, ?4, 0, '<T1Return/>')");
    kxhost::Statement family(db, "INSERT INTO families (family_id, program_kind, tax_year, created) VALUES (?1, 1, 2024, 0)");
    kxhost::Statement client(db,
                             "INSERT INTO clients (family_id, client_id, program_kind, tax_year, member_no, first_name, "
                             "last_name, sin, sin_digits) VALUES (?1, ?2, 1, 2024, 1, ?3, ?4, ?5, ?5)");
    kxhost::Statement summary(db, "INSERT INTO summaries (family_id, client_id, data) VALUES (?1, ?2, ?3)");
    kxhost::Statement entry(db,
                            "INSERT INTO entries (family_id, client_id, seq, kind, keyword, value) VALUES (?1, ?2, ?3, 0, ?4, ?5)");
    kxhost::Statement audit(db,
                            "INSERT INTO audit (time, system, event, family_id, client_id, text) VALUES (?1, 0, ?2, ?3, ?4, ?5)");
    for (int i = 1; i <= clients; ++i) {
      const long familyId = i;
      const long clientId = 10L * i + 1;
      family.Bind(1, familyId).Run();
      family.Reset();
      char sin[16];
      std::snprintf(sin, sizeof sin, "%09ld", (static_cast<long>(i) * 7919L + 46454286L) % 1000000000L);
      const std::string last = std::string(kLast[i % 14]) + (i % 3 ? "" : "-" + std::string(kLast[(i / 14) % 14]));
      client.Bind(1, familyId).Bind(2, clientId).Bind(3, kFirst[i % 10]).Bind(4, last).Bind(5, sin).Run();
      client.Reset();
      uint32_t word = 0;
      const bool sent = i % 10 == 0;
      const int outcome = (i / 10) % 10;  // 0-6 accepted, 7-8 rejected, 9 awaiting
      if (sent) {
        word |= 0x80000000u >> 8;  // in process
        if (outcome <= 6) word |= 0x80000000u >> 11;
        if (outcome == 7 || outcome == 8) word = 0x80000000u >> 9;
      }
      unsigned char data[CSumRec::kSize] = {};
      std::memcpy(data + CSumRec::kStatusWordOffset, &word, 4);  // little-endian machine
      summary.Bind(1, familyId).Bind(2, clientId).BindBlob(3, data, sizeof data).Run();
      summary.Reset();
      item.Bind(1, familyId).Bind(2, clientId).Bind(3, "kx1wef24").Bind(4, "T1").Run();
      item.Reset();
      if (i % 20 == 7) {  // a Quebec resident: a TP-1 as well
        item.Bind(1, familyId).Bind(2, clientId).Bind(3, "kx1weq24").Bind(4, "TP1").Run();
        item.Reset();
      }
      if (!sent) continue;
      const int64_t when = 1798848000 + i;
      audit.Bind(1, when).Bind(2, 7).Bind(3, familyId).Bind(4, clientId).Bind(5, "Nil return").Run();
      audit.Reset();
      if (outcome <= 6) {
        char line[64];
        std::snprintf(line, sizeof line, "REF:SBX%07d ID:%d 02-01-2027 DEMO", i, i);
        entry.Bind(1, familyId).Bind(2, clientId).Bind(3, 1).Bind(4, 12346).Bind(5, line).Run();
        entry.Reset();
        audit.Bind(1, when + 1).Bind(2, 31).Bind(3, familyId).Bind(4, clientId).Bind(5, "accepted").Run();
        audit.Reset();
      } else if (outcome <= 8) {
        entry.Bind(1, familyId).Bind(2, clientId).Bind(3, 1).Bind(4, 12706).Bind(5, "E01: Schedule missing").Run();
        entry.Reset();
        audit.Bind(1, when + 1).Bind(2, 32).Bind(3, familyId).Bind(4, clientId).Bind(5, "E01").Run();
        audit.Reset();
      }
    }
    tx.Commit();
  } catch (const kxhost::DbError& e) {
    *error = e.what();
    return false;
  }
  return true;
}

}  // namespace kxbench
