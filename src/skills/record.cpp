#include "skills/record.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstring>
#include <functional>
#include <limits>
#include <type_traits>

#include <fmt/format.h>

#include "platform/atomic_file.hpp"
#include "platform/file.hpp"
#include "platform/path.hpp"
#include "skills/plan.hpp"
#include "skills/plugin.hpp"
#include "skills/stage.hpp"
#include "skills/trash.hpp"

namespace vr::skills {

namespace {

constexpr std::string_view kRecordHeader = "velmor-registry-sync-record 1\n";
constexpr char kHex[] = "0123456789abcdef";

void putText(std::string& out, std::string_view s) {
  if (s.empty()) {
    out += '%';
    return;
  }
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    if (c <= 0x20 || c == 0x7F || c == '%') {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else {
      out += ch;
    }
  }
}

template <class T>
void putNumber(std::string& out, T v, int base = 10) {
  char buf[32];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, base);
  out.append(buf, end);
}

// The value of each hex digit, -1 for any other byte.
constexpr auto kHexValue = [] {
  std::array<int8_t, 256> t{};
  t.fill(-1);
  for (int d = 0; d < 10; ++d) t['0' + d] = static_cast<int8_t>(d);
  for (int d = 0; d < 6; ++d) {
    t['a' + d] = static_cast<int8_t>(10 + d);
    t['A' + d] = static_cast<int8_t>(10 + d);
  }
  return t;
}();

int hexValue(char c) { return kHexValue[static_cast<unsigned char>(c)]; }

// Whether encodeRecordEntry writes the byte `c` of a text field as %XX.
bool escaped(unsigned char c) { return c <= 0x20 || c == 0x7F || c == '%'; }

// Whether the eight bytes of `chunk` are all decimal digits.
constexpr bool eightDigits(uint64_t chunk) {
  return ((chunk & 0xF0F0F0F0F0F0F0F0) | (((chunk + 0x0606060606060606) & 0xF0F0F0F0F0F0F0F0) >> 4)) ==
         0x3333333333333333;
}

// The value of eight decimal digits loaded little-endian (the first digit in
// the lowest byte), the digits checked by eightDigits.
constexpr uint64_t valueOfEightDigits(uint64_t chunk) {
  chunk = (chunk & 0x0F0F0F0F0F0F0F0F) * 2561 >> 8;
  chunk = (chunk & 0x00FF00FF00FF00FF) * 6553601 >> 16;
  return (chunk & 0x0000FFFF0000FFFF) * 42949672960001 >> 32;
}
static_assert(std::endian::native == std::endian::little,
              "valueOfEightDigits reads the first digit as the lowest byte");
static_assert(valueOfEightDigits(0x3837363534333231) == 12345678);  // "12345678"
static_assert(eightDigits(0x3837363534333231) && !eightDigits(0x3837363534333A31) && !eightDigits(0x383736353433332F));

// A digest's hex digit: its value, kUpper when upper case, kBad for any other
// byte.
constexpr uint8_t kUpper = 0x40;
constexpr uint8_t kBad = 0x80;
constexpr auto kDigit = [] {
  std::array<uint8_t, 256> t{};
  t.fill(kBad);
  for (int d = 0; d < 10; ++d) t['0' + d] = static_cast<uint8_t>(d);
  for (int d = 0; d < 6; ++d) {
    t['a' + d] = static_cast<uint8_t>(10 + d);
    t['A' + d] = static_cast<uint8_t>(kUpper | (10 + d));
  }
  return t;
}();

// Reads the fields of one line, separated by single spaces. `canonical` stays
// true while every field read is written as encodeRecordEntry writes it (the
// reader also takes upper-case hex digits, leading zeros, bytes left raw that
// the writer escapes, escapes the writer does not make and a space at the end):
// a canonical line is what encoding its entry gives, byte for byte.
struct Fields {
  std::string_view rest;
  bool canonical = true;
  bool next(std::string_view& field) {
    if (rest.empty()) return false;
    size_t sp = rest.find(' ');
    field = rest.substr(0, sp);
    if (sp == std::string_view::npos) {
      rest = std::string_view();
    } else {
      rest.remove_prefix(sp + 1);
      if (rest.empty()) canonical = false;  // a space at the end
    }
    return !field.empty();
  }
  bool text(std::string& out) {
    std::string_view f;
    if (!next(f)) return false;
    if (f == "%") {
      out.clear();
      return true;
    }
    size_t pct = f.find('%');
    out.assign(f.substr(0, pct));
    for (size_t i = 0; i < f.size(); ++i) {
      const auto c = static_cast<unsigned char>(f[i]);
      if (i < pct) {
        if (escaped(c)) canonical = false;
        continue;
      }
      if (c != '%') {
        if (escaped(c)) canonical = false;
        out += f[i];
        continue;
      }
      if (i + 2 >= f.size()) return false;
      int hi = hexValue(f[i + 1]), lo = hexValue(f[i + 2]);
      if (hi < 0 || lo < 0) return false;
      const auto b = static_cast<unsigned char>(hi << 4 | lo);
      if (!escaped(b) || f[i + 1] != kHex[hi] || f[i + 2] != kHex[lo]) canonical = false;
      out += static_cast<char>(b);
      i += 2;
    }
    return true;
  }
  // A whole field of digits in `Base` (and a leading '-' for a signed T), as
  // std::from_chars reads it: anything else or a value past T fails.
  template <unsigned Base = 10, class T>
  bool number(T& out) {
    const std::string_view r = rest;
    const bool negative = std::is_signed_v<T> && !r.empty() && r.front() == '-';
    using U = std::make_unsigned_t<T>;
    const uint64_t limit = negative ? uint64_t{std::numeric_limits<U>::max() / 2 + 1} : std::numeric_limits<T>::max();
    const size_t first = negative ? 1 : 0;
    size_t i = first;
    uint64_t v = 0;
    if constexpr (Base == 10) {
      // Up to 19 digits cannot pass 2^64: eight at a time, then one by one.
      size_t n = 0;
      for (; i + 8 <= r.size() && n + 8 <= 19; i += 8, n += 8) {
        uint64_t chunk = 0;
        std::memcpy(&chunk, r.data() + i, 8);
        if (!eightDigits(chunk)) break;
        v = v * 100000000 + valueOfEightDigits(chunk);
      }
      for (; i < r.size() && n < 19; ++i, ++n) {
        const unsigned d = static_cast<unsigned>(static_cast<unsigned char>(r[i])) - '0';
        if (d >= 10) break;
        v = v * 10 + d;
      }
      if (i == r.size() || r[i] == ' ') {
        if (v > limit) return false;
        return finishNumber(out, r, first, i, negative, v);
      }
      if (n < 19) return false;  // a byte that is no digit
      // More digits (leading zeros): the checked loop from the start.
      i = first;
      v = 0;
    }
    const uint64_t cutoff = limit / Base;
    const uint64_t cutlim = limit % Base;
    // As many digits as cannot pass any limit go without the check.
    constexpr size_t kUnchecked = Base == 10 ? 18 : 20;
    for (const size_t fast = std::min(r.size(), first + kUnchecked); i < fast && r[i] != ' '; ++i) {
      const unsigned d = static_cast<unsigned>(static_cast<unsigned char>(r[i])) - '0';
      if (d >= Base) return false;
      v = v * Base + d;
    }
    for (; i < r.size() && r[i] != ' '; ++i) {
      const unsigned d = static_cast<unsigned>(static_cast<unsigned char>(r[i])) - '0';
      if (d >= Base || v > cutoff || (v == cutoff && d > cutlim)) return false;
      v = v * Base + d;
    }
    // Within the unchecked digits only the limit itself can be passed.
    if (v > limit) return false;
    return finishNumber(out, r, first, i, negative, v);
  }
  // The value `v` of the digits r[first, i) read: stored, and the field and
  // its separator passed as next() goes.
  template <class T>
  bool finishNumber(T& out, std::string_view r, size_t first, size_t i, bool negative, uint64_t v) {
    using U = std::make_unsigned_t<T>;
    if (i == first) return false;  // an empty field, or '-' alone
    out = negative ? static_cast<T>(U{0} - static_cast<U>(v)) : static_cast<T>(v);
    // The writer's digits: no leading zero and no "-0".
    if (i - first > 1 ? r[first] == '0' : negative && v == 0) canonical = false;
    if (i == r.size()) {
      rest = std::string_view();
    } else {
      rest.remove_prefix(i + 1);
      if (rest.empty()) canonical = false;  // a space at the end
    }
    return true;
  }
  bool digest(core::Sha256::Digest& out) {
    std::string_view f;
    if (!next(f) || f.size() != 64) return false;
    // kDigit: the value of a hex digit, with kUpper for one the writer writes
    // in lower case and kBad for any other byte, all gathered in one word.
    unsigned seen = 0;
    for (size_t i = 0; i < 32; ++i) {
      const uint8_t hi = kDigit[static_cast<unsigned char>(f[2 * i])];
      const uint8_t lo = kDigit[static_cast<unsigned char>(f[2 * i + 1])];
      seen |= hi | lo;
      out[i] = static_cast<unsigned char>((hi & 0xF) << 4 | (lo & 0xF));
    }
    if (seen & kBad) return false;
    if (seen & kUpper) canonical = false;
    return true;
  }
};

// A recorded path: "." or a clean relative path that stays in the folder
// (isSafeRelativeFilePath(p) && cleanRegistryPath(p) == p, without building
// the clean path): every element non-empty, neither "." nor "..", without a
// backslash and within the bounds of a supporting file's path.
bool isRecordPath(std::string_view p) {
  if (p == ".") return true;
  if (p.empty() || p.size() > kMaxRelativePathBytes || platform::isAbsPath(p)) return false;
  size_t depth = 0;
  for (size_t start = 0;;) {
    const size_t end = std::min(p.find('/', start), p.size());
    const std::string_view elem = p.substr(start, end - start);
    if (elem.empty() || elem == "." || elem == ".." || elem.size() > kMaxNameBytes ||
        elem.find('\\') != std::string_view::npos)
      return false;
    ++depth;
    if (end == p.size()) break;
    start = end + 1;
  }
  return depth <= kMaxRelativePathDepth;
}

core::Sha256::Digest digestOf(std::string_view data) {
  core::Sha256 h;
  h.update(data);
  return h.finish();
}

RecordItem itemOf(std::string path, const platform::StatData& st) {
  RecordItem it;
  it.path = std::move(path);
  it.dir = st.kind == platform::EntryKind::Dir;
  it.mode = st.mode;
  it.size = it.dir ? 0 : st.size;
  it.ino = st.ino;
  it.mtimeNs = st.mtimeNs;
  it.ctimeNs = st.ctimeNs;
  return it;
}

// What one entry below a folder is, handed to the walk's visitor: the folder
// that holds it, its name there, its path below the top and its stat data.
using Visit = std::function<bool(const platform::DirHandle& in, const std::string& name, const std::string& rel,
                                 const platform::StatData& st)>;

// Depth first, names sorted, each folder before what it holds; false when the
// visitor stopped it, or at a folder that cannot be read or lies too deep.
bool walk(const platform::DirHandle& dir, const std::string& prefix, int depth, const Visit& visit) {
  if (depth > kMaxRecordDepth) return false;
  auto names = dir.names();
  if (!names) return false;
  for (const std::string& name : *names) {
    auto st = dir.statAt(name);
    if (!st) return false;
    std::string rel = prefix;
    if (!rel.empty()) rel += '/';
    rel += name;
    if (!visit(dir, name, rel, *st)) return false;
    if (st->kind == platform::EntryKind::Dir) {
      auto sub = dir.openAt(name);
      if (!sub || !walk(*sub, rel, depth + 1, visit)) return false;
    }
  }
  return true;
}

bool sameStat(const RecordItem& r, const platform::StatData& st, bool ctime) {
  if ((st.kind == platform::EntryKind::Dir) != r.dir) return false;
  if (!r.dir && st.kind != platform::EntryKind::Regular) return false;
  return st.mode == r.mode && st.ino == r.ino && st.mtimeNs == r.mtimeNs && (!ctime || st.ctimeNs == r.ctimeNs) &&
         (r.dir || st.size == r.size);
}

// The order of the items of an entry, by their paths: byte order with '/'
// below every other byte, the order of the element lists, which is the
// walk's (names sorted, a folder before what it holds).
bool walkOrder(std::string_view a, std::string_view b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    if (a[i] == b[i]) continue;
    if (a[i] == '/') return true;
    if (b[i] == '/') return false;
    return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]);
  }
  return a.size() < b.size();
}

}  // namespace

