# Every third-party package the project links, found once here.
find_package(Qt6 6.4 REQUIRED COMPONENTS Core Network Widgets Gui Svg Concurrent)
find_package(Qt6 6.4 QUIET COMPONENTS WebEngineWidgets)
find_package(Qt6Keychain REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
find_package(spdlog REQUIRED)
# spdlog and fmt in their header-only configuration: compiled into the code
# that logs, so the client loads no logging library before main().
set_target_properties(spdlog::spdlog_header_only PROPERTIES INTERFACE_LINK_LIBRARIES "Threads::Threads;fmt::fmt-header-only")

find_package(PkgConfig REQUIRED)
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(LIBB2 REQUIRED IMPORTED_TARGET libb2)
pkg_check_modules(QRENCODE REQUIRED IMPORTED_TARGET libqrencode)
pkg_check_modules(ZXING REQUIRED IMPORTED_TARGET zxing)
pkg_check_modules(ICU REQUIRED IMPORTED_TARGET icu-uc icu-i18n)
# The HTML5 parser that reads the service's HTML before the text view does.
pkg_check_modules(GUMBO REQUIRED IMPORTED_TARGET gumbo)
find_package(Boost 1.74 REQUIRED)
find_package(Threads REQUIRED)
if(VELTO_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
if(VELTO_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()
