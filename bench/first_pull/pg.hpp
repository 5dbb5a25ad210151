#pragma once
// A thin libpq connection for the benchmark's own work: statements, COPY of text already in
// COPY's format both ways, and large parameters. Failures throw: the benchmark stops there.

#include <libpq-fe.h>

#include <memory>
#include <string>
#include <vector>

namespace korvel::bench {

struct PgSettings {
  std::string host;
  std::string port;
  std::string user;
  std::string password;
  std::string database;
};

class Pg {
 public:
  explicit Pg(const PgSettings& settings);
  ~Pg();
  Pg(const Pg&) = delete;
  Pg& operator=(const Pg&) = delete;

  void Exec(const std::string& sql, const std::vector<const std::string*>& params = {});
  // The rows of a query, each value as text ("" for NULL).
  std::vector<std::vector<std::string>> Rows(const std::string& sql);
  std::string Scalar(const std::string& sql);
  // COPY ... FROM STDIN with `data` in COPY's text format; returns the rows stored.
  int64_t CopyIn(const std::string& copySql, const std::string& data);
  // COPY ... TO STDOUT, the whole output in COPY's text format.
  std::string CopyOut(const std::string& copySql);

 private:
  [[noreturn]] void Fail(const std::string& what) const;
  PGconn* conn_;
};

// NULL in COPY's text format; texts go through db::postgres::AppendCopyEscaped.
void AppendCopyNull(std::string& out);

}  // namespace korvel::bench