std::string encodeRecordEntry(const RecordEntry& e) {
  std::string out;
  out.reserve(64 + e.items.size() * 140);
  putText(out, e.name);
  out += ' ';
  putText(out, e.id);
  out += ' ';
  putNumber(out, e.version);
  out += ' ';
  putNumber(out, e.items.size());
  for (const RecordItem& it : e.items) {
    out += ' ';
    putText(out, it.path);
    out += it.dir ? " d " : " f ";
    putNumber(out, it.mode, 8);
    out += ' ';
    putNumber(out, it.size);
    out += ' ';
    putNumber(out, it.ino);
    out += ' ';
    putNumber(out, it.mtimeNs);
    out += ' ';
    putNumber(out, it.ctimeNs);
    out += ' ';
    if (it.dir) {
      out += '-';
    } else {
      for (unsigned char b : it.hash) {
        out += kHex[b >> 4];
        out += kHex[b & 0xF];
      }
    }
  }
  out += '\n';
  return out;
}

std::optional<RecordEntry> decodeRecordEntry(std::string_view line, bool* canonical) {
  if (!line.ends_with('\n')) return std::nullopt;
  line.remove_suffix(1);
  Fields f{line};
  RecordEntry e;
  size_t n = 0;
  if (!f.text(e.name) || !f.text(e.id) || !f.number(e.version) || !f.number(n)) return std::nullopt;
  if (!isSafeSkillName(e.name) || n == 0 || n > kMaxRecordItems) return std::nullopt;
  e.items.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    RecordItem& it = e.items.emplace_back();
    std::string_view kind;
    if (!f.text(it.path) || !f.next(kind) || !f.number<8>(it.mode) || !f.number(it.size) || !f.number(it.ino) ||
        !f.number(it.mtimeNs) || !f.number(it.ctimeNs))
      return std::nullopt;
    if (kind == "d") {
      it.dir = true;
      std::string_view dash;
      if (!f.next(dash) || dash != "-") return std::nullopt;
    } else if (kind == "f") {
      if (!f.digest(it.hash)) return std::nullopt;
    } else {
      return std::nullopt;
    }
    if (!isRecordPath(it.path) || (i == 0) != (it.path == ".") || (i == 0 && !it.dir)) return std::nullopt;
  }
  if (!f.rest.empty()) return std::nullopt;
  if (canonical) *canonical = f.canonical;
  return e;
}

