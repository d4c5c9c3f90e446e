# Libraries the program's start-up, the migration run and their tests need.
list(APPEND MIGRATE_DEPS orva_semver orva_psutil orva_net orva_log orva_config
     orva_config_store orva_ffmpeg orva_os_interrupt)
# --version prints the project's version.
add_compile_definitions(ORVA_MIGRATE_VERSION="${PROJECT_VERSION}")
