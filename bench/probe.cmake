# The capability probe benchmark: bench/probe_bench.sh drives it.
if(TARGET orva_ffmpeg)
  add_executable(probe_bench "${CMAKE_CURRENT_LIST_DIR}/probe_bench.cpp")
  target_link_libraries(probe_bench PRIVATE orva_ffmpeg)
  orva_warnings(probe_bench)
endif()