std::string encodeRecord(const std::vector<RecordEntry>& entries) {
  std::string out(kRecordHeader);
  for (const RecordEntry& e : entries) out += encodeRecordEntry(e);
  return out;
}

namespace {

// The entries of a record file with the line of each, empty where the line
// is not canonical (decodeRecordEntry): nullopt when any part is malformed.
std::optional<std::vector<std::pair<RecordEntry, std::string_view>>> decodeRecordLines(std::string_view text) {
  if (!text.starts_with(kRecordHeader)) return std::nullopt;
  text.remove_prefix(kRecordHeader.size());
  std::vector<std::pair<RecordEntry, std::string_view>> out;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    if (nl == std::string_view::npos) return std::nullopt;
    const std::string_view line = text.substr(0, nl + 1);
    bool canonical = false;
    auto e = decodeRecordEntry(line, &canonical);
    if (!e) return std::nullopt;
    out.emplace_back(std::move(*e), canonical ? line : std::string_view());
    text.remove_prefix(nl + 1);
  }
  return out;
}

}  // namespace

std::optional<std::vector<RecordEntry>> decodeRecord(std::string_view text) {
  auto lines = decodeRecordLines(text);
  if (!lines) return std::nullopt;
  std::vector<RecordEntry> out;
  out.reserve(lines->size());
  for (auto& [e, line] : *lines) out.push_back(std::move(e));
  return out;
}

