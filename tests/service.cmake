# Unit tests of the protection service: tests/unit/service mirrors service/.
file(GLOB_RECURSE ks_guard_test_sources CONFIGURE_DEPENDS
     ${CMAKE_CURRENT_SOURCE_DIR}/unit/service/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/fakes/service/*.cpp)
if(ks_guard_test_sources AND TARGET ks_guard)
  find_package(OpenSSL REQUIRED)  # the local HTTPS fakes serve TLS
  add_executable(ks_guard_tests ${ks_guard_test_sources})
  target_include_directories(ks_guard_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_compile_definitions(ks_guard_tests PRIVATE
    KS_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/data"
    KS_TESTS_DIR="${CMAKE_CURRENT_SOURCE_DIR}")
  target_link_libraries(ks_guard_tests PRIVATE ks_guard ks_warnings GTest::gtest_main GTest::gmock
                        OpenSSL::SSL nghttp2)
  gtest_discover_tests(ks_guard_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)
endif()

# Black-box tests of the real binary: each script starts its own private network namespace.
if(TARGET korin-selden-guard)
  file(GLOB ks_blackbox_scripts CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/blackbox/*.py)
  foreach(script ${ks_blackbox_scripts})
    get_filename_component(name ${script} NAME_WE)
    add_test(NAME blackbox.${name} COMMAND python3 ${script})
    set_tests_properties(blackbox.${name} PROPERTIES TIMEOUT 600 ENVIRONMENT
      "KS_GUARD_BIN=$<TARGET_FILE:korin-selden-guard>;KS_TESTS_DIR=${CMAKE_CURRENT_SOURCE_DIR}")
  endforeach()
endif()

# Test-only tools; the service-host black-box tests find the control tool through the
# environment.
include(${CMAKE_CURRENT_LIST_DIR}/tools/CMakeLists.txt)
if(TARGET ks-service-control AND TARGET korin-selden-guard)
  foreach(script ${ks_blackbox_scripts})
    get_filename_component(name ${script} NAME_WE)
    if(name MATCHES "^blackbox_host")
      set_property(TEST blackbox.${name} APPEND PROPERTY ENVIRONMENT
        "KS_SERVICE_CONTROL_BIN=$<TARGET_FILE:ks-service-control>")
    endif()
  endforeach()
endif()
