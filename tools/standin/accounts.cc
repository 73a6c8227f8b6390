/*
 * Keeps the company record, departments and accounts in memory, filled from a JSON text and
 * consulted for login checks. LoadFile reads a whole file and passes its text to LoadJson.
 * LoadJson validates everything into locals and moves them into the members under the mutex only
 * after the whole text is accepted, so a failed load leaves the earlier content in place.
 * Passwords are salted PBKDF2-SHA256 hashes of the client's credential: HashCredential makes one,
 * and VerifyCredential recomputes with the stored salt and iteration count. Every accessor copies
 * data out while holding the same mutex.
 */
#include "tools/standin/accounts.h"

#include <json/json.h>

#include <fstream>
#include <memory>
#include <sstream>

#include "tools/standin/crypto.h"
#include "tools/standin/wire.h"

namespace standin {

namespace {
// Upper bound on the iteration count a loaded entry may ask for, which caps the hashing work of
// each Check.
constexpr uint32_t kMaxIterations = 10'000'000;
}

// Each call draws a fresh 16-byte salt, so hashing the same credential twice gives different salts
// and hashes. The hash length is Pbkdf2Sha256's default, which the unit test sees as 32 bytes.
PasswordHash HashCredential(const std::string& credential, uint32_t iterations) {
  PasswordHash h;
  h.salt = RandomBytes(16);
  h.iterations = iterations;
  h.hash = Pbkdf2Sha256(credential, h.salt, iterations);
  return h;
}

bool VerifyCredential(const PasswordHash& stored, const std::string& credential) {
  // Zero iterations or an empty hash refuse at once, with no hashing work.
  if (stored.iterations == 0 || stored.hash.empty()) return false;
  // Derives exactly as many bytes as are stored, so a 20-byte stored hash is compared against 20
  // derived bytes.
  std::string got = Pbkdf2Sha256(credential, stored.salt, stored.iterations, stored.hash.size());
  // An empty derived result counts as a mismatch.
  return !got.empty() && ConstantTimeEquals(got, stored.hash);
}

// Produces single-line JSON (empty indentation) in the shape LoadJson accepts under "password",
// with salt and hash as lower-case hex.
std::string PasswordHashJson(const PasswordHash& h) {
  Json::Value v;
  v["salt"] = HexLower(h.salt);
  v["iterations"] = h.iterations;
  v["hash"] = HexLower(h.hash);
  Json::StreamWriterBuilder b;
  b["indentation"] = "";
  return Json::writeString(b, v);
}

bool Accounts::LoadFile(const std::string& path, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (error) *error = "cannot open " + path;
    return false;
  }
  std::ostringstream ss;
  ss << in.rdbuf();
  // On failure the path is put in front of LoadJson's message, e.g. "x.json: top level is not an
  // object".
  if (!LoadJson(ss.str(), error)) {
    if (error) *error = path + ": " + *error;
    return false;
  }
  return true;
}

