/*
 * Orders front-matter keys naturally and rebuilds JSON objects in that order. naturalLess compares
 * keys as code point sequences, taking plain ASCII strings as they are and decoding others first.
 * sortedMoved walks a value recursively and reorders each object's members with a stable bottom-up
 * merge sort over member indexes. That sort stays in bounds even when a comparison is not a strict
 * weak order.
 */
#include "skills/natural_order.hpp"

#include <utf8proc.h>

#include <algorithm>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "core/strings.hpp"

namespace vr::skills {

namespace {

using Json = nlohmann::ordered_json;

// Code points of `s`; each byte of an invalid sequence stands for U+FFFD.
std::vector<char32_t> codePoints(std::string_view s) {
  std::vector<char32_t> out;
  // Each byte gives at most one code point, so the byte count is enough room.
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    char32_t cp = 0;
    size_t n = core::decodeUtf8(s, i, cp);
    out.push_back(n == 0 ? char32_t{0xFFFD} : cp);
    // An undecodable byte is consumed alone, so decoding resumes at the very next byte.
    i += n == 0 ? 1 : n;
  }
  return out;
}

bool isLetter(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(c))) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
      return true;
    default:
      return false;
  }
}

bool isDigit(char32_t c) {
  if (c < 0x80) return c >= '0' && c <= '9';
  return utf8proc_category(static_cast<utf8proc_int32_t>(c)) == UTF8PROC_CATEGORY_ND;
}

// Stable merge sort that stays in bounds whatever the comparison answers
// (keys come from outside; the natural order is not guaranteed to be a
// strict weak order for every input).
template <class Less>
void mergeSort(std::vector<size_t>& v, Less less) {
  std::vector<size_t> buf(v.size());
  for (size_t width = 1; width < v.size(); width *= 2) {
    for (size_t lo = 0; lo < v.size(); lo += 2 * width) {
      size_t mid = std::min(lo + width, v.size()), hi = std::min(lo + 2 * width, v.size());
      // A right element goes first only when strictly less, which keeps equal keys in their
      // original order.
      size_t i = lo, j = mid, k = lo;
      while (i < mid && j < hi) buf[k++] = less(v[j], v[i]) ? v[j++] : v[i++];
      while (i < mid) buf[k++] = v[i++];
      while (j < hi) buf[k++] = v[j++];
    }
    // Every index was written into buf during the pass, so the swap makes it the input of the
    // next, wider pass.
    v.swap(buf);
  }
}

// The natural order over two code point sequences (ASCII bytes or decoded
// UTF-8), so plain ASCII keys need no decoding.
template <class Seq>
bool naturalLessSeq(const Seq& ar, const Seq& br) {
  auto at = [](const Seq& s, size_t i) {
    // Bytes of a string_view are made unsigned first, so a byte 0xC3 becomes U+00C3 rather than a
    // negative value.
    return static_cast<char32_t>(static_cast<std::make_unsigned_t<std::remove_cvref_t<decltype(s[0])>>>(s[i]));
  };
  bool digits = false;
  for (size_t i = 0; i < ar.size() && i < br.size(); ++i) {
    char32_t a = at(ar, i), b = at(br, i);
    if (a == b) {
      // Remembers whether the shared prefix ends in a digit, which decides below whether a letter
      // or a non-letter comes first.
      digits = isDigit(a);
      continue;
    }
    bool al = isLetter(a), bl = isLetter(b);
    if (al && bl) return a < b;
    // After a shared digit a letter sorts first ("1a" before "12"); otherwise the non-letter does
    // ("a1" before "ab").
    if (al || bl) return digits ? al : bl;
    // Numeric runs; a run of zeros after other digits continues that number.
    uint64_t an = 0, bn = 0;
    // If the shared prefix holds a non-zero digit of the current run, both values start from 1 so
    // the zeros count by position: "100" against "12" gives 100 and 12, so "12" comes first.
    if (a == '0' || b == '0') {
      for (size_t j = i; j-- > 0 && isDigit(at(ar, j));) {
        if (at(ar, j) != '0') {
          an = bn = 1;
          break;
        }
      }
    }
    size_t ai = i, bi = i;
    for (; ai < ar.size() && isDigit(at(ar, ai)); ++ai) an = an * 10 + static_cast<uint64_t>(at(ar, ai) - U'0');
    for (; bi < br.size() && isDigit(at(br, bi)); ++bi) bn = bn * 10 + static_cast<uint64_t>(at(br, bi) - U'0');
    if (an != bn) return static_cast<int64_t>(an) < static_cast<int64_t>(bn);
    // Equal values put the shorter run first, so "a1" sorts before "a01".
    if (ai != bi) return ai < bi;
    return a < b;
  }
  return ar.size() < br.size();
}

bool isAscii(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

Json sortedMoved(Json&& value) {
  if (value.is_array()) {
    for (auto& v : value) v = sortedMoved(std::move(v));
    return std::move(value);
  }
  if (!value.is_object()) return std::move(value);
  std::vector<Json::object_t::value_type*> in;
  for (auto& kv : value.get_ref<Json::object_t&>()) in.push_back(&kv);
  std::vector<size_t> order(in.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  mergeSort(order, [&in](size_t x, size_t y) { return naturalLess(in[x]->first, in[y]->first); });
  Json out = Json::object();
  auto& obj = out.get_ref<Json::object_t&>();
  obj.reserve(in.size());
  for (size_t i : order) obj.emplace_back(in[i]->first, sortedMoved(std::move(in[i]->second)));
  return out;
}

}  // namespace

bool naturalLess(std::string_view a, std::string_view b) {
  if (isAscii(a) && isAscii(b)) return naturalLessSeq(a, b);
  return naturalLessSeq(codePoints(a), codePoints(b));
}

Json sortKeysNaturally(const Json& value) { return sortedMoved(Json(value)); }

Json sortKeysNaturally(Json&& value) { return sortedMoved(std::move(value)); }

}  // namespace vr::skills