core::Result<RecordEntry> captureEntry(const platform::DirHandle& parent, const std::string& name,
                                       const FileHashes* hashes) {
  auto dir = parent.openAt(name);
  if (!dir) return core::fail(dir.error());
  auto top = dir->stat();
  if (!top) return core::fail(top.error());
  RecordEntry e;
  e.name = name;
  e.items.push_back(itemOf(".", *top));
  std::optional<core::Error> err;
  bool whole =
      walk(*dir, "", 1,
           [&](const platform::DirHandle& in, const std::string& entry, const std::string& rel,
               const platform::StatData& st) {
             if (e.items.size() >= kMaxRecordItems) {
               err = core::errorf("{}: more than {} entries", dir->path(), kMaxRecordItems);
               return false;
             }
             if (st.kind != platform::EntryKind::Dir && st.kind != platform::EntryKind::Regular) {
               err = core::errorf("{}: neither a folder nor a regular file", platform::joinPath(in.path(), entry));
               return false;
             }
             RecordItem it = itemOf(rel, st);
             if (!it.dir) {
               auto known = hashes ? hashes->find(rel) : FileHashes::const_iterator();
               if (hashes && known != hashes->end()) {
                 it.hash = known->second;
               } else {
                 auto data = in.readRegularAt(entry, kMaxRecordedFileBytes);
                 if (!data) {
                   err = data.error();
                   return false;
                 }
                 it.hash = digestOf(*data);
               }
             }
             e.items.push_back(std::move(it));
             return true;
           });
  if (!whole) return core::fail(err ? *err : core::errorf("failed to read {}", dir->path()));
  return e;
}

