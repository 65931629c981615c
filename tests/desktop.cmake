# Desktop tests: GoogleTest tables for the desktop core and facilities, and the real program
# under Xvfb in a private network namespace.
if(NOT TARGET ksd_core)
  return()
endif()

file(GLOB_RECURSE ksd_test_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/unit/desktop/*.cpp)
add_executable(ksd_tests ${ksd_test_sources})
target_include_directories(ksd_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
find_package(OpenSSL REQUIRED)  # the HTTP facility's tests use the shared local HTTPS fake
target_link_libraries(ksd_tests PRIVATE ksd_facilities ks_warnings GTest::gtest_main GTest::gmock
                      OpenSSL::SSL nghttp2)
gtest_discover_tests(ksd_tests TEST_PREFIX desktop. DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)

# Signing helper and the key pair the test program trusts, made at build time in the build tree.
add_executable(ksd_sign_tool desktop/sign_tool.cpp)
target_link_libraries(ksd_sign_tool PRIVATE ksd_core ks_warnings)
set(ksd_test_key ${CMAKE_CURRENT_BINARY_DIR}/desktop-test-key)
add_custom_command(
  OUTPUT ${ksd_test_key}/update.pub.b64 ${ksd_test_key}/update.key
  COMMAND ${CMAKE_COMMAND} -E make_directory ${ksd_test_key}
  COMMAND ksd_sign_tool keygen ${ksd_test_key}/update.key ${ksd_test_key}/update.pub
          ${ksd_test_key}/update.pub.b64
  DEPENDS ksd_sign_tool)

# The shell with a harness page instead of the web interface, for tests that drive the bridge.
file(GLOB ksd_test_pages CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/desktop/pages/*)
ksd_add_shell_program(korin-selden-testpages ${CMAKE_CURRENT_SOURCE_DIR}/desktop/pages "${ksd_test_pages}"
                      ${ksd_test_key}/update.pub.b64)

file(GLOB ksd_xvfb_scripts CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/desktop/test_*.py)
foreach(script ${ksd_xvfb_scripts})
  get_filename_component(name ${script} NAME_WE)
  add_test(NAME desktop.xvfb.${name} COMMAND python3 ${script})
  set_tests_properties(desktop.xvfb.${name} PROPERTIES TIMEOUT 300 RUN_SERIAL TRUE ENVIRONMENT
    "KSD_APP=$<TARGET_FILE:korin-selden>;KSD_TEST_APP=$<TARGET_FILE:korin-selden-testpages>;KSD_SIGN_TOOL=$<TARGET_FILE:ksd_sign_tool>;KSD_TEST_KEY=${ksd_test_key}/update.key")
endforeach()

# The bridge script's WebView2 transport run in Node's VM (no WebView2 runs here).
find_program(KSD_NODE node REQUIRED)
add_test(NAME desktop.bridge_webview2
         COMMAND ${KSD_NODE} ${CMAKE_CURRENT_SOURCE_DIR}/desktop/bridge_webview2_test.mjs
                 ${PROJECT_SOURCE_DIR}/desktop/shell/bridge_script.h)
set_tests_properties(desktop.bridge_webview2 PROPERTIES TIMEOUT 60)
