// What ODBC drivers report, as users read it.

#include <gtest/gtest.h>

#include "db/odbc/diagnostics.hpp"

namespace korvel::db::odbc {
namespace {

TEST(OdbcDiagnostics, TheServersOwnMessageWithItsNumber) {
  struct Case {
    std::string name;
    std::vector<DiagRecord> records;
    std::string expected;
  };
  const Case cases[] = {
      {"FreeTDS, with the terminated-statement note",
       {{"23000", 2627,
         "[FreeTDS][SQL Server]Violation of UNIQUE KEY constraint 'uq_korvel_assets'. Cannot "
         "insert duplicate key in object 'dbo.korvel_assets'. The duplicate key value is (a1)."},
        {"01000", 3621, "[FreeTDS][SQL Server]The statement has been terminated."}},
       "Violation of UNIQUE KEY constraint 'uq_korvel_assets'. Cannot insert duplicate key in "
       "object 'dbo.korvel_assets'. The duplicate key value is (a1). (SQL Server error 2627)"},
      {"Microsoft's driver",
       {{"42000", 468,
         "[Microsoft][ODBC Driver 18 for SQL Server][SQL Server]Cannot resolve the collation "
         "conflict between \"SQL_Latin1_General_CP1_CI_AS\" and \"SQL_Latin1_General_CP1_CS_AS\" "
         "in the equal to operation."}},
       "Cannot resolve the collation conflict between \"SQL_Latin1_General_CP1_CI_AS\" and "
       "\"SQL_Latin1_General_CP1_CS_AS\" in the equal to operation. (SQL Server error 468)"},
      {"the program's own error: its text says it all",
       {{"42000", 51002, "[FreeTDS][SQL Server]references missing asset \"a1\""}},
       "references missing asset \"a1\""},
      {"the driver's own message: no server number",
       {{"08001", 0, "[FreeTDS][SQL Server]Unable to connect to data source"},
        {"08S01", 20009,
         "[Microsoft][ODBC Driver 18 for SQL Server]TCP Provider: No connection could be made"}},
       "Unable to connect to data source; TCP Provider: No connection could be made"},
      {"FreeTDS's own message under the server's name: no number",
       {{"08S01", 20017, "[FreeTDS][SQL Server]Unexpected EOF from the server"}},
       "Unexpected EOF from the server"},
      {"only a warning: kept", {{"01000", 0, "[FreeTDS][SQL Server]a note"}}, "a note"},
      {"nothing at all", {}, "unknown ODBC failure"},
  };
  for (const Case& c : cases) EXPECT_EQ(DiagnosticText(c.records, true), c.expected) << c.name;
  // Other servers behind ODBC keep their messages, without SQL Server's numbers.
  EXPECT_EQ(DiagnosticText({{"42P01", 7, "ERROR: relation \"t\" does not exist;"}}, false),
            "ERROR: relation \"t\" does not exist;");
}

}  // namespace
}  // namespace korvel::db::odbc
