# Libraries behind the configuration object, its record and its clone.
list(APPEND CONFIG_DEPS orva_config_value orva_config_vars orva_config_copy
     orva_math_rand orva_encoding_json)
list(APPEND CONFIG_TEST_DEPS PkgConfig::RE2)
