// The stanzas against text written out by hand, and the reply parsers
// against replies written by hand.
#include "dfs/nmmp/nmmp_stanzas.h"

#include <gtest/gtest.h>

#include <string>

namespace dfs {
namespace {

TEST(NmmpStanzaTest, VerifyWithEachOptionalPartOnAndOff) {
  // With an empty cid and an empty group id, the cid attribute and the group element are left out
  // of the verify stanza, while the ip element is still written, empty; the second case sets every
  // optional part.
  EXPECT_EQ(
      "<verify pid='4'><user>alice@demo.zem</user><product>vela.personal</product>"
      "<password>0cc175b9c0f1b6a831c399e269772661</password><ip></ip></verify>",
      VerifyStanza(4, "", "alice@demo.zem", "vela.personal", "",
                   "0cc175b9c0f1b6a831c399e269772661", ""));
  EXPECT_EQ(
      "<verify pid='5' cid='c-77'><user>alice@demo.zem</user><product>vela.group.fs</product>"
      "<group>g42</group><password>pw</password><ip>10.0.0.9</ip></verify>",
      VerifyStanza(5, "c-77", "alice@demo.zem", "vela.group.fs", "g42", "pw", "10.0.0.9"));
}

TEST(NmmpStanzaTest, UploadStanzas) {
  // The expected text shows that the file name and the local path are not written as given but
  // encoded, while size and hash go in as given; the space before each closing '>' is part of the
  // exact text.
  EXPECT_EQ(
      "<iq type='si' id='s2c1237708526573' to='upload.dfs.zem' ><si sid='s2c1237708526573' "
      "status='preparesend' format='huge' product='vela.personal' ><file name='cGhvdG8ucG5n' "
      "size='150000' hash='9e107d9d372bb6826bd81d3542a419d6' "
      "localpath='L2hvbWUvYS9waG90by5wbmc=' /></si></iq>",
      PrepareSendStanza("vela.personal", "photo.png", 150000, "9e107d9d372bb6826bd81d3542a419d6",
                        "/home/a/photo.png"));
  // The send stanza carries the range still to be sent: here 65536 bytes are already held and
  // 84464 remain, which adds up to 150000.
  EXPECT_EQ(
      "<iq type='si' id='s2c1237708526573' from='upload.dfs.zem'><si sid='s2c1237708526573' "
      "status ='send'><file><uri value='f-1'/><range offset='65536' length='84464'/>"
      "</file></si></iq>",
      SendStanza("f-1", 65536, 84464, false));
  // Only a true |compress| adds the gzip compress element after the range.
  EXPECT_EQ(
      "<iq type='si' id='s2c1237708526573' from='upload.dfs.zem'><si sid='s2c1237708526573' "
      "status ='send'><file><uri value='f-1'/><range offset='0' length='10'/>"
      "<compress value='gzip'/></file></si></iq>",
      SendStanza("f-1", 0, 10, true));
  EXPECT_EQ("<transfer sid='87654321'><uri value='f-1'/></transfer>", TransferHeaderStanza("f-1"));
  // The check stanza uses its own stanza id and the transfer sid, not the shared stanza id, and
  // the text keeps the space after "to=".
  EXPECT_EQ(
      "<iq type='si' id='12345678' to= 'upload.dfs.zem'><si sid='87654321' status='checkuri'>"
      "<file><uri value='f-1'/></file></si></iq>",
      CheckUriStanza("f-1"));
}

TEST(NmmpStanzaTest, ManagementStanzas) {
  // An empty group id leaves out the groupid attribute entirely.
  EXPECT_EQ(
      "<iq from='manage.dfs.zem' id='s2c1237708526573' type='si'><si sid='123456' "
      "status='list' listtype='all' product='vela.personal'></si></iq>",
      ListStanza("vela.personal", ""));
  EXPECT_EQ(
      "<iq from='manage.dfs.zem' id='s2c1237708526573' type='si'><si sid='123456' "
      "status='list' listtype='all' product='vela.group.fs' groupid='g42'></si></iq>",
      ListStanza("vela.group.fs", "g42"));
  EXPECT_EQ(
      "<iq from='manage.dfs.zem' id='s2c1237708526573' type='si'><si sid='123456' "
      "status='getfileinfo' product='vela.personal'><file fid='f-1'/></si></iq>",
      GetFileInfoStanza("vela.personal", "f-1"));
  // Each file id becomes its own file element, in the order given; |release| true only switches
  // the status from delete to release.
  EXPECT_EQ(
      "<iq from='manage.dfs.zem' id='s2c1237708526573' type='si'><si sid='123456' "
      "status='delete' product='vela.personal'><file fid='f-1'/><file fid='f-2'/></si></iq>",
      DeleteStanza("vela.personal", {"f-1", "f-2"}, false));
  EXPECT_EQ(
      "<iq from='manage.dfs.zem' id='s2c1237708526573' type='si'><si sid='123456' "
      "status='release' product='vela.personal'><file fid='f-1'/></si></iq>",
      DeleteStanza("vela.personal", {"f-1"}, true));
  EXPECT_EQ("<iq to='dfs.zem' type='set' id='s2c1237708526573'><logout></logout></iq>",
            LogoutStanza());
  EXPECT_EQ("<iq to='dfs.zem' type='set' id='s2c1237708526573'><noop/></iq>", NoopStanza());
}

TEST(NmmpStanzaTest, ValuesAreEscaped) {
  // All five characters are replaced, and '&' is escaped once, not twice.
  EXPECT_EQ("a&amp;b&lt;c&gt;d&apos;e&quot;f", XmlEscape("a&b<c>d'e\"f"));
  // Letters, digits and the characters common in mail addresses and Base64 come through unchanged.
  EXPECT_EQ("alice@demo.zem-1.2_3+/=", XmlEscape("alice@demo.zem-1.2_3+/="));
  // A value that tries to close its element stays inside it as text, and the password is escaped
  // like every other value.
  EXPECT_EQ(
      "<verify pid='4'><user>x&lt;/user&gt;</user><product>p</product>"
      "<password>a&amp;b&apos;</password><ip></ip></verify>",
      VerifyStanza(4, "", "x</user>", "p", "", "a&b'", ""));
  // A quote and "/>" in a file id cannot end the fid attribute or the file element early.
  EXPECT_EQ(
      "<iq from='manage.dfs.zem' id='s2c1237708526573' type='si'><si sid='123456' "
      "status='getfileinfo' product='vela.personal'><file fid='x&apos;/&gt;'/></si></iq>",
      GetFileInfoStanza("vela.personal", "x'/>"));
}

// ---- replies ----

TEST(NmmpReplyTest, Verify) {
  // One verify reply, the result and the state expected after parsing it.
  struct Case {
    const char* name;
    const char* reply;
    int32_t result;
    const char* cid;  // after the call (it starts as "old")
    // In the order code, error, capacity, spaceused, sizelimit, as the checks below compare them.
    DfsVerifyInfo info;
    // Whether the result is expected to come from walking an error element's children.
    bool walked;
  } const kCases[] = {
      {"success", "<success cid='c9'><capacity>1048576</capacity><spaceused>1024</spaceused>"
                  "<sizelimit>65536</sizelimit></success>",
       0, "c9", {0, "", 1048576, 1024, 65536}, false},
      {"success, no cid, empty figure", "<success><capacity></capacity><spaceused>7</spaceused>"
                                        "</success>",
       0, "old", {0, "", 0, 7, 0}, false},
      {"forbidsend leaves the record alone", "<success forbidsend='true' cid='c9'>"
                                             "<capacity>5</capacity></success>",
       20009, "old", {}, false},
      {"402 and a later error text", "<error><code>402</code><server-busy>busy now (try later)"
                                     "</server-busy></error>",
       20004, "old", {402, "busy now ", 0, 0, 0}, true},
      {"only bad-request", "<error><bad-request>bad</bad-request></error>", 20004, "old",
       {0, "bad", 0, 0, 0}, true},
      {"only server-busy", "<error><server-busy>x</server-busy></error>", 20007, "old",
       {0, "x", 0, 0, 0}, true},
      {"error name first, then a code", "<error><access-denied>no</access-denied>"
                                        "<code>412</code></error>",
       20008, "old", {412, "no", 0, 0, 0}, true},
      {"a later code overrides", "<error><code>401</code><code>625</code></error>", 20011, "old",
       {625, "", 0, 0, 0}, true},
      {"an unlisted code", "<error><code>418</code></error>", 20042, "old", {418, "", 0, 0, 0},
       true},
      {"no children", "<error></error>", 0, "old", {}, true},
      {"neither", "<iq type='ok'/>", 20002, "old", {}, false},
      {"not XML", "garbage", 20002, "old", {}, false},
  };
  // Each case runs on fresh outputs, so nothing carries over from the case before.
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string cid = "old";
    DfsVerifyInfo info;
    // Starts as the opposite of the expected value, so a parser that never writes |walked| fails
    // the check.
    bool walked = !c.walked;
    // The cases fix these rules: forbidsend wins over success and leaves |info| untouched; an
    // error text stops before its '(' ("busy now " keeps the trailing space); a later code
    // replaces an earlier one (401 then 625 gives code 625 and 20011); an error element with no
    // children gives 0; and anything that is neither success nor error, not XML included, gives
    // 20002.
    EXPECT_EQ(c.result, ParseVerifyReply(c.reply, &cid, &info, &walked));
    EXPECT_EQ(c.cid, cid);
    EXPECT_EQ(c.info.code, info.code);
    EXPECT_EQ(c.info.error, info.error);
    EXPECT_EQ(c.info.capacity, info.capacity);
    EXPECT_EQ(c.info.spaceused, info.spaceused);
    EXPECT_EQ(c.info.sizelimit, info.sizelimit);
    EXPECT_EQ(c.walked, walked);
  }
}

// Pins the mapping code by code, including neighbours that fall outside a range. For example, 410
// and 419 map to 20006 while 411 and 418 fall to 20042, and 624 maps to 20007 while 625 maps to
// 20011.
TEST(NmmpReplyTest, VerifyCodeTable) {
  const struct {
    int32_t code;
    int32_t result;
  } kCases[] = {{200, 20006}, {201, 20006}, {211, 20006}, {321, 20006}, {410, 20006},
                {419, 20006}, {400, 20002}, {401, 20002}, {409, 20002}, {402, 20004},
                {412, 20008}, {415, 20009}, {416, 20010}, {500, 20007}, {503, 20007},
                {510, 20007}, {600, 20007}, {606, 20007}, {620, 20007}, {624, 20007},
                {625, 20011}, {406, 20042}, {408, 20042}, {411, 20042}, {418, 20042},
                {607, 20042}, {619, 20042}, {0, 20042}};
  // The code is printed with a failure, since the table has no case names.
  for (const auto& c : kCases) EXPECT_EQ(c.result, MapVerifyCode(c.code)) << c.code;
}

TEST(NmmpReplyTest, PrepareSend) {
  // One preparesend reply and the upload record expected after it.
  struct Case {
    const char* name;
    const char* reply;
    int32_t result;
    // In the order exist, dupname, expiretime, existlen, uri, url, name, error.
    DfsUploadInfo info;
  } const kCases[] = {
      {"whole file already there",
       "<iq type='result'><si status='ready'><file exist='true' existlen='150000'>"
       "<uri value='f-1'/><url value='http://dl/fs/display/?file=f-1'/>"
       "<expiretime value='1700000000'/></file></si></iq>",
       0, {true, false, 1700000000, 150000, "f-1", "http://dl/fs/display/?file=f-1",
           "photo.png", ""}},
      {"dupname with a Base64 name",
       "<iq><si status='ready'><file dupname='true' name='cmVwb3J0ICh2MikucGRm' existlen='65536'>"
       "<uri value='f-2'/></file></si></iq>",
       0, {false, true, 0, 65536, "f-2", "", "report (v2).pdf", ""}},
      {"url holding an escaped ampersand",
       "<iq><si status='ready'><file><uri value='f-3'/>"
       "<url value='http://dl/fs/display/?file=f-3&amp;gid=9'/></file></si></iq>",
       0, {false, false, 0, 0, "f-3", "http://dl/fs/display/?file=f-3", "photo.png", ""}},
      {"no uri", "<iq><si status='ready'><file exist='false'/></si></iq>", 20003,
       {false, false, 0, 0, "", "", "photo.png", ""}},
      {"not ready", "<iq><si status='busy'><file><uri value='f-4'/></file></si></iq>", 2, {}},
      {"515 as the code", "<iq><error><code>515</code><desc>no space</desc></error></iq>", 20003,
       {false, false, 0, 0, "", "", "", "515"}},
      {"desc only", "<iq><error><desc>no space</desc></error></iq>", 20003,
       {false, false, 0, 0, "", "", "", "no space"}},
      {"undefined-error wins", "<iq><error><code>515</code><undefined-error>odd</undefined-error>"
                               "</error></iq>",
       20003, {false, false, 0, 0, "", "", "", "odd"}},
      {"nothing", "<success/>", 20003, {}},
  };
  // Each parse is given "photo.png" as the file name; the cases expect it in the record unless the
  // reply names the file itself.
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    DfsUploadInfo info;
    // The cases show that a reply that is not ready returns 2 and leaves even the name unset,
    // while a ready reply without a uri returns 20003 with the name already filled in. Among the
    // error children, undefined-error is preferred to code, and code is preferred to desc.
    EXPECT_EQ(c.result, ParsePrepareSendReply(c.reply, "photo.png", &info));
    EXPECT_EQ(c.info.exist, info.exist);
    EXPECT_EQ(c.info.dupname, info.dupname);
    EXPECT_EQ(c.info.expiretime, info.expiretime);
    EXPECT_EQ(c.info.existlen, info.existlen);
    EXPECT_EQ(c.info.uri, info.uri);
    EXPECT_EQ(c.info.url, info.url);
    EXPECT_EQ(c.info.name, info.name);
    EXPECT_EQ(c.info.error, info.error);
  }
}

