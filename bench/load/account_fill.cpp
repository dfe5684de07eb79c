/*
 * Writes an account database straight through TFreeBase. It opens the file with the
 * CreateNotExists flag, names the root, writes seven fields per account under "\Servers\server_cfg
 * Default\Users\<login>\" and saves once at the end. LastError is checked after opening and after
 * the save, and a nonzero value at either point gives false.
 */
#include "account_fill.h"

#include "common/date_time.h"
#include "persistence/free_base.h"

namespace halvane {

bool WriteAccountDatabase(const std::string& path, int count) {
  TFreeBase db;
  db.SetFileName(path);
  db.SetOpenFlag(TFBOpenFlag::CreateNotExists);
  db.SetActive(true);
  if (db.LastError() != 0) return false;
  db.SetRootName("Halvane db");
  // The values directly (AddUser would ask for a save after every account),
  // and one save at the end.
  {
    // A count of 0 or less writes no accounts, but the root is still named and the file is still
    // saved.
    for (int i = 0; i < count; ++i) {
      const std::string login = "user" + std::to_string(i);
      const std::string key = "\\Servers\\server_cfg Default\\Users\\" + login + "\\";
      db.WriteString(key + "LogInName", login);
      db.WriteString(key + "LogInPassWord", "pw" + std::to_string(i));
      db.WriteString(key + "NickName", login);
      db.WriteInteger(key + "Priviliges", 0);
      db.WriteString(key + "RegisteredBy", "admin");
      db.WriteInteger(key + "Logins", 0);
      db.WriteFloat(key + "Created", NowDateTime());
    }
  }
  db.Save();
  const bool ok = db.LastError() == 0;
  db.SetActive(false);
  return ok;
}

}  // namespace halvane
