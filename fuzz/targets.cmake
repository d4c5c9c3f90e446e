# One line per fuzz target: its source and the libraries it exercises.
orva_fuzz(json_value_fuzz SOURCES json_value_fuzz.cpp DEPS orva_encoding_json)
orva_fuzz(semver_fuzz SOURCES semver_fuzz.cpp DEPS orva_semver)
orva_fuzz(dotenv_fuzz SOURCES dotenv_fuzz.cpp DEPS orva_app_migrate)
orva_fuzz(log_quote_fuzz SOURCES log_quote_fuzz.cpp DEPS orva_log)
orva_fuzz(ffmpeg_version_fuzz SOURCES ffmpeg_version_fuzz.cpp DEPS orva_ffmpeg_skills)
orva_fuzz(ffmpeg_lists_fuzz SOURCES ffmpeg_lists_fuzz.cpp DEPS orva_ffmpeg_skills)
orva_fuzz(ffmpeg_devices_fuzz SOURCES ffmpeg_devices_fuzz.cpp DEPS orva_ffmpeg_skills)
