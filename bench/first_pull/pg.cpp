#include "first_pull/pg.hpp"

#include <algorithm>
#include <stdexcept>

namespace korvel::bench {
namespace {

struct ResultDeleter {
  void operator()(PGresult* r) const { PQclear(r); }
};
using ResultPtr = std::unique_ptr<PGresult, ResultDeleter>;

}  // namespace

Pg::Pg(const PgSettings& s) {
  const char* keys[] = {"host", "port", "user", "password", "dbname", "sslmode", nullptr};
  const char* values[] = {s.host.c_str(),     s.port.c_str(), s.user.c_str(), s.password.c_str(),
                          s.database.c_str(), "disable",      nullptr};
  conn_ = PQconnectdbParams(keys, values, 0);
  if (PQstatus(conn_) != CONNECTION_OK) Fail("could not connect to " + s.database);
  PQsetNoticeProcessor(
      conn_, [](void*, const char*) {}, nullptr);
}

Pg::~Pg() {
  PQfinish(conn_);
}

void Pg::Fail(const std::string& what) const {
  std::string message = PQerrorMessage(conn_);
  while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
  throw std::runtime_error(what + ": " + message);
}

void Pg::Exec(const std::string& sql, const std::vector<const std::string*>& params) {
  std::vector<const char*> values;
  std::vector<int> lengths;
  for (const std::string* p : params) {
    values.push_back(p != nullptr ? p->data() : nullptr);
    lengths.push_back(p != nullptr ? static_cast<int>(p->size()) : 0);
  }
  ResultPtr r(PQexecParams(conn_, sql.c_str(), static_cast<int>(params.size()), nullptr,
                           values.data(), lengths.data(), nullptr, 0));
  const ExecStatusType status = PQresultStatus(r.get());
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) Fail(sql.substr(0, 80));
}

std::vector<std::vector<std::string>> Pg::Rows(const std::string& sql) {
  ResultPtr r(PQexec(conn_, sql.c_str()));
  if (PQresultStatus(r.get()) != PGRES_TUPLES_OK) Fail(sql.substr(0, 80));
  std::vector<std::vector<std::string>> rows;
  for (int i = 0; i < PQntuples(r.get()); ++i) {
    auto& row = rows.emplace_back();
    for (int j = 0; j < PQnfields(r.get()); ++j) row.emplace_back(PQgetvalue(r.get(), i, j));
  }
  return rows;
}

std::string Pg::Scalar(const std::string& sql) {
  const auto rows = Rows(sql);
  return rows.empty() || rows[0].empty() ? "" : rows[0][0];
}

int64_t Pg::CopyIn(const std::string& copySql, const std::string& data) {
  ResultPtr start(PQexec(conn_, copySql.c_str()));
  if (PQresultStatus(start.get()) != PGRES_COPY_IN) Fail(copySql.substr(0, 80));
  constexpr size_t kPiece = 1 << 20;
  for (size_t at = 0; at < data.size(); at += kPiece) {
    const size_t n = std::min(kPiece, data.size() - at);
    if (PQputCopyData(conn_, data.data() + at, static_cast<int>(n)) != 1) Fail("COPY data");
  }
  if (PQputCopyEnd(conn_, nullptr) != 1) Fail("COPY end");
  int64_t rows = 0;
  bool failed = false;
  while (PGresult* next = PQgetResult(conn_)) {
    ResultPtr r(next);
    if (PQresultStatus(next) == PGRES_COMMAND_OK) {
      rows = std::stoll(PQcmdTuples(next));
    } else {
      failed = true;
    }
  }
  if (failed) Fail(copySql.substr(0, 80));
  return rows;
}

std::string Pg::CopyOut(const std::string& copySql) {
  ResultPtr start(PQexec(conn_, copySql.c_str()));
  if (PQresultStatus(start.get()) != PGRES_COPY_OUT) Fail(copySql.substr(0, 80));
  std::string out;
  for (;;) {
    char* buffer = nullptr;
    const int n = PQgetCopyData(conn_, &buffer, 0);
    if (n == -1) break;
    if (n < 0) Fail("COPY out");
    out.append(buffer, static_cast<size_t>(n));
    PQfreemem(buffer);
  }
  while (PGresult* next = PQgetResult(conn_)) {
    ResultPtr r(next);
    if (PQresultStatus(next) != PGRES_COMMAND_OK) Fail(copySql.substr(0, 80));
  }
  return out;
}

void AppendCopyNull(std::string& out) {
  out += "\\N";
}

}  // namespace korvel::bench
