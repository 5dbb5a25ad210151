#include "support/tds/requests.hpp"

#include <cctype>
#include <regex>

#include "support/tds/wire.hpp"

namespace korvel::testing::tds {
namespace {

// The headers before a batch, an RPC or a transaction request (the transaction descriptor and
// the count of outstanding requests): not needed here.
void SkipAllHeaders(Reader& in) {
  // The total counts its own four bytes, so a total of 22 skips 18 more; anything below 4 could
  // not even hold the count.
  const uint32_t total = in.U32();
  if (total < 4) throw Malformed("headers of impossible length");
  (void)in.Raw(total - 4);
}

std::string ProcedureName(uint16_t id) {
  static const char* const kNames[] = {"",
                                       "sp_cursor",
                                       "sp_cursoropen",
                                       "sp_cursorprepare",
                                       "sp_cursorexecute",
                                       "sp_cursorprepexec",
                                       "sp_cursorunprepare",
                                       "sp_cursorfetch",
                                       "sp_cursoroption",
                                       "sp_cursorclose",
                                       "sp_executesql",
                                       "sp_prepare",
                                       "sp_execute",
                                       "sp_prepexec",
                                       "sp_prepexecrpc",
                                       "sp_unprepare"};
  // Id 10 gives sp_executesql; an id past the last entry, such as 40, gives "procedure 40".
  if (id < std::size(kNames)) return kNames[id];
  return "procedure " + std::to_string(id);
}

std::string Trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return std::string(s);
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

Login ReadLogin(std::string_view body) {
  Reader in(body);
  Login login;
  (void)in.U32();  // length
  login.tdsVersion = in.U32();
  login.packetSize = in.U32();
  (void)in.Raw(4 + 4 + 4 + 4 + 4 + 4);  // client version, pid, connection id, flags, zone, lcid
  // Each pair read here is an offset from the start of the body and a length in UTF-16 units,
  // taken from the fixed part in turn, while the characters come from `body` directly; the calls
  // below must keep the fields' order on the wire.
  auto text = [&](bool password = false) {
    const uint16_t offset = in.U16();
    const uint16_t units = in.U16();
    if (size_t{offset} + size_t{units} * 2 > body.size()) throw Malformed("login field outside");
    std::string bytes(body.substr(offset, size_t{units} * 2));
    if (password) {
      // Each byte's halves swapped, then XORed with 0xA5.
      for (char& c : bytes) {
        // Undoing the scramble runs backwards: XOR first, then swap the halves, so a stored 0xB3
        // XORs to 0x16 and swaps to 0x61.
        const auto b = static_cast<uint8_t>(static_cast<uint8_t>(c) ^ 0xA5);
        c = static_cast<char>(static_cast<uint8_t>((b << 4) | (b >> 4)));
      }
    }
    return FromUtf16Bytes(bytes);
  };
  login.host = text();
  login.user = text();
  login.password = text(true);
  login.app = text();
  login.server = text();
  (void)text();  // extension
  login.library = text();
  (void)text();  // language
  login.database = text();
  return login;
}

Request ReadBatch(std::string_view body) {
  Reader in(body);
  SkipAllHeaders(in);
  Request r;
  r.kind = Request::Kind::Batch;
  r.text = FromUtf16Bytes(in.Raw(in.Left()));
  return r;
}

std::vector<std::pair<std::string, std::string>> SplitDeclarations(std::string_view list) {
  std::vector<std::pair<std::string, std::string>> out;
  int depth = 0;
  size_t start = 0;
  for (size_t i = 0; i <= list.size(); ++i) {
    if (i < list.size()) {
      // Depth keeps a comma inside a type's parentheses, as in decimal(15, 4), from splitting it;
      // the step at i == size flushes the last declaration as if a comma followed.
      if (list[i] == '(') ++depth;
      if (list[i] == ')') --depth;
      if (list[i] != ',' || depth > 0) continue;
    }
    const std::string one = Trim(list.substr(start, i - start));
    start = i + 1;
    if (one.empty()) continue;
    size_t space = 0;
    while (space < one.size() && !std::isspace(static_cast<unsigned char>(one[space]))) ++space;
    // The name runs up to the first whitespace and the trimmed rest is the type: "@p1
    // nvarchar(4000)" gives ("@p1", "nvarchar(4000)"); empty pieces from a stray comma add
    // nothing.
    out.emplace_back(one.substr(0, space), Trim(std::string_view(one).substr(space)));
  }
  return out;
}

Request ReadRpc(std::string_view body) {
  Reader in(body);
  SkipAllHeaders(in);
  Request r;
  r.kind = Request::Kind::Rpc;
  const uint16_t nameLength = in.U16();
  // A length of 0xFFFF means the call names a procedure by number instead of by text.
  r.procedure = nameLength == 0xFFFF ? ProcedureName(in.U16()) : in.Utf16(nameLength);
  (void)in.U16();  // option flags
  std::vector<Param> params;
  while (in.Left() > 0) {
    Param p;
    p.name = in.BVarChar();
    p.output = (in.U8() & 0x01) != 0;
    ReadTypedValue(in, p.wireType, p.value);
    params.push_back(std::move(p));
    if (in.Left() > 0) {
      // Another call batched after this one is not something the driver sends us.
      const auto next = static_cast<uint8_t>(body[in.Pos()]);
      if (next == 0x80 || next == 0xFF) throw Malformed("batched RPC calls");
    }
  }
  const std::string bare = Lower(r.procedure);
  const bool executesql = bare == "sp_executesql" || bare == "sys.sp_executesql";
  // Other procedures, and an sp_executesql with no values at all, keep every parameter as it
  // arrived.
  if (!executesql || params.size() < 1) {
    r.params = std::move(params);
    return r;
  }
  r.procedure = "sp_executesql";
  auto text = [](const Param& p) {
    const auto* s = std::get_if<std::string>(&p.value);
    return s != nullptr ? *s : std::string();
  };
  // The values after @stmt and @params, each with its declaration in `list`.
  auto declare = [](std::vector<Param> values, const std::string& list) {
    const auto declared = SplitDeclarations(list);
    for (size_t i = 0; i < values.size(); ++i) {
      Param& p = values[i];
      for (const auto& [name, type] : declared) {
        // A named value takes the declaration with the same name, ignoring case; if the list names
        // it twice the last one wins.
        if (!p.name.empty() && Lower(name) == Lower(p.name)) p.declared = type;
      }
      // An unnamed value takes the declaration at its own position among the values after @stmt
      // and @params.
      if (p.name.empty() && i < declared.size()) p.declared = declared[i].second;
    }
    return values;
  };
  r.text = text(params[0]);
  if (params.size() >= 2) r.declarations = text(params[1]);
  r.params = declare(std::vector<Param>(std::make_move_iterator(params.begin() +
                                                                std::min<size_t>(2, params.size())),
                                        std::make_move_iterator(params.end())),
                     r.declarations);
  // The driver's own call around ours: record ours, with the driver's declarations beside it.
  static const std::regex wrapper(
      R"(\s*EXEC\s+sys\.sp_executesql\s+@P1\s*,\s*@P2(\s*,\s*@P\d+)*\s*)", std::regex::icase);
  // The whole text must match, so a statement that merely starts with such an EXEC is left alone;
  // @P1 and @P2 must both have values.
  if (r.params.size() >= 2 && std::regex_match(r.text, wrapper)) {
    std::vector<Param> outer = std::move(r.params);
    r.driverDeclarations = r.declarations;
    r.text = text(outer[0]);
    r.declarations = text(outer[1]);
    // Names are cleared so the inner list applies by position: of outer values (stmt, list, 42),
    // 42 keeps its declaration in the driver's list as driverDeclared and takes the inner list's
    // first as declared.
    for (Param& p : outer) {
      p.driverDeclared = p.declared;
      p.declared.clear();
      p.name.clear();
    }
    r.params = declare(std::vector<Param>(std::make_move_iterator(outer.begin() + 2),
                                          std::make_move_iterator(outer.end())),
                       r.declarations);
  }
  return r;
}

Request::Kind ReadTransaction(std::string_view body, bool& beginAgain) {
  Reader in(body);
  SkipAllHeaders(in);
  // Begin (5) ignores whatever follows the type; commit (7) and rollback (8) carry a name and
  // then, optionally, a flags byte whose bit 0 asks for a new transaction.
  const uint16_t type = in.U16();
  beginAgain = false;
  switch (type) {
    case 5:
      return Request::Kind::Begin;
    case 7:
    case 8: {
      (void)in.BVarChar();  // transaction name
      if (in.Left() > 0) beginAgain = (in.U8() & 0x01) != 0;
      return type == 7 ? Request::Kind::Commit : Request::Kind::Rollback;
    }
    default:
      throw Malformed("transaction request " + std::to_string(type));
  }
}

}  // namespace korvel::testing::tds