std::optional<RecordEntry> statWritten(const std::string& folder, const FileHashes& hashes) {
  if (hashes.empty() || hashes.size() >= kMaxRecordItems) return std::nullopt;
  auto dir = platform::DirHandle::open(folder);
  if (!dir) return std::nullopt;
  auto top = dir->stat();
  if (!top || top->kind != platform::EntryKind::Dir) return std::nullopt;
  // Every file written and every folder on the way to one, in walk order.
  std::vector<std::string_view> paths;
  paths.reserve(hashes.size() * 2);
  for (const auto& [path, digest] : hashes) {
    const std::string_view p = path;
    if (!isRecordPath(p) || p == "." || static_cast<size_t>(std::count(p.begin(), p.end(), '/')) >= kMaxRecordDepth)
      return std::nullopt;
    for (size_t slash = p.find('/'); slash != std::string_view::npos; slash = p.find('/', slash + 1))
      paths.push_back(p.substr(0, slash));
    paths.push_back(p);
  }
  std::sort(paths.begin(), paths.end(), walkOrder);
  paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
  if (paths.size() >= kMaxRecordItems) return std::nullopt;

  RecordEntry e;
  e.name = platform::baseName(folder);
  e.items.reserve(paths.size() + 1);
  e.items.push_back(itemOf(".", *top));
  std::vector<uint64_t> inodes{top->ino};
  inodes.reserve(paths.size() + 1);
  for (std::string_view p : paths) {
    std::string path(p);
    auto st = dir->statAt(path);
    if (!st) return std::nullopt;
    auto written = hashes.find(path);
    const bool file = written != hashes.end();
    if (st->kind != (file ? platform::EntryKind::Regular : platform::EntryKind::Dir)) return std::nullopt;
    RecordItem& it = e.items.emplace_back(itemOf(std::move(path), *st));
    if (file) it.hash = written->second;
    inodes.push_back(st->ino);
  }
  // Two paths of one entry (names that a file system folds together): what
  // the folder holds is for the walk to say.
  std::sort(inodes.begin(), inodes.end());
  if (std::adjacent_find(inodes.begin(), inodes.end()) != inodes.end()) return std::nullopt;
  return e;
}

