# The web interface's tests, run in desktop/web: type check, ESLint (with the folder rules),
# Vitest for the logic (time zone America/Lima), and the browser tests with Debian's chromium
# against loopback fakes.
find_program(KS_NPM npm)
set(ks_web_dir ${PROJECT_SOURCE_DIR}/desktop/web)
if(KS_NPM AND EXISTS ${ks_web_dir}/package.json)
  add_test(NAME web.typecheck COMMAND ${KS_NPM} run --silent typecheck WORKING_DIRECTORY ${ks_web_dir})
  add_test(NAME web.lint COMMAND ${KS_NPM} run --silent lint WORKING_DIRECTORY ${ks_web_dir})
  add_test(NAME web.unit COMMAND ${KS_NPM} run --silent test:unit WORKING_DIRECTORY ${ks_web_dir})
  add_test(NAME web.browser COMMAND ${KS_NPM} run --silent test:e2e WORKING_DIRECTORY ${ks_web_dir})
  set_tests_properties(web.typecheck web.lint web.unit PROPERTIES TIMEOUT 300 LABELS web)
  # The browser tests start chromium and two builds of the interface: keep them off the
  # parallel slots the C++ tests use.
  set_tests_properties(web.browser PROPERTIES TIMEOUT 900 LABELS web RUN_SERIAL TRUE)
endif()

# The real desktop program showing the embedded interface under Xvfb, in a private network and
# mount namespace (the script enters it itself).
if(TARGET korin-selden)
  add_test(NAME web.desktop_window COMMAND python3 ${ks_web_dir}/tests/desktop/test_login_window.py)
  set_tests_properties(web.desktop_window PROPERTIES TIMEOUT 300 LABELS web RUN_SERIAL TRUE ENVIRONMENT
    "KSD_APP=$<TARGET_FILE:korin-selden>;KS_REPO=${PROJECT_SOURCE_DIR}")
endif()

# The allies, community and devotional screens in the real window, signed in against the HTTPS
# fakes (the script enters its own namespace like the one above).
if(TARGET korin-selden)
  add_test(NAME web.screens_window COMMAND python3 ${ks_web_dir}/tests/desktop/test_screens_window.py)
  set_tests_properties(web.screens_window PROPERTIES TIMEOUT 300 LABELS web RUN_SERIAL TRUE ENVIRONMENT
    "KSD_APP=$<TARGET_FILE:korin-selden>;KS_REPO=${PROJECT_SOURCE_DIR}")
endif()

# The desktop program beside the real protection service in one private namespace: sign-in,
# pairing through the window, and the panic screen's contact links.
if(TARGET korin-selden AND TARGET korin-selden-guard)
  add_test(NAME web.desktop_pairing COMMAND python3 ${ks_web_dir}/tests/desktop/test_pairing_window.py)
  set_tests_properties(web.desktop_pairing PROPERTIES TIMEOUT 300 LABELS web RUN_SERIAL TRUE ENVIRONMENT
    "KSD_APP=$<TARGET_FILE:korin-selden>;KS_GUARD_BIN=$<TARGET_FILE:korin-selden-guard>;KS_REPO=${PROJECT_SOURCE_DIR}")
endif()
