// The files a data source's connection reads on the server, and which of them
// an account cannot read: a data source that is defined but cannot be read by
// the account the server acts as reads, to the Driver Manager, like one that
// is not defined at all.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace kyvek::server {

// The odbc.ini that defines the data source (the user's before the system's,
// as the Driver Manager looks), the odbcinst.ini and library of its driver
// where it names one by name, and every value of its section that is an
// absolute path (its database file, say). Read as the calling account; an
// ini file it cannot open is listed, since it may be the one that defines it.
std::vector<std::string> data_source_files(const std::string& dsn);

struct UnreadableFile {
  std::string path;
  std::string why;
};

// The files the calling (effective) account cannot open for reading.
std::vector<UnreadableFile> unreadable_now(const std::vector<std::string>& files);

// The files an account (user, group and supplementary groups) cannot read by
// the permission bits of each file and of the directories above it. Files
// that do not exist are left out.
std::vector<UnreadableFile> unreadable_by(const std::vector<std::string>& files, uid_t uid,
                                          const std::vector<gid_t>& groups);

// The account's id and groups; false when there is no such account.
bool account_groups(const char* name, uid_t* uid, std::vector<gid_t>* groups);

// The name of the calling thread's effective account ("uid N" without one).
std::string effective_account_name();

}  // namespace kyvek::server