bool Accounts::LoadJson(const std::string& text, std::string* error) {
  // Returns false, so `return fail(...)` both records the message and leaves the method.
  auto fail = [error](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  Json::CharReaderBuilder b;
  b["collectComments"] = false;
  std::unique_ptr<Json::CharReader> reader(b.newCharReader());
  Json::Value root;
  std::string parse_error;
  if (!reader->parse(text.data(), text.data() + text.size(), &root, &parse_error))
    return fail("not JSON: " + parse_error);
  if (!root.isObject()) return fail("top level is not an object");

  // Missing or mistyped fields read as "" or 0, so optional fields quietly default and required
  // ones are checked explicitly below.
  auto str = [](const Json::Value& v, const char* name) {
    const Json::Value& x = v[name];
    return x.isString() ? x.asString() : std::string();
  };
  auto u32 = [](const Json::Value& v, const char* name) -> uint32_t {
    const Json::Value& x = v[name];
    return x.isUInt() ? x.asUInt() : 0;
  };

  Company company;
  const Json::Value& c = root["company"];
  // The company is optional; without it, the id is 0 and the names are empty.
  if (c.isObject()) {
    company.id = u32(c, "id");
    company.name = str(c, "name");
    company.domain = str(c, "domain");
  }
  std::vector<Department> departments;
  const Json::Value& deps = root["departments"];
  // A missing "departments" iterates as empty, but any type other than an array is refused.
  if (!deps.isNull() && !deps.isArray()) return fail("\"departments\" is not an array");
  for (const Json::Value& d : deps) {
    if (!d.isObject() || !d["id"].isUInt()) return fail("a department without a numeric id");
    departments.push_back({u32(d, "id"), u32(d, "parent"), str(d, "name")});
  }
  std::map<std::string, Account> accounts;
  const Json::Value& accs = root["accounts"];
  // "accounts" is required, although an empty array is accepted.
  if (!accs.isArray()) return fail("\"accounts\" is missing or not an array");
  for (const Json::Value& a : accs) {
    if (!a.isObject()) return fail("an account is not an object");
    Account acc;
    acc.user = str(a, "user");
    // Only the presence of an '@' is checked, not what surrounds it.
    if (acc.user.empty() || acc.user.find('@') == std::string::npos)
      return fail("an account without a user id of the form name@domain");
    acc.name = str(a, "name");
    acc.department = u32(a, "department");
    acc.title = str(a, "title");
    acc.mobile = str(a, "mobile");
    acc.email = str(a, "email");
    acc.user_key = str(a, "user_key");
    const Json::Value& p = a["password"];
    // A clear-text string here is refused; only a hash object is accepted.
    if (!p.isObject()) return fail(acc.user + ": \"password\" must be a hash object");
    // Eight bytes means at least 16 hex digits; bad hex also fails here.
    if (!HexDecode(str(p, "salt"), &acc.password.salt) || acc.password.salt.size() < 8)
      return fail(acc.user + ": password salt must be hex of 8 bytes or more");
    if (!HexDecode(str(p, "hash"), &acc.password.hash) || acc.password.hash.size() < 16)
      return fail(acc.user + ": password hash must be hex of 16 bytes or more");
    acc.password.iterations = u32(p, "iterations");
    // A missing or non-integer "iterations" reads as 0 and fails here too.
    if (acc.password.iterations == 0 || acc.password.iterations > kMaxIterations)
      return fail(acc.user + ": password iterations must be 1 to 10000000");
    // A repeated user fails the whole load instead of the last entry winning.
    if (accounts.count(acc.user)) return fail(acc.user + ": listed twice");
    accounts[acc.user] = std::move(acc);
  }
  // Reached only when every entry passed, so all three members change together.
  std::lock_guard<std::mutex> lock(mutex_);
  company_ = std::move(company);
  departments_ = std::move(departments);
  accounts_ = std::move(accounts);
  return true;
}

void Accounts::AddAccount(const std::string& user, const std::string& password,
                          uint32_t iterations, const std::string& user_key) {
  Account a;
  a.user = user;
  // The display name is the part before '@'. With no '@', find returns npos and substr keeps the
  // whole id.
  a.name = user.substr(0, user.find('@'));
  // Stores the hash of the MD5 hex text, the same form Check later receives.
  a.password = HashCredential(Md5Hex(password), iterations);
  a.user_key = user_key;
  AddAccount(a);
}

void Accounts::AddAccount(const Account& account) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Replaces any account with the same user; the departments and company are left untouched.
  accounts_[account.user] = account;
}

bool Accounts::Check(const std::string& user, const std::string& credential) const {
  PasswordHash stored;
  bool known = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = accounts_.find(user);
    if (it != accounts_.end()) {
      stored = it->second.password;
      known = true;
    }
  }
  if (!known) {
    // Spend some hashing work so an unknown user is not answered at once.
    Pbkdf2Sha256(credential, "standin-unknown-user", 1000);
    return false;
  }
  return VerifyCredential(stored, credential);
}

bool Accounts::Find(const std::string& user, Account* out) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = accounts_.find(user);
  if (it == accounts_.end()) return false;
  *out = it->second;
  return true;
}

std::vector<Account> Accounts::List() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<Account> out;
  // The map is sorted, so the list comes back in user-id order.
  for (const auto& [k, v] : accounts_) out.push_back(v);
  return out;
}

std::vector<Department> Accounts::Departments() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return departments_;
}

Company Accounts::company() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return company_;
}

}  // namespace standin
