# What differs from one operating system to another: the system libraries and the one
# implementation of each operating-system interface (src/platform/; the time zone, SHA-256,
# random bytes and the log file in src/core/). Everything else is the same source everywhere.
# Sets KORVEL_OS_SOURCES and the target korvel_os, which carries the libraries.

add_library(korvel_os INTERFACE)

find_package(PkgConfig REQUIRED)
find_package(CURL REQUIRED)
find_package(OpenSSL REQUIRED COMPONENTS Crypto)
find_package(simdjson REQUIRED)
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
find_package(PostgreSQL REQUIRED)
find_package(ODBC REQUIRED)

set(KORVEL_OS_SOURCES
  src/core/append_file_posix.cpp
  src/core/crypto_openssl.cpp
  src/core/local_time_posix.cpp
  src/db/postgres/postgres.cpp
  src/sync/postgres_settings.cpp
  src/platform/console_posix.cpp
  src/platform/files.cpp
  src/platform/gdal_install_posix.cpp
  src/platform/host_posix.cpp
  src/platform/memory_posix.cpp
  src/platform/process_posix.cpp
  src/platform/secret_store_libsecret.cpp
  src/platform/tcp_posix.cpp
  src/platform/terminal.cpp
  src/service/curl_http_client.cpp
)
target_link_libraries(korvel_os INTERFACE CURL::libcurl OpenSSL::Crypto simdjson::simdjson
                                          PostgreSQL::PostgreSQL ODBC::ODBC PkgConfig::LIBSECRET)
