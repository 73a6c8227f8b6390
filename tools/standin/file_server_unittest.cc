/*
 * Exercises the upload server end to end over real TCP connections, and its downloads over HTTP
 * with libcurl, through a whole Standin instance started fresh for each test. Each test verifies a
 * login, prepares a file, uploads it with RawFileClient and then checks the replies, the recorded
 * data-frame sizes and the bytes held in the store. Test controls added to server_.files() or
 * server_.downloads() shape single answers. Replies are parsed with tinyxml2 by walking element
 * paths. The last test starts the program itself with --demo as a child process and repeats a
 * short upload and download against it.
 */
#include "tools/standin/file_server.h"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "tools/standin/crypto.h"
#include "tools/standin/standin.h"
#include "tools/standin/standin_child.h"
#include "tools/standin/testing/raw_file_client.h"

namespace standin {
namespace {

using namespace std::chrono_literals;
using standin_test::Base64;
using standin_test::Framed;
using standin_test::ManageStanza;
using standin_test::Md5HexOf;
using standin_test::PrepareStanza;
using standin_test::RawFileClient;
using standin_test::SendStanza;
using standin_test::TransferHeader;
using standin_test::VerifyStanza;
using tinyxml2::XMLDocument;
using tinyxml2::XMLElement;

// Accounts added in SetUp with passwords "pw-alice" and "pw-bob"; Login picks the password by
// comparing the user against kAlice.
const char kAlice[] = "alice@files.zem";
const char kBob[] = "bob@files.zem";
// Products sent in verify and preparesend; files of kGroupProduct are uploaded under a group id,
// and their downloads then need a matching gid.
const char kPersonal[] = "vosk.personal";
const char kGroupProduct[] = "vela.group.fs";

// Walks a path of element names from the document, as the client does.
const XMLElement* FindPath(XMLDocument* doc, const std::string& path) {
  // Splits |path| on whitespace and descends to the first child element of each name, so "iq si
  // file" is the first file under the first si under the first iq. Any missing step, or an empty
  // path, gives nullptr. Only first matches are found; tests reach later siblings with
  // NextSiblingElement.
  std::istringstream in(path);
  std::string piece;
  const tinyxml2::XMLNode* at = doc;
  const XMLElement* e = nullptr;
  while (in >> piece) {
    e = at->FirstChildElement(piece.c_str());
    if (!e) return nullptr;
    at = e;
  }
  return e;
}

std::string AttrOf(const XMLElement* e, const char* name) {
  // A null element and a missing attribute both give "", so lookups on absent elements simply
  // compare unequal to real values.
  const char* v = e ? e->Attribute(name) : nullptr;
  return v ? v : "";
}

std::string TestData(size_t n, unsigned seed = 1) {
  // Deterministic pseudo-random bytes: the same n and seed always give the same string, and other
  // seeds give other contents, which the de-duplication checks depend on. Each byte is bits 16 to
  // 23 of the state after one multiply-add step.
  std::string s(n, '\0');
  uint32_t x = seed * 2654435761u + 12345;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345;
    s[i] = static_cast<char>(x >> 16);
  }
  return s;
}

std::string ReadAll(const std::string& path) {
  // Reads the whole file in binary mode; a path that cannot be opened gives "".
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The fields of a preparesend reply. error_code is set only when the reply holds iq > error >
// code; the other fields keep their defaults when there is no iq > si > file.
struct Prepared {
  std::string status, uri, url, name;
  bool exist = false, dupname = false;
  uint64_t existlen = 0;
  int64_t expiretime = 0;
  std::string error_code;
};

class FileServiceTest : public ::testing::Test {
 protected:
  // Each test gets its own Standin with two accounts, so the store, counters and recorded events
  // start empty.
  void SetUp() override {
    server_.accounts().AddAccount(kAlice, "pw-alice", 1000);
    server_.accounts().AddAccount(kBob, "pw-bob", 1000);
    StandinOptions options;
    // 1 << 20 is 1,048,576: VerifyAnswers expects it back as capacity and sizelimit, and a
    // 1,048,577-byte prepare exceeds it.
    options.file_capacity = 1 << 20;
    std::string error;
    ASSERT_TRUE(server_.Start(options, &error)) << error;
  }

  // Connects and verifies |user|; the answer must be <success>.
  void Login(RawFileClient* c, const char* user, const std::string& product = kPersonal,
             const std::string& group = "") {
    // Tests also call Login on a client the server has just closed, to get a new verified
    // connection.
    ASSERT_TRUE(c->Connect(server_.file_port()));
    std::string reply;
    // The password is chosen by user and sent as its lower-case hex MD5; rfind(prefix, 0) == 0
    // checks that the reply starts with <success.
    std::string pw = std::string("pw-") + (user == std::string(kAlice) ? "alice" : "bob");
    ASSERT_TRUE(c->Exchange(VerifyStanza(user, Md5Hex(pw), product, group), &reply));
    ASSERT_EQ(reply.rfind("<success", 0), 0u) << reply;
  }

  Prepared Prepare(RawFileClient* c, const std::string& name, const std::string& data,
                   const std::string& md5 = "", const std::string& product = kPersonal) {
    // An empty |md5| means the real hash of |data|, while a given one lets a test prepare with a
    // wrong hash. The local path sent is "/home/u/" + name, which list later returns
    // Base64-encoded.
    std::string reply;
    Prepared p;
    EXPECT_TRUE(c->Exchange(PrepareStanza(product, name, data.size(),
                                          md5.empty() ? Md5HexOf(data) : md5, "/home/u/" + name),
                            &reply));
    // Every preparesend reply is held to the server's 1,024-byte bound.
    EXPECT_LE(reply.size(), 1024u);
    XMLDocument doc;
    EXPECT_EQ(doc.Parse(reply.data(), reply.size()), tinyxml2::XML_SUCCESS) << reply;
    if (const XMLElement* code = FindPath(&doc, "iq error code")) p.error_code = code->GetText();
    const XMLElement* si = FindPath(&doc, "iq si");
    const XMLElement* file = FindPath(&doc, "iq si file");
    // Without si and file only error_code is filled, as for an error reply.
    if (!si || !file) return p;
    p.status = AttrOf(si, "status");
    p.exist = AttrOf(file, "exist") == "true";
    p.dupname = AttrOf(file, "dupname") == "true";
    p.existlen = std::stoull(AttrOf(file, "existlen"));
    p.name = AttrOf(file, "name");
    p.uri = AttrOf(file->FirstChildElement("uri"), "value");
    p.url = AttrOf(file->FirstChildElement("url"), "value");
    p.expiretime = std::stoll(AttrOf(file->FirstChildElement("expiretime"), "value"));
    return p;
  }

  std::vector<size_t> DataSizes() {
    // Sizes of every data frame recorded, in order, across all connections since this server
    // started; nothing clears the recorder here.
    std::vector<size_t> sizes;
    for (const FileEvent& e : server_.files().Events())
      if (e.kind == FileEvent::Kind::kData) sizes.push_back(e.size);
    return sizes;
  }

  std::string StoredBytes(const std::string& fid) {
    StoredFile f;
    // "<not complete>" is returned when the fid is unknown or the file is not complete, so it
    // never equals test data.
    if (!server_.files().store().Find(fid, &f) || !f.complete) return "<not complete>";
    return ReadAll(server_.files().store().PathOf(f));
  }

  Standin server_;
};

TEST_F(FileServiceTest, UploadsInChunksAndDeduplicates) {
  RawFileClient c;
  Login(&c, kAlice);
  // 150,000 bytes go as three frames, 65,536 + 65,536 + 18,928, as DataSizes shows; the four
  // replies are ok three times and finish after the last frame.
  std::string data = TestData(150000);
  Prepared p = Prepare(&c, "report.bin", data);
  EXPECT_EQ(p.status, "ready");
  EXPECT_FALSE(p.exist);
  EXPECT_FALSE(p.dupname);
  EXPECT_EQ(p.existlen, 0u);
  EXPECT_EQ(p.name, Base64("report.bin"));
  // The fid is 32 characters; the URL is the HTTP server's /fs/display/?file= plus that fid, and
  // the expiry lies in the future.
  ASSERT_EQ(p.uri.size(), 32u);
  EXPECT_EQ(p.url, server_.files_http().Url("/fs/display/?file=" + p.uri));
  EXPECT_GT(p.expiretime, time(nullptr));

  std::vector<std::string> replies;
  std::string ready;
  ASSERT_TRUE(c.Upload(p.uri, data, 0, &replies, &ready));
  EXPECT_LE(ready.size(), 1024u);
  XMLDocument doc;
  ASSERT_EQ(doc.Parse(ready.data(), ready.size()), tinyxml2::XML_SUCCESS);
  EXPECT_EQ(AttrOf(FindPath(&doc, "iq si"), "status"), "ready");
  EXPECT_EQ(replies, (std::vector<std::string>{"<iq type='ok'/>", "<iq type='ok'/>",
                                               "<iq type='ok'/>", "<iq type='finish'/>"}));
  EXPECT_EQ(DataSizes(), (std::vector<size_t>{65536, 65536, 18928}));
  EXPECT_EQ(StoredBytes(p.uri), data);
  EXPECT_EQ(Md5HexOf(StoredBytes(p.uri)), Md5HexOf(data));
  // Stored under the server's id, not the client's name.
  EXPECT_TRUE(std::filesystem::exists(server_.files().store().folder() + "/" + p.uri));
  EXPECT_FALSE(std::filesystem::exists(server_.files().store().folder() + "/report.bin"));

  // The same content again, from another user on another connection.
  RawFileClient again;
  Login(&again, kBob);
  // De-duplication crosses users and connections: the same content and size yield the same uri,
  // exist true and existlen equal to the whole size.
  Prepared q = Prepare(&again, "copy.bin", data);
  EXPECT_TRUE(q.exist);
  EXPECT_EQ(q.existlen, 150000u);
  EXPECT_EQ(q.uri, p.uri);
  EXPECT_TRUE(q.dupname);  // the server keeps its name
  EXPECT_EQ(q.name, Base64("report.bin"));

  // Other content under a name already taken gets another name.
  Prepared r = Prepare(&c, "report.bin", TestData(10, 2));
  EXPECT_TRUE(r.dupname);
  // The first free name puts (1) before the extension.
  EXPECT_EQ(r.name, Base64("report(1).bin"));
}

TEST_F(FileServiceTest, ResumesAfterACutAndChecksTheWholeFile) {
  std::string data = TestData(150000, 3);
  RawFileClient c;
  Login(&c, kAlice);
  Prepared p = Prepare(&c, "cut.bin", data);
  // cut_after_chunks = 1 with times = 1 lets the server store one 65,536-byte frame and then close
  // without any reply, leaving a part that the next preparesend reports as existlen 65,536 with
  // exist false.
  FileControl cut;
  cut.stanza = "send";
  cut.times = 1;
  cut.cut_after_chunks = 1;
  server_.files().AddControl(cut);
  std::vector<std::string> replies;
  // The result is not checked because the server closes the connection in the middle of the
  // upload.
  c.Upload(p.uri, data, 0, &replies);
  EXPECT_TRUE(replies.empty());  // the first chunk was stored, never answered
  EXPECT_TRUE(c.ClosedByPeer());

  // A send that does not start at the bytes held is refused.
  Login(&c, kAlice);
  Prepared q = Prepare(&c, "cut.bin", data);
  EXPECT_EQ(q.uri, p.uri);
  EXPECT_FALSE(q.exist);
  EXPECT_EQ(q.existlen, 65536u);
  std::string ready;
  replies.clear();
  ASSERT_TRUE(c.Upload(p.uri, data, 0, &replies, &ready));
  // Starting at 0 while 65,536 bytes are held is refused with code 416 in the answer to send.
  EXPECT_NE(ready.find("<code>416</code>"), std::string::npos) << ready;

  replies.clear();
  // From 65,536 the remaining 84,464 bytes go as 65,536 + 18,928, two frames, so three replies
  // ending in finish.
  ASSERT_TRUE(c.Upload(p.uri, data, 65536, &replies));
  EXPECT_EQ(replies, (std::vector<std::string>{"<iq type='ok'/>", "<iq type='ok'/>",
                                               "<iq type='finish'/>"}));
  EXPECT_EQ(StoredBytes(p.uri), data);

  // A damaged stored part is found at finish: no "finish", the part is
  // dropped and the next preparesend starts from 0.
  std::string other = TestData(100000, 4);
  Prepared d = Prepare(&c, "damaged.bin", other);
  // The same control is added again with a fresh times count, so this upload is also cut after one
  // frame.
  server_.files().AddControl(cut);
  c.Upload(d.uri, other, 0, &replies);
  Login(&c, kAlice);
  ASSERT_EQ(Prepare(&c, "damaged.bin", other).existlen, 65536u);
  // CorruptPartial changes the stored part of d.uri; the upload then resumes at 65,536 with the
  // remaining 34,464 bytes in a single frame.
  ASSERT_TRUE(server_.files().store().CorruptPartial(d.uri, 1000));
  replies.clear();
  ASSERT_TRUE(c.Upload(d.uri, other, 65536, &replies));
  // Two replies: ok, then an error holding undefined-error instead of finish, because the whole
  // file's MD5 no longer matches.
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_EQ(replies[0], "<iq type='ok'/>");
  XMLDocument doc;
  ASSERT_EQ(doc.Parse(replies[1].data(), replies[1].size()), tinyxml2::XML_SUCCESS);
  EXPECT_EQ(AttrOf(FindPath(&doc, "iq"), "type"), "error");
  EXPECT_NE(FindPath(&doc, "iq error undefined-error"), nullptr) << replies[1];
  EXPECT_EQ(Prepare(&c, "damaged.bin", other).existlen, 0u);
}

TEST_F(FileServiceTest, WrongMd5IsRefusedAtFinish) {
  RawFileClient c;
  Login(&c, kAlice);
  // 70,000 bytes are 65,536 + 4,464, two frames, so three replies; the answer to the last frame is
  // an error because the prepared hash is that of other text.
  std::string data = TestData(70000, 5);
  std::string wrong = Md5HexOf("something else");
  Prepared p = Prepare(&c, "wrong.bin", data, wrong);
  std::vector<std::string> replies;
  ASSERT_TRUE(c.Upload(p.uri, data, 0, &replies));
  ASSERT_EQ(replies.size(), 3u);
  EXPECT_EQ(replies[1], "<iq type='ok'/>");
  EXPECT_NE(replies[2].find("type='error'"), std::string::npos) << replies[2];
  // The part is dropped, not kept: it is not complete, a new prepare starts from 0 and nothing
  // counts as completed.
  EXPECT_EQ(StoredBytes(p.uri), "<not complete>");
  EXPECT_EQ(Prepare(&c, "wrong.bin", data, wrong).existlen, 0u);
  EXPECT_EQ(server_.files().stats().files_completed, 0u);
}

TEST_F(FileServiceTest, VerifyAnswers) {
  // Table-driven: each case opens its own connection with only its own control; |path| must exist
  // in the reply and |code| is the text of error > code, or "" when there is none.
  struct Case {
    const char* name;
    const char* password;
    FileControl control;
    const char* path;  // must be found in the answer
    std::string code;  // text of error > code
  };
  FileControl none, code402, forbid;
  code402.stanza = "verify";
  code402.error_code = 402;
  forbid.stanza = "verify";
  forbid.forbidsend = true;
  Case cases[] = {
      {"good", "pw-alice", none, "success capacity", ""},
      {"wrong password", "nope", none, "error access-denied", "401"},
      {"control code", "pw-alice", code402, "error", "402"},
      {"forbidsend", "pw-alice", forbid, "success", ""},
  };
  for (Case& k : cases) {
    SCOPED_TRACE(k.name);
    server_.files().ClearControls();
    // The none control has an empty stanza and is never added, so the good and wrong-password
    // cases run with no control.
    if (!k.control.stanza.empty()) server_.files().AddControl(k.control);
    RawFileClient c;
    ASSERT_TRUE(c.Connect(server_.file_port()));
    std::string reply;
    ASSERT_TRUE(c.Exchange(VerifyStanza(kAlice, Md5Hex(k.password), kPersonal), &reply));
    EXPECT_LE(reply.size(), 1024u);
    XMLDocument doc;
    ASSERT_EQ(doc.Parse(reply.data(), reply.size()), tinyxml2::XML_SUCCESS) << reply;
    EXPECT_NE(FindPath(&doc, k.path), nullptr) << reply;
    const XMLElement* code = FindPath(&doc, "error code");
    EXPECT_EQ(code ? code->GetText() : "", k.code);
    if (k.name == std::string("good")) {
      // 1048576 is the fixture's file_capacity; sizelimit equals it, and nothing has been stored
      // yet, so spaceused is 0.
      EXPECT_EQ(std::string(FindPath(&doc, "success capacity")->GetText()), "1048576");
      EXPECT_EQ(std::string(FindPath(&doc, "success spaceused")->GetText()), "0");
      EXPECT_EQ(std::string(FindPath(&doc, "success sizelimit")->GetText()), "1048576");
      EXPECT_FALSE(AttrOf(FindPath(&doc, "success"), "cid").empty());
    }
    if (k.name == std::string("forbidsend")) {
      EXPECT_EQ(AttrOf(FindPath(&doc, "success"), "forbidsend"), "true");
      // forbidsend is more than an attribute: a later preparesend on that connection is refused
      // with 415.
      ASSERT_TRUE(c.Exchange(PrepareStanza(kPersonal, "a", 1, Md5HexOf("a"), "a"), &reply));
      EXPECT_NE(reply.find("<code>415</code>"), std::string::npos) << reply;
    }
  }
  // Nothing but verify is served before a passed verify.
  RawFileClient c;
  ASSERT_TRUE(c.Connect(server_.file_port()));
  std::string reply;
  ASSERT_TRUE(c.Exchange(PrepareStanza(kPersonal, "a", 1, Md5HexOf("a"), "a"), &reply));
  // An unverified connection is answered with 401 rather than closed.
  EXPECT_NE(reply.find("<code>401</code>"), std::string::npos) << reply;
}

TEST_F(FileServiceTest, UploadControls) {
  // The overrides case replaces exist, dupname and existlen in the answer whatever the store
  // holds; the 515 case answers an error without any real shortage of space.
  std::string data = TestData(1000, 6);
  struct Case {
    const char* name;
    FileControl control;
    std::function<void(const Prepared&)> check;
  };
  FileControl space, status, overrides, slow;
  space.stanza = "preparesend";
  space.error_code = 515;
  status.stanza = "preparesend";
  status.status = "busy";
  overrides.stanza = "preparesend";
  overrides.exist = true;
  overrides.dupname = true;
  overrides.existlen = 77;
  slow.stanza = "preparesend";
  slow.delay = 200ms;
  Case cases[] = {
      {"515", space, [](const Prepared& p) { EXPECT_EQ(p.error_code, "515"); }},
      {"status", status, [](const Prepared& p) { EXPECT_EQ(p.status, "busy"); }},
      {"overrides", overrides,
       [](const Prepared& p) {
         EXPECT_TRUE(p.exist);
         EXPECT_TRUE(p.dupname);
         EXPECT_EQ(p.existlen, 77u);
       }},
      {"delay", slow, [](const Prepared& p) { EXPECT_EQ(p.status, "ready"); }},
  };
  for (Case& k : cases) {
    SCOPED_TRACE(k.name);
    server_.files().ClearControls();
    // Setting times here keeps each control to the one preparesend of its own case, so later
    // prepares are unaffected.
    k.control.times = 1;
    server_.files().AddControl(k.control);
    RawFileClient c;
    Login(&c, kAlice);
    auto start = std::chrono::steady_clock::now();
    k.check(Prepare(&c, "c.bin", data));
    // Only the delay case has a nonzero delay; its answer must take at least 200 ms.
    if (k.control.delay.count()) {
      EXPECT_GE(std::chrono::steady_clock::now() - start, k.control.delay);
    }
  }

  // Over the account's capacity: 515 without any control.
  RawFileClient c;
  Login(&c, kAlice);
  // (1 << 20) + 1 = 1,048,577 bytes is one more than the account's capacity.
  EXPECT_EQ(Prepare(&c, "big.bin", TestData((1 << 20) + 1)).error_code, "515");

  // Split writes: every answer in 7-byte pieces still reads whole.
  server_.files().SetSplitWrites(7, 1ms);
  Prepared p = Prepare(&c, "split.bin", data);
  std::vector<std::string> replies;
  // With 7-byte pieces and 1 ms pauses, each reply arrives over many reads and must still be
  // reassembled whole.
  ASSERT_TRUE(c.Upload(p.uri, data, 0, &replies));
  EXPECT_EQ(replies.back(), "<iq type='finish'/>");
  // Back to whole writes for the rest of the test.
  server_.files().SetSplitWrites(0);

  // A status other than "ready" to send starts no transfer.
  FileControl not_ready;
  not_ready.stanza = "send";
  not_ready.status = "wait";
  not_ready.times = 1;
  server_.files().AddControl(not_ready);
  std::string other = TestData(500, 7);
  Prepared q = Prepare(&c, "w.bin", other);
  std::string ready;
  replies.clear();
  ASSERT_TRUE(c.Upload(q.uri, other, 0, &replies, &ready));
  EXPECT_NE(ready.find("status='wait'"), std::string::npos) << ready;
  // No transfer follows the 'wait' answer, so no ok or finish replies come; the control is then
  // used up and the second Upload of the same file completes.
  EXPECT_TRUE(replies.empty());
  ASSERT_TRUE(c.Upload(q.uri, other, 0, &replies));
  EXPECT_EQ(replies.back(), "<iq type='finish'/>");
}

TEST_F(FileServiceTest, ListInfoDeleteAndCheckUri) {
  RawFileClient c;
  Login(&c, kAlice);
  std::string data = TestData(3000, 8);
  // A name that needs escaping in XML.
  std::string name = "a'b\"<&>.txt";
  Prepared p = Prepare(&c, name, data);
  std::vector<std::string> replies;
  ASSERT_TRUE(c.Upload(p.uri, data, 0, &replies));
  Prepared partial = Prepare(&c, "partial.bin", TestData(5000, 9));

  std::string reply;
  ASSERT_TRUE(c.Exchange(ManageStanza("list", kPersonal, ""), &reply));
  XMLDocument doc;
  ASSERT_EQ(doc.Parse(reply.data(), reply.size()), tinyxml2::XML_SUCCESS) << reply;
  std::map<std::string, const XMLElement*> listed;
  for (const XMLElement* f = FindPath(&doc, "iq si file"); f; f = f->NextSiblingElement())
    listed[AttrOf(f, "fid")] = f;
  ASSERT_EQ(listed.size(), 2u);
  const XMLElement* f = listed[p.uri];
  ASSERT_TRUE(f);
  // tinyxml2 unescapes the attribute, so only a correctly escaped reply gives back the exact name.
  EXPECT_EQ(AttrOf(f, "name"), name);
  EXPECT_EQ(AttrOf(f, "size"), "3000");
  EXPECT_EQ(AttrOf(f, "existlen"), "3000");
  EXPECT_EQ(AttrOf(f, "complete"), "true");
  // The local path Prepare sent, Base64-encoded.
  EXPECT_EQ(AttrOf(f, "localpath"), Base64("/home/u/" + name));
  EXPECT_EQ(AttrOf(f->FirstChildElement("url"), "value"), p.url);
  EXPECT_FALSE(AttrOf(f->FirstChildElement("createtime"), "value").empty());
  EXPECT_EQ(AttrOf(listed[partial.uri], "complete"), "false");

  // Bob sees none of Alice's personal files.
  RawFileClient bob;
  Login(&bob, kBob);
  ASSERT_TRUE(bob.Exchange(ManageStanza("list", kPersonal, ""), &reply));
  // No file element at all for the other user, and getfileinfo on a fid that user does not own
  // answers 404 as for an unknown fid.
  EXPECT_EQ(reply.find("<file"), std::string::npos) << reply;
  ASSERT_TRUE(bob.Exchange(ManageStanza("getfileinfo", kPersonal, "<file fid='" + p.uri + "'/>"),
                           &reply));
  EXPECT_NE(reply.find("<code>404</code>"), std::string::npos) << reply;

  ASSERT_TRUE(c.Exchange(ManageStanza("getfileinfo", kPersonal, "<file fid='" + p.uri + "'/>"),
                         &reply));
  ASSERT_EQ(doc.Parse(reply.data(), reply.size()), tinyxml2::XML_SUCCESS) << reply;
  EXPECT_EQ(AttrOf(FindPath(&doc, "iq si file"), "owner"), kAlice);

  // checkuri on a prepared but unsent file: it exists, is not finished and lacks bytes from offset
  // 0.
  ASSERT_TRUE(c.Exchange(
      "<iq type='si' id='12345678' to= 'files.standin'><si sid='87654321' status='checkuri'><file>"
      "<uri value='" + partial.uri + "'/></file></si></iq>", &reply));
  ASSERT_EQ(doc.Parse(reply.data(), reply.size()), tinyxml2::XML_SUCCESS) << reply;
  EXPECT_EQ(AttrOf(FindPath(&doc, "iq si file"), "exist"), "true");
  EXPECT_EQ(AttrOf(FindPath(&doc, "iq si file"), "finish"), "false");
  EXPECT_EQ(AttrOf(FindPath(&doc, "iq si file lack"), "offset"), "0");

  // Delete answers <file fid= delStatus=/> under iq; a long list stays
  // within 2,048 bytes and what is not answered is not deleted.
  std::string inner = "<file fid='" + p.uri + "'/><file fid='unknown'/>";
  // 62 entries in all: p.uri, an unknown fid and 60 copies of partial.uri.
  for (int i = 0; i < 60; ++i) inner += "<file fid='" + partial.uri + "'/>";
  ASSERT_TRUE(c.Exchange(ManageStanza("delete", kPersonal, inner), &reply));
  EXPECT_LE(reply.size(), 2048u);
  ASSERT_EQ(doc.Parse(reply.data(), reply.size()), tinyxml2::XML_SUCCESS) << reply;
  std::vector<std::pair<std::string, std::string>> status;
  for (const XMLElement* e = FindPath(&doc, "iq file"); e; e = e->NextSiblingElement())
    status.emplace_back(AttrOf(e, "fid"), AttrOf(e, "delStatus"));
  ASSERT_GE(status.size(), 3u);
  EXPECT_LT(status.size(), 62u);
  // Entries are answered in request order: the complete file deleted, the unknown fid false, the
  // first copy of partial.uri deleted, and its second copy false.
  EXPECT_EQ(status[0], std::make_pair(p.uri, std::string("true")));
  EXPECT_EQ(status[1], std::make_pair(std::string("unknown"), std::string("false")));
  EXPECT_EQ(status[2], std::make_pair(partial.uri, std::string("true")));
  EXPECT_EQ(status[3].second, "false");  // already let go
  StoredFile gone;
  // Deletion removes both the store record and the file on disk.
  EXPECT_FALSE(server_.files().store().Find(p.uri, &gone));
  EXPECT_FALSE(std::filesystem::exists(server_.files().store().folder() + "/" + p.uri));

  // Releasing an already deleted fid answers false; the reply is compared as a whole, its fixed iq
  // id included.
  ASSERT_TRUE(c.Exchange(ManageStanza("release", kPersonal, "<file fid='" + p.uri + "'/>"), &reply));
  EXPECT_EQ(reply, "<iq type='si' id='s2c1237708526573'><file fid='" + p.uri +
                       "' delStatus='false'/></iq>");
}

TEST_F(FileServiceTest, FaultsCloseOnlyThatConnection) {
  RawFileClient bystander;
  Login(&bystander, kAlice);
  std::string data = TestData(2000, 10);
  Prepared p = Prepare(&bystander, "b.bin", data);

  // Each act breaks the protocol on a freshly verified client while bystander keeps its connection
  // and a prepared file. In the second case the big-endian length word 0x01000401 is kMaxFrame +
  // 1, since (16 << 20) + 1024 is 0x01000400.
  struct Case {
    const char* name;
    std::function<void(RawFileClient*)> act;
  } cases[] = {
      {"length 0", [](RawFileClient* c) { c->SendRaw(std::string(4, '\0')); }},
      {"length over the cap",
       [](RawFileClient* c) { c->SendRaw(std::string("\x01\x00\x04\x01", 4) + "<verify"); }},
      {"truncated frame",
       [](RawFileClient* c) {
         // Only 20 bytes of the framed verify are sent and then the write side is shut, so the
         // stream ends inside a frame.
         c->SendRaw(Framed(VerifyStanza(kAlice, "x", kPersonal)).substr(0, 20));
         shutdown(c->fd(), SHUT_WR);
       }},
      {"garbage XML", [](RawFileClient* c) { c->Send("<verify><user>x</verify"); }},
      {"binary", [](RawFileClient* c) { c->Send(std::string("\x00\xff\x13garbage", 10)); }},
      {"data without a transfer header",
       [&](RawFileClient* c) {
         std::string r;
         // The send is valid and answered, but the frame that follows has no transfer header
         // before it.
         c->Exchange(SendStanza(p.uri, 0, data.size()), &r);
         c->Send(data);
       }},
      {"data past the end",
       [&](RawFileClient* c) {
         std::string r;
         c->Exchange(SendStanza(p.uri, 0, data.size()), &r);
         c->Send(TransferHeader(p.uri));
         // The header is valid, but the frame is 2,004 bytes while only 2,000 are left of the
         // file.
         c->Send(data + "more");
       }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    RawFileClient c;
    Login(&c, kAlice);
    k.act(&c);
    EXPECT_TRUE(c.ClosedByPeer());
    // The other connection is still served, and the file is still free to send.
    std::string reply;
    ASSERT_TRUE(bystander.Exchange(ManageStanza("list", kPersonal, ""), &reply));
    EXPECT_NE(reply.find(p.uri), std::string::npos);
  }
  // There are seven cases, so each one must add to closed_for_faults.
  EXPECT_GE(server_.files().stats().closed_for_faults, 7u);
  std::vector<std::string> replies;
  // The sends aborted on the other connections do not hold the file: the bystander can still
  // upload it from 0.
  ASSERT_TRUE(bystander.Upload(p.uri, data, 0, &replies));
  EXPECT_EQ(replies.back(), "<iq type='finish'/>");

  // An unknown stanza is answered; the connection stays.
  std::string reply;
  ASSERT_TRUE(bystander.Exchange("<hello/>", &reply));
  // An unknown stanza gets error code 400, and the connection goes on being served.
  EXPECT_NE(reply.find("<code>400</code>"), std::string::npos);
  ASSERT_TRUE(bystander.Exchange(ManageStanza("list", kPersonal, ""), &reply));
  EXPECT_NE(reply.find(p.uri), std::string::npos);
}

// --- Downloads over HTTP (libcurl) ---

struct CurlResult {
  // code is libcurl's result, status the HTTP status (read even after a failure), took the wall
  // time of the whole transfer.
  CURLcode code = CURLE_OK;
  long status = 0;
  std::string body;
  std::chrono::milliseconds took{0};
};

size_t Collect(char* p, size_t size, size_t n, void* arg) {
  // libcurl write callback: appends each piece to the std::string given as WRITEDATA; returning
  // size * n tells libcurl the whole piece was taken, and any other value aborts the transfer.
  static_cast<std::string*>(arg)->append(p, size * n);
  return size * n;
}

CurlResult CurlGet(const std::string& url, long timeout_ms = 10000) {
  CurlResult r;
  CURL* h = curl_easy_init();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Collect);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &r.body);
  // FOLLOWLOCATION lets a redirect end in the final 200; FAILONERROR turns statuses of 400 and
  // above into CURLE_HTTP_RETURNED_ERROR; NOSIGNAL keeps libcurl from using signals for its
  // timeouts.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, timeout_ms);
  auto start = std::chrono::steady_clock::now();
  r.code = curl_easy_perform(h);
  r.took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  // Read after perform even when it failed, so the 404 and 500 cases still see their status.
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &r.status);
  curl_easy_cleanup(h);
  return r;
}

