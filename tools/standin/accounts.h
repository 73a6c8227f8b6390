// The company the stand-in plays: accounts, employees and departments,
// loaded from a JSON fixture file. Passwords are kept only as salted
// PBKDF2-HMAC-SHA256 hashes of the credential the client sends (the
// lower-case hex MD5 of the password).
//
// File format (see tools/standin/README.md):
//   {
//     "company": {"id": 1, "name": "...", "domain": "demo.zem"},
//     "departments": [{"id": 1, "parent": 0, "name": "..."}, ...],
//     "accounts": [{"user": "alice@demo.zem", "name": "Alice", "department": 1,
//                   "password": {"salt": HEX, "iterations": N, "hash": HEX},
//                   "user_key": "..."}, ...]
//   }
#ifndef TOOLS_STANDIN_ACCOUNTS_H_
#define TOOLS_STANDIN_ACCOUNTS_H_

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace standin {

struct PasswordHash {
  std::string salt;  // raw bytes
  uint32_t iterations = 0;
  std::string hash;  // raw bytes (32)
};

struct Department {
  uint32_t id = 0;
  uint32_t parent = 0;
  std::string name;
};

struct Account {
  std::string user;  // full id, "name@domain"
  std::string name;  // display name
  uint32_t department = 0;
  std::string title;
  std::string mobile;
  std::string email;
  PasswordHash password;
  std::string user_key;  // key of the client's local databases ("" = none given)
};

struct Company {
  uint32_t id = 0;
  std::string name;
  std::string domain;
};

// Makes a fresh salted hash of |credential| (the lower-case hex MD5 text).
PasswordHash HashCredential(const std::string& credential, uint32_t iterations);
bool VerifyCredential(const PasswordHash& stored, const std::string& credential);

class Accounts {
 public:
  // Replaces the content with the file's. False (content unchanged) with a
  // message in |error| when the file is missing or malformed.
  bool LoadFile(const std::string& path, std::string* error);
  bool LoadJson(const std::string& text, std::string* error);

  // For tests: adds or replaces an account with a password.
  void AddAccount(const std::string& user, const std::string& password,
                  uint32_t iterations = 1000, const std::string& user_key = "");
  void AddAccount(const Account& account);

  // Checks |credential| for |user|. False for unknown users (after some
  // hashing work, so they are not answered at once).
  bool Check(const std::string& user, const std::string& credential) const;
  bool Find(const std::string& user, Account* out) const;
  std::vector<Account> List() const;
  std::vector<Department> Departments() const;
  Company company() const;

 private:
  mutable std::mutex mutex_;
  Company company_;
  std::vector<Department> departments_;
  std::map<std::string, Account> accounts_;
};

// The JSON object stored for a password: {"salt": hex, "iterations": n, "hash": hex}.
std::string PasswordHashJson(const PasswordHash& h);

}  // namespace standin

#endif  // TOOLS_STANDIN_ACCOUNTS_H_
