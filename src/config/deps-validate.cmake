# Validation resolves host names; its tests answer them with a loopback
# name server of their own.
list(APPEND CONFIG_DEPS orva_dns)
if(ORVA_TESTS)
  list(APPEND CONFIG_TEST_DEPS orva_dns_testing)
endif()
