# The database migration benchmark: bench/run_db.sh drives it.
if(TARGET orva_app_migrate)
  add_executable(migrate_db_bench "${CMAKE_CURRENT_LIST_DIR}/migrate_db_bench.cpp")
  target_link_libraries(migrate_db_bench PRIVATE orva_app_migrate)
  orva_warnings(migrate_db_bench)
endif()
