#pragma once
// What the TDS stand-in records and how it is told to answer: a request as it arrived (its
// text, the declared types and the values of its parameters) and a reply made of the tokens a
// SQL Server sends back (result sets, row counts, errors and messages, the end of a request).

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace korvel::testing::tds {

// varbinary values, told apart from texts.
struct Bytes {
  std::string data;
  friend bool operator==(const Bytes&, const Bytes&) = default;
};

// One value: NULL, a text, an integer, a bit or bytes.
using Cell = std::variant<std::monostate, std::string, int64_t, bool, Bytes>;

// A parameter of an RPC as it arrived.
struct Param {
  std::string name;  // "" when sent by position
  // The type the driver gave it on the wire: "nvarchar(4000)", "nvarchar(max)", "ntext",
  // "bigint", "int", "bit", "varchar(10)", ...
  std::string wireType;
  // For a parameter of sp_executesql, its declaration in the @params list ("bigint",
  // "nvarchar(max)"); empty otherwise.
  std::string declared;
  // When the driver wrapped the call in an sp_executesql of its own, its declaration there
  // ("NVARCHAR(4000)").
  std::string driverDeclared;
  Cell value;
  bool output = false;
};

struct Request {
  enum class Kind {
    Batch,      // a SQL batch: `text`
    Rpc,        // a call of `procedure`; for sp_executesql `text` is the statement
    Attention,  // the client cancelled what was running
    Begin,      // transaction manager requests
    Commit,
    Rollback,
  };
  Kind kind = Kind::Batch;
  int connection = 0;     // 1, 2, ... in the order connections logged in
  std::string procedure;  // "sp_executesql", or the name or number the call gave
  std::string text;
  std::string declarations;  // sp_executesql: the @params list as sent
  // The driver sends "EXEC sys.sp_executesql ?, ?, ..." as an sp_executesql call of its own
  // ("EXEC sys.sp_executesql @P1, @P2, ..."); the stand-in records the inner call in `text`,
  // `declarations` and `params`, and the driver's declaration list here.
  std::string driverDeclarations;
  std::vector<Param> params;   // sp_executesql: the values after @stmt and @params
  size_t bytes = 0;            // the request's size on the wire, packet headers included
  bool inTransaction = false;  // whether the session had a transaction open when it arrived

  bool IsStatement() const { return kind == Kind::Batch || kind == Kind::Rpc; }
};

// A column of a result set, with the type the stand-in describes it as.
struct Column {
  enum class Type { NVarChar, NVarCharMax, VarChar, BigInt, Int, Bit, DateTime2, Guid, VarBinary };
  std::string name;
  Type type = Type::NVarChar;
  int length = 4000;  // characters of nvarchar(n) and varchar(n), bytes of varbinary(n)
};

// datetime2 values are given as "YYYY-MM-DD hh:mm:ss[.fffffff]", uniqueidentifier values as
// their 36-character text.
struct ResultSet {
  std::vector<Column> columns;
  std::vector<std::vector<Cell>> rows;
};

// An ERROR token (severity 11 and above) or an INFO token (10 and below).
struct Message {
  int32_t number = 50000;
  std::string text;
  uint8_t state = 1;
  uint8_t severity = 16;
  int32_t line = 1;
};

// What one statement of a request gives back, in this order: its messages, its rows, its end
// (DONE, with the row count unless the statement counts nothing, as under SET NOCOUNT ON).
struct Outcome {
  std::vector<Message> messages;
  std::optional<ResultSet> rows;
  std::optional<int64_t> count;
};

struct Reply {
  std::vector<Outcome> outcomes;
  // An error of this reply rolls the session's transaction back, as a deadlock victim's does.
  bool rollsBack = false;
  // Wait this long before answering (an attention that arrives meanwhile ends the wait).
  std::chrono::milliseconds delay{0};
  // Answer nothing until the client sends an attention (or the stand-in stops).
  bool stall = false;
  // With `stall`: the link goes silent, as behind a stalled network. Nothing is read (the
  // client's attention included) and nothing is sent until the stall is released.
  bool silent = false;
  // Close the connection instead of answering.
  bool cut = false;

  // Success: DONE with `count` rows, or without a count.
  static Reply Done(std::optional<int64_t> count = std::nullopt);
  static Reply Rows(ResultSet rows);
  // One row of one column.
  static Reply Value(Column column, Cell value);
  static Reply Error(int32_t number, std::string text, uint8_t state = 1, uint8_t severity = 16);
  static Reply Stall();
  // A stall that an attention does not end: no bytes go either way until ReleaseStalls.
  static Reply Silence();
  static Reply Cut();
  Reply& Then(Outcome outcome) {
    outcomes.push_back(std::move(outcome));
    return *this;
  }
};

// A request as text for a test's message: its kind and text, then each parameter with its
// types and value (values longer than `maxValue` bytes by their length).
std::string Describe(const Request& request, size_t maxValue = 80);

// A reply computed from the request; nullopt lets the next rule answer.
using Responder = std::function<std::optional<Reply>(const Request&)>;

}  // namespace korvel::testing::tds
