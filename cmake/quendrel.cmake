# quendrel_library(NAME DIR [DEPS ...])
# One library target per subsystem folder. Sources are every .cpp in DIR, so a new file
# joins its layer without touching any build file.
function(quendrel_library name dir)
  file(GLOB sources CONFIGURE_DEPENDS "${dir}/*.cpp")
  list(FILTER sources EXCLUDE REGEX "/main\\.cpp$")
  foreach(extra IN LISTS QUENDREL_EXTRA_SOURCES_${name})
    list(APPEND sources ${extra})
  endforeach()
  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} PUBLIC ${ARGN})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} INTERFACE ${ARGN})
  endif()
endfunction()

# quendrel_tests(NAME DIR [DEPS ...])
# One test program per test folder, made of every *_test.cpp in DIR; each test is registered
# with CTest on its own.
function(quendrel_tests name dir)
  file(GLOB sources CONFIGURE_DEPENDS "${dir}/*_test.cpp")
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ${ARGN} GTest::gtest GTest::gtest_main GTest::gmock)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "QUENDREL_TEST_BIN_DIR=${PROJECT_BINARY_DIR}")
endfunction()
