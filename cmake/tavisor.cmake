# Shared build settings: every target links tavisor_common so that all of them
# compile with the same flags and definitions and can reuse one precompiled header.

# Static libraries are thin archives: they name their object files instead of holding a
# second copy of each, which halved the disk a build of the libraries takes.
set(CMAKE_CXX_ARCHIVE_CREATE "<CMAKE_AR> qcT <TARGET> <LINK_FLAGS> <OBJECTS>")
set(CMAKE_CXX_ARCHIVE_APPEND "<CMAKE_AR> qT <TARGET> <LINK_FLAGS> <OBJECTS>")

add_library(tavisor_common INTERFACE)
target_compile_options(tavisor_common INTERFACE -Wall -Wextra -Winvalid-pch)
target_compile_definitions(tavisor_common INTERFACE QT_NO_URL_CAST_FROM_STRING)
# Optimised builds keep only what the program reaches: every function and datum has a section
# of its own, the linker drops those nothing refers to and, with lld, folds identical
# functions whose address is never taken. The application library's code resident once the
# program idles is a third smaller for it.
set(tavisor_optimised "$<CONFIG:Release,RelWithDebInfo,MinSizeRel>")
target_compile_options(tavisor_common INTERFACE
  "$<${tavisor_optimised}:-ffunction-sections;-fdata-sections>")
target_link_options(tavisor_common INTERFACE "$<${tavisor_optimised}:LINKER:--gc-sections>")
set(tavisor_lld OFF)
if(CMAKE_SHARED_LINKER_FLAGS MATCHES "-fuse-ld=lld")
  set(tavisor_lld ON)
  target_link_options(tavisor_common INTERFACE "$<${tavisor_optimised}:LINKER:--icf=safe>")
  # Relative relocations packed into a bitmap (DT_RELR, read by glibc 2.36 and later): the
  # application library's 7,500, which every start reads whole, take 2 KiB instead of 180.
  target_link_options(tavisor_common INTERFACE
    "$<${tavisor_optimised}:LINKER:-z,pack-relative-relocs>")
endif()
# Optimised builds link first, in the order `order_file` names them, the functions a
# signed-in start runs (written by scripts/startup_order): they sit together, and the code a
# start never runs stays out of memory. A function the list does not know goes after them;
# one it names that is gone is passed over.
function(tavisor_link_in_startup_order target order_file)
  if(tavisor_lld AND EXISTS ${order_file})
    target_link_options(${target} PRIVATE
      "$<${tavisor_optimised}:LINKER:--symbol-ordering-file=${order_file};LINKER:--no-warn-symbol-ordering>")
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${order_file})
  endif()
endfunction()
target_link_libraries(tavisor_common INTERFACE
  Qt6::Core Qt6::Gui Qt6::Widgets Qt6::Network Qt6::WebSockets Qt6::Multimedia Qt6::DBus
  QCoro6::Core QCoro6::Network QCoro6::WebSockets
  nlohmann_json::nlohmann_json)

# Tests additionally get QtTest and QtHttpServer (for the peers).
# QtTest is linked by file rather than by target: its target defines the test's source
# folder, which differs per test and would keep them all from sharing one precompiled header.
add_library(tavisor_test_common INTERFACE)
# QtSvg is the reference the outline drawings are checked against.
target_link_libraries(tavisor_test_common INTERFACE tavisor_common Qt6::HttpServer Qt6::Svg
  $<TARGET_FILE:Qt6::Test>)
target_include_directories(tavisor_test_common INTERFACE
  $<TARGET_PROPERTY:Qt6::Test,INTERFACE_INCLUDE_DIRECTORIES>)
target_compile_definitions(tavisor_test_common INTERFACE QT_TESTLIB_LIB)
# tests/support/test_time.h: the one factor every test's waits scale with.
target_include_directories(tavisor_test_common INTERFACE ${PROJECT_SOURCE_DIR}/tests/support)

