#include "support/tds/wire.hpp"

#include <cstdio>
#include <optional>

#include "core/utf8.hpp"

namespace korvel::testing::tds {
namespace {

// Type bytes of TYPE_INFO.
constexpr uint8_t kNull = 0x1F, kInt1 = 0x30, kBit = 0x32, kInt2 = 0x34, kInt4 = 0x38,
                  kFloat8 = 0x3E, kInt8 = 0x7F;
constexpr uint8_t kGuid = 0x24, kIntN = 0x26, kDateN = 0x28, kTimeN = 0x29, kDateTime2N = 0x2A,
                  kDateTimeOffsetN = 0x2B, kBitN = 0x68, kDecimalN = 0x6A, kNumericN = 0x6C,
                  kFloatN = 0x6D;
constexpr uint8_t kVarBinary = 0xA5, kVarChar = 0xA7, kBinary = 0xAD, kChar = 0xAF,
                  kNVarChar = 0xE7, kNChar = 0xEF;
constexpr uint8_t kImage = 0x22, kText = 0x23, kNText = 0x63;
constexpr uint16_t kMaxLength = 0xFFFF;
constexpr uint64_t kPlpNull = ~uint64_t{0};

// Each byte becomes the code point of the same value, so single-byte texts read as Latin-1. The
// unsigned cast keeps a byte such as 0xE9 at 233 rather than a negative value.
std::string Latin1ToUtf8(std::string_view bytes) {
  std::string out;
  for (char c : bytes) AppendUtf8(out, static_cast<unsigned char>(c));
  return out;
}

// Reads 16 bytes of `b`. Dashes go before output bytes 4, 6, 8 and 10, giving groups of 8, 4, 4, 4
// and 12 hex digits. For example, wire bytes 00 01 02 03 04 05 06 07 ... start as
// "03020100-0504-0706-...".
std::string GuidText(std::string_view b) {
  // The first three groups travel little-endian.
  const int order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
  std::string out;
  // Two hex digits plus snprintf's terminating zero.
  char hex[3];
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(b[order[i]]));
    out += hex;
  }
  return out;
}

// Partially length-prefixed bytes: a total (or "unknown"), then chunks until one of length 0.
std::optional<std::string> ReadPlp(Reader& in) {
  const uint64_t total = in.U64();
  // An all-ones total is NULL, which differs from an empty value: a total of 0 followed by a zero
  // chunk gives "".
  if (total == kPlpNull) return std::nullopt;
  std::string data;
  // A total one below all-ones means the length is unknown, so nothing is reserved.
  if (total != kPlpNull - 1) data.reserve(static_cast<size_t>(total));
  // The declared total is not compared with the sum of the chunks; only the zero-length chunk ends
  // the value.
  for (;;) {
    const uint32_t chunk = in.U32();
    if (chunk == 0) break;
    data += in.Raw(chunk);
  }
  return data;
}

// `length` counts bytes, so `unit` turns it into characters. For example, nvarchar with 100 bytes
// and unit 2 gives "nvarchar(50)", while 0xFFFF gives "nvarchar(max)".
std::string Lengthed(const char* name, uint32_t length, uint32_t unit) {
  if (length == kMaxLength) return std::string(name) + "(max)";
  return std::string(name) + "(" + std::to_string(length / unit) + ")";
}

}  // namespace

Writer& Writer::U8(uint8_t v) {
  out_ += static_cast<char>(v);
  return *this;
}
// Wider writes are built from narrower ones, low half first. For example, U32(0x01020304) appends
// 04 03 02 01.
Writer& Writer::U16(uint16_t v) {
  return U8(static_cast<uint8_t>(v)).U8(static_cast<uint8_t>(v >> 8));
}
Writer& Writer::U32(uint32_t v) {
  return U16(static_cast<uint16_t>(v)).U16(static_cast<uint16_t>(v >> 16));
}
Writer& Writer::U64(uint64_t v) {
  return U32(static_cast<uint32_t>(v)).U32(static_cast<uint32_t>(v >> 32));
}
Writer& Writer::Raw(std::string_view bytes) {
  out_ += bytes;
  return *this;
}
Writer& Writer::Utf16(std::string_view text) {
  return Raw(ToUtf16Bytes(text));
}
Writer& Writer::BVarChar(std::string_view text) {
  const std::string units = ToUtf16Bytes(text);
  // The count is in UTF-16 units, not characters: a character outside the BMP takes two units.
  return U8(static_cast<uint8_t>(units.size() / 2)).Raw(units);
}
Writer& Writer::UsVarChar(std::string_view text) {
  const std::string units = ToUtf16Bytes(text);
  return U16(static_cast<uint16_t>(units.size() / 2)).Raw(units);
}

