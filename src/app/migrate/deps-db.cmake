# Libraries the database migration needs.
find_package(Threads REQUIRED)
list(APPEND MIGRATE_DEPS orva_relay_store orva_io_file orva_log PkgConfig::RE2 Threads::Threads)
