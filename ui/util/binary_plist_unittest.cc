#include "ui/util/binary_plist.h"

#include <gtest/gtest.h>

#include <QString>

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "ui/testing/run_program.h"

namespace {

using bplist::Reader;
using bplist::Writer;
using Type = Reader::Type;
using zem_test::RunProgram;

QByteArray Bytes(std::initializer_list<int> values) {
  QByteArray out;
  for (int v : values) out.append(static_cast<char>(v));
  return out;
}

// { "a": 1, "b": UID(300), "c": [true, "hé"], "d": -2 }, laid out by hand
// from the format's tables: eleven objects, the scalars first, then the
// array and the dictionary; one-byte offsets and references.
QByteArray HandWritten() {
  return Bytes({
      'b', 'p', 'l', 'i', 's', 't', '0', '0',
      0x51, 'a',                                       // 0 @8   "a"
      0x10, 0x01,                                      // 1 @10  1
      0x51, 'b',                                       // 2 @12  "b"
      0x81, 0x01, 0x2C,                                // 3 @14  UID 300
      0x09,                                            // 4 @17  true
      0x62, 0x00, 'h', 0x00, 0xE9,                     // 5 @18  "hé" UTF-16BE
      0x51, 'c',                                       // 7 @23  "c"
      0x13, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE,  // 8 @25  -2
      0x51, 'd',                                       // 9 @34  "d"
      0xA2, 0x04, 0x05,                                // 6 @36  [4, 5]
      0xD4, 0x00, 0x02, 0x07, 0x09, 0x01, 0x03, 0x06, 0x08,  // 10 @39 dict
      // offset table @48
      8, 10, 12, 14, 17, 18, 36, 23, 25, 34, 39,
      // trailer
      0, 0, 0, 0, 0, 0, 1, 1,
      0, 0, 0, 0, 0, 0, 0, 11,
      0, 0, 0, 0, 0, 0, 0, 10,
      0, 0, 0, 0, 0, 0, 0, 48,
  });
}

TEST(BinaryPlistTest, WriterLaysOutObjectsAsTheFormatSays) {
  Writer w;
  const Writer::Ref a = w.Key("a");
  const Writer::Ref one = w.Int(1);
  const Writer::Ref b = w.Key("b");
  const Writer::Ref uid = w.Uid(300);
  const Writer::Ref items[] = {w.Bool(true), w.String(u"h\u00e9")};
  const Writer::Ref list = w.Array(items, 2);
  const Writer::Ref c = w.Key("c");
  const Writer::Ref minus_two = w.Int(-2);
  const Writer::Ref d = w.Key("d");
  // Shared objects: the same key, integer, UID and boolean again.
  EXPECT_EQ(a, w.Key("a"));
  EXPECT_EQ(one, w.Int(1));
  EXPECT_EQ(uid, w.Uid(300));
  EXPECT_EQ(items[0], w.Bool(true));
  const Writer::Ref pairs[] = {a, one, b, uid, c, list, d, minus_two};
  const QByteArray out = w.Finish(w.Dict(pairs, 4));
  EXPECT_EQ(HandWritten().toHex(' ').toStdString(), out.toHex(' ').toStdString());

  // An independent reader agrees.
  auto r = RunProgram("python3", {"-c", R"(
import plistlib, sys
d = plistlib.loads(sys.stdin.buffer.read())
print(d['a'], d['b'].data, d['c'], d['d'])
)"},
                      out);
  ASSERT_EQ(0, r.exit_code) << r.err.toStdString();
  EXPECT_EQ("1 300 [True, 'h\xc3\xa9'] -2\n", r.out.toStdString());
}

TEST(BinaryPlistTest, ReaderReadsHandWrittenBytes) {
  const QByteArray bytes = HandWritten();
  Reader r;
  ASSERT_TRUE(r.Open(bytes.constData(), static_cast<size_t>(bytes.size())));
  EXPECT_EQ(11u, r.object_count());
  const Reader::Object top = r.Get(r.top());
  ASSERT_EQ(Type::kDict, top.type);
  EXPECT_EQ(4u, top.count);

  std::optional<Reader::Object> a = r.Find(top, u"a");
  ASSERT_TRUE(a);
  EXPECT_EQ(Type::kInt, a->type);
  EXPECT_EQ(1, a->value);
  std::optional<Reader::Object> b = r.Find(top, u"b");
  ASSERT_TRUE(b);
  EXPECT_EQ(Type::kUid, b->type);
  EXPECT_EQ(300u, b->uid);
  std::optional<Reader::Object> c = r.Find(top, u"c");
  ASSERT_TRUE(c);
  ASSERT_EQ(Type::kArray, c->type);
  ASSERT_EQ(2u, c->count);
  EXPECT_EQ(Type::kBool, r.Item(*c, 0).type);
  EXPECT_EQ(1, r.Item(*c, 0).value);
  EXPECT_EQ(QString::fromUtf8("h\xc3\xa9"), Reader::Text(r.Item(*c, 1)));
  EXPECT_TRUE(Reader::TextEquals(r.Item(*c, 1), QString::fromUtf8("h\xc3\xa9")));
  EXPECT_FALSE(Reader::TextEquals(r.Item(*c, 1), u"he"));
  EXPECT_EQ(Type::kInvalid, r.Item(*c, 2).type);  // past the end
  std::optional<Reader::Object> d = r.Find(top, u"d");
  ASSERT_TRUE(d);
  EXPECT_EQ(-2, d->value);
  EXPECT_FALSE(r.Find(top, u"e"));
  EXPECT_FALSE(r.Find(top, u"aa"));
  EXPECT_FALSE(r.Find(*c, u"a"));  // not a dictionary
}

// Sizes from 15 up go after the marker as an integer object; integers take
// 1, 2, 4 or 8 bytes (8 signed), 16 when Python needs them; references grow
// to two bytes past 256 objects. Python writes, we read.
TEST(BinaryPlistTest, ReadsWhatPythonWrites) {
  auto r = RunProgram("python3", {"-c", R"(
import plistlib, sys
U = plistlib.UID
d = {'long': 'x' * 300, 'wide': '\u7231' * 20, 'ints': [0, 255, 256, 65536, 2**32, -1, 2**63 + 5],
     'many': ['s%d' % i for i in range(400)], 'uid': U(70000), 'f': False, 'real': 1.5}
sys.stdout.buffer.write(plistlib.dumps(d, fmt=plistlib.FMT_BINARY))
)"});
  ASSERT_EQ(0, r.exit_code) << r.err.toStdString();
  Reader p;
  ASSERT_TRUE(p.Open(r.out.constData(), static_cast<size_t>(r.out.size())));
  const Reader::Object top = p.Get(p.top());
  ASSERT_EQ(Type::kDict, top.type);
  EXPECT_EQ(QString(300, QLatin1Char('x')), Reader::Text(*p.Find(top, u"long")));
  EXPECT_EQ(QString(20, QChar(0x7231)), Reader::Text(*p.Find(top, u"wide")));
  const Reader::Object ints = *p.Find(top, u"ints");
  ASSERT_EQ(7u, ints.count);
  const int64_t want[] = {0, 255, 256, 65536, int64_t{1} << 32, -1};
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(want[i], p.Item(ints, i).value) << i;
  // 2^63 + 5 only fits as unsigned 64 bits: its two's complement, as the
  // unsigned reader before gave it.
  EXPECT_EQ(Type::kInt, p.Item(ints, 6).type);
  EXPECT_EQ(static_cast<int64_t>((uint64_t{1} << 63) + 5), p.Item(ints, 6).value);
  const Reader::Object many = *p.Find(top, u"many");
  ASSERT_EQ(400u, many.count);
  EXPECT_EQ("s399", Reader::Text(p.Item(many, 399)));
  EXPECT_EQ(70000u, p.Find(top, u"uid")->uid);
  EXPECT_EQ(Type::kBool, p.Find(top, u"f")->type);
  EXPECT_EQ(0, p.Find(top, u"f")->value);
  EXPECT_EQ(Type::kOther, p.Find(top, u"real")->type);
}

// We write, Python reads: wide strings, long containers, two-byte
// references, offsets past 64 KiB, 8-byte UIDs.
TEST(BinaryPlistTest, PythonReadsALargeListWeWrite) {
  Writer w;
  std::vector<Writer::Ref> items;
  for (int i = 0; i < 5000; ++i) {
    items.push_back(w.String(i % 2 ? QStringLiteral("odd %1 \u00e9\u7231").arg(i)
                                   : QStringLiteral("even %1 with some length").arg(i)));
  }
  items.push_back(w.Uid(uint64_t{1} << 40));
  items.push_back(w.Int(INT64_MIN));
  items.push_back(w.Int(INT64_MAX));
  items.push_back(w.String(u""));
  const QByteArray out = w.Finish(w.Array(items.data(), items.size()));
  ASSERT_GT(out.size(), 65536);
  auto r = RunProgram("python3", {"-c", R"(
import plistlib, sys
a = plistlib.loads(sys.stdin.buffer.read())
print(len(a), a[0], a[4999], a[5000].data, a[5001], a[5002], repr(a[5003]))
)"},
                      out);
  ASSERT_EQ(0, r.exit_code) << r.err.toStdString();
  EXPECT_EQ(
      "5004 even 0 with some length odd 4999 \xc3\xa9\xe7\x88\xb1 1099511627776 "
      "-9223372036854775808 9223372036854775807 ''\n",
      r.out.toStdString());

  Reader p;
  ASSERT_TRUE(p.Open(out.constData(), static_cast<size_t>(out.size())));
  const Reader::Object list = p.Get(p.top());
  ASSERT_EQ(5004u, list.count);
  EXPECT_EQ(QStringLiteral("odd 4999 \u00e9\u7231"), Reader::Text(p.Item(list, 4999)));
  EXPECT_EQ(INT64_MIN, p.Item(list, 5001).value);
  const QString empty = Reader::Text(p.Item(list, 5003));
  EXPECT_TRUE(empty.isEmpty() && !empty.isNull());
}

// Damaged and hostile inputs: each gives false from Open or an invalid
// object where it is read, never a read outside the bytes.
TEST(BinaryPlistTest, HostileBytesAreRefusedWhereTheyAreRead) {
  const QByteArray good = HandWritten();
  const qsizetype trailer = good.size() - 32;
  auto with = [&](qsizetype at, std::initializer_list<int> values) {
    QByteArray bytes = good;
    for (int v : values) bytes[at++] = static_cast<char>(v);
    return bytes;
  };
  struct Case {
    const char* name;
    QByteArray bytes;
  };
  const Case unopenable[] = {
      {"empty", QByteArray()},
      {"wrong magic", with(0, {'b', 'p', 'l', 'i', 's', 't', '0', '1'})},
      {"xml", QByteArray("<?xml version=\"1.0\"?><plist><dict/></plist>")},
      {"offset width 0", with(trailer + 6, {0})},
      {"offset width 9", with(trailer + 6, {9})},
      {"reference width 0", with(trailer + 7, {0})},
      {"no objects", with(trailer + 15, {0})},
      {"huge object count", with(trailer + 8, {0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})},
      {"count past the table", with(trailer + 15, {12})},
      {"top out of range", with(trailer + 23, {11})},
      {"table past the trailer", with(trailer + 31, {60})},
      {"table offset inside the header", with(trailer + 31, {4})},
      {"huge table offset", with(trailer + 24, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xC0})},
  };
  for (const Case& c : unopenable) {
    Reader r;
    EXPECT_FALSE(r.Open(c.bytes.constData(), static_cast<size_t>(c.bytes.size()))) << c.name;
  }

  // Objects that open but do not read: object 1 ("a"'s value) or the
  // top dictionary spoilt in place.
  struct Spoilt {
    const char* name;
    QByteArray bytes;
    uint64_t object;
  };
  const qsizetype table = 48;
  const Spoilt spoilt[] = {
      {"offset inside the header", with(table + 1, {3}), 1},
      {"offset into the table", with(table + 1, {50}), 1},
      {"offset past the end", with(table + 1, {250}), 1},
      {"unknown marker 0x7", with(10, {0x71}), 1},
      {"unknown marker 0x9", with(10, {0x91}), 1},
      {"integer of 32 bytes", with(10, {0x15}), 1},
      {"integer past the objects", with(39, {0x14}), 10},
      {"UID of 16 bytes", with(14, {0x8F}), 3},
      {"string past the objects", with(34, {0x5F, 0x10, 0x40}), 9},
      {"string size not an integer", with(34, {0x5F, 0x51}), 9},
      {"string size of 16 bytes", with(34, {0x5F, 0x14}), 9},
      {"huge UTF-16 size", with(25, {0x6F, 0x13, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}),
       8},
      {"huge dictionary", with(25, {0xDF, 0x13, 0x40, 0, 0, 0, 0, 0, 0, 0}), 8},
      {"dictionary past the objects", with(39, {0xDF, 0x10, 0x05}), 10},
      {"16-byte integer beyond 64 bits",
       with(25, {0x14, 0, 0, 0, 0, 0, 0, 0, 1}), 8},
  };
  for (const Spoilt& c : spoilt) {
    Reader r;
    ASSERT_TRUE(r.Open(c.bytes.constData(), static_cast<size_t>(c.bytes.size()))) << c.name;
    EXPECT_EQ(Type::kInvalid, r.Get(c.object).type) << c.name;
  }

  // A reference out of range reads as invalid; a dictionary holding itself
  // is read one level at a time.
  {
    const QByteArray bytes = with(39 + 5, {0x0B});  // "a" -> object 11
    Reader r;
    ASSERT_TRUE(r.Open(bytes.constData(), static_cast<size_t>(bytes.size())));
    std::optional<Reader::Object> a = r.Find(r.Get(r.top()), u"a");
    ASSERT_TRUE(a);
    EXPECT_EQ(Type::kInvalid, a->type);
  }
  {
    const QByteArray bytes = with(39 + 5, {0x0A});  // "a" -> the dictionary itself
    Reader r;
    ASSERT_TRUE(r.Open(bytes.constData(), static_cast<size_t>(bytes.size())));
    Reader::Object at = r.Get(r.top());
    for (int depth = 0; depth < 1000; ++depth) at = *r.Find(at, u"a");
    EXPECT_EQ(Type::kDict, at.type);
  }

  // Every cut and random changes of one to three bytes: no crash, no read
  // outside (the sanitizer builds watch the latter).
  auto walk = [](const QByteArray& bytes, size_t size) {
    Reader r;
    if (!r.Open(bytes.constData(), size)) return;
    for (uint64_t i = 0; i < r.object_count(); ++i) {
      const Reader::Object o = r.Get(i);
      if (Reader::IsString(o)) {
        EXPECT_LE(Reader::Text(o).size(), bytes.size());
      }
      const uint64_t refs = o.type == Type::kDict ? 2 * o.count : o.count;
      for (uint64_t k = 0; k < refs && (o.type == Type::kArray || o.type == Type::kDict); ++k) {
        r.Get(r.RefAt(o, k));
      }
      if (o.type == Type::kDict) r.Find(o, u"a");
    }
  };
  for (qsizetype cut = 0; cut < good.size(); ++cut) {
    // A cut copy, so that a read past its end is a read outside.
    const QByteArray part = good.left(cut);
    walk(part, static_cast<size_t>(part.size()));
  }
  std::mt19937 random(45);
  for (int round = 0; round < 20000; ++round) {
    QByteArray bytes = good;
    for (int flips = 1 + round % 3; flips > 0; --flips) {
      bytes[static_cast<qsizetype>(random() % static_cast<uint32_t>(bytes.size()))] =
          static_cast<char>(random());
    }
    walk(bytes, static_cast<size_t>(bytes.size()));
  }
}

}  // namespace
