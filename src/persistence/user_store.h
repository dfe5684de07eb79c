#pragma once
// The user account store: one node per account at
// "\Servers\<server key>\Users\<login name>" holding "LogInName",
// "LogInPassWord", "NickName", "RegisteredBy" (strings), "Priviliges",
// "Logins" (integers), "Created" and "LastChanged" (date-times).
//
// Login names compare without regard to case ("Admin" and "admin" are one
// account). A login name that is empty or contains a backslash names no
// account: it would otherwise reach into or below another account's node.
//
// Every operation holds the database lock from its first lookup to its last
// write (it takes the lock itself: a caller must not hold it). What it came
// to is a value: done, the name taken, no such account, or a failure of the
// database, which is logged with its cause (category "USERS"), so that a
// caller can tell an operator "no such account" from "not stored".
// Thread-safe as far as the database is.

#include <memory>
#include <string_view>
#include <vector>

#include "persistence/free_base.h"
#include "players/client_object.h"

namespace halvane {

enum class TAccountOutcome {
  aoDone,
  aoExists,    // AddUser: an account of that login name is there already
  aoNotFound,  // no such account; an empty name or one with a backslash names none
  aoFailed,    // the database refused (logged)
};

// An operation's outcome; true only when it was done.
class TAccountResult {
 public:
  TAccountResult(TAccountOutcome outcome) : outcome_(outcome) {}  // NOLINT: a value
  explicit operator bool() const { return outcome_ == TAccountOutcome::aoDone; }
  TAccountOutcome Outcome() const { return outcome_; }
  bool operator==(TAccountOutcome outcome) const { return outcome_ == outcome; }

 private:
  TAccountOutcome outcome_;
};

// Creates the account `account.LogInName` (with the path to it) and writes it
// like WriteUser(); aoExists when it is there already.
TAccountResult AddUser(TFreeBase& db, const TClientObject& account, std::string_view server_key)
    EXCLUDES(db.Mutex());
// Rewrites the stored values of an existing account from `account`: "Logins"
// becomes 0, "Created" is set on the first write and "LastChanged" on every
// later one. Then asks for a save (TFreeBase::SaveSoon: queued for the
// writer thread when it runs, else at once). aoNotFound when there is no
// such account.
TAccountResult WriteUser(TFreeBase& db, const TClientObject& account, std::string_view server_key)
    EXCLUDES(db.Mutex());
// The account in a new record, or null. With `count_login`, "Logins" is
// incremented and "LastChanged" set in the database (memory only; the record
// keeps the values as they were read).
std::unique_ptr<TClientObject> GetUser(TFreeBase& db, std::string_view login_name,
                                       std::string_view server_key, bool count_login)
    EXCLUDES(db.Mutex());
// Every account of the server, in database order, each read as GetUser()
// reads it without counting a login; all under one hold of the database lock.
// Empty when the server has no accounts.
std::vector<TClientObject> ListUsers(TFreeBase& db, std::string_view server_key)
    EXCLUDES(db.Mutex());
// Removes the account with everything under it and asks for a save, as
// WriteUser does. aoNotFound when there is no such account.
TAccountResult DeleteUser(TFreeBase& db, std::string_view login_name, std::string_view server_key)
    EXCLUDES(db.Mutex());

}  // namespace halvane