std::string UrlEncodeForTest(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    // Percent-encodes every byte except letters, digits and - _ . ~ in upper-case hex; for example
    // ':' (0x3A) becomes "%3A" and '/' (0x2F) becomes "%2F".
    if (isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      // c >> 4 is the high half of the byte and c & 15 the low half.
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

TEST_F(FileServiceTest, DownloadsOverHttp) {
  RawFileClient c;
  Login(&c, kAlice);
  // Three files: a complete personal file of kAlice, a complete group file sent by kBob under
  // group "team-7", and one prepared but never sent.
  std::string data = TestData(200000, 11);
  Prepared p = Prepare(&c, "d.bin", data);
  std::vector<std::string> replies;
  ASSERT_TRUE(c.Upload(p.uri, data, 0, &replies));
  RawFileClient g;
  Login(&g, kBob, kGroupProduct, "team-7");
  std::string gdata = TestData(1000, 12);
  Prepared gp = Prepare(&g, "g.bin", gdata, "", kGroupProduct);
  ASSERT_TRUE(g.Upload(gp.uri, gdata, 0, &replies));
  Prepared unfinished = Prepare(&c, "u.bin", TestData(10, 13));

  HttpServer& http = server_.files_http();
  std::string base = http.Url("/fs/display/?file=");
  // Unknown and unfinished fids are 404, a group file needs its own gid, a personal file refuses
  // any gid, and an id that is the file's own download URL, percent-encoded, is served while one
  // with another path is not.
  struct Case {
    std::string url;
    long status;
    const std::string* body;
  } cases[] = {
      {p.url, 200, &data},
      {base + p.uri, 200, &data},
      {base + "0123456789abcdef0123456789abcdef", 404, nullptr},
      {base + unfinished.uri, 404, nullptr},
      {base + gp.uri + "&gid=team-7", 200, &gdata},
      {base + gp.uri + "&gid=team-8", 404, nullptr},
      {base + gp.uri, 404, nullptr},
      {base + p.uri + "&gid=team-7", 404, nullptr},
      // An offline file's offer: its download URL given as the id.
      {base + UrlEncodeForTest(base + p.uri), 200, &data},
      {base + UrlEncodeForTest(http.Url("/elsewhere/?file=") + p.uri), 404, nullptr},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.url);
    CurlResult r = CurlGet(k.url);
    EXPECT_EQ(r.status, k.status);
    if (k.body) {
      EXPECT_EQ(r.code, CURLE_OK);
      // Compared with == so a mismatch does not print 200,000-byte bodies.
      EXPECT_TRUE(r.body == *k.body);
    } else {
      EXPECT_EQ(r.code, CURLE_HTTP_RETURNED_ERROR);
    }
  }
  auto seen = http.Requests();
  // One recorded request per case, since none redirects; the fifth keeps its gid in the recorded
  // uri.
  ASSERT_EQ(seen.size(), std::size(cases));
  EXPECT_EQ(seen[4].uri, "/fs/display/?file=" + gp.uri + "&gid=team-7");

  // One kept-alive connection: HEAD gives the length and no body, then the
  // file (sent straight from the store) comes whole twice, each answer
  // starting where the body before it ended.
  CURL* h = curl_easy_init();
  std::string got;
  curl_easy_setopt(h, CURLOPT_URL, p.url.c_str());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Collect);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &got);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, 10000L);
  // NOBODY makes the request a HEAD: the length comes from the answer's Content-Length and |got|
  // must stay empty.
  curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  EXPECT_EQ(curl_easy_perform(h), CURLE_OK);
  curl_off_t length = -1;
  curl_easy_getinfo(h, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  EXPECT_EQ(length, static_cast<curl_off_t>(data.size()));
  EXPECT_TRUE(got.empty());
  // HTTPGET turns the same handle back into a GET; reusing the handle is what lets libcurl keep
  // its connection.
  curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  for (int i = 0; i < 2; ++i) {
    got.clear();
    EXPECT_EQ(curl_easy_perform(h), CURLE_OK);
    EXPECT_TRUE(got == data);
    // NUM_CONNECTS counts the new connections the last transfer made, so 0 means the earlier one
    // was reused.
    long connects = -1;
    curl_easy_getinfo(h, CURLINFO_NUM_CONNECTS, &connects);
    EXPECT_EQ(connects, 0);  // the connection was kept
  }
  curl_easy_cleanup(h);

  // Controls.
  DownloadControl fail;
  fail.status = 500;
  fail.times = 1;
  // times = 1, so only the next download gets status 500.
  server_.downloads().AddControl(fail);
  CurlResult r = CurlGet(p.url);
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.code, CURLE_HTTP_RETURNED_ERROR);

  DownloadControl moved;
  moved.redirect = 302;
  moved.times = 1;
  server_.downloads().AddControl(moved);
  http.ClearRequests();
  r = CurlGet(p.url);
  EXPECT_EQ(r.status, 200);
  EXPECT_TRUE(r.body == data);
  // The 302 and the followed request are both recorded, hence two requests after clearing.
  EXPECT_EQ(http.RequestCount(), 2u);

  DownloadControl drip;
  drip.drip_bytes = 50000;
  // 200,000 bytes in 50,000-byte pieces give four pieces with a 50 ms pause between each, which
  // the lower bound below counts.
  drip.drip_pause = 50ms;
  drip.times = 1;
  server_.downloads().AddControl(drip);
  r = CurlGet(p.url);
  EXPECT_EQ(r.code, CURLE_OK);
  EXPECT_TRUE(r.body == data);
  EXPECT_GE(r.took, 150ms);  // four pieces, three pauses

  DownloadControl stall;
  stall.stall_after = 1000;
  stall.times = 1;
  server_.downloads().AddControl(stall);
  // stall_after = 1000 sends the first 1,000 bytes and then nothing more, so the 500 ms timeout
  // ends the transfer with exactly those bytes received.
  r = CurlGet(p.url, 500);
  EXPECT_EQ(r.code, CURLE_OPERATION_TIMEDOUT);
  EXPECT_EQ(r.body, data.substr(0, 1000));
}