// Every other read goes through Raw, so this one bounds check guards them all. The returned view
// points into the buffer given to the constructor and lives only as long as that buffer.
std::string_view Reader::Raw(size_t n) {
  if (n > Left()) throw Malformed("a request ends in the middle of a value");
  const std::string_view out = in_.substr(pos_, n);
  pos_ += n;
  return out;
}
uint8_t Reader::U8() {
  return static_cast<uint8_t>(Raw(1)[0]);
}
uint16_t Reader::U16() {
  // The low byte is read into its own variable first because the order in which two U8() calls
  // inside one expression are evaluated is unspecified.
  const uint16_t low = U8();
  return static_cast<uint16_t>(low | (U8() << 8));
}
uint32_t Reader::U32() {
  const uint32_t low = U16();
  return low | (uint32_t{U16()} << 16);
}
uint64_t Reader::U64() {
  const uint64_t low = U32();
  return low | (uint64_t{U32()} << 32);
}
std::string Reader::Utf16(size_t units) {
  return FromUtf16Bytes(Raw(units * 2));
}

std::string FromUtf16Bytes(std::string_view bytes) {
  // An odd trailing byte is dropped by the division.
  std::u16string units(bytes.size() / 2, u'\0');
  for (size_t i = 0; i < units.size(); ++i) {
    units[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                     (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
  }
  return FromUtf16(units);
}

std::string ToUtf16Bytes(std::string_view text) {
  const std::u16string units = ToUtf16(text);
  std::string out(units.size() * 2, '\0');
  for (size_t i = 0; i < units.size(); ++i) {
    // Each unit is written low byte first, matching FromUtf16Bytes.
    out[2 * i] = static_cast<char>(units[i] & 0xFF);
    out[2 * i + 1] = static_cast<char>(units[i] >> 8);
  }
  return out;
}

std::string_view Collation() {
  // The length is given explicitly because the bytes contain a zero, where a C-string constructor
  // would stop.
  static const std::string kCollation("\x09\x04\xD0\x00\x33", 5);
  return kCollation;
}

void ReadTypedValue(Reader& in, std::string& wireType, Cell& value) {
  const uint8_t type = in.U8();
  // The value is reset first, so NULL, zero-length data and early returns all leave it null.
  value = std::monostate{};
  auto integer = [&](std::string_view bytes) {
    uint64_t v = 0;
    // Assembles the integer little-endian from the last byte down, then sign-extends when the top
    // bit of a narrower value is set. For example, FE FF gives 0xFFFE; bit 15 is set, so the upper
    // bits are filled and the result is -2.
    for (size_t i = bytes.size(); i-- > 0;) v = (v << 8) | static_cast<unsigned char>(bytes[i]);
    const unsigned bits = static_cast<unsigned>(bytes.size() * 8);
    if (bits < 64 && (v >> (bits - 1)) != 0) v |= ~uint64_t{0} << bits;  // sign
    value = static_cast<int64_t>(v);
  };
  switch (type) {
    case kNull:
      wireType = "null";
      return;
    case kInt1:
    case kInt2:
    case kInt4:
    case kInt8: {
      const size_t n = type == kInt1 ? 1 : type == kInt2 ? 2 : type == kInt4 ? 4 : 8;
      wireType = n == 1 ? "tinyint" : n == 2 ? "smallint" : n == 4 ? "int" : "bigint";
      integer(in.Raw(n));
      // The lambda sign-extends, so a tinyint byte 0xFF would come out as -1; the mask restores
      // 255.
      if (n == 1) value = std::get<int64_t>(value) & 0xFF;  // tinyint has no sign
      return;
    }
    case kBit:
      wireType = "bit";
      value = in.U8() != 0;
      return;
    case kFloat8:
      wireType = "float";
      value = Bytes{std::string(in.Raw(8))};
      return;
    case kIntN:
    case kBitN:
    case kFloatN:
    case kGuid: {
      // `size` is the declared width and only picks the name; any IntN width other than 1, 2 or 4
      // is called bigint.
      const uint8_t size = in.U8();
      wireType = type == kBitN     ? "bit"
                 : type == kGuid   ? "uniqueidentifier"
                 : type == kFloatN ? (size == 4 ? "real" : "float")
                 : size == 1       ? "tinyint"
                 : size == 2       ? "smallint"
                 : size == 4       ? "int"
                                   : "bigint";
      // This is the actual data length, and 0 means NULL.
      const uint8_t length = in.U8();
      if (length == 0) return;
      const std::string_view data = in.Raw(length);
      if (type == kBitN) {
        value = data[0] != 0;
      } else if (type == kGuid) {
        value = GuidText(data);
      } else if (type == kFloatN) {
        value = Bytes{std::string(data)};
      } else {
        integer(data);
        if (length == 1) value = std::get<int64_t>(value) & 0xFF;
      }
      return;
    }
    case kDecimalN:
    case kNumericN: {
      (void)in.U8();
      const int precision = in.U8();
      const int scale = in.U8();
      wireType = "decimal(" + std::to_string(precision) + "," + std::to_string(scale) + ")";
      const uint8_t length = in.U8();
      if (length != 0) value = Bytes{std::string(in.Raw(length))};
      return;
    }
    case kDateN:
    case kTimeN:
    case kDateTime2N:
    case kDateTimeOffsetN: {
      // Only date lacks a scale byte on the wire.
      const int scale = type == kDateN ? 0 : in.U8();
      wireType = type == kDateN        ? "date"
                 : type == kTimeN      ? "time(" + std::to_string(scale) + ")"
                 : type == kDateTime2N ? "datetime2(" + std::to_string(scale) + ")"
                                       : "datetimeoffset(" + std::to_string(scale) + ")";
      const uint8_t length = in.U8();
      if (length != 0) value = Bytes{std::string(in.Raw(length))};
      return;
    }
    case kVarBinary:
    case kBinary:
    case kVarChar:
    case kChar:
    case kNVarChar:
    case kNChar: {
      const uint16_t max = in.U16();
      const bool text = type == kVarChar || type == kChar || type == kNVarChar || type == kNChar;
      // The five collation bytes that text types carry are skipped.
      if (text) (void)in.Raw(5);  // collation
      const bool wide = type == kNVarChar || type == kNChar;
      const char* name = type == kVarBinary ? "varbinary"
                         : type == kBinary  ? "binary"
                         : type == kVarChar ? "varchar"
                         : type == kChar    ? "char"
                         : type == kNChar   ? "nchar"
                                            : "nvarchar";
      wireType = Lengthed(name, max, wide ? 2 : 1);
      std::optional<std::string> data;
      // A declared length of 0xFFFF marks a (max) type sent as PLP. Otherwise a two-byte length
      // follows, and 0xFFFF there means NULL.
      if (max == kMaxLength) {
        data = ReadPlp(in);
      } else {
        const uint16_t length = in.U16();
        if (length != kMaxLength) data = std::string(in.Raw(length));
      }
      if (!data) return;
      if (!text) {
        value = Bytes{std::move(*data)};
      } else {
        value = wide ? FromUtf16Bytes(*data) : Latin1ToUtf8(*data);
      }
      return;
    }
    case kImage:
    case kText:
    case kNText: {
      (void)in.U32();
      if (type != kImage) (void)in.Raw(5);
      wireType = type == kImage ? "image" : type == kText ? "text" : "ntext";
      const uint32_t length = in.U32();
      if (length == 0xFFFFFFFF) return;
      const std::string_view data = in.Raw(length);
      if (type == kImage) {
        value = Bytes{std::string(data)};
      } else {
        value = type == kNText ? FromUtf16Bytes(data) : Latin1ToUtf8(data);
      }
      return;
    }
    default:
      // Any other type byte ends the session through Malformed.
      throw Malformed("a parameter of type 0x" + std::to_string(type) +
                      " the stand-in cannot read");
  }
}

void WriteDone(Writer& out, DoneKind kind, uint16_t status, uint64_t count) {
  // Token byte, status, a fixed two-byte field, then an eight-byte row count.
  out.U8(static_cast<uint8_t>(kind)).U16(status).U16(0xC1).U64(count);
}

void WriteMessage(Writer& out, const Message& m) {
  // The body is built first so that its size can be written before it. The text is US_VARCHAR,
  // followed by the fixed server name, an empty second name and a four-byte line.
  Writer body;
  body.U32(static_cast<uint32_t>(m.number)).U8(m.state).U8(m.severity);
  body.UsVarChar(m.text).BVarChar("korvel-tds").BVarChar("").U32(static_cast<uint32_t>(m.line));
  // A severity above 10 picks the first token byte; 10 or less picks the second.
  out.U8(m.severity > 10 ? 0xAA : 0xAB).U16(static_cast<uint16_t>(body.bytes().size()));
  out.Raw(body.bytes());
}

void WriteReturnStatus(Writer& out, int32_t status) {
  out.U8(0x79).U32(static_cast<uint32_t>(status));
}

// Both values are B_VARCHAR, counted in UTF-16 units, with the new value before the old.
void WriteEnvText(Writer& out, uint8_t type, std::string_view now, std::string_view before) {
  Writer body;
  body.U8(type).BVarChar(now).BVarChar(before);
  out.U8(0xE3).U16(static_cast<uint16_t>(body.bytes().size())).Raw(body.bytes());
}

void WriteEnvBytes(Writer& out, uint8_t type, std::string_view now, std::string_view before) {
  Writer body;
  // Here the lengths count bytes, for binary values such as a collation; more than 255 bytes would
  // not fit the one-byte length.
  body.U8(type).U8(static_cast<uint8_t>(now.size())).Raw(now);
  body.U8(static_cast<uint8_t>(before.size())).Raw(before);
  out.U8(0xE3).U16(static_cast<uint16_t>(body.bytes().size())).Raw(body.bytes());
}

void WriteLoginAck(Writer& out) {
  Writer body;
  // SQL interface, TDS 7.4, the program's name and SQL Server 2016 SP1's version.
  body.U8(1).U8(0x74).U8(0).U8(0).U8(4).BVarChar("Microsoft SQL Server");
  body.U8(13).U8(0).U8(0x0F).U8(0xA1);
  out.U8(0xAD).U16(static_cast<uint16_t>(body.bytes().size())).Raw(body.bytes());
}

}  // namespace korvel::testing::tds
