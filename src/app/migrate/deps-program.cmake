# Libraries the program's start-up, the migration run and their tests need.
list(APPEND MIGRATE_DEPS orva_semver)