set(TAVISOR_PCH_HEADERS
  <algorithm> <chrono> <functional> <memory> <optional> <variant> <vector>
  <QtCore/QObject> <QtCore/QString> <QtCore/QList> <QtCore/QHash> <QtCore/QMap>
  <QtCore/QByteArray> <QtCore/QCborValue> <QtCore/QCborMap> <QtCore/QCborArray>
  <QtCore/QTimer> <QtCore/QPointer> <QtCore/QDateTime> <QtCore/QUrl>
  <QtGui/QColor> <QtGui/QPainter> <QtWidgets/QWidget>
  <QtNetwork/QNetworkAccessManager> <QtNetwork/QNetworkReply>
  <qcoro/qcorotask.h> <nlohmann/json.hpp>)

add_library(tavisor_pch STATIC ${CMAKE_CURRENT_LIST_DIR}/pch.cpp)
target_link_libraries(tavisor_pch PUBLIC tavisor_common)
target_precompile_headers(tavisor_pch PRIVATE ${TAVISOR_PCH_HEADERS})

add_library(tavisor_test_pch STATIC ${CMAKE_CURRENT_LIST_DIR}/pch.cpp)
target_link_libraries(tavisor_test_pch PUBLIC tavisor_test_common)
target_precompile_headers(tavisor_test_pch PRIVATE ${TAVISOR_PCH_HEADERS}
  <QtTest/QTest> <QtTest/QSignalSpy> ${PROJECT_SOURCE_DIR}/tests/support/test_time.h)

function(tavisor_use_pch target)
  target_precompile_headers(${target} REUSE_FROM tavisor_pch)
endfunction()

# tavisor_test_moc(<target> <files...>)
# Runs moc on a test's own files without the target's include paths. A test's classes
# use none of its headers' macros, so the output is the same, but automoc hands moc some
# forty include folders to search for every #include, which made moc cost seconds per
# test and, over a hundred tests, a fifth of a cold build. A source's moc output is
# written as <name>.moc for the source to include; a header's becomes a source of its own.
function(tavisor_test_moc target)
  set_target_properties(${target} PROPERTIES AUTOMOC OFF)
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${target}_moc)
  foreach(file ${ARGN})
    get_filename_component(base ${file} NAME_WE)
    get_filename_component(ext ${file} LAST_EXT)
    if(ext STREQUAL ".cpp")
      set(out ${dir}/${base}.moc)
    elseif(ext STREQUAL ".h")
      set(out ${dir}/moc_${base}.cpp)
    else()
      continue()
    endif()
    add_custom_command(OUTPUT ${out}
      COMMAND Qt6::moc -nn ${file} -o ${out}
      DEPENDS ${file} Qt6::moc
      COMMENT "moc ${base}" VERBATIM)
    target_sources(${target} PRIVATE ${out})
  endforeach()
  target_include_directories(${target} PRIVATE ${dir})
endfunction()

# A test's time limit only stops one that hangs: it leaves room for a busy machine, and a
# sanitized build, which runs everything several times slower, gets more (the waits inside
# the tests scale in tests/support/test_time.h). It is also each test function's limit, in
# place of QtTest's own five minutes, which a busy machine's sanitized run can pass.
if("${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_DEBUG}" MATCHES "-fsanitize=[a-z,]*address")
  set(TAVISOR_TEST_TIMEOUT_SCALE 4)
else()
  set(TAVISOR_TEST_TIMEOUT_SCALE 1)
endif()

