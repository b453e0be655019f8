/*
 * Converts run records to and from their stored JSON text. EncodeRunRecord writes the members in a
 * fixed order and leaves the name to AppendJsonString. Reading has two paths:
 * ReadCanonicalRunRecord walks that fixed layout literal by literal and gives up at the first
 * difference, while DecodeRunRecord parses any JSON and checks each member's type. A change to the
 * written layout has to be made in the literals of the canonical reader too, or it stops matching.
 */
#include "store/run_json.h"

#include <fmt/format.h>
#include <utf8proc.h>

#include <charconv>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>

namespace umbervault::store {
namespace {

// Length of the well-formed UTF-8 sequence at the start of s, or 0 when its first byte does
// not start one (overlong forms, surrogates and code points above U+10FFFF are ill-formed).
size_t Utf8SequenceLength(std::string_view s) {
  utf8proc_int32_t codepoint = 0;
  const utf8proc_ssize_t n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data()),
                                              static_cast<utf8proc_ssize_t>(s.size()), &codepoint);
  // utf8proc reports an ill-formed sequence as a negative number, which becomes 0 here.
  return n > 0 ? static_cast<size_t>(n) : 0;
}

util::Result<std::string> StringMember(const nlohmann::json& object, const char* name) {
  const auto it = object.find(name);
  if (it == object.end() || it->is_null()) return std::string();
  if (!it->is_string()) return util::Fail(fmt::format("member \"{}\" is not a string", name));
  return it->get<std::string>();
}

util::Result<int64_t> IntegerMember(const nlohmann::json& object, const char* name) {
  const auto it = object.find(name);
  if (it == object.end() || it->is_null()) return int64_t{0};
  // The parser stores non-negative integers as unsigned, and is_number_integer is true for those
  // as well. This test must therefore come first: 9223372036854775808 would otherwise reach the
  // int64_t conversion below and turn negative.
  if (it->is_number_unsigned()) {
    const auto value = it->get<uint64_t>();
    if (value > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      return util::Fail(fmt::format("member \"{}\" is out of range", name));
    }
    return static_cast<int64_t>(value);
  }
  if (it->is_number_integer()) return it->get<int64_t>();
  return util::Fail(fmt::format("member \"{}\" is not an integer", name));
}

// Reads a JSON integer (no leading zeros, no "-0", within int64) from the front of text.
bool ConsumeInteger(std::string_view& text, int64_t& out) {
  const size_t sign = !text.empty() && text[0] == '-' ? 1 : 0;
  size_t digits = 0;
  while (sign + digits < text.size() && text[sign + digits] >= '0' && text[sign + digits] <= '9') {
    ++digits;
  }
  // "0" passes, while "007", "-0" and a lone "-" do not.
  if (digits == 0 || (text[sign] == '0' && (digits > 1 || sign == 1))) return false;
  const char* end = text.data() + sign + digits;
  // Parsing starts at the sign, so the lowest int64 value fits. A number out of range sets ec, and
  // text is then left unconsumed.
  const auto [ptr, ec] = std::from_chars(text.data(), end, out);
  if (ec != std::errc() || ptr != end) return false;
  text.remove_prefix(sign + digits);
  return true;
}

bool ConsumeLiteral(std::string_view& text, std::string_view literal) {
  if (!text.starts_with(literal)) return false;
  text.remove_prefix(literal.size());
  return true;
}

}  // namespace

std::optional<RunRecordView> ReadCanonicalRunRecord(std::string_view text) {
  RunRecordView view;
  if (!ConsumeLiteral(text, "{\"player\":\"")) return std::nullopt;
  size_t length = 0;
  while (length < text.size() && text[length] != '"') {
    const auto c = static_cast<unsigned char>(text[length]);
    // An escape would have to be rewritten, which a view into the text cannot do, and bytes above
    // 0x7E would need UTF-8 checks.
    if (c < 0x20 || c > 0x7E || c == '\\') return std::nullopt;
    ++length;
  }
  view.Player = text.substr(0, length);
  text.remove_prefix(length);
  // If the name ran to the end of the text without a closing quote, the first literal fails here.
  // The final comparison also rejects extra members and trailing bytes, even a blank.
  if (!ConsumeLiteral(text, "\",\"floor\":") || !ConsumeInteger(text, view.Floor) ||
      !ConsumeLiteral(text, ",\"score\":") || !ConsumeInteger(text, view.Score) ||
      text != "}") {
    return std::nullopt;
  }
  return view;
}

void AppendJsonString(std::string& out, std::string_view name) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  size_t i = 0;
  while (i < name.size()) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (c < 0x80) {
      ++i;
      // Each continue resumes the while loop, so a character with a short escape never reaches the
      // code below.
      switch (c) {
        case '"': out += "\\\""; continue;
        case '\\': out += "\\\\"; continue;
        case '\n': out += "\\n"; continue;
        case '\r': out += "\\r"; continue;
        case '\t': out += "\\t"; continue;
        default: break;
      }
      if (c < 0x20 || c == '<' || c == '>' || c == '&') {
        out += "\\u00";
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xF]);
      } else {
        out.push_back(static_cast<char>(c));
      }
      continue;
    }
    const size_t length = Utf8SequenceLength(name.substr(i));
    // Advancing by a single byte lets decoding resume at the next valid character. A sequence cut
    // short after E2 80 gives two replacements.
    if (length == 0) {
      out += "\\ufffd";
      ++i;
      continue;
    }
    const std::string_view sequence = name.substr(i, length);
    if (sequence == "\xE2\x80\xA8") {
      out += "\\u2028";
    } else if (sequence == "\xE2\x80\xA9") {
      out += "\\u2029";
    } else {
      out += sequence;
    }
    i += length;
  }
  out.push_back('"');
}

std::string EncodeRunRecord(const RunRecord& record) {
  std::string out;
  // The fixed text takes 31 bytes, which leaves 9 for the two numbers; escapes or longer numbers
  // make the string grow.
  out.reserve(40 + record.Player.size());
  out += "{\"player\":";
  AppendJsonString(out, record.Player);
  out += ",\"floor\":";
  out += std::to_string(record.Floor);
  out += ",\"score\":";
  out += std::to_string(record.Score);
  out += '}';
  return out;
}

util::Result<RunRecord> DecodeRunRecord(std::string_view text) {
  nlohmann::json value;
  // Only the parse needs the guard, because the member helpers check a type before they convert
  // it.
  try {
    value = nlohmann::json::parse(text.begin(), text.end());
  } catch (const nlohmann::json::exception& e) {
    return util::Fail(e.what());
  }
  // Without this check an array such as [] would decode as an empty run, since find on a
  // non-object finds nothing.
  if (!value.is_object()) return util::Fail("run record is not a json object");
  auto player = StringMember(value, "player");
  if (!player) return std::unexpected(player.error());
  auto floor = IntegerMember(value, "floor");
  if (!floor) return std::unexpected(floor.error());
  auto score = IntegerMember(value, "score");
  if (!score) return std::unexpected(score.error());
  return RunRecord{std::move(*player), *floor, *score};
}

}  // namespace umbervault::store
