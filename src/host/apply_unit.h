// One all-or-nothing change of the host's data: whatever the host services write while a unit is open
// (keywords, summary records, family records, print-queue locks, events) and whatever the record files
// that joined it write, is committed together by Commit() or not at all. The unit also keeps the
// "applied" marks: a durable note, by a key the caller chooses, that a piece of work was done, so a
// rerun after a crash can tell it from work that never committed.
//
// The embedded host runs a unit as one transaction of its database with the record files attached to
// it, so the commit is atomic across the files (or rolled back as a whole by the next opener after a
// crash). Not thread-safe; one unit at a time per process.
#pragma once

#include <functional>
#include <string>

class CBtrv;

class CHostUnit {
 public:
  CHostUnit();
  // Rolls back when Commit() did not succeed; the record files leave the unit in every case.
  ~CHostUnit();
  CHostUnit(const CHostUnit&) = delete;
  CHostUnit& operator=(const CHostUnit&) = delete;

  // Starts the unit with the record files given (open ones; null entries are skipped). Until the unit
  // ends they read and write through it and must outlive it. False with *error when no data folder is
  // open, a file cannot be attached, or the database stays busy. Begun while another unit is open,
  // the unit is a part of that one (no record files then, beyond those the outer unit took in): it
  // can be undone alone, and what it
  // commits becomes durable only with the outer unit.
  bool Begin(CBtrv* const* files, int count, std::string* error);
  bool IsActive() const { return active_; }

  // Whether the mark `key` was committed (by this or an earlier unit). False with *error on failure.
  bool IsApplied(const std::string& key, bool* applied, std::string* error);
  // Adds the mark `key` (with `what`, a text for people) to this unit.
  bool MarkApplied(const std::string& key, const std::string& what, std::string* error);
  // Commits everything; false with *error (the unit is then rolled back).
  bool Commit(std::string* error);

  // Ends the unit without a durable commit of its own: its changes stay in the open transaction and
  // commit with the next unit begun (which takes them in, and commits them even when it is itself
  // undone), or at the latest at CommitCarriedUnit(), which the module calls before every exchange
  // and at the end of a batch (closing the data folder does it too). Until then the database's write
  // lock stays held, so this is only for a unit that the next step follows at once, with nothing in
  // between that waits on the user; and only for work whose loss to a crash is repaired from a
  // durable copy kept elsewhere (an answer's result file in E_IN): a crash before that commit is the
  // same as a crash before Commit(). `onFailure` is called with the reason when that later commit
  // fails (it must still be valid then). A nested unit, or one with record files, commits now as
  // Commit() does. False with *error when that commit fails; true otherwise.
  bool CommitWithNext(std::function<void(const std::string&)> onFailure, std::string* error);

 private:
  void End();
  bool active_ = false;
  bool nested_ = false;
  bool carrying_ = false;  // began inside a carried unit's transaction, and commits it at its end
  std::function<void(const std::string&)> carriedFailure_;
  CBtrv* files_[4] = {};
  int joined_ = 0;
};

// Commits the unit that CommitWithNext left waiting, if any; its onFailure is called when that fails
// (and *error set). True when none was waiting or the commit succeeded.
bool CommitCarriedUnit(std::string* error);
// Whether a unit left by CommitWithNext is waiting for its commit.
bool CarriedUnitWaiting();
