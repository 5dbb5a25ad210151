// Result sets as a SQL Server sends them: COLMETADATA describing the columns, then one ROW
// token per row.

#include <cstdio>

#include "core/utf8.hpp"
#include "support/tds/wire.hpp"

namespace korvel::testing::tds {
namespace {

using Type = Column::Type;

// Days from 0001-01-01 in the proleptic Gregorian calendar.
int64_t DaysFromYearOne(int64_t y, unsigned m, unsigned d) {
  // The count starts years in March so a leap day falls at the end of a year, January and February
  // belonging to the year before; eras are 400-year cycles of 146097 days, and for 0001-01-01 the
  // steps give yoe 0, doy 306 and a result of 0.
  y -= m <= 2;
  // Floors the division for years below zero, where plain division would round toward zero.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 306;  // 0000-03-01 to 0001-01-01
}

// "YYYY-MM-DD hh:mm:ss[.fffffff]" as datetime2(7): 100 ns units of the day, then the day.
std::string DateTime2Bytes(const std::string& text) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  char fraction[8] = {0};
  // The fraction is optional: without it sscanf stops at six fields and `fraction` stays empty.
  const int got =
      std::sscanf(text.c_str(), "%d-%d-%d %d:%d:%d.%7[0-9]", &y, &mo, &d, &h, &mi, &s, fraction);
  if (got < 6) throw Malformed("not a datetime2 text: " + text);
  // For 03:04:05 this is 11045 seconds, or 110450000000 units.
  uint64_t ticks = (uint64_t(h) * 3600 + uint64_t(mi) * 60 + uint64_t(s)) * 10000000;
  std::string digits(fraction);
  // Padded on the right to seven digits, so ".5" adds 5000000 units of 100 ns and no fraction adds
  // 0.
  digits.resize(7, '0');
  ticks += std::stoull(digits);
  const auto days = static_cast<uint64_t>(
      DaysFromYearOne(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)));
  Writer w;
  // Little-endian, five bytes of time then three of days; a whole day's units, 864000000000, fit
  // in five bytes.
  for (int i = 0; i < 5; ++i) w.U8(static_cast<uint8_t>(ticks >> (8 * i)));
  for (int i = 0; i < 3; ++i) w.U8(static_cast<uint8_t>(days >> (8 * i)));
  return w.Take();
}

std::string GuidBytes(const std::string& text) {
  std::string hex;
  for (char c : text) {
    if (c != '-') hex += c;
  }
  if (hex.size() != 32) throw Malformed("not a uniqueidentifier text: " + text);
  std::string plain;
  for (size_t i = 0; i < 32; i += 2)
    plain += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  // The first four bytes reversed, then each of the next two pairs swapped, the last eight as
  // written.
  const int order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
  std::string out(16, '\0');
  for (int i = 0; i < 16; ++i) out[i] = plain[order[i]];
  return out;
}

std::string Latin1(std::string_view utf8) {
  std::string out;
  while (!utf8.empty()) {
    uint32_t cp = 0;
    const size_t n = DecodeUtf8(utf8, cp);
    // Invalid UTF-8 and characters beyond one byte both become '?', one per character; a bad byte
    // is skipped alone.
    out += static_cast<char>(n == 0 || cp > 0xFF ? '?' : cp);
    utf8.remove_prefix(n == 0 ? 1 : n);
  }
  return out;
}

void WriteTypeInfo(Writer& out, const Column& c) {
  switch (c.type) {
    case Type::NVarChar:
      // The declared length is in bytes, two per UTF-16 unit, so nvarchar(4000) declares 8000.
      out.U8(0xE7).U16(static_cast<uint16_t>(c.length * 2)).Raw(Collation());
      break;
    case Type::NVarCharMax:
      // The 0xFFFF length marks a max type, whose values go in chunks.
      out.U8(0xE7).U16(0xFFFF).Raw(Collation());
      break;
    case Type::VarChar:
      out.U8(0xA7).U16(static_cast<uint16_t>(c.length)).Raw(Collation());
      break;
    case Type::BigInt:
      out.U8(0x26).U8(8);
      break;
    case Type::Int:
      out.U8(0x26).U8(4);
      break;
    case Type::Bit:
      out.U8(0x68).U8(1);
      break;
    case Type::DateTime2:
      out.U8(0x2A).U8(7);
      break;
    case Type::Guid:
      out.U8(0x24).U8(16);
      break;
    case Type::VarBinary:
      out.U8(0xA5).U16(static_cast<uint16_t>(c.length));
      break;
  }
}