namespace {

// The first check of verifyEntry alone: whether every item of `e` has the
// stat data recorded (the folder's status change time only with
// `folderCtime`), each looked at with one lstat from `parent`, in the
// entry's order (a folder before what it holds), without opening a folder.
// The folder's status change time now when they have; nullopt otherwise.
std::optional<int64_t> sameStatData(const platform::DirHandle& parent, const RecordEntry& e, bool folderCtime) {
  if (e.items.empty()) return std::nullopt;
  std::string path = e.name;
  auto top = parent.statAt(path);
  if (!top || !sameStat(e.items[0], *top, folderCtime)) return std::nullopt;
  // Each item from the skills folder's descriptor: the entry's own folder
  // and every folder below it were just found by lstat to be the very
  // folders recorded (the same inode, not a link), before what they hold.
  path += '/';
  const size_t base = path.size();
  for (size_t i = 1; i < e.items.size(); ++i) {
    path.resize(base);
    path += e.items[i].path;
    auto st = parent.statAt(path);
    if (!st || !sameStat(e.items[i], *st, true)) return std::nullopt;
  }
  return top->ctimeNs;
}

// verifyEntry where the stat data differ: the same entries, kinds and modes,
// and the content decides where the stat data of a file differ.
std::optional<RecordEntry> walkedEntry(const platform::DirHandle& parent, const RecordEntry& e) {
  if (e.items.empty()) return std::nullopt;
  auto dir = parent.openAt(e.name);
  if (!dir) return std::nullopt;
  auto top = dir->stat();
  if (!top || top->kind != platform::EntryKind::Dir || top->mode != e.items[0].mode) return std::nullopt;
  RecordEntry now;
  now.name = e.name;
  now.id = e.id;
  now.version = e.version;
  now.items.reserve(e.items.size());
  now.items.push_back(itemOf(".", *top));
  size_t at = 1;
  bool whole = walk(*dir, "", 1,
                    [&](const platform::DirHandle& in, const std::string& entry, const std::string& rel,
                        const platform::StatData& st) {
                      if (at >= e.items.size()) return false;
                      const RecordItem& want = e.items[at++];
                      if (want.path != rel || want.mode != st.mode) return false;
                      if (want.dir ? st.kind != platform::EntryKind::Dir : st.kind != platform::EntryKind::Regular)
                        return false;
                      RecordItem it = itemOf(rel, st);
                      if (!want.dir) {
                        if (st.size != want.size) return false;
                        if (!sameStat(want, st, true)) {
                          auto data = in.readRegularAt(entry, want.size);
                          if (!data || digestOf(*data) != want.hash) return false;
                        }
                        it.hash = want.hash;
                      }
                      now.items.push_back(std::move(it));
                      return true;
                    });
  if (!whole || at != e.items.size()) return std::nullopt;
  return now;
}

}  // namespace

std::optional<RecordEntry> verifyEntry(const platform::DirHandle& parent, const RecordEntry& e, bool folderCtime) {
  // The usual case: nothing changed since the write, by the stat data alone.
  if (auto ctime = sameStatData(parent, e, folderCtime)) {
    RecordEntry now = e;
    now.items[0].ctimeNs = *ctime;
    return now;
  }
  return walkedEntry(parent, e);
}

void takeJournalled(std::vector<Metadata>& recorded, const std::vector<Metadata>& journal) {
  if (journal.empty()) return;
  std::erase_if(recorded, [&](const Metadata& m) {
    return std::any_of(journal.begin(), journal.end(),
                       [&](const Metadata& j) { return j.name == m.name || j.id == m.id; });
  });
  recorded.insert(recorded.end(), journal.begin(), journal.end());
}

bool holdsOnly(const std::string& dir, const std::string& file, std::string_view text) {
  auto handle = platform::DirHandle::open(dir);
  if (!handle) return false;
  auto names = handle->names();
  if (!names) return false;
  std::erase_if(*names, [](const std::string& n) { return isOwnLeftover(n); });
  if (names->empty()) return true;
  if (*names != std::vector<std::string>{file}) return false;
  auto data = handle->readRegularAt(file, text.size());
  return data && *data == text;
}

RecordPaths recordPaths(const std::string& registryDir, const std::string& syncRoot) {
  auto resolved = platform::resolvedPath(syncRoot);
  std::string key = core::sha256Hex(platform::cleanPath(resolved ? *resolved : syncRoot));
  std::string folder = platform::joinPath(registryDir, std::string(kStateFolderName));
  return RecordPaths{folder, platform::joinPath(folder, fmt::format("skills-{}.rec", key)),
                     platform::joinPath(folder, fmt::format("skills-{}.journal", key))};
}

void RunRecord::load(const RecordPaths& paths, const std::string& destDir) {
  std::lock_guard lock(mu_);
  paths_ = paths;
  if (auto dest = platform::DirHandle::open(destDir)) dest_.emplace(std::move(*dest));
  // The state folder is opened without following a link; both files are
  // read only when they are regular files (a FIFO is never waited on).
  auto folder = platform::DirHandle::open(paths_.folder);
  if (!folder) return;
  if (auto text = folder->readRegularAt(platform::baseName(paths_.record), kMaxRecordBytes)) {
    recordText_ = std::move(*text);
    // The lines kept are views of recordText_, which stays as read.
    if (auto entries = decodeRecordLines(recordText_)) {
      recorded_.reserve(entries->size());
      for (auto& item : *entries) {
        std::string name = item.first.name;
        recorded_.insert_or_assign(std::move(name),
                                   Recorded{std::make_shared<const RecordEntry>(std::move(item.first)), item.second});
      }
    } else {
      recordText_.clear();
    }
  }
  auto info = folder->statAt(platform::baseName(paths_.journal));
  journalSeen_ = static_cast<bool>(info);
  if (auto text = folder->readRegularAt(platform::baseName(paths_.journal), kMaxRecordBytes)) {
    // One line per move; a line cut short by a kill is left out.
    std::string_view rest = *text;
    while (!rest.empty()) {
      size_t nl = rest.find('\n');
      if (nl == std::string_view::npos) break;
      if (auto e = decodeRecordEntry(rest.substr(0, nl + 1))) {
        auto& list = journaled_[e->name];
        list.insert(list.begin(), std::make_shared<const RecordEntry>(std::move(*e)));
      }
      rest.remove_prefix(nl + 1);
    }
  }
}

