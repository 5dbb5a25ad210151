#pragma once
// The bytes of TDS 7.4 as the stand-in reads and writes them: little-endian numbers, UTF-16
// texts, the type descriptions of columns and parameters, and the tokens of a server's answer.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "support/tds/script.hpp"

namespace korvel::testing::tds {

// Packet types.
inline constexpr uint8_t kSqlBatch = 0x01;
inline constexpr uint8_t kRpc = 0x03;
inline constexpr uint8_t kReply = 0x04;
inline constexpr uint8_t kAttention = 0x06;
inline constexpr uint8_t kTransaction = 0x0E;
inline constexpr uint8_t kLogin7 = 0x10;
inline constexpr uint8_t kPreLogin = 0x12;

// A request the stand-in cannot read: the session ends.
struct Malformed : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class Writer {
 public:
  Writer& U8(uint8_t v);
  Writer& U16(uint16_t v);
  Writer& U32(uint32_t v);
  Writer& U64(uint64_t v);
  Writer& Raw(std::string_view bytes);
  // UTF-16LE of a UTF-8 text, without any length.
  Writer& Utf16(std::string_view text);
  // B_VARCHAR and US_VARCHAR: a count of UTF-16 units (one or two bytes), then the units.
  Writer& BVarChar(std::string_view text);
  Writer& UsVarChar(std::string_view text);
  const std::string& bytes() const { return out_; }
  std::string Take() { return std::move(out_); }

 private:
  std::string out_;
};

class Reader {
 public:
  explicit Reader(std::string_view bytes) : in_(bytes) {}
  uint8_t U8();
  uint16_t U16();
  uint32_t U32();
  uint64_t U64();
  std::string_view Raw(size_t n);
  // `units` UTF-16 units as UTF-8.
  std::string Utf16(size_t units);
  std::string BVarChar() { return Utf16(U8()); }
  std::string UsVarChar() { return Utf16(U16()); }
  size_t Left() const { return in_.size() - pos_; }
  size_t Pos() const { return pos_; }

 private:
  std::string_view in_;
  size_t pos_ = 0;
};

// UTF-16LE bytes to UTF-8 and back.
std::string FromUtf16Bytes(std::string_view bytes);
std::string ToUtf16Bytes(std::string_view text);

// Reads one parameter's type description and value (TYPE_INFO and its data) from an RPC.
void ReadTypedValue(Reader& in, std::string& wireType, Cell& value);

// The tokens of an answer.
enum class DoneKind : uint8_t { Done = 0xFD, DoneProc = 0xFE, DoneInProc = 0xFF };
inline constexpr uint16_t kDoneMore = 0x0001;
inline constexpr uint16_t kDoneError = 0x0002;
inline constexpr uint16_t kDoneCount = 0x0010;
inline constexpr uint16_t kDoneAttention = 0x0020;

void WriteDone(Writer& out, DoneKind kind, uint16_t status, uint64_t count);
void WriteMessage(Writer& out, const Message& message);
void WriteResultSet(Writer& out, const ResultSet& rows);
void WriteReturnStatus(Writer& out, int32_t status);
// ENVCHANGE: database, packet size, collation, and the transaction changes.
void WriteEnvText(Writer& out, uint8_t type, std::string_view now, std::string_view before);
void WriteEnvBytes(Writer& out, uint8_t type, std::string_view now, std::string_view before);
void WriteLoginAck(Writer& out);

// The collation every text of the stand-in carries: SQL_Latin1_General_CP1_CS_AS.
std::string_view Collation();

}  // namespace korvel::testing::tds