TEST(FileServiceProgramTest, ServesTheFileServiceWithTheDemo) {
  StandinChild child;
  std::string error;
  ASSERT_TRUE(child.Start(StandinChild::DefaultBinary(), {"--demo"}, &error)) << error;
  ASSERT_NE(child.file_port(), 0);
  ASSERT_NE(child.file_http_port(), 0);
  RawFileClient c;
  ASSERT_TRUE(c.Connect(child.file_port()));
  std::string reply;
  ASSERT_TRUE(c.Exchange(VerifyStanza("alice@demo.zem", Md5Hex("demo-alice"), kPersonal), &reply));
  EXPECT_EQ(reply.rfind("<success", 0), 0u) << reply;
  std::string data = "hello from the demo";
  ASSERT_TRUE(c.Exchange(PrepareStanza(kPersonal, "hello.txt", data.size(), Md5HexOf(data), "h"),
                         &reply));
  XMLDocument doc;
  ASSERT_EQ(doc.Parse(reply.data(), reply.size()), tinyxml2::XML_SUCCESS);
  std::string uri = AttrOf(FindPath(&doc, "iq si file uri"), "value");
  std::string url = AttrOf(FindPath(&doc, "iq si file url"), "value");
  std::vector<std::string> replies;
  ASSERT_TRUE(c.Upload(uri, data, 0, &replies));
  EXPECT_EQ(replies.back(), "<iq type='finish'/>");
  char expected[64];
  snprintf(expected, sizeof(expected), "http://127.0.0.1:%u/", child.file_http_port());
  EXPECT_EQ(url.rfind(expected, 0), 0u) << url;
  EXPECT_EQ(CurlGet(url).body, data);
  EXPECT_TRUE(child.Stop());
}

}  // namespace
}  // namespace standin