RunRecord::EntryPtr RunRecord::verified(const platform::DirHandle& dest, const EntryPtr& e, bool folderCtime) {
  if (auto ctime = sameStatData(dest, *e, folderCtime)) {
    if (*ctime == e->items[0].ctimeNs) return e;
    auto now = std::make_shared<RecordEntry>(*e);
    now->items[0].ctimeNs = *ctime;
    return now;
  }
  auto now = walkedEntry(dest, *e);
  if (!now) return nullptr;
  return std::make_shared<const RecordEntry>(std::move(*now));
}

RunRecord::EntryPtr RunRecord::provenEntry(const std::string& name) {
  {
    std::lock_guard lock(mu_);
    if (auto hit = checked_.find(name); hit != checked_.end()) return hit->second;
  }
  EntryPtr found;
  bool byJournal = false;
  if (dest_) {
    const platform::DirHandle& dest = *dest_;
    // What this run wrote itself, then the journal, then the record.
    EntryPtr own;
    {
      std::lock_guard lock(mu_);
      if (auto w = written_.find(name); w != written_.end()) own = w->second;
    }
    if (own) found = verified(dest, own, true);
    // Read-only from here on: these maps are filled by load() alone.
    if (auto j = journaled_.find(name); j != journaled_.end())
      for (size_t k = 0; !found && k < j->second.size(); ++k) {
        found = verified(dest, j->second[k], false);
        byJournal = found != nullptr;
      }
    if (!found)
      if (auto r = recorded_.find(name); r != recorded_.end()) found = verified(dest, r->second.entry, true);
  }
  std::lock_guard lock(mu_);
  checked_.insert_or_assign(name, found);
  if (byJournal) byJournal_.insert(name);
  return found;
}

std::optional<Metadata> RunRecord::proven(const std::string& name) {
  auto e = provenEntry(name);
  if (!e) return std::nullopt;
  return Metadata{.id = e->id, .name = e->name, .version = e->version};
}

bool RunRecord::current(const std::string& name, const std::string& id, int64_t version) {
  auto e = provenEntry(name);
  return e && e->id == id && e->version == version;
}

std::vector<Metadata> RunRecord::journalSkills() {
  std::vector<std::string> names;
  for (const auto& [name, list] : journaled_)
    if (name != kSyncSkillsName) names.push_back(name);
  std::sort(names.begin(), names.end());
  std::vector<Metadata> out;
  for (const std::string& name : names) {
    auto e = provenEntry(name);
    if (!e) continue;
    // Proven by a line of the journal, not only by the record.
    std::lock_guard lock(mu_);
    if (byJournal_.contains(name)) out.push_back(Metadata{.id = e->id, .name = e->name, .version = e->version});
  }
  return out;
}

core::Status RunRecord::remove(const std::string& name) {
  const bool ours = provenEntry(name) != nullptr;
  if (!dest_) return {};  // no skills folder: nothing to remove
  std::string path = platform::joinPath(dest_->path(), name);
  {
    std::lock_guard lock(mu_);
    checked_.erase(name);
  }
  if (ours || trash_ == nullptr) return atomicRemoveAll(path);
  // Nothing there: nothing to keep (and no trash folder made for it).
  if (auto info = platform::lstatPath(path); !info && core::isNotExist(info.error())) return {};
  std::lock_guard lock(mu_);
  size_t before = trash_->count();
  auto st = trash_->keep(path);
  trashed_ += trash_->count() - before;
  return st;
}

size_t RunRecord::trashed() const {
  std::lock_guard lock(mu_);
  return trashed_;
}

