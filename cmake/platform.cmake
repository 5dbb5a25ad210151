# What differs between the Linux and the Windows program: the system libraries and the one
# implementation of each operating-system interface (src/platform/; the time zone, SHA-256,
# random bytes and the log file in src/core/). Everything else is the same source on both.
# Sets KORVEL_OS_SOURCES and the target korvel_os, which carries the libraries.

add_library(korvel_os INTERFACE)

if(WIN32)
  set(KORVEL_OS_SOURCES
    src/core/append_file_windows.cpp
    src/core/crypto_windows.cpp
    src/core/local_time_windows.cpp
    src/platform/environment_file_windows.cpp
    src/platform/console_windows.cpp
    src/platform/interrupt_windows.cpp
    src/platform/file_lock_windows.cpp
    src/platform/files_windows.cpp
    src/platform/gdal_install_windows.cpp
    src/platform/host_windows.cpp
    src/platform/memory_windows.cpp
    src/platform/process_windows.cpp
    src/platform/secret_store_windows.cpp
    src/platform/socket_windows.cpp
    src/platform/spool_file_windows.cpp
    src/platform/tcp_windows.cpp
    src/platform/terminal_windows.cpp
    src/platform/http_winhttp.cpp
    src/platform/win32.cpp
  )
  # Microsoft's ODBC headers expect <windows.h> to come first.
  set_source_files_properties(src/db/odbc/odbc.cpp src/db/odbc/statement.cpp
                              src/db/odbc/diagnostics.cpp src/db/odbc/watchdog.cpp
                              PROPERTIES COMPILE_OPTIONS "-include;windows.h")
  # Only what Windows itself ships: WinHTTP, the Credential Manager (advapi32), BCrypt, Winsock,
  # ODBC (odbccp32: where a driver's library is registered), the user profile and the command
  # line's parser.
  target_link_libraries(korvel_os INTERFACE winhttp advapi32 bcrypt ws2_32 odbc32 odbccp32 userenv
                                            shell32)

  # SQLite and GEOS for the GeoPackage backend, libpq and OpenSSL for the PostgreSQL backend,
  # built from Debian's source packages by scripts/build-windows-deps (into the machine's cache,
  # linked from deps/): SQLite's amalgamation compiled here, the others as static libraries.
  set(KORVEL_WINDOWS_DEPS ${CMAKE_BINARY_DIR}/deps CACHE PATH "Where scripts/build-windows-deps links the libraries")
  foreach(file sqlite/sqlite3.c geos/lib/libgeos_c.a openssl/lib/libssl.a libpq/lib/libpq.a)
    if(NOT EXISTS ${KORVEL_WINDOWS_DEPS}/${file})
      message(FATAL_ERROR "${KORVEL_WINDOWS_DEPS}/${file} is missing: run scripts/build-windows-deps")
    endif()
  endforeach()
  enable_language(C)
  add_library(korvel_sqlite3 STATIC ${KORVEL_WINDOWS_DEPS}/sqlite/sqlite3.c)
  target_include_directories(korvel_sqlite3 SYSTEM PUBLIC ${KORVEL_WINDOWS_DEPS}/sqlite)
  # As Debian builds it for GeoPackages: the R-tree, and room for a whole pull's answer in one
  # value (SQLite's own limit is a billion bytes).
  target_compile_definitions(korvel_sqlite3 PRIVATE SQLITE_ENABLE_RTREE=1 SQLITE_THREADSAFE=1
                                                    SQLITE_MAX_LENGTH=2147483647 SQLITE_OMIT_LOAD_EXTENSION)
  target_compile_options(korvel_sqlite3 PRIVATE -w)
  add_library(korvel_geos INTERFACE)
  target_include_directories(korvel_geos SYSTEM INTERFACE ${KORVEL_WINDOWS_DEPS}/geos/include)
  target_link_libraries(korvel_geos INTERFACE ${KORVEL_WINDOWS_DEPS}/geos/lib/libgeos_c.a
                                              ${KORVEL_WINDOWS_DEPS}/geos/lib/libgeos.a)
  # libpq with its common and port code, over OpenSSL; SSPI (secur32) for the logins libpq
  # offers on Windows.
  add_library(korvel_libpq INTERFACE)
  target_include_directories(korvel_libpq SYSTEM INTERFACE ${KORVEL_WINDOWS_DEPS}/libpq/include)
  target_link_libraries(korvel_libpq INTERFACE ${KORVEL_WINDOWS_DEPS}/libpq/lib/libpq.a
                                               ${KORVEL_WINDOWS_DEPS}/libpq/lib/libpgcommon.a
                                               ${KORVEL_WINDOWS_DEPS}/libpq/lib/libpgport.a
                                               ${KORVEL_WINDOWS_DEPS}/openssl/lib/libssl.a
                                               ${KORVEL_WINDOWS_DEPS}/openssl/lib/libcrypto.a
                                               secur32 ws2_32 shell32)
  target_link_libraries(korvel_os INTERFACE korvel_sqlite3 korvel_geos korvel_libpq)
  # Windows 10 and later; no min/max macros. The code calls the UTF-16 functions by name
  # (CreateFileW), so it needs no UNICODE switch.
  target_compile_definitions(korvel_os INTERFACE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00)
else()
  find_package(PkgConfig REQUIRED)
  find_package(CURL REQUIRED)
  find_package(OpenSSL REQUIRED COMPONENTS Crypto)
  pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
  find_package(PostgreSQL REQUIRED)
  find_package(ODBC REQUIRED)
  # unixODBC's installer library: where a driver's library is registered (odbcinst.ini).
  find_library(KORVEL_ODBCINST_LIBRARY odbcinst REQUIRED)
  pkg_check_modules(SQLITE3 REQUIRED IMPORTED_TARGET sqlite3)
  pkg_check_modules(GEOS REQUIRED IMPORTED_TARGET geos)

  set(KORVEL_OS_SOURCES
    src/core/append_file_posix.cpp
    src/core/crypto_openssl.cpp
    src/core/local_time_posix.cpp
    src/platform/environment_file_posix.cpp
    src/platform/console_posix.cpp
    src/platform/interrupt_posix.cpp
    src/platform/file_lock_posix.cpp
    src/platform/files_posix.cpp
    src/platform/gdal_install_posix.cpp
    src/platform/host_posix.cpp
    src/platform/memory_posix.cpp
    src/platform/process_posix.cpp
    src/platform/secret_store_libsecret.cpp
    src/platform/socket_posix.cpp
    src/platform/spool_file_posix.cpp
    src/platform/tcp_posix.cpp
    src/platform/terminal_posix.cpp
    src/platform/http_curl.cpp
  )
  target_link_libraries(korvel_os INTERFACE CURL::libcurl OpenSSL::Crypto PostgreSQL::PostgreSQL
                                            ODBC::ODBC ${KORVEL_ODBCINST_LIBRARY}
                                            PkgConfig::LIBSECRET PkgConfig::SQLITE3
                                            PkgConfig::GEOS)
endif()
