# uv_library(NAME DEPS ...): the static library uv_NAME from every .cpp in the current folder
# (an interface library while the folder has none), with src/ as the include root.
function(uv_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(sources)
    add_library(uv_${name} STATIC ${sources})
    target_include_directories(uv_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(uv_${name} PUBLIC ${ARG_DEPS})
  else()
    add_library(uv_${name} INTERFACE)
    target_include_directories(uv_${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(uv_${name} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# uv_test_folder(NAME DEPS ...): tests/NAME/*_test.cpp become uv_NAME_tests; files named
# *_concurrency_test.cpp go to uv_NAME_concurrency_tests, labelled "concurrency" so the
# ThreadSanitizer build can run just them.
function(uv_test_folder name)
  cmake_parse_arguments(ARG "" "" "DEPS;LABELS" ${ARGN})
  file(GLOB all CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${name}/*_test.cpp)
  file(GLOB conc CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${name}/*_concurrency_test.cpp)
  set(plain ${all})
  if(conc)
    list(REMOVE_ITEM plain ${conc})
  endif()
  foreach(kind plain conc)
    list(LENGTH ${kind} count)
    if(count EQUAL 0)
      continue()
    endif()
    if(kind STREQUAL "plain")
      set(target uv_${name}_tests)
      set(labels ${name} ${ARG_LABELS})
    else()
      set(target uv_${name}_concurrency_tests)
      set(labels concurrency)
      set_property(GLOBAL APPEND PROPERTY UV_CONCURRENCY_TARGETS ${target})
    endif()
    add_executable(${target} ${${kind}})
    target_link_libraries(${target} PRIVATE ${ARG_DEPS} uv_test_support GTest::gtest GTest::gmock GTest::gtest_main)
    # GCC 12 at -O3 reports a false -Wrestrict on "literal" + std::string temporaries.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_compile_options(${target} PRIVATE $<$<CONFIG:Release>:-Wno-restrict>)
    endif()
    gtest_discover_tests(${target}
      WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
      PROPERTIES LABELS "${labels}" TIMEOUT 600
      DISCOVERY_TIMEOUT 60)
  endforeach()
endfunction()