void RunRecord::staged(const std::string& stagedDir, const Metadata& meta, const FileHashes& hashes) {
  std::optional<RecordEntry> e = statWritten(stagedDir, hashes);
  if (!e) {
    auto parent = platform::DirHandle::open(platform::dirName(stagedDir));
    if (!parent) return;
    auto walked = captureEntry(*parent, platform::baseName(stagedDir), &hashes);
    if (!walked) return;  // not recorded: the next run writes it again
    e = std::move(*walked);
  }
  e->name = meta.name;
  e->id = meta.id;
  e->version = meta.version;
  std::lock_guard lock(mu_);
  written_.erase(meta.name);
  pending_.insert_or_assign(meta.name, std::move(*e));
}

core::Status RunRecord::ensureFolder() {
  if (folderReady_) return {};
  if (auto info = platform::lstatPath(paths_.folder)) {
    if (info->isSymlink) return core::fail(linkRefusal(paths_.folder));
    if (!info->isDir) return core::fail(core::errorf("refusing to use {}: it is not a folder", paths_.folder));
  } else if (auto st = platform::mkdirAll(paths_.folder, 0700); !st) {
    return st;
  }
  folderReady_ = true;
  return {};
}

void RunRecord::beforeMove(const std::string& name) {
  std::lock_guard lock(mu_);
  auto e = pending_.find(name);
  if (e == pending_.end() || paths_.journal.empty()) return;
  // A journal that cannot be written costs only this: after a kill, the
  // folder is taken for a stranger's and kept in the trash.
  if (!ensureFolder()) return;
  (void)platform::appendToFile(paths_.journal, encodeRecordEntry(e->second), 0600);
  journalSeen_ = true;
}

void RunRecord::moved(const std::string& name) {
  std::lock_guard lock(mu_);
  auto e = pending_.find(name);
  if (e == pending_.end()) return;
  RecordEntry entry = std::move(e->second);
  pending_.erase(e);
  checked_.erase(name);
  if (!dest_) return;
  auto st = dest_->statAt(name);
  if (!st || st->kind != platform::EntryKind::Dir || st->ino != entry.items[0].ino) return;
  entry.items[0].ctimeNs = st->ctimeNs;
  written_.insert_or_assign(name, std::make_shared<const RecordEntry>(std::move(entry)));
}

void RunRecord::captureWritten(const std::string& name, const std::string& id, int64_t version) {
  if (!dest_) return;
  auto e = captureEntry(*dest_, name, nullptr);
  std::lock_guard lock(mu_);
  checked_.erase(name);
  if (!e) {
    written_.erase(name);
    return;
  }
  e->id = id;
  e->version = version;
  written_.insert_or_assign(name, std::make_shared<const RecordEntry>(std::move(*e)));
}

core::Status RunRecord::write(const std::vector<Metadata>& meta) {
  std::vector<EntryPtr> entries;
  entries.reserve(meta.size());
  for (const Metadata& m : meta) {
    EntryPtr e;
    {
      std::lock_guard lock(mu_);
      if (auto w = written_.find(m.name); w != written_.end()) e = w->second;
    }
    if (!e) e = provenEntry(m.name);
    if (!e || e->id != m.id || e->version != m.version) continue;
    entries.push_back(std::move(e));
  }
  // An entry as it was read comes back as its line (the usual case: every
  // entry of an unchanged sync), the others encoded.
  std::string text(kRecordHeader);
  text.reserve(recordText_.size());
  for (const EntryPtr& e : entries) {
    auto r = recorded_.find(e->name);
    if (r != recorded_.end() && !r->second.line.empty() && (r->second.entry == e || *r->second.entry == *e))
      text += r->second.line;
    else
      text += encodeRecordEntry(*e);
  }
  std::lock_guard lock(mu_);
  if (text == recordText_ && !journalSeen_) return {};
  if (auto st = ensureFolder(); !st) return st;
  if (auto st = platform::replaceFile(
          paths_.record, text, {.pattern = ".skills-record-*.tmp", .mode = 0600},
          [](platform::ReplaceStep, const std::string&, const core::Error& cause) { return cause; });
      !st)
    return st;
  recordText_ = std::move(text);
  if (auto st = platform::removeFile(paths_.journal); !st && !core::isNotExist(st.error())) return st;
  journalSeen_ = false;
  return {};
}

}  // namespace vr::skills
