# The whole-run benchmark: `cmake --build <dir> --target bench_run`.
if(TARGET orva-migrate)
  add_custom_target(bench_run
    COMMAND bash "${CMAKE_CURRENT_SOURCE_DIR}/run_bench.sh" $<TARGET_FILE:orva-migrate>
    DEPENDS orva-migrate
    USES_TERMINAL)
endif()
