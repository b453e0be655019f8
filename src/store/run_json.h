// The stored form of a RunRecord: compact JSON {"player":...,"floor":...,"score":...} in that
// member order with no blanks. Pure functions, safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "store/db.h"
#include "util/error.h"

namespace umbervault::store {

// Encodes record; never fails. The name is escaped as JSON requires, with <, >, &, U+2028 and
// U+2029 as \u escapes, and every byte of invalid UTF-8 replaced by \ufffd.
std::string EncodeRunRecord(const RunRecord& record);

// Decodes a stored value. Missing (or null) members read as "" and 0, unknown members are
// ignored; anything but a JSON object whose "player" is a string and whose "floor" and "score"
// are integers fails with a message naming the problem.
util::Result<RunRecord> DecodeRunRecord(std::string_view text);

// A run record read in place from its stored text; Player points into that text.
struct RunRecordView {
  std::string_view Player;
  int64_t Floor = 0;
  int64_t Score = 0;
};

// Reads the exact form EncodeRunRecord writes for a printable-ASCII name without escapes, in
// place and without allocating; nullopt for any other text (DecodeRunRecord then decides).
// Whatever it accepts, DecodeRunRecord reads the same way.
std::optional<RunRecordView> ReadCanonicalRunRecord(std::string_view text);

// Appends name to out as a JSON string literal with the escaping of EncodeRunRecord.
void AppendJsonString(std::string& out, std::string_view name);

}  // namespace umbervault::store