template <class T>
const T& As(const Cell& cell, const Column& c) {
  if (const T* v = std::get_if<T>(&cell)) return *v;
  throw Malformed("a value of the wrong kind for column " + c.name);
}

void WriteValue(Writer& out, const Column& c, const Cell& cell) {
  const bool null = std::holds_alternative<std::monostate>(cell);
  switch (c.type) {
    case Type::NVarChar:
    case Type::VarChar: {
      // NULL for these length-prefixed types is the length 0xFFFF; the fixed-size types below use
      // a length byte of 0.
      if (null) {
        out.U16(0xFFFF);
        break;
      }
      const std::string& text = As<std::string>(cell, c);
      const std::string bytes = c.type == Type::VarChar ? Latin1(text) : ToUtf16Bytes(text);
      out.U16(static_cast<uint16_t>(bytes.size())).Raw(bytes);
      break;
    }
    case Type::NVarCharMax: {
      if (null) {
        // A max value's NULL is a total length of all ones.
        out.U64(~uint64_t{0});
        break;
      }
      const std::string bytes = ToUtf16Bytes(As<std::string>(cell, c));
      out.U64(bytes.size());
      // In chunks, as a server sends a long value.
      for (size_t at = 0; at < bytes.size(); at += 8000) {
        const std::string_view chunk = std::string_view(bytes).substr(at, 8000);
        out.U32(static_cast<uint32_t>(chunk.size())).Raw(chunk);
      }
      out.U32(0);
      break;
    }
    case Type::BigInt:
    case Type::Int: {
      if (null) {
        out.U8(0);
        break;
      }
      const int64_t v = As<int64_t>(cell, c);
      if (c.type == Type::BigInt) {
        out.U8(8).U64(static_cast<uint64_t>(v));
      } else {
        // Int keeps only the low 32 bits of the value.
        out.U8(4).U32(static_cast<uint32_t>(v));
      }
      break;
    }
    case Type::Bit:
      if (null) {
        out.U8(0);
      } else {
        out.U8(1).U8(As<bool>(cell, c) ? 1 : 0);
      }
      break;
    case Type::DateTime2:
      if (null) {
        out.U8(0);
      } else {
        out.U8(8).Raw(DateTime2Bytes(As<std::string>(cell, c)));
      }
      break;
    case Type::Guid:
      if (null) {
        out.U8(0);
      } else {
        out.U8(16).Raw(GuidBytes(As<std::string>(cell, c)));
      }
      break;
    case Type::VarBinary:
      if (null) {
        out.U16(0xFFFF);
      } else {
        const std::string& data = As<Bytes>(cell, c).data;
        out.U16(static_cast<uint16_t>(data.size())).Raw(data);
      }
      break;
  }
}

}  // namespace

void WriteResultSet(Writer& out, const ResultSet& rows) {
  out.U8(0x81).U16(static_cast<uint16_t>(rows.columns.size()));
  for (const Column& c : rows.columns) {
    // Every column is sent with flags that mark it nullable.
    out.U32(0).U16(0x0001);  // user type, nullable
    WriteTypeInfo(out, c);
    out.BVarChar(c.name);
  }
  for (const auto& row : rows.rows) {
    // A row with more or fewer cells than columns throws, though the tokens of earlier rows are
    // already in `out`.
    if (row.size() != rows.columns.size()) throw Malformed("a row of the wrong width");
    out.U8(0xD1);
    for (size_t i = 0; i < row.size(); ++i) WriteValue(out, rows.columns[i], row[i]);
  }
}

}  // namespace korvel::testing::tds
