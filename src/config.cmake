# Build settings compiled into the application library. The default preset points at
# the local devstack; the release preset passes the hosted addresses.
set(TAVISOR_BACKEND_URL "http://127.0.0.1:54321" CACHE STRING "Backend (Supabase) project URL")
set(TAVISOR_PUBLISHABLE_KEY "sb_publishable_devstack0000000000000000000" CACHE STRING
    "Backend publishable key")
set(TAVISOR_CRASH_DSN "" CACHE STRING "Crash-reporting DSN; empty leaves crash reporting off")
set(TAVISOR_UPDATE_FEED_HOST "" CACHE STRING "Host serving /appcast.xml; empty disables update checks")
set(TAVISOR_VERSION "${PROJECT_VERSION}" CACHE STRING "Application version")

configure_file(${CMAKE_CURRENT_SOURCE_DIR}/core/app_config_values.h.in
               ${CMAKE_CURRENT_BINARY_DIR}/generated/core/app_config_values.h @ONLY)
target_include_directories(tavisor_app_core PUBLIC ${CMAKE_CURRENT_BINARY_DIR}/generated)