// Each named HTML escape is either decoded or dropped, and an ampersand, escaped or not, ends the
// url.
TEST(NmmpReplyTest, UrlRule) {
  const struct {
    const char* in;
    const char* out;
  } kCases[] = {
      {"http://dl/fs/display/?file=f", "http://dl/fs/display/?file=f"},
      {"http://dl/?file=f&amp;gid=1", "http://dl/?file=f"},
      {"http://dl/?file=f&gid=1", "http://dl/?file=f"},
      {"a&nbsp;b&lt;c&gt;d&quot;e", "a b<c>d\"e"},
      {"a&reg;b&copy;c&trade;d&ensp;e&emsp;f\r\ng", "abcdefg"},
      {"&amp;", ""},
  };
  // For example, "&amp;" alone decodes to "&" and is then cut there, leaving an empty string.
  for (const auto& c : kCases) EXPECT_EQ(c.out, CleanUrl(c.in)) << c.in;
}

TEST(NmmpReplyTest, FileLists) {
  // Two file elements and a folder. The first carries every optional part; the second says
  // complete but has existlen below its size; the folder has an empty size.
  const char kList[] =
      "<iq type='result'><si status='list'>"
      "<file name='a.txt' localpath='L2hvbWUvYS9waG90by5wbmc=' size='10' existlen='10' "
      "complete='true' fid='f-1' owner='bob'><url value='http://dl/?file=f-1&amp;x'/>"
      "<expiretime value='100'/><createtime value='50'/></file>"
      "<file name='b.txt' size='20' existlen='5' complete='true' fid='f-2'/>"
      "<folder name='c' size='' fid='f-3'/>"
      "</si></iq>";
  std::vector<DfsFileInfo> files;
  // nullptr as the continue flag means the parse never stops early.
  ASSERT_EQ(0, ParseFileListReply(kList, false, nullptr, &files));
  ASSERT_EQ(3u, files.size());
  EXPECT_EQ("a.txt", files[0].name);
  // The local path comes back decoded from the form it has on the wire.
  EXPECT_EQ("/home/a/photo.png", files[0].localpath);
  EXPECT_EQ(10u, files[0].size);
  EXPECT_TRUE(files[0].complete);
  EXPECT_EQ("f-1", files[0].fid);
  // The url goes through CleanUrl, so everything from the escaped ampersand on is gone.
  EXPECT_EQ("http://dl/?file=f-1", files[0].url);
  EXPECT_EQ(100, files[0].expiretime);
  EXPECT_EQ(50, files[0].createtime);
  EXPECT_EQ("", files[0].owner);  // a list does not read the owner
  // A file counts as complete only when its size and existlen match, whatever its complete
  // attribute says.
  EXPECT_FALSE(files[1].complete);  // size and existlen differ
  EXPECT_EQ(5u, files[1].existlen);
  EXPECT_EQ("f-3", files[2].fid);  // any element after the first file
  // An empty size reads as 0.
  EXPECT_EQ(0u, files[2].size);

  files.clear();
  // The same reply read as getfileinfo fills in the owner.
  ASSERT_EQ(0, ParseFileListReply(kList, true, nullptr, &files));
  EXPECT_EQ("bob", files[0].owner);

  std::atomic<bool> stop{false};
  files.clear();
  // A flag that is already false stops the parse before the first record, yet the result is still
  // 0.
  EXPECT_EQ(0, ParseFileListReply(kList, true, &stop, &files));
  EXPECT_TRUE(files.empty());

  // An "iq" without "si" is an error, while an empty "si" is a valid empty list.
  EXPECT_EQ(20003, ParseFileListReply("<iq type='result'/>", false, nullptr, &files));
  EXPECT_EQ(0, ParseFileListReply("<iq><si/></iq>", false, nullptr, &files));
}