# tavisor_add_test(<name> SOURCES <files...> LIBS <targets...>)
# One QtTest executable run by CTest, offscreen, with its own scratch home so that
# preferences and files never touch the developer's own.
function(tavisor_add_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE tavisor_test_common ${T_LIBS})
  target_precompile_headers(${name} REUSE_FROM tavisor_test_pch)
  tavisor_test_moc(${name} ${T_SOURCES})
  set(home ${CMAKE_BINARY_DIR}/test-home/${name})
  math(EXPR timeout "240 * ${TAVISOR_TEST_TIMEOUT_SCALE}")
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES
    TIMEOUT ${timeout}
    ENVIRONMENT "QTEST_FUNCTION_TIMEOUT=${timeout}000;QT_QPA_PLATFORM=offscreen;HOME=${home};XDG_CONFIG_HOME=${home}/config;XDG_DATA_HOME=${home}/data;XDG_CACHE_HOME=${home}/cache;XDG_RUNTIME_DIR=${home}/run;QT_FORCE_STDERR_LOGGING=1")
endfunction()

# tavisor_package(<name> [DEPS <targets...>] [TEST_LIBS <targets...>])
# packages/<name>/<name>/*.{h,cpp} become the static library tavisor_<name>
# (included as <name/header.h>); packages/<name>/tests/*_test.cpp become tests.
function(tavisor_package name)
  cmake_parse_arguments(P "" "" "DEPS;TEST_LIBS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS
    ${CMAKE_CURRENT_SOURCE_DIR}/${name}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/${name}/*.h)
  add_library(tavisor_${name} STATIC ${srcs})
  target_include_directories(tavisor_${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(tavisor_${name} PUBLIC tavisor_common ${P_DEPS})
  tavisor_use_pch(tavisor_${name})
  if(TAVISOR_BUILD_TESTS)
    file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*_test.cpp)
    file(GLOB support CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/support/*.cpp
      ${CMAKE_CURRENT_SOURCE_DIR}/tests/support/*.h)
    foreach(t ${tests})
      get_filename_component(base ${t} NAME_WE)
      tavisor_add_test(${name}_${base} SOURCES ${t} ${support} LIBS tavisor_${name} ${P_TEST_LIBS})
      target_include_directories(${name}_${base} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests)
    endforeach()
  endif()
endfunction()

# tavisor_native_half(<name>)
# packages/<name>/<name>_native/*.{h,cpp} become <name>_native, the host's half of a
# plug-in, built on the desktop interface (packages/desktop) and linked only into the host program;
# packages/<name>/tests/native/*_test.cpp become its tests.
function(tavisor_native_half name)
  file(GLOB srcs CONFIGURE_DEPENDS
    ${CMAKE_CURRENT_SOURCE_DIR}/${name}_native/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/${name}_native/*.h)
  add_library(${name}_native STATIC ${srcs})
  target_include_directories(${name}_native PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${name}_native PUBLIC tavisor_common tavisor_channels tavisor_desktop)
  tavisor_use_pch(${name}_native)
  if(TAVISOR_BUILD_TESTS)
    file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/native/*_test.cpp)
    foreach(t ${tests})
      get_filename_component(base ${t} NAME_WE)
      tavisor_add_test(${name}_native_${base} SOURCES ${t} LIBS ${name}_native)
      target_include_directories(${name}_native_${base} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests)
    endforeach()
  endif()
endfunction()

# tavisor_static_closure(<out> <targets...>)
# The static libraries of this project among <targets> and all they link, each once, in the
# order they are met.
function(tavisor_static_closure out)
  set(seen)
  set(found)
  set(queue ${ARGN})
  while(queue)
    list(POP_FRONT queue item)
    string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" item "${item}")
    if(NOT TARGET "${item}" OR item IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${item})
    get_target_property(imported ${item} IMPORTED)
    if(imported)
      continue()
    endif()
    get_target_property(type ${item} TYPE)
    if(type STREQUAL "STATIC_LIBRARY")
      list(APPEND found ${item})
    endif()
    get_target_property(deps ${item} INTERFACE_LINK_LIBRARIES)
    if(deps)
      list(APPEND queue ${deps})
    endif()
  endwhile()
  set(${out} ${found} PARENT_SCOPE)
endfunction()