TEST(NmmpReplyTest, Delete) {
  // Reused across both calls; the second call fails before it adds anything.
  std::map<std::string, bool> results;
  // The file elements sit directly under iq here, not under si; a missing delStatus counts as
  // false, just as "false" does.
  EXPECT_EQ(0, ParseDeleteReply("<iq type='result'><si/><file fid='f-1' delStatus='true'/>"
                                "<file fid='f-2' delStatus='false'/><file fid='f-3'/></iq>",
                                nullptr, &results));
  EXPECT_EQ((std::map<std::string, bool>{{"f-1", true}, {"f-2", false}, {"f-3", false}}),
            results);
  EXPECT_EQ(20003, ParseDeleteReply("<si/>", nullptr, &results));
}

TEST(NmmpReplyTest, ChunkFinishAndCheckUri) {
  std::string error;
  EXPECT_EQ(0, ParseChunkReply("<iq type='ok'/>", &error));
  EXPECT_EQ(20003, ParseChunkReply("<iq type='error'><error><undefined-error>disk full"
                                   "</undefined-error></error></iq>",
                                   &error));
  EXPECT_EQ("disk full", error);
  // An empty reply counts as a refused chunk.
  EXPECT_EQ(20003, ParseChunkReply("", &error));

  // ParseFinishReply reads "desc" only while |*error| is empty, so the "disk full" left by the
  // chunk case has to be cleared first.
  error.clear();
  EXPECT_EQ(0, ParseFinishReply("<iq type='finish'/>", &error));
  EXPECT_EQ(20003, ParseFinishReply("<iq type='error'><error><desc>md5 differs</desc></error></iq>",
                                    &error));
  EXPECT_EQ("md5 differs", error);
  // A type of "ok", which is fine for a chunk, is not a finish.
  EXPECT_EQ(20003, ParseFinishReply("<iq type='ok'/>", &error));

  EXPECT_TRUE(IsSendReady("<iq><si status='ready'/></iq>"));
  EXPECT_FALSE(IsSendReady("<iq><si status='busy'/></iq>"));

  // Both flags start true, so reading finish='false' proves the parser wrote it.
  bool exist = true, finish = true;
  uint64_t lack = 0;
  EXPECT_EQ(0, ParseCheckUriReply("<iq><si><file exist='true' finish='false'>"
                                  "<lack offset='65536'/></file></si></iq>",
                                  &exist, &finish, &lack));
  EXPECT_TRUE(exist);
  EXPECT_FALSE(finish);
  EXPECT_EQ(65536u, lack);
}

}  // namespace
}  // namespace dfs
